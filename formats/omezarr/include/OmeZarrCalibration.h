#pragma once

// What the axes and transformations of a multiscale image say about a level, in dravik's
// terms: the axes interpretation and the calibration of every axis. Inputs are in zarr's
// order (slowest axis first); outputs in dravik's (fastest first).

#include <Multiscales.h>

#include <dravik/ImageProperties.h>
#include <dravik/ImageType.h>

#include <memory>
#include <string>
#include <vector>

namespace quenza::omezarr {

/// The symbol of a unit the store names the long way ("micrometer" → "µm"); any other
/// text as written.
std::string unitSymbol(const std::string& name);

/// The dimension each axis stands for, in dravik's order: space axes are COLUMN, ROW and
/// SLICE from the fastest, "channel" is CHANNEL, "time" is SEQUENCE, and an axis of
/// another type stands where a channel would. UNKNOWN when the axes do not come in that
/// order or two stand for the same dimension.
dravik::ImageType imageTypeOf(const std::vector<Axis>& axes);

/// Properties of a level of elements of `type`: the axes interpretation, and origin,
/// spacing and unit of each axis from `dataset` (unit spacing where it has none).
std::shared_ptr<dravik::ImageProperties> levelProperties(const std::vector<Axis>& axes, const Dataset& dataset,
                                                         const dravik::DataType& type);

} // namespace quenza::omezarr
