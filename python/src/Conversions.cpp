/*
 * Converts dravik values, metadata trees and element types to and from their Python and numpy
 * forms through pybind11. A metadata node becomes a list when none of its children has a name and
 * a dict otherwise, and a repeated name collects its children in a list. A node's own value sits
 * under "@value" and list-shaped children under "@items", and metadataFromPython reads the same
 * shape back. Both tree directions start at depth 1 and stop at MAX_METADATA_DEPTH.
 */
#include "Conversions.h"

#include <dravik/Error.h>
#include <dravik/MetadataNodeFactory.h>
#include <dravik/ScalarDispatch.h>
#include <dravik/VariantDataValueFactory.h>

#include <fmt/format.h>

#include <cstring>
#include <map>
#include <vector>

namespace quenza::python {

namespace {

// Trees deeper than this are cut, as `quenza info --json` cuts them.
constexpr size_t MAX_METADATA_DEPTH = 512;

// Gives the numpy kind letter for the primitive type; a NUL result, for any other primitive, tells
// callers there is no numpy type.
char kindOf(const dravik::DataType& scalar)
{
    switch (scalar.primitiveType()) {
    case dravik::PrimitiveType::UNSIGNED_INTEGER: return 'u';
    case dravik::PrimitiveType::SIGNED_INTEGER: return 'i';
    case dravik::PrimitiveType::FLOATING_POINT: return 'f';
    default: return '\0';
    }
}

// Builds a native-order dtype string from kind and byte width, so a 16-bit unsigned scalar gives
// "=u2". Only 8, 16, 32 and 64 bits qualify, floats need at least 32, and `whole` only names the
// full type in the error.
py::dtype scalarDtype(const dravik::DataType& scalar, const dravik::DataType& whole)
{
    const char kind = kindOf(scalar);
    const uint32_t bits = scalar.bitDepth();
    const bool sized = bits == 8 || bits == 16 || bits == 32 || bits == 64;
    if (kind == '\0' || !sized || (kind == 'f' && bits < 32)) {
        throw dravik::InvalidArgument(fmt::format("Elements of {} have no numpy type", whole.toString()));
    }
    return py::dtype(fmt::format("={}{}", kind, bits / 8));
}

// Exactly one element comes back as a Python scalar; any other count, zero included, gives a 1-D
// array filled by a raw byte copy, so value.data() must hold size() contiguous elements of T.
template <typename T>
py::object scalarOrArray(const dravik::VariantDataValue& value)
{
    if (value.size() == 1) {
        return py::cast(value.get<T>(0));
    }
    py::array_t<T> array(static_cast<py::ssize_t>(value.size()));
    if (value.size() != 0) {
        std::memcpy(array.mutable_data(), value.data(), value.size() * sizeof(T));
    }
    return std::move(array);
}

py::object childrenToPython(const dravik::MetadataNode& node, size_t depth);

// A leaf gives its value or None. At MAX_METADATA_DEPTH a node with children becomes {"@omitted":
// child count} and its own value is dropped. Children alone come back unchanged; when the node
// also has a value, the value goes under "@value", list children go under "@items", and dict keys
// sit beside "@value".
py::object nodeToPython(const dravik::MetadataNode& node, size_t depth)
{
    py::object value = node.hasValue() ? valueToPython(*node.value()) : py::none();
    if (node.childCount() == 0) {
        return value;
    }
    if (depth >= MAX_METADATA_DEPTH) {
        py::dict cut;
        cut["@omitted"] = node.childCount();
        return std::move(cut);
    }
    py::object children = childrenToPython(node, depth + 1);
    if (!node.hasValue()) {
        return children;
    }
    py::dict both;
    both["@value"] = value;
    if (py::isinstance<py::list>(children)) {
        both["@items"] = children;
    } else {
        for (auto item : py::reinterpret_borrow<py::dict>(children)) {
            both[item.first] = item.second;
        }
    }
    return std::move(both);
}

// Names are counted first, so a name seen once maps straight to its child and a repeated name
// gathers a list: children a, b, a give {"a": [first, third], "b": second}. When no child has a
// name, the result is a list in order.
py::object childrenToPython(const dravik::MetadataNode& node, size_t depth)
{
    bool unnamed = true;
    std::map<std::string, size_t> counts;
    for (const auto& child : node.children()) {
        unnamed = unnamed && child->name().empty();
        ++counts[child->name()];
    }
    if (unnamed) {
        py::list items;
        for (const auto& child : node.children()) {
            items.append(nodeToPython(*child, depth));
        }
        return std::move(items);
    }
    py::dict named;
    for (const auto& child : node.children()) {
        py::object key = textOf(child->name());
        py::object converted = nodeToPython(*child, depth);
        if (counts[child->name()] == 1) {
            named[key] = converted;
        } else {
            if (!named.contains(key)) {
                named[key] = py::list();
            }
            named[key].cast<py::list>().append(converted);
        }
    }
    return std::move(named);
}

void addChildren(dravik::MetadataNode& parent, const py::handle& value, size_t depth);

// The depth check comes first, so a tree past the limit throws instead of being cut. A dict gives
// a node valued by "@value" (absent or None meaning no value), with its other keys as children. A
// non-empty sequence holding only dicts gives one unnamed child per dict. Anything else, empty
// lists included, becomes a leaf through valueFromPython.
std::shared_ptr<dravik::MetadataNode> nodeFromPython(const std::string& name, const py::handle& value, size_t depth)
{
    if (depth >= MAX_METADATA_DEPTH) {
        throw dravik::InvalidArgument("Metadata nested too deep");
    }
    if (value.is_none()) {
        return dravik::MetadataNodeFactory::create(name, nullptr);
    }
    if (py::isinstance<py::dict>(value)) {
        auto dict = py::reinterpret_borrow<py::dict>(value);
        std::shared_ptr<dravik::VariantDataValue> own;
        if (dict.contains("@value") && !dict["@value"].is_none()) {
            own = valueFromPython(dict["@value"]);
        }
        auto node = dravik::MetadataNodeFactory::create(name, own);
        addChildren(*node, value, depth + 1);
        return node;
    }
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        auto items = py::reinterpret_borrow<py::sequence>(value);
        bool allDicts = items.size() != 0;
        for (auto item : items) {
            allDicts = allDicts && py::isinstance<py::dict>(item);
        }
        if (allDicts) {
            auto node = dravik::MetadataNodeFactory::create(name, nullptr);
            addChildren(*node, value, depth + 1);
            return node;
        }
    }
    return dravik::MetadataNodeFactory::create(name, valueFromPython(value));
}

// "@value" is skipped because nodeFromPython has already used it. "@items" entries join the parent
// at the same depth, so what nodeToPython emits for a node with a value and list children reads
// back as one node. Elements of a sequence become unnamed children.
void addChildren(dravik::MetadataNode& parent, const py::handle& value, size_t depth)
{
    if (py::isinstance<py::dict>(value)) {
        for (auto item : py::reinterpret_borrow<py::dict>(value)) {
            const std::string key = py::str(item.first);
            if (key == "@value") {
                continue;
            }
            if (key == "@items") {
                addChildren(parent, item.second, depth);
            } else if (py::isinstance<py::list>(item.second) && py::len(item.second) != 0
                       && py::isinstance<py::dict>(py::reinterpret_borrow<py::list>(item.second)[0])) {
                // Children of one name read back as a list of them.
                for (auto child : py::reinterpret_borrow<py::list>(item.second)) {
                    // Only the first element decides; a later element that is not a dict still
                    // becomes a leaf child of the same name.
                    parent.addChild(nodeFromPython(key, child, depth));
                }
            } else {
                parent.addChild(nodeFromPython(key, item.second, depth));
            }
        }
        return;
    }
    for (auto child : py::reinterpret_borrow<py::sequence>(value)) {
        parent.addChild(nodeFromPython("", child, depth));
    }
}

/// `item` as a T; a number T cannot hold is refused, naming it.
template <typename T>
T numberOf(const py::handle& item)
{
    // pybind11 raises cast_error when the Python number does not fit T; it is rethrown as
    // InvalidArgument quoting the number.
    try {
        return item.cast<T>();
    } catch (const py::cast_error&) {
        throw dravik::InvalidArgument(
            fmt::format("The number {} does not fit in 64 bits", py::str(item).cast<std::string>()));
    }
}

template <typename T>
std::shared_ptr<dravik::VariantDataValue> numbersOf(const py::sequence& items)
{
    std::vector<T> numbers;
    numbers.reserve(items.size());
    for (auto item : items) {
        numbers.push_back(numberOf<T>(item));
    }
    return dravik::VariantDataValueFactory::create(numbers);
}

} // namespace

// Decoding with "replace" turns invalid UTF-8 into U+FFFD instead of failing. A null result means
// Python has an error set, which is rethrown as error_already_set.
py::object textOf(const std::string& text)
{
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "replace");
    if (decoded == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(decoded);
}

// Returns one component's dtype and the number of components per element. A complex type needs 32-
// or 64-bit float parts and counts as a single component spanning both, so 32-bit parts give
// "=c8". Otherwise a three-component 8-bit unsigned type gives ("=u1", 3).
NumpyElement numpyElement(const dravik::DataType& type)
{
    const dravik::DataType scalar = type.extractScalarType();
    if (type.isComplex()) {
        if (kindOf(scalar) != 'f' || (scalar.bitDepth() != 32 && scalar.bitDepth() != 64)) {
            throw dravik::InvalidArgument(fmt::format("Elements of {} have no numpy type", type.toString()));
        }
        return {py::dtype(fmt::format("=c{}", scalar.bitDepth() / 4)), 1};
    }
    return {scalarDtype(scalar, type), type.elementCount()};
}

// Reverses numpyElement, taking the bit count from itemsize. Bool is stored as 8-bit unsigned,
// floats need 32 or 64 bits, and complex must be a single component: complex64 becomes two 32-bit
// float parts flagged complex. Anything else reaches the throw that names the dtype.
dravik::DataType elementType(const py::dtype& dtype, uint32_t components)
{
    const char kind = dtype.kind();
    const auto bits = static_cast<uint32_t>(dtype.itemsize() * 8);
    if (components == 0) {
        throw dravik::InvalidArgument("An element needs at least one component");
    }
    switch (kind) {
    case 'b': return dravik::DataType(dravik::PrimitiveType::UNSIGNED_INTEGER, components, 8);
    case 'u': return dravik::DataType(dravik::PrimitiveType::UNSIGNED_INTEGER, components, bits);
    case 'i': return dravik::DataType(dravik::PrimitiveType::SIGNED_INTEGER, components, bits);
    case 'f':
        if (bits == 32 || bits == 64) {
            return dravik::DataType(dravik::PrimitiveType::FLOATING_POINT, components, bits);
        }
        break;
    case 'c':
        if ((bits == 64 || bits == 128) && components == 1) {
            return dravik::DataType(dravik::PrimitiveType::FLOATING_POINT, 2, bits / 2, true);
        }
        break;
    default: break;
    }
    throw dravik::InvalidArgument(fmt::format("Arrays of {} cannot be written",
                                              py::str(static_cast<const py::object&>(dtype)).cast<std::string>()));
}

// Exactly one string gives a str and any other count a list. Numbers dispatch on their component
// type to scalarOrArray, and a type that dispatchComponent does not handle gives None.
py::object valueToPython(const dravik::VariantDataValue& value)
{
    if (value.isString()) {
        if (value.size() == 1) {
            return textOf(value.strings().front());
        }
        py::list texts;
        for (const std::string& text : value.strings()) {
            texts.append(textOf(text));
        }
        return std::move(texts);
    }
    return dravik::dispatchComponent(
        value.dataType(), [&](auto tag) { return scalarOrArray<decltype(tag)>(value); },
        []() -> py::object { return py::none(); });
}

// bool is tested before int because Python's bool is an int, so True is stored as int64 1. An int
// tries int64 first, then uint64, so 2**63 is kept while 2**64 is refused by numberOf.
std::shared_ptr<dravik::VariantDataValue> valueFromPython(const py::handle& value)
{
    if (py::isinstance<py::str>(value)) {
        return dravik::VariantDataValueFactory::create(value.cast<std::string>());
    }
    if (py::isinstance<py::bool_>(value)) {
        return dravik::VariantDataValueFactory::create(int64_t(value.cast<bool>() ? 1 : 0));
    }
    if (py::isinstance<py::int_>(value)) {
        try {
            return dravik::VariantDataValueFactory::create(value.cast<int64_t>());
        } catch (const py::cast_error&) {
            return dravik::VariantDataValueFactory::create(numberOf<uint64_t>(value));
        }
    }
    if (py::isinstance<py::float_>(value)) {
        return dravik::VariantDataValueFactory::create(value.cast<double>());
    }
    // Anything with a dtype, numpy scalars included, becomes a C-ordered array. Object, unicode
    // and complex arrays are refused, and the rest are described by elementType with one
    // component.
    if (py::isinstance<py::array>(value) || py::hasattr(value, "dtype")) {
        py::array array = py::array::ensure(value, py::array::c_style | py::array::forcecast);
        if (!array || array.dtype().kind() == 'O' || array.dtype().kind() == 'U' || array.dtype().kind() == 'c') {
            throw dravik::InvalidArgument("A metadata or option array must hold real numbers");
        }
        const dravik::DataType type = elementType(array.dtype(), 1);
        // Casting to native byte order makes the bytes handed to create host-ordered, so a
        // big-endian int32 array is swapped before the copy.
        py::array native =
            py::array::ensure(array.attr("astype")(array.dtype().attr("newbyteorder")("=")), py::array::c_style);
        return dravik::VariantDataValueFactory::create(type, native.data(), static_cast<size_t>(native.size()));
    }
    if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
        auto items = py::reinterpret_borrow<py::sequence>(value);
        bool texts = true;
        bool integers = true;
        bool numbers = true;
        for (auto item : items) {
            const bool isText = py::isinstance<py::str>(item);
            const bool isInteger = py::isinstance<py::int_>(item) && !py::isinstance<py::bool_>(item);
            texts = texts && isText;
            integers = integers && isInteger;
            numbers = numbers && (isInteger || py::isinstance<py::float_>(item));
        }
        if (items.size() != 0 && texts) {
            std::vector<std::string> strings;
            for (auto item : items) {
                strings.push_back(item.cast<std::string>());
            }
            return dravik::VariantDataValueFactory::create(strings);
        }
        // Text and integer lists must be non-empty, so an empty list becomes an empty double
        // value. A mix such as [1, 2.5] becomes doubles, while a list holding a bool or any other
        // type reaches the throw.
        if (integers && items.size() != 0) {
            return numbersOf<int64_t>(items);
        }
        if (numbers) {
            return numbersOf<double>(items);
        }
    }
    throw dravik::InvalidArgument(
        fmt::format("A value must be a string, a number or a list of them, not {}",
                    py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>()));
}

// The root's own value is never emitted. A list result is wrapped under "@items", so the answer is
// always a dict.
py::object metadataToPython(const dravik::MetadataNode* root)
{
    if (root == nullptr || root->childCount() == 0) {
        return py::dict();
    }
    py::object children = childrenToPython(*root, 1);
    if (py::isinstance<py::dict>(children)) {
        return children;
    }
    py::dict wrapped;
    wrapped["@items"] = children;
    return std::move(wrapped);
}

// Always returns a valueless node named "root". Non-dict input is refused, and children start at
// depth 1, matching metadataToPython.
std::shared_ptr<dravik::MetadataNode> metadataFromPython(const py::handle& value)
{
    auto root = dravik::MetadataNodeFactory::create("root", nullptr);
    if (value.is_none()) {
        return root;
    }
    if (!py::isinstance<py::dict>(value)) {
        throw dravik::InvalidArgument("metadata must be a dict");
    }
    addChildren(*root, value, 1);
    return root;
}

// Per-axis calibrations cover dimensionCount axes. Axis names are listed only when the axes
// interpretation has exactly dimensionCount dimensions; otherwise the list stays empty.
py::dict propertiesToPython(const dravik::ImageProperties& properties, size_t dimensionCount)
{
    const auto& calibration = properties.calibration();
    const auto& info = properties.imageInfo();
    auto vector3 = [](const dravik::Vector3d& v) { return py::make_tuple(v[0], v[1], v[2]); };
    py::dict d;
    d["origin"] = vector3(calibration.origin());
    d["spacing"] = vector3(calibration.spacing());
    d["directions"] =
        py::make_tuple(vector3(calibration.directions().direction(0)), vector3(calibration.directions().direction(1)),
                       vector3(calibration.directions().direction(2)));
    d["unit"] = textOf(calibration.unit());
    py::list axisCalibrations;
    for (const auto& axis : properties.axisCalibrations(dimensionCount)) {
        axisCalibrations.append(py::make_tuple(axis.origin, axis.spacing, textOf(axis.unit)));
    }
    d["axisCalibrations"] = axisCalibrations;
    py::list axes;
    if (info.axesInterpretation().dimensionCount() == dimensionCount) {
        for (auto dimension : info.axesInterpretation().dimensions()) {
            axes.append(dravik::toString(dimension));
        }
    }
    d["axes"] = axes;
    d["interpretation"] = dravik::toString(info.interpretation());
    d["bitDepth"] = info.bitDepth();
    d["valueRange"] = py::make_tuple(info.valueRange()[0], info.valueRange()[1]);
    return d;
}

// Entries are read as int64 so that a negative one can be reported by `what`: (-1,) for "shape"
// gives "shape cannot be negative: -1". Entries above the int64 range are refused by numberOf.
dravik::VectorXu64 vectorFromPython(const py::sequence& values, const char* what)
{
    dravik::VectorXu64 result(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const auto value = numberOf<int64_t>(values[i]);
        if (value < 0) {
            throw dravik::InvalidArgument(fmt::format("{} cannot be negative: {}", what, value));
        }
        result[i] = static_cast<uint64_t>(value);
    }
    return result;
}

} // namespace quenza::python
