/*
 * Opens a VXT volume from its header, a property tree, together with the data file that the header
 * names. init runs fixed steps: open the data file, read and limit the geometry, reject borders,
 * read the compression and tile table, then read the value properties. Each step needs what the
 * earlier ones stored in the handle, and the handle is kept only after every check has passed.
 * After that come the optional calibration, the metadata tree and the level grid. resolution later
 * builds one extractor per level on first request, and each one shares the handle and the grid.
 */
#include <VxtExtractor.h>

#include <VxtResolutionExtractor.h>

#include "VxtHeaderFields.h"

#include <common/PluginLogger.h>
#include <common/StreamConverter.h>
#include <common/ViewOriginExtensionImpl.h>

#include <dravik/Error.h>
#include <dravik/ImageType.h>
#include <dravik/MetadataNodeFactory.h>
#include <dravik/RandomAccessFactory.h>
#include <dravik/SpatialDirections.h>
#include <dravik/StreamAccessFactory.h>
#include <dravik/VariantDataValueFactory.h>

#include <boost/property_tree/ptree.hpp>

#include <fmt/format.h>

#include <cmath>
#include <optional>

namespace quenza::vxt {

namespace {

using header::ptree;

// Every header key read here lives under this root, as in VolumeInformation.Size.U.
const std::string ROOT = "VolumeInformation";

std::string key(const std::string& path)
{
    return ROOT + "." + path;
}

/// a × b, or nothing when it overflows.
std::optional<uint64_t> multiplied(uint64_t a, uint64_t b)
{
    // For example, a = b = 2^32 gives b > (2^64−1)/2^32 = 2^32−1, so the result is empty. A zero
    // factor always gives 0.
    if (a != 0 && b > UINT64_MAX / a) {
        return std::nullopt;
    }
    return a * b;
}

Vector3u64 readTriple(const ptree& tree, const std::string& path)
{
    // The three components are read from the U, V and W children of path, in that order.
    return Vector3u64{header::requiredNumber<uint64_t>(tree, key(path + ".U")),
                      header::requiredNumber<uint64_t>(tree, key(path + ".V")),
                      header::requiredNumber<uint64_t>(tree, key(path + ".W"))};
}

double length(const dravik::Vector3d& v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

std::shared_ptr<dravik::MetadataNode> tripleNode(const std::string& name, const Vector3u64& v)
{
    auto node = dravik::MetadataNodeFactory::create(name);
    const char* axes[] = {"U", "V", "W"};
    for (size_t i = 0; i < 3; ++i) {
        node->addChild(dravik::MetadataNodeFactory::create(axes[i], dravik::VariantDataValueFactory::create(v[i])));
    }
    return node;
}

template <typename T>
T histogramNumber(const ptree& value, const char* name)
{
    // The raw text is kept so that the error can show the key and the exact value that failed to
    // parse.
    const std::string text = value.get_value<std::string>();
    const auto number = header::parseNumber<T>(text);
    if (!number) {
        throw dravik::Error(
            fmt::format("VXT header value of {}.Histogram.{} is not a number of its type: '{}'", ROOT, name, text));
    }
    return *number;
}

// The data file the header names, opened in `storage`; its name.
std::string openDataFile(VxtHandle& handle, const ptree& tree, const std::shared_ptr<dravik::DataStorage>& storage)
{
    const std::string dataFilename = header::requiredText(tree, key("DataFilename"));
    // An empty file name is rejected before storage is looked at.
    if (dataFilename.empty()) {
        throw dravik::Error("No data file associated with VXT file");
    }
    if (!storage) {
        throw dravik::Error("Impossible to retrieve data file from given DataAccess");
    }
    try {
        // Random access is tried first; if the storage raises an error for it, the file is opened
        // as a stream and wrapped for random access instead.
        handle.setDataAccess(storage->openRandomAccess(dataFilename, dravik::RandomAccessCapability::READ));
    } catch (const dravik::Error&) {
        handle.setDataAccess(dravik::RandomAccessFactory::fromStream(
            storage->openStreamAccess(dataFilename, dravik::StreamAccessCapability::READ)));
    }
    return dataFilename;
}

/// The volume and its tiles as the header gives them, within the limits.
struct Geometry {
    std::string typeWord;
    uint64_t tileBytes;
    uint64_t tileCount;
};

Geometry readGeometry(VxtHandle& handle, const ptree& tree)
{
    const Vector3u64 size = readTriple(tree, "Size");
    const std::string typeWord = header::requiredText(tree, key("DataType"));
    const auto type = header::dataTypeOfWord(typeWord);
    if (!type) {
        throw dravik::Error("Unsupported data type");
    }
    // The volume and tile size are stored before they are checked, because the tile byte count
    // below is read back from the handle.
    handle.setVolume(dravik::VectorXu64(size), *type);
    handle.setTileSize(readTriple(tree, "TileSize"));

    // The geometry decides every allocation below: it is checked against the data file first.
    VxtGrid::checkGeometry(size, handle.tileSize());
    std::optional<uint64_t> tileBytes = handle.dataType().byteCount();
    // The product stops at the first overflow. For example, 2-byte voxels in 64×64×64 tiles give
    // 524288 bytes.
    for (size_t i = 0; i < 3 && tileBytes; ++i) {
        tileBytes = multiplied(*tileBytes, handle.tileSize()[i]);
    }
    if (!tileBytes || *tileBytes > VxtExtractor::MAX_TILE_BYTES) {
        throw dravik::Error(fmt::format("VXT tiles of ({}) voxels are larger than the {} bytes supported",
                                        handle.tileSize().toString(), VxtExtractor::MAX_TILE_BYTES));
    }
    // The tile count of level 0 bounds the tile table and the data file checks in readCompression.
    const uint64_t tileCount = VxtGrid::tileCountOf(VxtGrid::level0TilingGrid(size, handle.tileSize()));
    if (tileCount > VxtExtractor::MAX_TILE_COUNT) {
        throw dravik::Error(fmt::format("VXT volume of size ({}) in tiles of ({}) has {} tiles, more than the {} "
                                        "supported",
                                        size.toString(), handle.tileSize().toString(), tileCount,
                                        VxtExtractor::MAX_TILE_COUNT));
    }
    return Geometry{typeWord, *tileBytes, tileCount};
}

void checkBorder(const ptree& tree)
{
    // Only a Border that parses as a nonzero number is rejected; an absent or non-numeric Border
    // passes.
    if (const auto border = tree.get_optional<std::string>(key("Border"))) {
        const auto value = header::parseNumber<uint64_t>(*border);
        if (value && *value != 0) {
            throw dravik::Error("Borders are not supported yet");
        }
    }
}

// The compression and, for compressed tiles, the tile table; either way the data file
// must be large enough for what the header announces.
void readCompression(VxtHandle& handle, const ptree& tree, const Geometry& geometry)
{
    const uint64_t fileSize = handle.dataAccess().size();
    const uint64_t tileCount = geometry.tileCount;
    const std::string compressor = tree.get<std::string>(key("TileCompression.Compressor"), "");
    if (compressor == VxtHandle::GZIP_COMPRESSOR) {
        handle.setCompressor(compressor);
        // A missing or unreadable level falls back to 0 through lenientNumber's default, as does a
        // missing NumTileInfos.
        handle.setCompressionLevel(header::lenientNumber<uint64_t>(tree, key("TileCompression.Level"), 0));
        const auto tileInfos = header::lenientNumber<uint64_t>(tree, key("TileCompression.NumTileInfos"), 0);
        // The table must have exactly one entry per level-0 tile, so a count of 0 is accepted only
        // for a volume of 0 tiles.
        if (tileInfos != tileCount) {
            throw dravik::Error(fmt::format("VXT header lists {} tile entries (NumTileInfos) for a volume of {} tiles",
                                            tileInfos, tileCount));
        }
        const uint64_t tableBytes = tileCount * VxtHandle::TABLE_ENTRY_BYTES;
        if (tableBytes > fileSize) {
            throw dravik::Error(fmt::format("VXT data file of {} bytes is too short for its tile table of {} bytes",
                                            fileSize, tableBytes));
        }
        // A file smaller than a full tile divided by the largest inflate ratio cannot hold even
        // one tile.
        if (geometry.tileBytes / VxtExtractor::MAX_INFLATE_RATIO > fileSize) {
            throw dravik::Error(fmt::format("VXT data file of {} bytes cannot hold compressed tiles of {} bytes",
                                            fileSize, geometry.tileBytes));
        }
        std::vector<uint8_t> table(tableBytes);
        uint64_t done = 0;
        while (done < tableBytes) {
            // read may return fewer bytes than asked, so the loop goes on from where it stopped; a
            // read of 0 bytes ends it with an error.
            const uint64_t got = handle.dataAccess().read(done, tableBytes - done, table.data() + done);
            if (got == 0) {
                throw dravik::Error("VXT tile table could not be read");
            }
            done += got;
        }
        handle.readTileTable(table.data(), tileCount);
    } else if (!compressor.empty()) {
        throw dravik::Error("VXT compression other than GzipDataCompressor is not yet supported");
    } else {
        // Uncompressed tiles are stored whole, so the file needs tileCount × tileBytes bytes; if
        // that product overflows, the message shows 2^64.
        const auto needed = multiplied(tileCount, geometry.tileBytes);
        if (!needed || *needed > fileSize) {
            throw dravik::Error(fmt::format("VXT data file holds {} bytes, fewer than the {} its {} tiles need",
                                            fileSize, needed ? fmt::format("{}", *needed) : std::string("2^64"),
                                            tileCount));
        }
    }
}

/// The values' significant bits and range.
struct ValueInfo {
    uint8_t significantBits;
    double minimum;
    double maximum;
};

// The level-0 properties but for the calibration: bit depth, range, a grey-level volume.
ValueInfo readValueInfo(VxtHandle& handle, const ptree& tree)
{
    const uint8_t significantBits = header::requiredNumber<uint8_t>(tree, key("NumSignificantBits"));
    const double minimum = header::requiredNumber<double>(tree, key("Min"));
    const double maximum = header::requiredNumber<double>(tree, key("Max"));

    // The properties are built from the data type set in readGeometry, then given the header's bit
    // depth and range.
    handle.setProperties(dravik::ImageProperties::fromDataType(handle.dataType()));
    dravik::ImageInfoProperty& info = handle.properties()->imageInfo();
    info.setBitDepth(significantBits);
    info.setValueRange(minimum, maximum);
    info.setInterpretation(dravik::ImageInterpretation::GRAYSCALE);
    info.setAxesInterpretation(dravik::ImageTypeId::VOLUME);
    return ValueInfo{significantBits, minimum, maximum};
}

} // namespace

VxtExtractor::VxtExtractor(const std::string& path)
{
    auto stream = dravik::StreamAccessFactory::openFileRead(path);
    // A volume opened from a path is tagged as coming from the drive; one opened from a DataAccess
    // is tagged unknown.
    open(*stream, stream->storage(), dravik::ViewDataOrigin::DRIVE);
}

VxtExtractor::VxtExtractor(std::shared_ptr<dravik::DataAccess> dataAccess, const std::string& format)
{
    if (format != FORMAT) {
        throw dravik::Error("Unsupported format");
    }
    auto stream = common::StreamConverter::convertInputAccessor(dataAccess, dravik::StreamAccessCapability::READ);
    open(*stream, dataAccess->storage(), dravik::ViewDataOrigin::UNKNOWN);
}

VxtExtractor::~VxtExtractor() = default;

void VxtExtractor::open(dravik::StreamAccess& header, std::shared_ptr<dravik::DataStorage> storage,
                        dravik::ViewDataOrigin origin)
{
    const ptree tree = header::readDocument(header);
    init(tree, std::move(storage));
    m_extensions.add<common::ViewOriginExtensionImpl>(
        std::make_shared<common::ViewOriginExtensionImpl>(fmt::format("{0} Extractor", common::pluginName()), origin));
}

void VxtExtractor::init(const ptree& tree, std::shared_ptr<dravik::DataStorage> storage)
{
    auto handle = std::make_shared<VxtHandle>();
    // The level starts at 0 so that an uncompressed volume, which never sets it, has a defined
    // value.
    handle->setCompressionLevel(0);
    const std::string dataFilename = openDataFile(*handle, tree, storage);
    const Geometry geometry = readGeometry(*handle, tree);
    checkBorder(tree);
    readCompression(*handle, tree, geometry);
    const ValueInfo values = readValueInfo(*handle, tree);
    // m_handle is set only here. The steps that follow, readCoordinateSystem and buildMetadata,
    // read it through the member.
    m_handle = handle;
    readCoordinateSystem(tree);
    buildMetadata(tree, dataFilename, geometry.typeWord, values.significantBits, values.minimum, values.maximum);

    m_grid = std::make_shared<VxtGrid>(Vector3u64(handle->volumeSize()), handle->dataType(), handle->tileSize());
    // Levels run from 0 to levelCount − 1; resolution checks requests against this range.
    m_levelRange = dravik::Vector<int64_t, 2>{0, static_cast<int64_t>(m_grid->levelCount()) - 1};
    // One empty slot per level; resolution fills a slot on first use.
    m_resolutions.assign(m_grid->levelCount(), nullptr);
}

void VxtExtractor::readCoordinateSystem(const ptree& tree)
{
    const auto system = tree.get_child_optional(key("CoordinateSystem"));
    if (!system) {
        return;
    }
    dravik::SpatialCalibrationProperty& calibration = m_handle->properties()->calibration();
    // A CoordinateSystem node, once present, must give an Origin and all three TotalExtent axes.
    calibration.setOrigin(header::parseTriple(header::requiredText(tree, key("CoordinateSystem.Origin"))));
    const char* axes[] = {"U", "V", "W"};
    dravik::Vector3d extents[3];
    dravik::Vector3d spacing;
    for (size_t i = 0; i < 3; ++i) {
        extents[i] = header::parseTriple(
            header::requiredText(tree, key(std::string("CoordinateSystem.TotalExtent.") + axes[i])));
        // The spacing is the extent's length over the voxel count: an extent of (10, 0, 0) across
        // 200 voxels gives 0.05.
        spacing[i] = length(extents[i]) / static_cast<double>(m_handle->volumeSize()[i]);
    }
    try {
        // The directions come from the unit U and V extents; W adds only its spacing.
        calibration.setDirections(
            dravik::SpatialDirections(extents[0] / length(extents[0]), extents[1] / length(extents[1])));
    } catch (const dravik::Error& e) {
        throw dravik::Error(fmt::format("VXT header TotalExtent U ({}) and V ({}) give no directions: {}",
                                        header::formatTriple(extents[0]), header::formatTriple(extents[1]), e.what()));
    }
    calibration.setSpacing(spacing);
}

std::shared_ptr<dravik::MetadataNode> VxtExtractor::buildHistogram(const ptree& tree) const
{
    auto histogram = dravik::MetadataNodeFactory::create("Histogram");
    const auto source = tree.get_child_optional(key("Histogram"));
    if (!source) {
        return histogram;
    }
    // A histogram read before the handle exists uses a default data type, so its V values are
    // parsed as unsigned.
    const dravik::DataType type = m_handle ? m_handle->dataType() : dravik::DataType();
    std::shared_ptr<dravik::MetadataNode> item;
    uint64_t counter = 0;
    // The item names are padded to five digits by counter, which counts V entries: E, V, N, E, V,
    // N gives item00000 and item00001.
    auto startItem = [&] { item = dravik::MetadataNodeFactory::create(fmt::format("item{:0>5}", counter)); };
    for (const auto& [name, value] : *source) {
        if (name == "E") {
            // An E always opens a new item, which drops any earlier item that no N has closed.
            startItem();
            item->addChild(dravik::MetadataNodeFactory::create("E",
                                                               dravik::VariantDataValueFactory::create(
                                                                   histogramNumber<uint16_t>(value, "E"))));
        } else if (name == "V") {
            if (!item) {
                startItem();
            }
            std::shared_ptr<dravik::VariantDataValue> number;
            // V is parsed as float, int32 or uint32, depending on the volume's data type.
            if (type.isFloatingPoint()) {
                number = dravik::VariantDataValueFactory::create(histogramNumber<float>(value, "V"));
            } else if (type.primitiveType() == dravik::PrimitiveType::SIGNED_INTEGER) {
                number = dravik::VariantDataValueFactory::create(histogramNumber<int32_t>(value, "V"));
            } else {
                number = dravik::VariantDataValueFactory::create(histogramNumber<uint32_t>(value, "V"));
            }
            item->addChild(dravik::MetadataNodeFactory::create("V", number));
            ++counter;
        } else if (name == "N") {
            if (!item) {
                throw dravik::Error("Histogram not correctly formatted");
            }
            item->addChild(dravik::MetadataNodeFactory::create("N",
                                                               dravik::VariantDataValueFactory::create(
                                                                   histogramNumber<uint32_t>(value, "N"))));
            // Only an N adds the open item to the histogram; an item still open at the end is
            // dropped, and keys other than E, V and N are ignored.
            histogram->addChild(item);
            item.reset();
        }
    }
    return histogram;
}

void VxtExtractor::buildMetadata(const ptree& tree, const std::string& dataFilename, const std::string& typeWord,
                                 uint8_t significantBits, double minimum, double maximum)
{
    auto root = dravik::MetadataNodeFactory::create("root");
    auto vxt = dravik::MetadataNodeFactory::create("VXT");
    auto volume = dravik::MetadataNodeFactory::create(ROOT);
    root->addChild(vxt);
    vxt->addChild(volume);
    if (tree.get_child_optional(key("Histogram"))) {
        volume->addChild(buildHistogram(tree));
    }
    using dravik::MetadataNodeFactory;
    using dravik::VariantDataValueFactory;
    volume->addChild(MetadataNodeFactory::create("DataFilename", VariantDataValueFactory::create(dataFilename)));
    volume->addChild(tripleNode("Size", Vector3u64(m_handle->volumeSize())));
    volume->addChild(MetadataNodeFactory::create("DataType", VariantDataValueFactory::create(typeWord)));
    volume->addChild(tripleNode("TileSize", m_handle->tileSize()));
    // Border is written as 0, since checkBorder has already rejected any nonzero value.
    volume->addChild(MetadataNodeFactory::create("Border", VariantDataValueFactory::create(uint64_t(0))));
    volume->addChild(
        MetadataNodeFactory::create("NumSignificantBits", VariantDataValueFactory::create(significantBits)));
    volume->addChild(MetadataNodeFactory::create("Min", VariantDataValueFactory::create(minimum)));
    volume->addChild(MetadataNodeFactory::create("Max", VariantDataValueFactory::create(maximum)));
    m_handle->setMetadata(root);
}

std::shared_ptr<dravik::ImageView> VxtExtractor::resolution(int64_t level)
{
    if (level < m_levelRange[0] || level > m_levelRange[1]) {
        throw dravik::InvalidArgument("lod required is out of range");
    }
    // The lock makes concurrent first requests for a level build a single extractor; later calls
    // return that same object.
    const std::lock_guard<std::mutex> lock(m_resolutionsMutex);
    auto& slot = m_resolutions[static_cast<size_t>(level)];
    if (!slot) {
        slot = std::make_shared<VxtResolutionExtractor>(m_handle, m_grid, static_cast<uint64_t>(level), this);
    }
    return slot;
}

} // namespace quenza::vxt
