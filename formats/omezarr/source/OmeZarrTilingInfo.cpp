/*
 * Describes one level's tiles as the zarr array's chunks, so each tile read touches exactly one
 * chunk. Chunk sizes are stored slowest first and dravik axes fastest first, hence chunks[n - 1 -
 * d]. tileRegion decodes a tile index into a region, readTile reads that region, and tilingGrid
 * builds a grid of tile indices the first time it is asked.
 */
#include <OmeZarrTilingInfo.h>

#include <dravik/Error.h>

#include <fmt/format.h>

#include <numeric>

namespace quenza::omezarr {

OmeZarrTilingInfo::OmeZarrTilingInfo(dravik::ImageView* image, std::shared_ptr<const ZarrArrayReader> array)
    : m_image(image)
    , m_array(std::move(array))
{
    const dravik::VectorXu64& shape = m_array->shape();
    const std::vector<uint64_t>& chunks = m_array->meta().chunks;
    const size_t n = shape.size();
    m_tileSize = dravik::VectorXu64(n);
    m_counts = dravik::VectorXu64(n);
    for (size_t d = 0; d < n; ++d) {
        const uint64_t chunk = chunks[n - 1 - d];
        m_tileSize[d] = std::min(chunk, shape[d]);
        // Tiles per axis round up: 100 elements in chunks of 64 give 2 tiles, the last holding 36.
        m_counts[d] = shape[d] / chunk + (shape[d] % chunk != 0 ? 1 : 0);
        // Never more tiles than elements, whose bytes fit in 64 bits.
        m_tileCount *= m_counts[d];
    }
}

OmeZarrTilingInfo::~OmeZarrTilingInfo() = default;

dravik::RegionXu64 OmeZarrTilingInfo::tileRegion(uint64_t index) const
{
    if (index >= m_tileCount) {
        throw dravik::InvalidArgument(fmt::format("Tile {} out of range: the image has {} tiles", index, m_tileCount));
    }
    const dravik::VectorXu64& shape = m_array->shape();
    const size_t n = shape.size();
    const std::vector<uint64_t>& chunks = m_array->meta().chunks;
    dravik::VectorXu64 origin(n);
    dravik::VectorXu64 size(n);
    for (size_t d = 0; d < n; ++d) {
        const uint64_t chunk = chunks[n - 1 - d];
        // Axis 0 is the fastest digit of the index. Example: shape [100, 50], chunk 64 along axis
        // 0 and 32 along axis 1, counts [2, 2]; index 3 gives origin [64, 32] and size [36, 18].
        origin[d] = (index % m_counts[d]) * chunk;
        size[d] = std::min(chunk, shape[d] - origin[d]);
        index /= m_counts[d];
    }
    return dravik::RegionXu64(origin, size);
}

const dravik::ArrayX<uint64_t>& OmeZarrTilingInfo::tilingGrid() const
{
    // The tile count is checked before anything is allocated, so a refused grid costs nothing.
    if (m_tileCount > MAX_GRID_TILES) {
        throw dravik::Error(
            fmt::format("The image has {} tiles, more than the {} whose grid is made", m_tileCount, MAX_GRID_TILES));
    }
    // call_once builds the grid a single time even with concurrent callers; it holds 0, 1, 2, … in
    // storage order.
    std::call_once(m_gridMade, [this] {
        m_grid = dravik::ArrayX<uint64_t>(m_counts);
        std::iota(m_grid.data(), m_grid.data() + m_grid.size(), uint64_t(0));
    });
    return m_grid;
}

void OmeZarrTilingInfo::readTile(uint64_t index, void* dst)
{
    m_array->read(tileRegion(index), dst);
}

} // namespace quenza::omezarr
