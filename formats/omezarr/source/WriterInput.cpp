/*
 * Turns the view handed to the OME-Zarr writer into a WriterInput: the image levels to write,
 * their axis types, calibrations, element layout, value range, metadata and tile size. acceptInput
 * takes a single image, a multi-resolution view whose levels are written as given, or a sequence
 * whose frames are stacked along an added sequence axis; it refuses anything else. Every level is
 * checked to be readable and non-empty, and the axes are checked against what the writer supports
 * before calibrations and tiling are gathered.
 */
#include <WriterInput.h>

#include <ZarrArray.h>

#include <dravik/Error.h>
#include <dravik/ImageProperties.h>
#include <dravik/ImageViewFactory.h>
#include <dravik/LodImageView.h>
#include <dravik/MultiImageView.h>
#include <dravik/Providers.h>
#include <dravik/TilingInfoExtension.h>

#include <fmt/format.h>

#include <algorithm>

namespace quenza::omezarr {

namespace {

using dravik::ImageTypeDimension;

dravik::ImageType axesOf(const dravik::ImageView& image)
{
    if (auto properties = image.properties()) {
        const dravik::ImageType& axes = properties->imageInfo().axesInterpretation();
        // Axis types from the properties are used only when they are known and there is one per
        // shape axis; otherwise the default for that many axes is used.
        if (!axes.isUnknown() && axes.dimensionCount() == image.shape().size()) {
            return axes;
        }
    }
    return dravik::ImageType::defaultFor(image.shape().size());
}

std::vector<dravik::AxisCalibration> calibrationOf(const dravik::ImageView& image)
{
    auto properties = image.properties();
    // Without properties, every axis gets a default calibration.
    return properties ? properties->axisCalibrations(image.shape().size())
                      : std::vector<dravik::AxisCalibration>(image.shape().size());
}

std::string describe(const dravik::ImageView& image)
{
    return fmt::format("({}) {}", image.shape().toString(), image.dataType().toString());
}

void checkReadable(const std::shared_ptr<dravik::ImageView>& image, const std::string& what)
{
    if (!image || !image->support(dravik::ImageCapability::READ)) {
        throw dravik::Error(fmt::format("OME-Zarr writer: {} cannot be read", what));
    }
    const dravik::VectorXu64& shape = image->shape();
    // An empty shape, or any axis of length zero, is refused.
    if (shape.size() == 0 || std::any_of(shape.begin(), shape.end(), [](uint64_t s) { return s == 0; })) {
        throw dravik::Error(fmt::format("OME-Zarr writer: {} is empty (shape ({}))", what, shape.toString()));
    }
}

/// The frames of `multi` as one image whose last axis is time.
std::shared_ptr<dravik::ImageView> framesAsTime(const std::shared_ptr<dravik::MultiImageView>& multi,
                                                dravik::ImageType& axes)
{
    // Every frame must share frame 0's shape and type, since all frames become one array.
    if (!multi->support(dravik::MultiImageCapability::READ) || multi->frameCount() == 0) {
        throw dravik::Error("OME-Zarr writer: the sequence has no frame to read");
    }
    auto first = multi->frame(0);
    checkReadable(first, "frame 0");
    for (uint64_t i = 1; i < multi->frameCount(); ++i) {
        auto frame = multi->frame(i);
        checkReadable(frame, fmt::format("frame {}", i));
        if (frame->shape() != first->shape() || frame->dataType() != first->dataType()) {
            throw dravik::Error(fmt::format(
                "OME-Zarr writer: the frames of a sequence become one array, so they must share shape and type, "
                "but frame 0 is {} and frame {} is {}; choose one frame to write",
                describe(*first), i, describe(*frame)));
        }
    }
    axes = axesOf(*first);
    // A single frame is returned as is, keeping its own axes with no sequence axis added.
    if (multi->frameCount() == 1) {
        return first;
    }
    // Stacking adds a sequence axis, so frames that already have one are refused.
    if (axes.has(ImageTypeDimension::SEQUENCE)) {
        throw dravik::Error("OME-Zarr writer: the frames of the sequence are sequences themselves");
    }
    axes.add(ImageTypeDimension::SEQUENCE);
    return dravik::ImageViewFactory::stack(multi, ImageTypeDimension::SEQUENCE);
}

std::vector<std::shared_ptr<dravik::ImageView>> levelsOf(const std::shared_ptr<dravik::LodImageView>& lod)
{
    const auto range = lod->levelRange();
    // The level range is inclusive, so a start above the end means there are no levels.
    if (range[0] > range[1]) {
        throw dravik::Error("OME-Zarr writer: the multi-resolution image has no level");
    }
    std::vector<std::shared_ptr<dravik::ImageView>> levels;
    for (int64_t k = range[0]; k <= range[1]; ++k) {
        levels.push_back(lod->resolution(k));
        checkReadable(levels.back(), fmt::format("level {}", k));
    }
    return levels;
}

void checkAxes(const dravik::ImageType& axes, size_t dimensions, uint32_t components)
{
    // Unknown axis types or more than five axes are refused.
    if (axes.isUnknown() || dimensions > 5) {
        throw dravik::Error(fmt::format("OME-Zarr writer: images of {} axes are not supported (2 to 5)", dimensions));
    }
    if (!axes.has(ImageTypeDimension::COLUMN) || !axes.has(ImageTypeDimension::ROW)) {
        throw dravik::Error(
            fmt::format("OME-Zarr writer: an image needs x and y axes, this one has {}", axes.toString()));
    }
    // Elements of several components cannot be combined with a separate channel axis.
    if (components > 1 && axes.has(ImageTypeDimension::CHANNEL)) {
        throw dravik::Error(
            fmt::format("OME-Zarr writer: the image has both a channel axis and elements of {} components",
                        components));
    }
}

void checkLevelsAlike(const WriterInput& input)
{
    const dravik::ImageView& first = *input.levels.front();
    for (size_t k = 1; k < input.levels.size(); ++k) {
        const dravik::ImageView& level = *input.levels[k];
        // Only the type and the axis types must agree, since shapes differ from level to level.
        if (level.dataType() != first.dataType() || axesOf(level) != axesOf(first)) {
            throw dravik::Error(fmt::format("OME-Zarr writer: level {} ({}) does not match level 0 ({})", k,
                                            describe(level), describe(first)));
        }
    }
}

std::array<double, 2> valueRangeOf(const dravik::ImageView& image, const dravik::DataType& stored)
{
    if (auto properties = image.properties()) {
        const dravik::Vector2d& range = properties->imageInfo().valueRange();
        // A range from the properties is used only if its start is below its end; otherwise the
        // standard range of the stored type is used.
        if (range[0] < range[1]) {
            return {range[0], range[1]};
        }
    }
    try {
        // Complex types use the range of their scalar part, and a type with no standard range
        // gives 0 to 0.
        const auto range = dravik::DataType::standardRange(stored.isComplex() ? stored.extractScalarType() : stored);
        return {range.first, range.second};
    } catch (const dravik::Error&) {
        return {0.0, 0.0};
    }
}

dravik::VectorXu64 tilesOf(dravik::ImageView& image)
{
    try {
        auto tiling = std::dynamic_pointer_cast<dravik::TilingInfoExtension>(
            image.extension(dravik::TilingInfoExtension::EXTENSION_ID));
        // A missing tiling extension, or an error while asking for it, gives an empty tile size.
        return tiling ? tiling->maxTileSize() : dravik::VectorXu64();
    } catch (const dravik::Error&) {
        return {};
    }
}

void describeElements(WriterInput& input)
{
    const dravik::ImageView& first = *input.levels.front();
    const dravik::DataType type = first.dataType();
    // A vector type of 3 elements gives 3 components stored as its scalar type; any other type is
    // one component.
    input.components = type.isVector() ? type.elementCount() : 1;
    input.storedType = type.isVector() ? type.extractScalarType() : type;
    dtypeOf(input.storedType); // refuses types zarr cannot hold
    auto properties = first.properties();
    if (properties) {
        input.interpretation = properties->imageInfo().interpretation();
    }
    input.valueRange = valueRangeOf(first, input.storedType);
}

} // namespace

WriterInput acceptInput(const std::shared_ptr<dravik::View>& view)
{
    WriterInput input;
    // The view is tried as an image, then as multi-resolution, then as a sequence, and the first
    // match decides.
    if (auto image = dravik::ImageViewProvider::toImage(view)) {
        checkReadable(image, "the image");
        input.levels = {image};
        input.axes = axesOf(*image);
    } else if (auto lod = dravik::LodImageViewProvider::toLod(view)) {
        input.levels = levelsOf(lod);
        input.axes = axesOf(*input.levels.front());
        // Level 0's axes stand for all levels, so the other levels are checked to agree with it.
        checkLevelsAlike(input);
    } else if (auto multi = dravik::MultiImageViewProvider::toMultiImage(view)) {
        input.levels = {framesAsTime(multi, input.axes)};
        // A sequence keeps its own metadata rather than that of its frames.
        input.metadata = multi->metadata();
    } else {
        throw dravik::Error("OME-Zarr writer needs an image, a multi-image or a multi-resolution view");
    }
    describeElements(input);
    // Axes are checked after the elements are described, because the check needs the component
    // count.
    checkAxes(input.axes, input.levels.front()->shape().size(), input.components);
    for (const auto& level : input.levels) {
        std::vector<dravik::AxisCalibration> calibration = calibrationOf(*level);
        // Each calibration list is padded or trimmed to one entry per axis of its level.
        calibration.resize(level->shape().size());
        input.calibrations.push_back(std::move(calibration));
    }
    if (!input.metadata) {
        // Otherwise the metadata comes from level 0.
        input.metadata = input.levels.front()->metadata();
    }
    // The tile size is taken from level 0 only.
    input.tiles = tilesOf(*input.levels.front());
    return input;
}

} // namespace quenza::omezarr
