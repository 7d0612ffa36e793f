/*
 * Image views that present another view, or a sequence of frames, as a new image without copying
 * it whole. They show a region of the source, every factor-th element, frames stacked along a new
 * axis, the source with other properties, channel planes packed into vector elements, or one
 * component of vector elements. Each view reads through its source's readRegion and reorders bytes
 * with Indexer and RegionCopier. Its properties come from the source's, with the origin shifted,
 * the spacing scaled, or per-axis calibrations inserted or removed. MemoryMultiImageView keeps a
 * list of frames and rebuilds its origin extension after every change.
 */
#include "DerivedViews.h"

#include "OriginExtension.h"

#include <dravik/Error.h>
#include <dravik/RegionCopier.h>

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace dravik {

namespace {

// Moves the origin to where source element offset lies. For each spatial axis that maps to an
// image dimension, the offset along that dimension times the spacing is added along that axis's
// direction. With a spacing of 0.5 and an offset of 10, the origin moves 5 units. Per-axis
// calibrations shift by the same offsets in their own spacing. Null properties stay null.
std::shared_ptr<const ImageProperties> shiftedProperties(const std::shared_ptr<const ImageProperties>& props,
                                                         const VectorXu64& offset)
{
    if (!props) {
        return nullptr;
    }
    auto shifted = props->clone();
    SpatialCalibrationProperty& calibration = shifted->calibration();
    Vector3d origin = calibration.origin();
    const std::array<int, 3> axes = props->spatialAxes(offset.size());
    for (size_t i = 0; i < 3; ++i) {
        // A negative entry means that spatial axis has no image dimension, so it is skipped.
        if (axes[i] >= 0) {
            const double distance =
                static_cast<double>(offset[static_cast<size_t>(axes[i])]) * calibration.spacing()[i];
            origin += calibration.directions().direction(i) * distance;
        }
    }
    calibration.setOrigin(origin);
    std::vector<AxisCalibration> perAxis = calibration.axes();
    // Only the entries present in both the calibration list and the offset are shifted.
    for (size_t i = 0; i < perAxis.size() && i < offset.size(); ++i) {
        perAxis[i].origin += static_cast<double>(offset[i]) * perAxis[i].spacing;
    }
    calibration.setAxes(std::move(perAxis));
    return shifted;
}

// Each view element i is source element i × factor, so the origin stays. The spacing of each
// mapped spatial axis and of every per-axis calibration is multiplied by the factor: a spacing of
// 0.5 at factor 4 becomes 2.
std::shared_ptr<const ImageProperties> scaledProperties(const std::shared_ptr<const ImageProperties>& props,
                                                        size_t dims, uint64_t factor)
{
    if (!props) {
        return nullptr;
    }
    auto scaled = props->clone();
    Vector3d spacing = scaled->calibration().spacing();
    const std::array<int, 3> axes = props->spatialAxes(dims);
    for (size_t i = 0; i < 3; ++i) {
        if (axes[i] >= 0) {
            spacing[i] *= static_cast<double>(factor);
        }
    }
    scaled->calibration().setSpacing(spacing);
    std::vector<AxisCalibration> perAxis = scaled->calibration().axes();
    for (AxisCalibration& axis : perAxis) {
        axis.spacing *= static_cast<double>(factor);
    }
    scaled->calibration().setAxes(std::move(perAxis));
    return scaled;
}

// Copy of v with the entry at axis removed: (4, 3, 5) without axis 1 is (4, 5).
VectorXu64 withoutAxis(const VectorXu64& v, size_t axis)
{
    VectorXu64 r = v;
    r.erase(axis);
    return r;
}

VectorXu64 zeros(size_t n)
{
    return VectorXu64(n, 0);
}

} // namespace

// --- RegionImageView -------------------------------------------------------------

RegionImageView::RegionImageView(std::shared_ptr<ImageView> source, const RegionXu64& region)
    : ImageViewBase(region.size(), source->dataType(),
                    source->capabilities() & ImageCapabilitySet{ImageCapability::READ, ImageCapability::WRITE})
    , m_source(std::move(source))
    , m_offset(region.origin())
{
    // Shifted by the region's origin so that view element 0 keeps the position of source element
    // m_offset.
    m_properties = shiftedProperties(m_source->properties(), m_offset);
    m_metadata = m_source->metadata();
    setOrigin(std::make_shared<OriginExtension>("Region view", std::vector<View*>{m_source.get()}));
}

void RegionImageView::readRegion(const RegionXu64& region, void* dst)
{
    checkRegion(region);
    // The region is checked against the view's own shape, then moved into source coordinates:
    // region origin (2, 3) in a view at (10, 20) reads the source at (12, 23).
    m_source->readRegion(region.translated(m_offset), dst);
}

void RegionImageView::writeRegion(const RegionXu64& region, const void* src)
{
    checkRegion(region);
    m_source->writeRegion(region.translated(m_offset), src);
}

// --- SubSampledImageView ---------------------------------------------------------

namespace {

// Rounds up, counting the source elements 0, f, 2f and so on that fall inside the axis: 10
// elements at factor 3 keep 0, 3, 6 and 9, which gives 4.
VectorXu64 subSampledShape(const VectorXu64& shape, uint64_t factor)
{
    VectorXu64 r = shape;
    for (uint64_t& s : r) {
        s = s / factor + (s % factor != 0 ? 1 : 0);
    }
    return r;
}

// Source bytes read per call when subsampling: large enough for few calls, small
// enough that a subsampled volume never needs its source in memory.
constexpr uint64_t SUBSAMPLE_CHUNK_BYTES = 16ull << 20;

} // namespace

SubSampledImageView::SubSampledImageView(std::shared_ptr<ImageView> source, uint64_t factor)
    : ImageViewBase(subSampledShape(source->shape(), factor), source->dataType(),
                    source->capabilities() & ImageCapabilitySet{ImageCapability::READ})
    , m_source(std::move(source))
    , m_factor(factor)
{
    m_properties = scaledProperties(m_source->properties(), m_shape.size(), factor);
    m_metadata = m_source->metadata();
    setOrigin(std::make_shared<OriginExtension>("Subsampled view", std::vector<View*>{m_source.get()}));
}

void SubSampledImageView::readRegion(const RegionXu64& region, void* dst)
{
    checkRegion(region);
    if (region.isEmpty()) {
        return;
    }
    const size_t dims = region.dimensionCount();
    const size_t last = dims - 1;
    const uint64_t f = m_factor;
    const uint64_t elementBytes = m_type.byteCount();

    // Source extent spanned by the output: n output elements cover (n - 1) × f + 1 source
    // elements, so 4 outputs at factor 3 span 10 source elements.
    VectorXu64 sourceSize = region.size();
    for (uint64_t& s : sourceSize) {
        s = (s - 1) * f + 1;
    }
    uint64_t slabBytes = elementBytes * f; // source bytes behind one output slab along the last axis
    for (size_t i = 0; i < last; ++i) {
        slabBytes *= sourceSize[i];
    }
    // Output slabs read per source call, near SUBSAMPLE_CHUNK_BYTES: slabs of 4 MiB give 4 per
    // chunk. The count is at least 1, so progress continues even when one slab exceeds the limit.
    const uint64_t slabsPerChunk = std::max<uint64_t>(1, SUBSAMPLE_CHUNK_BYTES / std::max<uint64_t>(slabBytes, 1));

    std::vector<uint8_t> chunk;
    const Indexer destination(region.size(), m_type);
    for (uint64_t k = 0; k < region.size()[last]; k += slabsPerChunk) {
        const uint64_t slabs = std::min(slabsPerChunk, region.size()[last] - k);
        // Chunk origin in source coordinates: every axis is scaled by f, and the last axis is also
        // advanced by the k slabs already done.
        VectorXu64 chunkOrigin = region.origin() * f;
        chunkOrigin[last] = (region.origin()[last] + k) * f;
        VectorXu64 chunkSize = sourceSize;
        // The final chunk may hold fewer slabs than slabsPerChunk.
        chunkSize[last] = (slabs - 1) * f + 1;
        chunk.resize(checkedByteCount(checkedElementCount(chunkSize), m_type));
        m_source->readRegion(RegionXu64(chunkOrigin, chunkSize), chunk.data());

        VectorXu64 outSize = region.size();
        outSize[last] = slabs;
        VectorXu64 outOrigin = zeros(dims);
        outOrigin[last] = k;
        // The chunk's dense strides are multiplied by f, so index i along any axis lands on chunk
        // element i × f. Those are the subsampled elements, copied to the destination at slab k.
        const Indexer everyFth(outSize, m_type, Indexer::denseStrides(chunkSize, elementBytes) * f);
        RegionCopier(everyFth, zeros(dims), destination, outOrigin, outSize, m_type).copy(chunk.data(), dst);
    }
}

// --- StackedImageView ------------------------------------------------------------

StackedImageView::StackedImageView(std::shared_ptr<MultiImageView> multi, size_t axis, const ImageType& axes)
    : ImageViewBase({}, DataType(), ImageCapabilitySet{})
    , m_multi(std::move(multi))
    , m_axis(axis)
{
    // Every frame is fetched once and kept, so reads and writes never go back to the sequence.
    const uint64_t count = m_multi->frameCount();
    if (count == 0) {
        throw InvalidArgument("Cannot stack a sequence without frames");
    }
    m_frames.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        auto frame = m_multi->frame(i);
        if (!frame) {
            throw InvalidArgument(fmt::format("Cannot stack: frame {} is empty", i));
        }
        m_frames.push_back(std::move(frame));
    }
    const auto& first = m_frames.front();
    ImageCapabilitySet capabilities{ImageCapability::READ, ImageCapability::WRITE};
    for (size_t i = 0; i < m_frames.size(); ++i) {
        const auto& frame = m_frames[i];
        if (frame->shape() != first->shape() || !(frame->dataType() == first->dataType())) {
            throw InvalidArgument(
                fmt::format("Cannot stack frames of different shapes or types: frame 0 is ({}) {}, frame {} is ({}) {}",
                            first->shape().toString(), first->dataType().toString(), i, frame->shape().toString(),
                            frame->dataType().toString()));
        }
        // The stack allows READ or WRITE only if every frame allows it, since capabilities are
        // intersected over all frames.
        capabilities = capabilities & frame->capabilities();
    }
    // Checked after the frames agree on shape, so this holds for every frame.
    if (first->shape().empty()) {
        throw InvalidArgument("Cannot stack frames without dimensions");
    }
    m_type = first->dataType();
    m_shape = first->shape();
    // The frame count becomes the size of the new axis: five frames of shape (W, H) stacked on
    // axis 2 give (W, H, 5).
    m_shape.insert(axis, count);
    m_capabilities = capabilities;

    std::shared_ptr<ImageProperties> props =
        first->properties() ? first->properties()->clone() : ImageProperties::fromDataType(m_type);
    props->imageInfo().setAxesInterpretation(axes);
    // The frames say nothing of the axis that counts them.
    std::vector<AxisCalibration> perAxis = props->calibration().axes();
    // The entry is inserted only when per-axis calibrations exist, so the list keeps one entry per
    // dimension of the stack.
    if (!perAxis.empty()) {
        perAxis.insert(perAxis.begin() + static_cast<std::ptrdiff_t>(axis), AxisCalibration{});
        props->calibration().setAxes(std::move(perAxis));
    }
    m_properties = props;
    m_metadata = m_multi->metadata();

    std::vector<View*> parents;
    for (const auto& frame : m_frames) {
        parents.push_back(frame.get());
    }
    setOrigin(std::make_shared<OriginExtension>("Stacked view", parents));
}

void StackedImageView::readRegion(const RegionXu64& region, void* dst)
{
    transfer(region, static_cast<uint8_t*>(dst), true,
             [](ImageView& frame, const RegionXu64& r, uint8_t* data) { frame.readRegion(r, data); });
}

void StackedImageView::writeRegion(const RegionXu64& region, const void* src)
{
    // Checked before any frame is touched, so a refused write changes nothing.
    if (!support(ImageCapability::WRITE)) {
        throw NotImplemented("This stack cannot be written: one of its frames is read-only");
    }
    // Writing only reads `src`: straight into the frames, or into the staging buffer.
    transfer(region, const_cast<uint8_t*>(static_cast<const uint8_t*>(src)), false,
             [](ImageView& frame, const RegionXu64& r, uint8_t* data) { frame.writeRegion(r, data); });
}

// Shared by reads and writes. The region without the stacking axis is what each frame is asked
// for, and frames first to first + count - 1 are visited in order. The reading flag selects the
// direction of the copy between the packed buffer and the staging buffer.
template <typename Transfer>
void StackedImageView::transfer(const RegionXu64& region, uint8_t* data, bool reading, Transfer frameTransfer)
{
    checkRegion(region);
    if (region.isEmpty()) {
        return;
    }
    const size_t dims = region.dimensionCount();
    const RegionXu64 frameRegion(withoutAxis(region.origin(), m_axis), withoutAxis(region.size(), m_axis));
    // Bytes of one frame's part of the region: the size of the staging buffer and the step between
    // frames when stacking on the last axis.
    const uint64_t frameBytes = frameRegion.elementCount() * m_type.byteCount();
    const uint64_t first = region.origin()[m_axis];
    const uint64_t count = region.size()[m_axis];

    // The last axis is the slowest in the dense layout, so each frame owns the block at j ×
    // frameBytes and needs no staging.
    if (m_axis == dims - 1) {
        // The frames follow each other in the packed buffer.
        for (uint64_t j = 0; j < count; ++j) {
            frameTransfer(*m_frames[first + j], frameRegion, data + j * frameBytes);
        }
        return;
    }
    // On any other axis the frames interleave in the packed buffer, so each passes through a
    // one-frame staging buffer copied to or from the slice at index j of the stacking axis.
    VectorXu64 oneFrame = region.size();
    oneFrame[m_axis] = 1;
    const Indexer frameLayout(oneFrame, m_type);
    const Indexer packed(region.size(), m_type);
    std::vector<uint8_t> staging(frameBytes);
    for (uint64_t j = 0; j < count; ++j) {
        VectorXu64 at = zeros(dims);
        at[m_axis] = j;
        // Reads fill the staging buffer from the frame and then scatter it; writes first gather
        // the slice into the staging buffer, then hand it to the frame.
        if (reading) {
            frameTransfer(*m_frames[first + j], frameRegion, staging.data());
            RegionCopier(frameLayout, zeros(dims), packed, at, oneFrame, m_type).copy(staging.data(), data);
        } else {
            RegionCopier(packed, at, frameLayout, zeros(dims), oneFrame, m_type).copy(data, staging.data());
            frameTransfer(*m_frames[first + j], frameRegion, staging.data());
        }
    }
}

// --- ReplacedPropertiesImageView -------------------------------------------------

ReplacedPropertiesImageView::ReplacedPropertiesImageView(std::shared_ptr<ImageView> source,
                                                         std::shared_ptr<const ImageProperties> properties,
                                                         std::shared_ptr<const MetadataNode> metadata)
    : ImageViewBase(source->shape(), source->dataType(), source->capabilities().remove(ImageCapability::RESHAPE))
    , m_source(std::move(source))
{
    // Shape, type and element data stay the source's; only properties and metadata are replaced,
    // and RESHAPE is dropped from the capabilities.
    m_properties = std::move(properties);
    m_metadata = std::move(metadata);
    setOrigin(
        std::make_shared<OriginExtension>("Image view with replaced properties", std::vector<View*>{m_source.get()}));
}

std::shared_ptr<Extension> ReplacedPropertiesImageView::extension(size_t id)
{
    // The origin extension comes from this view, so it names the source as the parent.
    if (id == ViewOriginExtension::EXTENSION_ID) {
        return ImageViewBase::extension(id);
    }
    // Other extensions (tiling, say) describe the same elements, so they still hold.
    return m_source->extension(id);
}

void ReplacedPropertiesImageView::setProperties(std::shared_ptr<const ImageProperties> properties)
{
    m_properties = std::move(properties);
}

void ReplacedPropertiesImageView::setMetadata(std::shared_ptr<MetadataNode> metadata)
{
    m_metadata = std::move(metadata);
}

// --- AssembledChannelsImageView --------------------------------------------------

AssembledChannelsImageView::AssembledChannelsImageView(std::shared_ptr<ImageView> source)
    : ImageViewBase({}, DataType(), source->capabilities() & ImageCapabilitySet{ImageCapability::READ})
    , m_source(std::move(source))
{
    auto props = m_source->properties();
    const ImageType axes = props ? props->imageInfo().axesInterpretation() : ImageType();
    // The source must have a CHANNEL axis, one axis interpretation per dimension and scalar
    // elements. It must also have between 1 and 65535 channels.
    if (!axes.has(ImageTypeDimension::CHANNEL)) {
        throw InvalidArgument("Cannot assemble channels: the image has no CHANNEL axis");
    }
    if (axes.dimensionCount() != m_source->shape().size()) {
        throw InvalidArgument(fmt::format("Cannot assemble channels: the axes ({}) do not match the shape ({})",
                                          axes.toString(), m_source->shape().toString()));
    }
    const DataType scalar = m_source->dataType();
    if (!scalar.isScalar()) {
        throw InvalidArgument(fmt::format("Cannot assemble channels of elements of {}", scalar.toString()));
    }
    m_channelAxis = static_cast<size_t>(axes.position(ImageTypeDimension::CHANNEL));
    m_channelCount = m_source->shape()[m_channelAxis];
    if (m_channelCount == 0 || m_channelCount > 0xFFFF) {
        throw InvalidArgument(fmt::format("Cannot assemble {} channels into one element", m_channelCount));
    }
    // The channel axis leaves the shape and becomes the component count: shape (X, Y, 3) with
    // CHANNEL last gives shape (X, Y) of three-component elements of the same scalar kind.
    m_type = DataType(scalar.primitiveType(), static_cast<uint32_t>(m_channelCount), scalar.bitDepth());
    m_shape = withoutAxis(m_source->shape(), m_channelAxis);

    auto assembled = props->clone();
    ImageType newAxes = axes;
    newAxes.remove(ImageTypeDimension::CHANNEL);
    assembled->imageInfo().setAxesInterpretation(newAxes);
    std::vector<AxisCalibration> perAxis = assembled->calibration().axes();
    if (!perAxis.empty()) {
        // Drops the channel axis's calibration so the list keeps one entry per remaining
        // dimension.
        perAxis.erase(perAxis.begin() + static_cast<std::ptrdiff_t>(m_channelAxis));
        assembled->calibration().setAxes(std::move(perAxis));
    }
    m_properties = assembled;
    m_metadata = m_source->metadata();
    setOrigin(std::make_shared<OriginExtension>("Assembled channels view", std::vector<View*>{m_source.get()}));
}

void AssembledChannelsImageView::readRegion(const RegionXu64& region, void* dst)
{
    checkRegion(region);
    if (region.isEmpty()) {
        return;
    }
    const DataType scalar = m_type.extractScalarType();
    const uint64_t scalarBytes = scalar.byteCount();
    VectorXu64 sourceOrigin = region.origin();
    VectorXu64 sourceSize = region.size();
    // The channel axis is put back at full extent, so one read fetches all planes of the region:
    // channel count × region elements of the scalar.
    sourceOrigin.insert(m_channelAxis, 0);
    sourceSize.insert(m_channelAxis, m_channelCount);
    std::vector<uint8_t> planes(checkedByteCount(checkedElementCount(sourceSize), scalar));
    m_source->readRegion(RegionXu64(sourceOrigin, sourceSize), planes.data());

    // Channel c of every element lands at byte c × scalar size of the packed vector.
    VectorXu64 outStrides = Indexer::denseStrides(region.size(), m_type.byteCount());
    // The inserted channel axis gets the vector's byte size as its stride. Each copy spans a
    // single plane of extent 1 along that axis, so this stride is never stepped, while the other
    // axes step over whole vectors.
    outStrides.insert(m_channelAxis, m_type.byteCount());
    VectorXu64 onePlane = sourceSize;
    onePlane[m_channelAxis] = 1;
    const Indexer source(sourceSize, scalar);
    const Indexer interleaved(onePlane, scalar, outStrides);
    auto* out = static_cast<uint8_t*>(dst);
    for (uint64_t c = 0; c < m_channelCount; ++c) {
        VectorXu64 at = zeros(sourceSize.size());
        at[m_channelAxis] = c;
        // The destination pointer moves on by c scalars: for three 16-bit channels, channel 2
        // lands at byte 4 of each element.
        RegionCopier(source, at, interleaved, zeros(sourceSize.size()), onePlane, scalar)
            .copy(planes.data(), out + c * scalarBytes);
    }
}

// --- ComponentImageView ----------------------------------------------------------

ComponentImageView::ComponentImageView(std::shared_ptr<ImageView> source, uint32_t component)
    : ImageViewBase(source->shape(), source->dataType().extractScalarType(),
                    source->capabilities() & ImageCapabilitySet{ImageCapability::READ})
    , m_source(std::move(source))
    , m_component(component)
{
    // The view keeps the source's shape with one scalar per element, so its interpretation is set
    // to grayscale.
    auto props = m_source->properties() ? m_source->properties()->clone() : ImageProperties::fromDataType(m_type);
    props->imageInfo().setInterpretation(ImageInterpretation::GRAYSCALE);
    m_properties = props;
    m_metadata = m_source->metadata();
    setOrigin(std::make_shared<OriginExtension>(fmt::format("Component {} view", component),
                                                std::vector<View*>{m_source.get()}));
}

void ComponentImageView::readRegion(const RegionXu64& region, void* dst)
{
    checkRegion(region);
    if (region.isEmpty()) {
        return;
    }
    const DataType whole = m_source->dataType();
    // Whole elements are read and the chosen component is copied out. Source strides step over
    // whole elements, and the start is offset by component × scalar size: component 1 of
    // VEC3_FLOAT starts at byte 4 of each 12-byte element.
    std::vector<uint8_t> elements(checkedByteCount(region.elementCount(), whole));
    m_source->readRegion(region, elements.data());
    const Indexer components(region.size(), m_type, Indexer::denseStrides(region.size(), whole.byteCount()));
    RegionCopier(components, zeros(region.dimensionCount()), Indexer(region.size(), m_type),
                 zeros(region.dimensionCount()), region.size(), m_type)
        .copy(elements.data() + m_component * m_type.byteCount(), dst);
}

// --- MemoryMultiImageView --------------------------------------------------------

namespace {

std::shared_ptr<ViewOriginExtension> sequenceOrigin(const std::vector<std::shared_ptr<ImageView>>& frames)
{
    std::vector<View*> parents;
    for (const auto& frame : frames) {
        parents.push_back(frame.get());
    }
    return std::make_shared<OriginExtension>("Image sequence", parents);
}

} // namespace

MemoryMultiImageView::MemoryMultiImageView(std::vector<std::shared_ptr<ImageView>> frames,
                                           std::shared_ptr<MetadataNode> metadata)
    : m_frames(std::move(frames))
    , m_metadata(std::move(metadata))
{
    // Null frames are refused here and in addFrame and setFrame, so frame() hands out only
    // non-null frames.
    for (size_t i = 0; i < m_frames.size(); ++i) {
        if (!m_frames[i]) {
            throw InvalidArgument(fmt::format("Frame {} of the sequence is empty", i));
        }
    }
    // The origin extension lists every frame as a parent, so each change to the list rebuilds it.
    m_origin = sequenceOrigin(m_frames);
}

std::shared_ptr<Extension> MemoryMultiImageView::extension(size_t id)
{
    if (id == ViewOriginExtension::EXTENSION_ID) {
        return m_origin;
    }
    return MultiImageView::extension(id);
}

void MemoryMultiImageView::checkIndex(uint64_t index) const
{
    // Valid indices run from 0 to frame count - 1.
    if (index >= m_frames.size()) {
        throw InvalidArgument(
            fmt::format("Frame index {} out of range: the sequence has {} frames", index, m_frames.size()));
    }
}

std::shared_ptr<ImageView> MemoryMultiImageView::frame(uint64_t index)
{
    checkIndex(index);
    return m_frames[index];
}

void MemoryMultiImageView::addFrame(std::shared_ptr<ImageView> frame)
{
    if (!support(MultiImageCapability::WRITE)) {
        MultiImageView::addFrame(std::move(frame));
    }
    if (!frame) {
        throw InvalidArgument("Cannot add an empty frame");
    }
    m_frames.push_back(std::move(frame));
    m_origin = sequenceOrigin(m_frames);
}

void MemoryMultiImageView::setFrame(uint64_t index, std::shared_ptr<ImageView> frame)
{
    if (!support(MultiImageCapability::WRITE)) {
        MultiImageView::setFrame(index, std::move(frame));
    }
    checkIndex(index);
    if (!frame) {
        throw InvalidArgument("Cannot set an empty frame");
    }
    m_frames[index] = std::move(frame);
    m_origin = sequenceOrigin(m_frames);
}

void MemoryMultiImageView::removeFrame(uint64_t index)
{
    if (!support(MultiImageCapability::WRITE)) {
        MultiImageView::removeFrame(index);
    }
    checkIndex(index);
    // Later frames move down one index.
    m_frames.erase(m_frames.begin() + static_cast<std::ptrdiff_t>(index));
    m_origin = sequenceOrigin(m_frames);
}

} // namespace dravik
