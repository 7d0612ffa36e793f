/*
 * A pipeline stage that compresses tiles with zlib on a pool of worker threads. Each worker takes
 * a tile from the queue in the Scheduler base, compresses the tile's image bytes, and passes a
 * buffer of only the compressed bytes on to the next scheduler. Each thread index has its own
 * encoder, tile buffer and output buffer, so workers share nothing but the queues.
 */
#include <CompressionScheduler.h>

#include "TileBytes.h"

#include <quenza/EncodingError.h>

#include <dravik/Error.h>
#include <dravik/Providers.h>

#include <fmt/format.h>

namespace quenza::vxt {

CompressionScheduler::CompressionScheduler(uint64_t threadCount, std::shared_ptr<VxtHandle> handle,
                                           std::shared_ptr<Scheduler> next, std::shared_ptr<PipelineState> state)
    : Scheduler(threadCount, std::move(handle), std::move(next), std::move(state))
    , m_tileByteSize(m_tileIndexer.byteCount())
    , m_compressors(threadCount)
    , m_buffers(threadCount)
    , m_outputs(threadCount)
{
    for (auto& compressor : m_compressors) {
        try {
            // Encoder construction errors are turned into EncodingError, so a failure at setup
            // reports the same way as a failure during compression.
            compressor = std::make_unique<common::ZlibEncoder>(static_cast<int>(m_handle->compressionLevel()));
        } catch (const dravik::Error& error) {
            throw EncodingError(error.what());
        }
    }
    // The threads start only after every encoder exists, since loop uses them as soon as a thread
    // runs.
    taskStart();
}

CompressionScheduler::~CompressionScheduler()
{
    // Workers must be joined here, while the encoders and buffers used by this class's loop are
    // still alive; the base destructor runs after these members are destroyed.
    shutdown();
}

std::shared_ptr<BufferView> CompressionScheduler::compressTile(uint64_t threadIndex, dravik::ImageView& view)
{
    std::vector<uint8_t> scratch;
    const uint8_t* tile = fullTile(view, m_tileIndexer, scratch, m_buffers[threadIndex]);
    common::ZlibEncoder& compressor = *m_compressors[threadIndex];
    std::vector<uint8_t>& output = m_outputs[threadIndex];
    // The output is sized to zlib's worst case for a full tile, so compress never runs out of
    // room.
    output.resize(common::ZlibEncoder::bound(m_tileByteSize));
    size_t length = 0;
    try {
        length = compressor.compress(tile, m_tileByteSize, output.data(), output.size());
    } catch (const dravik::Error& error) {
        throw EncodingError(fmt::format("Error when compressing VXT tiles using zlib: {}", error.what()).c_str());
    }
    // Only the compressed bytes wait for the write stage.
    auto compressed = std::make_shared<BufferView>(0);
    // A copy is made because the per-thread output buffer is reused for this thread's next tile.
    compressed->buffer.assign(output.data(), output.data() + length);
    compressed->size = length;
    return compressed;
}

void CompressionScheduler::loop(uint64_t threadIndex)
{
    // waitTile returns null once the pipeline stops, or when the queue is empty after join, which
    // ends the worker.
    while (auto node = waitTile()) {
        auto image = dravik::ImageViewProvider::toImage(node->view);
        if (!image || !m_next) {
            throw EncodingError("Internal error - unexpected tile to write");
        }
        node->view = compressTile(threadIndex, *image);
        // The uncompressed image is released before the compressed tile moves on, so a worker
        // never holds both for long.
        image.reset();
        m_next->pushTile(std::move(node));
    }
}

} // namespace quenza::vxt
