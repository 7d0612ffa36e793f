/*
 * Builds JSON descriptions of dravik views for the host, and can add SHA-256 checksums of their
 * content. describeFile puts file, plugin and format keys first, then copies in what describeView
 * returns. describeView picks a describer by the view's dynamic type, and describes each frame of
 * a multi-image view and each level of a lod view as a full image. Image checksums hash the raw
 * bytes read in slabs along the last axis. Data-frame checksums hash a tab-separated text
 * rendering of every row, and those rows are also emitted as JSON.
 */
#include <quenza/host/ViewDescription.h>

#include <quenza/MetadataJson.h>

#include <dravik/ImageProperties.h>
#include <dravik/LodImageView.h>
#include <dravik/MultiImageView.h>
#include <dravik/Providers.h>
#include <dravik/Region.h>
#include <dravik/ScalarDispatch.h>
#include <dravik/ViewOriginExtension.h>

#include <fmt/format.h>

#include <openssl/evp.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace quenza::host {

using nlohmann::ordered_json;

namespace {

// Bytes hashed per read of an image.
constexpr uint64_t HASH_SLAB_BYTES = 64ull << 20;

/// Calls `f` with element `i` of packed scalars of `type` at `data`, in its C++ type.
template <typename F>
void visitScalar(const dravik::DataType& type, const void* data, uint64_t i, F&& f)
{
    // Element i starts at byte i * sizeof(v): a float32 element 3 is read from bytes 12 to 15.
    // memcpy copies it out without assuming the buffer is aligned for that type.
    const auto* bytes = static_cast<const uint8_t*>(data);
    auto load = [&](auto tag) {
        decltype(tag) v;
        std::memcpy(&v, bytes + i * sizeof(v), sizeof(v));
        f(v);
    };
    // load receives a value of the C++ type that matches `type`. The second lambda handles types
    // the dispatch does not cover, so such a column throws an error naming its type.
    dravik::dispatchComponent(type, load, [&type] {
        throw dravik::Error(fmt::format("Values of type {} cannot be shown", type.toString()));
    });
}

// Renders one scalar as row text for the data-frame checksum, so any change here changes every
// such digest. NaN and infinities get fixed words. One-byte types go through int so they print as
// decimal numbers, for example 200 as "200".
template <typename T>
std::string textOf(T v)
{
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(v)) {
            return "nan";
        }
        if (std::isinf(v)) {
            return v > 0 ? "inf" : "-inf";
        }
        return fmt::format("{}", v);
    } else if constexpr (sizeof(T) == 1) {
        return fmt::format("{}", static_cast<int>(v));
    } else {
        return fmt::format("{}", v);
    }
}

ordered_json vectorJson(const dravik::Vector3d& v)
{
    return ordered_json::array({quenza::jsonNumber(v[0]), quenza::jsonNumber(v[1]), quenza::jsonNumber(v[2])});
}

// Returns JSON null when the view has no origin, so the "origin" key is present in every
// description.
ordered_json describeOrigin(dravik::View& view)
{
    auto origin = view.viewOrigin();
    if (!origin) {
        return nullptr;
    }
    ordered_json j;
    j["name"] = origin->displayName();
    j["dataOrigin"] = dravik::toString(origin->dataOrigin());
    j["parents"] = origin->parentCount();
    return j;
}

// Names follow the order of the table, not the set. A set holding WRITE and READ gives
// ["READ","WRITE"], and an empty set gives [].
ordered_json capabilityNames(const dravik::ImageCapabilitySet& caps)
{
    ordered_json names = ordered_json::array();
    const std::pair<dravik::ImageCapability, const char*> all[] = {
        {dravik::ImageCapability::READ, "READ"},
        {dravik::ImageCapability::WRITE, "WRITE"},
        {dravik::ImageCapability::RESHAPE, "RESHAPE"},
        {dravik::ImageCapability::MEMORY_ACCESS, "MEMORY_ACCESS"},
    };
    for (const auto& [cap, name] : all) {
        if (caps.has(cap)) {
            names.push_back(name);
        }
    }
    return names;
}

// Writes into an object the caller has already started. ordered_json keeps insertion order, so
// "view" and "origin" set by describeImage stay first.
void describeImageInto(ordered_json& j, dravik::ImageView& image, const DescribeOptions& options)
{
    j["shape"] = std::vector<uint64_t>(image.shape().begin(), image.shape().end());
    j["dataType"] = image.dataType().toString();
    j["capabilities"] = capabilityNames(image.capabilities());
    auto props = image.properties();
    // Without properties, both keys are still written as null, so readers always find them.
    if (props) {
        const auto& cal = props->calibration();
        ordered_json c;
        c["origin"] = vectorJson(cal.origin());
        c["spacing"] = vectorJson(cal.spacing());
        c["directions"] =
            ordered_json::array({vectorJson(cal.directions().direction(0)), vectorJson(cal.directions().direction(1)),
                                 vectorJson(cal.directions().direction(2))});
        c["unit"] = cal.unit();
        ordered_json perAxis = ordered_json::array();
        // Asks for one calibration per image dimension, so "axes" has as many entries as "shape".
        for (const dravik::AxisCalibration& axis : props->axisCalibrations(image.shape().size())) {
            ordered_json a;
            a["origin"] = quenza::jsonNumber(axis.origin);
            a["spacing"] = quenza::jsonNumber(axis.spacing);
            a["unit"] = axis.unit;
            perAxis.push_back(a);
        }
        c["axes"] = perAxis;
        j["calibration"] = c;
        const auto& info = props->imageInfo();
        ordered_json i;
        i["interpretation"] = dravik::toString(info.interpretation());
        ordered_json axes = ordered_json::array();
        for (auto d : info.axesInterpretation().dimensions()) {
            axes.push_back(dravik::toString(d));
        }
        i["axes"] = axes;
        i["bitDepth"] = info.bitDepth();
        i["valueRange"] =
            ordered_json::array({quenza::jsonNumber(info.valueRange()[0]), quenza::jsonNumber(info.valueRange()[1])});
        j["imageInfo"] = i;
    } else {
        j["calibration"] = nullptr;
        j["imageInfo"] = nullptr;
    }
    auto md = image.metadata();
    j["metadata"] = describeMetadata(md.get());
    // Reads the whole image, so this runs only when a checksum is requested.
    if (options.checksum) {
        j["sha256"] = imageSha256(image);
    }
}

ordered_json describeImage(dravik::ImageView& image, const DescribeOptions& options)
{
    ordered_json j;
    j["view"] = "image";
    j["origin"] = describeOrigin(image);
    describeImageInto(j, image, options);
    return j;
}

// Owns an OpenSSL digest context, which the unique_ptr deleter frees. hex() finishes the digest,
// so it is called once, after all updates.
class Sha256 {
public:
    Sha256()
        : m_context(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        // Throws if the context cannot be allocated or initialised, so update() always has a
        // started digest.
        if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1) {
            throw dravik::Error("Cannot start a SHA-256 digest");
        }
    }
    void update(const void* data, size_t size) { EVP_DigestUpdate(m_context.get(), data, size); }
    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context.get(), digest, &length);
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            // Each byte becomes two lowercase hex digits, so a 32-byte SHA-256 gives 64
            // characters.
            text += fmt::format("{:02x}", digest[i]);
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> m_context;
};

ordered_json describeDataFrame(dravik::DataFrameView& frame, const DescribeOptions& options)
{
    ordered_json j;
    j["view"] = "data-frame";
    j["origin"] = describeOrigin(frame);
    const auto& shape = frame.shape();
    // The first shape entry counts columns and the second counts rows. Missing entries count as 0,
    // which yields no columns or no rows.
    const uint64_t columns = shape.size() > 0 ? shape[0] : 0;
    const uint64_t rows = shape.size() > 1 ? shape[1] : 0;
    j["shape"] = ordered_json::array({columns, rows});
    ordered_json cols = ordered_json::array();
    for (uint64_t c = 0; c < columns; ++c) {
        ordered_json col;
        col["name"] = frame.columnName(c);
        col["dataType"] = frame.columnDataType(c).toString();
        // A column whose unit cannot be given throws dravik::Error. It is recorded as null rather
        // than failing the whole description.
        try {
            col["unit"] = frame.unit(c);
        } catch (const dravik::Error&) {
            col["unit"] = nullptr;
        }
        cols.push_back(col);
    }
    j["columns"] = cols;
    // Without a checksum no data is read, and the result has no "rows" or "sha256".
    if (!options.checksum) {
        return j;
    }
    // Column by column into memory, then row by row into JSON and text.
    std::vector<ordered_json> cells(rows, ordered_json::array());
    // lines[r] collects the text of row r across all columns.
    std::vector<std::string> lines(rows);
    for (uint64_t c = 0; c < columns; ++c) {
        const dravik::DataType type = frame.columnDataType(c);
        // String and unknown-typed columns are read as std::string values.
        const bool text = type.isString() || type.isUnknown();
        if (text) {
            std::vector<std::string> values(rows);
            frame.read(c, 0, rows, values.data());
            for (uint64_t r = 0; r < rows; ++r) {
                cells[r].push_back(values[r]);
                // A tab goes before every column except the first, so a row holding "a" and 3
                // becomes "a\t3".
                lines[r] += (c ? "\t" : "") + values[r];
            }
            continue;
        }
        const dravik::DataType scalar = type.extractScalarType();
        const uint64_t components = type.elementCount();
        // The buffer holds rows full elements. Row r, component k is scalar r * components + k: a
        // three-component float32 column at row 2, component 1 is scalar 7, at byte 28.
        std::vector<uint8_t> values(rows * type.byteCount());
        frame.read(c, 0, rows, values.data());
        for (uint64_t r = 0; r < rows; ++r) {
            ordered_json cell = ordered_json::array();
            std::string cellText;
            for (uint64_t k = 0; k < components; ++k) {
                visitScalar(scalar, values.data(), r * components + k, [&](auto v) {
                    cell.push_back(quenza::jsonOfScalar(v));
                    cellText += (k ? "," : "") + textOf(v);
                });
            }
            // A single-component cell is stored as the bare value, and a multi-component cell as
            // an array. In the text, components are joined by commas.
            cells[r].push_back(components == 1 ? cell[0] : cell);
            lines[r] += (c ? "\t" : "") + cellText;
        }
    }
    // Each row's text is hashed followed by "\n". A frame with no rows hashes no bytes.
    Sha256 sha;
    for (const std::string& line : lines) {
        sha.update(line.data(), line.size());
        sha.update("\n", 1);
    }
    j["rows"] = cells;
    j["sha256"] = sha.hex();
    return j;
}

} // namespace

// Checks types in the same order as describeView, so both agree on the kind.
std::string viewKind(dravik::View& view)
{
    if (dynamic_cast<dravik::ImageView*>(&view)) {
        return "image";
    }
    if (dynamic_cast<dravik::MultiImageView*>(&view)) {
        return "multi-image";
    }
    if (dynamic_cast<dravik::LodImageView*>(&view)) {
        return "lod";
    }
    if (dynamic_cast<dravik::DataFrameView*>(&view)) {
        return "data-frame";
    }
    return "unknown";
}

ordered_json describeView(dravik::View& view, const DescribeOptions& options)
{
    if (auto* image = dynamic_cast<dravik::ImageView*>(&view)) {
        return describeImage(*image, options);
    }
    if (auto* multi = dynamic_cast<dravik::MultiImageView*>(&view)) {
        ordered_json j;
        j["view"] = "multi-image";
        j["origin"] = describeOrigin(view);
        j["frameCount"] = multi->frameCount();
        auto md = multi->metadata();
        j["metadata"] = describeMetadata(md.get());
        ordered_json frames = ordered_json::array();
        for (uint64_t i = 0; i < multi->frameCount(); ++i) {
            // Each frame gets the same options, so with checksums on, every frame is hashed
            // separately.
            frames.push_back(describeImage(*multi->frame(i), options));
        }
        j["frames"] = frames;
        return j;
    }
    if (auto* lod = dynamic_cast<dravik::LodImageView*>(&view)) {
        ordered_json j;
        j["view"] = "lod";
        j["origin"] = describeOrigin(view);
        const auto range = lod->levelRange();
        j["levelRange"] = ordered_json::array({range[0], range[1]});
        ordered_json levels = ordered_json::array();
        // Both ends are included: a range of [0, 2] describes three levels.
        for (int64_t level = range[0]; level <= range[1]; ++level) {
            levels.push_back(describeImage(*lod->resolution(level), options));
        }
        j["levels"] = levels;
        return j;
    }
    if (auto* frame = dynamic_cast<dravik::DataFrameView*>(&view)) {
        return describeDataFrame(*frame, options);
    }
    // A view of no known kind gets only its kind and origin.
    ordered_json j;
    j["view"] = "unknown";
    j["origin"] = describeOrigin(view);
    return j;
}

ordered_json describeFile(const std::string& file, const std::string& plugin, const std::string& format,
                          const std::string& recognisedBy, dravik::View& view, const DescribeOptions& options)
{
    ordered_json doc;
    doc["schemaVersion"] = INFO_SCHEMA_VERSION;
    doc["file"] = file;
    doc["plugin"] = plugin;
    doc["format"] = format;
    doc["recognisedBy"] = recognisedBy;
    const ordered_json description = describeView(view, options);
    // The description's keys come after the header keys in the output order.
    for (const auto& [key, value] : description.items()) {
        doc[key] = value;
    }
    return doc;
}

ordered_json describeValue(const dravik::VariantDataValue& value)
{
    return describeValueJson(value);
}

ordered_json describeMetadata(const dravik::MetadataNode* root)
{
    return describeMetadataJson(root);
}

std::string imageSha256(dravik::ImageView& image)
{
    Sha256 sha;
    // An image with an empty region reads nothing and returns the digest of no bytes.
    const auto full = dravik::RegionXu64::fullRegion(image.shape());
    if (full.isEmpty()) {
        return sha.hex();
    }
    const size_t last = full.dimensionCount() - 1;
    const uint64_t sliceBytes = full.extractSliceFromAxis(last, 0).elementCount() * image.dataType().byteCount();
    // Slices are grouped so a read stays near HASH_SLAB_BYTES. A 512x512 float32 slice is 1 MiB,
    // giving 64 slices per read, and a slice larger than the slab gives 1. The inner max avoids
    // dividing by zero.
    const uint64_t slicesPerRead = std::max<uint64_t>(1, HASH_SLAB_BYTES / std::max<uint64_t>(sliceBytes, 1));
    std::vector<uint8_t> buffer;
    for (uint64_t z = 0; z < image.shape()[last]; z += slicesPerRead) {
        dravik::VectorXu64 origin(full.dimensionCount(), 0);
        dravik::VectorXu64 size = image.shape();
        origin[last] = z;
        // The last slab is shortened: with 100 slices and 64 per read, the reads cover 64 slices
        // and then 36.
        size[last] = std::min(slicesPerRead, image.shape()[last] - z);
        const dravik::RegionXu64 slab(origin, size);
        // The buffer is reused across slabs and only resized.
        buffer.resize(slab.elementCount() * image.dataType().byteCount());
        image.readRegion(slab, buffer.data());
        sha.update(buffer.data(), buffer.size());
    }
    return sha.hex();
}

std::string toJsonText(const ordered_json& document, int indent)
{
    // The replace handler substitutes invalid UTF-8 in strings instead of throwing. Passing false
    // for ensure_ascii keeps non-ASCII text as it is.
    return document.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace quenza::host
