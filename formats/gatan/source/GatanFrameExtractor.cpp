/*
 * Reads one frame of a DM image from an open handle, using the handle's metadata and the frame's
 * ImageData node. The constructor reads from that node the shape, element type, pixel offset,
 * image interpretation and per-axis calibration. It then checks that the pixel bytes fit in the
 * file and in the recorded "Data" array. readRegion checks the requested box and picks a piece
 * layout with choosePieces. It then reads the pieces through readPieces and readStored and fixes
 * byte and channel order in toReadOrder. The handle's random-access reader is created in
 * checkPixels and kept on the handle, so every later read depends on the constructor having
 * finished.
 */
#include <GatanFrameExtractor.h>

#include <common/PluginLogger.h>
#include <common/ViewOriginExtensionImpl.h>

#include <dravik/DataConverter.h>
#include <dravik/Error.h>
#include <dravik/ImageProperties.h>
#include <dravik/MetadataNodeHelper.h>
#include <dravik/RandomAccessFactory.h>
#include <dravik/RegionCopier.h>
#include <dravik/VariantDataValueConverter.h>

#include <boost/endian/conversion.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quenza::gatan {

namespace {

// DataType code 14 maps to UINT8, and the constructor then marks the frame as binary with bit
// depth 1 and value range 0 to 1.
constexpr int32_t BINARY_IMAGE = 14;
// Colour pixels are stored as 4 bytes: blue, green, red and one byte never used.
constexpr uint64_t COLOUR_PIXEL_BYTES = 4;
// Origin and spacing have three components.
constexpr size_t CALIBRATED_AXES = 3;

// Codes 8 and 23 both become three-byte colour, and codes 6 and 14 both become UINT8. Code 5 and
// any unlisted code throw dravik::Error.
dravik::DataType imageElementType(int32_t code)
{
    switch (code) {
    case 1: return dravik::DataTypeId::INT16;
    case 2: return dravik::DataTypeId::FLOAT;
    case 3: return dravik::DataTypeId::COMPLEX_FLOAT;
    case 5: throw dravik::Error("Unsupported packed complex format");
    case 6: return dravik::DataTypeId::UINT8;
    case 7: return dravik::DataTypeId::INT32;
    case 8: return dravik::DataTypeId::VEC3_UINT8;
    case 9: return dravik::DataTypeId::INT8;
    case 10: return dravik::DataTypeId::UINT16;
    case 11: return dravik::DataTypeId::UINT32;
    case 12: return dravik::DataTypeId::DOUBLE;
    case 13: return dravik::DataTypeId::COMPLEX_DOUBLE;
    case BINARY_IMAGE: return dravik::DataTypeId::UINT8;
    case 23: return dravik::DataTypeId::VEC3_UINT8;
    default: throw dravik::Error(fmt::format("Unsupported data type: {0}", code));
    }
}

bool isColour(const dravik::DataType& type)
{
    return type == dravik::DataType(dravik::DataTypeId::VEC3_UINT8);
}

// Throws `missing` as the error message when the child is absent or holds no value, so callers
// never see a null value.
std::shared_ptr<dravik::VariantDataValue> requiredValue(const dravik::MetadataNode& imgNode, const char* key,
                                                        const char* missing)
{
    const auto node = imgNode.child(key);
    if (!node || !node->hasValue()) {
        throw dravik::Error(missing);
    }
    return node->value();
}

/// The value of the child `key` of `entry` as a double, or `fallback` when there is none.
double calibrationNumber(const dravik::MetadataNode& entry, const char* key, double fallback)
{
    const auto node = entry.child(key);
    return node && node->hasValue() ? dravik::VariantDataValueConverter::toDouble(node->value()) : fallback;
}

} // namespace

// The order of steps matters. readType needs m_shape for its overflow check and strides,
// fromDataType needs m_type, readCalibration needs m_shape and m_properties, and checkPixels needs
// m_indexer and m_dataOffset.
GatanFrameExtractor::GatanFrameExtractor(std::shared_ptr<GatanHandle> handle,
                                         const std::shared_ptr<const dravik::MetadataNode>& imgNode,
                                         dravik::View* viewParent)
    : m_handle(std::move(handle))
{
    if (!m_handle || !m_handle->m_reader || !imgNode) {
        throw dravik::InvalidArgument("A DM frame needs an open file and its ImageData node");
    }
    m_metadata = m_handle->m_metadata;
    QUENZA_LOG_DEBUG("Parsing ImageData tag to extract frame info");
    m_capabilities = dravik::ImageCapability::READ;
    readShape(*imgNode);
    readType(*imgNode);
    m_dataOffset = dravik::VariantDataValueConverter::toUint64(
        requiredValue(*imgNode, "DataOffset", "ImageData has no \"DataOffset\" (its \"Data\" array is missing)"));

    m_properties = dravik::ImageProperties::fromDataType(m_type);
    dravik::ImageInfoProperty& info = m_properties->imageInfo();
    // Only two-dimensional frames get the IMAGE axes interpretation; other frames keep what
    // fromDataType set.
    if (m_shape.size() == 2) {
        info.setAxesInterpretation(dravik::ImageTypeId::IMAGE);
    }
    if (isColour(m_type)) {
        info.setInterpretation(dravik::ImageInterpretation::RGB);
    } else if (m_imageDataType == BINARY_IMAGE) {
        info.setBitDepth(1);
        info.setValueRange(0.0, 1.0);
        info.setInterpretation(dravik::ImageInterpretation::BINARY);
    }
    readCalibration(imgNode);
    checkPixels();
    m_extensions.add<common::ViewOriginExtensionImpl>(
        std::make_shared<common::ViewOriginExtensionImpl>(fmt::format("{0} frame Extractor", common::pluginName()),
                                                          viewParent));
}

GatanFrameExtractor::~GatanFrameExtractor() = default;

void GatanFrameExtractor::readShape(const dravik::MetadataNode& imgNode)
{
    const auto dimensions = imgNode.child("Dimensions");
    if (!dimensions) {
        throw dravik::Error("ImageData has no \"Dimensions\"");
    }
    // An empty "Dimensions" is rejected here, and readCalibration relies on that when it calls
    // axes.front().
    if (dimensions->childCount() == 0) {
        throw dravik::Error("ImageData \"Dimensions\" has no entries");
    }
    m_shape = dravik::VectorXu64(dimensions->childCount());
    for (size_t i = 0; i < dimensions->childCount(); ++i) {
        const auto& entry = dimensions->children()[i];
        if (!entry->hasValue()) {
            throw dravik::Error(fmt::format("ImageData dimension {0} has no value", i));
        }
        // Sizes are read as signed so that negative values are caught before the cast. A zero size
        // is accepted and gives an empty image.
        const int64_t size = dravik::VariantDataValueConverter::toInt64(entry->value());
        if (size < 0) {
            throw dravik::Error(fmt::format("ImageData dimension {0} has the negative size {1}", i, size));
        }
        m_shape[i] = static_cast<uint64_t>(size);
    }
}

void GatanFrameExtractor::readType(const dravik::MetadataNode& imgNode)
{
    m_imageDataType =
        dravik::VariantDataValueConverter::toInt32(requiredValue(imgNode, "DataType", "ImageData has no \"DataType\""));
    m_type = imageElementType(m_imageDataType);

    // Colour pixels take 4 bytes in the file but 3 in memory, so the stored size and the type's
    // size differ for them.
    m_storedElementBytes = isColour(m_type) ? COLOUR_PIXEL_BYTES : m_type.byteCount();
    // Strides are products of the sizes before them: none of these products may wrap.
    uint64_t product = m_storedElementBytes;
    // Zero sizes are skipped because dividing by them is undefined. Example: shape (1024, 1024,
    // 2000) of 4-byte floats gives 4 × 1024 × 1024 × 2000 = 8,388,608,000 bytes, well below the
    // limit.
    for (uint64_t size : m_shape) {
        if (size != 0) {
            if (product > std::numeric_limits<uint64_t>::max() / size) {
                throw dravik::Error(fmt::format("ImageData dimensions ({0}) describe more bytes than a file can hold",
                                                fmt::join(m_shape, ", ")));
            }
            product *= size;
        }
    }
    // Colour strides are built from the 4-byte stored pixel, so shape (100, 50) gives strides (4,
    // 400). Other types use the Indexer built from shape and type alone.
    if (isColour(m_type)) {
        dravik::VectorXu64 strides(m_shape.size());
        uint64_t stride = COLOUR_PIXEL_BYTES;
        for (size_t i = 0; i < m_shape.size(); ++i) {
            strides[i] = stride;
            stride *= m_shape[i];
        }
        m_indexer = dravik::Indexer(m_shape, m_type, strides);
    } else {
        m_indexer = dravik::Indexer(m_shape, m_type);
    }
}

void GatanFrameExtractor::readCalibration(const std::shared_ptr<const dravik::MetadataNode>& imgNode)
{
    // Without "Calibrations/Dimension" the properties keep what fromDataType gave them.
    const auto calibrations = dravik::MetadataNodeHelper::getNode(imgNode, "Calibrations/Dimension");
    if (!calibrations) {
        return;
    }
    // Every dimension gets its own entry: a spectrum image's energy axis is in eV while
    // its other axes are in nm. Entries past the frame's dimensions have nowhere to go.
    std::vector<dravik::AxisCalibration> axes(m_shape.size());
    // When there are fewer entries than dimensions, the remaining axes keep a default-constructed
    // AxisCalibration.
    const size_t used = std::min(calibrations->childCount(), m_shape.size());
    for (size_t i = 0; i < used; ++i) {
        const dravik::MetadataNode& entry = *calibrations->children()[i];
        dravik::AxisCalibration& axis = axes[i];
        axis.spacing = calibrationNumber(entry, "Scale", 1.0);
        // "Origin" is where the physical zero lies, counted in elements from the first
        // one: the first element sits that many steps below zero. (No -0 for an axis
        // whose zero is the first element.)
        const double zeroAt = calibrationNumber(entry, "Origin", 0.0);
        // Example: Origin 10 with Scale 0.5 gives origin -5, so element 10 lands on physical zero.
        axis.origin = zeroAt == 0.0 ? 0.0 : -zeroAt * axis.spacing;
        const auto unit = entry.child("Units");
        if (unit && unit->hasValue()) {
            axis.unit = dravik::VariantDataValueConverter::toString(unit->value());
        }
    }
    dravik::Vector3d origin{0.0, 0.0, 0.0};
    dravik::Vector3d spacing{1.0, 1.0, 1.0};
    // Only the first three axes feed the origin and spacing vectors; any components not filled
    // stay at 0 and 1. The overall unit comes from the first axis.
    for (size_t i = 0; i < std::min(axes.size(), CALIBRATED_AXES); ++i) {
        origin[i] = axes[i].origin;
        spacing[i] = axes[i].spacing;
    }
    dravik::SpatialCalibrationProperty& calibration = m_properties->calibration();
    calibration.setOrigin(origin);
    calibration.setSpacing(spacing);
    calibration.setUnit(axes.front().unit);
    calibration.setAxes(std::move(axes));
}

void GatanFrameExtractor::checkPixels()
{
    // The random-access reader is built from the stream only once and stored on the handle, where
    // readStored finds it.
    if (!m_handle->m_random) {
        m_handle->m_random = dravik::RandomAccessFactory::fromStream(m_handle->m_reader);
    }
    const uint64_t end = m_handle->m_random->size();
    const uint64_t bytes = m_indexer.byteCount();
    // The check subtracts instead of adding offset and bytes, so it cannot wrap. Example: end
    // 1000, offset 900 and 200 bytes gives 200 > 100, so it throws.
    if (m_dataOffset > end || bytes > end - m_dataOffset) {
        throw dravik::Error(fmt::format("The image needs {0} bytes from offset {1}, past the end of the file at {2}",
                                        bytes, m_dataOffset, end));
    }
    // This check runs only when the handle recorded a "Data" array starting at this offset.
    const auto array = m_handle->m_dataArrayBytes.find(m_dataOffset);
    if (array != m_handle->m_dataArrayBytes.end() && bytes > array->second) {
        throw dravik::Error(
            fmt::format("The image needs {0} bytes but its \"Data\" array holds {1}", bytes, array->second));
    }
}

void GatanFrameExtractor::readStored(uint64_t offset, uint64_t size, void* dst) const
{
    auto* out = static_cast<uint8_t*>(dst);
    uint64_t done = 0;
    // The loop repeats because a read may return fewer bytes than asked. A zero return is taken as
    // end of file, and the error reports the bytes read so far.
    while (done < size) {
        const uint64_t got = m_handle->m_random->read(m_dataOffset + offset + done, size - done, out + done);
        if (got == 0) {
            throw dravik::Error(fmt::format("Unexpected end of file at offset {0}: {1} bytes needed, {2} read",
                                            m_dataOffset + offset, size, done));
        }
        done += got;
    }
}

void GatanFrameExtractor::readRegion(const dravik::RegionXu64& region, void* dst)
{
    const size_t dims = m_shape.size();
    // The region must have the frame's dimension count and lie inside its shape. An empty region
    // returns only after this check.
    if (region.dimensionCount() != dims || !region.isInside(m_shape)) {
        throw dravik::InvalidArgument(fmt::format("Region origin ({0}) size ({1}) leaves the image of shape ({2})",
                                                  fmt::join(region.origin(), ", "), fmt::join(region.size(), ", "),
                                                  fmt::join(m_shape, ", ")));
    }
    if (region.isEmpty()) {
        return;
    }
    // Colour pixels lose a byte when copied, so they are never read straight into `dst`.
    const bool dense = !isColour(m_type);
    // Dimensions 0 .. whole - 1 are read whole: below `whole`, runs are contiguous in the file.
    size_t whole = 0;
    // Example: shape (512, 512, 10) with region origin (0, 0, 3) and size (512, 512, 2) gives
    // whole = 2.
    while (whole < dims && region.origin()[whole] == 0 && region.size()[whole] == m_shape[whole]) {
        ++whole;
    }
    const Pieces pieces = choosePieces(region, dense, whole);
    // Pieces go straight into `dst` only when the element type is dense and each piece is
    // contiguous both in the file and in the packed output.
    readPieces(region, pieces, dense && pieces.axis <= whole, static_cast<uint8_t*>(dst));
    toReadOrder(dense, dst, region.elementCount());
}

GatanFrameExtractor::Pieces GatanFrameExtractor::choosePieces(const dravik::RegionXu64& region, bool dense,
                                                              size_t whole) const
{
    // Pieces are boxes: the region's extent below `axis`, a run along `axis`, one index
    // above. `axis` is the highest for which a piece is contiguous, or fits the scratch
    // buffer without reading much more than it needs.
    const dravik::VectorXu64& strides = m_indexer.strides();
    // 64 KiB is the waste allowed beyond four times the bytes actually needed.
    constexpr uint64_t slack = uint64_t(64) << 10;
    // Axes are tried from the highest down, and the first one that passes is used, so pieces are
    // as large as possible.
    for (size_t s = m_shape.size(); s-- > 0;) {
        // With every dimension below `s` read whole, any run along `s` is one contiguous stretch,
        // so the whole extent is one piece.
        if (dense && s <= whole) {
            return Pieces{s, region.size()[s]};
        }
        // `span` is the file distance covered by one index along `s` with the full extent below
        // it. `needed` is the bytes wanted from that stretch.
        uint64_t span = m_storedElementBytes;
        uint64_t needed = m_storedElementBytes;
        for (size_t i = 0; i < s; ++i) {
            span += (region.size()[i] - 1) * strides[i];
            needed *= region.size()[i];
        }
        const uint64_t step = strides[s];
        // An axis is skipped when even one index overflows the scratch buffer or reads more than
        // four times what it needs plus the slack.
        if (span > SCRATCH_BYTES || span > 4 * needed + slack) {
            continue;
        }
        uint64_t fit = (SCRATCH_BYTES - span) / step + 1;
        if (step > 4 * needed) {
            // This keeps run × (step − 4·needed) within slack + step − span, so the bytes read
            // across a run stay within four times the bytes needed plus the slack.
            fit = std::min(fit, (slack + step - span) / (step - 4 * needed));
        }
        return Pieces{s, std::clamp<uint64_t>(fit, 1, region.size()[s])};
    }
    // This is reached only when no axis passed; pieces are then one element along axis 0.
    return Pieces{0, 1};
}

void GatanFrameExtractor::readPieces(const dravik::RegionXu64& region, const Pieces& pieces, bool direct,
                                     uint8_t* out) const
{
    const size_t dims = m_shape.size();
    const size_t axis = pieces.axis;
    const dravik::VectorXu64& strides = m_indexer.strides();
    const dravik::Indexer packed(region.size(), m_type);
    dravik::VectorXu64 origin = region.origin();
    // Dimensions above `axis` are covered one index per piece.
    dravik::VectorXu64 size(dims, 1);
    for (size_t i = 0; i < axis; ++i) {
        size[i] = region.size()[i];
    }
    // Scratch is sized from the first piece because later runs along `axis` are never longer, so
    // their spans never exceed it.
    std::unique_ptr<uint8_t[]> scratch;
    while (true) {
        // The last run along `axis` is cut to what remains of the region.
        size[axis] = std::min(pieces.run, region.origin()[axis] + region.size()[axis] - origin[axis]);
        uint64_t span = m_storedElementBytes;
        for (size_t i = 0; i < dims; ++i) {
            span += (size[i] - 1) * strides[i];
        }
        const dravik::VectorXu64 within = origin - region.origin();
        if (direct) {
            readStored(m_indexer.offset(origin), span, out + packed.offset(within));
        } else {
            if (!scratch) {
                scratch.reset(new uint8_t[span]);
            }
            readStored(m_indexer.offset(origin), span, scratch.get());
            // The copier reads scratch with the file strides and writes into the packed output at
            // the piece's position within the region.
            dravik::RegionCopier(dravik::Indexer(size, m_type, strides), dravik::VectorXu64(dims, 0), packed, within,
                                 size, m_type)
                .copy(scratch.get(), out);
        }
        // The next piece in file order: along `axis` first, then the dimensions above it.
        origin[axis] += size[axis];
        size_t carry = axis;
        // The origin advances like an odometer. Example: axis 1, region origin (0, 2, 5), size (8,
        // 4, 2), run 4: origin[1] reaches 6, resets to 2 and origin[2] becomes 6. After that piece
        // origin[2] reaches 7 and the carry hits dims.
        while (carry < dims && origin[carry] == region.origin()[carry] + region.size()[carry]) {
            origin[carry] = region.origin()[carry];
            ++carry;
            if (carry < dims) {
                ++origin[carry];
            }
        }
        if (carry == dims) {
            return;
        }
    }
}

void GatanFrameExtractor::toReadOrder(bool dense, void* dst, uint64_t elementCount) const
{
    // Values are stored little-endian, so they are swapped only on big-endian hosts. Colour bytes
    // need no swap.
    if constexpr (boost::endian::order::native == boost::endian::order::big) {
        if (dense) {
            dravik::DataConverter::endianReverse(m_type, dst, dst, elementCount);
        }
    }
    if (!dense) {
        // Colour pixels are stored blue, green, red, alpha: the copy kept the first three.
        auto* pixel = static_cast<uint8_t*>(dst);
        // The first and third bytes of each 3-byte pixel are swapped, turning blue-green-red into
        // red-green-blue.
        for (uint64_t n = elementCount; n > 0; --n, pixel += 3) {
            std::swap(pixel[0], pixel[2]);
        }
    }
}

} // namespace quenza::gatan
