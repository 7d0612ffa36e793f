/*
 * Turns OME-Zarr axis descriptions and a dataset's scale and translation into dravik image
 * properties for one level. Zarr lists axes slowest first, while dravik indexes them fastest
 * first, so every step reverses the order: dravik axis d is zarr axis n - 1 - d. imageTypeOf names
 * each dimension and unitSymbol shortens unit names. levelProperties combines both into per-axis
 * calibrations, plus an origin, a spacing and a unit for up to three spatial axes.
 */
#include <OmeZarrCalibration.h>

#include <dravik/Vector.h>

#include <algorithm>
#include <map>

namespace quenza::omezarr {

namespace {

using dravik::ImageTypeDimension;

// Walks the axes from last (fastest) to first. Space axes get COLUMN, ROW and SLICE in that order,
// time gets SEQUENCE and any other type gets CHANNEL. A fourth space axis yields an empty result.
// Example: t, c, z, y, x becomes COLUMN, ROW, SLICE, CHANNEL, SEQUENCE.
std::vector<ImageTypeDimension> dimensionsOf(const std::vector<Axis>& axes)
{
    const ImageTypeDimension spatial[] = {ImageTypeDimension::COLUMN, ImageTypeDimension::ROW,
                                          ImageTypeDimension::SLICE};
    std::vector<ImageTypeDimension> dimensions;
    size_t spaceAxes = 0;
    for (auto axis = axes.rbegin(); axis != axes.rend(); ++axis) {
        if (axis->type == "space") {
            if (spaceAxes == 3) {
                return {};
            }
            dimensions.push_back(spatial[spaceAxes++]);
        } else if (axis->type == "time") {
            dimensions.push_back(ImageTypeDimension::SEQUENCE);
        } else {
            dimensions.push_back(ImageTypeDimension::CHANNEL);
        }
    }
    return dimensions;
}

} // namespace

// Known unit names map to their symbols; any other name comes back unchanged.
std::string unitSymbol(const std::string& name)
{
    static const std::map<std::string, std::string> symbols = {
        {"angstrom", "Å"},
        {"picometer", "pm"},
        {"nanometer", "nm"},
        {"micrometer", "µm"},
        {"millimeter", "mm"},
        {"centimeter", "cm"},
        {"meter", "m"},
        {"kilometer", "km"},
        {"femtosecond", "fs"},
        {"picosecond", "ps"},
        {"nanosecond", "ns"},
        {"microsecond", "µs"},
        {"millisecond", "ms"},
        {"second", "s"},
        {"minute", "min"},
        {"hour", "h"},
        // Names some writers use beside the UDUNITS ones.
        {"picometre", "pm"},
        {"nanometre", "nm"},
        {"micrometre", "µm"},
        {"micron", "µm"},
        {"millimetre", "mm"},
        {"centimetre", "cm"},
        {"metre", "m"},
        {"kilometre", "km"},
    };
    const auto found = symbols.find(name);
    return found == symbols.end() ? name : found->second;
}

dravik::ImageType imageTypeOf(const std::vector<Axis>& axes)
{
    const std::vector<ImageTypeDimension> dimensions = dimensionsOf(axes);
    // The interpretation is kept only when every axis was named (so no fourth space axis), the
    // dimensions ascend in ImageTypeDimension's order and none repeats. Two channel axes therefore
    // give an empty ImageType.
    if (dimensions.size() != axes.size() || !std::is_sorted(dimensions.begin(), dimensions.end())
        || std::adjacent_find(dimensions.begin(), dimensions.end()) != dimensions.end()) {
        return {};
    }
    return dravik::ImageType(dimensions);
}

std::shared_ptr<dravik::ImageProperties> levelProperties(const std::vector<Axis>& axes, const Dataset& dataset,
                                                         const dravik::DataType& type)
{
    auto properties = dravik::ImageProperties::fromDataType(type);
    properties->imageInfo().setAxesInterpretation(imageTypeOf(axes));
    const size_t n = axes.size();
    std::vector<dravik::AxisCalibration> calibrations(n);
    for (size_t d = 0; d < n; ++d) {
        // Example with zarr axes z, y, x and scale [2, 0.5, 0.5]: d = 0 reads z = 2, giving the
        // column axis spacing 0.5, and d = 2 reads z = 0, giving the slice axis spacing 2. An
        // empty scale or translation means 1 and 0 on every axis.
        const size_t z = n - 1 - d;
        dravik::AxisCalibration& axis = calibrations[d];
        axis.spacing = dataset.scale.empty() ? 1.0 : dataset.scale[z];
        axis.origin = dataset.translation.empty() ? 0.0 : dataset.translation[z];
        axis.unit = unitSymbol(axes[z].unit);
    }
    dravik::SpatialCalibrationProperty& calibration = properties->calibration();
    // For x, y and z, spatialAxes gives the index of that axis among the n, or a negative value
    // when it is absent. An absent axis keeps origin 0 and spacing 1.
    const std::array<int, 3> spatial = properties->spatialAxes(n);
    dravik::Vector3d origin{0.0, 0.0, 0.0};
    dravik::Vector3d spacing{1.0, 1.0, 1.0};
    for (size_t i = 0; i < 3; ++i) {
        if (spatial[i] >= 0) {
            const dravik::AxisCalibration& axis = calibrations[static_cast<size_t>(spatial[i])];
            origin[i] = axis.origin;
            spacing[i] = axis.spacing;
            // While the calibration's unit is still empty, the first spatial axis met sets it;
            // later axes with other units leave it as it is.
            if (calibration.unit().empty()) {
                calibration.setUnit(axis.unit);
            }
        }
    }
    calibration.setOrigin(origin);
    calibration.setSpacing(spacing);
    calibration.setAxes(std::move(calibrations));
    return properties;
}

} // namespace quenza::omezarr
