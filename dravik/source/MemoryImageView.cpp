/*
 * Implements an image held in CPU memory, either in a buffer the view allocates and owns or over a
 * caller's buffer it only borrows. Both constructors check the type and size, set default
 * properties derived from the element type and attach a memory origin extension. Region reads and
 * writes go through RegionCopier with a dense Indexer over the whole image. Only owned images can
 * be reshaped, and a reshape reallocates when the byte size changes.
 */
#include "MemoryImageView.h"

#include "OriginExtension.h"

#include <dravik/Error.h>
#include <dravik/RegionCopier.h>

#include <fmt/format.h>

#include <cstring>

namespace dravik {

namespace {

// Owned images also advertise RESHAPE, matching reshape(), which refuses borrowed buffers.
constexpr ImageCapabilitySet OWNED_CAPABILITIES{ImageCapability::READ, ImageCapability::WRITE, ImageCapability::RESHAPE,
                                                ImageCapability::MEMORY_ACCESS};
constexpr ImageCapabilitySet BORROWED_CAPABILITIES{ImageCapability::READ, ImageCapability::WRITE,
                                                   ImageCapability::MEMORY_ACCESS};

void checkType(const DataType& type)
{
    // Zero-byte and string element types cannot be packed into a byte buffer.
    if (type.byteCount() == 0 || type.isString()) {
        throw InvalidArgument(fmt::format("An image cannot hold elements of type {}", type.toString()));
    }
}

} // namespace

MemoryImageView::MemoryImageView(const VectorXu64& shape, const DataType& type)
    : ImageViewBase(shape, type, OWNED_CAPABILITIES)
{
    checkType(type);
    // Element and byte counts are checked for overflow before allocating, and the new buffer
    // starts zeroed.
    allocateOwned(checkedByteCount(checkedElementCount(shape), type));
    m_properties = ImageProperties::fromDataType(type);
    setOrigin(std::make_shared<OriginExtension>("Memory image", ViewDataOrigin::CPU_MEMORY));
}

MemoryImageView::MemoryImageView(const VectorXu64& shape, const DataType& type, void* buffer, uint64_t size)
    : ImageViewBase(shape, type, BORROWED_CAPABILITIES)
    , m_data(buffer)
    , m_size(size)
{
    checkType(type);
    const uint64_t needed = checkedByteCount(checkedElementCount(shape), type);
    if (size < needed) {
        throw InvalidArgument(fmt::format("A buffer of {} bytes is too small for an image of shape ({}) of {}: {} "
                                          "bytes are needed",
                                          size, shape.toString(), type.toString(), needed));
    }
    // A null buffer is accepted only when the image needs zero bytes, as with a shape that has a
    // zero extent.
    if (buffer == nullptr && needed != 0) {
        throw InvalidArgument("An image cannot be made over an empty buffer");
    }
    m_properties = ImageProperties::fromDataType(type);
    setOrigin(std::make_shared<OriginExtension>("Memory image", ViewDataOrigin::CPU_MEMORY));
}

void MemoryImageView::allocateOwned(uint64_t bytes)
{
    // calloc hands out zero pages lazily, so a large zeroed image costs nothing until touched.
    void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
    // A request for zero bytes still allocates one byte, so a null return always means failure,
    // while m_size keeps the requested 0.
    if (p == nullptr) {
        throw Error(fmt::format("Cannot allocate {} bytes for an image of shape ({}) of {}", bytes, m_shape.toString(),
                                m_type.toString()));
    }
    // Frees any previously owned block before m_data is pointed at the new one.
    m_owned.reset(p);
    m_data = p;
    m_size = bytes;
}

void MemoryImageView::readRegion(const RegionXu64& region, void* dst)
{
    checkRegion(region);
    RegionCopier(Indexer(m_shape, m_type), region, m_type).copy(m_data, dst);
}

void MemoryImageView::writeRegion(const RegionXu64& region, const void* src)
{
    checkRegion(region);
    // src is read as a dense block of region size starting at its own origin 0 and written into
    // the whole-image layout at region.origin().
    RegionCopier(Indexer(region.size(), m_type), VectorXu64(region.dimensionCount(), 0), Indexer(m_shape, m_type),
                 region.origin(), region.size(), m_type)
        .copy(src, m_data);
}

void MemoryImageView::setProperties(std::shared_ptr<const ImageProperties> properties)
{
    m_properties = std::move(properties);
}

void MemoryImageView::setMetadata(std::shared_ptr<MetadataNode> metadata)
{
    m_metadata = std::move(metadata);
}

void MemoryImageView::reshape(const VectorXu64& shape, DataType dataType)
{
    if (!m_owned) {
        throw NotImplemented("An image over a caller's buffer cannot be reshaped");
    }
    checkType(dataType);
    const uint64_t bytes = checkedByteCount(checkedElementCount(shape), dataType);
    // A reshape to the same byte size keeps the buffer; any other size reallocates zeroed memory,
    // and the old content is lost.
    if (bytes != m_size) {
        allocateOwned(bytes);
    }
    // The elements keep their bytes when the size does not change, as a reinterpretation.
    const bool typeChanged = !(dataType == m_type);
    m_shape = shape;
    m_type = dataType;
    // Properties are reset to type-derived defaults when the type changed or the current ones no
    // longer fit; reshaping 100x100 to 10000 under a known two-dimensional axes interpretation
    // replaces them.
    if (typeChanged || !m_properties || !m_properties->isCompatibleWith(shape, dataType)) {
        m_properties = ImageProperties::fromDataType(dataType);
    }
}

} // namespace dravik
