#pragma once

#include <dravik/Export.h>
#include <dravik/SpatialDirections.h>
#include <dravik/Vector.h>

#include <string>
#include <vector>

namespace dravik {

/// Where one image axis starts, its step and its unit: the calibration of an axis
/// whatever it measures (length, energy, time).
struct AxisCalibration {
    /// Coordinate of the first element along the axis.
    double origin = 0.0;
    /// Distance between two neighbouring elements along the axis.
    double spacing = 1.0;
    std::string unit;

    friend bool operator==(const AxisCalibration& a, const AxisCalibration& b)
    {
        return a.origin == b.origin && a.spacing == b.spacing && a.unit == b.unit;
    }
    friend bool operator!=(const AxisCalibration& a, const AxisCalibration& b) { return !(a == b); }
};

/// Position of an image in space: origin of the first element, spacing between
/// elements along each axis, axis directions, and the unit of lengths.
class DRAVIK_API SpatialCalibrationProperty {
public:
    /// Origin (0, 0, 0), spacing (1, 1, 1), identity directions, no unit.
    SpatialCalibrationProperty();

    const Vector3d& origin() const { return m_origin; }
    void setOrigin(const Vector3d& origin) { m_origin = origin; }
    const Vector3d& spacing() const { return m_spacing; }
    void setSpacing(const Vector3d& spacing) { m_spacing = spacing; }
    const SpatialDirections& directions() const { return m_directions; }
    void setDirections(const SpatialDirections& directions) { m_directions = directions; }
    const std::string& unit() const { return m_unit; }
    void setUnit(const std::string& unit) { m_unit = unit; }

    /// Each image axis's own calibration, in dimension order, where the axes do not all
    /// share the spatial unit (a spectrum image in nm, nm and eV). Empty when the reader
    /// knows nothing beyond origin, spacing and unit; otherwise one entry per dimension.
    const std::vector<AxisCalibration>& axes() const { return m_axes; }
    void setAxes(std::vector<AxisCalibration> axes) { m_axes = std::move(axes); }

    friend bool operator==(const SpatialCalibrationProperty& a, const SpatialCalibrationProperty& b)
    {
        return a.m_origin == b.m_origin && a.m_spacing == b.m_spacing && a.m_directions == b.m_directions
            && a.m_unit == b.m_unit && a.m_axes == b.m_axes;
    }

private:
    Vector3d m_origin;
    Vector3d m_spacing;
    SpatialDirections m_directions;
    std::string m_unit;
    std::vector<AxisCalibration> m_axes;
};

} // namespace dravik
