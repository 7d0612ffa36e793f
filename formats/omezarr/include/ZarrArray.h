#pragma once

// A zarr (version 2) array as its .zarray describes it, and the element types it can
// hold. Shapes here are in zarr's order, the slowest axis first; dravik's is the reverse.

#include <dravik/DataType.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quenza::omezarr {

/// How the elements of chunks are stored.
struct ZarrDataType {
    dravik::DataType type;
    /// Bytes of one element (of one component for complex numbers: 2 per element).
    size_t bytes = 1;
    /// True when stored big-endian ('>'); single bytes are neither.
    bool bigEndian = false;
    /// As .zarray spells it: "<u2", "|u1", ">f8", "<c8", "|b1".
    std::string text;
};

/// A chunk codec: "zlib", "gzip", "blosc" or none ("").
struct Compressor {
    std::string id;
    int level = 1;
    /// Blosc only: inner codec ("lz4", "zstd", "blosclz", "lz4hc", "zlib"), shuffle
    /// (0 none, 1 bytes, 2 bits) and block size (0: chosen by blosc).
    std::string cname;
    int shuffle = 1;
    uint64_t blocksize = 0;
};

struct ZarrArrayMeta {
    std::vector<uint64_t> shape;
    std::vector<uint64_t> chunks;
    ZarrDataType dtype;
    Compressor compressor;
    /// The value of elements of missing chunks, as stored (null reads as zero).
    nlohmann::json fillValue;
    /// '.' or '/': joins chunk indices into the chunk's file name.
    char separator = '.';

    /// Bytes of one whole chunk.
    uint64_t chunkBytes() const;
    /// Chunks along each axis.
    std::vector<uint64_t> chunkCounts() const;
    /// The file name of the chunk at `index` (one index per axis), relative to the array.
    std::string chunkKey(const std::vector<uint64_t>& index) const;
};

/// The element type of a .zarray dtype; dravik::Error for one this reader cannot hold
/// (structured types, strings, objects, sizes other than 1, 2, 4, 8 and 16 for complex).
ZarrDataType parseDtype(const std::string& text);
/// The little-endian dtype of a dravik type (its components for vectors).
ZarrDataType dtypeOf(const dravik::DataType& type);

/// Reads a .zarray text. Refuses with dravik::Error what cannot be read safely: another
/// zarr_format, order "F", filters, non-positive or overflowing sizes, a chunk over
/// MAX_CHUNK_BYTES, more than 32 dimensions, an unknown compressor.
ZarrArrayMeta parseZarray(const std::string& text);
/// The .zarray text of `meta` (order "C", filters null).
std::string zarrayText(const ZarrArrayMeta& meta);

/// The largest chunk a store may have: a chunk is decoded whole into memory.
constexpr uint64_t MAX_CHUNK_BYTES = uint64_t(1) << 31;
/// The largest JSON file read from a store.
constexpr uint64_t MAX_JSON_BYTES = uint64_t(64) << 20;

/// The fill value as the bytes of one element, in native byte order.
std::vector<uint8_t> fillBytes(const ZarrArrayMeta& meta);

} // namespace quenza::omezarr
