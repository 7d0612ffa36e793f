/*
 * Serves reads of one resolution level of a VXT volume as a read-only 3-D view. The constructor
 * derives the level's shape and spacing from level 0 and, for compressed files, sizes a TileCache
 * of inflated tiles. readRegion finds the tiles a region touches, picks a worker count and lets
 * common::shareOut hand tile indices to workers. Each worker has its own VxtTileReader and scratch
 * buffer. readTile copies a tile's overlap with the region into the destination, taking it from
 * the cache, from a whole inflated tile, or, for uncompressed files, from a few slices read
 * straight from the data file.
 */
#include <VxtResolutionExtractor.h>

#include <VxtTilingInfo.h>

#include "TileCache.h"
#include "VxtTileReader.h"

#include <common/PluginLogger.h>
#include <common/ShareOut.h>
#include <common/ViewOriginExtensionImpl.h>

#include <dravik/Error.h>
#include <dravik/Indexer.h>
#include <dravik/RegionCopier.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quenza::vxt {

// The cache gets capacity 0 for uncompressed files, which turns it off in readTile.
VxtResolutionExtractor::VxtResolutionExtractor(std::shared_ptr<VxtHandle> handle, std::shared_ptr<VxtGrid> grid,
                                               uint64_t level, dravik::View* parent)
    : m_handle(std::move(handle))
    , m_level(level)
    , m_grid(std::move(grid))
    , m_cache(std::make_unique<TileCache>(
          m_handle->compressed() ? TileCache::capacityFor(m_grid->tilingGrid(level), m_grid->tileByteSize()) : 0))
    , m_tileIndexer(m_handle->tileIndexer())
{
    m_shape = dravik::VectorXu64(3);
    for (size_t i = 0; i < 3; ++i) {
        // This is the ceiling of size / 2^level: a side of 100 gives 50 at level 1 and (99 >> 2) +
        // 1 = 25 at level 2.
        m_shape[i] = ((m_handle->volumeSize()[i] - 1) >> level) + 1;
    }
    m_type = m_handle->dataType();
    // Level k keeps every 2^k-th voxel of level 0 from the first: the same origin, a
    // spacing 2^k times as large.
    if (level == 0 || !m_handle->properties()) {
        m_properties = m_handle->properties();
    } else {
        // Only the clone is changed, so the handle's level-0 properties keep their spacing. For
        // example, a spacing of 0.5 becomes 2.0 at level 2.
        auto coarser = m_handle->properties()->clone();
        dravik::Vector3d spacing = coarser->calibration().spacing();
        for (size_t i = 0; i < 3; ++i) {
            spacing[i] *= static_cast<double>(uint64_t(1) << level);
        }
        coarser->calibration().setSpacing(spacing);
        m_properties = coarser;
    }
    m_metadata = m_handle->metadata();
    m_capabilities = dravik::ImageCapability::READ;
    m_extensions.add<VxtTilingInfo>(std::make_shared<VxtTilingInfo>(this, m_grid, m_handle, level));
    m_extensions.add<common::ViewOriginExtensionImpl>(
        std::make_shared<common::ViewOriginExtensionImpl>(fmt::format("{0} resolution Extractor", common::pluginName()),
                                                          parent));
}

VxtResolutionExtractor::~VxtResolutionExtractor() = default;

dravik::ImageCapabilitySet VxtResolutionExtractor::capabilities() const
{
    return dravik::ImageCapability::READ;
}

unsigned VxtResolutionExtractor::readWorkers(uint64_t tileCount, uint64_t work, unsigned hardwareThreads)
{
    // One worker is used on a single hardware thread, for a single tile, or for a read under
    // PARALLEL_READ_MIN_BYTES. Otherwise there is one worker per tile, capped by the thread count
    // and MAX_READ_WORKERS. hardware_concurrency may report 0, which also gives 1.
    if (hardwareThreads <= 1 || tileCount < 2 || work < PARALLEL_READ_MIN_BYTES) {
        return 1;
    }
    return static_cast<unsigned>(std::min<uint64_t>({hardwareThreads, MAX_READ_WORKERS, tileCount}));
}

void VxtResolutionExtractor::readRegion(const dravik::RegionXu64& region, void* dst)
{
    if (region.dimensionCount() != 3) {
        throw dravik::Error("Invalid region dimension");
    }
    if (!region.isInside(m_shape)) {
        throw dravik::InvalidArgument(
            fmt::format("Region {} is outside level {} of shape ({})", region.toString(), m_level, m_shape.toString()));
    }
    if (region.isEmpty()) {
        return;
    }
    const Region3u64 wanted(region);
    const Vector3u64& tileSize = m_handle->tileSize();
    // These are the tile coordinates of the region's origin and max(), and tiles counts both ends.
    // Along x, origin 70 and max 200 with tiles of 64 give tiles 1 to 3, three in all.
    const Vector3u64 first = wanted.origin() / tileSize;
    const Vector3u64 last = wanted.max() / tileSize;
    const Vector3u64 tiles = last - first + uint64_t(1);
    const uint64_t tileCount = tiles[0] * tiles[1] * tiles[2];
    // Compressed reads inflate whole tiles, so their work counts tile bytes, while uncompressed
    // reads fetch only the region's bytes.
    const uint64_t work = m_handle->compressed()
        ? tileCount * m_grid->tileByteSize()
        : wanted.size()[0] * wanted.size()[1] * wanted.size()[2] * m_type.byteCount();
    const unsigned workers = readWorkers(tileCount, work, std::thread::hardware_concurrency());
    // The uncompressed tiles of a large read are moved out of a piece that stays in the
    // cache into a destination that cannot: its lines need not be read before they are
    // written, as read(2) of the same bytes does not read them.
    const bool streamed = !m_handle->compressed() && work >= dravik::RegionCopier::STREAMED_MIN_BYTES;

    const dravik::Indexer destination(region.size(), m_type);
    auto* out = static_cast<uint8_t*>(dst);
    // Tiles are handed out one at a time; every tile fills its own part of the destination.
    common::shareOut(tileCount, workers, [&](const auto& next) {
        VxtTileReader reader(*m_handle, *m_grid);
        std::unique_ptr<uint8_t[]> tile;
        for (uint64_t i = 0; next(i);) {
            // Index i runs x fastest: with tiles (3, 2, 2), i = 7 is tile first + (1, 0, 1).
            const Vector3u64 p = first + Vector3u64{i % tiles[0], (i / tiles[0]) % tiles[1], i / tiles[0] / tiles[1]};
            readTile(reader, tile, p, wanted, destination, out, streamed);
        }
    });
}

void VxtResolutionExtractor::readTile(VxtTileReader& reader, std::unique_ptr<uint8_t[]>& tile, const Vector3u64& p,
                                      const Region3u64& wanted, const dravik::Indexer& destination, uint8_t* out,
                                      bool streamed)
{
    const Vector3u64& tileSize = m_handle->tileSize();
    const uint64_t rowBytes = tileSize[0] * m_type.byteCount();
    const uint64_t tileBytes = m_grid->tileByteSize();
    const Region3u64 overlap = Region3u64(p * tileSize, tileSize).intersect(wanted);
    auto copyOut = [&](const uint8_t* bytes) {
        dravik::RegionCopier(m_tileIndexer, dravik::VectorXu64(overlap.origin() % tileSize), destination,
                             dravik::VectorXu64(overlap.origin() - wanted.origin()), dravik::VectorXu64(overlap.size()),
                             m_type)
            .copy(bytes, out);
    };

    // Only compressed files have a cache. A tile missing from it is inflated into a new shared
    // buffer and cached only when the region covers part of it. A tile covered whole skips the
    // cache and goes through the per-worker buffer below.
    if (m_cache->capacity() > 0) {
        const uint64_t fileId = m_grid->fileID(p, m_level);
        TileCache::Tile cached = m_cache->find(fileId);
        // The comparison is with the tile's region as clipped by the volume, so a tile at the edge
        // that is read completely counts as covered whole.
        if (!cached && overlap.size() != m_grid->regionTile(p, m_level).size()) {
            const std::shared_ptr<uint8_t[]> inflated(new uint8_t[tileBytes]);
            reader.loadTile(p, m_level, inflated.get());
            m_cache->insert(fileId, inflated);
            cached = inflated;
        }
        if (cached) {
            copyOut(cached.get());
            return;
        }
    }
    if (m_handle->compressed()) {
        // One tile buffer for the tiles not cached: a zlib stream inflates whole.
        if (!tile) {
            tile.reset(new uint8_t[tileBytes]);
        }
        reader.loadTile(p, m_level, tile.get());
        copyOut(tile.get());
        return;
    }
    // Uncompressed tiles are read a few slices at a time into a buffer that stays in the
    // core's cache, and only the rows the overlap touches: from the first row of the
    // first slice to the last row of the last.
    const uint64_t sliceBytes = rowBytes * tileSize[1];
    // Takes as many whole slices as fit in UNCOMPRESSED_CHUNK_BYTES, at least one even when a
    // single slice is larger, and at most the tile's depth. The buffer is allocated for a worker's
    // first tile and reused after that, since its size depends only on the tile size and type.
    const uint64_t slicesPerChunk = std::max<uint64_t>(1, std::min(tileSize[2], UNCOMPRESSED_CHUNK_BYTES / sliceBytes));
    if (!tile) {
        tile.reset(new uint8_t[slicesPerChunk * sliceBytes]);
    }
    const Vector3u64 source = overlap.origin() % tileSize;
    const Vector3u64 size = overlap.size();
    const dravik::Indexer chunkLayout(dravik::VectorXu64{tileSize[0], tileSize[1], slicesPerChunk}, m_type);
    for (uint64_t z = 0; z < size[2]; z += slicesPerChunk) {
        const uint64_t slices = std::min(slicesPerChunk, size[2] - z);
        // Worked example with uint16 tiles of 64^3: rowBytes is 128 and sliceBytes 8192. An
        // overlap from row 10 spanning 20 rows in 4 slices reads chunk bytes 1280 to 3 * 8192 + 30
        // * 128 = 28416. Landing at tile.get() + firstRow keeps the buffer laid out like the tile
        // from the chunk's first slice, and lastRowEnd never exceeds slicesPerChunk * sliceBytes.
        const uint64_t chunkStart = (source[2] + z) * sliceBytes;
        const uint64_t firstRow = source[1] * rowBytes;
        const uint64_t lastRowEnd = (slices - 1) * sliceBytes + (source[1] + size[1]) * rowBytes;
        reader.readUncompressed(p, m_level, chunkStart + firstRow, chunkStart + lastRowEnd, tile.get() + firstRow);
        // The source z is 0 because the chunk starts at slice source[2] + z of the tile, while the
        // destination moves down z slices on each pass.
        const dravik::RegionCopier copier(chunkLayout, dravik::VectorXu64{source[0], source[1], 0}, destination,
                                          dravik::VectorXu64{overlap.origin()[0] - wanted.origin()[0],
                                                             overlap.origin()[1] - wanted.origin()[1],
                                                             overlap.origin()[2] + z - wanted.origin()[2]},
                                          dravik::VectorXu64{size[0], size[1], slices}, m_type);
        if (streamed) {
            copier.copyStreamed(tile.get(), out);
        } else {
            copier.copy(tile.get(), out);
        }
    }
}

} // namespace quenza::vxt
