#pragma once

// Reads boxes of a zarr (version 2) array folder: only the chunk files a box touches, each
// decoded whole and the part inside the box copied out. Shapes and boxes here are in
// dravik's order, dimension 0 fastest.

#include <ZarrArray.h>

#include <dravik/DataType.h>
#include <dravik/Indexer.h>
#include <dravik/RandomAccess.h>
#include <dravik/Region.h>
#include <dravik/VectorX.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace quenza::omezarr {

class ChunkCache;

/// Chunks a read uses only in part are kept for the reads that come back to them
/// (ChunkCache, up to the chunks of one plane); chunks used whole are not.
class ZarrArrayReader {
public:
    /// The array described by `meta`, whose chunk files are in `folder`.
    ZarrArrayReader(std::filesystem::path folder, ZarrArrayMeta meta);
    ~ZarrArrayReader();

    const dravik::VectorXu64& shape() const { return m_shape; }
    const dravik::DataType& dataType() const { return m_meta.dtype.type; }
    const ZarrArrayMeta& meta() const { return m_meta; }
    const std::filesystem::path& folder() const { return m_folder; }

    /// The elements of `region`, packed into `dst`. Missing chunk files read as the fill
    /// value. Safe to call from several threads at once. dravik::InvalidArgument for a
    /// region outside the shape, dravik::Error for a chunk that cannot be read or decoded.
    void read(const dravik::RegionXu64& region, void* dst) const;

    /// Reads of less work than this (bytes of the chunks decoded) stay on the calling thread.
    static constexpr uint64_t PARALLEL_READ_MIN_BYTES = uint64_t(4) << 20;
    static constexpr unsigned MAX_READ_WORKERS = 16;
    /// Chunk buffers of all the threads of one read: each thread holds a stored chunk and
    /// a decoded one.
    static constexpr uint64_t READ_BUFFER_BUDGET = uint64_t(1) << 30;
    /// Threads, the caller's included, for a read of `chunkCount` chunks of `chunkBytes`.
    static unsigned readWorkers(uint64_t chunkCount, uint64_t chunkBytes, unsigned hardwareThreads);
    /// The largest chunk file accepted for chunks of `chunkBytes`: what any codec may add
    /// to incompressible data, with room to spare.
    static uint64_t maxStoredBytes(uint64_t chunkBytes);
    /// Most bytes one stored byte decodes to: deflate cannot do better than about 1032:1,
    /// and blosc's best inner codec (zstd) than one 128 KiB block per 4 bytes.
    static constexpr uint64_t MAX_DEFLATE_RATIO = 1040;
    static constexpr uint64_t MAX_BLOSC_RATIO = uint64_t(1) << 15;
    /// The smallest chunk file that can decode to `chunkBytes` with `compressor`.
    static uint64_t minStoredBytes(const Compressor& compressor, uint64_t chunkBytes);

private:
    struct ChunkBuffers;
    struct ReadPlan;

    ReadPlan planRead(const dravik::RegionXu64& region) const;
    void readChunk(const ReadPlan& plan, uint64_t chunk, ChunkBuffers& buffers, uint8_t* out) const;
    bool isPartial(const dravik::VectorXu64& chunkOrigin, const dravik::RegionXu64& overlap) const;
    /// The elements of the chunk at `index`, from the cache or its file; null when the file
    /// does not exist. A chunk used in part is cached.
    const uint8_t* decodedChunk(const dravik::VectorXu64& index, bool partial, ChunkBuffers& buffers) const;
    uint64_t chunkId(const dravik::VectorXu64& index) const;
    /// False when the chunk's file does not exist.
    bool loadChunk(const dravik::VectorXu64& chunk, ChunkBuffers& buffers) const;
    void checkStoredSize(const std::filesystem::path& path, uint64_t size) const;
    static void readWhole(dravik::RandomAccess& file, const std::filesystem::path& path, uint8_t* bytes, uint64_t size);
    void swapBytes(uint8_t* chunk) const;
    std::filesystem::path chunkPath(const dravik::VectorXu64& chunk) const;

    std::filesystem::path m_folder;
    ZarrArrayMeta m_meta;
    dravik::VectorXu64 m_shape;
    dravik::VectorXu64 m_chunkShape;
    dravik::Indexer m_chunkIndexer;
    std::vector<uint8_t> m_fill;
    dravik::VectorXu64 m_chunkCounts;
    std::unique_ptr<ChunkCache> m_cache;
};

} // namespace quenza::omezarr
