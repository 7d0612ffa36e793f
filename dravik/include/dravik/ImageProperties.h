#pragma once

#include <dravik/DataType.h>
#include <dravik/Export.h>
#include <dravik/ImageInfoProperty.h>
#include <dravik/SpatialCalibrationProperty.h>
#include <dravik/VectorX.h>

#include <array>
#include <memory>
#include <vector>

namespace dravik {

/// The calibration and the image information of an image view.
class DRAVIK_API ImageProperties {
public:
    ImageProperties() = default;

    /// Properties suited to elements of `type`: default calibration; bit depth and
    /// value range of the type; GRAYSCALE for scalars and complex numbers, RGB for
    /// 3- and 4-component vectors, MULTISPECTRAL for other vectors; no axes.
    static std::shared_ptr<ImageProperties> fromDataType(const DataType& type);

    std::shared_ptr<ImageProperties> clone() const;

    SpatialCalibrationProperty& calibration() { return m_calibration; }
    const SpatialCalibrationProperty& calibration() const { return m_calibration; }
    ImageInfoProperty& imageInfo() { return m_imageInfo; }
    const ImageInfoProperty& imageInfo() const { return m_imageInfo; }

    /// True when these properties can describe an image of `shape` and `type`: the
    /// axes interpretation and the per-axis calibration, when present, have one entry
    /// per dimension, and the bit depth does not exceed the bits of one component.
    bool isCompatibleWith(const VectorXu64& shape, const DataType& type) const;

    /// The dimensions of an image of `dimensionCount` dimensions that components 0, 1
    /// and 2 of the calibration's origin and spacing describe: the COLUMN, ROW and SLICE
    /// axes where the axes interpretation places them, else the first three; -1 for none.
    std::array<int, 3> spatialAxes(size_t dimensionCount) const;

    /// One calibration per dimension of an image of `dimensionCount` dimensions: the
    /// per-axis calibration where the reader gave one, else the spatial axes' origin,
    /// spacing and unit and, for the other axes, origin 0, spacing 1 and no unit.
    std::vector<AxisCalibration> axisCalibrations(size_t dimensionCount) const;

    friend bool operator==(const ImageProperties& a, const ImageProperties& b)
    {
        return a.m_calibration == b.m_calibration && a.m_imageInfo == b.m_imageInfo;
    }

private:
    SpatialCalibrationProperty m_calibration;
    ImageInfoProperty m_imageInfo;
};

} // namespace dravik
