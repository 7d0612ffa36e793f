/*
 * Tests the KM extractor and its section decoders against files assembled in memory by the
 * KmTestSupport.h helpers: headers, raw, HxByteRLE and HxZip sections, in both byte orders. Most
 * tests open a file, read regions or the whole lattice, and compare the result with the expected
 * bytes or with the exact error message, so those strings are part of what is checked. Other tests
 * drive RleDecoder, ZipStreamDecoder, ZipBlockDecoder and inflateWholeStream directly over
 * RandomAccess bytes. One checks that the one-call inflate and the streamed decoder end every
 * section the same way. CountingBytes wraps a stream to measure how much of the file a series of
 * reads pulls in.
 */
#include "KmTestSupport.h"

#include <KmExtractor.h>

#include "SectionDecoder.h"

#include <dravik/ImageProperties.h>
#include <dravik/MetadataNodeHelper.h>
#include <dravik/RandomAccessFactory.h>
#include <dravik/VariantDataValueConverter.h>
#include <dravik/ViewOriginExtension.h>

#include <gtest/gtest.h>

#include <variant>

#include <unistd.h>

namespace quenza::km::test {
namespace {

using dravik::RegionXu64;
using dravik::VectorXu64;

// Each call builds a fresh extractor over an in-memory stream, asking for format "KM".
std::shared_ptr<KmExtractor> open(const Bytes& file)
{
    return std::make_shared<KmExtractor>(streamOf(file), "KM");
}

// 60 voxels of 2 bytes, 120 bytes in all, laid out x fastest.
const VectorXu64 SHAPE{5, 4, 3};

/// The same 5 x 4 x 3 lattice of 16-bit values in every encoding the reader knows.
struct Encoded {
    std::string name;
    Bytes file;
};

// The header text picks the byte order: "BINARY" files carry the values swapped per 2 bytes. Each
// compressed declaration announces the encoded byte count of its own section.
std::vector<Encoded> everyEncoding(const Bytes& values)
{
    const std::string little = "BINARY-LITTLE-ENDIAN";
    const Bytes big = swapped(values, 2);
    const Bytes rle = literalRle(values);
    const Bytes bigRle = literalRle(big);
    const Bytes zip = zlibOf(values);
    const Bytes bigZip = zlibOf(big);
    // The compression suffix is appended directly after "@1", so an empty one leaves the section
    // raw.
    auto declaration = [](const std::string& compression) { return "Lattice { ushort Data } @1" + compression; };
    return {
        {"raw", fileOf(header(little, "5 4 3", declaration("")), values)},
        {"raw big-endian", fileOf(header("BINARY", "5 4 3", declaration("")), big)},
        {"rle", fileOf(header(little, "5 4 3", declaration("(HxByteRLE," + std::to_string(rle.size()) + ")")), rle)},
        {"rle big-endian",
         fileOf(header("BINARY", "5 4 3", declaration("(HxByteRLE," + std::to_string(bigRle.size()) + ")")), bigRle)},
        {"zip", fileOf(header(little, "5 4 3", declaration("(HxZip," + std::to_string(zip.size()) + ")")), zip)},
        {"zip big-endian",
         fileOf(header("BINARY", "5 4 3", declaration("(HxZip," + std::to_string(bigZip.size()) + ")")), bigZip)},
    };
}

TEST(KmExtractorTest, EveryEncodingReadsTheSameValuesRegionByRegion)
{
    const Bytes values = counting(60, 2);
    // The regions are the full lattice, both corner voxels, interior boxes, whole z slabs, partial
    // x and y ranges, and a single z slice, so every axis is cut at a start, a middle and an end.
    const RegionXu64 regions[] = {
        RegionXu64::fullRegion(SHAPE),    RegionXu64({0, 0, 0}, {1, 1, 1}), RegionXu64({4, 3, 2}, {1, 1, 1}),
        RegionXu64({1, 1, 1}, {3, 2, 2}), RegionXu64({0, 0, 1}, {5, 4, 2}), RegionXu64({0, 2, 0}, {5, 2, 3}),
        RegionXu64({2, 0, 0}, {3, 4, 3}), RegionXu64({0, 0, 2}, {5, 4, 1}), RegionXu64({3, 1, 0}, {2, 3, 1}),
    };
    for (const Encoded& e : everyEncoding(values)) {
        SCOPED_TRACE(e.name);
        auto km = open(e.file);
        EXPECT_EQ(km->shape(), SHAPE);
        EXPECT_EQ(km->dataType(), dravik::DataType(dravik::DataTypeId::UINT16));
        for (const RegionXu64& region : regions) {
            SCOPED_TRACE(region.toString());
            EXPECT_EQ(readRegion(*km, region), cut(values, SHAPE, 2, region));
        }
        uint16_t last = 0;
        km->read({4, 3, 2}, &last);
        // Voxel {4, 3, 2} is the last one, at index 4 + 3 * 5 + 2 * 20 = 59, so its bytes are 118
        // and 119, read as little-endian.
        EXPECT_EQ(last, uint16_t(values[118] | values[119] << 8));
        // These regions run past x (6 > 5), past z (2 + 2 > 3) and past y (4 is the extent), and
        // the last has two dimensions against a 3-D lattice. Every one must throw InvalidArgument
        // with the same message.
        for (const RegionXu64& outside : {RegionXu64({0, 0, 0}, {6, 4, 3}), RegionXu64({4, 3, 2}, {1, 1, 2}),
                                          RegionXu64({0, 4, 0}, {1, 1, 1}), RegionXu64({0, 0}, {1, 1})}) {
            Bytes dst(1000);
            try {
                km->readRegion(outside, dst.data());
                // This line is reached only if readRegion returned without throwing.
                ADD_FAILURE() << "read outside: " << outside.toString();
            } catch (const dravik::InvalidArgument& error) {
                EXPECT_STREQ(error.what(), "Required region out of image bounds");
            }
        }
    }
}

/// A stream over bytes that counts how many of them were read.
class CountingBytes : public dravik::StreamAccess {
public:
    explicit CountingBytes(const Bytes& bytes)
        : m_inner(streamOf(bytes))
    {
    }
    std::shared_ptr<dravik::DataStorage> storage() const override { return m_inner->storage(); }
    std::string resourceId() const override { return m_inner->resourceId(); }
    dravik::StreamAccessCapabilitySet capabilities() const override { return m_inner->capabilities(); }
    bool eof() const override { return m_inner->eof(); }
    bool fail() const override { return m_inner->fail(); }
    uint64_t read(uint64_t size, void* dst) override
    {
        const uint64_t got = m_inner->read(size, dst);
        // It counts what the inner stream actually returned, not what was asked, so a short read
        // at the file's end is counted exactly.
        bytesRead += got;
        return got;
    }
    uint64_t write(uint64_t size, const void* src) override { return m_inner->write(size, src); }
    void flush() override { m_inner->flush(); }
    uint64_t tell() const override { return m_inner->tell(); }
    void seek(int64_t offset, dravik::SeekOrigin origin) override { m_inner->seek(offset, origin); }

    uint64_t bytesRead = 0;

private:
    std::shared_ptr<dravik::StreamAccess> m_inner;
};

TEST(KmExtractorTest, CompressedSectionsReadSlabBySlabAreDecodedOnce)
{
    // 64 slices of 128 x 128: a writer or a dask graph reads such a volume slab by slab.
    const VectorXu64 shape{128, 128, 64};
    // 128 × 128 × 64 voxels of 2 bytes: 2,097,152 bytes.
    Bytes values(shape.prod() * 2);
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<uint8_t>((i * 7919) >> 9);
    }
    const Bytes zip = zlibOf(values, 1);
    const Bytes rle = literalRle(values);
    const std::pair<std::string, Bytes> sections[] = {
        {"HxZip," + std::to_string(zip.size()), zip},
        {"HxByteRLE," + std::to_string(rle.size()), rle},
    };
    for (const auto& [compression, data] : sections) {
        SCOPED_TRACE(compression);
        const Bytes file =
            fileOf(header("BINARY-LITTLE-ENDIAN", "128 128 64", "Lattice { ushort Data } @1(" + compression + ")"),
                   data);
        auto counted = std::make_shared<CountingBytes>(file);
        auto km = std::make_shared<KmExtractor>(counted, "KM");
        // Bytes read while parsing the header are left out of the measure.
        const uint64_t opening = counted->bytesRead;
        // In order, slab by slab and then a box in each slab: the section is read about once.
        for (uint64_t z = 0; z < 64; z += 4) {
            const RegionXu64 slab({0, 0, z}, {128, 128, 4});
            ASSERT_EQ(readRegion(*km, slab), cut(values, shape, 2, slab)) << z;
        }
        for (uint64_t z = 0; z < 64; z += 8) {
            const RegionXu64 box({5, 10, z}, {20, 30, 3});
            ASSERT_EQ(readRegion(*km, box), cut(values, shape, 2, box)) << z;
        }
        // Two passes, each reading ahead by up to one input piece of 1 MiB.
        EXPECT_LT(counted->bytesRead - opening, 2 * data.size() + (uint64_t(3) << 20))
            << "each slab decoded the section from its start";
        // Out of order: a read before where the last one stopped starts again, correctly.
        for (uint64_t z = 64; z > 0; z -= 16) {
            const RegionXu64 slab({0, 0, z - 16}, {128, 128, 16});
            ASSERT_EQ(readRegion(*km, slab), cut(values, shape, 2, slab)) << z;
        }
    }
}

TEST(KmExtractorTest, BigEndianSwapsOnlyMultiByteComponents)
{
    // Single bytes are never swapped: "byte" data reads back as stored.
    const Bytes stored{1, 2, 3, 4, 5, 6, 7, 8};
    auto bytes = open(fileOf(header("BINARY", "8 1 1", "Lattice { byte Data } @1"), stored));
    EXPECT_EQ(readAll(*bytes), stored);
    auto rgb = open(fileOf(header("BINARY", "2 1 1", "Lattice { ushort[2] Data } @1"), stored));
    EXPECT_EQ(rgb->dataType(), dravik::DataType(dravik::DataTypeId::VEC2_UINT16));
    // ushort[2] becomes VEC2_UINT16, and each 2-byte component is swapped on its own.
    EXPECT_EQ(readAll(*rgb), swapped(stored, 2));
    auto floats = open(
        fileOf(header("BINARY", "2 1 1", "Lattice { float Data } @1"), swapped(Bytes{0, 0, 128, 63, 0, 0, 0, 64}, 4)));
    float f[2];
    floats->readRegion(RegionXu64::fullRegion(floats->shape()), f);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], 2.0f);
}

TEST(KmExtractorTest, RunLengthPackets)
{
    struct Case {
        std::string name;
        Bytes encoded;
        std::string lattice;
        // Each case expects either the decoded bytes or the exact error message.
        std::variant<Bytes, std::string> expected;
    };
    Bytes repeat128(128, 9);
    // Worked cases: {0, 5} gives nothing, {3, 7} gives 7 7 7, and {0x82, 1, 2} gives the two
    // literals 1 2. {0x83, 1, 2, 3} after one literal would make 4 bytes in a 3-byte lattice, so
    // it overflows. In {0x82, 1, 2, 4}, control 4 has no value byte, so only 2 of 6 bytes come
    // out.
    const Case cases[] = {
        {"control 128 repeats 128 times", {128, 9}, "128 1 1", repeat128},
        {"control 0 produces nothing", {0, 5, 3, 7, 0x82, 1, 2}, "5 1 1", Bytes{7, 7, 7, 1, 2}},
        {"a repeat of two after a literal", {0x81, 4, 2, 6}, "3 1 1", Bytes{4, 6, 6}},
        {"packets after the lattice is full are not read", {3, 7, 9, 9}, "3 1 1", Bytes{7, 7, 7}},
        {"short output", {3, 7}, "4 1 1", std::string("Invalid uncompressed size")},
        {"overshoot", {5, 7}, "4 1 1", std::string("Buffer overflow at RLE uncompression")},
        {"literal overshoot", {0x81, 1, 0x83, 1, 2, 3}, "3 1 1", std::string("Buffer overflow at RLE uncompression")},
        {"value byte missing", {0x82, 1, 2, 4}, "6 1 1", std::string("Invalid uncompressed size")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string declaration =
            "Lattice { byte Labels } @1(HxByteRLE," + std::to_string(c.encoded.size()) + ")";
        auto km = open(fileOf(header("BINARY-LITTLE-ENDIAN", c.lattice, declaration), c.encoded));
        if (const auto* bytes = std::get_if<Bytes>(&c.expected)) {
            EXPECT_EQ(readAll(*km), *bytes);
        } else {
            // The second identical failure shows that a failed read keeps no half-decoded state
            // that would change the next attempt.
            EXPECT_EQ(errorOf([&] { readAll(*km); }), std::get<std::string>(c.expected));
            // A failed read leaves the extractor usable.
            EXPECT_EQ(errorOf([&] { readAll(*km); }), std::get<std::string>(c.expected));
        }
    }
    // The announced size bounds the section: bytes after it belong to no packet.
    auto km = open(
        fileOf(header("BINARY-LITTLE-ENDIAN", "6 1 1", "Lattice { byte Data } @1(HxByteRLE,2)"), Bytes{3, 1, 3, 2}));
    // Only {3, 1} lies within the announced 2 bytes: 3 bytes come out against 6 needed.
    EXPECT_EQ(errorOf([&] { readAll(*km); }), "Invalid uncompressed size");
}

TEST(KmExtractorTest, ZlibStreamsAndTheirFailures)
{
    const Bytes values = counting(200, 1);
    const Bytes zip = zlibOf(values);
    auto file = [](const std::string& lattice, const std::string& size, const Bytes& data) {
        return fileOf(header("BINARY-LITTLE-ENDIAN", lattice, "Lattice { byte Data } @1(HxZip," + size + ")"), data);
    };
    EXPECT_EQ(readAll(*open(file("200 1 1", std::to_string(zip.size()), zip))), values);
    // "10 10 2" is also 200 bytes. The 50 bytes after the stream sit outside the announced size.
    EXPECT_EQ(readAll(*open(file("10 10 2", std::to_string(zip.size()), concat(zip, Bytes(50, 1))))), values)
        << "bytes after the stream's end are not read";

    Bytes corrupt = zip;
    // The stream's first header byte is overwritten, so inflate rejects the stream before
    // producing anything.
    corrupt[0] = 0x12;
    // The header still announces the full stream while the file ends after its first 20 bytes.
    const Bytes cut = Bytes(zip.begin(), zip.begin() + 20);
    const std::pair<Bytes, std::string> failures[] = {
        // The stream ends (or its announced bytes do) before the lattice is full.
        {file("201 1 1", std::to_string(zip.size()), zip), "Invalid uncompressed size"},
        {file("200 1 1", "20", zip), "Invalid uncompressed size"},
        {file("200 1 1", std::to_string(zip.size()), corrupt), "Problem occured when inflating compressed data"},
        // The file ends inside the announced bytes.
        {file("200 1 1", std::to_string(zip.size()), cut), "Zlib inflate was not able to finalize"},
    };
    for (const auto& [bytes, message] : failures) {
        SCOPED_TRACE(message);
        auto km = open(bytes);
        EXPECT_EQ(errorOf([&] { readAll(*km); }), message);
    }
}

namespace {

/// What `read` gives: its bytes, or the message of its error.
std::variant<Bytes, std::string> outcomeOf(const std::function<Bytes()>& read)
{
    try {
        return read();
    } catch (const dravik::Error& e) {
        return std::string(e.what());
    }
}

} // namespace

/// A whole-section read inflates with one call; a section that does not inflate to exactly
/// its lattice ends as the streamed decoder says, error or not, from memory and from a file.
TEST(KmExtractorTest, OneCallAndStreamedInflateAgreeOnEverySection)
{
    Bytes values(4000);
    uint32_t noise = 7;
    for (size_t i = 0; i < values.size(); ++i) {
        // A linear congruential step; noise >> 29 adds 0 to 7 to i / 16, so the bytes vary but
        // still compress.
        noise = noise * 1664525u + 1013904223u;
        values[i] = static_cast<uint8_t>(i / 16 + (noise >> 29));
    }
    const Bytes zip = zlibOf(values);
    const std::string all = std::to_string(zip.size());
    // Returns a copy of the stream with the given bits flipped at one position.
    auto flipped = [&](size_t at, uint8_t bits) {
        Bytes b = zip;
        b[at] ^= bits;
        return b;
    };
    const Bytes half(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(zip.size() / 2));
    const std::string problem = "Problem occured when inflating compressed data";
    const std::string shortOutput = "Invalid uncompressed size";
    // 40 × 99 = 3960 and 40 × 100 = 4000 = values.size(), so "40 99 1" takes a prefix of the
    // stream and "40 101 1" asks for 40 more bytes than it holds.
    const Bytes first3960(values.begin(), values.begin() + 3960);
    const Bytes first200(values.begin(), values.begin() + 200);
    const struct {
        const char* what;
        std::string lattice;
        std::string size;
        Bytes data;
        bool oneCall;
        // oneCall is true only where the stream inflates to exactly the lattice. A longer stream
        // stops at the lattice's size before its checksum, so a wrong checksum there goes unseen.
        // A shorter stream reaches its checksum, so a wrong one becomes an error instead of a
        // short output. "100 2 1" is 200 bytes, less than the first block.
        std::variant<Bytes, std::string> outcome;
    } cases[] = {
        {"the lattice's bytes", "40 100 1", all, zip, true, values},
        {"bytes after the stream", "40 100 1", std::to_string(zip.size() + 30), concat(zip, Bytes(30, 7)), true,
         values},
        {"a stream longer than the lattice", "40 99 1", all, zip, false, first3960},
        {"a longer stream with a wrong checksum", "40 99 1", all, flipped(zip.size() - 1, 1), false, first3960},
        {"a stream shorter than the lattice", "40 101 1", all, zip, false, shortOutput},
        {"a shorter stream with a wrong checksum", "40 101 1", all, flipped(zip.size() - 1, 1), false, problem},
        {"a wrong checksum", "40 100 1", all, flipped(zip.size() - 1, 1), false, problem},
        {"announced bytes that end inside the stream", "40 100 1", "20", zip, false, shortOutput},
        {"no announced bytes", "100 2 1", "0", zip, false, shortOutput},
        {"the file ending inside the stream", "40 100 1", all, half, false, "Zlib inflate was not able to finalize"},
        {"a corrupt stream header", "40 100 1", all, flipped(0, 0x10), false, problem},
        {"a reserved block type", "40 100 1", all, flipped(2, 0x02), false, problem},
        {"a first block longer than a short lattice", "100 2 1", all, zip, false, first200},
    };
    const std::string path = ::testing::TempDir() + "km-one-call-" + std::to_string(::getpid()) + ".km";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file =
            fileOf(header("BINARY-LITTLE-ENDIAN", c.lattice, "Lattice { byte Data } @1(HxZip," + c.size + ")"), c.data);
        writeFile(path, file);
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(fromFile ? "from a file" : "from memory");
            // The same file is read both through a path and from memory; both must give the same
            // outcome.
            auto km = fromFile ? std::make_shared<KmExtractor>(path) : open(file);
            const uint64_t lattice = km->byteCount();
            const auto ours = outcomeOf([&] { return readAll(*km); });
            // The reference outcome is a ZipStreamDecoder over the same offset and announced size.
            // A short output is mapped to the extractor's own message so the two can be compared.
            const auto streamed = outcomeOf([&] {
                ZipStreamDecoder decoder(dravik::RandomAccessFactory::fromBytes(file), km->dataOffset(),
                                         km->compression().size);
                Bytes out(static_cast<size_t>(lattice));
                if (decoder.produce(out.data(), lattice) != lattice) {
                    throw dravik::Error("Invalid uncompressed size");
                }
                return out;
            });
            EXPECT_EQ(ours, c.outcome);
            EXPECT_EQ(ours, streamed);
            Bytes scratch(static_cast<size_t>(lattice));
            // The one-call inflate must succeed exactly in the oneCall cases and return false in
            // every other one, whether the section errs or not.
            EXPECT_EQ(inflateWholeStream(*dravik::RandomAccessFactory::fromBytes(file), km->dataOffset(),
                                         km->compression().size, scratch.data(), lattice),
                      c.oneCall);
        }
    }
    // The temporary file is shared by all cases and deleted once at the end.
    std::remove(path.c_str());
}

/// HxByteRLE packets of every length, and what they expand to, byte by byte.
struct RlePackets {
    Bytes encoded;
    Bytes expanded;
};

RlePackets rlePackets(uint64_t atLeast)
{
    RlePackets p;
    uint32_t x = 17;
    while (p.expanded.size() < atLeast) {
        x = x * 1664525u + 1013904223u;
        // Controls span 0 to 255. Above 128 there are control - 128 literals counting up from x >>
        // 24; otherwise one value repeated control times, with 0 giving nothing. The loop can pass
        // atLeast by up to 128 bytes.
        const unsigned control = (x >> 8) % 256;
        p.encoded.push_back(static_cast<uint8_t>(control));
        if (control > 128) {
            for (unsigned i = 0; i < control - 128; ++i) {
                p.encoded.push_back(static_cast<uint8_t>(x >> 24) + static_cast<uint8_t>(i));
                p.expanded.push_back(p.encoded.back());
            }
        } else {
            p.encoded.push_back(static_cast<uint8_t>(x >> 24));
            p.expanded.insert(p.expanded.end(), control, p.encoded.back());
        }
    }
    return p;
}

/// Large reads go through a cached piece and out past the cache, small ones straight to
/// the destination: both give the packets' bytes, wherever the destination starts and
/// wherever the packets end.
TEST(KmExtractorTest, RleDecoderGivesTheSameBytesForLargeAndSmallReads)
{
    // Over 64 MiB of output is far more than the 32 KiB staging buffer and the 1 MiB input pieces,
    // so both refill many times in one produce.
    const RlePackets packets = rlePackets((uint64_t(64) << 20) + 100000);
    const uint64_t size = packets.expanded.size();
    auto file = dravik::RandomAccessFactory::fromBytes(packets.encoded);
    // Shifts of 1 and 15 start the destination off any natural alignment.
    for (const size_t shift : {0, 1, 15}) {
        RleDecoder decoder(file, 0, packets.encoded.size(), size);
        Bytes out(size + shift + 1, 0xEE);
        ASSERT_EQ(decoder.produce(out.data() + shift, size), size);
        EXPECT_TRUE(std::equal(packets.expanded.begin(), packets.expanded.end(), out.begin() + shift)) << shift;
        // The 0xEE sentinel just after the output shows that nothing was written past size.
        EXPECT_EQ(out[shift + size], 0xEE);
    }
    RleDecoder pieces(file, 0, packets.encoded.size(), size);
    Bytes out(size);
    uint64_t done = 0;
    // Piece sizes 1, 4, 13, 40 and so on, taken modulo 100000, make reads from one byte to almost
    // 100000 bytes that end inside packets at arbitrary points.
    for (uint64_t piece = 1; done < size; piece = piece * 3 + 1) {
        const uint64_t want = std::min(piece % 100000, size - done);
        ASSERT_EQ(pieces.produce(out.data() + done, want), want);
        done += want;
    }
    EXPECT_EQ(out, packets.expanded);
    // Encoded bytes that end early give the bytes they hold, also in a large read.
    const uint64_t cut = packets.encoded.size() / 2;
    RleDecoder shortened(file, 0, cut, size);
    const uint64_t got = shortened.produce(out.data(), size);
    EXPECT_LT(got, size);
    EXPECT_GT(got, size / 4);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got), packets.expanded.begin()));
}

/// Blocks of a section larger than one zlib stream, read through the decoder directly.
TEST(KmExtractorTest, BlockDecoderConcatenatesIndependentStreams)
{
    const Bytes a = counting(300, 1);
    const Bytes b(77, 5);
    const Bytes c = counting(1000, 2);
    const Bytes za = zlibOf(a);
    const Bytes zb = zlibOf(b);
    const Bytes zc = zlibOf(c);
    // The first block's size covers bytes after its stream: the next block starts where the table says.
    const Bytes file = concat(concat(concat(Bytes(3, 0), concat(za, Bytes(9, 0xEE))), zb), zc);
    auto random = dravik::RandomAccessFactory::fromBytes(file);
    ZipBlockDecoder decoder(random, 3, {za.size() + 9, zb.size(), zc.size()});
    Bytes out(a.size() + b.size() + c.size() + 10);
    // Skipping 100 and producing 250 yields bytes 100 to 349, which cross a's end at 300 into the
    // first 50 bytes of b. The second produce then asks for more than is left and gets only the
    // remainder.
    EXPECT_EQ(decoder.skip(100), 100u);
    EXPECT_EQ(decoder.produce(out.data(), 250), 250u);
    EXPECT_EQ(decoder.produce(out.data() + 250, out.size() - 250), a.size() + b.size() + c.size() - 350);
    const Bytes expected = concat(concat(a, b), c);
    EXPECT_TRUE(std::equal(expected.begin() + 100, expected.end(), out.begin()));
}

/// A lattice above the one-stream limit: a block count, the size table, then the blocks.
/// Each block's size is padded so that the sizes could back the lattice.
TEST(KmExtractorTest, LargeZipSectionsAreReadBlockByBlock)
{
    const uint64_t row = 65536;
    // 65536 × 59000 = 3,866,624,000 bytes, the size the later message names.
    const uint64_t rows = 59000; // 65536 x 59000 bytes is above 3865470565
    const std::vector<Bytes> blocks{counting(2 * row, 1), Bytes(row, 3), counting(row, 1)};
    const uint64_t padding = 1300000;
    // The section starts with an 8-byte little-endian block count, here 3, then one 8-byte
    // little-endian size per block, then the padded streams.
    Bytes section{static_cast<uint8_t>(blocks.size())};
    section.resize(8 + 8 * blocks.size(), 0);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Bytes stream = concat(zlibOf(blocks[i]), Bytes(padding, 0));
        for (int b = 0; b < 8; ++b) {
            section[8 + 8 * i + static_cast<size_t>(b)] = static_cast<uint8_t>(uint64_t(stream.size()) >> (8 * b));
        }
        section = concat(section, stream);
    }
    const std::string lattice = std::to_string(row) + " " + std::to_string(rows) + " 1";
    auto km = open(fileOf(header("BINARY-LITTLE-ENDIAN", lattice, "Lattice { byte Data } @1(HxZip,1)"), section));
    const Bytes expected = concat(concat(blocks[0], blocks[1]), blocks[2]);
    // The blocks decode to 2 + 1 + 1 rows, so rows 0 to 3 are all there is.
    EXPECT_EQ(readRegion(*km, RegionXu64({0, 0, 0}, {row, 4, 1})), expected);
    EXPECT_EQ(readRegion(*km, RegionXu64({10, 1, 0}, {5, 2, 1})),
              cut(expected, {row, 4, 1}, 1, RegionXu64({10, 1, 0}, {5, 2, 1})));
    // Row 4 lies past the last block, so the read ends short.
    EXPECT_EQ(errorOf([&] { readRegion(*km, RegionXu64({0, 4, 0}, {1, 1, 1})); }), "Invalid uncompressed size");

    // A table that does not fit the section, or sizes that cannot back the lattice.
    Bytes tooMany = section;
    // Byte 7 is the top byte of the 8-byte block count; setting it makes a table far larger than
    // the section.
    tooMany[7] = 0x10;
    EXPECT_EQ(errorOf([&] {
                  open(fileOf(header("BINARY-LITTLE-ENDIAN", lattice, "Lattice { byte Data } @1(HxZip,1)"), tooMany));
              }),
              "Invalid HxZip block table");
    const Bytes stream = zlibOf(Bytes(10, 0));
    // A single block of a few dozen bytes cannot back the lattice, which is rejected at open.
    const Bytes small = concat(Bytes{1, 0, 0, 0, 0, 0, 0, 0, uint8_t(stream.size()), 0, 0, 0, 0, 0, 0, 0}, stream);
    EXPECT_EQ(errorOf([&] {
                  open(fileOf(header("BINARY-LITTLE-ENDIAN", lattice, "Lattice { byte Data } @1(HxZip,1)"), small));
              }),
              "A lattice of 3866624000 bytes cannot be decoded from " + std::to_string(stream.size())
                  + " bytes of compressed data");
}

TEST(KmExtractorTest, HeadersThatCannotBackTheirLattice)
{
    const std::string huge = "2147483647 2147483647 2147483647";
    const std::string big = "2000 2000 1000";
    // 2000 × 2000 × 1000 is 4,000,000,000 bytes. The second case announces 99999999 bytes, but the
    // message counts the 2 present in the file. The "huge" lattice of doubles overflows and is
    // reported as too large. The raw case needs 128 bytes and has 127.
    const std::pair<Bytes, std::string> cases[] = {
        {fileOf(header("BINARY-LITTLE-ENDIAN", big, "Lattice { byte Data } @1(HxByteRLE,4)"), Bytes{127, 0, 127, 0}),
         "A lattice of 4000000000 bytes cannot be decoded from 4 bytes of compressed data"},
        {fileOf(header("BINARY-LITTLE-ENDIAN", big, "Lattice { byte Data } @1(HxByteRLE,99999999)"), Bytes{127, 0}),
         "A lattice of 4000000000 bytes cannot be decoded from 2 bytes of compressed data"},
        {fileOf(header("BINARY-LITTLE-ENDIAN", "2000 2000 10", "Lattice { byte Data } @1(HxZip,3)"), Bytes{1, 2, 3}),
         "A lattice of 40000000 bytes cannot be decoded from 3 bytes of compressed data"},
        {fileOf(header("BINARY-LITTLE-ENDIAN", huge, "Lattice { double Data } @1(HxZip,3)"), Bytes{1, 2, 3}),
         "Lattice size is too large"},
        {fileOf(header("BINARY-LITTLE-ENDIAN", "4 4 4", "Lattice { ushort Data } @1"), Bytes(127, 0)),
         "Unable to create an access to image data(Data is truncated)"},
    };
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(message);
        const Bytes& bytes = file; // a lambda cannot capture a structured binding before C++20 (clang)
        EXPECT_EQ(errorOf([&] { open(bytes); }), message);
    }
    const std::string overflow =
        errorOf([&] { open(fileOf(header("BINARY-LITTLE-ENDIAN", huge, "Lattice { double Data } @1"), Bytes(8, 0))); });
    EXPECT_EQ(overflow.rfind("Unable to create an access to image data(", 0), 0u) << overflow;
    // At the ratio limit the lattice is accepted.
    auto km = open(fileOf(header("BINARY-LITTLE-ENDIAN", "128 2 1", "Lattice { byte Data } @1(HxByteRLE,4)"),
                          Bytes{128, 1, 128, 2}));
    // 256 bytes from 4 encoded bytes is accepted, while 4,000,000,000 from 4 is not.
    EXPECT_EQ(readAll(*km), concat(Bytes(128, 1), Bytes(128, 2)));
}

TEST(KmExtractorTest, OpenMessages)
{
    const std::string little = "BINARY-LITTLE-ENDIAN";
    const Bytes data(8, 0);
    // The first file's "@1" sits only at the end of the declaration line, never at a line start,
    // so no section is found. "BINARY-BIG-ENDIAN" is rejected: big-endian is spelled "BINARY".
    // "define Lattice 1 1" has two dimensions. Neither half nor Normals gives a decodable section.
    const std::pair<Bytes, std::string> cases[] = {
        {bytesOf("# KorvelMesh BINARY 2.1\ndefine Lattice 1 1 1\nLattice { byte Data } @1\n"),
         "Expected section is not found"},
        {fileOf("define Lattice 1 1 1\nLattice { byte Data } @1\n", data), "Unrecognized header file"},
        {fileOf(header("BINARY-BIG-ENDIAN", "1 1 1", "Lattice { byte Data } @1"), data),
         "Invalid encoding type read from file (BINARY-BIG-ENDIAN)"},
        {fileOf("# KorvelMesh BINARY 2.1\ndefine Lattice 1 1\nLattice { byte Data } @1\n", data),
         "Only 3D files are handled"},
        {fileOf(header(little, "1 1 1", "Lattice { half Data } @1\nLattice { byte Normals } @2"), data),
         "No data section can be decoded"},
        {fileOf(header(little, "1 1 1", "Lattice { byte Data } @2"), data), "Expected section is not found"},
        {fileOf(header(little, "1 1 1", "Lattice { byte Data } @1(Gzip,10)"), data),
         "Unrecognized compression mode ((Gzip,10))"},
        {fileOf(header(little, "1 1 1", "Lattice { byte Data } @1", "Parameters { BoundingBox 0 1 0 1 0 }"), data),
         "Bounding box does not have expected content"},
        {fileOf(header(little, "1 1 1", "Lattice { byte Data } @1", "Parameters { BoundingBox \"0 1 0 1 0 1\" }"),
                data),
         "Bounding box does not have expected content"},
        {fileOf(header(little, "1 1 1", "Lattice { byte Data } @1", "Parameters { BoundingBox { } }"), data),
         "Bounding box does not have expected content"},
        {fileOf(header("ASCII", "1 1 1", "Lattice { byte Data } @1"), data), "ASCII mode not supported yet"},
        {fileOf(header(little, "99999999999 1 1", "Lattice { byte Data } @1"), data),
         "Number out of range in the header (99999999999)"},
        {fileOf("@1\n", data), "Unrecognized header file"},
    };
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(message);
        const Bytes& bytes = file; // a lambda cannot capture a structured binding before C++20 (clang)
        EXPECT_EQ(errorOf([&] { open(bytes); }), message);
    }
    try {
        // Any format other than KM is refused with InvalidArgument naming the plugin.
        KmExtractor(streamOf(data), "CSV");
        ADD_FAILURE() << "format CSV accepted";
    } catch (const dravik::InvalidArgument& e) {
        EXPECT_STREQ(e.what(), "Format CSV not supported by the plugin KorvelMeshPlugin");
    }
    EXPECT_EQ(errorOf([] {
                  // A stream opened for writing only lacks the read capability the extractor
                  // requires.
                  auto writeOnly =
                      dravik::StreamAccessFactory::openFileWrite(::testing::TempDir() + "km-write-only.km");
                  KmExtractor(writeOnly, "KM");
              }),
              "Accessor does not support the required capabilities");
}

TEST(KmExtractorTest, FirstDeclarationChoosesTheSectionAndRole)
{
    const Bytes labels{1, 2, 3, 4};
    const Bytes data{9, 9, 9, 9};
    const std::string text =
        header("BINARY-LITTLE-ENDIAN", "2 2 1", "Lattice { byte Labels } @1\nLattice { byte Data } @2",
               "Parameters { Content \"two sections\" }");
    // Section @2 follows the labels section's bytes in the same file.
    const Bytes file = concat(concat(fileOf(text, labels), bytesOf("\n@2\n")), data);
    auto km = open(file);
    // The first declaration, Labels, sets the role, so the image is a LABEL volume holding section
    // 1's bytes.
    EXPECT_EQ(km->dataDescription(), KmParser::DataDescription::LABELS);
    EXPECT_EQ(km->properties()->imageInfo().interpretation(), dravik::ImageInterpretation::LABEL);
    EXPECT_EQ(km->properties()->imageInfo().axesInterpretation(), dravik::ImageType(dravik::ImageTypeId::VOLUME));
    EXPECT_EQ(readAll(*km), labels);

    // Without a Parameters block the role is kept all the same.
    auto bare = open(fileOf(header("BINARY-LITTLE-ENDIAN", "2 2 1", "Lattice { byte Labels } @1"), labels));
    EXPECT_EQ(bare->properties()->imageInfo().interpretation(), dravik::ImageInterpretation::LABEL);

    // The second section, chosen by the first accepted declaration.
    auto second = open(concat(concat(fileOf(header("BINARY-LITTLE-ENDIAN", "2 2 1",
                                                   "Lattice { byte Normals } @1\nLattice { byte Data } @2"),
                                            labels),
                                     bytesOf("\n@2\n")),
                              data));
    EXPECT_EQ(second->dataOffset(),
              fileOf(header("BINARY-LITTLE-ENDIAN", "2 2 1", "Lattice { byte Normals } @1\nLattice { byte Data } @2"),
                     labels)
                      .size()
                  + 4);
    EXPECT_EQ(readAll(*second), data);
}

TEST(KmExtractorTest, CalibrationAndMetadataFromTheParametersBlock)
{
    const std::string parameters = "Parameters {\n  Units {\n    Coordinates \"mm\"\n  },\n"
                                   "  BoundingBox  -1 9 0 40 5 35,\n  Note \"a\\\"b\"\n}";
    auto km = open(
        fileOf(header("BINARY-LITTLE-ENDIAN", "10 20 30", "Lattice { byte Data } @1", parameters), Bytes(6000, 0)));
    const auto& calibration = km->properties()->calibration();
    // Origin is the box's minima. Spacing is extent over count: 10 / 10, 40 / 20, 30 / 30.
    EXPECT_EQ(calibration.origin(), (dravik::Vector3d{-1, 0, 5}));
    EXPECT_EQ(calibration.spacing(), (dravik::Vector3d{1, 2, 1}));
    EXPECT_EQ(calibration.unit(), "mm");
    auto root = km->metadata();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->name(), "root");
    ASSERT_EQ(root->childCount(), 1u);
    auto note = dravik::MetadataNodeHelper::getNode(root, "KM/Note");
    ASSERT_NE(note, nullptr);
    // The escaped quote in the header is unescaped in the metadata value.
    EXPECT_EQ(dravik::VariantDataValueConverter::toString(*note->value()), "a\"b");

    // A block that does not parse: no metadata, default calibration, the file still opens.
    auto failed = open(fileOf(header("BINARY-LITTLE-ENDIAN", "10 20 30", "Lattice { byte Data } @1",
                                     "Parameters { BoundingBox 0 1 0 1 0 1, Bad word }"),
                              Bytes(6000, 0)));
    // "Bad word" makes the Parameters block fail to parse, yet open still succeeds.
    EXPECT_EQ(failed->metadata()->childCount(), 0u);
    EXPECT_EQ(failed->properties()->calibration().origin(), (dravik::Vector3d{0, 0, 0}));
    EXPECT_EQ(failed->properties()->calibration().spacing(), (dravik::Vector3d{1, 1, 1}));
    EXPECT_EQ(failed->properties()->calibration().unit(), "");

    // An empty axis has no spacing to derive; a unit entry without value is no unit.
    auto empty = open(fileOf(header("BINARY-LITTLE-ENDIAN", "0 4 4", "Lattice { byte Data } @1",
                                    "Parameters { Units { Coordinates { } } BoundingBox 0 5 0 8 0 2 }"),
                             Bytes{}));
    // Bounding box 0 5 0 8 0 2 over "0 4 4" gives 8 / 4 = 2 and 2 / 4 = 0.5; the empty x axis
    // keeps spacing 1.
    EXPECT_EQ(empty->properties()->calibration().spacing(), (dravik::Vector3d{1, 2, 0.5}));
    EXPECT_EQ(empty->properties()->calibration().unit(), "");
    EXPECT_EQ(readAll(*empty), Bytes{});
}

TEST(KmExtractorTest, QuotedTextThatLooksLikeHeaderLinesIsOnlyMetadata)
{
    // Header-like text inside quotes must not be taken as a declaration or a magic line.
    const std::string parameters = "Parameters {\n  Note \"Lattice { byte Labels } @1(HxZip,9)\",\n"
                                   "  Other \"# KorvelMesh ASCII 1.0\"\n}";
    auto km = open(
        fileOf(header("BINARY-LITTLE-ENDIAN", "2 1 1", "Lattice { ushort Data } @1", parameters), Bytes{1, 0, 2, 0}));
    EXPECT_EQ(km->dataType(), dravik::DataType(dravik::DataTypeId::UINT16));
    EXPECT_EQ(km->compression().mode, KmParser::DataCompression::NO_COMPRESSION);
    EXPECT_EQ(readAll(*km), (Bytes{1, 0, 2, 0}));
}

TEST(KmExtractorTest, SectionSearchFindsMarkersAcrossWindowsAndOnlyAtLineStarts)
{
    const Bytes data{1, 2, 3, 4};
    // Pads the header so that the "@" of the marker line lands at `at`.
    auto withMarkerAt = [&](uint64_t at) {
        std::string text = header("BINARY-LITTLE-ENDIAN", "4 1 1", "Lattice { byte Data } @1");
        // The header, "# ", the x's and "\n" add up to at bytes, so the marker line starts at at
        // and the data follows its 3 bytes.
        text += "# " + std::string(static_cast<size_t>(at - text.size() - 3), 'x') + "\n";
        return fileOf(text, data);
    };
    // The positions straddle 1024 and 2048, the window edges this test aims at.
    for (uint64_t at : {1020u, 1022u, 1023u, 1024u, 1025u, 2047u, 2048u}) {
        SCOPED_TRACE(at);
        auto km = open(withMarkerAt(at));
        EXPECT_EQ(km->dataOffset(), at + 3);
        EXPECT_EQ(readAll(*km), data);
    }
    // "@1" inside a line, at the first byte of a window, is no marker.
    std::string text = header("BINARY-LITTLE-ENDIAN", "4 1 1", "Lattice { byte Data } @1");
    // The "@1" of the comment is placed at index 1024, the start of the second window, but in the
    // middle of a line.
    text += "# " + std::string(1024 - text.size() - 2, 'x') + "@1 inside a comment\n";
    ASSERT_EQ(text.substr(1024, 2), "@1");
    auto km = open(fileOf(text, data));
    EXPECT_EQ(km->dataOffset(), text.size() + 3);
    EXPECT_EQ(readAll(*km), data);

    // "@1$": a line "@12" is not the marker of section 1.
    auto stream = streamOf(bytesOf("x\n@12\nabc\n@1\nDATA"));
    // The result is the offset just past the match, including the line end that "$" matched. "@1"
    // at 10 ends at 12 and its "\n" gives 13. The line "@12" at 2 does not match.
    EXPECT_EQ(KmExtractor::findSectionFromStream(*stream, 2, "@1$"), 13u);
    EXPECT_EQ(KmExtractor::findSectionFromStream(*stream, 0, "@"), 3u);
    // Starting at 3 skips the "@" at 2 and finds the one at 10, returning 11.
    EXPECT_EQ(KmExtractor::findSectionFromStream(*stream, 3, "@"), 11u) << "the search starts at its offset";
    EXPECT_EQ(errorOf([&] { KmExtractor::findSectionFromStream(*stream, 0, "@3$"); }), "Expected section is not found");
    // Line starts after carriage returns and form feeds too, as the header's "^".
    auto cr = streamOf(bytesOf("a\r@1\rb"));
    // "@1" at 2 with "\r" at 4 gives 5.
    EXPECT_EQ(KmExtractor::findSectionFromStream(*cr, 0, "@1$"), 5u);
    // A marker cut by a window's end, with "$" decided by the next window.
    std::string longText(1022, 'y');
    longText += "\n@1";
    auto cutStream = streamOf(bytesOf(longText + "2\n@1\n"));
    // The first "@1", at 1023, is followed by "2" in the next window and is rejected. The second,
    // at 1027, ends with "\n" at 1029, giving 1030.
    EXPECT_EQ(KmExtractor::findSectionFromStream(*cutStream, 0, "@1$"), longText.size() + 5);
}

TEST(KmExtractorTest, OriginExtensionSaysWhereTheDataComesFrom)
{
    const Bytes file = fileOf(header("BINARY-LITTLE-ENDIAN", "1 1 1", "Lattice { byte Data } @1"), Bytes{42});
    const std::string path = ::testing::TempDir() + "km-origin-" + std::to_string(::getpid()) + ".km";
    writeFile(path, file);
    KmExtractor fromPath(path);
    // The file is deleted right after construction, so the later read relies on the extractor
    // keeping the file it opened; on POSIX an unlinked open file stays readable.
    std::remove(path.c_str());
    auto drive = fromPath.viewOrigin();
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->dataOrigin(), dravik::ViewDataOrigin::DRIVE);
    EXPECT_EQ(drive->displayName(), "KorvelMeshPlugin Extractor");
    EXPECT_EQ(readAll(fromPath), Bytes{42});
    auto fromAccess = open(file);
    // An extractor built over a stream has no path behind it, so its origin is UNKNOWN.
    EXPECT_EQ(fromAccess->viewOrigin()->dataOrigin(), dravik::ViewDataOrigin::UNKNOWN);
    EXPECT_EQ(errorOf([&] { fromAccess->extension(1); }), "Extension 1 not found");
    // The extractor reports READ as its only capability.
    EXPECT_EQ(fromAccess->capabilities(), dravik::ImageCapabilitySet{dravik::ImageCapability::READ});
}

} // namespace
} // namespace quenza::km::test
