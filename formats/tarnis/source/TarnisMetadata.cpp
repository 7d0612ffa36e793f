/*
 * Converts the Tarnis header records (calibration, colour tables, segment blocks and the free-text
 * header) to and from dravik metadata trees. The update*With* functions write a parsed image
 * record into the TARNIS node. updateCalibration, updateLut and updateHeaderField go the other
 * way, filling records from a metadata tree, where a TIFF node takes precedence over the TARNIS
 * one. The extractMetadataValue overloads fetch typed values by path; on a missing or mistyped
 * value they return false and leave the target unchanged. Segment blocks are parsed with
 * bounds-checked cursor helpers that throw "Invalid segment" on any overrun.
 */
#include <TarnisMetadata.h>

#include <dravik/Error.h>
#include <dravik/MetadataNodeFactory.h>
#include <dravik/MetadataNodeHelper.h>
#include <dravik/VariantDataValue.h>
#include <dravik/VariantDataValueConverter.h>
#include <dravik/VariantDataValueFactory.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quenza::tarnis {

// TARNIS children with these names are skipped when the header text is rebuilt. Several of them
// are written as structured nodes by this file or the view.
const std::array<const char*, 10> s_listIgnoredMetadata = {"Calibration", "ColorType",     "From file", "FromFile",
                                                           "GridName",    INCOMPLETE_NODE, "Lut",       "Overlay",
                                                           "Segment",     "Version"};

namespace {

using dravik::MetadataNode;
using dravik::MetadataNodeFactory;
using dravik::MetadataNodeHelper;
using dravik::VariantDataValueFactory;

// Bytes skipped at the start of every segment set before its chain count, and the fixed width of
// each chain's label.
constexpr size_t SEGMENT_SET_SKIPPED = 112;
constexpr size_t SEGMENT_LABEL_SIZE = 50;

// An unrecognised mode is named "Unknown" instead of failing.
const char* modeName(int32_t mode)
{
    switch (mode) {
    case CAL_SQUARE: return "CAL_SQUARE";
    case CAL_RECT1: return "CAL_RECT1";
    case CAL_RECT2: return "CAL_RECT2";
    case CAL_RECT3: return "CAL_RECT3";
    default: return "Unknown";
    }
}

// Only codes 0 to 2 have names; any other type gives an empty string.
const char* intensityTypeName(int16_t type)
{
    switch (type) {
    case 0: return "Isolated";
    case 1: return "tray";
    case 2: return "interpolation";
    default: return "";
    }
}

// The child `name` of `node`, or a new one; `created` tells which, so that an existing
// child is not attached a second time.
std::shared_ptr<MetadataNode> childOrNew(const std::shared_ptr<MetadataNode>& node, const std::string& name,
                                         bool& created)
{
    std::shared_ptr<MetadataNode> child = node->child(name);
    created = !child;
    return child ? child : MetadataNodeFactory::create(name);
}

void addLeaf(const std::shared_ptr<MetadataNode>& parent, const std::string& name,
             std::shared_ptr<dravik::VariantDataValue> value)
{
    parent->addChild(MetadataNodeFactory::create(name, std::move(value)));
}

// Uses memcpy, so the cursor needs no alignment; values keep the byte order they have in the
// buffer. Fewer than sizeof(T) remaining bytes throws before the cursor moves.
template <typename T>
T take(const char*& cursor, const char* end)
{
    if (end - cursor < static_cast<std::ptrdiff_t>(sizeof(T))) {
        throw dravik::Error("Invalid segment");
    }
    T value;
    std::memcpy(&value, cursor, sizeof value);
    cursor += sizeof value;
    return value;
}

// A negative count is rejected as a malformed segment instead of being treated as zero.
int32_t takeCount(const char*& cursor, const char* end)
{
    const auto count = take<int32_t>(cursor, end);
    if (count < 0) {
        throw dravik::Error("Invalid segment");
    }
    return count;
}

// The length check comes first, so the cursor never moves past `end`.
void skipBytes(const char*& cursor, const char* end, size_t count)
{
    if (static_cast<size_t>(end - cursor) < count) {
        throw dravik::Error("Invalid segment");
    }
    cursor += count;
}

// Returns null both for a null root and for a missing node.
std::shared_ptr<const dravik::VariantDataValue> valueAt(const std::shared_ptr<const MetadataNode>& rootNode,
                                                        const std::string& path)
{
    if (!rootNode) {
        return nullptr;
    }
    auto node = MetadataNodeHelper::getNode(rootNode, path);
    return node ? node->value() : nullptr;
}

// Requires both a floating-point type and the exact bit depth, so a float array does not pass as
// doubles.
bool isFloatArray(const dravik::VariantDataValue& value, uint32_t bits)
{
    return value.dataType().primitiveType() == dravik::PrimitiveType::FLOATING_POINT
        && value.dataType().bitDepth() == bits;
}

// The first string of a string value, if it is one.
bool stringOf(const std::shared_ptr<const dravik::VariantDataValue>& value, std::string& text)
{
    if (!value || !value->isString() || value->strings().empty()) {
        return false;
    }
    text = value->strings().front();
    return true;
}

// Copies the first `maxCopy` of exactly `expected` 32-bit floats at `path`.
bool copyFloats(const std::shared_ptr<const MetadataNode>& rootNode, const std::string& path, float* dst,
                size_t expected, size_t maxCopy)
{
    // The stored size must equal `expected` exactly, but at most `maxCopy` floats are copied. For
    // example, expected 300 and maxCopy 256 copy 256.
    auto value = valueAt(rootNode, path);
    if (!value || !isFloatArray(*value, BIT_DEPTH_FLOAT) || value->size() != expected) {
        return false;
    }
    std::memcpy(dst, value->data(), std::min(expected, maxCopy) * sizeof(float));
    return true;
}

} // namespace

void computeCalib(int32_t c_mode, double* ima_size, const double* real_size, double* rxy)
{
    double* I = ima_size;
    const double* R = real_size;
    double* X = rxy;
    switch (c_mode) {
    // Square pixels: for example, R0 10 over I0 100 gives 0.1 on both axes with ratio 1.
    case CAL_SQUARE:
        X[0] = R[0] / I[0];
        X[1] = X[0];
        X[2] = 1.0;
        I[1] = I[0];
        I[2] = 0.0;
        I[4] = 0.0;
        I[5] = I[0];
        break;
    case CAL_RECT1:
        // This mode takes the aspect ratio X[2] as input and solves only for the y size, then x =
        // y·ratio.
        X[1] = std::sqrt(R[0] * R[0] / (X[2] * X[2] * I[1] * I[1] + I[2] * I[2]));
        X[0] = X[1] * X[2];
        break;
    case CAL_RECT2:
        // Independent axes: for example, R0 10 / I0 100 and R3 20 / I3 100 give 0.1 and 0.2, so
        // the ratio is 0.5.
        X[0] = R[0] / I[0];
        X[1] = R[3] / I[3];
        X[2] = X[0] / X[1];
        I[1] = I[0];
        I[2] = 0.0;
        I[4] = 0.0;
        I[5] = I[3];
        break;
    case CAL_RECT3: {
        // Solves a 2×2 linear system for the squared sizes. A zero determinant, or a squared size
        // that is not positive, leaves all three outputs at 0.
        X[0] = X[1] = X[2] = 0.0;
        const double det = I[1] * I[1] * I[5] * I[5] - I[2] * I[2] * I[4] * I[4];
        if (det == 0.0) {
            break;
        }
        const double sx2 = (R[0] * R[0] * I[5] * I[5] - R[3] * R[3] * I[2] * I[2]) / det;
        const double sy2 = (R[3] * R[3] * I[1] * I[1] - R[0] * R[0] * I[4] * I[4]) / det;
        if (sx2 > 0.0 && sy2 > 0.0) {
            X[0] = std::sqrt(sx2);
            X[1] = std::sqrt(sy2);
            X[2] = X[0] / X[1];
        }
        break;
    }
    default: throw dravik::Error(fmt::format("Unknown calibration mode ({0})", c_mode));
    }
}

// Splits the header on FIELD_SEPARATOR; each piece is a name, optionally followed by
// VALUE_SEPARATOR and a value. A name containing '/' creates nested nodes through createPath. A
// piece without a separator creates a node with no value.
void updateMetadataWithTarnisHeader(const std::shared_ptr<MetadataNode>& node, const std::string& header)
{
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, header, boost::algorithm::is_any_of(std::string(1, FIELD_SEPARATOR)));
    for (std::string& piece : pieces) {
        if (piece.empty() || piece.front() == '\0') {
            continue;
        }
        // A value ends at its first NUL: the block's terminator is not part of it.
        piece.resize(::strnlen(piece.c_str(), piece.size()));
        const size_t colon = piece.find(VALUE_SEPARATOR);
        const std::string name = piece.substr(0, colon);
        // A name of separators alone would address the "TARNIS" node itself.
        if (name.find_first_not_of('/') == std::string::npos) {
            continue;
        }
        if (colon == std::string::npos) {
            MetadataNodeHelper::createPath(node, name);
        } else {
            MetadataNodeHelper::createPath(node, name, VariantDataValueFactory::create(piece.substr(colon + 1)));
        }
    }
}

void updateMetadataWithCalibration(const std::shared_ptr<MetadataNode>& node, const mcalib& calibration)
{
    bool created = false;
    // The Calibration node is reused when present, and attached below only if it was created here.
    auto cal = childOrNew(node, "Calibration", created);
    MetadataNodeHelper::createPath(cal, "c_mode", VariantDataValueFactory::create(calibration.c_mode));
    MetadataNodeHelper::createPath(cal, "ModeName", VariantDataValueFactory::create(modeName(calibration.c_mode)));
    MetadataNodeHelper::createPath(cal, "ima_size", VariantDataValueFactory::create(calibration.ima_size, 6));
    MetadataNodeHelper::createPath(cal, "real_size", VariantDataValueFactory::create(calibration.real_size, 6));
    MetadataNodeHelper::createPath(cal, "ima_orig", VariantDataValueFactory::create(calibration.ima_orig, 2));
    MetadataNodeHelper::createPath(cal, "real_orig", VariantDataValueFactory::create(calibration.real_orig, 2));
    MetadataNodeHelper::createPath(cal, "rxy", VariantDataValueFactory::create(calibration.rxy, 4));
    const std::pair<const char*, std::string> texts[] = {
        {"c_name", fieldText(calibration.c_name, sizeof calibration.c_name)},
        {"cal_name", fieldText(calibration.cal_name, sizeof calibration.cal_name)},
        {"c_comments", fieldText(calibration.c_comments, sizeof calibration.c_comments)},
        {"c_unit", fieldText(calibration.c_unit, sizeof calibration.c_unit)},
    };
    // Empty text fields are left out instead of being stored as empty strings.
    for (const auto& [name, text] : texts) {
        if (!text.empty()) {
            MetadataNodeHelper::createPath(cal, name, VariantDataValueFactory::create(text));
        }
    }
    // The class count is clamped to the record's capacity, so a stored 300 writes only the first
    // GRAY_SCALE_CLASSES classes, and a negative count writes none.
    const int32_t classes = std::clamp(calibration.GrayScaleSize, 0, GRAY_SCALE_CLASSES);
    if (classes > 0) {
        auto intensity = MetadataNodeFactory::create("IntensityCalibration");
        const auto count = static_cast<size_t>(classes);
        addLeaf(intensity, "Type", VariantDataValueFactory::create(calibration.ClasseType));
        addLeaf(intensity, "TypeName", VariantDataValueFactory::create(intensityTypeName(calibration.ClasseType)));
        addLeaf(intensity, "GrayScaleSize", VariantDataValueFactory::create(classes));
        addLeaf(intensity, "Intensity", VariantDataValueFactory::create(calibration.ClasseDeb, count));
        addLeaf(intensity, "RealValue", VariantDataValueFactory::create(calibration.ClasseVal, count));
        const std::string unit = fieldText(calibration.GrayScaleUnit, sizeof calibration.GrayScaleUnit);
        if (!unit.empty()) {
            addLeaf(intensity, "Unit", VariantDataValueFactory::create(unit));
        }
        cal->addChild(intensity);
    }
    const std::string unitSequence = fieldText(calibration.unitSequence, sizeof calibration.unitSequence);
    if (!unitSequence.empty()) {
        MetadataNodeHelper::createPath(cal, "unitSequence", VariantDataValueFactory::create(unitSequence));
    }
    if (created) {
        node->addChild(cal);
    }
}

void updateMetadataWithLut(const std::shared_ptr<MetadataNode>& node, const std::vector<uint16_t>& lutR,
                           const std::vector<uint16_t>& lutG, const std::vector<uint16_t>& lutB)
{
    // With all three tables empty, no Lut node is created.
    if (lutR.empty() && lutG.empty() && lutB.empty()) {
        return;
    }
    bool created = false;
    auto lut = childOrNew(node, "Lut", created);
    const std::pair<const char*, const std::vector<uint16_t>*> tables[] = {{"LutR", &lutR},
                                                                           {"LutG", &lutG},
                                                                           {"LutB", &lutB}};
    for (const auto& [name, table] : tables) {
        if (!table->empty()) {
            MetadataNodeHelper::createPath(lut, name, VariantDataValueFactory::create(*table));
        }
    }
    if (created) {
        node->addChild(lut);
    }
}

// Each chain holds: id, point count, head count, four head values, tail count, four tail values, a
// close flag and a fixed label. Each of its points holds a type and five floats. Every field goes
// through the checked helpers, so a truncated buffer throws.
void updateMetadataWithOneSegment(const std::shared_ptr<MetadataNode>& segmentNode, const char*& pBuf, const char* end)
{
    skipBytes(pBuf, end, SEGMENT_SET_SKIPPED);
    const int32_t chainCount = takeCount(pBuf, end);
    const auto type = take<int32_t>(pBuf, end);
    addLeaf(segmentNode, "Number of chains", VariantDataValueFactory::create(chainCount));
    addLeaf(segmentNode, "Type", VariantDataValueFactory::create(type));
    for (int32_t i = 0; i < chainCount; ++i) {
        auto chain = MetadataNodeFactory::create("chain_" + std::to_string(i));
        addLeaf(chain, "Id", VariantDataValueFactory::create(take<int32_t>(pBuf, end)));
        const int32_t points = takeCount(pBuf, end);
        addLeaf(chain, "nb_pixels", VariantDataValueFactory::create(points));
        addLeaf(chain, "nb_chains_head", VariantDataValueFactory::create(take<int32_t>(pBuf, end)));
        // One array serves both the heads and the tails; each is stored before it is overwritten.
        int32_t ends[4];
        for (int32_t& value : ends) {
            value = take<int32_t>(pBuf, end);
        }
        addLeaf(chain, "heads", VariantDataValueFactory::create(ends, 4));
        addLeaf(chain, "nb_chains_tail", VariantDataValueFactory::create(take<int32_t>(pBuf, end)));
        for (int32_t& value : ends) {
            value = take<int32_t>(pBuf, end);
        }
        addLeaf(chain, "tails", VariantDataValueFactory::create(ends, 4));
        addLeaf(chain, "flag_close", VariantDataValueFactory::create(take<int32_t>(pBuf, end)));
        const char* label = pBuf;
        skipBytes(pBuf, end, SEGMENT_LABEL_SIZE);
        addLeaf(chain, "label", VariantDataValueFactory::create(fieldText(label, SEGMENT_LABEL_SIZE)));
        for (int32_t j = 0; j < points; ++j) {
            auto point = MetadataNodeFactory::create("segment_" + std::to_string(j));
            addLeaf(point, "type", VariantDataValueFactory::create(take<int32_t>(pBuf, end)));
            for (const char* name : {"x1", "y1", "x2", "y2", "mean"}) {
                addLeaf(point, name, VariantDataValueFactory::create(take<float>(pBuf, end)));
            }
            chain->addChild(point);
        }
        segmentNode->addChild(chain);
    }
}

// Sequences hold a count, then an id and a set per entry. 3D images hold a count, then per entry
// an axis byte (1, 2 or 3 for X, Y, Z), an id and a set. Any other image holds a single set
// directly under Segment.
void updateMetadataWithSegment(const std::shared_ptr<MetadataNode>& node, const std::vector<char>& segmentBuffer,
                               int32_t imageGType)
{
    if (segmentBuffer.empty()) {
        return;
    }
    bool created = false;
    auto segment = childOrNew(node, "Segment", created);
    const char* cursor = segmentBuffer.data();
    // `end` stops one byte short of the buffer, so the parser never consumes its last byte.
    const char* end = segmentBuffer.data() + segmentBuffer.size() - 1;
    // The sequence flag is tested first, so a 3D sequence uses the sequence layout.
    if ((imageGType & IM_SEQUENCE) != 0) {
        const int32_t count = takeCount(cursor, end);
        for (int32_t i = 0; i < count; ++i) {
            const auto id = take<int32_t>(cursor, end);
            auto entry = MetadataNodeFactory::create("segment_sequence_" + std::to_string(id));
            addLeaf(entry, "Id", VariantDataValueFactory::create(id));
            updateMetadataWithOneSegment(entry, cursor, end);
            segment->addChild(entry);
        }
    } else if ((imageGType & IM_3D) != 0) {
        const int32_t count = takeCount(cursor, end);
        for (int32_t i = 0; i < count; ++i) {
            const auto axis = take<int8_t>(cursor, end);
            const char* letter = axis == 1 ? "X" : axis == 2 ? "Y" : axis == 3 ? "Z" : nullptr;
            if (letter == nullptr) {
                throw dravik::Error(fmt::format("Unknown segment axis ({0})", static_cast<char>(axis)));
            }
            const auto id = take<int32_t>(cursor, end);
            auto entry = MetadataNodeFactory::create(std::string("segment_") + letter + std::to_string(id));
            addLeaf(entry, "Id", VariantDataValueFactory::create(id));
            updateMetadataWithOneSegment(entry, cursor, end);
            segment->addChild(entry);
        }
    } else {
        updateMetadataWithOneSegment(segment, cursor, end);
    }
    if (created) {
        node->addChild(segment);
    }
}

// Starts from initCalibration's defaults and copies the x, y and z spacing and origin only for
// axes present in `indexInShape`. Stored metadata may then override fields, and computeCalib
// finally recomputes `rxy` from the resulting sizes and mode.
void updateCalibration(mcalib& calibration, const dravik::SpatialCalibrationProperty& spatialCalibration,
                       const std::shared_ptr<const MetadataNode>& imageMetadataNode, const int8_t* indexInShape)
{
    initCalibration(calibration);
    const dravik::Vector3d& spacing = spatialCalibration.spacing();
    const dravik::Vector3d& origin = spatialCalibration.origin();
    if (indexInShape[0] >= 0) {
        calibration.rxy[0] = spacing[0];
        calibration.real_size[0] = spacing[0];
        calibration.real_orig[0] = origin[0];
    }
    if (indexInShape[1] >= 0) {
        calibration.rxy[1] = spacing[1];
        calibration.real_size[3] = spacing[1];
        calibration.real_orig[1] = origin[1];
    }
    // Different x and y sizes switch to the independent-axes mode; otherwise the default mode is
    // kept.
    if (calibration.real_size[0] != calibration.real_size[3]) {
        calibration.c_mode = CAL_RECT2;
    }
    if (indexInShape[2] >= 0) {
        calibration.deltaz = static_cast<float>(spacing[2]);
        calibration.oz = static_cast<float>(origin[2]);
    }
    setField(calibration.c_unit, sizeof calibration.c_unit, spatialCalibration.unit());
    if (imageMetadataNode) {
        updateCalibrationFromMetadata(calibration, imageMetadataNode);
    }
    computeCalib(calibration.c_mode, calibration.ima_size, calibration.real_size, calibration.rxy);
}

void updateCalibrationFromMetadata(mcalib& calibration, const std::shared_ptr<const MetadataNode>& rootNode)
{
    if (!rootNode) {
        return;
    }
    // When a TIFF node exists, only its resolution unit is used (2 gives inch, 3 gives cm), and
    // the TARNIS calibration is never consulted.
    if (rootNode->hasChild("TIFF")) {
        int32_t resolutionUnit = 0;
        if (extractMetadataValue(rootNode, "TIFF/ResolutionUnit", resolutionUnit)) {
            if (resolutionUnit == 2) {
                setField(calibration.c_unit, sizeof calibration.c_unit, "inch");
            } else if (resolutionUnit == 3) {
                setField(calibration.c_unit, sizeof calibration.c_unit, "cm");
            }
        }
        return;
    }
    std::shared_ptr<const MetadataNode> cal = MetadataNodeHelper::getNode(rootNode, "TARNIS/Calibration");
    if (!cal || cal->childCount() == 0) {
        return;
    }
    double stored[4];
    if (!extractMetadataValue(cal, "rxy", stored, 4)) {
        return;
    }
    // Only a calibration made for the image's current pixel sizes is carried over.
    const double* current = calibration.rxy;
    // The test is written as a negation, so a NaN stored size also rejects the calibration. Each
    // size must be within FACTOR_TOLERANCE_DOUBLE of the current one, relative to it.
    if (!(std::fabs(stored[0] - current[0]) <= FACTOR_TOLERANCE_DOUBLE * current[0]
          && std::fabs(stored[1] - current[1]) <= FACTOR_TOLERANCE_DOUBLE * current[1])) {
        return;
    }
    // Each extraction leaves its field unchanged when the value is missing or has the wrong type.
    extractMetadataValue(cal, "c_mode", calibration.c_mode);
    extractMetadataValue(cal, "ima_size", calibration.ima_size, 6);
    extractMetadataValue(cal, "real_size", calibration.real_size, 6);
    extractMetadataValue(cal, "ima_orig", calibration.ima_orig, 2);
    extractMetadataValue(cal, "real_orig", calibration.real_orig, 2);
    extractMetadataValue(cal, "c_name", calibration.c_name, sizeof calibration.c_name);
    extractMetadataValue(cal, "cal_name", calibration.cal_name, sizeof calibration.cal_name);
    extractMetadataValue(cal, "c_comments", calibration.c_comments, sizeof calibration.c_comments);
    // The image's own unit wins: the stored one only stands in for a missing unit.
    if (calibration.c_unit[0] == '\0') {
        extractMetadataValue(cal, "c_unit", calibration.c_unit, sizeof calibration.c_unit);
    }

    extractMetadataValue(cal, "IntensityCalibration/Type", calibration.ClasseType);
    // The current count is the default when no count is stored.
    int32_t declared = calibration.GrayScaleSize;
    extractMetadataValue(cal, "IntensityCalibration/GrayScaleSize", declared);
    // The record holds 256 classes: larger counts keep their first 256 classes.
    calibration.GrayScaleSize = std::clamp(declared, 0, GRAY_SCALE_CLASSES);
    // The arrays are copied only when their stored length equals the declared count. Otherwise the
    // clamped count is still set over whatever the arrays already held.
    if (declared > 0) {
        const auto count = static_cast<size_t>(declared);
        copyFloats(cal, "IntensityCalibration/Intensity", calibration.ClasseDeb, count, GRAY_SCALE_CLASSES);
        copyFloats(cal, "IntensityCalibration/RealValue", calibration.ClasseVal, count, GRAY_SCALE_CLASSES);
    }
    extractMetadataValue(cal, "IntensityCalibration/Unit", calibration.GrayScaleUnit, sizeof calibration.GrayScaleUnit);
    extractMetadataValue(cal, "unitSequence", calibration.unitSequence, sizeof calibration.unitSequence);
}

// A null or empty name becomes "unknown". Otherwise the name is cut to MAX_LENGTH_CALIBRATION_NAME
// and spaces become underscores. `cal_name` then receives the same bytes as `c_name`.
void updateCalibrationName(mcalib& calibration, const char* newName)
{
    std::string name = newName == nullptr ? std::string() : std::string(newName);
    if (name.empty()) {
        name = "unknown";
    } else {
        if (name.size() > MAX_LENGTH_CALIBRATION_NAME) {
            name.resize(MAX_LENGTH_CALIBRATION_NAME);
        }
        std::replace(name.begin(), name.end(), ' ', '_');
    }
    setField(calibration.c_name, sizeof calibration.c_name, name);
    std::memcpy(calibration.cal_name, calibration.c_name, sizeof calibration.cal_name);
}

// The outputs are cleared first, so every early return leaves empty tables. All three tables must
// exist, be UINT16 and have equal lengths, or none is copied. The name comes from the Lut node's
// own string value, if it has one.
void updateLut(std::string& lutName, std::vector<uint16_t>& lutR, std::vector<uint16_t>& lutG,
               std::vector<uint16_t>& lutB, const std::shared_ptr<const MetadataNode>& tarnisNode)
{
    lutName.clear();
    lutR.clear();
    lutG.clear();
    lutB.clear();
    if (!tarnisNode) {
        return;
    }
    std::shared_ptr<const MetadataNode> lut = tarnisNode->child("Lut");
    if (!lut) {
        return;
    }
    const dravik::DataType uint16Type(dravik::DataTypeId::UINT16);
    std::shared_ptr<const dravik::VariantDataValue> values[3];
    const char* names[3] = {"LutR", "LutG", "LutB"};
    for (size_t i = 0; i < 3; ++i) {
        auto child = lut->child(names[i]);
        values[i] = child ? child->value() : nullptr;
        if (!values[i] || !(values[i]->dataType() == uint16Type)) {
            return;
        }
    }
    if (values[1]->size() != values[0]->size() || values[2]->size() != values[0]->size()) {
        return;
    }
    stringOf(lut->value(), lutName);
    std::vector<uint16_t>* tables[3] = {&lutR, &lutG, &lutB};
    for (size_t i = 0; i < 3; ++i) {
        const auto* first = static_cast<const uint16_t*>(values[i]->data());
        tables[i]->assign(first, first + values[i]->size());
    }
}

// Produces the same FIELD_SEPARATOR / VALUE_SEPARATOR layout that updateMetadataWithTarnisHeader
// parses.
void addHeaderField(std::string& allHeader, const std::string& fieldName, const std::string& fieldValue)
{
    allHeader += fmt::format("{0}{1}{2}{3}", FIELD_SEPARATOR, fieldName, VALUE_SEPARATOR, fieldValue);
}

void updateHeaderFieldFromTarnisMetadata(std::string& allHeader, const std::shared_ptr<const MetadataNode>& tarnisNode)
{
    if (!tarnisNode) {
        return;
    }
    // Only direct, string-valued children are copied; nested nodes and non-string values are
    // skipped.
    for (const auto& child : tarnisNode->children()) {
        const bool ignored = std::any_of(s_listIgnoredMetadata.begin(), s_listIgnoredMetadata.end(),
                                         [&child](const char* name) { return child->name() == name; });
        std::string text;
        if (!ignored && stringOf(child->value(), text)) {
            addHeaderField(allHeader, child->name(), text);
        }
    }
}

void updateHeaderField(std::string& allHeader, const std::shared_ptr<const MetadataNode>& rootNode)
{
    if (!rootNode) {
        return;
    }
    std::shared_ptr<const MetadataNode> tiff = rootNode->child("TIFF");
    // A non-empty TIFF node takes precedence, and the function returns from this branch without
    // reading TARNIS.
    if (tiff && tiff->childCount() > 0) {
        std::string text;
        for (const char* name : {"Artist", "Copyright", "HostComputer", "Make", "Model", "Software"}) {
            if (extractMetadataValue(tiff, name, text)) {
                addHeaderField(allHeader, name, text);
            }
        }
        if (extractMetadataValue(tiff, "DateTime", text)) {
            addHeaderField(allHeader, "Date", text);
        }
        std::string description;
        if (!extractMetadataValue(tiff, "ImageDescription", description)) {
            return;
        }
        // Without VALUE_SEPARATOR, the whole description is a single comment.
        if (description.find(VALUE_SEPARATOR) == std::string::npos) {
            addHeaderField(allHeader, "Comments", description);
            return;
        }
        // Returns the text after a marker, minus one leading space.
        auto afterMarker = [](const std::string& whole, size_t at, size_t markerLength) {
            std::string rest = whole.substr(at + markerLength);
            if (!rest.empty() && rest.front() == ' ') {
                rest.erase(0, 1);
            }
            return rest;
        };
        const std::string processingMarker = "Processing:";
        const size_t processing = description.find(processingMarker);
        // For example, "Scan A Comments: good Processing: blur" gives Processing "blur" and leaves
        // "Scan A Comments: good ". The comment then becomes "good " + '\r' + "Scan A ".
        if (processing != std::string::npos) {
            addHeaderField(allHeader, "Processing", afterMarker(description, processing, processingMarker.size()));
            description.resize(processing);
        }
        if (description.empty()) {
            return;
        }
        const std::string commentsMarker = "Comments:";
        const size_t comments = description.find(commentsMarker);
        if (comments == std::string::npos) {
            addHeaderField(allHeader, "Comments", description);
            return;
        }
        std::string comment = afterMarker(description, comments, commentsMarker.size());
        if (comments != 0) {
            comment += '\r';
            comment += description.substr(0, comments);
        }
        addHeaderField(allHeader, "Comments", comment);
        return;
    }
    std::shared_ptr<const MetadataNode> tarnis = rootNode->child("TARNIS");
    if (tarnis && tarnis->childCount() > 0) {
        updateHeaderFieldFromTarnisMetadata(allHeader, tarnis);
    }
}

bool extractMetadataValue(const std::shared_ptr<const MetadataNode>& rootNode, const std::string& path, int16_t& value)
{
    auto stored = valueAt(rootNode, path);
    if (!stored) {
        return false;
    }
    // A conversion that throws is reported as false, and `value` keeps its old contents.
    try {
        value = dravik::VariantDataValueConverter::toInt16(*stored);
    } catch (const dravik::Error&) {
        return false;
    }
    return true;
}

bool extractMetadataValue(const std::shared_ptr<const MetadataNode>& rootNode, const std::string& path, int32_t& value)
{
    auto stored = valueAt(rootNode, path);
    if (!stored) {
        return false;
    }
    try {
        value = dravik::VariantDataValueConverter::toInt32(*stored);
    } catch (const dravik::Error&) {
        return false;
    }
    return true;
}

bool extractMetadataValue(const std::shared_ptr<const MetadataNode>& rootNode, const std::string& path, char* value,
                          size_t size)
{
    std::string text;
    if (value == nullptr || size == 0 || !stringOf(valueAt(rootNode, path), text)) {
        return false;
    }
    // The buffer is zero-filled and at most size - 1 bytes are copied, so the result is always
    // NUL-terminated. A longer text is cut silently; for example, size 8 turns "centimetre" into
    // "centime".
    std::memset(value, 0, size);
    std::memcpy(value, text.data(), std::min(text.size(), size - 1));
    return true;
}

bool extractMetadataValue(const std::shared_ptr<const MetadataNode>& rootNode, const std::string& path,
                          std::string& value)
{
    return stringOf(valueAt(rootNode, path), value);
}

bool extractMetadataValue(const std::shared_ptr<const MetadataNode>& rootNode, const std::string& path, float* value,
                          size_t count)
{
    // The stored array must hold exactly `count` 32-bit floats.
    return value != nullptr && copyFloats(rootNode, path, value, count, count);
}

bool extractMetadataValue(const std::shared_ptr<const MetadataNode>& rootNode, const std::string& path, double* value,
                          size_t count)
{
    auto stored = valueAt(rootNode, path);
    // Needs exactly `count` 64-bit floats; anything else leaves `value` untouched.
    if (value == nullptr || !stored || !isFloatArray(*stored, BIT_DEPTH_DOUBLE) || stored->size() != count) {
        return false;
    }
    std::memcpy(value, stored->data(), count * sizeof(double));
    return true;
}

} // namespace quenza::tarnis
