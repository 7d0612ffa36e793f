/*
 * Checks that the RLE encoder writes exactly the packets of a simple byte-at-a-time reference
 * encoder, which is kept here as the specification. A header of 1 to 127 is a run count followed
 * by one byte, and 0x80 plus n is followed by n literal bytes. Random inputs from `runs`, planted
 * runs at every offset, and slice-wise encoding are each compared with the reference. Thread
 * failure and too-small outputs are also exercised.
 */
#include "RleEncoder.h"
#include "KmTestSupport.h"

#include <dravik/Error.h>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>

namespace quenza::km::test {
namespace {

/// The encoder the vectorised one replaced, byte by byte: the packets every
/// earlier version of the writer produced, which files already written hold.
Bytes byteAtATime(const Bytes& in)
{
    Bytes out;
    uint64_t literalStart = 0;
    uint64_t literalCount = 0;
    auto closeLiteral = [&] {
        if (literalCount > 0) {
            out.push_back(static_cast<uint8_t>(0x80 + literalCount));
            out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(literalStart),
                       in.begin() + static_cast<std::ptrdiff_t>(literalStart + literalCount));
            literalCount = 0;
        }
    };
    uint64_t i = 0;
    while (i < in.size()) {
        uint64_t run = 1;
        // A run stops at 127 bytes; longer runs are split, so 300 equal bytes become 127, 127 and
        // 46.
        while (i + run < in.size() && run < 127 && in[i + run] == in[i]) {
            ++run;
        }
        // Runs of three or more become run packets; runs of one or two join the open literal.
        if (run >= 3) {
            closeLiteral();
            out.push_back(static_cast<uint8_t>(run));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        // If a pair would push the literal past 127, only its first byte is taken. With
        // literalCount 126 and run 2, one byte brings the literal to 127 and closes it, and the
        // second byte starts the next literal.
        const uint64_t take = literalCount + run > 127 ? 1 : run;
        if (literalCount == 0) {
            literalStart = i;
        }
        literalCount += take;
        i += take;
        if (literalCount == 127) {
            closeLiteral();
        }
    }
    // Flushes a literal left open at the end of input.
    closeLiteral();
    return out;
}

Bytes encoded(const Bytes& in)
{
    // rleBound gives the largest possible output, and the vector is shrunk to the bytes actually
    // written.
    Bytes out(static_cast<size_t>(rleBound(in.size())));
    out.resize(static_cast<size_t>(encodeRle(in.data(), in.size(), out.data(), out.size())));
    return out;
}

/// Runs whose lengths are drawn around `meanRun`, of few distinct values, so that runs
/// of one, two and three, pairs at the 127th literal byte and runs past 127 all occur.
Bytes runs(std::mt19937& random, size_t size, unsigned meanRun, unsigned values)
{
    Bytes bytes;
    // The distribution starts at 0 with mean meanRun-1, so `1 + length` averages meanRun; for
    // meanRun 1 every run has length one.
    std::geometric_distribution<unsigned> length(1.0 / meanRun);
    std::uniform_int_distribution<unsigned> value(0, values - 1);
    while (bytes.size() < size) {
        // The last run is cut to fit `size`. Neighbouring runs may draw the same value and merge
        // into a longer one.
        bytes.insert(bytes.end(), std::min<size_t>(1 + length(random), size - bytes.size()),
                     static_cast<uint8_t>(value(random)));
    }
    return bytes;
}

TEST(RleEncoderTest, SamePacketsAsTheByteAtATimeEncoder)
{
    // A fixed seed keeps every failing input reproducible.
    std::mt19937 random(7);
    const struct {
        unsigned meanRun;
        unsigned values;
    } kinds[] = {{1, 256}, {1, 2}, {2, 3}, {3, 2}, {8, 4}, {64, 7}, {200, 3}};
    for (const auto& kind : kinds) {
        // Sizes sit on and around 16, 127, 255 and larger, where packet and block edges fall.
        for (size_t size : {0, 1, 2, 3, 4, 15, 16, 17, 18, 19, 126, 127, 128, 129, 130, 254, 255, 256, 1000, 70000}) {
            for (int repeat = 0; repeat < 4; ++repeat) {
                const Bytes in = runs(random, size, kind.meanRun, kind.values);
                ASSERT_EQ(encoded(in), byteAtATime(in))
                    << "size " << size << ", mean run " << kind.meanRun << ", " << kind.values << " values";
            }
        }
    }
}

TEST(RleEncoderTest, RunsAndLiteralsAtEveryOffsetOfABlock)
{
    // A run of three, or a pair, placed at each offset of a literal stretch of distinct bytes.
    for (size_t length : {3, 2}) {
        for (size_t at = 0; at < 140; ++at) {
            // Bytes 0 to 149 are all distinct, and 200 is outside that range, so the only equal
            // neighbours are the planted ones.
            Bytes in(150);
            for (size_t i = 0; i < in.size(); ++i) {
                in[i] = static_cast<uint8_t>(i);
            }
            for (size_t i = at; i < at + length && i < in.size(); ++i) {
                in[i] = 200;
            }
            ASSERT_EQ(encoded(in), byteAtATime(in)) << "run of " << length << " at " << at;
        }
    }
}

TEST(RleEncoderTest, ParallelSlicesAreTheSerialOnesInOrder)
{
    std::mt19937 random(11);
    // Slices that encode to very different sizes, so that the threads finish out of order.
    const uint64_t sliceBytes = 1 << 20;
    const uint64_t count = 9;
    Bytes volume;
    Bytes expected;
    for (uint64_t z = 0; z < count; ++z) {
        // Every third slice is random bytes that stay mostly literal, while the others are long
        // runs of three values that shrink greatly.
        const Bytes slice = runs(random, sliceBytes, z % 3 == 0 ? 1 : 300, z % 3 == 0 ? 256 : 3);
        volume.insert(volume.end(), slice.begin(), slice.end());
        const Bytes packets = byteAtATime(slice);
        // The expectation concatenates per-slice encodings, so no run or literal may cross a slice
        // boundary.
        expected.insert(expected.end(), packets.begin(), packets.end());
    }
    for (const bool parallel : {false, true}) {
        Bytes out;
        // The sink must see the slices in order z, whether or not they were encoded in parallel,
        // and the return value is the total encoded size.
        const uint64_t total = encodeRleSlices(
            count, sliceBytes, parallel, [&](uint64_t z) { return volume.data() + z * sliceBytes; },
            [&](const uint8_t* bytes, uint64_t size) { out.insert(out.end(), bytes, bytes + size); });
        EXPECT_EQ(total, expected.size());
        EXPECT_EQ(out, expected) << (parallel ? "parallel" : "serial");
    }
}

TEST(RleEncoderTest, AFailingSliceStopsEveryThread)
{
    const uint64_t sliceBytes = 1 << 20;
    const Bytes slice(sliceBytes, 5);
    for (const uint64_t failing : {0, 1, 5, 15}) {
        std::atomic<uint64_t> written{0};
        EXPECT_EQ(errorOf([&] {
                      encodeRleSlices(
                          16, sliceBytes, true,
                          [&](uint64_t z) {
                              if (z == failing) {
                                  throw dravik::Error("slice unreadable");
                              }
                              return slice.data();
                          },
                          [&](const uint8_t*, uint64_t) { ++written; });
                  }),
                  "slice unreadable");
        // The sink is never called for more slices than precede the failing one, so for slice 0
        // nothing at all is written.
        EXPECT_LE(written.load(), failing);
    }
}

TEST(RleEncoderTest, TooSmallAnOutputIsAnError)
{
    const Bytes distinct{1, 2, 3, 4, 5};
    Bytes out(5);
    // Five distinct bytes need a header plus five, one byte more than the buffer holds.
    EXPECT_EQ(errorOf([&] { encodeRle(distinct.data(), distinct.size(), out.data(), out.size()); }),
              "Buffer too small to store compressed data");
    const Bytes same(300, 9);
    EXPECT_EQ(errorOf([&] { encodeRle(same.data(), same.size(), out.data(), out.size()); }),
              "Buffer too small to store compressed data");
    // Three packets of two bytes fit exactly.
    Bytes exact(6);
    // 300 equal bytes split into runs of 127, 127 and 46.
    EXPECT_EQ(encodeRle(same.data(), same.size(), exact.data(), exact.size()), 6u);
    EXPECT_EQ(exact, (Bytes{127, 9, 127, 9, 46, 9}));
}

} // namespace
} // namespace quenza::km::test
