#pragma once

#include <common/LruCache.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quenza::omezarr {

/// Decoded chunks of one array that a read used only in part: a plane-by-plane read meets
/// every chunk of a plane's layer once a plane.
class ChunkCache : public common::LruCache<std::shared_ptr<const std::vector<uint8_t>>> {
public:
    using Chunk = std::shared_ptr<const std::vector<uint8_t>>;
    using LruCache::LruCache;

    /// Most bytes the chunks of one cache may hold.
    static constexpr uint64_t MAX_BYTES = uint64_t(128) << 20;

    /// The chunks of a plane's layer, `planeChunks`, fewer where they would hold more than
    /// MAX_BYTES: 0 for chunks larger than that.
    static uint64_t capacityFor(uint64_t planeChunks, uint64_t chunkBytes)
    {
        return capacityWithin(planeChunks, chunkBytes, MAX_BYTES);
    }
};

} // namespace quenza::omezarr
