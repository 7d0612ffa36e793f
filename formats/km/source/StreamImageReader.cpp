/*
 * Presents a 2-D or 3-D image as a read-only byte stream of its frames laid end to end, where
 * frame z is the slice at index z of the third axis. The constructor fixes the frame and total
 * sizes. It grants MEMORY_ACCESS only for a dense buffer at least as large as the whole stream;
 * otherwise it allocates a cache of one frame. read and peek branch on inMemory(): they either
 * copy from the image buffer or load the current frame into the cache through readRegion. seek is
 * the one place that derives the current frame and the offset in it from the stream position, so
 * read keeps the three positions consistent by calling it.
 */
#include <StreamImageReader.h>

#include <dravik/Error.h>
#include <dravik/Indexer.h>

#include <algorithm>
#include <cstring>

namespace quenza::km {

StreamImageReader::StreamImageReader(std::shared_ptr<dravik::ImageView> image)
    : m_image(std::move(image))
    , m_capabilities(dravik::StreamAccessCapability::READ)
{
    const dravik::VectorXu64& shape = m_image->shape();
    if (shape.size() != 2 && shape.size() != 3) {
        throw dravik::Error("Unsupported image shape in StreamImageReader");
    }
    m_fullRegion = dravik::RegionXu64::fullRegion(shape);
    const uint64_t elementBytes = m_image->dataType().byteCount();
    // A 2-D image is one frame. For example, a {5, 4, 3} uint16 image has 3 frames of 5 * 4 * 2 =
    // 40 bytes, 120 bytes in all.
    m_totalFrameCount = shape.size() == 2 ? 1 : shape[2];
    m_frameSize = shape[0] * shape[1] * elementBytes;
    m_totalSize = m_frameSize * m_totalFrameCount;
    // The buffer is read as the stream's bytes only when it holds them densely.
    if (m_image->support(dravik::ImageCapability::MEMORY_ACCESS) && m_image->indexer().isDense()
        && m_image->bufferSize() >= m_totalSize) {
        m_capabilities.add(dravik::StreamAccessCapability::MEMORY_ACCESS);
    } else {
        // Only the frame-by-frame path uses this cache, so the buffer path never allocates a
        // frame.
        m_currentBufferFrame.resize(static_cast<size_t>(m_frameSize));
    }
}

StreamImageReader::~StreamImageReader() = default;

std::shared_ptr<dravik::DataStorage> StreamImageReader::storage() const
{
    // This accessor has no storage or resource id of its own; both queries always throw
    // NotImplemented.
    throw dravik::NotImplemented("no storage");
}

std::string StreamImageReader::resourceId() const
{
    throw dravik::NotImplemented("no resource id");
}

void StreamImageReader::readCurrentFrame()
{
    // The cache is reloaded only when the current frame differs from the one last loaded, so
    // repeated small reads inside a frame cost one readRegion. A position at or past the end loads
    // nothing.
    if (m_currentFrame != m_currentFrameReadIndex && m_currentFrame < m_totalFrameCount) {
        const auto frame =
            m_fullRegion.dimensionCount() == 2 ? m_fullRegion : m_fullRegion.extractSliceFromAxis(2, m_currentFrame);
        m_image->readRegion(frame, m_currentBufferFrame.data());
        m_currentFrameReadIndex = m_currentFrame;
    }
}

uint64_t StreamImageReader::read(uint64_t size, void* dst)
{
    // At or past the end a read returns 0 rather than throwing, unlike peek.
    if (m_posInImage >= m_totalSize) {
        return 0;
    }
    auto* out = static_cast<uint8_t*>(dst);
    uint64_t done = 0;
    if (inMemory()) {
        // The copy is clipped to what is left. For example, with 120 bytes in all, position 100
        // and size 50, 20 bytes are copied.
        done = std::min(size, m_totalSize - m_posInImage);
        std::memcpy(out, static_cast<const uint8_t*>(m_image->bufferReadOnly()) + m_posInImage,
                    static_cast<size_t>(done));
        // Going through seek keeps m_currentFrame and m_posInFrame in step with the new position,
        // in case the reader later leaves this branch.
        seek(static_cast<int64_t>(m_posInImage + done), dravik::SeekOrigin::BEGIN);
        return done;
    }
    // A frame that fails to load leaves the position where the read started, so that
    // a retry reads the same bytes.
    const uint64_t start = m_posInImage;
    try {
        readCurrentFrame();
    } catch (...) {
        seek(static_cast<int64_t>(start), dravik::SeekOrigin::BEGIN);
        throw;
    }
    // The copy may cross frames. With 40-byte frames, position 30 and size 25, it copies 10 bytes
    // from frame 0, moves to frame 1, loads it and copies 15 more.
    while (done < size && m_currentFrame < m_totalFrameCount) {
        const uint64_t n = std::min(size - done, m_frameSize - m_posInFrame);
        std::memcpy(out + done, m_currentBufferFrame.data() + m_posInFrame, static_cast<size_t>(n));
        done += n;
        m_posInFrame += n;
        m_posInImage += n;
        if (m_posInFrame == m_frameSize) {
            ++m_currentFrame;
            m_posInFrame = 0;
            // The next frame is loaded only if more bytes are still wanted; otherwise
            // readCurrentFrame loads it lazily on the next read or peek.
            if (done < size) {
                try {
                    readCurrentFrame();
                } catch (...) {
                    seek(static_cast<int64_t>(start), dravik::SeekOrigin::BEGIN);
                    throw;
                }
            }
        }
    }
    return done;
}

uint8_t StreamImageReader::peek()
{
    if (m_posInImage >= m_totalSize) {
        throw dravik::Error("StreamImageReader::peek: end of stream");
    }
    if (inMemory()) {
        return static_cast<const uint8_t*>(m_image->bufferReadOnly())[m_posInImage];
    }
    // peek loads the frame if needed but does not move the position.
    readCurrentFrame();
    return m_currentBufferFrame[static_cast<size_t>(m_posInFrame)];
}

void StreamImageReader::seek(int64_t offset, dravik::SeekOrigin origin)
{
    int64_t p = 0;
    switch (origin) {
    case dravik::SeekOrigin::BEGIN:
        if (offset < 0) {
            throw dravik::Error("StreamImageReader::seek: negative offset");
        }
        p = offset;
        break;
    case dravik::SeekOrigin::CURRENT:
        p = static_cast<int64_t>(m_posInImage) + offset;
        if (p < 0) {
            throw dravik::Error("StreamImageReader::seek: negative offset");
        }
        break;
    case dravik::SeekOrigin::END:
        // END offsets are added to the total size, so -1 names the last byte. A position past the
        // end is accepted, after which read returns 0 and peek throws.
        p = static_cast<int64_t>(m_totalSize) + offset;
        if (p < 0) {
            throw dravik::Error("StreamImageReader::seek: positive offset");
        }
        break;
    default: throw dravik::Error("StreamImageReader::seek: unknown origin");
    }
    m_posInImage = static_cast<uint64_t>(p);
    // An image without elements has frames of no bytes: every position is past its end.
    m_currentFrame = m_frameSize == 0 ? m_totalFrameCount : m_posInImage / m_frameSize;
    m_posInFrame = m_frameSize == 0 ? 0 : m_posInImage % m_frameSize;
}

void* StreamImageReader::buffer()
{
    // The raw buffer is exposed only in memory-access mode; the cached single frame is never
    // handed out.
    if (!inMemory()) {
        throw dravik::Error("Unsupported operation");
    }
    return m_image->buffer();
}

const void* StreamImageReader::bufferReadOnly() const
{
    if (!inMemory()) {
        throw dravik::Error("Unsupported operation");
    }
    return m_image->bufferReadOnly();
}

uint64_t StreamImageReader::bufferSize() const
{
    if (!inMemory()) {
        throw dravik::Error("Unsupported operation");
    }
    return m_image->bufferSize();
}

} // namespace quenza::km
