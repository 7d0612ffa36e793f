/*
 * Reads the first image of an OME-Zarr "multiscales" attribute, versions 0.1 to 0.4: its axes, and
 * for each dataset its path, scale and translation. The multiscale's own transformation is
 * composed with each dataset's. Version 0.4 requires axes and per-dataset transformations; earlier
 * versions may leave them out, and defaultAxes then names the trailing axes of t, c, z, y, x by
 * the number of dimensions. Every refusal is a dravik::Error that says why.
 */
#include <Multiscales.h>

#include <dravik/Error.h>

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <set>

namespace quenza::omezarr {

namespace {

constexpr size_t MIN_AXES = 2;
constexpr size_t MAX_AXES = 5;

dravik::Error invalid(const std::string& why)
{
    return dravik::Error("Invalid OME-Zarr multiscales: " + why);
}

std::string typeOfName(const std::string& name)
{
    // When no type is given, it is inferred from the usual names. Any other name gets an empty
    // type.
    if (name == "x" || name == "y" || name == "z") {
        return "space";
    }
    if (name == "c") {
        return "channel";
    }
    return name == "t" ? "time" : "";
}

std::string optionalText(const nlohmann::json& object, const char* key, const std::string& where)
{
    const auto found = object.find(key);
    // An absent key and a null value both read as empty text.
    if (found == object.end() || found->is_null()) {
        return {};
    }
    if (!found->is_string()) {
        throw invalid(fmt::format("the \"{}\" of {} is not text", key, where));
    }
    return found->get<std::string>();
}

// Version 0.3 names the axes; 0.4 describes each one.
Axis axisOf(const nlohmann::json& entry, size_t index)
{
    const std::string where = fmt::format("axis {}", index);
    Axis axis;
    // A plain name is a 0.3 entry, and its type comes from the name alone.
    if (entry.is_string()) {
        axis.name = entry.get<std::string>();
        axis.type = typeOfName(axis.name);
        return axis;
    }
    if (!entry.is_object()) {
        throw invalid(where + " is neither a name nor an object");
    }
    axis.name = optionalText(entry, "name", where);
    axis.type = optionalText(entry, "type", where);
    axis.unit = optionalText(entry, "unit", where);
    if (axis.name.empty()) {
        throw invalid(where + " has no name");
    }
    if (axis.type.empty()) {
        axis.type = typeOfName(axis.name);
    }
    return axis;
}

std::vector<Axis> axesOf(const nlohmann::json& multiscale)
{
    const auto found = multiscale.find("axes");
    if (found == multiscale.end()) {
        // A missing "axes" gives no axes. parseMultiscale refuses that only for version 0.4.
        return {};
    }
    if (!found->is_array() || found->size() < MIN_AXES || found->size() > MAX_AXES) {
        throw invalid(fmt::format("\"axes\" must list {} to {} axes", MIN_AXES, MAX_AXES));
    }
    std::vector<Axis> axes;
    std::set<std::string> names;
    for (const auto& entry : *found) {
        axes.push_back(axisOf(entry, axes.size()));
        // Axis names must be unique.
        if (!names.insert(axes.back().name).second) {
            throw invalid(fmt::format("two axes are named \"{}\"", axes.back().name));
        }
    }
    return axes;
}

std::vector<double> numbersOf(const nlohmann::json& transform, const char* key, size_t count, bool positive)
{
    const auto found = transform.find(key);
    if (found == transform.end()) {
        // A transformation that refers to another file by "path" gets its own message, because
        // such values are not read.
        if (transform.contains("path")) {
            throw invalid(fmt::format("a {} kept in a file of its own is not read", key));
        }
        throw invalid(fmt::format("a \"{}\" transformation has no values", key));
    }
    // A count of 0 accepts any length. That happens when no axes were given, and a translation is
    // then held to the length of its scale.
    if (!found->is_array() || (count != 0 && found->size() != count)) {
        throw invalid(fmt::format("a \"{}\" transformation must hold {} numbers, one per axis", key, count));
    }
    std::vector<double> values;
    for (const auto& v : *found) {
        // Anything that is not a number becomes NaN, so it fails the finiteness test with the same
        // message. With `positive`, the !(number > 0) test also refuses zero.
        const double number = v.is_number() ? v.get<double>() : std::nan("");
        if (!std::isfinite(number) || (positive && !(number > 0))) {
            throw invalid(
                fmt::format("the {} {} is not a {}finite number", key, v.dump(), positive ? "positive " : ""));
        }
        values.push_back(number);
    }
    return values;
}

struct Transform {
    std::vector<double> scale;
    std::vector<double> translation;
};

// One scale, then at most one translation.
Transform transformOf(const nlohmann::json& list, size_t axes, const std::string& where)
{
    Transform t;
    // A transformation list holds one or two entries, checked by position in the loop below.
    if (!list.is_array() || list.empty() || list.size() > 2) {
        throw invalid(where + ": \"coordinateTransformations\" must be a scale, then optionally a translation");
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const nlohmann::json& entry = list[i];
        const std::string type = entry.is_object() ? entry.value("type", std::string()) : std::string();
        if (i == 0 && type == "scale") {
            t.scale = numbersOf(entry, "scale", axes, true);
        } else if (i == 1 && type == "translation") {
            t.translation = numbersOf(entry, "translation", t.scale.size(), false);
        } else {
            throw invalid(fmt::format("{}: transformation {} is \"{}\", where a {} is expected", where, i, type,
                                      i == 0 ? "scale" : "translation"));
        }
    }
    if (t.translation.empty()) {
        // A missing translation counts as zero on every axis.
        t.translation.assign(t.scale.size(), 0.0);
    }
    return t;
}

// The group's transformation applies to the coordinates the level's gives.
Transform composed(const Transform& level, const Transform& group)
{
    Transform t = level;
    for (size_t i = 0; i < t.scale.size(); ++i) {
        t.scale[i] = level.scale[i] * group.scale[i];
        // Applying the level's transformation, then the group's: a level scale of 2 with
        // translation 1, under a group scale of 0.5 with translation 10, gives scale 1 and
        // translation 1 × 0.5 + 10 = 10.5.
        t.translation[i] = level.translation[i] * group.scale[i] + group.translation[i];
    }
    return t;
}

Dataset datasetOf(const nlohmann::json& entry, size_t index, size_t axes, const Transform* group, bool required)
{
    const std::string where = fmt::format("dataset {}", index);
    if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) {
        throw invalid(where + " has no \"path\"");
    }
    Dataset dataset;
    dataset.path = entry["path"].get<std::string>();
    const auto transforms = entry.find("coordinateTransformations");
    if (transforms == entry.end()) {
        if (required) {
            throw invalid(where + " has no \"coordinateTransformations\"");
        }
        // With no transformations, the scale and translation stay empty. That is only allowed
        // before 0.4.
        return dataset;
    }
    Transform t = transformOf(*transforms, axes, where);
    if (group != nullptr) {
        // The group's transformation and the dataset's must cover the same number of axes, or
        // composing them would index past the shorter one.
        if (group->scale.size() != t.scale.size()) {
            throw invalid("the multiscale's own transformation and " + where + "'s differ in axes");
        }
        t = composed(t, *group);
    }
    dataset.scale = std::move(t.scale);
    dataset.translation = std::move(t.translation);
    return dataset;
}

std::string versionOf(const nlohmann::json& multiscale)
{
    const std::string version = optionalText(multiscale, "version", "the multiscale");
    // A missing version is accepted and counts as a version before 0.4.
    if (!version.empty() && version != "0.4" && version != "0.3" && version != "0.2" && version != "0.1") {
        throw dravik::Error(
            fmt::format("Unsupported OME-Zarr version \"{}\": versions 0.1 to 0.4 (zarr version 2) are read", version));
    }
    return version;
}

std::vector<Dataset> datasetsOf(const nlohmann::json& multiscale, size_t axes, bool required)
{
    const auto found = multiscale.find("datasets");
    if (found == multiscale.end() || !found->is_array() || found->empty()) {
        throw invalid("no \"datasets\"");
    }
    // The number of levels read is capped at MAX_LEVELS.
    if (found->size() > MAX_LEVELS) {
        throw invalid(fmt::format("{} datasets, more than the {} levels read", found->size(), MAX_LEVELS));
    }
    std::optional<Transform> group;
    if (const auto own = multiscale.find("coordinateTransformations"); own != multiscale.end()) {
        group = transformOf(*own, axes, "the multiscale");
    }
    std::vector<Dataset> datasets;
    for (const auto& entry : *found) {
        // datasets.size() before the push is the index of this entry, used in its messages.
        datasets.push_back(datasetOf(entry, datasets.size(), axes, group ? &*group : nullptr, required));
    }
    return datasets;
}

} // namespace

bool hasMultiscales(const nlohmann::json& zattrs)
{
    return zattrs.is_object() && zattrs.contains("multiscales");
}

Multiscale parseMultiscale(const nlohmann::json& zattrs)
{
    const auto found = zattrs.find("multiscales");
    // Only the first image of the list is read; any further ones are ignored.
    if (found == zattrs.end() || !found->is_array() || found->empty() || !found->front().is_object()) {
        throw invalid("\"multiscales\" must list at least one image");
    }
    const nlohmann::json& first = found->front();
    Multiscale multiscale;
    multiscale.version = versionOf(first);
    multiscale.axes = axesOf(first);
    // Before 0.4 the axes and the transformations were optional.
    const bool current = multiscale.version == "0.4";
    if (current && multiscale.axes.empty()) {
        throw invalid("no \"axes\"");
    }
    multiscale.datasets = datasetsOf(first, multiscale.axes.size(), current);
    return multiscale;
}

std::vector<Axis> defaultAxes(size_t dimensions)
{
    static const char* const names[] = {"t", "c", "z", "y", "x"};
    std::vector<Axis> axes;
    // Keeps the last `dimensions` names, at most five. With 3 dimensions, i runs from 2, giving z,
    // y, x; with 0, no axes.
    for (size_t i = 5 - std::min<size_t>(dimensions, 5); i < 5; ++i) {
        axes.push_back(Axis{names[i], typeOfName(names[i]), ""});
    }
    return axes;
}

} // namespace quenza::omezarr
