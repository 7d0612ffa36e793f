#pragma once

// Builds the levels of one space volume (one time point, one channel) from its rows
// along the slowest space axis, as they are read, and cuts every level into chunks.
// Each level keeps only the rows that a chunk or the next level still needs, so memory
// stays near one layer of chunks of level 0 however deep the volume is.

#include <Halving.h>

#include <dravik/DataType.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace quenza::omezarr {

/// The space axes of one level, fastest first: width (x), height (y; 1 for a 2-D image)
/// and depth (the slowest space axis: z, or y for a 2-D image).
struct SpaceGrid {
    std::array<uint64_t, 3> size{1, 1, 1};
    std::array<uint64_t, 3> chunk{1, 1, 1};
};

/// Receives one whole chunk (zero beyond the level's edges): its level, its index along
/// the space axes (slowest first: depth, height unless the volume is planar, width).
using ChunkSink = std::function<void(uint32_t level, const std::vector<uint64_t>& index, std::vector<uint8_t> bytes)>;

class PyramidBuilder {
public:
    /// `levels` gives each level's grid, level 0 first; `planar` says the height axis is
    /// not a store axis (2-D images). `type` is the type of one stored element.
    PyramidBuilder(std::vector<SpaceGrid> levels, bool planar, dravik::DataType type, Downsampling how, ChunkSink sink);

    /// Takes the next `count` rows of level 0, each width x height elements.
    void push(const uint8_t* rows, uint64_t count);
    /// Room for the next `count` rows of level 0, to be filled in place (saving a copy of
    /// the largest buffer) and then taken by pushFilled().
    uint8_t* nextRows(uint64_t count);
    void pushFilled();
    /// True when every row of every level went out in chunks.
    bool complete() const;
    /// The most bytes the levels' buffers took at once.
    uint64_t peakBytes() const { return m_peakBytes; }

private:
    struct Level {
        SpaceGrid grid;
        /// Index of the first row held, the rows held, and the next row to cut into
        /// chunks and the next row of the level above to make.
        uint64_t first = 0;
        std::vector<uint8_t> rows;
        uint64_t cut = 0;
        uint64_t halved = 0;
    };

    void pushTo(size_t k, const uint8_t* rows, uint64_t count);
    void checkRoomFor(uint64_t count) const;
    void process(size_t k);
    void cutReady(size_t k);
    void halveReady(size_t k);
    void dropUsed(size_t k);
    void cutLayer(size_t k, uint64_t row, uint64_t height);
    std::vector<uint8_t> chunkAt(const Level& level, uint64_t row, uint64_t height, uint64_t y0, uint64_t x0) const;
    uint64_t rowBytes(const Level& level) const;
    uint64_t heldRows(const Level& level) const { return level.rows.size() / rowBytes(level); }
    void notePeak();

    std::vector<Level> m_levels;
    bool m_planar;
    dravik::DataType m_type;
    uint64_t m_elementBytes;
    Downsampling m_how;
    ChunkSink m_sink;
    uint64_t m_peakBytes = 0;
};

} // namespace quenza::omezarr
