/*
 * Exposes the pixels of a Tarnis image file, or of an overlay block stored inside one, as a
 * read-only dravik view over a stream. Each constructor parses and checks its header into
 * `m_tarnisImageInfo`, then `updateDravikInformation` derives the shape, axis roles, row and plane
 * widths, type and calibration from that record. `offsetFromIndex` and `transferRegion` share
 * `m_indexShape`, `m_rowWidth` and `m_planeWidth` to turn shape positions into file offsets.
 * Planes are laid out channel fastest, then slice, then time. Every read seeks the stream first,
 * so no call relies on where an earlier one left it.
 */
#include <TarnisImageView.h>

#include <TarnisMetadata.h>

#include <common/PluginDescription.h>
#include <common/ViewOriginExtensionImpl.h>

#include <dravik/Error.h>
#include <dravik/ImageProperties.h>
#include <dravik/MetadataNodeFactory.h>
#include <dravik/MetadataNodeHelper.h>
#include <dravik/VariantDataValueFactory.h>

#include <fmt/format.h>

#include <vector>

namespace quenza::tarnis {

namespace {

using dravik::ImageInterpretation;
using dravik::ImageTypeDimension;

// A multi-bit mask matches only when all of its bits are set, not when any one of them is.
bool hasAllBits(int32_t value, int32_t mask)
{
    return (value & mask) == mask;
}

// Overlays store no bit count, so their width comes from the pixel code alone; a code outside the
// list throws.
int32_t bitsOfOverlayCode(int32_t gcode)
{
    switch (gcode) {
    case I_FLOAT:
    case I_LONG:
    case I_LABEL32: return 32;
    case I_SHORT:
    case I_USHORT:
    case I_BIN:
    case I_LABEL: return 16;
    case I_CHR:
    case I_CHRU: return 8;
    default: throw dravik::Error(fmt::format("Invalid gcode: {0}", gcode));
    }
}

} // namespace

// I_BIN is the only code whose type depends on `gbits`: 8 gives UINT8 and any other value gives
// UINT16. Callers must still check that `gbits` agrees with the returned type.
dravik::DataType getDatatypeFromTarnisType(int32_t gcode, int32_t gbits)
{
    switch (gcode) {
    case I_FLOAT: return dravik::DataTypeId::FLOAT;
    case I_LONG: return dravik::DataTypeId::INT32;
    case I_SHORT: return dravik::DataTypeId::INT16;
    case I_CHR: return dravik::DataTypeId::INT8;
    case I_USHORT: return dravik::DataTypeId::UINT16;
    case I_CHRU: return dravik::DataTypeId::UINT8;
    case I_BIN: return gbits == 8 ? dravik::DataTypeId::UINT8 : dravik::DataTypeId::UINT16;
    case I_LABEL32: return dravik::DataTypeId::UINT32;
    case I_LABEL: return dravik::DataTypeId::UINT16;
    default: throw dravik::Error(fmt::format("Unsupported datatype ({0} - {1})", gcode, gbits));
    }
}

// The magic number is read at offset 0 and classified by GetFType. Its compatibility flags are
// tested in the order V3, V4, then V6/V6.6/V7.4, so a type carrying several flags is handled by
// the first reader that matches.
TarnisImageView::TarnisImageView(std::shared_ptr<dravik::StreamAccess> imageStream, const std::string& imageName,
                                 dravik::View* rootView)
    : m_imageStream(std::move(imageStream))
    , m_fullRegion(dravik::VectorXu64(2, 0), dravik::VectorXu64(2, 0))
{
    image& info = m_tarnisImageInfo;
    initImage(info);
    dravik::StreamAccess& stream = *m_imageStream;
    stream.seek(0, dravik::SeekOrigin::BEGIN);
    info.name = imageName;
    // A short read throws instead of leaving a partial magic number to be classified.
    if (stream.read(sizeof info.magic, &info.magic) < sizeof info.magic) {
        throw dravik::Error("Impossible to read the magic number");
    }
    const int32_t fileType = GetFType(info.magic);
    if (fileType == -1) {
        throw dravik::Error(fmt::format("Invalid magic number {}", info.magic));
    }
    // The value stays -1 when no family flag matched, so an unknown family and a failed descriptor
    // read both end in "Invalid file format".
    int32_t result = -1;
    if ((fileType & IDS_V3COMPATIBLE) != 0) {
        result = ReadV3Descim(stream, stream, &info, fileType);
        info.m_imageVersionAsFloat = 3.0F;
    } else if ((fileType & IDS_V4COMPATIBLE) != 0) {
        result = ReadV4Descim(stream, stream, &info, fileType);
        info.m_imageVersionAsFloat = 4.0F;
    } else if ((fileType & (IDS_V6COMPATIBLE | IDS_V66COMPATIBLE | IDS_V74COMPATIBLE)) != 0) {
        result = ReadV6Descim(stream, stream, &info, fileType);
        // Only the V6 flag gives 6.0; the V6.6 and V7.4 families are both reported as 6.6.
        info.m_imageVersionAsFloat = (fileType & IDS_V6COMPATIBLE) != 0 ? 6.0F : 6.6F;
    }
    if (result == -1) {
        throw dravik::Error("Invalid file format");
    }
    m_type = getDatatypeFromTarnisType(info.gcode, info.gbits);
    // The header's bit count must equal the mapped type's depth. For example, I_BIN with gbits 8
    // maps to UINT8 and passes, while I_BIN with gbits 1 maps to UINT16, and 1 != 16 throws.
    const uint32_t expectedBits = m_type.bitDepth();
    if (m_type.byteCount() == 0 || info.gbits != static_cast<int32_t>(expectedBits)) {
        throw dravik::Error("Data type size error");
    }
    m_capabilities = dravik::ImageCapability::READ;
    // Must run before resetDravikMetadata, which uses `m_planeWidth` to describe a cut file.
    updateDravikInformation();
    resetDravikMetadata();
    registerOrigin(rootView);
}

// Builds a view of the overlay block at the main image's `m_offsetOverlay`, whose length is
// `m_graphicSize`.
TarnisImageView::TarnisImageView(std::shared_ptr<dravik::StreamAccess> imageStream, const image& mainImageInformation,
                                 dravik::View* rootView)
    : m_imageStream(std::move(imageStream))
    , m_fullRegion(dravik::VectorXu64(2, 0), dravik::VectorXu64(2, 0))
{
    image& info = m_tarnisImageInfo;
    initImage(info);
    const uint64_t blockStart = mainImageInformation.m_offsetOverlay;
    // The file size is found by seeking to the end, so the block can be checked against the real
    // length.
    m_imageStream->seek(0, dravik::SeekOrigin::END);
    const uint64_t fileSize = m_imageStream->tell();
    // A block cut by the end of the file would leave planes that cannot be read.
    if (blockStart > fileSize || mainImageInformation.m_graphicSize > fileSize - blockStart) {
        throw dravik::Error("Invalid overlay");
    }
    m_imageStream->seek(static_cast<int64_t>(blockStart), dravik::SeekOrigin::BEGIN);
    // Newer writers start the block with twelve 4-byte header words. Older ones store a bare
    // single-plane I_LABEL overlay that borrows the main image's origin and width and height.
    if (mainImageInformation.m_imageVersion >= TARNIS_WRITER_VERSION) {
        if (mainImageInformation.m_graphicSize < OVERLAY_HEADER_SIZE) {
            throw dravik::Error("Invalid overlay");
        }
        // Fields are read in their file order; any short read throws through `_readOne`.
        for (int32_t* field : {&info.ox, &info.oy, &info.oz, &info.oc, &info.ot, &info.gx, &info.gy, &info.gz, &info.gc,
                               &info.gt, &info.gcode, &info.gtype}) {
            _readOne(*field);
        }
        info.m_offsetFirstPixel = m_imageStream->tell();
    } else {
        info.ox = mainImageInformation.ox;
        info.oy = mainImageInformation.oy;
        info.oz = mainImageInformation.oz;
        info.oc = mainImageInformation.oc;
        info.ot = mainImageInformation.ot;
        info.gx = mainImageInformation.gx;
        info.gy = mainImageInformation.gy;
        info.gz = info.gc = info.gt = 1;
        info.gcode = I_LABEL;
        // Colour bits are cleared and mono set so that updateDravikInformation builds no channel
        // axis for the one-plane overlay.
        info.gtype = (mainImageInformation.gtype & ~IM_COLOR_ANY) | IM_MONO;
        info.m_offsetFirstPixel = blockStart;
    }
    info.gbits = bitsOfOverlayCode(info.gcode);
    // The overlay's own header is as untrusted as the file's: its planes must lie in its block.
    if (info.gx < 1 || info.gy < 1 || info.gz < 1 || info.gc < 1 || info.gt < 1) {
        throw dravik::Error("Invalid overlay");
    }
    V6desc_im geometry{};
    geometry.gx = info.gx;
    geometry.gy = info.gy;
    geometry.gz = info.gz;
    geometry.gc = info.gc;
    geometry.gt = info.gt;
    geometry.gbits = info.gbits;
    // `used` is the header length: 48 bytes for the twelve-word header, 0 for the bare layout.
    // Header plus pixels must fit in the block, and the check is written as a subtraction so `used
    // + pixels` cannot overflow.
    const uint64_t used = info.m_offsetFirstPixel - blockStart;
    const uint64_t pixels = pixelDataSize(geometry);
    if (used > mainImageInformation.m_graphicSize || pixels > mainImageInformation.m_graphicSize - used) {
        throw dravik::Error("Invalid overlay");
    }
    m_type = getDatatypeFromTarnisType(info.gcode, info.gbits);
    m_capabilities = dravik::ImageCapability::READ;
    updateDravikInformation();
    // An overlay gets only an empty TARNIS/Overlay node, with no header text, calibration or LUT.
    m_metadata = dravik::MetadataNodeFactory::create("root");
    dravik::MetadataNodeHelper::createPath(m_metadata, "TARNIS/Overlay");
    registerOrigin(rootView);
}

TarnisImageView::~TarnisImageView() = default;

// The origin extension is kept both in `m_viewOrigin` and in the extension set.
void TarnisImageView::registerOrigin(dravik::View* rootView)
{
    auto origin =
        std::make_shared<common::ViewOriginExtensionImpl>(fmt::format("{} frame Extractor", common::pluginName()),
                                                          rootView);
    m_viewOrigin = origin;
    m_extensions.add<common::ViewOriginExtensionImpl>(origin);
}

// Copies exactly four raw bytes into `value`, with no byte-order conversion; a short read throws.
template <typename T>
void TarnisImageView::_readOne(T& value)
{
    static_assert(sizeof(T) == SIZE_INT32, "overlay header words are 4 bytes");
    if (m_imageStream->read(SIZE_INT32, &value) < SIZE_INT32) {
        throw dravik::Error("Invalid overlay");
    }
}

void TarnisImageView::addMetadata(const std::string& path, std::shared_ptr<dravik::VariantDataValue> value)
{
    dravik::MetadataNodeHelper::createPath(m_metadata, path, std::move(value));
}

// `ocode` becomes bytes per value, for example 16 bits gives 2. `m_indexShape` maps the roles x,
// y, z, c, t to shape positions, with -1 for an absent role. A 3D sequence without colour gives
// [0, 1, 2, -1, 3].
void TarnisImageView::updateDravikInformation()
{
    image& info = m_tarnisImageInfo;
    m_rowWidth = static_cast<uint64_t>(GetV3Bwidth(&info));
    m_planeWidth = m_rowWidth * static_cast<uint64_t>(info.gy);
    info.ocode = info.gbits / 8;

    const bool hasSlice = (info.gtype & IM_3D) != 0;
    const bool hasChannel = (info.gtype & IM_COLOR_ANY) != 0;
    const bool hasTime = (info.gtype & IM_SEQUENCE) != 0;
    int8_t next = 0;
    m_indexShape[0] = next++;
    m_indexShape[1] = next++;
    m_indexShape[2] = hasSlice ? next++ : int8_t(-1);
    m_indexShape[3] = hasChannel ? next++ : int8_t(-1);
    m_indexShape[4] = hasTime ? next++ : int8_t(-1);

    dravik::VectorXu64 shape{static_cast<uint64_t>(info.gx), static_cast<uint64_t>(info.gy)};
    dravik::ImageType axes(dravik::ImageTypeId::IMAGE);
    if (hasSlice) {
        shape.push_back(static_cast<uint64_t>(info.gz));
        axes.add(ImageTypeDimension::SLICE);
    }
    if (hasChannel) {
        shape.push_back(static_cast<uint64_t>(info.gc));
        axes.add(ImageTypeDimension::CHANNEL);
    }
    if (hasTime) {
        shape.push_back(static_cast<uint64_t>(info.gt));
        axes.add(ImageTypeDimension::SEQUENCE);
    }

    const mcalib& calibration = info.m_calibration;
    dravik::Vector3d origin(0.0);
    dravik::Vector3d spacing(1.0);
    // The physical origin is the pixel origin measured from the calibration's image origin, scaled
    // by `rxy` and shifted by the real origin. For example, ox 10, ima_orig 0, rxy 0.5 and
    // real_orig 2 give 7.
    origin[0] = (info.ox - calibration.ima_orig[0]) * calibration.rxy[0] + calibration.real_orig[0];
    origin[1] = (info.oy - calibration.ima_orig[1]) * calibration.rxy[1] + calibration.real_orig[1];
    spacing[0] = calibration.rxy[0];
    spacing[1] = calibration.rxy[1];
    if (hasSlice) {
        origin[2] = calibration.oz;
        spacing[2] = calibration.deltaz;
    }

    // Channels give the first colour mask fully present, falling back to multispectral. Without
    // channels, the pixel code picks binary, label, or grayscale.
    ImageInterpretation interpretation = ImageInterpretation::GRAYSCALE;
    if (hasChannel) {
        interpretation = ImageInterpretation::MULTISPECTRAL;
        const std::pair<int32_t, ImageInterpretation> colours[] = {
            {IM_COLOR_RGB, ImageInterpretation::RGB},
            {IM_COLOR_HLS, ImageInterpretation::HSL},
            {IM_COLOR_YIQ, ImageInterpretation::YIQ},
            {IM_COLOR_NRGB, ImageInterpretation::RGB_CHROMATICITY},
        };
        for (const auto& [mask, meaning] : colours) {
            if (hasAllBits(info.gtype, mask)) {
                interpretation = meaning;
                break;
            }
        }
    } else if (info.gcode == I_BIN) {
        interpretation = ImageInterpretation::BINARY;
    } else if (info.gcode == I_LABEL || info.gcode == I_LABEL32) {
        interpretation = ImageInterpretation::LABEL;
    }

    m_shape = shape;
    m_fullRegion = dravik::RegionXu64::fullRegion(m_shape);
    m_properties = dravik::ImageProperties::fromDataType(m_type);
    m_properties->calibration().setOrigin(origin);
    m_properties->calibration().setSpacing(spacing);
    // The unit is read only within the fixed field's size.
    m_properties->calibration().setUnit(fieldText(calibration.c_unit, sizeof calibration.c_unit));
    m_properties->imageInfo().setInterpretation(interpretation);
    m_properties->imageInfo().setAxesInterpretation(axes);
}

// Builds a fresh tree and swaps it into `m_metadata` only at the end, so any earlier tree is
// replaced whole.
void TarnisImageView::resetDravikMetadata()
{
    const image& info = m_tarnisImageInfo;
    auto root = dravik::MetadataNodeFactory::create("root");
    dravik::MetadataNodeHelper::createPath(root, "TARNIS/Version",
                                           dravik::VariantDataValueFactory::create(info.m_imageVersionAsFloat));
    auto tarnis = root->child("TARNIS");
    if (!info.header.empty()) {
        updateMetadataWithTarnisHeader(tarnis, info.header);
    }
    updateMetadataWithCalibration(tarnis, info.m_calibration);
    updateMetadataWithLut(tarnis, info.m_lutR, info.m_lutG, info.m_lutB);
    updateMetadataWithSegment(tarnis, info.m_segment, info.gtype);
    // The message depends on whether the pixels themselves run past the end. For example, first
    // pixel 512, plane width 1000 and 4 planes give pixelsEnd 4512; with a file size of 4000, some
    // rows cannot be read.
    if (info.m_missingBytes > 0) {
        // The plug-in has no log: this is how a user learns that the file was cut.
        const uint64_t planes =
            static_cast<uint64_t>(info.gz) * static_cast<uint64_t>(info.gc) * static_cast<uint64_t>(info.gt);
        const uint64_t pixelsEnd = info.m_offsetFirstPixel + m_planeWidth * planes;
        const char* lost = pixelsEnd > info.m_fileSize
            ? "; rows past its end cannot be read, and any blocks after the pixels are lost"
            : "; the blocks past its end are lost";
        dravik::MetadataNodeHelper::createPath(tarnis, INCOMPLETE_NODE,
                                               dravik::VariantDataValueFactory::create(missingBytesText(info) + lost));
    }
    dravik::MetadataNodeHelper::createPath(tarnis, "grid", dravik::VariantDataValueFactory::create(info.grid));
    // The raw grid code is always stored, but a name only for the two known grids.
    if (info.grid == I_HEXAG || info.grid == I_RECTA) {
        dravik::MetadataNodeHelper::createPath(tarnis, "GridName",
                                               dravik::VariantDataValueFactory::create(
                                                   info.grid == I_HEXAG ? "Hexagonal" : "Rectangular"));
    }
    if ((info.gtype & IM_COLOR_ANY) != 0) {
        // The first mask whose bits are all set names the colour type, so table order decides
        // overlapping masks.
        const std::pair<int32_t, const char*> names[] = {{IM_COLOR_RGB, "RGB"},   {IM_COLOR_USER, "USER"},
                                                         {IM_COLOR_HLS, "HLS"},   {IM_COLOR_YIQ, "YIQ"},
                                                         {IM_COLOR_NRGB, "NRGB"}, {IM_COLOR_MSRC, "MSRC"}};
        for (const auto& [mask, name] : names) {
            if (hasAllBits(info.gtype, mask)) {
                dravik::MetadataNodeHelper::createPath(tarnis, "ColorType",
                                                       dravik::VariantDataValueFactory::create(name));
                break;
            }
        }
    }
    m_metadata = root;
}

// The plane number is gc·(gz·t + z) + c. For example, gc 3, gz 4 and t 1, z 2, c 1 give 3·(4 + 2)
// + 1 = 19. The offset is then first pixel + 19·planeWidth + x·ocode + y·rowWidth.
uint64_t TarnisImageView::offsetFromIndex(const dravik::VectorXu64& index) const
{
    if (index.size() != m_shape.size() || !m_fullRegion.contains(index)) {
        throw dravik::InvalidArgument("Invalid index: " + index.toString());
    }
    const image& info = m_tarnisImageInfo;
    // An absent role contributes 0, so missing axes add nothing to the offset.
    auto at = [&index](int8_t position) -> uint64_t {
        return position >= 0 ? index[static_cast<size_t>(position)] : 0;
    };
    const uint64_t plane =
        static_cast<uint64_t>(info.gc) * (static_cast<uint64_t>(info.gz) * at(m_indexShape[4]) + at(m_indexShape[2]))
        + at(m_indexShape[3]);
    return info.m_offsetFirstPixel + m_planeWidth * plane + at(m_indexShape[0]) * static_cast<uint64_t>(info.ocode)
        + at(m_indexShape[1]) * m_rowWidth;
}

// Reads a single value of `ocode` bytes at the index.
void TarnisImageView::read(const dravik::VectorXu64& index, void* dst)
{
    if (dst == nullptr) {
        throw dravik::InvalidArgument("Invalid buffer");
    }
    m_imageStream->seek(static_cast<int64_t>(offsetFromIndex(index)), dravik::SeekOrigin::BEGIN);
    const auto size = static_cast<uint64_t>(m_tarnisImageInfo.ocode);
    if (m_imageStream->read(size, dst) < size) {
        throw dravik::Error(fmt::format("Cannot read one value ({})", index.toString()));
    }
}

// Bounds are checked here, so transferRegion can assume an in-range, same-rank region.
void TarnisImageView::readRegion(const dravik::RegionXu64& region, void* buffer)
{
    if (buffer == nullptr) {
        throw dravik::InvalidArgument("Invalid buffer");
    }
    if (region.dimensionCount() != m_shape.size() || !m_fullRegion.contains(region)) {
        throw dravik::InvalidArgument("Invalid region");
    }
    transferRegion(region, static_cast<uint8_t*>(buffer), true, *m_imageStream);
}

// Moves a region between the file and a buffer that is packed in shape order, reading or writing
// by `reading`. It merges as many leading axes as are contiguous in the file into one transfer per
// run.
void TarnisImageView::transferRegion(const dravik::RegionXu64& region, uint8_t* buffer, bool reading,
                                     dravik::StreamAccess& stream)
{
    if (region.isEmpty()) {
        return;
    }
    const image& info = m_tarnisImageInfo;
    const size_t dims = m_shape.size();
    const auto ocode = static_cast<uint64_t>(info.ocode);
    const auto gz = static_cast<uint64_t>(info.gz);
    const auto gc = static_cast<uint64_t>(info.gc);

    // File stride of each shape position.
    std::vector<uint64_t> strides(dims, 0);
    // These strides match offsetFromIndex: z steps over gc planes, c over one plane, and t over
    // gz·gc planes.
    const uint64_t roleStrides[5] = {ocode, m_rowWidth, gc * m_planeWidth, m_planeWidth, gz * gc * m_planeWidth};
    for (size_t role = 0; role < 5; ++role) {
        if (m_indexShape[role] >= 0) {
            strides[static_cast<size_t>(m_indexShape[role])] = roleStrides[role];
        }
    }

    uint64_t first = info.m_offsetFirstPixel;
    for (size_t p = 0; p < dims; ++p) {
        first += region.origin()[p] * strides[p];
    }
    // The packed buffer is dense in shape order: an axis joins the run while the file
    // holds the run so far contiguously before the axis's next step.
    uint64_t runBytes = ocode;
    size_t p = 0;
    for (; p < dims; ++p) {
        const uint64_t size = region.size()[p];
        // A size-1 axis adds no step, so it cannot break the run; its origin is already in
        // `first`.
        if (size == 1) {
            continue;
        }
        // For example, with ocode 2, gx 100, rowWidth 200 and a region of all 100 columns by 5
        // rows, the run grows from 2 to 200 to 1000 bytes. A padded rowWidth of 204 would stop the
        // run at 200 bytes.
        if (strides[p] != runBytes) {
            break;
        }
        runBytes *= size;
    }
    // Axes left after the run with size above 1 form the outer loop; their strides give each run's
    // file offset.
    std::vector<uint64_t> outerSizes;
    std::vector<uint64_t> outerStrides;
    for (; p < dims; ++p) {
        if (region.size()[p] > 1) {
            outerSizes.push_back(region.size()[p]);
            outerStrides.push_back(strides[p]);
        }
    }

    // The counter is an odometer whose first digit is the fastest, matching the buffer's shape
    // order. With no outer axes there is one transfer, and the loop ends at once.
    std::vector<uint64_t> counter(outerSizes.size(), 0);
    uint8_t* cursor = buffer;
    while (true) {
        uint64_t offset = first;
        for (size_t k = 0; k < counter.size(); ++k) {
            offset += counter[k] * outerStrides[k];
        }
        stream.seek(static_cast<int64_t>(offset), dravik::SeekOrigin::BEGIN);
        if (reading) {
            if (stream.read(runBytes, cursor) < runBytes) {
                throw dravik::Error(fmt::format("Cannot read one row in the region ({}) - ({})",
                                                region.origin().toString(), region.size().toString()));
            }
        } else if (stream.write(runBytes, cursor) < runBytes) {
            throw dravik::Error(fmt::format("Cannot write one row in the region ({0}) - ({1})",
                                            region.origin().toString(), region.size().toString()));
        }
        cursor += runBytes;
        size_t k = 0;
        // Carry into the next digit each time a digit wraps back to 0.
        while (k < counter.size() && ++counter[k] == outerSizes[k]) {
            counter[k] = 0;
            ++k;
        }
        // Every digit wrapped, so the whole region has been transferred.
        if (k == counter.size()) {
            break;
        }
    }
}

} // namespace quenza::tarnis
