#pragma once

#include <dravik/DataType.h>
#include <dravik/ImageProperties.h>
#include <dravik/MetadataNode.h>
#include <dravik/VariantDataValue.h>
#include <dravik/VectorX.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>

namespace quenza::python {

namespace py = pybind11;

/// How an element type looks in numpy: the dtype of one element, or of one component
/// of a vector, and the number of components (1 for scalars and complex numbers).
struct NumpyElement {
    py::dtype dtype;
    uint32_t components = 1;
};

/// A text read from a file as a Python string: bytes that are not UTF-8 are replaced,
/// as `quenza info --json` replaces them.
py::object textOf(const std::string& text);

/// Throws quenza's InvalidArgument for element types numpy has no dtype for.
NumpyElement numpyElement(const dravik::DataType& type);
/// The element type of an array of `dtype` whose last axis holds `components` values of
/// each element (1: no such axis). Throws for dtypes the data model cannot hold.
dravik::DataType elementType(const py::dtype& dtype, uint32_t components);

/// A metadata tree as Python values: a node with children becomes a dict of its children
/// (children of one name, or without names, a list), a node with a value only its value
/// (a number, a string, a list of strings or a numpy array); a node with both keeps its
/// value under "@value". The root's own name is dropped.
py::object metadataToPython(const dravik::MetadataNode* root);
/// The reverse: a tree named "root" built from a dict as metadataToPython makes them.
std::shared_ptr<dravik::MetadataNode> metadataFromPython(const py::handle& value);

/// A metadata or option value as Python: a number or a string for one value, a list of
/// strings, a numpy array of numbers.
py::object valueToPython(const dravik::VariantDataValue& value);
/// A str, bool, int, float, bytes-free sequence of numbers or of strings, or numpy array
/// as a value; throws InvalidArgument for anything else.
std::shared_ptr<dravik::VariantDataValue> valueFromPython(const py::handle& value);

/// Calibration and image information as a dict (data-model order): origin, spacing,
/// directions, unit, axisCalibrations [(origin, spacing, unit)], axes [names],
/// interpretation, bitDepth, valueRange.
py::dict propertiesToPython(const dravik::ImageProperties& properties, size_t dimensionCount);

/// A vector of numbers from a Python sequence of integers.
dravik::VectorXu64 vectorFromPython(const py::sequence& values, const char* what);

} // namespace quenza::python
