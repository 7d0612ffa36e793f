#pragma once

// The arrays of an OME-Zarr store: its axes (t, c, z, y, x as present), the shape and
// chunks of each level, where each level lies in space, and the attributes that say so.

#include <Halving.h>
#include <ZarrArray.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quenza::omezarr {

enum class AxisKind { SPACE, CHANNEL, TIME };

/// One axis of the store, with its level-0 size, chunk and calibration.
struct StoreAxis {
    std::string name;
    AxisKind kind = AxisKind::SPACE;
    uint64_t size = 1;
    uint64_t chunk = 1;
    /// The unit as UDUNITS-2 names it, or "" when unknown.
    std::string unit;
};

/// One array of the store: its shape and chunks (slowest axis first) and, per axis, the
/// distance between elements and the coordinate of the first element's centre.
struct StoreLevel {
    std::vector<uint64_t> shape;
    std::vector<uint64_t> chunks;
    std::vector<double> scale;
    std::vector<double> translation;
};

struct StoreLayout {
    /// Slowest first: t, c, then z, y, x.
    std::vector<StoreAxis> axes;
    std::vector<StoreLevel> levels;
    ZarrDataType dtype;
    Compressor compressor;

    /// Number of space axes (2 or 3).
    size_t spaceAxisCount() const;
    /// The .zarray description of `level`.
    ZarrArrayMeta arrayMeta(size_t level) const;
};

/// The UDUNITS-2 name of a length unit ("µm" gives "micrometer"), "" for one it does not know.
std::string udunitsName(const std::string& unit);

/// The levels made by halving level 0 (`first`) `count - 1` times: space axes ceil(n / 2)
/// each time, scale doubled; with MEAN the first voxel's centre moves half a level-0 voxel
/// further per doubling of its size, (2^k - 1) / 2 voxels at level k.
std::vector<StoreLevel> halvedLevels(const std::vector<StoreAxis>& axes, const StoreLevel& first, uint32_t count,
                                     Downsampling how);

/// Levels to make when none is asked: halvings until one chunk covers every space axis, plus one.
uint32_t automaticLevelCount(const std::vector<StoreAxis>& axes);

/// Chunks of every level: the axes' chunks. A level smaller than a chunk keeps whole
/// chunks, padded, so that a chunk's bytes depend on its voxels alone, never on how much
/// of the store was written with it (quenza.to_ome_zarr writes a store block by block).
std::vector<uint64_t> chunksFor(const std::vector<StoreAxis>& axes);

/// The "multiscales" entry of the store's attributes, named `name`.
nlohmann::ordered_json multiscalesJson(const StoreLayout& layout, const std::string& name);

/// The "omero" entry of a colour image: one channel each for red, green, blue (and alpha,
/// shown off), windows over the type's range, the colour model: what viewers need to show
/// it in colour, and what tells this reader that the channels are colour components.
nlohmann::ordered_json colourOmeroJson(uint64_t channels, const std::array<double, 2>& range);
/// True when `omero` says its `channels` (3 or 4) are red, green, blue (, alpha) in the
/// colour model, as colourOmeroJson writes it.
bool isColourOmero(const nlohmann::json& omero, uint64_t channels);

/// The "omero" entry for a grey image: one window per channel, from `range` (the values
/// the image can hold) and `data` (the values it holds).
nlohmann::ordered_json omeroJson(uint64_t channels, const std::array<double, 2>& range,
                                 const std::array<double, 2>& data);

} // namespace quenza::omezarr
