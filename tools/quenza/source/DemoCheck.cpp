/*
 * Compares what a format wrote with what was read back, returning the first difference as a
 * message, or an empty string when there is none. Images are checked in order: shape, type and raw
 * element bytes, then whichever calibration fields and metadata subtree ImageTraits says the
 * format keeps. Tables are checked by shape, column names, and then cells, with text compared
 * exactly and numbers within a tolerance. The anonymous-namespace helpers turn elements, positions
 * and metadata values into text for those messages.
 */
#include "DemoCheck.h"

#include "MetadataTree.h"
#include "ScalarType.h"
#include "TextFormat.h"

#include <dravik/ColumnUnitExtension.h>
#include <dravik/ImageProperties.h>
#include <dravik/MetadataNode.h>
#include <dravik/VariantDataValueConverter.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace quenza::cli {

namespace {

/// The symbol of a length unit written in one of its usual spellings; others as they are.
std::string unitSymbol(const std::string& unit)
{
    // Lookup is exact and case-sensitive, so a spelling not listed, such as "Micron", is returned
    // unchanged.
    static const std::map<std::string, std::string> symbols{
        {"um", "\xC2\xB5m"},
        {"micron", "\xC2\xB5m"},
        {"microns", "\xC2\xB5m"},
        {"micrometer", "\xC2\xB5m"},
        {"micrometre", "\xC2\xB5m"},
        {"\xCE\xBCm", "\xC2\xB5m"},
        {"nanometer", "nm"},
        {"nanometre", "nm"},
        {"A", "\xC3\x85"},
        {"angstrom", "\xC3\x85"},
        {"\xE2\x84\xAB", "\xC3\x85"},
        {"millimeter", "mm"},
        {"millimetre", "mm"},
        {"meter", "m"},
        {"metre", "m"},
    };
    const auto found = symbols.find(unit);
    return found == symbols.end() ? unit : found->second;
}

bool nearlyEqual(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b);
    }
    // The tolerance is 1e-9 relative, scaled by max(1, |a|, |b|), which makes it absolute near
    // zero: 1000 and 1000.0000005 differ by 5e-7, within 1e-6, so they count as equal. A NaN
    // matches only another NaN.
    return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

bool nearlyEqual(const dravik::Vector3d& a, const dravik::Vector3d& b)
{
    return nearlyEqual(a[0], b[0]) && nearlyEqual(a[1], b[1]) && nearlyEqual(a[2], b[2]);
}

std::string text(const dravik::Vector3d& v)
{
    return fmt::format("({}, {}, {})", v[0], v[1], v[2]);
}

std::string elementText(const dravik::DataType& type, const uint8_t* element)
{
    std::vector<std::string> parts;
    // Each component is copied out with memcpy, so the element pointer need not be aligned for T.
    withScalarType(type.extractScalarType(), [&](auto tag) {
        using T = decltype(tag);
        for (uint32_t c = 0; c < type.elementCount(); ++c) {
            T v;
            std::memcpy(&v, element + c * sizeof(T), sizeof(T));
            if constexpr (sizeof(T) == 1) {
                // One-byte types are widened to int first so they print as numbers rather than
                // characters.
                parts.push_back(std::to_string(static_cast<int>(v)));
            } else {
                parts.push_back(fmt::format("{}", v));
            }
        }
    });
    // A single-component element prints bare, a three-component one as "(1, 2, 3)".
    return parts.size() == 1 ? parts.front() : fmt::format("({})", fmt::join(parts, ", "));
}

// Splits a linear index with the first axis fastest: 1000 in shape (256, 256, 64) gives 1000 % 256
// = 232, then 3, then 0, so "(232, 3, 0)".
std::string positionText(uint64_t index, const dravik::VectorXu64& shape)
{
    std::vector<uint64_t> at;
    for (uint64_t s : shape) {
        at.push_back(index % s);
        index /= s;
    }
    return fmt::format("({})", fmt::join(at, ", "));
}

std::vector<uint8_t> allBytes(dravik::ImageView& image)
{
    std::vector<uint8_t> bytes(image.byteCount());
    image.readRegion(dravik::RegionXu64::fullRegion(image.shape()), bytes.data());
    return bytes;
}

std::string elementDifference(dravik::ImageView& written, const void* readBytes)
{
    const uint64_t size = written.byteCount();
    std::vector<uint8_t> copy;
    const uint8_t* expected = nullptr;
    // A dense in-memory image is compared in place; anything else is read into a packed copy first
    // so that both sides share the packed layout of readBytes, which must hold byteCount bytes.
    if (written.support(dravik::ImageCapability::MEMORY_ACCESS) && written.indexer().isDense()) {
        expected = static_cast<const uint8_t*>(written.bufferReadOnly());
    } else {
        copy = allBytes(written);
        expected = copy.data();
    }
    const auto* got = static_cast<const uint8_t*>(readBytes);
    if (std::memcmp(expected, got, size) == 0) {
        return "";
    }
    const uint64_t elementBytes = written.dataType().byteCount();
    uint64_t first = 0;
    // The first differing byte is found and mapped to its element: with 2-byte elements, byte 7
    // gives element 3, and both full elements are printed.
    while (first < size && expected[first] == got[first]) {
        ++first;
    }
    const uint64_t element = first / elementBytes;
    return fmt::format("element {}: wrote {}, read {}", positionText(element, written.shape()),
                       elementText(written.dataType(), expected + element * elementBytes),
                       elementText(written.dataType(), got + element * elementBytes));
}

std::string calibrationDifference(const dravik::ImageView& written, const dravik::ImageView& read,
                                  const ImageTraits& traits)
{
    const auto w = written.properties();
    const auto r = read.properties();
    // With no properties written there is nothing to compare; a reader without properties is a
    // difference only when the traits expect something to survive.
    if (!w) {
        return "";
    }
    const bool needed = traits.origin || traits.spacing || traits.directions || traits.unit || traits.interpretation;
    if (!r) {
        return needed ? "no image properties read back" : "";
    }
    const auto& wc = w->calibration();
    const auto& rc = r->calibration();
    if (traits.origin && !nearlyEqual(wc.origin(), rc.origin())) {
        return fmt::format("origin {} read back as {}", text(wc.origin()), text(rc.origin()));
    }
    if (traits.spacing && !nearlyEqual(wc.spacing(), rc.spacing())) {
        return fmt::format("spacing {} read back as {}", text(wc.spacing()), text(rc.spacing()));
    }
    if (traits.directions) {
        // All three axis directions are compared, each as a 3-vector with the same tolerance.
        for (size_t axis = 0; axis < 3; ++axis) {
            if (!nearlyEqual(wc.directions().direction(axis), rc.directions().direction(axis))) {
                return fmt::format("direction {} {} read back as {}", axis, text(wc.directions().direction(axis)),
                                   text(rc.directions().direction(axis)));
            }
        }
    }
    // Only the written unit is converted to a symbol before comparing; the read unit is taken as
    // it stands.
    if (traits.unit && (traits.unitAsSymbol ? unitSymbol(wc.unit()) : wc.unit()) != rc.unit()) {
        return fmt::format("unit \"{}\" read back as \"{}\"", printableText(wc.unit()), printableText(rc.unit()));
    }
    const auto wi = w->imageInfo().interpretation();
    const auto ri = r->imageInfo().interpretation();
    if (traits.interpretation && wi != ri) {
        return fmt::format("interpretation {} read back as {}", dravik::toString(wi), dravik::toString(ri));
    }
    return "";
}

bool sameValue(const dravik::VariantDataValue& a, const dravik::VariantDataValue& b)
{
    // A string matches only another string with the same strings; numeric values of any type are
    // compared exactly through their double arrays, with NaN matching NaN.
    if (a.isString() || b.isString()) {
        return a.isString() && b.isString() && a.strings() == b.strings();
    }
    const auto x = dravik::VariantDataValueConverter::toDoubleArray(a);
    const auto y = dravik::VariantDataValueConverter::toDoubleArray(b);
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](double p, double q) {
               return p == q || (std::isnan(p) && std::isnan(q));
           });
}

std::string metadataDifference(const dravik::ImageView& written, const dravik::ImageView& read,
                               const ImageTraits& traits)
{
    // An empty section name means the format keeps no metadata, and a section the writer never had
    // is not expected back.
    if (traits.metadataSection.empty()) {
        return "";
    }
    const auto writtenRoot = written.metadata();
    const auto section = writtenRoot ? writtenRoot->child(traits.metadataSection) : nullptr;
    if (!section) {
        return "";
    }
    const auto readRoot = read.metadata();
    const auto readSection = readRoot ? readRoot->child(traits.metadataSection) : nullptr;
    if (!readSection) {
        return fmt::format("metadata {} missing", traits.metadataSection);
    }
    // Both trees walked side by side, the read one looked up by name.
    std::vector<std::tuple<const dravik::MetadataNode*, const dravik::MetadataNode*, std::string>> pending{
        {section.get(), readSection.get(), traits.metadataSection}};
    while (!pending.empty()) {
        const auto [w, r, path] = pending.back();
        pending.pop_back();
        for (const auto& child : w->children()) {
            // In text-only mode, children without a string value are skipped, and the walk never
            // goes below the section's direct children.
            if (traits.textChildrenOnly && !(child->hasValue() && child->value()->isString())) {
                continue;
            }
            // Paths are built as "Section/child/grandchild" for the messages.
            const std::string childPath = path + "/" + child->name();
            const auto match = r->child(child->name());
            if (!match) {
                return fmt::format("metadata {} missing", printableText(childPath));
            }
            if (child->hasValue() && (!match->hasValue() || !sameValue(*child->value(), *match->value()))) {
                return fmt::format("metadata {} = {} read back as {}", printableText(childPath),
                                   metadataValueText(*child->value()),
                                   match->hasValue() ? metadataValueText(*match->value()) : "no value");
            }
            if (!traits.textChildrenOnly) {
                pending.emplace_back(child.get(), match.get(), childPath);
            }
        }
    }
    return "";
}

std::vector<double> numbersOf(dravik::DataFrameView& table, size_t column)
{
    const dravik::DataType type = table.columnDataType(column);
    // shape()[1] counts rows and shape()[0] counts columns, the same order the table messages use.
    const uint64_t rows = table.shape()[1];
    std::vector<double> numbers(rows);
    // The column is read in its own scalar type and then converted, so every numeric column
    // compares as doubles.
    withScalarType(type, [&](auto tag) {
        std::vector<decltype(tag)> cells(rows);
        table.read(column, 0, rows, cells.data());
        std::copy(cells.begin(), cells.end(), numbers.begin());
    });
    return numbers;
}

std::vector<std::string> textsOf(dravik::DataFrameView& table, size_t column)
{
    std::vector<std::string> cells(table.shape()[1]);
    table.read(column, 0, cells.size(), cells.data());
    return cells;
}

bool isText(const dravik::DataType& type)
{
    // Unknown column types count as text, so they are compared as strings.
    return type.isString() || type.isUnknown();
}

} // namespace

std::string firstImageDifference(dravik::ImageView& written, dravik::ImageView& read, const void* readBytes,
                                 const ImageTraits& traits)
{
    // Shape and type are settled first, which is what lets the byte comparison assume both sides
    // have the same size and layout.
    if (written.shape() != read.shape()) {
        return fmt::format("shape {} read back as {}", shapeText(written.shape()), shapeText(read.shape()));
    }
    if (written.dataType() != read.dataType()) {
        return fmt::format("type {} read back as {}", written.dataType().toString(), read.dataType().toString());
    }
    std::string difference = elementDifference(written, readBytes);
    if (difference.empty()) {
        difference = calibrationDifference(written, read, traits);
    }
    if (difference.empty()) {
        difference = metadataDifference(written, read, traits);
    }
    return difference;
}

std::string firstTableDifference(dravik::DataFrameView& written, dravik::DataFrameView& read, bool unitsInNames)
{
    const auto& ws = written.shape();
    const auto& rs = read.shape();
    if (ws != rs) {
        return fmt::format("table of {} columns x {} rows read back as {} x {}", ws[0], ws[1], rs[0], rs[1]);
    }
    std::shared_ptr<dravik::ColumnUnitExtension> units;
    // Looking up the unit extension may throw a dravik Error; the catch turns that into a table
    // without units.
    try {
        units = written.extension<dravik::ColumnUnitExtension>();
    } catch (const dravik::Error&) {
    }
    for (size_t c = 0; c < ws[0]; ++c) {
        std::string name = written.columnName(c);
        const std::string unit = units ? units->unit(c) : "";
        // With units in names, a column "Length" with unit "mm" is expected back as "Length (mm)".
        if (unitsInNames && !unit.empty()) {
            name += " (" + unit + ")";
        }
        if (read.columnName(c) != name) {
            return fmt::format("column {} named \"{}\" read back as \"{}\"", c, printableText(name),
                               printableText(read.columnName(c)));
        }
        const dravik::DataType wt = written.columnDataType(c);
        const dravik::DataType rt = read.columnDataType(c);
        // Columns have to agree on being text or numbers before any cell is compared.
        if (isText(wt) != isText(rt)) {
            return fmt::format("column {} of {} read back as {}", printableText(name), wt.toString(), rt.toString());
        }
        if (isText(wt)) {
            const auto a = textsOf(written, c);
            const auto b = textsOf(read, c);
            for (size_t row = 0; row < a.size(); ++row) {
                if (a[row] != b[row]) {
                    return fmt::format("row {}, column {}: wrote \"{}\", read \"{}\"", row, printableText(name),
                                       printableText(a[row]), printableText(b[row]));
                }
            }
            continue;
        }
        const auto a = numbersOf(written, c);
        const auto b = numbersOf(read, c);
        // Real numbers are written with six decimals.
        const double tolerance = wt.isFloatingPoint() ? 5e-7 : 0.0;
        for (size_t row = 0; row < a.size(); ++row) {
            // A NaN written has to come back as NaN; a NaN read where a number was written fails,
            // because the comparison with NaN is false.
            const bool same = std::isnan(a[row]) ? std::isnan(b[row])
                                                 : std::fabs(a[row] - b[row]) <= tolerance + 1e-12 * std::fabs(a[row]);
            if (!same) {
                return fmt::format("row {}, column {}: wrote {}, read {}", row, printableText(name), a[row], b[row]);
            }
        }
    }
    return "";
}

} // namespace quenza::cli
