#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quenza::omezarr {

/// Decoded chunks of one array that a read used only in part, kept for the reads that
/// come back to them: a plane-by-plane read meets every chunk of a plane's layer once a
/// plane. At most `capacity` chunks, the least recently used leaving first. Thread-safe;
/// a chunk handed out stays valid while its holder keeps it.
class ChunkCache {
public:
    using Chunk = std::shared_ptr<const std::vector<uint8_t>>;

    /// Most bytes the chunks of one cache may hold.
    static constexpr uint64_t MAX_BYTES = uint64_t(128) << 20;

    /// The chunks of a plane's layer, `planeChunks`, fewer where they would hold more than
    /// MAX_BYTES: 0 for chunks larger than that.
    static uint64_t capacityFor(uint64_t planeChunks, uint64_t chunkBytes);

    explicit ChunkCache(uint64_t capacity);

    uint64_t capacity() const { return m_capacity; }
    uint64_t size() const;
    /// The chunk `id`, now the most recently used, or empty.
    Chunk find(uint64_t id);
    /// Keeps `chunk` as the most recently used, in place of an older copy.
    void insert(uint64_t id, Chunk chunk);

private:
    using Entry = std::pair<uint64_t, Chunk>;

    const uint64_t m_capacity;
    mutable std::mutex m_mutex;
    /// Most recently used first.
    std::list<Entry> m_order;
    std::unordered_map<uint64_t, std::list<Entry>::iterator> m_entries;
};

} // namespace quenza::omezarr
