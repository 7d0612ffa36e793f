/*
 * Writes a 3-D image as a VXT volume: an XML header on the output and a separate data file holding
 * the tiles of every resolution level. Calls follow the states CREATED, INITIALISED, DATA_WRITTEN
 * and FINISHED. setOption is allowed only before writeInit, which builds the VxtGrid, the tile
 * table and the statistics. writeData builds an octree of tiles from the top level down and then
 * produces the tiles bottom-up: each level-0 tile is read from the input and each coarser tile is
 * subsampled from its children. Produced tiles go through a pipeline bounded by PipelineState,
 * compressed by CompressionScheduler workers when compression is on and then written by
 * WriteScheduler. writeFinish writes the header. A failure in writeData leaves the writer in
 * FAILED.
 */
#include <VxtWriter.h>

#include <CacheImageView.h>
#include <VxtExtractor.h>

#include "VxtHeaderFields.h"

#include <common/PluginLogger.h>

#include <quenza/EncodingError.h>
#include <quenza/UnsupportedFormat.h>

#include <dravik/Error.h>
#include <dravik/ImageViewFactory.h>
#include <dravik/MultiImageViewFactory.h>
#include <dravik/Providers.h>
#include <dravik/RegionCopier.h>
#include <dravik/StreamAccessFactory.h>
#include <dravik/TilingInfoExtension.h>
#include <dravik/VariantDataValueConverter.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <ostream>
#include <thread>

namespace quenza::vxt {

namespace {

using boost::property_tree::ptree;

Vector3u64 ceilHalf(const Vector3u64& v)
{
    // Halves each side, rounding up: (5, 4, 1) gives (3, 2, 1).
    return Vector3u64{(v[0] + 1) / 2, (v[1] + 1) / 2, (v[2] + 1) / 2};
}

} // namespace

VxtWriter::VxtWriter(std::shared_ptr<dravik::View> view, const std::string& path)
{
    // The input is accepted before the file is opened, so that a refused view leaves
    // an existing file as it was.
    prepareInput(std::move(view));
    takeOutput(dravik::StreamAccessFactory::openFileWrite(path));
    openDataFile();
}

VxtWriter::VxtWriter(std::shared_ptr<dravik::View> view, std::shared_ptr<dravik::DataAccess> access,
                     const std::string& format)
{
    // Only FORMAT is accepted, and this check comes before the output or the input is touched.
    if (format != FORMAT) {
        throw dravik::InvalidArgument(
            fmt::format("Format {0} not supported by the plugin {1}", format, common::pluginName()));
    }
    takeOutput(std::move(access));
    prepareInput(std::move(view));
    openDataFile();
}

VxtWriter::~VxtWriter()
{
    // Stops a pipeline that a failed write left behind. After a completed write, every member it
    // resets is already empty.
    stopPipeline();
}

void VxtWriter::takeOutput(std::shared_ptr<dravik::DataAccess> access)
{
    // The header is written through m_headerStream, a std::ostream over this same output, so that
    // write_xml can write to it.
    auto stream = dravik::StreamAccessProvider::toStream(access);
    if (!stream || !stream->support(dravik::StreamAccessCapability::WRITE)) {
        throw dravik::Error("VXT writer needs a writable stream access as output");
    }
    m_output = std::move(stream);
    m_headerStream = dravik::StreamAccessFactory::toStdOStream(m_output);
}

void VxtWriter::prepareInput(std::shared_ptr<dravik::View> view)
{
    m_handle = std::make_shared<VxtHandle>();
    std::shared_ptr<dravik::ImageView> image;
    // For a multi-resolution view, level range[0] is the one written, and an empty range or an
    // unreadable level is refused.
    if (auto asImage = dravik::ImageViewProvider::toImage(view)) {
        image = asImage;
    } else if (auto lod = dravik::LodImageViewProvider::toLod(view)) {
        const auto range = lod->levelRange();
        if (range[0] > range[1]) {
            throw dravik::Error("Provided LodImage does not contain any level");
        }
        image = lod->resolution(range[0]);
        if (!image || !image->support(dravik::ImageCapability::READ)) {
            throw dravik::Error("Provided LodImage is not readable");
        }
    } else if (auto multi = dravik::MultiImageViewProvider::toMultiImage(view)) {
        if (!multi->support(dravik::MultiImageCapability::READ)) {
            throw dravik::Error("Input MultiImageView is not readable");
        }
        QUENZA_LOG_INFO("Try to stack MultiImageView content into a volume");
        // Stacking may produce something other than a volume, so only a 3-D result goes on.
        image = dravik::ImageViewFactory::stack(multi);
        if (image->shape().size() != 3) {
            throw dravik::Error("Input multiImageView does not represent a volume");
        }
    } else {
        throw dravik::Error("VXT writer needs an image, a multi-image or a multi-resolution view");
    }

    if (image->shape().size() == 2) {
        QUENZA_LOG_WARN("2D image as input - transform into volume");
        // A 2-D image becomes a volume one slice deep along the slice axis.
        image = dravik::ImageViewFactory::stack(dravik::MultiImageViewFactory::create({image}),
                                                dravik::ImageTypeDimension::SLICE);
    }
    if (image->shape().size() != 3) {
        throw dravik::Error("VXT writer plugin only handles 3D images");
    }
    if (!image->support(dravik::ImageCapability::READ)) {
        throw dravik::Error("Input ImageView does not have read capability");
    }
    const dravik::DataType type = image->dataType();
    // Types the header has no word for are refused here rather than halfway through writeData.
    if (type.elementCount() != 1 || type.bitDepth() == 64 || dataTypeToStringVxt(type).empty()) {
        throw UnsupportedFormat(fmt::format("Given DataType ({0}) is not supported", type.toString()));
    }
    const dravik::VectorXu64& shape = image->shape();
    // A zero side is refused before any data file is opened, because shape arithmetic such as
    // ((size - 1) >> level) + 1 in the readers takes every side as at least 1.
    if (std::any_of(shape.begin(), shape.end(), [](uint64_t s) { return s == 0; })) {
        throw dravik::Error(fmt::format("VXT writer cannot write an empty volume of shape ({})", shape.toString()));
    }

    try {
        auto tiling = std::dynamic_pointer_cast<dravik::TilingInfoExtension>(
            image->extension(dravik::TilingInfoExtension::EXTENSION_ID));
        const dravik::VectorXu64 tileSize = tiling ? tiling->maxTileSize() : dravik::VectorXu64();
        // The input's tiling is reused only when it gives three non-zero sides. Otherwise, or when
        // looking it up throws, the handle keeps its current tile size.
        if (tileSize.size() == 3 && std::none_of(tileSize.begin(), tileSize.end(), [](uint64_t s) { return s == 0; })) {
            m_handle->setTileSize(Vector3u64(tileSize));
        }
    } catch (const dravik::Error&) {
        QUENZA_LOG_INFO("TilingInfo not available in input image - use default tile size");
    }

    // Recorded so that writeData knows whether the input needs a cache wrapper.
    m_inputInMemory = image->support(dravik::ImageCapability::MEMORY_ACCESS);
    m_handle->setVolume(shape, type);
    auto properties = image->properties();
    // The handle keeps its own copy of the properties, or defaults built from the element type
    // when the input has none.
    m_handle->setProperties(properties ? properties->clone() : dravik::ImageProperties::fromDataType(type));
    m_input = std::move(image);
}

void VxtWriter::openDataFile()
{
    auto storage = m_output->storage();
    if (!storage) {
        throw dravik::Error("Storage of given output stream cannot be retrieved");
    }
    // The name is derived from the output's resource id. Failing that, a random UUID plus ".dat"
    // is drawn again and again until no file of that name exists in the storage.
    std::string name = dataFileNameFor(m_output->resourceId());
    if (name.empty()) {
        boost::uuids::random_generator generate;
        do {
            name = boost::uuids::to_string(generate()) + ".dat";
        } while (storage->exists(name));
    }
    // Opened for writing alone first, which empties a data file left by an earlier,
    // larger volume; reading and writing in place do not.
    storage->openStreamAccess(name, dravik::StreamAccessCapability::WRITE);
    // The second open, for reading and writing, is the one kept. The handle reads it through a
    // random-access view, and the tile table is later written over its start.
    m_handle->setDataStream(
        storage->openStreamAccess(name, {dravik::StreamAccessCapability::READ, dravik::StreamAccessCapability::WRITE}));
    // Histogram output stays off unless setOption turns it on.
    m_handle->setHistogram(false);
}

std::string VxtWriter::dataFileNameFor(const std::string& resourceId)
{
    if (resourceId.empty()) {
        return {};
    }
    // The match ignores case, so "scan.VXT" gives "scan.dat", and any other id gets "_data"
    // appended, "scan.raw" giving "scan.raw_data". An empty id gives an empty name, which
    // openDataFile replaces with a random one.
    if (boost::algorithm::iends_with(resourceId, ".vxt") || boost::algorithm::iends_with(resourceId, ".vxa")) {
        return resourceId.substr(0, resourceId.size() - 4) + ".dat";
    }
    return resourceId + "_data";
}

std::string VxtWriter::dataTypeToStringVxt(const dravik::DataType& dataType)
{
    return header::wordOfDataType(dataType);
}

void VxtWriter::setOption(const std::string& name, std::shared_ptr<dravik::VariantDataValue> value)
{
    // Options change the grid and the header, so they are refused once writeInit has run.
    if (m_state != CREATED) {
        throw EncodingError("Calling setOption whereas header has already been written.");
    }
    // Histogram is refused for floating-point types before the value itself is checked.
    if (name == "histogram" && m_handle->dataType().isFloatingPoint()) {
        throw dravik::Error("Histogram is not available for floating data");
    }
    const common::OptionValue checked = common::checkWriterOption(name, value);
    // checkWriterOption validates the value. tileSize then reads three integers, compressor reads
    // text and compressionLevel one integer, and any other accepted name is taken as the histogram
    // switch, with non-zero meaning on.
    if (name == "tileSize") {
        m_handle->setTileSize(Vector3u64{static_cast<uint64_t>(checked.integers[0]),
                                         static_cast<uint64_t>(checked.integers[1]),
                                         static_cast<uint64_t>(checked.integers[2])});
        QUENZA_LOG_INFO("Tile size set to {}", m_handle->tileSize().toString());
    } else if (name == "compressor") {
        m_handle->setCompressor(checked.text);
    } else if (name == "compressionLevel") {
        m_handle->setCompressionLevel(static_cast<uint64_t>(checked.integer));
    } else {
        m_handle->setHistogram(checked.integer != 0);
    }
}

void VxtWriter::writeInit()
{
    if (m_state != CREATED) {
        throw EncodingError("Calling writeInit again is not accepted");
    }
    const Vector3u64 size(m_handle->volumeSize());
    const Vector3u64& tileSize = m_handle->tileSize();
    // Checked before the grid exists: a grid of too many levels may not fit in memory.
    if (VxtGrid::levelCountOf(VxtGrid::level0TilingGrid(size, tileSize)) > MAX_LEVELS) {
        throw EncodingError("Max level count is reached");
    }
    const uint64_t elementBytes = m_handle->dataType().byteCount();
    // Dividing MAX_TILE_BYTES instead of multiplying the sides keeps the test itself from
    // overflowing 64 bits. A tile is refused when tileSize[0] exceeds floor(MAX_TILE_BYTES / y / z
    // / element bytes).
    if (tileSize[0] > VxtExtractor::MAX_TILE_BYTES / tileSize[1] / tileSize[2] / elementBytes) {
        throw EncodingError(fmt::format("VXT tiles of ({}) voxels are larger than the {} bytes supported",
                                        tileSize.toString(), VxtExtractor::MAX_TILE_BYTES)
                                .c_str());
    }
    const uint64_t tileCount = VxtGrid::tileCountOf(VxtGrid::level0TilingGrid(size, tileSize));
    if (tileCount > VxtExtractor::MAX_TILE_COUNT) {
        throw EncodingError(fmt::format("VXT volume of size ({}) in tiles of ({}) has {} tiles, more than the {} "
                                        "supported",
                                        size.toString(), tileSize.toString(), tileCount, VxtExtractor::MAX_TILE_COUNT)
                                .c_str());
    }
    m_grid = std::make_shared<VxtGrid>(size, m_handle->dataType(), tileSize);
    // Gives one zeroed entry per tile of the grid, ready for recordTile.
    m_handle->resetTileTable(m_grid->tilesCount());
    // The statistics gather the value range, and the histogram when asked for, from the level-0
    // tiles during writeData.
    m_statistics = std::make_shared<ImageProcessing>(m_handle->dataType(), m_handle->histogram());
    m_state = INITIALISED;
}

void VxtWriter::writeData()
{
    if (m_state != INITIALISED) {
        throw EncodingError("Calling writeData at wrong step");
    }
    if (!m_inputInMemory) {
        const Vector3u64& t = m_handle->tileSize();
        // Input without memory access is read through a CacheImageView with blocks of (4, 2, 2)
        // tiles, since level-0 tiles are read one region at a time.
        m_input = std::make_shared<CacheImageView>(m_input, dravik::VectorXu64{4 * t[0], 2 * t[1], 2 * t[2]});
        m_inputInMemory = true;
    }
    try {
        write();
    } catch (...) {
        // The statistics and the data file are half done: no second attempt.
        m_state = FAILED;
        throw;
    }
    m_state = DATA_WRITTEN;
}

void VxtWriter::stopPipeline()
{
    if (m_pipeline) {
        m_pipeline->stop();
    }
    // The compression stage hands tiles to the write stage: it goes first.
    m_compressionScheduler.reset();
    m_writeScheduler.reset();
    m_root.reset();
}

void VxtWriter::write()
{
    // The tree starts at position (0, 0, 0) of the top level and holds a node for every existing
    // tile below it.
    m_root = buildOctreeTiles(m_grid->levelCount() - 1, Vector3u64{0, 0, 0});
    const uint64_t workers = compressionWorkers(std::thread::hardware_concurrency());
    // Without compression, the in-flight limit is computed for one worker. With compression, it is
    // computed for the compression workers.
    m_pipeline = std::make_shared<PipelineState>(maxTilesInFlight(m_handle->compressed() ? workers : 1));
    try {
        m_writeScheduler = std::make_shared<WriteScheduler>(m_handle, m_grid, m_pipeline);
        if (m_handle->compressed()) {
            m_compressionScheduler =
                std::make_shared<CompressionScheduler>(workers, m_handle, m_writeScheduler, m_pipeline);
        }
        // Every tile is produced on this thread. The joins wait for the stages in the order tiles
        // pass through them, and rethrowIfFailed then reports an error that a worker recorded.
        createAndWriteTilesFromTree(m_root);
        if (m_compressionScheduler) {
            m_compressionScheduler->join();
        }
        m_writeScheduler->join();
        m_pipeline->rethrowIfFailed();
    } catch (...) {
        // The peak is kept for failed writes too, taken before stopPipeline clears the state.
        m_peakTilesInFlight = m_pipeline->peakTilesInFlight();
        stopPipeline();
        throw;
    }
    m_peakTilesInFlight = m_pipeline->peakTilesInFlight();
    m_compressionScheduler.reset();
    m_writeScheduler.reset();
    m_root.reset();
    m_pipeline.reset();

    dravik::StreamAccess& data = m_handle->dataStream();
    if (m_handle->compressed()) {
        const std::vector<uint8_t> table = m_handle->encodedTileTable();
        // The last tiles go out first, so that their failure is reported, not lost in the seek.
        data.flush();
        // Once the pipeline has finished, the encoded table is written from offset 0 of the data
        // file, and a short write throws.
        data.seek(0, dravik::SeekOrigin::BEGIN);
        if (data.write(table.size(), table.data()) != table.size()) {
            throw dravik::Error("VXT data file: the tile table could not be written");
        }
    }
    // A final flush, so that a failure on the last bytes is reported here.
    data.flush();
}

std::shared_ptr<TileNode> VxtWriter::buildOctreeTiles(uint64_t level, const Vector3u64& position)
{
    auto node = std::make_shared<TileNode>();
    node->position = position;
    node->level = level;
    // Each node covers its tile's region at its own level. Level-0 nodes keep a view of that
    // region of the input, which createAndWriteTilesFromTree reads later.
    node->region = m_grid->regionTile(position, level);
    if (level == 0) {
        node->view =
            dravik::ImageViewFactory::extractRegion(dravik::ImageViewFactory::fromImageView(m_input, nullptr, nullptr),
                                                    dravik::RegionXu64(node->region));
        return node;
    }
    std::vector<Vector3u64> children;
    // Only the candidates that the grid reports as existing at level - 1 get a node.
    m_grid->getOctreeTiles(position, children);
    for (const Vector3u64& child : children) {
        if (m_grid->tileExists(level - 1, child)) {
            node->children.push_back(buildOctreeTiles(level - 1, child));
        }
    }
    return node;
}

void VxtWriter::subsampleInto(dravik::ImageView& parentImage, const TileNode& parent, const TileNode& child) const
{
    // Level k voxel i is level k-1 voxel 2i: a child starting on an odd voxel skips it,
    // and its every-second voxels go where they fall in the parent, at their own size.
    const Vector3u64& childOrigin = child.region.origin();
    const Vector3u64& childSize = child.region.size();
    // Worked along x: child origin 5 and size 4 give skip 1, kept 3 and count 2. Child voxels 6
    // and 8 then land at parent voxels 3 and 4, less the parent's origin.
    const Vector3u64 skip{childOrigin[0] % 2, childOrigin[1] % 2, childOrigin[2] % 2};
    Vector3u64 kept;
    for (size_t i = 0; i < 3; ++i) {
        if (childSize[i] <= skip[i]) {
            return;
        }
        kept[i] = childSize[i] - skip[i];
    }
    // target and count are clipped to the parent's shape, and a child starting past that shape
    // adds nothing.
    const Vector3u64 target = (childOrigin + skip) / uint64_t(2) - parent.region.origin();
    Vector3u64 count = ceilHalf(kept);
    const dravik::VectorXu64& parentShape = parentImage.shape();
    for (size_t i = 0; i < 3; ++i) {
        if (target[i] >= parentShape[i]) {
            return;
        }
        count[i] = std::min(count[i], parentShape[i] - target[i]);
    }
    auto childImage = dravik::ImageViewProvider::toImage(child.view);
    const dravik::DataType type = m_handle->dataType();
    const uint64_t elementBytes = type.byteCount();
    // Reading starts at the first kept voxel in the child's dense layout and steps by twice the
    // dense strides, so every second voxel is read on each axis.
    const auto* source = static_cast<const uint8_t*>(childImage->bufferReadOnly())
        + (skip[0] + childSize[0] * (skip[1] + childSize[1] * skip[2])) * elementBytes;
    const dravik::VectorXu64 everySecond =
        dravik::Indexer::denseStrides(dravik::VectorXu64(childSize), elementBytes) * uint64_t(2);
    const dravik::VectorXu64 size(count);
    dravik::RegionCopier(dravik::Indexer(size, type, everySecond), dravik::VectorXu64(3, 0),
                         dravik::Indexer(parentShape, type), dravik::VectorXu64(target), size, type)
        .copy(source, parentImage.buffer());
}

void VxtWriter::createAndWriteTilesFromTree(const std::shared_ptr<TileNode>& node)
{
    // Works post-order: each child tile is produced and handed on before its parent, whose buffer
    // is filled from its children. A child's view is dropped right after subsampling, so the tree
    // holds voxels only along the branch in progress.
    auto image = dravik::ImageViewFactory::allocate(dravik::VectorXu64(node->region.size()), m_handle->dataType());
    if (node->level == 0) {
        // The one read of these voxels: statistics, the parent and the pipeline share it.
        auto source = dravik::ImageViewProvider::toImage(node->view);
        source->readRegion(dravik::RegionXu64::fullRegion(source->shape()), image->buffer());
    } else {
        for (const auto& child : node->children) {
            createAndWriteTilesFromTree(child);
            subsampleInto(*image, *node, *child);
            child->view.reset();
        }
    }
    node->view = image;
    if (node->level == 0) {
        m_statistics->processTile(node);
    }
    // The pipeline gets a node without children that shares the view, so it never keeps the
    // subtree alive.
    auto copy = std::make_shared<TileNode>();
    copy->view = node->view;
    copy->position = node->position;
    copy->level = node->level;
    copy->region = node->region;
    // Takes one of the in-flight slots limited in write before the tile is handed to the first
    // stage.
    m_pipeline->acquire();
    if (m_compressionScheduler) {
        m_compressionScheduler->pushTile(std::move(copy));
    } else {
        m_writeScheduler->pushTile(std::move(copy));
    }
}

void VxtWriter::writeFinish()
{
    if (m_state != DATA_WRITTEN) {
        throw EncodingError("Calling writeFinish at wrong step");
    }
    writeVxtHeader();
    m_state = FINISHED;
}

void VxtWriter::writeVxtHeader()
{
    ptree tree;
    const std::string root = "VolumeInformation.";
    const char* axes[] = {"U", "V", "W"};
    tree.put(root + "WordFormat", "LittleEndian");
    for (size_t i = 0; i < 3; ++i) {
        // Keys sit under VolumeInformation, with U, V and W for the three axes in order.
        tree.put(root + "Size." + axes[i], m_handle->volumeSize()[i]);
    }
    tree.put(root + "DataType", dataTypeToStringVxt(m_handle->dataType()));
    for (size_t i = 0; i < 3; ++i) {
        tree.put(root + "TileSize." + axes[i], m_handle->tileSize()[i]);
    }
    tree.put(root + "DataFilename", m_handle->dataFileName());
    tree.put(root + "NumSignificantBits", m_handle->dataType().bitDepth());
    const dravik::Vector2d& range = m_statistics->range();
    if (m_handle->dataType().isFloatingPoint()) {
        // Floating-point types store min and max as float, and integer types as the double range.
        tree.put(root + "Min", static_cast<float>(range[0]));
        tree.put(root + "Max", static_cast<float>(range[1]));
    } else {
        tree.put(root + "Min", range[0]);
        tree.put(root + "Max", range[1]);
    }
    const dravik::SpatialCalibrationProperty& calibration = m_handle->properties()->calibration();
    tree.put(root + "CoordinateSystem.Origin", header::formatTriple(calibration.origin()));
    for (size_t i = 0; i < 3; ++i) {
        // An axis's TotalExtent is its direction times spacing times voxel count, so spacing 0.5
        // over 200 voxels gives 100 times the direction.
        const dravik::Vector3d extent = calibration.directions().direction(i)
            * (calibration.spacing()[i] * static_cast<double>(m_handle->volumeSize()[i]));
        tree.put(root + "CoordinateSystem.TotalExtent." + axes[i], header::formatTriple(extent));
    }
    // Compression keys, the tile table size among them, appear only for compressed volumes, the
    // only ones whose data file gets the table.
    if (m_handle->compressed()) {
        tree.put(root + "TileCompression.Compressor", m_handle->compressor());
        tree.put(root + "TileCompression.Level", m_handle->compressionLevel());
        tree.put(root + "TileCompression.NumTileInfos", m_handle->tileTableSize());
    }
    if (m_handle->histogram()) {
        writeHistogram(tree);
    }
    // Uses one tab of indentation per level and a utf-8 declaration. The stream state is checked
    // after the flush, so a failed write throws.
    boost::property_tree::write_xml(*m_headerStream, tree,
                                    boost::property_tree::xml_writer_make_settings<std::string>('\t', 1, "utf-8"));
    m_headerStream->flush();
    if (!*m_headerStream) {
        throw dravik::Error("VXT header could not be written");
    }
    m_output->flush();
}

void VxtWriter::writeHistogram(ptree& tree) const
{
    const std::vector<uint64_t>& bins = m_statistics->bins();
    // An all-zero histogram writes no element. Otherwise each non-empty bin adds a V value
    // followed by its N count, in bin order.
    if (std::all_of(bins.begin(), bins.end(), [](uint64_t n) { return n == 0; })) {
        return;
    }
    ptree& histogram = tree.put_child("VolumeInformation.Histogram", ptree());
    for (uint64_t i = 0; i < bins.size(); ++i) {
        if (bins[i] != 0) {
            histogram.add("V", m_statistics->histoValue(i));
            histogram.add("N", bins[i]);
        }
    }
}

} // namespace quenza::vxt
