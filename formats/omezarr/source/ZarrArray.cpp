/*
 * Parses and writes zarr version 2 array metadata (the .zarray JSON), turning shape, chunks,
 * dtype, compressor, fill value and dimension separator into a ZarrArrayMeta and back again.
 * parseZarray checks the fields in a fixed order and throws on anything the reader cannot handle:
 * other formats, F order, filters, unknown compressors or dtypes. It also guards the total byte
 * size and the chunk ends against 64-bit overflow before capping the bytes in one chunk.
 * parseDtype maps numpy-style strings such as "<u2" onto dravik types, and dtypeOf goes the other
 * way by building such a string and parsing it. fillBytes turns the JSON fill value into the bytes
 * of one element, used wherever a chunk file is absent.
 */
#include <ZarrArray.h>

#include <JsonFile.h>

#include <dravik/Error.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace quenza::omezarr {

namespace {

// Upper bound on the dimension count that parseZarray accepts.
constexpr size_t MAX_DIMENSIONS = 32;

// Multiplies factor by every value and throws before any step would pass 2^64-1. A zero value
// makes the product zero without a check. For example, values {1000, 1000} with factor 2 give
// 2000000.
uint64_t checkedProduct(const std::vector<uint64_t>& values, uint64_t factor, const char* what)
{
    uint64_t product = factor;
    for (uint64_t v : values) {
        // Tests for overflow by dividing, so the overflowing product is never formed.
        if (v != 0 && product > std::numeric_limits<uint64_t>::max() / v) {
            throw dravik::Error(fmt::format("Invalid zarr array: its {} overflows 64 bits", what));
        }
        product *= v;
    }
    return product;
}

// With zeroAllowed false, each entry must be at least 1. This is the case for chunk extents, which
// later serve as divisors. A missing key or a non-list throws, and an empty list comes back empty.
std::vector<uint64_t> sizesOf(const nlohmann::json& json, const char* key, bool zeroAllowed)
{
    const auto found = json.find(key);
    if (found == json.end() || !found->is_array()) {
        throw dravik::Error(fmt::format("Invalid zarr array: \"{}\" must be a list of whole numbers", key));
    }
    std::vector<uint64_t> sizes;
    for (const auto& v : *found) {
        // The lower bound rejects negative numbers before they are read as unsigned.
        if (!v.is_number_integer() || v.get<int64_t>() < (zeroAllowed ? 0 : 1)) {
            throw dravik::Error(fmt::format("Invalid zarr array: \"{}\" holds {}, not a whole number {}", key, v.dump(),
                                            zeroAllowed ? "of at least 0" : "of at least 1"));
        }
        sizes.push_back(v.get<uint64_t>());
    }
    return sizes;
}

// A null compressor means the chunks are stored raw, shown by an empty id. zlib and gzip read
// "level" (default 1). blosc reads clevel 5, shuffle 1, blocksize 0 and cname lz4 when those keys
// are absent. Any other id throws.
Compressor compressorOf(const nlohmann::json& json)
{
    Compressor c;
    if (json.is_null()) {
        return c;
    }
    if (!json.is_object() || !json.contains("id") || !json["id"].is_string()) {
        throw dravik::Error("Invalid zarr array: \"compressor\" must be null or an object with an \"id\"");
    }
    c.id = json["id"].get<std::string>();
    // Returns the fallback for a missing key and throws for a value that is not a whole number.
    const auto integer = [&](const char* key, int64_t fallback) {
        const auto v = json.find(key);
        if (v == json.end()) {
            return fallback;
        }
        if (!v->is_number_integer()) {
            throw dravik::Error(fmt::format("Invalid zarr array: the compressor's \"{}\" is not a whole number", key));
        }
        return v->get<int64_t>();
    };
    if (c.id == "zlib" || c.id == "gzip") {
        c.level = static_cast<int>(integer("level", 1));
    } else if (c.id == "blosc") {
        c.level = static_cast<int>(integer("clevel", 5));
        c.shuffle = static_cast<int>(integer("shuffle", 1));
        const int64_t blocksize = integer("blocksize", 0);
        // Negative or zero block sizes become 0, which blosc treats as choosing the block size
        // itself.
        c.blocksize = blocksize > 0 ? static_cast<uint64_t>(blocksize) : 0;
        c.cname = json.value("cname", std::string("lz4"));
    } else {
        throw dravik::Error(
            fmt::format("Unsupported zarr compressor \"{}\": this reader knows zlib, gzip and blosc", c.id));
    }
    return c;
}

// Inverse of compressorOf: an empty id writes JSON null, blosc writes all five of its keys, and
// zlib or gzip write only id and level.
nlohmann::json compressorJson(const Compressor& c)
{
    if (c.id.empty()) {
        return nullptr;
    }
    if (c.id == "blosc") {
        return {{"id", "blosc"},
                {"cname", c.cname},
                {"clevel", c.level},
                {"shuffle", c.shuffle},
                {"blocksize", c.blocksize}};
    }
    return {{"id", c.id}, {"level", c.level}};
}

// Complex fill values are [real, imaginary].
std::vector<uint8_t> complexFillBytes(const nlohmann::json& fill, const dravik::DataType& type)
{
    // The bytes stay zero unless the fill is a list of exactly two numbers.
    std::vector<uint8_t> bytes(type.byteCount(), 0);
    if (!fill.is_array() || fill.size() != 2 || !fill[0].is_number() || !fill[1].is_number()) {
        return bytes;
    }
    for (size_t i = 0; i < 2; ++i) {
        const double part = fill[i].get<double>();
        // A bit depth of 32 writes each part as a float at offsets 0 and 4; otherwise each part is
        // a double at offsets 0 and 8.
        if (type.bitDepth() == 32) {
            const auto value = static_cast<float>(part);
            std::memcpy(bytes.data() + i * sizeof value, &value, sizeof value);
        } else {
            std::memcpy(bytes.data() + i * sizeof part, &part, sizeof part);
        }
    }
    return bytes;
}

} // namespace

// Chunk extents times element bytes, throwing on overflow. For example, chunks {1, 512, 512} of
// "<u2" give 524288.
uint64_t ZarrArrayMeta::chunkBytes() const
{
    return checkedProduct(chunks, dtype.type.byteCount(), "chunk size");
}

// Rounds up per dimension, so a partial edge chunk still counts. Shape 1000 with chunk 256 gives 3
// + 1 = 4, and shape 0 gives 0 chunks.
std::vector<uint64_t> ZarrArrayMeta::chunkCounts() const
{
    std::vector<uint64_t> counts(shape.size());
    for (size_t i = 0; i < shape.size(); ++i) {
        counts[i] = shape[i] / chunks[i] + (shape[i] % chunks[i] != 0 ? 1 : 0);
    }
    return counts;
}

// Joins the indices with the separator, so {0, 3, 7} with '/' gives "0/3/7". An empty index names
// the single chunk "0".
std::string ZarrArrayMeta::chunkKey(const std::vector<uint64_t>& index) const
{
    if (index.empty()) {
        return "0";
    }
    std::string key;
    for (size_t i = 0; i < index.size(); ++i) {
        if (i != 0) {
            key += separator;
        }
        key += std::to_string(index[i]);
    }
    return key;
}

// The first character gives the byte order, the second the kind, and the rest the byte count.
// "<u2" becomes little-endian unsigned 16-bit, and "|b1" becomes UINT8.
ZarrDataType parseDtype(const std::string& text)
{
    if (text.size() < 3 || (text[0] != '<' && text[0] != '>' && text[0] != '|')) {
        throw dravik::Error(fmt::format("Unsupported zarr dtype \"{}\"", text));
    }
    const char kind = text[1];
    size_t bytes = 0;
    try {
        size_t used = 0;
        bytes = std::stoul(text.substr(2), &used);
        // Trailing characters after the digits, as in "<f4x", zero the count so that no case
        // accepts it.
        if (used != text.size() - 2) {
            bytes = 0;
        }
    } catch (const std::exception&) {
        bytes = 0;
    }
    ZarrDataType d;
    d.text = text;
    d.bigEndian = text[0] == '>';
    // Computed even for a bad count; only the cases that check bytes use it.
    const auto bits = static_cast<uint32_t>(bytes * 8);
    switch (kind) {
    case 'b':
        if (bytes == 1) {
            d.type = dravik::DataTypeId::UINT8;
        }
        break;
    case 'u':
        if (bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8) {
            d.type = dravik::DataType(dravik::PrimitiveType::UNSIGNED_INTEGER, 1, bits);
        }
        break;
    case 'i':
        if (bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8) {
            d.type = dravik::DataType(dravik::PrimitiveType::SIGNED_INTEGER, 1, bits);
        }
        break;
    case 'f':
        if (bytes == 4 || bytes == 8) {
            d.type = dravik::DataType(dravik::PrimitiveType::FLOATING_POINT, 1, bits);
        }
        break;
    case 'c':
        if (bytes == 8) {
            d.type = dravik::DataTypeId::COMPLEX_FLOAT;
        } else if (bytes == 16) {
            d.type = dravik::DataTypeId::COMPLEX_DOUBLE;
        }
        break;
    default: break;
    }
    // Reached with an unknown type for an unknown kind or for a byte count the kind does not
    // allow, such as "<f2".
    if (d.type.isUnknown()) {
        throw dravik::Error(fmt::format("Unsupported zarr dtype \"{}\"", text));
    }
    d.bytes = (d.type.bitDepth() + 7) / 8;
    // One-byte types have no byte order, so clearing the flag keeps the reader from swapping them.
    if (d.bytes == 1) {
        d.bigEndian = false;
    }
    return d;
}

// Vector types are stored by their scalar. The text is always little-endian, or '|' for one byte.
// Parsing it again makes every field match what a file would give, so int16 yields "<i2" with
// bytes 2.
ZarrDataType dtypeOf(const dravik::DataType& type)
{
    const dravik::DataType scalar = type.isVector() ? type.extractScalarType() : type;
    const size_t bytes = scalar.byteCount();
    std::string text;
    if (scalar.isComplex()) {
        text = fmt::format("<c{}", bytes);
    } else if (scalar.isFloatingPoint()) {
        text = fmt::format("<f{}", bytes);
    } else if (scalar.primitiveType() == dravik::PrimitiveType::SIGNED_INTEGER) {
        text = bytes == 1 ? "|i1" : fmt::format("<i{}", bytes);
    } else if (scalar.primitiveType() == dravik::PrimitiveType::UNSIGNED_INTEGER) {
        text = bytes == 1 ? "|u1" : fmt::format("<u{}", bytes);
    } else {
        throw dravik::Error(fmt::format("OME-Zarr cannot store elements of type {}", type.toString()));
    }
    return parseDtype(text);
}

// Each check throws a dravik::Error naming the first field that is malformed or unsupported.
ZarrArrayMeta parseZarray(const std::string& text)
{
    const nlohmann::json json = parseJson(text, ".zarray");
    if (!json.is_object()) {
        throw dravik::Error("Invalid zarr array: its .zarray is not a JSON object");
    }
    // A missing zarr_format compares as null, so it fails like any value other than 2.
    if (json.value("zarr_format", nlohmann::json()) != 2) {
        throw dravik::Error("Unsupported zarr array: only zarr_format 2 is read");
    }
    ZarrArrayMeta meta;
    meta.shape = sizesOf(json, "shape", true);
    meta.chunks = sizesOf(json, "chunks", false);
    if (meta.shape.empty() || meta.shape.size() > MAX_DIMENSIONS) {
        throw dravik::Error(
            fmt::format("Invalid zarr array: {} dimensions (1 to {} are read)", meta.shape.size(), MAX_DIMENSIONS));
    }
    if (meta.chunks.size() != meta.shape.size()) {
        throw dravik::Error("Invalid zarr array: \"chunks\" and \"shape\" differ in length");
    }
    if (!json.contains("dtype") || !json["dtype"].is_string()) {
        throw dravik::Error("Unsupported zarr dtype: structured types are not read");
    }
    meta.dtype = parseDtype(json["dtype"].get<std::string>());
    if (json.value("order", std::string("C")) != "C") {
        throw dravik::Error("Unsupported zarr array: only order \"C\" is read");
    }
    // Absent, null or empty filters all mean no filter; any listed filter throws.
    if (json.contains("filters") && !json["filters"].is_null()
        && !(json["filters"].is_array() && json["filters"].empty())) {
        throw dravik::Error("Unsupported zarr array: filters are not read");
    }
    meta.compressor = compressorOf(json.value("compressor", nlohmann::json()));
    meta.fillValue = json.value("fill_value", nlohmann::json());
    // zarr version 2 defaults to "." when the key is absent.
    const std::string separator = json.value("dimension_separator", std::string("."));
    if (separator != "." && separator != "/") {
        throw dravik::Error(fmt::format("Invalid zarr array: dimension_separator \"{}\"", separator));
    }
    meta.separator = separator[0];
    // Only the overflow throw matters here; the product is discarded.
    checkedProduct(meta.shape, meta.dtype.type.byteCount(), "size in bytes");
    for (size_t i = 0; i < meta.shape.size(); ++i) {
        // Chunk boxes end past the shape: their ends must still be numbers.
        if (meta.shape[i] > std::numeric_limits<uint64_t>::max() - meta.chunks[i]) {
            throw dravik::Error("Invalid zarr array: its shape and chunks overflow 64 bits");
        }
    }
    // chunkBytes can itself throw on overflow before the cap is compared.
    if (meta.chunkBytes() > MAX_CHUNK_BYTES) {
        throw dravik::Error(fmt::format("Unsupported zarr array: a chunk of {} bytes is over the {} bytes read at once",
                                        meta.chunkBytes(), MAX_CHUNK_BYTES));
    }
    return meta;
}

// ordered_json keeps insertion order, so the keys come out alphabetically. Filters are always
// null, order is always "C", and the format is 2. The text is indented by 4 with a closing
// newline.
std::string zarrayText(const ZarrArrayMeta& meta)
{
    nlohmann::ordered_json json;
    json["chunks"] = meta.chunks;
    json["compressor"] = compressorJson(meta.compressor);
    json["dimension_separator"] = std::string(1, meta.separator);
    json["dtype"] = meta.dtype.text;
    json["fill_value"] = meta.fillValue;
    json["filters"] = nullptr;
    json["order"] = "C";
    json["shape"] = meta.shape;
    json["zarr_format"] = 2;
    return json.dump(4) + "\n";
}

// Returns one element's bytes. A null fill gives zeros. The strings "NaN", "Infinity" and
// "-Infinity" become those IEEE values, and any other string becomes 0.
std::vector<uint8_t> fillBytes(const ZarrArrayMeta& meta)
{
    const dravik::DataType& type = meta.dtype.type;
    std::vector<uint8_t> bytes(type.byteCount(), 0);
    const nlohmann::json& fill = meta.fillValue;
    if (fill.is_null()) {
        return bytes;
    }
    if (type.isComplex()) {
        return complexFillBytes(fill, type);
    }
    const auto put = [&](auto value) { std::memcpy(bytes.data(), &value, sizeof value); };
    double number = 0;
    if (fill.is_number()) {
        number = fill.get<double>();
    } else if (fill.is_boolean()) {
        number = fill.get<bool>() ? 1 : 0;
    } else if (fill.is_string()) {
        const std::string s = fill.get<std::string>();
        number = s == "NaN"    ? std::numeric_limits<double>::quiet_NaN()
            : s == "Infinity"  ? std::numeric_limits<double>::infinity()
            : s == "-Infinity" ? -std::numeric_limits<double>::infinity()
                               : 0.0;
    }
    // Float types store the double, narrowed to float when 32 bits wide.
    if (type.isFloatingPoint()) {
        if (type.bitDepth() == 32) {
            put(static_cast<float>(number));
        } else {
            put(number);
        }
        return bytes;
    }
    // Integers exactly, not through a double.
    const bool isSigned = type.primitiveType() == dravik::PrimitiveType::SIGNED_INTEGER;
    uint64_t raw = 0;
    // Unsigned is tested first so that values above the int64 maximum keep every bit. Negative
    // integers keep their two's-complement bits, so -1 for "<i2" yields FF FF.
    if (fill.is_number_unsigned()) {
        raw = fill.get<uint64_t>();
    } else if (fill.is_number_integer()) {
        raw = static_cast<uint64_t>(fill.get<int64_t>());
    } else if (!std::isnan(number)) {
        raw = isSigned ? static_cast<uint64_t>(static_cast<int64_t>(number)) : static_cast<uint64_t>(number);
    }
    std::memcpy(bytes.data(), &raw, bytes.size()); // little-endian hosts: the low bytes
    return bytes;
}

} // namespace quenza::omezarr
