/*
 * Writes finished tiles from the pipeline into the VXT data stream. The constructor starts the
 * task and the destructor shuts it down. loop takes each node from waitTile and picks the path
 * from the handle. Raw tiles go to fixed slots given by the grid. Compressed tiles are appended
 * one after another from m_offset, which starts past the tile table, and each one's offset and
 * size are recorded in the handle. After each tile, loop releases one unit of the pipeline state.
 */
#include <WriteScheduler.h>

#include "TileBytes.h"

#include <quenza/EncodingError.h>

#include <dravik/Error.h>
#include <dravik/Providers.h>

#include <fmt/format.h>

namespace quenza::vxt {

WriteScheduler::WriteScheduler(std::shared_ptr<VxtHandle> handle, std::shared_ptr<VxtGrid> grid,
                               std::shared_ptr<PipelineState> state)
    : Scheduler(1, std::move(handle), nullptr, std::move(state))
    , m_grid(std::move(grid))
    , m_offset(VxtHandle::TABLE_ENTRY_BYTES * m_handle->tileTableSize())
{
    // Started only after m_grid and m_offset are set, because loop reads both.
    taskStart();
}

WriteScheduler::~WriteScheduler()
{
    // Stops the task before the members that loop uses are destroyed.
    shutdown();
}

void WriteScheduler::writeAt(uint64_t offset, const void* data, uint64_t size)
{
    dravik::StreamAccess& stream = m_handle->dataStream();
    // Back-to-back appends leave the stream exactly at the next offset, so they skip the flush and
    // seek.
    if (stream.tell() != offset) {
        // A seek writes out the bytes buffered before it but can only note their failure
        // in fail(): the flush says what went wrong (a full disk) instead.
        stream.flush();
        stream.seek(static_cast<int64_t>(offset), dravik::SeekOrigin::BEGIN);
    }
    const uint64_t written = stream.write(size, data);
    // A short write is an error that reports the count written, the count asked for and the
    // offset.
    if (written != size) {
        throw dravik::Error(fmt::format("VXT data file: only {} of the {} bytes of a tile could be written at {}",
                                        written, size, offset));
    }
}

void WriteScheduler::writeTile(const std::shared_ptr<dravik::View>& view, const Vector3u64& position, uint64_t level)
{
    auto image = dravik::ImageViewProvider::toImage(view);
    if (!image) {
        throw EncodingError("Internal error - unexpected tile to write");
    }
    std::vector<uint8_t> scratch;
    // The returned pointer may refer to scratch, so scratch stays in scope until writeAt has
    // finished.
    const uint8_t* tile = fullTile(*image, m_tileIndexer, scratch, m_tileBuffer);
    // Every raw slot is tileByteSize long, so border tiles also fill a whole slot.
    writeAt(m_grid->offsetTile(position, level), tile, m_grid->tileByteSize());
}

void WriteScheduler::writeCompressedTile(const std::shared_ptr<dravik::View>& view, const Vector3u64& position,
                                         uint64_t level)
{
    auto compressed = std::dynamic_pointer_cast<BufferView>(view);
    if (!compressed) {
        throw EncodingError("Internal error - unexpected tile to write");
    }
    const uint64_t fileId = m_grid->fileID(position, level);
    m_handle->recordTile(fileId, m_offset, compressed->size);
    writeAt(m_offset, compressed->buffer.data(), compressed->size);
    // Advances past this tile, so the next compressed tile lands directly after it and writeAt
    // needs no seek.
    m_offset += compressed->size;
}

void WriteScheduler::loop(uint64_t /*threadIndex*/)
{
    while (auto node = waitTile()) {
        if (m_handle->compressed()) {
            writeCompressedTile(node->view, node->position, node->level);
        } else {
            writeTile(node->view, node->position, node->level);
        }
        // Drops the view before releasing its unit of state.
        node.reset();
        state()->release();
    }
}

} // namespace quenza::vxt
