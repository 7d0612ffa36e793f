#include <common/ZlibEncoder.h>

#include <dravik/Error.h>

#include <gtest/gtest.h>

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

using quenza::common::compressZlibStream;
using quenza::common::ZlibEncoder;

namespace {

using Bytes = std::vector<uint8_t>;

enum class Kind { SMOOTH, ZEROS, NOISE };

/// Smooth 16-bit ramps with a little noise (as a scan), all zeros, or incompressible noise.
Bytes sample(Kind kind, size_t size, uint32_t seed = 12345)
{
    Bytes bytes(size);
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        switch (kind) {
        case Kind::SMOOTH: bytes[i] = static_cast<uint8_t>(i % 2 == 0 ? (i / 64) % 251 + (x >> 30) : i / 40000); break;
        case Kind::ZEROS: bytes[i] = 0; break;
        case Kind::NOISE: bytes[i] = static_cast<uint8_t>(x >> 24); break;
        }
    }
    return bytes;
}

/// zlib's own one-call inflate: the stream must be complete, checksum included.
Bytes inflateWithZlib(const Bytes& stream, size_t expected)
{
    Bytes out(expected + 1);
    uLongf length = out.size();
    const int status = uncompress(out.data(), &length, stream.data(), stream.size());
    EXPECT_EQ(status, Z_OK);
    out.resize(status == Z_OK ? length : 0);
    return out;
}

struct Made {
    Bytes stream;
    size_t inputCalls = 0;
};

/// Compresses `data` the way a writer does: the input from memory or copied into the
/// scratch piece, the output collected in order.
Made streamOf(const Bytes& data, int level, unsigned threads, size_t pieceSize, bool fromMemory)
{
    Made made;
    compressZlibStream(
        level, data.size(), threads,
        [&](uint64_t offset, size_t size, uint8_t* scratch) -> const uint8_t* {
            ++made.inputCalls;
            EXPECT_LE(offset + size, data.size());
            if (fromMemory) {
                return data.data() + offset;
            }
            std::copy(data.begin() + static_cast<std::ptrdiff_t>(offset),
                      data.begin() + static_cast<std::ptrdiff_t>(offset + size), scratch);
            return scratch;
        },
        [&](const uint8_t* bytes, size_t size) { made.stream.insert(made.stream.end(), bytes, bytes + size); },
        pieceSize);
    return made;
}

} // namespace

TEST(ZlibEncoderTest, StreamsMadeOfPiecesInflateWithZlibAndLibdeflate)
{
    constexpr size_t PIECE = 20000;
    const struct {
        const char* what;
        Kind kind;
        size_t size;
    } inputs[] = {
        {"empty", Kind::SMOOTH, 0},
        {"one byte", Kind::SMOOTH, 1},
        {"one byte short of a piece", Kind::SMOOTH, PIECE - 1},
        {"exactly one piece", Kind::SMOOTH, PIECE},
        {"one byte past a piece", Kind::SMOOTH, PIECE + 1},
        {"many pieces, a short last one", Kind::SMOOTH, 11 * PIECE + 17},
        {"zeros over many pieces", Kind::ZEROS, 9 * PIECE},
        {"incompressible over many pieces", Kind::NOISE, 5 * PIECE + 3},
    };
    for (const auto& input : inputs) {
        const Bytes data = sample(input.kind, input.size);
        for (int level : {1, 2, 6, 9}) {
            for (unsigned threads : {1u, 3u}) {
                for (bool fromMemory : {true, false}) {
                    SCOPED_TRACE(std::string(input.what) + ", level " + std::to_string(level) + ", "
                                 + std::to_string(threads) + " threads" + (fromMemory ? ", memory" : ", scratch"));
                    const Made made = streamOf(data, level, threads, PIECE, fromMemory);
                    EXPECT_EQ(made.inputCalls, std::max<size_t>(1, (input.size + PIECE - 1) / PIECE));
                    EXPECT_LE(made.stream.size(), ZlibEncoder::bound(data.size()));
                    EXPECT_EQ(inflateWithZlib(made.stream, data.size()), data);

                    Bytes out(data.size());
                    size_t length = 0;
                    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
                    EXPECT_EQ(libdeflate_zlib_decompress(d, made.stream.data(), made.stream.size(), out.data(),
                                                         out.size(), &length),
                              LIBDEFLATE_SUCCESS);
                    libdeflate_free_decompressor(d);
                    EXPECT_EQ(length, data.size());
                }
            }
        }
    }
}

TEST(ZlibEncoderTest, TheStreamDependsOnThePiecesNotOnTheThreads)
{
    // The same bytes whichever core made which piece: a file written twice is identical.
    const Bytes data = sample(Kind::SMOOTH, 300000);
    for (int level : {1, 6}) {
        SCOPED_TRACE(level);
        const Bytes one = streamOf(data, level, 1, 16384, true).stream;
        EXPECT_EQ(streamOf(data, level, 2, 16384, false).stream, one);
        EXPECT_EQ(streamOf(data, level, 7, 16384, true).stream, one);
    }
}

TEST(ZlibEncoderTest, TheSameBytesMakeTheSameStreamWhateverTheEncoderDidBefore)
{
    // A file or a chunk written twice is identical: an encoder's work space must not carry
    // what an earlier call left in it into the next stream.
    const Bytes a = sample(Kind::SMOOTH, 300000, 1);
    const Bytes b = sample(Kind::SMOOTH, 300000, 2);
    for (int level : {1, 2, 6}) {
        SCOPED_TRACE(level);
        const auto whole = [](ZlibEncoder& encoder, const Bytes& data) {
            Bytes out(ZlibEncoder::bound(data.size()));
            out.resize(encoder.compress(data.data(), data.size(), out.data(), out.size()));
            return out;
        };
        const auto piece = [](ZlibEncoder& encoder, const Bytes& data) {
            Bytes out(ZlibEncoder::bound(data.size()));
            out.resize(encoder.compressPiece(data.data(), data.size(), false, out.data(), out.size()));
            return out;
        };
        ZlibEncoder fresh(level);
        const Bytes first = whole(fresh, a);
        ZlibEncoder freshPieces(level);
        const Bytes firstPiece = piece(freshPieces, a);
        ZlibEncoder used(level);
        whole(used, b);
        piece(used, b);
        EXPECT_EQ(whole(used, a), first);
        EXPECT_EQ(piece(used, a), firstPiece);
    }
}

TEST(ZlibEncoderTest, AStreamOfPiecesIsAboutAsSmallAsAWholeOne)
{
    // Each piece starts without the window of the one before it and ends with a flush:
    // with pieces of a few MiB that costs a few bytes in a thousand.
    const Bytes data = sample(Kind::SMOOTH, 6 << 20);
    for (int level : {1, 6, 9}) {
        SCOPED_TRACE(level);
        ZlibEncoder encoder(level);
        Bytes whole(ZlibEncoder::bound(data.size()));
        whole.resize(encoder.compress(data.data(), data.size(), whole.data(), whole.size()));
        const Bytes pieces = streamOf(data, level, 2, 1 << 20, true).stream;
        EXPECT_EQ(inflateWithZlib(pieces, data.size()), data);
        EXPECT_LT(static_cast<double>(pieces.size()), 1.005 * static_cast<double>(whole.size()));
    }
}

TEST(ZlibEncoderTest, PiecesEndOnAByteBoundaryWhereverTheirLastBlockEnds)
{
    // The final mark is moved into an empty stored block: its three header bits fit in the
    // padding of the last byte or take one more byte, depending on where the data ended.
    // Many small inputs end at every bit position; each piece, with a last piece after it,
    // is a stream zlib reads.
    for (int level : {2, 6, 9}) {
        ZlibEncoder encoder(level);
        for (size_t size = 1; size < 200; size += 3) {
            SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(size) + " bytes");
            const Bytes data = sample(size % 2 == 0 ? Kind::NOISE : Kind::SMOOTH, size, static_cast<uint32_t>(size));
            Bytes stream(2);
            ZlibEncoder::header(level, stream.data());
            Bytes piece(ZlibEncoder::bound(size));
            piece.resize(encoder.compressPiece(data.data(), size, false, piece.data(), piece.size()));
            EXPECT_EQ(Bytes(piece.end() - 4, piece.end()), (Bytes{0x00, 0x00, 0xff, 0xff}));
            stream.insert(stream.end(), piece.begin(), piece.end());
            piece.assign(ZlibEncoder::bound(size), 0);
            piece.resize(encoder.compressPiece(data.data(), size, true, piece.data(), piece.size()));
            stream.insert(stream.end(), piece.begin(), piece.end());
            Bytes twice = data;
            twice.insert(twice.end(), data.begin(), data.end());
            const uLong sum = adler32(adler32(0, nullptr, 0), twice.data(), static_cast<uInt>(twice.size()));
            for (int shift : {24, 16, 8, 0}) {
                stream.push_back(static_cast<uint8_t>(sum >> shift));
            }
            EXPECT_EQ(inflateWithZlib(stream, twice.size()), twice);
        }
    }
}

TEST(ZlibEncoderTest, WholeStreamsAtEveryLevelHoldInTheirBound)
{
    for (Kind kind : {Kind::SMOOTH, Kind::ZEROS, Kind::NOISE}) {
        for (size_t size : {size_t(0), size_t(1), size_t(70000), size_t(1) << 20}) {
            const Bytes data = sample(kind, size);
            for (int level = 1; level <= 9; ++level) {
                SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + ", " + std::to_string(size)
                             + " bytes, level " + std::to_string(level));
                ZlibEncoder encoder(level);
                Bytes stream(ZlibEncoder::bound(size));
                stream.resize(encoder.compress(data.data(), data.size(), stream.data(), stream.size()));
                EXPECT_EQ(inflateWithZlib(stream, size), data);
                // The header is zlib's own for the level.
                uint8_t head[2];
                ZlibEncoder::header(level, head);
                Bytes zlibStream(compressBound(1));
                uLongf zlibLength = zlibStream.size();
                compress2(zlibStream.data(), &zlibLength, data.data(), std::min<size_t>(size, 1), level);
                EXPECT_EQ(head[0], zlibStream[0]);
                EXPECT_EQ(head[1], zlibStream[1]);
            }
        }
    }
}

TEST(ZlibEncoderTest, FailuresAreReportedBeforeOrWithoutAPartialStream)
{
    const Bytes data = sample(Kind::SMOOTH, 100000);
    for (int level : {0, 10, -1}) {
        SCOPED_TRACE(level);
        size_t written = 0;
        EXPECT_THROW(compressZlibStream(
                         level, data.size(), 2, [&](uint64_t offset, size_t, uint8_t*) { return data.data() + offset; },
                         [&](const uint8_t*, size_t size) { written += size; }, 10000),
                     dravik::Error);
        EXPECT_EQ(written, 0u);
        EXPECT_THROW(ZlibEncoder{level}, dravik::Error);
    }
    // An input that fails part-way stops the stream with the input's error.
    size_t calls = 0;
    EXPECT_THROW(compressZlibStream(
                     1, data.size(), 2,
                     [&](uint64_t offset, size_t, uint8_t*) -> const uint8_t* {
                         if (++calls == 6) {
                             throw dravik::Error("the source ran dry");
                         }
                         return data.data() + offset;
                     },
                     [](const uint8_t*, size_t) {}, 10000),
                 dravik::Error);
    EXPECT_EQ(calls, 6u);
    // Too small an output for a piece is an error, never a cut stream.
    ZlibEncoder encoder(6);
    Bytes small(10);
    const Bytes noise = sample(Kind::NOISE, 5000);
    EXPECT_THROW(encoder.compressPiece(noise.data(), noise.size(), true, small.data(), small.size()), dravik::Error);
    EXPECT_THROW(encoder.compressPiece(noise.data(), noise.size(), false, small.data(), small.size()), dravik::Error);
    ZlibEncoder fast(1);
    EXPECT_THROW(fast.compress(noise.data(), noise.size(), small.data(), small.size()), dravik::Error);
}

TEST(ZlibEncoderTest, PiecesInFlightStayBoundedByTheThreads)
{
    // A volume of many GiB must not be read far ahead of what is written: at most two
    // batches of two pieces a thread wait between being read and being written.
    const Bytes data = sample(Kind::SMOOTH, 200 * 1000);
    for (unsigned threads : {1u, 2u, 5u}) {
        SCOPED_TRACE(threads);
        size_t read = 0;
        size_t written = 0;
        size_t mostInFlight = 0;
        Bytes stream;
        compressZlibStream(
            1, data.size(), threads,
            [&](uint64_t offset, size_t, uint8_t*) {
                ++read;
                mostInFlight = std::max(mostInFlight, read - written);
                return data.data() + offset;
            },
            [&](const uint8_t* bytes, size_t size) {
                // The header and the checksum come with no piece.
                if (!stream.empty() && read > written) {
                    ++written;
                }
                stream.insert(stream.end(), bytes, bytes + size);
            },
            1000);
        EXPECT_EQ(read, 200u);
        EXPECT_EQ(mostInFlight, 4 * threads);
        EXPECT_EQ(inflateWithZlib(stream, data.size()), data);
    }
}
