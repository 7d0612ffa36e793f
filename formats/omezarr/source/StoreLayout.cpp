/*
 * Builds the OME-Zarr description of a multiscale image: per-level zarr array metadata, the
 * multiscales entry with axes and scale and translation transforms, and omero display settings.
 * Helpers also normalise unit names and plan how many halved levels to make. halvedLevels and
 * automaticLevelCount work from the axes, halving only space axes, and every level takes its chunk
 * sizes from the axes. multiscalesJson names each level's dataset by its index, so level k lives
 * under path k.
 */
#include <StoreLayout.h>

#include <algorithm>
#include <cmath>

namespace quenza::omezarr {

using nlohmann::ordered_json;

namespace {

const char* kindName(AxisKind kind)
{
    // Any kind not matched above, SPACE included, is reported as space.
    switch (kind) {
    case AxisKind::TIME: return "time";
    case AxisKind::CHANNEL: return "channel";
    case AxisKind::SPACE: break;
    }
    return "space";
}

ordered_json axesJson(const std::vector<StoreAxis>& axes)
{
    ordered_json list = ordered_json::array();
    for (const StoreAxis& axis : axes) {
        ordered_json entry{{"name", axis.name}, {"type", kindName(axis.kind)}};
        // Units are written for space axes only, and only when one is known.
        if (axis.kind == AxisKind::SPACE && !axis.unit.empty()) {
            entry["unit"] = axis.unit;
        }
        list.push_back(entry);
    }
    return list;
}

ordered_json transformsJson(const StoreLevel& level)
{
    ordered_json transforms = ordered_json::array({{{"type", "scale"}, {"scale", level.scale}}});
    // The translation entry is left out when every offset is zero; the scale entry is always
    // present.
    if (std::any_of(level.translation.begin(), level.translation.end(), [](double t) { return t != 0.0; })) {
        transforms.push_back({{"type", "translation"}, {"translation", level.translation}});
    }
    return transforms;
}

} // namespace

size_t StoreLayout::spaceAxisCount() const
{
    return static_cast<size_t>(
        std::count_if(axes.begin(), axes.end(), [](const StoreAxis& a) { return a.kind == AxisKind::SPACE; }));
}

ZarrArrayMeta StoreLayout::arrayMeta(size_t level) const
{
    ZarrArrayMeta meta;
    meta.shape = levels[level].shape;
    meta.chunks = levels[level].chunks;
    meta.dtype = dtype;
    meta.compressor = compressor;
    // Zero fill matches the zero padding that PyramidBuilder gives partial edge chunks; the '/'
    // separator turns chunk indices into nested folders.
    meta.fillValue = 0;
    meta.separator = '/';
    return meta;
}

std::string udunitsName(const std::string& unit)
{
    // Each name, then the other spellings files use for it (micro as U+00B5 or U+03BC,
    // angstrom as U+00C5 or U+212B, British English).
    static const std::vector<std::vector<std::string>> spellings{
        {"micrometer", "µm", "\xce\xbcm", "um", "micron", "microns", "micrometre"},
        {"nanometer", "nm", "nanometre"},
        {"angstrom", "Å", "\xe2\x84\xab", "A"},
        {"millimeter", "mm", "millimetre"},
        {"centimeter", "cm", "centimetre"},
        {"meter", "m", "metre"},
        {"picometer", "pm", "picometre"},
    };
    for (const std::vector<std::string>& names : spellings) {
        // Matching is exact and case-sensitive, and the first entry of the matching group is
        // returned, so "um" gives "micrometer".
        if (std::find(names.begin(), names.end(), unit) != names.end()) {
            return names.front();
        }
    }
    // An unknown unit gives an empty string.
    return {};
}

std::vector<uint64_t> chunksFor(const std::vector<StoreAxis>& axes)
{
    std::vector<uint64_t> chunks(axes.size());
    for (size_t i = 0; i < axes.size(); ++i) {
        chunks[i] = axes[i].chunk;
    }
    return chunks;
}

std::vector<StoreLevel> halvedLevels(const std::vector<StoreAxis>& axes, const StoreLevel& first, uint32_t count,
                                     Downsampling how)
{
    std::vector<StoreLevel> levels{first};
    for (uint32_t k = 1; k < count; ++k) {
        // Each level starts from the one before so that shapes keep halving, while scale and
        // translation are recomputed from the first level.
        StoreLevel next = levels.back();
        const double factor = std::ldexp(1.0, static_cast<int>(k));
        for (size_t i = 0; i < axes.size(); ++i) {
            if (axes[i].kind != AxisKind::SPACE) {
                continue;
            }
            // Halving rounds up, so 5 becomes 3, then 2, then 1.
            next.shape[i] = (next.shape[i] + 1) / 2;
            // A first scale of 0.5 at k = 2 gives factor 4 and a scale of 2.
            next.scale[i] = first.scale[i] * factor;
            if (how == Downsampling::MEAN) {
                // With MEAN, a sample averages a block of factor inputs, so its centre shifts by
                // half of (factor - 1) input steps: scale 1 gives +0.5 at k = 1 and +1.5 at k = 2.
                // Otherwise the first level's translation carries over unchanged.
                next.translation[i] = first.translation[i] + first.scale[i] * (factor - 1.0) / 2.0;
            }
        }
        // Chunk sizes are taken from the axes again, not from the previous level.
        next.chunks = chunksFor(axes);
        levels.push_back(std::move(next));
    }
    return levels;
}

uint32_t automaticLevelCount(const std::vector<StoreAxis>& axes)
{
    uint32_t count = 1;
    for (const StoreAxis& axis : axes) {
        uint32_t needed = 1;
        // Halvings are counted until the axis fits in one chunk: size 1000 with chunk 256 goes
        // 1000, 500, 250, which needs 3 levels. Non-space axes stay at 1.
        for (uint64_t size = axis.size; axis.kind == AxisKind::SPACE && size > axis.chunk; size = (size + 1) / 2) {
            ++needed;
        }
        // The largest need over all axes decides, and at least one level is returned.
        count = std::max(count, needed);
    }
    return count;
}

ordered_json multiscalesJson(const StoreLayout& layout, const std::string& name)
{
    ordered_json datasets = ordered_json::array();
    for (size_t k = 0; k < layout.levels.size(); ++k) {
        datasets.push_back(
            {{"path", std::to_string(k)}, {"coordinateTransformations", transformsJson(layout.levels[k])}});
    }
    ordered_json entry;
    entry["version"] = "0.4";
    entry["name"] = name;
    entry["axes"] = axesJson(layout.axes);
    entry["datasets"] = datasets;
    // The result is wrapped in an array because multiscales is a list, here holding one entry.
    return ordered_json::array({entry});
}

ordered_json colourOmeroJson(uint64_t channels, const std::array<double, 2>& range)
{
    static const char* const colours[] = {"FF0000", "00FF00", "0000FF", "FFFFFF"};
    static const char* const labels[] = {"red", "green", "blue", "alpha"};
    // The window's start and end and its min and max are all taken from the value range.
    const ordered_json window{{"start", range[0]}, {"end", range[1]}, {"min", range[0]}, {"max", range[1]}};
    ordered_json list = ordered_json::array();
    // At most four channels are described; the fourth is alpha, white and inactive.
    for (uint64_t c = 0; c < channels && c < 4; ++c) {
        list.push_back({{"active", c < 3},
                        {"coefficient", 1.0},
                        {"color", colours[c]},
                        {"family", "linear"},
                        {"inverted", false},
                        {"label", labels[c]},
                        {"window", window}});
    }
    return {{"channels", list}, {"rdefs", {{"model", "color"}}}};
}

bool isColourOmero(const nlohmann::json& omero, uint64_t channels)
{
    // Only images of 3 or 4 channels can carry colour settings.
    if (!omero.is_object() || (channels != 3 && channels != 4)) {
        return false;
    }
    const auto rdefs = omero.find("rdefs");
    const auto list = omero.find("channels");
    if (rdefs == omero.end() || !rdefs->is_object() || rdefs->value("model", std::string()) != "color"
        || list == omero.end() || !list->is_array() || list->size() != channels) {
        return false;
    }
    static const char* const colours[] = {"FF0000", "00FF00", "0000FF"};
    // Only the colours of the first three channels are checked, so a fourth channel's entry may
    // hold anything.
    for (size_t c = 0; c < 3; ++c) {
        const nlohmann::json& channel = (*list)[c];
        if (!channel.is_object() || channel.value("color", std::string()) != colours[c]) {
            return false;
        }
    }
    return true;
}

ordered_json omeroJson(uint64_t channels, const std::array<double, 2>& range, const std::array<double, 2>& data)
{
    // Start and end show the data's own range, while min and max allow the full value range.
    const ordered_json window{{"start", data[0]}, {"end", data[1]}, {"min", range[0]}, {"max", range[1]}};
    ordered_json list = ordered_json::array();
    for (uint64_t c = 0; c < channels; ++c) {
        // Every channel is white and active; a single channel is labelled grey, and several are
        // labelled by index.
        list.push_back({{"active", true},
                        {"coefficient", 1.0},
                        {"color", "FFFFFF"},
                        {"family", "linear"},
                        {"inverted", false},
                        {"label", channels == 1 ? "grey" : "channel " + std::to_string(c)},
                        {"window", window}});
    }
    return {{"channels", list}, {"rdefs", {{"model", "greyscale"}}}};
}

} // namespace quenza::omezarr
