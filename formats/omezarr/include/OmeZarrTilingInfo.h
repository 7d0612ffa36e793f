#pragma once

#include <ZarrArrayReader.h>

#include <dravik/ArrayX.h>
#include <dravik/ImageView.h>
#include <dravik/Region.h>
#include <dravik/TilingInfoExtension.h>
#include <dravik/VectorX.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace quenza::omezarr {

/// The chunks of an array as tiles, for callers that read whole tiles (dask, the
/// writers). Tile i is the chunk at position i counted with dimension 0 fastest.
class OmeZarrTilingInfo : public dravik::TilingInfoExtension {
public:
    /// Most tiles whose grid is made: it takes 8 bytes a tile.
    static constexpr uint64_t MAX_GRID_TILES = uint64_t(1) << 24;

    OmeZarrTilingInfo(dravik::ImageView* image, std::shared_ptr<const ZarrArrayReader> array);
    ~OmeZarrTilingInfo() override;

    dravik::VectorXu64 maxTileSize() const override { return m_tileSize; }
    uint64_t tileCount() const override { return m_tileCount; }
    /// Throws dravik::InvalidArgument for an index not below tileCount().
    dravik::RegionXu64 tileRegion(uint64_t index) const override;
    /// Made on first request; dravik::Error for more than MAX_GRID_TILES tiles.
    const dravik::ArrayX<uint64_t>& tilingGrid() const override;
    void readTile(uint64_t index, void* dst) override;
    dravik::ImageView* image() const override { return m_image; }

private:
    dravik::ImageView* m_image;
    std::shared_ptr<const ZarrArrayReader> m_array;
    dravik::VectorXu64 m_tileSize;
    dravik::VectorXu64 m_counts;
    uint64_t m_tileCount = 1;
    mutable std::once_flag m_gridMade;
    mutable dravik::ArrayX<uint64_t> m_grid;
};

} // namespace quenza::omezarr
