/*
 * Opens a zarr format 2 folder for reading. It gathers an array reader and image properties for
 * each resolution level, plus one metadata tree for the whole store. readStore accepts either a
 * bare array (.zarray at the root, read as one level) or a group (.zgroup). A group must carry
 * multiscales in its .zattrs, or be a bioformats2raw collection whose image 0 is read. For a
 * multiscale image, each level's dimension count, scale length, element type and shape are checked
 * against the axes and the finer level before its calibration is derived. Errors from the store's
 * JSON files are prefixed with that file's path.
 */
#include <OmeZarrStore.h>

#include <JsonFile.h>
#include <MetadataOfJson.h>
#include <Multiscales.h>
#include <OmeZarrCalibration.h>
#include <StoreLayout.h>
#include <StorePath.h>

#include <common/PluginLogger.h>

#include <dravik/Error.h>
#include <dravik/MetadataNodeFactory.h>

#include <fmt/format.h>

#include <filesystem>

namespace quenza::omezarr {

namespace fs = std::filesystem;

namespace {

/// Elements along the channel axis; 0 without one.
uint64_t channelCount(const std::vector<Axis>& axes, const ZarrArrayReader& array)
{
    // axes and shape are both in zarr order (slowest first), so one index names the same dimension
    // in both; the result is also 0 when the channel axis lies past the shape's end.
    const std::vector<uint64_t>& shape = array.meta().shape;
    for (size_t i = 0; i < axes.size() && i < shape.size(); ++i) {
        if (axes[i].type == "channel") {
            return shape[i];
        }
    }
    return 0;
}

bool isFile(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Errors of a file of the store name the file.
template <typename F>
auto inFile(const fs::path& file, F&& read)
{
    try {
        return read();
    } catch (const dravik::Error& e) {
        throw dravik::Error(fmt::format("{}: {}", file.string(), e.what()));
    }
}

// Arrays written before zarr recorded "dimension_separator" may nest their chunks anyway:
// the first chunk says which.
void findNestedChunks(const fs::path& folder, ZarrArrayMeta& meta)
{
    // Only an undeclared '.' separator is doubted. With one dimension a chunk key has no
    // separator, so both spellings name the same file.
    if (meta.separator != '.' || meta.shape.size() < 2) {
        return;
    }
    const std::vector<uint64_t> first(meta.shape.size(), 0);
    ZarrArrayMeta nested = meta;
    nested.separator = '/';
    // The all-zero chunk decides. The nested layout is chosen only when its dotted file is missing
    // and its nested one exists, so an array with no chunks written keeps '.'.
    if (!isFile(folder / meta.chunkKey(first)) && isFile(folder / nested.chunkKey(first))) {
        QUENZA_LOG_INFO("{}: chunks in nested folders, though its .zarray gives no dimension_separator",
                        folder.string());
        meta.separator = '/';
    }
}

std::shared_ptr<ZarrArrayReader> readArray(const fs::path& folder)
{
    const fs::path file = folder / ".zarray";
    if (!isFile(file)) {
        throw dravik::Error(fmt::format("Invalid OME-Zarr store: {} has no .zarray", folder.string()));
    }
    ZarrArrayMeta meta = inFile(file, [&] { return parseZarray(readJsonText(file.string(), ".zarray")); });
    findNestedChunks(folder, meta);
    return std::make_shared<ZarrArrayReader>(folder, std::move(meta));
}

/// A folder's .zattrs, parsed twice: to be read, and in the order of its text to be shown.
struct Attributes {
    nlohmann::json json;
    nlohmann::ordered_json ordered = nlohmann::ordered_json::object();
};

Attributes readAttributes(const fs::path& folder)
{
    const fs::path file = folder / ".zattrs";
    Attributes attributes;
    // A folder without .zattrs reads as empty objects, so lookups in the attributes find nothing
    // rather than failing.
    if (!isFile(file)) {
        attributes.json = nlohmann::json::object();
        return attributes;
    }
    const std::string text = inFile(file, [&] { return readJsonText(file.string(), ".zattrs"); });
    attributes.json = inFile(file, [&] { return parseJson(text, ".zattrs"); });
    // Both parses use the one text read, so the two views agree.
    attributes.ordered = parseOrderedJson(text, ".zattrs");
    return attributes;
}

void checkGroup(const fs::path& root)
{
    const fs::path file = root / ".zgroup";
    const nlohmann::json group = inFile(file, [&] { return readJsonFile(file.string(), ".zgroup"); });
    // A missing zarr_format reads as null, which is not 2, so it is refused like any other
    // version; a .zgroup that is not a JSON object is refused too.
    if (!group.is_object() || group.value("zarr_format", nlohmann::json()) != 2) {
        throw dravik::Error(fmt::format("Unsupported zarr group {}: only zarr_format 2 is read", file.string()));
    }
}

// The tree our writer kept in "quenza", else the attributes themselves under OME_ZARR.
std::shared_ptr<dravik::MetadataNode> metadataOf(const nlohmann::ordered_json& attributes)
{
    // A description that fails to parse is logged, and the raw attributes are shown instead, so
    // reading goes on.
    if (attributes.contains("quenza")) {
        try {
            return metadataOfDescription(attributes["quenza"]);
        } catch (const dravik::Error& e) {
            QUENZA_LOG_WARN("{}; the attributes are kept as they are", e.what());
        }
    }
    auto root = dravik::MetadataNodeFactory::create("root");
    root->addChild(metadataOfJson("OME_ZARR", attributes));
    return root;
}

void checkLevel(const ZarrArrayReader& level, const ZarrArrayReader& finer, size_t index)
{
    if (level.meta().dtype.type != finer.meta().dtype.type) {
        throw dravik::Error(fmt::format("Invalid OME-Zarr store: level {} holds {} elements, level {} {}", index,
                                        level.meta().dtype.text, index - 1, finer.meta().dtype.text));
    }
    // checkAxes has already run on both levels, so their shapes have the same length. On every
    // axis a level must be no larger than the finer one.
    for (size_t d = 0; d < level.shape().size(); ++d) {
        if (level.shape()[d] > finer.shape()[d]) {
            throw dravik::Error(fmt::format("Invalid OME-Zarr store: level {} of shape ({}) is larger than level {} "
                                            "of shape ({})",
                                            index, level.shape().toString(), index - 1, finer.shape().toString()));
        }
    }
}

void checkAxes(const std::vector<Axis>& axes, const ZarrArrayReader& array, const Dataset& dataset, size_t index)
{
    const size_t n = array.meta().shape.size();
    if (n != axes.size()) {
        throw dravik::Error(fmt::format("Invalid OME-Zarr store: level {} (\"{}\") has {} dimensions for {} axes",
                                        index, dataset.path, n, axes.size()));
    }
    // A scale is optional, but when present it needs one entry per dimension, since
    // levelProperties indexes it by dimension.
    if (!dataset.scale.empty() && dataset.scale.size() != n) {
        throw dravik::Error(fmt::format("Invalid OME-Zarr store: level {} (\"{}\") has {} dimensions and a scale of {}",
                                        index, dataset.path, n, dataset.scale.size()));
    }
}

// Stores before 0.4 may give no scale: a level then covers what the finest level covers.
Dataset withScale(Dataset dataset, const std::vector<Axis>& axes, const ZarrArrayReader& array,
                  const ZarrArrayReader& finest)
{
    if (!dataset.scale.empty()) {
        return dataset;
    }
    const size_t n = axes.size();
    dataset.scale.assign(n, 1.0);
    dataset.translation.assign(n, 0.0);
    // Each space axis gets the finest size divided by this level's size: a finest width of 1024
    // and a level width of 256 give scale 4. Other axes keep 1, as does a zero-sized axis, which
    // would divide by zero. The translation is set to 0 throughout.
    for (size_t z = 0; z < n; ++z) {
        const uint64_t size = array.meta().shape[z];
        if (axes[z].type == "space" && size != 0) {
            dataset.scale[z] = static_cast<double>(finest.meta().shape[z]) / static_cast<double>(size);
        }
    }
    return dataset;
}

StoreLevels readMultiscale(const fs::path& root, const Attributes& attributes)
{
    Multiscale multiscale = parseMultiscale(attributes.json);
    StoreLevels store;
    for (const Dataset& dataset : multiscale.datasets) {
        // All arrays are read first, since the default axes and the colour check need level 0's
        // shape.
        store.arrays.push_back(readArray(arrayFolder(root, dataset.path)));
    }
    if (multiscale.axes.empty()) {
        const size_t n = store.arrays.front()->meta().shape.size();
        if (n < 2 || n > 5) {
            throw dravik::Error(fmt::format("Invalid OME-Zarr store: {} dimensions (2 to 5 are read)", n));
        }
        multiscale.axes = defaultAxes(n);
    }
    // The presence of image-label alone marks a label image, and it wins over the colour check.
    const bool label = attributes.json.contains("image-label");
    // Colour components stored as channels, as this writer stores them: read as colour.
    const bool colour = isColourOmero(attributes.json.value("omero", nlohmann::json()),
                                      channelCount(multiscale.axes, *store.arrays.front()));
    for (size_t i = 0; i < store.arrays.size(); ++i) {
        const ZarrArrayReader& array = *store.arrays[i];
        // Checks run in level order, so checkLevel compares each level with the finer level
        // already checked.
        checkAxes(multiscale.axes, array, multiscale.datasets[i], i);
        if (i > 0) {
            checkLevel(array, *store.arrays[i - 1], i);
        }
        // When the store gives no scale for a level, it is derived from level 0, the front array.
        const Dataset dataset = withScale(multiscale.datasets[i], multiscale.axes, array, *store.arrays.front());
        store.properties.push_back(levelProperties(multiscale.axes, dataset, array.dataType()));
        if (label) {
            store.properties.back()->imageInfo().setInterpretation(dravik::ImageInterpretation::LABEL);
        } else if (colour) {
            store.properties.back()->imageInfo().setInterpretation(dravik::ImageInterpretation::RGB);
        }
    }
    // Metadata comes from the ordered parse, so the shown keys follow the file's order.
    store.metadata = metadataOf(attributes.ordered);
    return store;
}

StoreLevels readPlainArray(const fs::path& root)
{
    StoreLevels store;
    store.arrays.push_back(readArray(root));
    const ZarrArrayReader& array = *store.arrays.front();
    auto properties = dravik::ImageProperties::fromDataType(array.dataType());
    // A bare array has no OME axes, so its interpretation is the default for its dimension count,
    // and its calibration stays as fromDataType made it.
    properties->imageInfo().setAxesInterpretation(dravik::ImageType::defaultFor(array.shape().size()));
    store.properties.push_back(properties);
    store.metadata = metadataOf(readAttributes(root).ordered);
    return store;
}

// A group holding a multiscale image, or a collection converted by bioformats2raw whose
// first image is read (the others are left unread).
StoreLevels readGroup(const fs::path& root, bool collectionAllowed)
{
    checkGroup(root);
    const Attributes attributes = readAttributes(root);
    if (hasMultiscales(attributes.json)) {
        return readMultiscale(root, attributes);
    }
    // collectionAllowed is false for the nested call, so a collection inside a collection is not
    // followed.
    if (collectionAllowed && attributes.json.contains("bioformats2raw.layout")) {
        const fs::path first = arrayFolder(root, "0");
        // Image 0 of a collection must itself be a group; otherwise the group error below is
        // thrown.
        if (isFile(first / ".zgroup")) {
            QUENZA_LOG_INFO("{} holds a collection of images: its first one, 0, is read", root.string());
            return readGroup(first, false);
        }
    }
    throw dravik::Error(fmt::format("{} is a zarr group without a multiscale image (no \"multiscales\" in its .zattrs)",
                                    root.string()));
}

} // namespace

StoreLevels readStore(const std::string& path)
{
    const fs::path root(path);
    std::error_code ec;
    // With ec, filesystem errors do not throw; is_directory and exists then both report false, so
    // the message says the path does not exist.
    if (!fs::is_directory(root, ec)) {
        throw dravik::Error(fs::exists(root, ec) ? fmt::format("{} is not an OME-Zarr store: a store is a folder", path)
                                                 : fmt::format("{} does not exist", path));
    }
    // A .zarray at the root wins over a .zgroup, and the store is then read as one level.
    if (isFile(root / ".zarray")) {
        return readPlainArray(root);
    }
    if (!isFile(root / ".zgroup")) {
        throw dravik::Error(fmt::format("{} is not a zarr store: it holds neither .zgroup nor .zarray", path));
    }
    return readGroup(root, true);
}

} // namespace quenza::omezarr
