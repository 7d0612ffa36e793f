/*
 * Builds and queries the spatial and value properties of an image. Anonymous helpers do the
 * 3-vector math that SpatialDirections uses to turn two given axes into a frame of unit vectors,
 * whose third axis is their normalized cross product. ImageProperties derives a default image info
 * from an element type and maps the column, row and slice axes onto array dimensions. It expands
 * either per-axis calibration or the three-component calibration into one calibration per
 * dimension. It also checks whether stored properties still fit a given shape and element type.
 */
#include <dravik/Error.h>
#include <dravik/ImageProperties.h>
#include <dravik/SpatialCalibrationProperty.h>
#include <dravik/SpatialDirections.h>

#include <cmath>

namespace dravik {

namespace {

// Right-handed cross product: for (1,0,0) and (0,1,0) it gives (0,0,1).
Vector3d cross(const Vector3d& a, const Vector3d& b)
{
    return Vector3d{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double norm(const Vector3d& v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

Vector3d normalized(const Vector3d& v)
{
    const double n = norm(v);
    // Written as !(n > 0.0) so that a NaN norm, for which every comparison is false, is rejected
    // along with zero; isfinite also rejects a vector whose components overflow to infinity.
    if (!(n > 0.0) || !std::isfinite(n)) {
        throw InvalidArgument("A spatial direction must be a finite, non-zero vector, not (" + v.toString() + ")");
    }
    return v / n;
}

} // namespace

// Defaults to the identity axes x, y and z.
SpatialDirections::SpatialDirections()
    : m_axes{Vector3d{1.0, 0.0, 0.0}, Vector3d{0.0, 1.0, 0.0}, Vector3d{0.0, 0.0, 1.0}}
{
}

// The two given axes are only normalized, not made perpendicular, and the third is derived from
// them; for (2,0,0) and (0,3,0) the axes become (1,0,0), (0,1,0) and (0,0,1).
SpatialDirections::SpatialDirections(const Vector3d& axis0, const Vector3d& axis1)
{
    m_axes[0] = normalized(axis0);
    m_axes[1] = normalized(axis1);
    const Vector3d third = cross(m_axes[0], m_axes[1]);
    // The cross product of two unit vectors has the length of the sine of their angle, so this
    // rejects parallel and antiparallel inputs up to rounding before normalizing a near-zero
    // vector.
    if (norm(third) < 1e-12) {
        throw InvalidArgument("Spatial directions (" + axis0.toString() + ") and (" + axis1.toString()
                              + ") are parallel");
    }
    m_axes[2] = normalized(third);
}

const Vector3d& SpatialDirections::direction(size_t index) const
{
    // Only indices 0, 1 and 2 exist.
    if (index >= 3) {
        throw InvalidArgument("Spatial direction index " + std::to_string(index) + " out of range");
    }
    return m_axes[index];
}

SpatialCalibrationProperty::SpatialCalibrationProperty()
    : m_origin(0.0)
    , m_spacing(1.0)
{
}

// Unknown and string types get properties with an untouched default image info. Every other type
// sets the bit depth, the type's standard value range and an interpretation.
std::shared_ptr<ImageProperties> ImageProperties::fromDataType(const DataType& type)
{
    auto props = std::make_shared<ImageProperties>();
    ImageInfoProperty& info = props->imageInfo();
    if (type.isUnknown() || type.isString()) {
        return props;
    }
    info.setBitDepth(type.bitDepth());
    const auto range = DataType::standardRange(type);
    info.setValueRange(range.first, range.second);
    if (type.isVector()) {
        const uint32_t n = type.elementCount();
        // Vectors of 3 or 4 elements count as RGB; any other element count, such as 2 or 5, counts
        // as multispectral.
        info.setInterpretation(n == 3 || n == 4 ? ImageInterpretation::RGB : ImageInterpretation::MULTISPECTRAL);
    } else {
        info.setInterpretation(ImageInterpretation::GRAYSCALE);
    }
    return props;
}

std::shared_ptr<ImageProperties> ImageProperties::clone() const
{
    return std::make_shared<ImageProperties>(*this);
}

// Returns, for column, row and slice in that order, the array dimension that holds each one, or
// -1. A known axes interpretation whose dimension count matches supplies the positions; otherwise
// the first dimensions are taken in order, so 2 dimensions give {0, 1, -1}.
std::array<int, 3> ImageProperties::spatialAxes(size_t dimensionCount) const
{
    const ImageType& axes = m_imageInfo.axesInterpretation();
    const bool known = !axes.isUnknown() && axes.dimensionCount() == dimensionCount;
    const ImageTypeDimension spatial[3] = {ImageTypeDimension::COLUMN, ImageTypeDimension::ROW,
                                           ImageTypeDimension::SLICE};
    std::array<int, 3> result{-1, -1, -1};
    for (size_t i = 0; i < 3; ++i) {
        if (known) {
            result[i] = axes.position(spatial[i]);
        } else if (i < dimensionCount) {
            result[i] = static_cast<int>(i);
        }
    }
    return result;
}

std::vector<AxisCalibration> ImageProperties::axisCalibrations(size_t dimensionCount) const
{
    // Per-axis calibration is used as is when it has exactly one entry per dimension. Otherwise
    // entries are built from the three-component origin, spacing and shared unit for the spatial
    // dimensions, and the other dimensions keep default-constructed calibrations.
    if (m_calibration.axes().size() == dimensionCount) {
        return m_calibration.axes();
    }
    std::vector<AxisCalibration> result(dimensionCount);
    const std::array<int, 3> spatial = spatialAxes(dimensionCount);
    for (size_t i = 0; i < 3; ++i) {
        if (spatial[i] >= 0) {
            AxisCalibration& axis = result[static_cast<size_t>(spatial[i])];
            axis.origin = m_calibration.origin()[i];
            axis.spacing = m_calibration.spacing()[i];
            axis.unit = m_calibration.unit();
        }
    }
    return result;
}

// Properties fit when neither a known axes interpretation nor a non-empty per-axis calibration
// disagrees with the shape's dimension count, and the stored bit depth does not exceed the type's;
// 12-bit info fits a 16-bit type but not an 8-bit one.
bool ImageProperties::isCompatibleWith(const VectorXu64& shape, const DataType& type) const
{
    const ImageType& axes = m_imageInfo.axesInterpretation();
    if (!axes.isUnknown() && axes.dimensionCount() != shape.size()) {
        return false;
    }
    const auto& perAxis = m_calibration.axes();
    if (!perAxis.empty() && perAxis.size() != shape.size()) {
        return false;
    }
    return m_imageInfo.bitDepth() <= type.bitDepth();
}

} // namespace dravik
