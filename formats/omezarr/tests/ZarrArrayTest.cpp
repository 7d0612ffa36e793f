// The .zarray reader and writer, and the chunk codecs, on texts and bytes the tests spell out.

#include <ZarrArray.h>
#include <ZarrCodec.h>

#include <dravik/Error.h>

#include <gtest/gtest.h>

#include <numeric>

namespace quenza::omezarr::test {
namespace {

// Writes a uint16 zlib array with '/' as separator, reads it back, and checks what the reader
// derives: chunk counts round up per axis (5/2 gives 3, 300/128 gives 3, 7/7 gives 1), keys join
// the indices with the separator, and one chunk holds 2*128*7 elements of 2 bytes, 3584 bytes.
TEST(ZarrArray, ReadsWhatItWrites)
{
    ZarrArrayMeta meta;
    meta.shape = {5, 300, 7};
    meta.chunks = {2, 128, 7};
    meta.dtype = dtypeOf(dravik::DataTypeId::UINT16);
    meta.compressor.id = "zlib";
    meta.fillValue = 0;
    meta.separator = '/';
    const ZarrArrayMeta back = parseZarray(zarrayText(meta));
    EXPECT_EQ(back.shape, meta.shape);
    EXPECT_EQ(back.chunks, meta.chunks);
    EXPECT_EQ(back.dtype.text, "<u2");
    EXPECT_EQ(back.compressor.id, "zlib");
    EXPECT_EQ(back.separator, '/');
    EXPECT_EQ(back.chunkCounts(), (std::vector<uint64_t>{3, 3, 1}));
    EXPECT_EQ(back.chunkKey({2, 1, 0}), "2/1/0");
    EXPECT_EQ(back.chunkBytes(), 2u * 128 * 7 * 2);
}

// Each case pairs a dtype text with its element type and byte order; "|b1" is read as UINT8.
TEST(ZarrArray, DtypesAndTheirTypes)
{
    const struct {
        const char* text;
        dravik::DataType type;
        bool big;
    } cases[] = {
        {"|u1", dravik::DataTypeId::UINT8, false},         {"|i1", dravik::DataTypeId::INT8, false},
        {"<u2", dravik::DataTypeId::UINT16, false},        {">u2", dravik::DataTypeId::UINT16, true},
        {"<i4", dravik::DataTypeId::INT32, false},         {">i8", dravik::DataTypeId::INT64, true},
        {"<f4", dravik::DataTypeId::FLOAT, false},         {">f8", dravik::DataTypeId::DOUBLE, true},
        {"<c8", dravik::DataTypeId::COMPLEX_FLOAT, false}, {"|b1", dravik::DataTypeId::UINT8, false},
    };
    for (const auto& c : cases) {
        const ZarrDataType d = parseDtype(c.text);
        EXPECT_EQ(d.type, c.type) << c.text;
        EXPECT_EQ(d.bigEndian, c.big) << c.text;
    }
    // Each of these must throw: the empty text, sizes the kind lacks, unsupported kinds, a missing
    // byte-order sign, trailing text and a missing size.
    for (const char* bad : {"", "<u3", "<f2", "<U4", "|O", "<M8", "u2", "<u2x", "<u"}) {
        EXPECT_THROW(parseDtype(bad), dravik::Error) << bad;
    }
}

TEST(ZarrArray, RefusesWhatCannotBeReadSafely)
{
    // The common keys, spliced into each bad pattern at its "%s" so that only the shape, chunks or
    // separator is at fault.
    const std::string good = R"("zarr_format": 2, "dtype": "<u2", "order": "C", "filters": null, "fill_value": 0,
                                "compressor": null)";
    // In order: a zero chunk, a negative extent, ranks that differ, rank zero, 2^96 elements that
    // overflow 64 bits, one chunk of 10^10 elements, a fractional chunk, a shape that is not an
    // array, and an unknown separator.
    const char* bad[] = {
        R"({"shape": [10], "chunks": [0], %s})",
        R"({"shape": [-1], "chunks": [1], %s})",
        R"({"shape": [10, 10], "chunks": [10], %s})",
        R"({"shape": [], "chunks": [], %s})",
        R"({"shape": [4294967296, 4294967296, 4294967296], "chunks": [1, 1, 1], %s})",
        R"({"shape": [100000, 100000], "chunks": [100000, 100000], %s})",
        R"({"shape": [10], "chunks": [1.5], %s})",
        R"({"shape": "10", "chunks": [1], %s})",
        R"({"shape": [10], "chunks": [1], %s, "dimension_separator": "-"})",
    };
    for (const char* pattern : bad) {
        std::string text = pattern;
        text.replace(text.find("%s"), 2, good);
        EXPECT_THROW(parseZarray(text), dravik::Error) << text;
    }
    // JSON that is not an object, JSON cut short, another format version, Fortran order and an
    // unknown compressor id must all throw.
    EXPECT_THROW(parseZarray("[1, 2]"), dravik::Error);
    EXPECT_THROW(parseZarray("{"), dravik::Error);
    EXPECT_THROW(parseZarray(R"({"zarr_format": 3, "shape": [1], "chunks": [1], "dtype": "<u2"})"), dravik::Error);
    EXPECT_THROW(parseZarray(R"({"zarr_format": 2, "shape": [1], "chunks": [1], "dtype": "<u2", "order": "F"})"),
                 dravik::Error);
    EXPECT_THROW(parseZarray(R"({"zarr_format": 2, "shape": [1], "chunks": [1], "dtype": "<u2",
                                 "compressor": {"id": "lzma"}})"),
                 dravik::Error);
}

TEST(ZarrCodec, EveryCompressorRoundTripsAndRefusesAChunkOfAnotherSize)
{
    // Bytes 0..255 repeated, which each codec can compress and which show any reordering on the
    // way back.
    std::vector<uint8_t> data(10000);
    std::iota(data.begin(), data.end(), 0);
    // An empty id means no compression, so the stored bytes are the chunk itself.
    Compressor none;
    Compressor zlib;
    zlib.id = "zlib";
    Compressor gzip;
    gzip.id = "gzip";
    Compressor lz4;
    lz4.id = "blosc";
    lz4.cname = "lz4";
    Compressor zstd = lz4;
    zstd.cname = "zstd";
    zstd.shuffle = 2;
    // Each codec is passed an element size of 2, and each must give back exactly the original
    // bytes.
    for (const Compressor& c : {none, zlib, gzip, lz4, zstd}) {
        SCOPED_TRACE(c.id + c.cname);
        const std::vector<uint8_t> stored = compressChunk(c, data.data(), data.size(), 2);
        std::vector<uint8_t> back(data.size());
        decompressChunk(c, stored.data(), stored.size(), back.data(), back.size(), "0.0");
        EXPECT_EQ(back, data);
        // The destination size is the expected chunk size, so a buffer one byte short or one byte
        // long must be refused.
        std::vector<uint8_t> small(data.size() - 1);
        EXPECT_THROW(decompressChunk(c, stored.data(), stored.size(), small.data(), small.size(), "0.0"),
                     dravik::Error);
        std::vector<uint8_t> large(data.size() + 1);
        EXPECT_THROW(decompressChunk(c, stored.data(), stored.size(), large.data(), large.size(), "0.0"),
                     dravik::Error);
        // Only compressed chunks are cut to half their stored length, and decoding those halves
        // must fail.
        if (!c.id.empty()) {
            std::vector<uint8_t> damaged(stored.begin(), stored.begin() + static_cast<long>(stored.size() / 2));
            EXPECT_THROW(decompressChunk(c, damaged.data(), damaged.size(), back.data(), back.size(), "0.0"),
                         dravik::Error);
        }
    }
}

} // namespace
} // namespace quenza::omezarr::test
