#pragma once

#include <VxtGrid.h>

#include <common/LruCache.h>

#include <cstdint>
#include <memory>

namespace quenza::vxt {

/// Inflated tiles of one level that a read used only in part: a slice-by-slice read meets
/// every tile of a z-row once a slice.
class TileCache : public common::LruCache<std::shared_ptr<const uint8_t[]>> {
public:
    using Tile = std::shared_ptr<const uint8_t[]>;
    using LruCache::LruCache;

    /// Most bytes the tiles of one cache may hold.
    static constexpr uint64_t MAX_BYTES = uint64_t(256) << 20;

    /// One z-row of tiles of a level of `tilingGrid`, fewer where they would hold more than
    /// MAX_BYTES: 0 for tiles larger than that.
    static uint64_t capacityFor(const Vector3u64& tilingGrid, uint64_t tileBytes)
    {
        return capacityWithin(tilingGrid[0] * tilingGrid[1], tileBytes, MAX_BYTES);
    }
};

} // namespace quenza::vxt
