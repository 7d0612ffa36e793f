/*
 * A read-only view over a source image that keeps one block of the source in memory. A read that
 * fits inside the held block is served from the buffer. A read that fits inside some other block
 * loads that block, clipped to the image, and replaces the held one. A read that crosses a block
 * edge goes straight to the source. A mutex serialises reads, because the held block, its origin
 * and the buffer are shared state.
 */
#include <CacheImageView.h>

#include <dravik/Error.h>
#include <dravik/ImageViewFactory.h>

#include <fmt/format.h>

#include <algorithm>

namespace quenza::vxt {

CacheImageView::CacheImageView(std::shared_ptr<dravik::ImageView> source, const dravik::VectorXu64& blockSize)
    : m_source(std::move(source))
    , m_blockSize(blockSize)
    , m_blockOrigin(m_source->shape().size(), 0)
{
    const dravik::VectorXu64& shape = m_source->shape();
    // Each dimension needs a nonzero block size, because readRegion divides by it when rounding an
    // origin down to a block boundary.
    if (m_blockSize.size() != shape.size()
        || std::any_of(m_blockSize.begin(), m_blockSize.end(), [](uint64_t s) { return s == 0; })) {
        throw dravik::InvalidArgument(fmt::format("Cache blocks of ({}) do not fit an image of shape ({})",
                                                  m_blockSize.toString(), shape.toString()));
    }
    // No block is larger than the image, so a small image gets a small buffer.
    uint64_t elements = 1;
    for (size_t i = 0; i < shape.size(); ++i) {
        // For example, blocks of 256×256×256 over an image of 100×300×50 give a buffer of
        // 100×256×50 elements.
        elements *= std::min(m_blockSize[i], shape[i]);
    }
    m_buffer.assign(elements * m_source->dataType().byteCount(), 0);
}

CacheImageView::~CacheImageView() = default;

dravik::ImageCapabilitySet CacheImageView::capabilities() const
{
    return dravik::ImageCapability::READ;
}

void CacheImageView::readRegion(const dravik::RegionXu64& region, void* dst)
{
    const std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const dravik::VectorXu64& shape = m_source->shape();
    if (!region.isInside(shape)) {
        throw dravik::InvalidArgument(
            fmt::format("Region {} is outside the image of shape ({})", region.toString(), shape.toString()));
    }
    if (region.isEmpty()) {
        return;
    }
    // The held block counts only if it is valid and wholly contains the requested region.
    auto held = [&] { return !m_blockInvalid && dravik::RegionXu64(m_blockOrigin, m_blockSize).contains(region); };
    if (!held()) {
        dravik::VectorXu64 origin = region.origin();
        for (size_t i = 0; i < origin.size(); ++i) {
            // This rounds each coordinate down to a multiple of the block size, so an origin of
            // 300 with blocks of 256 becomes 256.
            origin[i] = origin[i] / m_blockSize[i] * m_blockSize[i];
        }
        // For example, a region spanning 250 to 260 with blocks of 256 starts in block [0, 256)
        // but ends outside it.
        if (!dravik::RegionXu64(origin, m_blockSize).contains(region)) {
            // Across a block edge: no block holds it, the source does.
            m_source->readRegion(region, dst);
            return;
        }
        // A block at the far edge of the image is cut to the image, so load can be smaller than
        // m_blockSize.
        const dravik::RegionXu64 load =
            dravik::RegionXu64(origin, m_blockSize).intersect(dravik::RegionXu64::fullRegion(shape));
        // The block is marked invalid before its origin and contents change. If the source read
        // throws, the half-filled buffer is never taken as held.
        m_blockInvalid = true;
        m_blockOrigin = origin;
        // The view takes load's own size, so the buffer's layout matches the clipped region that
        // is read into it.
        m_blockView = dravik::ImageViewFactory::fromBuffer(load.size(), m_source->dataType(), m_buffer.data(),
                                                           load.elementCount() * m_source->dataType().byteCount());
        m_source->readRegion(load, m_buffer.data());
        m_blockInvalid = false;
        ++m_loads;
    }
    // The request is moved into block coordinates. For example, an origin of 300 in a block at 256
    // becomes 44.
    m_blockView->readRegion(dravik::RegionXu64(region.origin() - m_blockOrigin, region.size()), dst);
}

} // namespace quenza::vxt
