#pragma once

// What the OME-Zarr writer accepts, made uniform: the images of the levels given (one for
// a plain image or a sequence, several for a multi-resolution input), what their axes
// stand for, and how their elements are stored.

#include <dravik/DataType.h>
#include <dravik/ImageInfoProperty.h>
#include <dravik/ImageType.h>
#include <dravik/ImageView.h>
#include <dravik/MetadataNode.h>
#include <dravik/SpatialCalibrationProperty.h>
#include <dravik/View.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace quenza::omezarr {

struct WriterInput {
    /// The images of the levels given, finest first; they share axes and element type.
    std::vector<std::shared_ptr<dravik::ImageView>> levels;
    /// The meaning of each image's axes, in its shape's order.
    dravik::ImageType axes;
    /// Per level, per axis of its shape: origin, spacing and unit.
    std::vector<std::vector<dravik::AxisCalibration>> calibrations;
    /// Components of a vector element (RGB: 3), which become the channel axis; 1 for scalars.
    uint32_t components = 1;
    /// The type of one stored element: the component of a vector, else the element.
    dravik::DataType storedType;
    dravik::ImageInterpretation interpretation = dravik::ImageInterpretation::UNKNOWN;
    /// The values the image can hold: its properties' range, else its type's.
    std::array<double, 2> valueRange{0.0, 0.0};
    std::shared_ptr<const dravik::MetadataNode> metadata;
    /// Tile size of level 0 where it is stored in tiles (shape order), else empty.
    dravik::VectorXu64 tiles;
};

/// Accepts an image, a multi-image (its frames as time points: they must share shape and
/// type) or a multi-resolution view. dravik::Error saying why for anything else: no axes
/// x and y, more than 5 axes, a second channel axis, an empty or unreadable image, an
/// element type zarr cannot store.
WriterInput acceptInput(const std::shared_ptr<dravik::View>& view);

} // namespace quenza::omezarr
