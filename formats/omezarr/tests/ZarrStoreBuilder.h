/*
 * Builds zarr v2 stores on disk for the reader's tests. An ArrayPlan gives shape, chunking, dtype,
 * compressor JSON, separator, fill value and keys to leave out; sampleData makes the array's
 * element bytes; writeArray writes the .zarray text from zarrayText and then each chunk file,
 * which chunkBytes cuts from the data, pads, byte-swaps for '>' dtypes and encodes with the codec
 * compressorOf picks from the JSON. StoreTest gives each test its own empty folder to write into.
 */
#pragma once

// Stores spelled out by the reader's tests: JSON texts written as they are, arrays cut
// into chunk files by hand (edge chunks padded whole) and encoded with the codecs.

#include <ZarrCodec.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <complex>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace quenza::omezarr::test {

namespace fs = std::filesystem;

/// A zarr array as the tests write it; shapes slowest axis first.
struct ArrayPlan {
    ArrayPlan(std::vector<uint64_t> shape_, std::vector<uint64_t> chunks_, std::string dtype_ = "|u1",
              std::string compressor_ = R"({"id": "zlib", "level": 1})", std::string separator_ = ".",
              std::string fillValue_ = "0", std::set<std::string> missing_ = {})
        : shape(std::move(shape_))
        , chunks(std::move(chunks_))
        , dtype(std::move(dtype_))
        , compressor(std::move(compressor_))
        , separator(std::move(separator_))
        , fillValue(std::move(fillValue_))
        , missing(std::move(missing_))
    {
    }

    std::vector<uint64_t> shape;
    std::vector<uint64_t> chunks;
    std::string dtype;
    /// The compressor's JSON, "null" for none.
    std::string compressor;
    std::string separator;
    std::string fillValue;
    /// Chunk keys left unwritten.
    std::set<std::string> missing;
};

// Element count of a shape or chunk shape; an empty vector gives 1.
inline uint64_t product(const std::vector<uint64_t>& v)
{
    uint64_t p = 1;
    for (uint64_t x : v) {
        p *= x;
    }
    return p;
}

/// Bytes of one element (all components) of a dtype.
inline size_t elementBytes(const std::string& dtype)
{
    // The digits after the byte-order sign and kind letter, e.g. "<u2" gives 2 and "<c8" gives 8,
    // both complex parts together; std::stoul throws if none follow.
    const size_t n = std::stoul(dtype.substr(2));
    return n;
}

/// Distinct values of `count` elements of `dtype`, native (little-endian) order.
inline std::vector<uint8_t> sampleData(const std::string& dtype, uint64_t count)
{
    // The kind letter and the size pick the formula; element 3 of "<u2" becomes 3*37+11 = 122.
    const char kind = dtype[1];
    const size_t bytes = elementBytes(dtype);
    std::vector<uint8_t> data(count * bytes);
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* p = data.data() + i * bytes;
        const auto put = [p](auto v) { std::memcpy(p, &v, sizeof v); };
        const auto k = static_cast<int64_t>(i);
        if (kind == 'f' && bytes == 4) {
            put(static_cast<float>(k) * 0.5f - 3.0f);
        } else if (kind == 'f') {
            put(static_cast<double>(k) * 0.25 - 7.0);
        } else if (kind == 'c' && bytes == 8) {
            put(std::complex<float>(static_cast<float>(k), -static_cast<float>(k) * 2));
        } else if (kind == 'c') {
            put(std::complex<double>(static_cast<double>(k), 1.5));
        } else if (kind == 'i' && bytes == 2) {
            put(static_cast<int16_t>((k * 37) % 60000 - 30000));
        } else if (bytes == 2) {
            put(static_cast<uint16_t>(k * 37 + 11));
        } else if (bytes == 4) {
            put(static_cast<uint32_t>(k * 1000003));
        } else {
            put(static_cast<uint8_t>(k * 7 + 1));
        }
    }
    return data;
}

inline std::string joined(const std::vector<uint64_t>& v)
{
    // Comma-separated values for the JSON arrays, e.g. "5, 300, 7".
    return fmt::format("{}", fmt::join(v, ", "));
}

inline std::string zarrayText(const ArrayPlan& plan)
{
    // Doubled braces are literal braces for fmt; the compressor and fill value go in as raw JSON,
    // the dtype and separator as quoted strings.
    return fmt::format(R"({{"zarr_format": 2, "shape": [{}], "chunks": [{}], "dtype": "{}", "compressor": {},
    "fill_value": {}, "order": "C", "filters": null, "dimension_separator": "{}"}})",
                       joined(plan.shape), joined(plan.chunks), plan.dtype, plan.compressor, plan.fillValue,
                       plan.separator);
}

inline void writeFile(const fs::path& path, const std::string& bytes)
{
    // Parent folders are made first, so keys whose separator is '/' end up in nested folders.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // ASSERT_TRUE fails the test and returns from this void function when the write did not
    // succeed.
    ASSERT_TRUE(out.good()) << path;
}

inline void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// Picks the codec by substring: a blosc JSON uses zstd if the text names it and lz4 otherwise,
// shuffle 2 only if the exact text "\"shuffle\": 2" appears and 1 otherwise, and any text without
// blosc, gzip or zlib, such as "null", gives no compression.
inline Compressor compressorOf(const std::string& json)
{
    Compressor c;
    if (json.find("blosc") != std::string::npos) {
        c.id = "blosc";
        c.cname = json.find("zstd") != std::string::npos ? "zstd" : "lz4";
        c.shuffle = json.find("\"shuffle\": 2") != std::string::npos ? 2 : 1;
    } else if (json.find("gzip") != std::string::npos) {
        c.id = "gzip";
    } else if (json.find("zlib") != std::string::npos) {
        c.id = "zlib";
    }
    return c;
}

/// The chunk at `index` of `data` (C order, `plan.shape`), padded with 0xEE past the
/// array's end, as stored: byte-swapped for '>' dtypes, then compressed.
inline std::vector<uint8_t> chunkBytes(const ArrayPlan& plan, const std::vector<uint8_t>& data,
                                       const std::vector<uint64_t>& index)
{
    const size_t n = plan.shape.size();
    const size_t bytes = elementBytes(plan.dtype);
    std::vector<uint8_t> chunk(product(plan.chunks) * bytes, 0xEE);
    std::vector<uint64_t> at(n, 0);
    // Element e of the chunk is split into coordinates, last axis fastest, and each becomes a
    // coordinate in the whole array; with shape {5, 3}, chunks {2, 2} and index {2, 1}, e = 0
    // gives (4, 2) and row-major offset 4*3+2 = 14, while e = 1 gives column 3, past the edge.
    for (uint64_t e = 0; e < product(plan.chunks); ++e) {
        uint64_t rest = e;
        uint64_t offset = 0;
        bool inside = true;
        for (size_t d = n; d-- > 0;) {
            at[d] = index[d] * plan.chunks[d] + rest % plan.chunks[d];
            rest /= plan.chunks[d];
            inside = inside && at[d] < plan.shape[d];
        }
        for (size_t d = 0; d < n && inside; ++d) {
            offset = offset * plan.shape[d] + at[d];
        }
        // Elements past the array's end keep the 0xEE padding, so the edge chunk is still a whole
        // chunk.
        if (inside) {
            std::memcpy(chunk.data() + e * bytes, data.data() + offset * bytes, bytes);
        }
    }
    if (plan.dtype[0] == '>') {
        // Complex values are swapped one float part at a time, not as a single value.
        const size_t component = plan.dtype[1] == 'c' ? bytes / 2 : bytes;
        for (size_t i = 0; i < chunk.size(); i += component) {
            std::reverse(chunk.begin() + static_cast<long>(i), chunk.begin() + static_cast<long>(i + component));
        }
    }
    // The element size goes to the codec with the chunk.
    return compressChunk(compressorOf(plan.compressor), chunk.data(), chunk.size(), bytes);
}

/// Writes the array `plan` holding `data` into `folder`: its .zarray and every chunk file
/// but the missing ones.
inline void writeArray(const fs::path& folder, const ArrayPlan& plan, const std::vector<uint8_t>& data)
{
    writeFile(folder / ".zarray", zarrayText(plan));
    const size_t n = plan.shape.size();
    std::vector<uint64_t> counts(n);
    for (size_t d = 0; d < n; ++d) {
        // Chunk count per axis is rounded up so that partial edge chunks are written too.
        counts[d] = (plan.shape[d] + plan.chunks[d] - 1) / plan.chunks[d];
    }
    for (uint64_t c = 0; c < product(counts); ++c) {
        std::vector<uint64_t> index(n);
        uint64_t rest = c;
        // Chunk c is split into its per-axis index, last axis fastest, which matches chunkBytes's
        // order.
        for (size_t d = n; d-- > 0;) {
            index[d] = rest % counts[d];
            rest /= counts[d];
        }
        const std::string key = fmt::format("{}", fmt::join(index, plan.separator));
        // Keys named in the plan's missing set get no file at all.
        if (plan.missing.count(key) == 0) {
            writeFile(folder / key, chunkBytes(plan, data, index));
        }
    }
}

/// A fresh folder per test, removed afterwards.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the suite and test names keep folders of concurrent runs and of
        // different tests apart.
        m_dir = fs::path(::testing::TempDir())
            / fmt::format("omezarr_reader_{}_{}_{}", ::getpid(), info->test_suite_name(), info->name());
        // Clears anything a previous run left there before the test writes into it.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
};

} // namespace quenza::omezarr::test
