#pragma once

// One plane of the next level of a pyramid from the one or two planes of the level below
// it that it covers along the slowest space axis.

#include <dravik/DataType.h>

#include <cstdint>

namespace quenza::omezarr {

/// How a level is made from the one below.
enum class Downsampling {
    /// The mean of each 2x2(x2) block, integers rounded to the nearest (half away from zero).
    MEAN,
    /// The first voxel of each block: values are copied, never mixed.
    SUBSAMPLE,
};

/// Fills `out` (ceil(width / 2) x ceil(height / 2) elements of `type`) from the plane `a`
/// of width x height elements and the next plane `b`, which is empty at the end of an odd
/// level. Blocks cut by the plane's edges use the elements they have. `type` is a scalar
/// or complex type (complex numbers are averaged by component).
void halvePlane(Downsampling how, const dravik::DataType& type, const uint8_t* a, const uint8_t* b, uint64_t width,
                uint64_t height, uint8_t* out);

} // namespace quenza::omezarr
