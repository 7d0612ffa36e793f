/*
 * Streams a volume plane by plane along its third axis and writes every pyramid level as chunks,
 * making each level above the first by halving the one below. Each Level holds a sliding window of
 * planes that starts at plane `first`. `cut` marks how far chunks have been written, and `halved`
 * counts how many planes of the next level have been made from this one. Callers either push
 * copied planes, or fill the buffer from nextRows and then call pushFilled. Each arrival runs
 * process, which cuts ready chunk layers, halves ready pairs into the next level (recursing
 * upward) and then drops planes no level still needs.
 */
#include <PyramidBuilder.h>

#include <dravik/Error.h>

#include <algorithm>
#include <cstring>

namespace quenza::omezarr {

PyramidBuilder::PyramidBuilder(std::vector<SpaceGrid> levels, bool planar, dravik::DataType type, Downsampling how,
                               ChunkSink sink)
    : m_planar(planar)
    , m_type(type)
    , m_elementBytes(type.byteCount())
    , m_how(how)
    , m_sink(std::move(sink))
{
    for (const SpaceGrid& grid : levels) {
        // Each level starts at plane 0 with no planes held and nothing cut or halved.
        m_levels.push_back(Level{grid, 0, {}, 0, 0});
    }
}

uint64_t PyramidBuilder::rowBytes(const Level& level) const
{
    // One plane of the level is x size times y size times element bytes; 512 x 512 of 2-byte
    // elements gives 524288 bytes.
    return level.grid.size[0] * level.grid.size[1] * m_elementBytes;
}

void PyramidBuilder::checkRoomFor(uint64_t count) const
{
    const Level& base = m_levels.front();
    // Planes already dropped (first) plus held ones are counted, so a push that would go past the
    // depth of level 0 throws before anything is stored.
    if (base.first + heldRows(base) + count > base.grid.size[2]) {
        throw dravik::Error("OME-Zarr writer: more rows than the volume has");
    }
}

void PyramidBuilder::push(const uint8_t* rows, uint64_t count)
{
    checkRoomFor(count);
    pushTo(0, rows, count);
}

uint8_t* PyramidBuilder::nextRows(uint64_t count)
{
    checkRoomFor(count);
    Level& base = m_levels.front();
    const size_t held = base.rows.size();
    // The caller must fill these count planes and then call pushFilled; a later resize may move
    // the buffer, so the pointer is only good until then.
    base.rows.resize(held + count * rowBytes(base));
    return base.rows.data() + held;
}

void PyramidBuilder::pushFilled()
{
    process(0);
}

bool PyramidBuilder::complete() const
{
    // The builder is finished once every level has written chunks down to its full depth.
    return std::all_of(m_levels.begin(), m_levels.end(),
                       [](const Level& level) { return level.cut == level.grid.size[2]; });
}

void PyramidBuilder::pushTo(size_t k, const uint8_t* rows, uint64_t count)
{
    Level& level = m_levels[k];
    level.rows.insert(level.rows.end(), rows, rows + count * rowBytes(level));
    process(k);
}

void PyramidBuilder::process(size_t k)
{
    notePeak();
    // Halving runs before dropUsed so that planes still waiting for a partner are kept; the pushTo
    // inside halveReady processes the upper level first, recursively.
    cutReady(k);
    if (k + 1 < m_levels.size()) {
        halveReady(k);
    }
    dropUsed(k);
}

void PyramidBuilder::cutReady(size_t k)
{
    Level& level = m_levels[k];
    const uint64_t held = level.first + heldRows(level);
    while (level.cut < level.grid.size[2]) {
        // The last layer may be short: depth 10 with chunk depth 4 gives layers of 4, 4 and 2
        // planes, and each is cut only once all its planes are held.
        const uint64_t height = std::min(level.grid.chunk[2], level.grid.size[2] - level.cut);
        if (level.cut + height > held) {
            return;
        }
        cutLayer(k, level.cut, height);
        level.cut += height;
    }
}

void PyramidBuilder::halveReady(size_t k)
{
    Level& level = m_levels[k];
    const uint64_t depth = level.grid.size[2];
    const uint64_t held = level.first + heldRows(level);
    // Row j above needs rows 2j and 2j + 1 here, only 2j at the end of an odd depth.
    const uint64_t ready = held == depth ? (depth + 1) / 2 : held / 2;
    // With depth 5 and 3 planes held, ready is 1; with all 5 held, it is 3, and the last of those
    // comes from plane 4 alone.
    if (ready <= level.halved) {
        return;
    }
    const Level& above = m_levels[k + 1];
    const uint64_t outBytes = rowBytes(above);
    const uint64_t inBytes = rowBytes(level);
    std::vector<uint8_t> made((ready - level.halved) * outBytes);
    for (uint64_t j = level.halved; j < ready; ++j) {
        // Plane 2j is offset by first; dropUsed keeps first at or below 2 * halved, so the pair is
        // still in the window.
        const uint8_t* a = level.rows.data() + (2 * j - level.first) * inBytes;
        // A null second plane tells halvePlane that the pair is incomplete at the end of an odd
        // depth.
        const uint8_t* b = 2 * j + 1 < depth ? a + inBytes : nullptr;
        halvePlane(m_how, m_type, a, b, level.grid.size[0], level.grid.size[1],
                   made.data() + (j - level.halved) * outBytes);
    }
    const uint64_t count = ready - level.halved;
    level.halved = ready;
    pushTo(k + 1, made.data(), count);
}

void PyramidBuilder::dropUsed(size_t k)
{
    Level& level = m_levels[k];
    // A plane can go once it has been cut into chunks and, below the top level, also consumed by
    // halving; on an odd depth 2 * halved passes the depth, so cut decides.
    const uint64_t needed = k + 1 < m_levels.size() ? std::min(level.cut, 2 * level.halved) : level.cut;
    if (needed <= level.first) {
        return;
    }
    const uint64_t drop = std::min(needed - level.first, heldRows(level));
    level.rows.erase(level.rows.begin(), level.rows.begin() + static_cast<std::ptrdiff_t>(drop * rowBytes(level)));
    level.first += drop;
}

void PyramidBuilder::cutLayer(size_t k, uint64_t row, uint64_t height)
{
    const Level& level = m_levels[k];
    const SpaceGrid& grid = level.grid;
    for (uint64_t y0 = 0; y0 < grid.size[1]; y0 += grid.chunk[1]) {
        for (uint64_t x0 = 0; x0 < grid.size[0]; x0 += grid.chunk[0]) {
            // Chunk indices are in z, y, x order; with m_planar the y entry is removed, leaving
            // two.
            std::vector<uint64_t> index{row / grid.chunk[2], y0 / grid.chunk[1], x0 / grid.chunk[0]};
            if (m_planar) {
                index.erase(index.begin() + 1);
            }
            m_sink(static_cast<uint32_t>(k), index, chunkAt(level, row, height, y0, x0));
        }
    }
}

std::vector<uint8_t> PyramidBuilder::chunkAt(const Level& level, uint64_t row, uint64_t height, uint64_t y0,
                                             uint64_t x0) const
{
    const SpaceGrid& grid = level.grid;
    const uint64_t e = m_elementBytes;
    // Buffers are always full chunk size and zero-filled, so edge chunks and short layers keep
    // zeros past the end of the volume.
    std::vector<uint8_t> chunk(grid.chunk[0] * grid.chunk[1] * grid.chunk[2] * e, 0);
    // For x size 100, chunk 64 and x0 64, this gives 36 elements per line.
    const uint64_t width = std::min(grid.chunk[0], grid.size[0] - x0);
    const uint64_t rowsY = std::min(grid.chunk[1], grid.size[1] - y0);
    for (uint64_t z = 0; z < height; ++z) {
        const uint8_t* plane = level.rows.data() + (row + z - level.first) * rowBytes(level);
        for (uint64_t y = 0; y < rowsY; ++y) {
            // Inside the chunk, planes follow each other, and each plane is chunk[1] lines of
            // chunk[0] elements.
            std::memcpy(chunk.data() + ((z * grid.chunk[1] + y) * grid.chunk[0]) * e,
                        plane + ((y0 + y) * grid.size[0] + x0) * e, width * e);
        }
    }
    return chunk;
}

void PyramidBuilder::notePeak()
{
    uint64_t held = 0;
    for (const Level& level : m_levels) {
        // Capacity is summed rather than size, so the peak reflects the memory the vectors
        // actually reserve.
        held += level.rows.capacity();
    }
    m_peakBytes = std::max(m_peakBytes, held);
}

} // namespace quenza::omezarr
