#pragma once

// The first multiscale image of a group's .zattrs: its axes and, for each level, where
// the array is and how its indices map to coordinates. Everything here is in zarr's
// order, the slowest axis first.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quenza::omezarr {

struct Axis {
    std::string name;
    /// "space", "time", "channel", another word, or empty when not given.
    std::string type;
    /// As written ("micrometer"); empty when not given.
    std::string unit;
};

/// One resolution level: the array at `path`, and coordinate = scale × index + translation
/// along each axis, the group's transformations applied after the level's own.
struct Dataset {
    std::string path;
    /// Empty when the store gives none (before version 0.4).
    std::vector<double> scale;
    std::vector<double> translation;
};

struct Multiscale {
    /// Empty when not given.
    std::string version;
    /// Empty when not given (versions 0.1 and 0.2): then the arrays' dimensions decide.
    std::vector<Axis> axes;
    /// Finest first.
    std::vector<Dataset> datasets;
};

/// Most levels read from one multiscale image.
constexpr size_t MAX_LEVELS = 64;

/// True when `zattrs` describes a multiscale image.
bool hasMultiscales(const nlohmann::json& zattrs);

/// The first multiscale image of `zattrs`. dravik::Error for an unknown version, axes
/// that are not 2 to 5 named axes, no dataset, or transformations that are not one
/// positive finite scale per axis optionally followed by one finite translation per axis.
Multiscale parseMultiscale(const nlohmann::json& zattrs);

/// The axes of an image of `dimensions` dimensions whose store names none: the last of
/// t, c, z, y, x.
std::vector<Axis> defaultAxes(size_t dimensions);

} // namespace quenza::omezarr
