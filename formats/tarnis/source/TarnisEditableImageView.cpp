/*
 * Image view over a Tarnis file that can be changed in place: pixel writes land at the offsets the
 * read side computes, and changes to properties, metadata or shape rewrite the descriptor and the
 * blocks after the pixels. Seeks and reads go through m_imageStream and writes through
 * m_imageWriteStream, both built from the constructor's stream. Each structural change calls
 * save(), edits the record and axis maps, then calls rewriteFile; any exception restores the saved
 * state and is rethrown. rewriteFile builds a new descriptor, refuses layouts that would move
 * planes, reads the blocks it keeps, moves old-version pixels behind a version 6 descriptor,
 * writes it all and adopts the new descriptor into the record.
 */
#include <TarnisEditableImageView.h>

#include <TarnisDescription.h>
#include <TarnisMetadata.h>

#include <dravik/Error.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace quenza::tarnis {

namespace {

// Largest buffer used when moving pixels: 8 << 20 = 8,388,608 bytes.
constexpr uint64_t MOVE_CHUNK_BYTES = uint64_t(8) << 20;

// File stride of each shape position for a layout of `gc` channels and `gz` slices.
std::vector<uint64_t> positionStrides(const int8_t* indexShape, size_t dims, uint64_t ocode, uint64_t rowWidth,
                                      uint64_t planeWidth, uint64_t gc, uint64_t gz)
{
    // Strides by role X, Y, Z, C, T, so the file runs x, y, channel, slice, time: with gc 3, gz 4
    // and a plane of 1000 bytes, Z steps 3000, C 1000 and T 12000 bytes.
    const uint64_t roleStrides[AXIS_COUNT] = {ocode, rowWidth, gc * planeWidth, planeWidth, gz * gc * planeWidth};
    std::vector<uint64_t> strides(dims, 0);
    // Shape positions no role maps to keep stride 0, and roles mapped past `dims` are ignored.
    for (size_t role = 0; role < AXIS_COUNT; ++role) {
        if (indexShape[role] >= 0 && static_cast<size_t>(indexShape[role]) < dims) {
            strides[static_cast<size_t>(indexShape[role])] = roleStrides[role];
        }
    }
    return strides;
}

} // namespace

// Copy of every member a failed structural change can alter, so restore() puts the view back as it
// was.
struct TarnisEditableImageView::SavedState {
    image record;
    dravik::VectorXu64 shape;
    dravik::DataType type;
    std::shared_ptr<dravik::ImageProperties> properties;
    std::shared_ptr<dravik::MetadataNode> metadata;
    dravik::RegionXu64 fullRegion;
    int8_t indexShape[AXIS_COUNT];
    int8_t indexInShape[AXIS_COUNT];
    uint64_t rowWidth;
    uint64_t planeWidth;
    std::vector<int32_t> overlayHeader;
};

// The write stream is moved from the same pointer the base view was given.
TarnisEditableImageView::TarnisEditableImageView(std::shared_ptr<dravik::StreamAccess> imageStream,
                                                 const std::string& imageName, dravik::View* rootView)
    : TarnisImageView(imageStream, imageName, rootView)
    , m_imageWriteStream(std::move(imageStream))
{
    // A cut file stays as it is: a rewrite would put its blocks after a hole, and a pixel
    // write past its end would make up the rows before it.
    if (m_tarnisImageInfo.m_missingBytes == 0) {
        m_capabilities = dravik::ImageCapabilitySet{dravik::ImageCapability::READ, dravik::ImageCapability::WRITE,
                                                    dravik::ImageCapability::RESHAPE};
    }
    // The role-to-position map starts from the axes of the properties read from the file.
    updateIndexInShape(m_properties->imageInfo().axesInterpretation(), m_indexInShape);
    std::memset(&m_tarnis6Description, 0, sizeof m_tarnis6Description);
    const image& info = m_tarnisImageInfo;
    if (info.m_offsetOverlay != 0 && info.m_imageVersion < TARNIS_WRITER_VERSION) {
        // What the overlay view makes of such a block, stored with it once the file
        // becomes a version 6500 file.
        m_overlayHeader = {info.ox, info.oy, info.oz, info.oc, info.ot, info.gx,
                           info.gy, 1,       1,       1,       I_LABEL, (info.gtype & ~IM_COLOR_ANY) | IM_MONO};
    }
}

TarnisEditableImageView::~TarnisEditableImageView() = default;

dravik::ImageCapabilitySet TarnisEditableImageView::capabilities() const
{
    return m_capabilities;
}

void TarnisEditableImageView::refuseIfIncomplete() const
{
    if (m_tarnisImageInfo.m_missingBytes > 0) {
        throw dravik::Error("Cannot change an incomplete file: " + missingBytesText(m_tarnisImageInfo));
    }
}

TarnisEditableImageView::SavedState TarnisEditableImageView::save() const
{
    // The two C arrays cannot be copied in the initializer, so they start empty and are copied
    // below.
    SavedState state{m_tarnisImageInfo, m_shape,      m_type,         m_properties, m_metadata, m_fullRegion, {}, {},
                     m_rowWidth,        m_planeWidth, m_overlayHeader};
    std::copy(std::begin(m_indexShape), std::end(m_indexShape), state.indexShape);
    std::copy(std::begin(m_indexInShape), std::end(m_indexInShape), state.indexInShape);
    return state;
}

void TarnisEditableImageView::restore(SavedState& state)
{
    // The record and overlay header are moved out of the state, so a state can be restored only
    // once.
    m_tarnisImageInfo = std::move(state.record);
    m_shape = state.shape;
    m_type = state.type;
    m_properties = state.properties;
    m_metadata = state.metadata;
    m_fullRegion = state.fullRegion;
    std::copy(std::begin(state.indexShape), std::end(state.indexShape), m_indexShape);
    std::copy(std::begin(state.indexInShape), std::end(state.indexInShape), m_indexInShape);
    m_rowWidth = state.rowWidth;
    m_planeWidth = state.planeWidth;
    m_overlayHeader = std::move(state.overlayHeader);
}

std::vector<char> TarnisEditableImageView::readBlock(uint64_t offset, uint64_t size)
{
    // Reads exactly `size` bytes from `offset`; a short read throws, and a size of 0 gives an
    // empty vector.
    std::vector<char> bytes(size);
    m_imageStream->seek(static_cast<int64_t>(offset), dravik::SeekOrigin::BEGIN);
    if (m_imageStream->read(size, bytes.data()) < size) {
        throw dravik::Error("Cannot read a block of the image");
    }
    return bytes;
}

void TarnisEditableImageView::movePixels(uint64_t from, uint64_t to, uint64_t size)
{
    // The buffer is never larger than the move: moving 3 bytes uses 3, moving 20 MiB uses 8 MiB.
    std::vector<char> chunk(std::min(size, MOVE_CHUNK_BYTES));
    auto moveOne = [&](uint64_t at, uint64_t count) {
        m_imageStream->seek(static_cast<int64_t>(from + at), dravik::SeekOrigin::BEGIN);
        if (m_imageStream->read(count, chunk.data()) < count) {
            throw dravik::Error("Cannot move the pixels of the image");
        }
        m_imageStream->seek(static_cast<int64_t>(to + at), dravik::SeekOrigin::BEGIN);
        if (m_imageWriteStream->write(count, chunk.data()) < count) {
            throw dravik::Error("Cannot move the pixels of the image");
        }
    };
    // Front to back when moving down, back to front when moving up, so that no byte is
    // overwritten before it is moved.
    if (to < from) {
        // Moving 20 MiB down runs chunks [0, 8), [8, 16) and [16, 20) MiB in that order.
        for (uint64_t at = 0; at < size; at += chunk.size()) {
            moveOne(at, std::min<uint64_t>(chunk.size(), size - at));
        }
    } else {
        // Moving 20 MiB up runs [12, 20), [4, 12) and then [0, 4) MiB, each starting below the
        // bytes already moved.
        for (uint64_t remaining = size; remaining > 0;) {
            const uint64_t count = std::min<uint64_t>(chunk.size(), remaining);
            remaining -= count;
            moveOne(remaining, count);
        }
    }
}

void TarnisEditableImageView::rewriteFile(bool keepRegionList)
{
    image& info = m_tarnisImageInfo;
    std::memset(&m_tarnis6Description, 0, sizeof m_tarnis6Description);
    V6desc_im& d = m_tarnis6Description;
    // With a null metadata node the grid becomes rectangular, and a multi-spectral image takes
    // IM_COLOR_MSRC.
    updateDescription(d, this, info.m_calibration, info.header, info.m_lutR, info.m_lutG, info.m_lutB, nullptr,
                      m_indexInShape);
    // Checked before anything touches the file, so a refused rewrite leaves it unchanged.
    refuseMovingPlanes(d);
    // The kept blocks must be in memory before writeDescription writes over the region they
    // occupy.
    carryBlocksOver(keepRegionList, d);
    const uint64_t pixelBytes = pixelDataSize(d);
    writeDescription(d, pixelBytes);
    adoptDescription(d, pixelBytes);
}

void TarnisEditableImageView::refuseMovingPlanes(const V6desc_im& d) const
{
    // The pixels stay where the view reads them: a rewrite that would change the place of
    // any plane of the view (planes hidden by the file's image type, say) is refused.
    const image& info = m_tarnisImageInfo;
    const size_t dims = m_shape.size();
    const auto ocode = static_cast<uint64_t>(info.ocode);
    // Strides each shape position had under the old map and the file's gc and gz, against those
    // under the new map and the new descriptor.
    const std::vector<uint64_t> before =
        positionStrides(m_indexShape, dims, ocode, m_rowWidth, m_planeWidth, static_cast<uint64_t>(info.gc),
                        static_cast<uint64_t>(info.gz));
    const std::vector<uint64_t> after = positionStrides(m_indexInShape, dims, ocode, m_rowWidth, m_planeWidth,
                                                        static_cast<uint64_t>(d.gc), static_cast<uint64_t>(d.gz));
    // Positions of extent 1 are never stepped, so only their strides may differ: a {w, h, 4, 2}
    // RGB image with channel then slice axes goes from a slice stride of 4 planes to 3 (gc becomes
    // 3) and is refused.
    for (size_t p = 0; p < dims; ++p) {
        if (m_shape[p] > 1 && before[p] != after[p]) {
            throw dravik::Error("Cannot rewrite the image: its planes would move in the file");
        }
    }
}

void TarnisEditableImageView::carryBlocksOver(bool keepRegionList, V6desc_im& d)
{
    image& info = m_tarnisImageInfo;
    // Blocks that are carried over are read before anything is written over them.
    info.m_aoiList = keepRegionList && info.m_aoiListSize > 0 ? readBlock(info.m_offsetAoiList, info.m_aoiListSize)
                                                              : std::vector<char>();
    info.graphic =
        info.m_offsetOverlay != 0 ? readBlock(info.m_offsetOverlay, info.m_graphicSize) : std::vector<char>();
    // Only files that had the header prepared by the constructor get it put in front of their
    // overlay.
    if (!info.graphic.empty() && !m_overlayHeader.empty()) {
        std::vector<char> withHeader(OVERLAY_HEADER_SIZE);
        std::memcpy(withHeader.data(), m_overlayHeader.data(), OVERLAY_HEADER_SIZE);
        withHeader.insert(withHeader.end(), info.graphic.begin(), info.graphic.end());
        info.graphic = std::move(withHeader);
    }
    // Each block size goes into an int32 descriptor field.
    const uint64_t blockLimit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    if (info.m_aoiList.size() > blockLimit || info.graphic.size() > blockLimit || info.m_segment.size() > blockLimit) {
        throw dravik::Error("Cannot rewrite the image: a block is too large");
    }
    d.aoilistsize = static_cast<int32_t>(info.m_aoiList.size());
    d.graphicsize = static_cast<int32_t>(info.graphic.size());
    // data3dsize is one less than the segment's byte count; an empty segment gives 0.
    d.data3dsize = info.m_segment.empty() ? 0 : static_cast<int32_t>(info.m_segment.size() - 1);
    // Summed in 64 bits so the total can be checked against the int32 maximum before it is stored.
    const int64_t other =
        int64_t(d.headersize) + d.aoilistsize + d.graphicsize + d.scalesize + d.data3dsize + d.lutsize;
    if (other > std::numeric_limits<int32_t>::max() - d.hdr_sys) {
        throw dravik::Error("Cannot rewrite the image: its blocks are too large");
    }
    d.hdr_other = static_cast<int32_t>(other);
    d.hdr_data = d.hdr_sys + d.hdr_other;
}

void TarnisEditableImageView::writeDescription(const V6desc_im& d, uint64_t pixelBytes)
{
    image& info = m_tarnisImageInfo;
    // Pixels that do not already start right after a version 6 descriptor are moved there before
    // the descriptor is written.
    if (info.m_offsetFirstPixel != V6_DESCRIPTOR_SIZE) {
        // Versions 3 and 4 keep their pixels elsewhere than after a version 6 descriptor.
        m_imageStream->seek(0, dravik::SeekOrigin::END);
        const uint64_t fileSize = m_imageStream->tell();
        // Only bytes the file has are moved: a file holding fewer than pixelBytes after the first
        // pixel moves what is there.
        const uint64_t available = fileSize > info.m_offsetFirstPixel ? fileSize - info.m_offsetFirstPixel : 0;
        movePixels(info.m_offsetFirstPixel, V6_DESCRIPTOR_SIZE, std::min(pixelBytes, available));
    }
    // A negative result from writeV6Heading means the descriptor was not written.
    if (writeV6Heading(*m_imageWriteStream, *m_imageStream, d) < 0) {
        throw dravik::Error("Cannot write the heading of the image");
    }
    // The record points at the moved pixels before writeV6Ending is given it.
    info.m_offsetFirstPixel = V6_DESCRIPTOR_SIZE;
    writeV6Ending(*m_imageWriteStream, *m_imageStream, &info, d);
}

void TarnisEditableImageView::adoptDescription(const V6desc_im& d, uint64_t pixelBytes)
{
    // The record describes the file's descriptor from now on.
    image& info = m_tarnisImageInfo;
    info.magic = d.i_magic;
    info.gx = d.gx;
    info.gy = d.gy;
    info.gz = d.gz;
    info.gc = d.gc;
    info.gt = d.gt;
    info.ox = d.ox;
    info.oy = d.oy;
    info.oz = d.oz;
    info.oc = d.oc;
    info.ot = d.ot;
    info.gtype = d.gtype;
    info.grid = d.grid;
    info.gcode = d.gcode;
    info.gbits = d.gbits;
    info.m_imageVersion = d.version;
    // The magic number alone decides whether the version reads as 6.6 or 6.0.
    info.m_imageVersionAsFloat = d.i_magic == I_MAGICV66D ? 6.6F : 6.0F;
    // Blocks follow the pixels as header, region list, then overlay: with 1000 pixel bytes and a
    // 4-byte header, the region list starts 1004 bytes after the descriptor.
    const uint64_t trailing = V6_DESCRIPTOR_SIZE + pixelBytes;
    info.m_offsetAoiList = trailing + static_cast<uint64_t>(d.headersize);
    info.m_aoiListSize = static_cast<uint64_t>(d.aoilistsize);
    info.m_offsetOverlay = d.graphicsize > 0 ? info.m_offsetAoiList + info.m_aoiListSize : 0;
    info.m_graphicSize = static_cast<uint64_t>(d.graphicsize);
    // The carried blocks are on disk now, so their copies are dropped.
    info.m_aoiList = std::vector<char>();
    info.graphic = std::vector<char>();
    m_overlayHeader.clear();
    // The view now reads with the map that was just written.
    std::copy(std::begin(m_indexInShape), std::end(m_indexInShape), m_indexShape);
    // A live overlay view is pointed past the overlay header to its new place; a gone one is
    // skipped.
    if (auto overlay = m_overlay.lock(); overlay && info.m_offsetOverlay != 0) {
        overlay->relocate(info.m_offsetOverlay + OVERLAY_HEADER_SIZE);
    }
}

void TarnisEditableImageView::takeTablesAndHeader(const std::shared_ptr<const dravik::MetadataNode>& metadata)
{
    // Without a "TARNIS" node the tables and header stay as they are.
    std::shared_ptr<const dravik::MetadataNode> tarnis = metadata ? metadata->child("TARNIS") : nullptr;
    if (!tarnis) {
        return;
    }
    image& info = m_tarnisImageInfo;
    std::string lutName;
    std::vector<uint16_t> lutR, lutG, lutB;
    updateLut(lutName, lutR, lutG, lutB, tarnis);
    // The size is checked before any table is replaced, so an oversized table leaves the record
    // unchanged.
    checkLutSize(lutR.size());
    info.m_lutR = std::move(lutR);
    info.m_lutG = std::move(lutG);
    info.m_lutB = std::move(lutB);
    if (!lutName.empty()) {
        // A named table is also recorded as a "Lut" header field.
        addHeaderField(info.header, "Lut", lutName);
    }
    updateHeaderField(info.header, metadata);
}

void TarnisEditableImageView::setProperties(std::shared_ptr<const dravik::ImageProperties> properties)
{
    refuseIfIncomplete();
    if (!properties || !properties->isCompatibleWith(m_shape, m_type)) {
        throw dravik::InvalidArgument("Invalid properties");
    }
    const dravik::ImageInterpretation interpretation = properties->imageInfo().interpretation();
    if (!isValidDatatype(m_type, interpretation)) {
        throw dravik::InvalidArgument("Invalid image interpretation");
    }
    dravik::ImageType axes = properties->imageInfo().axesInterpretation();
    if (axes.isUnknown()) {
        axes = dravik::ImageType::defaultFor(m_shape.size());
    }
    const int channelPosition = axes.position(dravik::ImageTypeDimension::CHANNEL);
    const uint64_t channels = channelPosition >= 0 ? m_shape[static_cast<size_t>(channelPosition)] : 1;
    // A colour interpretation needs a channel axis of at least 3 or a vector of 3 or 4 components.
    if (isColorInterpretation(interpretation)) {
        const uint32_t components = m_type.isVector() ? m_type.elementCount() : 0;
        const bool hasChannels = channelPosition >= 0 && channels >= 3;
        if (!hasChannels && components != 3 && components != 4) {
            throw dravik::InvalidArgument("Unsupported image interpretation");
        }
    }
    if ((interpretation == dravik::ImageInterpretation::LABEL || interpretation == dravik::ImageInterpretation::BINARY)
        && channels > 1) {
        throw dravik::InvalidArgument("Invalid image interpretation");
    }

    SavedState saved = save();
    try {
        image& info = m_tarnisImageInfo;
        // The old 3-D and sequence flags, to tell whether the segment block still fits.
        const int32_t layoutFlags = info.gtype & (IM_3D | IM_SEQUENCE);
        info.gcode = determineGCode(m_type, interpretation);
        info.gtype = determineGType(interpretation, axes);
        // The segment block is laid out by these two flags: it no longer fits once they change.
        if ((info.gtype & (IM_3D | IM_SEQUENCE)) != layoutFlags) {
            info.m_segment.clear();
        }
        updateIndexInShape(axes, m_indexInShape);
        // The calibration is derived with the new role map, so it must follow updateIndexInShape.
        updateCalibration(info.m_calibration, properties->calibration(), m_metadata, m_indexInShape);
        updateCalibrationName(info.m_calibration, info.name.c_str());
        takeTablesAndHeader(m_metadata);
        auto copy = properties->clone();
        // The stored copy gets the resolved axes, so an unknown axis set is replaced by the
        // default one.
        copy->imageInfo().setAxesInterpretation(axes);
        m_properties = copy;
        // The region list is kept, since pixels and shape do not change.
        rewriteFile(true);
    } catch (...) {
        restore(saved);
        throw;
    }
}

void TarnisEditableImageView::setMetadata(std::shared_ptr<dravik::MetadataNode> metadata)
{
    refuseIfIncomplete();
    // Clearing metadata that was never set does nothing; clearing metadata that exists is refused.
    if (!m_metadata && !metadata) {
        return;
    }
    if (!metadata) {
        throw dravik::InvalidArgument("Invalid metadata");
    }
    SavedState saved = save();
    try {
        image& info = m_tarnisImageInfo;
        m_metadata = metadata;
        updateCalibration(info.m_calibration, m_properties->calibration(), metadata, m_indexInShape);
        updateCalibrationName(info.m_calibration, info.name.c_str());
        takeTablesAndHeader(metadata);
        rewriteFile(true);
    } catch (...) {
        restore(saved);
        throw;
    }
}

void TarnisEditableImageView::write(const dravik::VectorXu64& index, const void* src)
{
    refuseIfIncomplete();
    if (src == nullptr) {
        throw dravik::InvalidArgument("Invalid buffer");
    }
    // One value of ocode bytes is written at the offset of `index`, and the stream is flushed
    // after each value.
    m_imageStream->seek(static_cast<int64_t>(offsetFromIndex(index)), dravik::SeekOrigin::BEGIN);
    const auto size = static_cast<uint64_t>(m_tarnisImageInfo.ocode);
    if (m_imageWriteStream->write(size, src) < size) {
        throw dravik::Error(fmt::format("Cannot write one value ({})", index.toString()));
    }
    m_imageWriteStream->flush();
}

void TarnisEditableImageView::writeRegion(const dravik::RegionXu64& region, const void* buffer)
{
    refuseIfIncomplete();
    if (buffer == nullptr) {
        throw dravik::InvalidArgument("Invalid buffer");
    }
    if (region.dimensionCount() != m_shape.size() || !m_fullRegion.contains(region)) {
        throw dravik::InvalidArgument("Invalid region");
    }
    // transferRegion only reads the buffer when writing.
    transferRegion(region, const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer)), false, *m_imageWriteStream);
    m_imageWriteStream->flush();
}

void TarnisEditableImageView::reshape(const dravik::VectorXu64& shape, dravik::DataType dataType)
{
    refuseIfIncomplete();
    // The same shape and type leave the file untouched.
    if (shape == m_shape && dataType == m_type) {
        return;
    }
    SavedState saved = save();
    try {
        // Set before the checks, so a refused reshape is undone by the restore below.
        m_type = dataType;
        const bool extentsStorable = std::all_of(shape.begin(), shape.end(), [](uint64_t extent) {
            return extent >= 1 && extent <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
        });
        // A Tarnis image has at least a width and a height, and at most five axes.
        if (shape.size() < 2 || shape.size() > AXIS_COUNT || !extentsStorable) {
            throw dravik::InvalidArgument("Unsupported shape");
        }
        if (dataType.isVector()) {
            throw dravik::InvalidArgument("Unsupported data type (vector)");
        }
        if (!isValidDatatype(dataType, dravik::ImageInterpretation::UNKNOWN)) {
            throw dravik::InvalidArgument("Unsupported data type");
        }
        // Total pixel bytes with an overflow check: UINT16 at 512 x 512 x 100 gives 2 x 512 x 512
        // x 100 = 52,428,800.
        uint64_t newSize = dataType.byteCount();
        for (uint64_t extent : shape) {
            if (__builtin_mul_overflow(newSize, extent, &newSize)) {
                throw dravik::InvalidArgument("Unsupported shape");
            }
        }
        // The file must be long enough for the new pixels after a version 6 descriptor.
        m_imageStream->seek(0, dravik::SeekOrigin::END);
        const uint64_t needed = V6_DESCRIPTOR_SIZE + newSize;
        if (m_imageStream->tell() < needed) {
            // The file is grown by writing a single zero byte at the last position the new pixels
            // need.
            const char zeroData = 0;
            m_imageStream->seek(static_cast<int64_t>(needed - 1), dravik::SeekOrigin::BEGIN);
            if (m_imageWriteStream->write(1, &zeroData) != 1) {
                throw dravik::Error("Cannot write the heading of the image");
            }
        }

        image& info = m_tarnisImageInfo;
        // Shape positions past the end give extent 1.
        auto extent = [&shape](size_t position) {
            return position < shape.size() ? static_cast<int32_t>(shape[position]) : 1;
        };
        // Positions follow the axis order of the data model: slice, channel, then time.
        info.gx = extent(AXIS_X);
        info.gy = extent(AXIS_Y);
        info.gz = extent(AXIS_Z);
        info.gc = extent(AXIS_C);
        info.gt = extent(AXIS_T);
        // Every origin goes back to pixel 1.
        info.ox = info.oy = info.oz = info.ot = info.oc = 1;
        // Each shape position k takes role k: a 3-D shape gives X, Y and Z.
        for (size_t k = 0; k < AXIS_COUNT; ++k) {
            m_indexInShape[k] = k < shape.size() ? static_cast<int8_t>(k) : int8_t(-1);
        }
        // Four or more axes make a multi-spectral image; three make a mono 3-D one.
        info.gtype = shape.size() > AXIS_C ? IM_COLOR_MSRC : IM_MONO;
        if (shape.size() > AXIS_Z) {
            info.gtype |= IM_3D;
        }
        if (shape.size() > AXIS_T) {
            info.gtype |= IM_SEQUENCE;
        }
        info.gcode = determineGCode(dataType, dravik::ImageInterpretation::UNKNOWN);
        info.gbits = static_cast<int32_t>(dataType.bitDepth());
        // The header, overlay, tables and segment belong to the old image and are dropped, and the
        // calibration goes back to its initial values.
        info.header.clear();
        info.graphic.clear();
        info.m_lutR.clear();
        info.m_lutG.clear();
        info.m_lutB.clear();
        info.m_segment.clear();
        initCalibration(info.m_calibration);
        updateDravikInformation();
        // The rewrite then uses the same map the view reads with, so refuseMovingPlanes compares
        // matching maps.
        std::copy(std::begin(m_indexShape), std::end(m_indexShape), m_indexInShape);
        // No region list is kept across a reshape.
        rewriteFile(false);
        resetDravikMetadata();
    } catch (...) {
        restore(saved);
        throw;
    }
}

} // namespace quenza::tarnis
