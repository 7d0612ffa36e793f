/*
 * Renders one 8-bit picture from a 2-D or 3-D image. renderPreview first turns a scalar colour
 * image with a CHANNEL axis of 3 or 4 into colour elements, then refuses types a picture cannot
 * show. chooseCut picks the box to read: one slice across the axis, or the whole volume for a
 * maximum-intensity projection. project reads that box in slabs and foldSlab folds each element
 * into a plane of doubles, keeping each pixel's largest value. The plane, shared through
 * Projection, is then painted either with one colour per label or with levels scaled between the
 * bounds that levels chooses.
 */
#include "PreviewRenderer.h"

#include "ScalarType.h"
#include "TextFormat.h"

#include <dravik/Error.h>
#include <dravik/ImageProperties.h>
#include <dravik/ImageViewFactory.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quenza::cli {

namespace {

// Bytes read from the image at a time.
constexpr uint64_t SLAB_BYTES = uint64_t(16) << 20;
// Indexed by axis 0 to 2, for messages and picture descriptions.
const char* const AXIS_NAMES[] = {"x", "y", "z"};

// Every interpretation other than these four is treated as colour.
bool isColour(dravik::ImageInterpretation interpretation)
{
    return interpretation != dravik::ImageInterpretation::UNKNOWN
        && interpretation != dravik::ImageInterpretation::GRAYSCALE
        && interpretation != dravik::ImageInterpretation::LABEL
        && interpretation != dravik::ImageInterpretation::BINARY;
}

// Carries the collapsed axis, the plane's width in pixels and a reference to the plane owned by
// renderPreview, which must outlive it.
struct Projection {
    size_t axis;
    uint64_t width;
    /// Components kept per pixel (1 or 3) and components stored per element.
    uint32_t channels;
    uint32_t components;
    std::vector<double>& plane;
};

/// Folds the elements of a slab read at `origin` with `size` into the plane, keeping the
/// largest value of each pixel (the only one for a slice).
template <typename T>
void foldSlab(const uint8_t* bytes, const uint64_t origin[3], const uint64_t size[3], const Projection& p)
{
    // element counts elements in the slab's order, x fastest, then y, then z. This is the layout
    // the indexing assumes readRegion produced.
    uint64_t element = 0;
    for (uint64_t z = origin[2]; z < origin[2] + size[2]; ++z) {
        for (uint64_t y = origin[1]; y < origin[1] + size[1]; ++y) {
            for (uint64_t x = origin[0]; x < origin[0] + size[0]; ++x, ++element) {
                // The plane's coordinates drop the collapsed axis. Axis 0 gives (y, z), axis 1
                // gives (x, z) and axis 2 gives (x, y). For example, with axis 1, element (4, 7,
                // 2) lands at u = 4, v = 2.
                const uint64_t u = p.axis == 0 ? y : x;
                const uint64_t v = p.axis == 2 ? y : z;
                double* pixel = p.plane.data() + (v * p.width + u) * p.channels;
                // Only the first channels components are read, so a fourth component of a
                // 4-component colour is left out.
                for (uint32_t c = 0; c < p.channels; ++c) {
                    T value;
                    // memcpy reads the value without relying on the buffer's alignment for T.
                    std::memcpy(&value, bytes + (element * p.components + c) * sizeof(T), sizeof(T));
                    const auto d = static_cast<double>(value);
                    // A NaN compares false and never replaces a value. A pixel that only ever sees
                    // NaN keeps the plane's starting -infinity.
                    if (d > pixel[c]) {
                        pixel[c] = d;
                    }
                }
            }
        }
    }
}

// Non-finite values are dropped and ranks are rounded to the nearest. With 1001 values, the low
// rank is 0.005 × 1000 + 0.5 = 5.5, which becomes 5, and the high rank is 995.5, which becomes
// 995.
std::pair<double, double> percentiles(const std::vector<double>& plane)
{
    std::vector<double> values;
    values.reserve(plane.size());
    for (double v : plane) {
        if (std::isfinite(v)) {
            values.push_back(v);
        }
    }
    // A plane with no finite value falls back to the range 0 to 1.
    if (values.empty()) {
        return {0, 1};
    }
    const auto at = [&](double fraction) {
        const auto k = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
        // nth_element reorders the copy. The second call still finds the right element from that
        // partial order.
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
        return values[k];
    };
    return {at(0.005), at(0.995)};
}

// The lowest and highest finite values, or 0 to 1 when there are none.
std::pair<double, double> finiteExtremes(const std::vector<double>& plane)
{
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (double v : plane) {
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    return lo <= hi ? std::make_pair(lo, hi) : std::make_pair(0.0, 1.0);
}

std::pair<double, double> levels(const dravik::ImageView& image, const std::vector<double>& plane, bool autoContrast)
{
    std::pair<double, double> range;
    const dravik::DataType scalar = image.dataType().extractScalarType();
    const auto props = image.properties();
    const auto declared = props ? props->imageInfo().valueRange() : dravik::Vector2d{0.0, 0.0};
    // The value range of a real type is all its numbers, of no use to pick grey levels.
    const bool declaredUseful = std::isfinite(declared[0]) && std::isfinite(declared[1]) && declared[0] < declared[1]
        && declared[1] - declared[0] < 1e30;
    // Priority order: percentiles under --auto-contrast, then a declared range that is finite,
    // increasing and narrower than 1e30, then the integer type's standard range, and finally the
    // plane's own finite extremes.
    if (autoContrast) {
        range = percentiles(plane);
    } else if (declaredUseful) {
        range = {declared[0], declared[1]};
    } else if (scalar.isInteger()) {
        range = dravik::DataType::standardRange(scalar);
    } else {
        range = finiteExtremes(plane);
    }
    // An empty or NaN range is widened to one unit, so greyLevel never divides by zero. For
    // example, 7 to 7 becomes 7 to 8 and every 7 maps to 0.
    if (!(range.first < range.second)) {
        range.second = range.first + 1;
    }
    return range;
}

// A linear map rounded to the nearest level. For example, with lo 0 and hi 1000, a value of 500
// gives 127.5, which rounds to 128. NaN and values at or below lo give 0.
uint8_t greyLevel(double v, double lo, double hi)
{
    if (std::isnan(v) || v <= lo) {
        return 0;
    }
    if (v >= hi) {
        return 255;
    }
    return static_cast<uint8_t>(std::lround((v - lo) / (hi - lo) * 255.0));
}

// A scalar image whose CHANNEL axis holds the 3 or 4 components of a colour, as an image
// of colour elements; any other image as it is.
std::shared_ptr<dravik::ImageView> withColourElements(const std::shared_ptr<dravik::ImageView>& image,
                                                      dravik::ImageInterpretation interpretation)
{
    const auto props = image->properties();
    // Only a scalar image with a colour interpretation and a CHANNEL axis of size 3 or 4 is
    // reassembled. A negative position means no such axis.
    if (props && image->dataType().isScalar() && isColour(interpretation)) {
        const auto& axes = props->imageInfo().axesInterpretation();
        const int channel = axes.position(dravik::ImageTypeDimension::CHANNEL);
        if (channel >= 0 && static_cast<size_t>(channel) < image->shape().size()
            && (image->shape()[channel] == 3 || image->shape()[channel] == 4)) {
            return dravik::ImageViewFactory::assembleChannels(image);
        }
    }
    return image;
}

// Refuses elements a picture cannot show; true for colour elements.
bool checkShowable(const dravik::DataType& type)
{
    if (type.isComplex() || type.isString() || type.isUnknown()) {
        throw dravik::Error(fmt::format("Elements of type {} cannot be shown", type.toString()));
    }
    // Colour means 3 or 4 components per element. Any other count besides 1 is refused.
    const bool colour = type.elementCount() == 3 || type.elementCount() == 4;
    if (!colour && type.elementCount() != 1) {
        throw dravik::Error(fmt::format("Elements of {} components ({}) cannot be shown; only scalars and colours "
                                        "of 3 or 4 components can",
                                        type.elementCount(), type.toString()));
    }
    return colour;
}

/// The box of the image a preview reads, in an image of `sizes` (a 2-D one of depth 1),
/// and the words that say which part it is.
struct Cut {
    // The image's shape, padded with depth 1 for a 2-D image.
    uint64_t sizes[3];
    uint64_t origin[3];
    uint64_t extent[3];
    std::string what;
};

Cut chooseCut(const dravik::VectorXu64& shape, const PreviewOptions& options)
{
    if (shape.size() < 2 || shape.size() > 3) {
        throw dravik::Error(fmt::format("A preview shows 2-D and 3-D images, not one of {} dimensions ({})",
                                        shape.size(), shapeText(shape)));
    }
    // origin starts at zero and extent at the full sizes. A slice then narrows its axis to one.
    Cut cut{{shape[0], shape[1], shape.size() == 3 ? shape[2] : 1}, {0, 0, 0}, {}, {}};
    const uint64_t* sizes = cut.sizes;
    if (sizes[0] == 0 || sizes[1] == 0 || sizes[2] == 0) {
        throw dravik::Error(fmt::format("The image is empty ({})", shapeText(shape)));
    }
    const size_t axis = options.axis;
    if (axis > 2) {
        throw dravik::InvalidArgument(fmt::format("Axis {} does not exist: 0, 1 or 2", axis));
    }
    std::copy(sizes, sizes + 3, cut.extent);
    if (options.mip) {
        cut.what = fmt::format("maximum-intensity projection along {}, ", AXIS_NAMES[axis]);
    } else {
        // The default slice is the middle one, sizes/2. A size of 5 or 4 both give 2.
        const uint64_t slice = options.slice.value_or(sizes[axis] / 2);
        if (slice >= sizes[axis]) {
            throw dravik::InvalidArgument(fmt::format("Slice {} is outside the image: it has {} along {} (0 to {})",
                                                      slice, sizes[axis], AXIS_NAMES[axis], sizes[axis] - 1));
        }
        cut.origin[axis] = slice;
        cut.extent[axis] = 1;
        // For a 2-D image cut across z, the slice is the whole image, so nothing is said about it.
        if (shape.size() == 3 || axis != 2) {
            cut.what = fmt::format("slice {} of {} along {}, ", slice, sizes[axis], AXIS_NAMES[axis]);
        }
    }
    return cut;
}

// Reads the cut in slabs of about SLAB_BYTES and folds each into the projection's plane.
void project(dravik::ImageView& image, const Cut& cut, const Projection& projection)
{
    const dravik::DataType type = image.dataType();
    const auto& shape = image.shape();
    const uint64_t* origin = cut.origin;
    const uint64_t* extent = cut.extent;
    const uint64_t elementBytes = type.byteCount();
    uint64_t chunk[3];
    // Slabs widen along x first. y grows past 1 only once a whole row fits in SLAB_BYTES, and z
    // only once a whole plane fits. For example, 4-byte elements in 1000 × 1000 × 1 give chunks of
    // 1000, then 1000, then 1, so the whole plane is read at once.
    chunk[0] = std::min(extent[0], std::max<uint64_t>(1, SLAB_BYTES / elementBytes));
    chunk[1] =
        chunk[0] < extent[0] ? 1 : std::min(extent[1], std::max<uint64_t>(1, SLAB_BYTES / (extent[0] * elementBytes)));
    chunk[2] = chunk[1] < extent[1]
        ? 1
        : std::min(extent[2], std::max<uint64_t>(1, SLAB_BYTES / (extent[0] * extent[1] * elementBytes)));
    std::vector<uint8_t> buffer(chunk[0] * chunk[1] * chunk[2] * elementBytes);
    const dravik::DataType scalar = type.extractScalarType();
    for (uint64_t z = origin[2]; z < origin[2] + extent[2]; z += chunk[2]) {
        for (uint64_t y = origin[1]; y < origin[1] + extent[1]; y += chunk[1]) {
            for (uint64_t x = origin[0]; x < origin[0] + extent[0]; x += chunk[0]) {
                const uint64_t at[3] = {x, y, z};
                // Edge slabs are clipped to the end of the cut.
                const uint64_t size[3] = {std::min(chunk[0], origin[0] + extent[0] - x),
                                          std::min(chunk[1], origin[1] + extent[1] - y),
                                          std::min(chunk[2], origin[2] + extent[2] - z)};
                // A 2-D image is read with a 2-D region, and the z coordinate is added only for a
                // 3-D image.
                dravik::VectorXu64 regionOrigin{x, y};
                dravik::VectorXu64 regionSize{size[0], size[1]};
                if (shape.size() == 3) {
                    regionOrigin.push_back(z);
                    regionSize.push_back(size[2]);
                }
                image.readRegion(dravik::RegionXu64(regionOrigin, regionSize), buffer.data());
                // withScalarType passes a value of the element's scalar C++ type, which selects
                // foldSlab's T.
                withScalarType(scalar, [&](auto tag) { foldSlab<decltype(tag)>(buffer.data(), at, size, projection); });
            }
        }
    }
}

// One colour per label into the picture's pixels; how they were painted.
std::string paintLabels(const std::vector<double>& plane, Picture& picture)
{
    const uint64_t pixels = uint64_t(picture.width) * picture.height;
    for (uint64_t i = 0; i < pixels; ++i) {
        const double v = plane[i];
        // Labels are rounded to the nearest integer. Non-finite values are painted as label 0,
        // which is black.
        const auto rgb = std::isfinite(v) ? labelColour(static_cast<int64_t>(std::llround(v))) : labelColour(0);
        std::copy(rgb.begin(), rgb.end(), picture.pixels.begin() + static_cast<std::ptrdiff_t>(i * 3));
    }
    return "one colour per label";
}

// Grey or colour levels into the picture's pixels; how they were painted.
std::string paintLevels(const dravik::ImageView& image, const std::vector<double>& plane, bool colour,
                        const PreviewOptions& options, Picture& picture)
{
    const auto [lo, hi] = levels(image, plane, options.autoContrast);
    // Here the picture has as many channels as the plane, so the plane and the pixel buffer have
    // the same size.
    for (size_t i = 0; i < plane.size(); ++i) {
        picture.pixels[i] = greyLevel(plane[i], lo, hi);
    }
    return fmt::format("{} levels {} to {}{}", colour ? "colour" : "grey", lo, hi,
                       options.autoContrast ? " (0.5th to 99.5th percentile)" : "");
}

} // namespace

std::vector<uint8_t> labelColour(int64_t label)
{
    if (label == 0) {
        return {0, 0, 0};
    }
    // Hues a golden angle apart stay distinct for neighbouring labels.
    const double hue = std::fmod(static_cast<double>(label) * 0.6180339887498949 + 0.1, 1.0);
    // fmod keeps the sign of a negative label, so one is added to bring the hue into 0 to 1. h is
    // therefore in [0, 6).
    const double h = (hue < 0 ? hue + 1 : hue) * 6;
    const double saturation = 0.75;
    // Even labels are drawn darker, which separates neighbours with close hues further.
    const double value = label % 2 == 0 ? 0.85 : 1.0;
    const double c = value * saturation;
    const double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1));
    const double m = value - c;
    double r = 0;
    double g = 0;
    double b = 0;
    // The standard conversion from HSV to RGB: the sector of h decides which channel takes the
    // chroma c and which takes x, and m lifts all three to the value.
    switch (static_cast<int>(h) % 6) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
    }
    const auto byte = [&](double v) { return static_cast<uint8_t>(std::lround((v + m) * 255)); };
    return {byte(r), byte(g), byte(b)};
}

Picture renderPreview(const std::shared_ptr<dravik::ImageView>& input, const PreviewOptions& options)
{
    const auto props = input->properties();
    const auto interpretation = props ? props->imageInfo().interpretation() : dravik::ImageInterpretation::UNKNOWN;
    const std::shared_ptr<dravik::ImageView> image = withColourElements(input, interpretation);
    const dravik::DataType type = image->dataType();
    const bool colour = checkShowable(type);
    const bool labels = !colour && interpretation == dravik::ImageInterpretation::LABEL;
    const auto& shape = image->shape();
    const Cut cut = chooseCut(shape, options);

    const size_t axis = options.axis;
    // Axis 2 gives a picture of x by y, axis 1 one of x by z, and axis 0 one of y by z.
    const uint64_t width = axis == 0 ? cut.sizes[1] : cut.sizes[0];
    const uint64_t height = axis == 2 ? cut.sizes[1] : cut.sizes[2];
    // Dividing instead of multiplying avoids overflow. height is at least 1, since chooseCut
    // refuses empty sizes.
    if (width > MAX_PREVIEW_PIXELS / height) {
        throw dravik::Error(fmt::format("A preview of {} x {} pixels is too large (at most {} pixels)", width, height,
                                        MAX_PREVIEW_PIXELS));
    }
    const uint32_t channels = colour ? 3 : 1;
    // Starting at -infinity lets the first value read into each pixel always replace it.
    std::vector<double> plane(width * height * channels, -std::numeric_limits<double>::infinity());
    const Projection projection{axis, width, channels, type.elementCount(), plane};
    project(*image, cut, projection);

    Picture picture;
    picture.width = static_cast<uint32_t>(width);
    picture.height = static_cast<uint32_t>(height);
    // Label pictures are drawn in RGB even though their plane has one channel.
    picture.channels = labels ? 3 : channels;
    picture.pixels.resize(width * height * picture.channels);
    // The painter's returned text ends the picture's description.
    const std::string how = labels ? paintLabels(plane, picture) : paintLevels(*image, plane, colour, options, picture);
    picture.description = fmt::format("{}{} x {} pixels, {}", cut.what, width, height, how);
    return picture;
}

} // namespace quenza::cli
