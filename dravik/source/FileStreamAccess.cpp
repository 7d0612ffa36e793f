/*
 * Implements the buffered stream on top of a FileHandle. One heap buffer together with m_mode
 * holds either read-ahead or pending writes: read and peek first push out pending bytes, and write
 * first discards read-ahead. m_bufferStart and m_position place the buffer and the cursor in the
 * file, so a cursor anywhere from the buffer's start to its end needs no system call. I/O failures
 * set m_fail and m_lastError instead of throwing, except in peek and flush.
 */
#include "FileStreamAccess.h"

#include "AccessSupport.h"
#include "FileHandle.h"

#include <dravik/Error.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dravik {

FileStreamAccess::FileStreamAccess(std::shared_ptr<FileHandle> file)
    : m_file(std::move(file))
    , m_buffer(new uint8_t[STREAM_BUFFER_SIZE])
{
    // Capabilities mirror the descriptor's access mode and seekability, so openStreamAccess can
    // compare them with what was asked for.
    if (m_file->readable()) {
        m_capabilities.add(StreamAccessCapability::READ);
    }
    if (m_file->writable()) {
        m_capabilities.add(StreamAccessCapability::WRITE);
    }
    if (m_file->seekable()) {
        m_capabilities.add(StreamAccessCapability::SEEK);
    }
}

FileStreamAccess::~FileStreamAccess()
{
    if (m_mode == Mode::WRITING) {
        // writePending does not throw, so a failure here only sets m_fail, and the bytes are lost.
        writePending();
    }
}

std::shared_ptr<DataStorage> FileStreamAccess::storage() const
{
    return m_file->storage();
}

std::string FileStreamAccess::resourceId() const
{
    return m_file->resourceId();
}

void FileStreamAccess::requireRead() const
{
    if (!m_capabilities.has(StreamAccessCapability::READ)) {
        throw NotImplemented(fmt::format("File '{}' was not opened for reading", m_file->path()));
    }
}

void FileStreamAccess::requireWrite() const
{
    if (!m_capabilities.has(StreamAccessCapability::WRITE)) {
        throw NotImplemented(fmt::format("File '{}' was not opened for writing", m_file->path()));
    }
}

void FileStreamAccess::dropBuffer()
{
    m_mode = Mode::EMPTY;
    // The empty buffer is placed at the cursor, so m_position - m_bufferStart starts from zero for
    // the next fill or write.
    m_bufferStart = m_position;
    m_bufferLength = 0;
}

FileStreamAccess::Fill FileStreamAccess::fillBuffer()
{
    dropBuffer();
    // Reads up to one buffer from the cursor; a short read just gives a shorter buffer.
    const int64_t got = m_file->readSome(m_position, STREAM_BUFFER_SIZE, m_buffer.get());
    if (got < 0) {
        m_lastError = errno;
        m_fail = true;
        return Fill::FAILED;
    }
    if (got == 0) {
        // END leaves m_eof to the caller: read sets it, while peek throws.
        return Fill::END;
    }
    m_mode = Mode::READING;
    m_bufferLength = static_cast<uint64_t>(got);
    return Fill::FILLED;
}

bool FileStreamAccess::writePending()
{
    uint64_t done = 0;
    while (done < m_bufferLength) {
        // Pending bytes start at m_bufferStart, not at m_position, because a seek back inside the
        // buffer can leave the cursor before the end of the pending data.
        const int64_t written = m_file->writeSome(m_bufferStart + done, m_bufferLength - done, m_buffer.get() + done);
        if (written <= 0) {
            m_lastError = written < 0 ? errno : EIO;
            m_fail = true;
            break;
        }
        done += static_cast<uint64_t>(written);
    }
    const bool complete = done == m_bufferLength;
    // The buffer is dropped even on failure, so unwritten bytes are discarded and the buffer moves
    // to m_position.
    dropBuffer();
    return complete;
}

void FileStreamAccess::copyOut(uint8_t* dst, const uint8_t* src, uint64_t size)
{
    std::memcpy(dst, src, size);
    // Small reads that fill one destination in order, each where the last one ended in
    // the file (a region read row by row), wait mostly for the destination's lines to be
    // read before they are written. Once such reads are a pattern, the lines the next
    // one will write are asked for now, while the stream's own buffer is still being
    // copied: a prefetch never faults, so one past the caller's memory is harmless.
    m_sequentialBytes = dst == m_sequelDestination && m_position == m_sequelPosition ? m_sequentialBytes + size : size;
    m_sequelDestination = dst + size;
    m_sequelPosition = m_position + size;
    if (m_sequentialBytes >= SEQUENTIAL_PREFETCH_BYTES) {
        // Touches up to one call's size of the destination beyond this copy, capped by
        // SEQUENTIAL_PREFETCH_LIMIT, one 64-byte line at a time.
        const uint64_t ahead = std::min<uint64_t>(size, SEQUENTIAL_PREFETCH_LIMIT);
        const uintptr_t next = reinterpret_cast<uintptr_t>(dst) + size;
        for (uint64_t line = 0; line < ahead; line += 64) {
            __builtin_prefetch(reinterpret_cast<const void*>(next + line), 0, 3);
        }
    }
}

uint64_t FileStreamAccess::read(uint64_t size, void* dst)
{
    requireRead();
    if (m_mode == Mode::WRITING) {
        writePending();
    }
    auto* out = static_cast<uint8_t*>(dst);
    uint64_t done = 0;
    while (done < size) {
        if (m_mode == Mode::READING) {
            // Read-ahead can be partly used already; inBuffer is the part behind the cursor.
            const uint64_t inBuffer = m_position - m_bufferStart;
            const uint64_t available = m_bufferLength - inBuffer;
            if (available > 0) {
                const uint64_t count = std::min(available, size - done);
                copyOut(out + done, m_buffer.get() + inBuffer, count);
                done += count;
                m_position += count;
                continue;
            }
        }
        const uint64_t remaining = size - done;
        // A request of a buffer or more bypasses the buffer and reads straight into the caller's
        // memory, saving one copy; a smaller one refills the buffer and loops back to copy from
        // it.
        if (remaining >= STREAM_BUFFER_SIZE) {
            dropBuffer();
            const int64_t got = m_file->readSome(m_position, remaining, out + done);
            if (got < 0) {
                m_lastError = errno;
                m_fail = true;
                break;
            }
            if (got == 0) {
                m_eof = true;
                break;
            }
            done += static_cast<uint64_t>(got);
            m_position += static_cast<uint64_t>(got);
        } else {
            const Fill fill = fillBuffer();
            if (fill == Fill::END) {
                m_eof = true;
            }
            // FAILED has already set m_fail; either way the bytes copied so far are returned.
            if (fill != Fill::FILLED) {
                break;
            }
        }
    }
    return done;
}

uint8_t FileStreamAccess::peek()
{
    requireRead();
    if (m_mode == Mode::WRITING) {
        writePending();
    }
    if (m_mode == Mode::READING && m_position < m_bufferStart + m_bufferLength) {
        // Peeking leaves m_position where it is, so the next read returns this byte again.
        return m_buffer[m_position - m_bufferStart];
    }
    switch (fillBuffer()) {
    // fillBuffer places the buffer at m_position, so index 0 is the byte under the cursor.
    case Fill::FILLED: return m_buffer[0];
    case Fill::FAILED: throw Error(m_file->failureMessage("read", m_lastError));
    case Fill::END: break;
    }
    throw Error("Cannot peek past the end of the stream");
}

uint64_t FileStreamAccess::write(uint64_t size, const void* src)
{
    requireWrite();
    if (size == 0) {
        return 0;
    }
    if (m_mode == Mode::READING) {
        // Read-ahead is discarded instead of kept, so a later read fetches from the file again and
        // sees the written bytes.
        dropBuffer();
    }
    // Push out the pending bytes first when the new ones would not fit behind the cursor, for
    // example a 20-byte write with the cursor 10 bytes short of the buffer's end; if that push
    // fails, none of the new data is taken and 0 is returned.
    if (m_mode == Mode::WRITING && m_position - m_bufferStart + size > STREAM_BUFFER_SIZE && !writePending()) {
        return 0;
    }
    // Any pending bytes are gone by now, so a write this large goes straight to the file at the
    // cursor.
    if (size >= STREAM_BUFFER_SIZE) {
        const auto* in = static_cast<const uint8_t*>(src);
        uint64_t done = 0;
        while (done < size) {
            const int64_t written = m_file->writeSome(m_position, size - done, in + done);
            if (written <= 0) {
                m_lastError = written < 0 ? errno : EIO;
                m_fail = true;
                break;
            }
            done += static_cast<uint64_t>(written);
            m_position += static_cast<uint64_t>(written);
        }
        dropBuffer();
        return done;
    }
    if (m_mode != Mode::WRITING) {
        m_mode = Mode::WRITING;
        m_bufferStart = m_position;
        m_bufferLength = 0;
    }
    // After a seek back into pending data this overwrites bytes in place; m_bufferLength grows
    // only when the write runs past the old end.
    std::memcpy(m_buffer.get() + (m_position - m_bufferStart), src, size);
    m_position += size;
    m_bufferLength = std::max(m_bufferLength, m_position - m_bufferStart);
    return size;
}

void FileStreamAccess::flush()
{
    if (m_mode == Mode::WRITING && !writePending()) {
        throw Error(m_file->failureMessage("write", m_lastError));
    }
}

uint64_t FileStreamAccess::endPosition() const
{
    const uint64_t size = m_file->size();
    if (m_mode == Mode::WRITING) {
        // Pending bytes beyond the file's current size still count, so the reported end includes
        // them.
        return std::max(size, m_bufferStart + m_bufferLength);
    }
    return size;
}

void FileStreamAccess::seek(int64_t offset, SeekOrigin origin)
{
    if (!m_capabilities.has(StreamAccessCapability::SEEK)) {
        throw NotImplemented(fmt::format("Cannot seek in '{}': it is not a regular file", m_file->path()));
    }
    const uint64_t target = seekTarget(seekBase(origin, m_position, [this] { return endPosition(); }), offset);
    // A target equal to the buffer's end still counts as inside, so a writer can seek within its
    // pending bytes, or to their end, without pushing them out.
    const bool insideBuffer =
        m_mode != Mode::EMPTY && target >= m_bufferStart && target <= m_bufferStart + m_bufferLength;
    if (!insideBuffer && m_mode == Mode::WRITING) {
        writePending();
    }
    m_position = target;
    if (!insideBuffer) {
        dropBuffer();
    }
    // Any seek clears the end-of-stream flag so reading can resume; m_fail stays set.
    m_eof = false;
}

} // namespace dravik
