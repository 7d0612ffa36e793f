/*
 * Checks that GatanExtractor either reads damaged DM input or refuses it, and never does anything
 * else. It builds two files, a DM3 and a DM4, that hold each tag kind the parser knows and three
 * images, and it loads two small real files. exercise opens the given bytes and reads every frame,
 * so faults in frame reading show up as well as faults in parsing. The built files are first shown
 * to read correctly and are written out as seeds. Prefix sweeps and corruption sweeps then pass
 * truncated and changed copies through exercise and check the outcome counts.
 */
#include "DmTestFile.h"
#include "RobustnessSweep.h"

#include <GatanExtractor.h>

#include <dravik/StreamAccessFactory.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quenza::gatan::test {
namespace {

using common::test::SweepFixture;

Bytes pattern(size_t n, uint32_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        // Worked values for seed 1: byte 0 is 7 and byte 1 is 20; the i / 251 term adds one more
        // for each 251 bytes. Different seeds give each image different data.
        b[i] = static_cast<uint8_t>(i * 13 + seed * 7 + i / 251);
    }
    return b;
}

/// A tag tree of every kind the parser knows, and three images: 2-D signed 16-bit with
/// calibrations, 3-D float, 1-D unsigned 8-bit.
Bytes builtFile(int version)
{
    // Two calibration entries, one for each axis of the 2-D image.
    const std::vector<DmCalibration> calibrations{{1, 2, u"nm"}, {-3, 0.5, u"\u00b5m"}};
    // 4 x 3 elements of 2 bytes give 24 bytes; the volume's 3 x 2 x 2 floats give 48, and the
    // line's 5 single bytes give 5.
    const DmImage planar{{4, 3}, 1, 2, pattern(24, 1), calibrations};
    const DmImage volume{{3, 2, 2}, 2, 6, pattern(48, 2), std::nullopt};
    const DmImage line{{5}, 6, 10, pattern(5, 3), std::nullopt};
    std::vector<DmEntry> list;
    // Each image becomes an unnamed directory holding its ImageData and a Name of "frame". The
    // order planar, volume, line makes them frames 0, 1 and 2.
    for (const DmImage* image : {&planar, &volume, &line}) {
        list.push_back(dir("", {imageDataDirectory(*image), text("Name", u"frame")}));
    }
    return dmFile(version,
                  {dir("DocumentTags",
                       {scalar("S", 7, 1.0), tag("G", {15, 0, 2, 0, 2, 0, 8}, concat({le(int16_t(3)), {4}})),
                        tag("GA", {20, 15, 0, 1, 0, 3, 2}, leArray(std::vector<int32_t>{5, 6})),
                        string18("Str", u"abc"), array("Arr", 5, std::vector<uint32_t>{7, 8})}),
                   dir("ImageList", list)});
}

std::vector<SweepFixture> builtFixtures()
{
    return {{"built-dm3", builtFile(3)}, {"built-dm4", builtFile(4)}};
}

/// Two small real files of each version; an empty fixture when one is missing, which
/// the test using it reports.
std::vector<SweepFixture> realFixtures()
{
    const char* root = std::getenv("QUENZA_TESTDATA");
    // QUENZA_TESTDATA, when set, takes the place of the built-in data folder.
    const std::filesystem::path folder = std::filesystem::path(root ? root : QUENZA_TESTDATA_DIR) / "dm";
    std::vector<SweepFixture> fixtures;
    for (const char* name : {"2D_test-1.dm3", "2D_test-14.dm4"}) {
        // A missing file leaves the stream empty, and its fixture holds no bytes.
        std::ifstream in(folder / name, std::ios::binary);
        fixtures.push_back({name, Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
    }
    return fixtures;
}

void exercise(const Bytes& bytes)
{
    GatanExtractor images(dravik::StreamAccessFactory::fromBytes(bytes), "DM");
    // Every frame is read, so the sweeps reach the frame-reading code and not only the header and
    // tag parsing.
    common::test::readEveryFrame(images);
}

TEST(GatanRobustnessTest, FixturesReadAsBuilt)
{
    for (const SweepFixture& f : builtFixtures()) {
        GatanExtractor images(dravik::StreamAccessFactory::fromBytes(f.bytes), "DM");
        ASSERT_EQ(images.frameCount(), 3u) << f.name;
        EXPECT_EQ(images.frame(0)->shape(), (dravik::VectorXu64{4, 3})) << f.name;
        EXPECT_EQ(images.frame(1)->shape(), (dravik::VectorXu64{3, 2, 2})) << f.name;
        EXPECT_EQ(images.frame(2)->shape(), (dravik::VectorXu64{5})) << f.name;
        Bytes line(5);
        images.frame(2)->readRegion(dravik::RegionXu64::fullRegion(images.frame(2)->shape()), line.data());
        EXPECT_EQ(line, pattern(5, 3)) << f.name;
        exercise(f.bytes);
    }
    // Seeds are written only after the checks above pass, since a failed ASSERT_EQ returns before
    // this line.
    common::test::writeSeeds("dm_reader", builtFixtures());
}

TEST(GatanRobustnessTest, EveryPrefixIsRefused)
{
    for (const SweepFixture& f : builtFixtures()) {
        const auto counts = common::test::prefixSweep(f, exercise, f.bytes.size());
        // None of the prefixes may read successfully.
        EXPECT_EQ(counts.read, 0u) << f.name;
    }
}

TEST(GatanRobustnessTest, PrefixesOfRealFilesAreRefused)
{
    // Every 97th prefix and the last few: the whole range of each file at a tenth of the cost.
    for (const SweepFixture& f : realFixtures()) {
        // An empty fixture means the real file was not found.
        ASSERT_FALSE(f.bytes.empty()) << f.name << " is missing from the test data";
        for (size_t length = 0; length < f.bytes.size(); length += length + 8 >= f.bytes.size() ? 1 : 97) {
            const auto result = common::test::runExercise(exercise,
                                                          Bytes(f.bytes.begin(),
                                                                f.bytes.begin() + static_cast<std::ptrdiff_t>(length)));
            // Each cut copy must be refused; the message is printed for any other outcome.
            EXPECT_EQ(result.outcome, common::test::SweepOutcome::REFUSED)
                << f.name << " cut to " << length << ": " << result.message;
        }
    }
}

TEST(GatanRobustnessTest, SingleByteCorruptionsAreReadOrRefused)
{
    // The seed starts at 31 and goes up by one for each fixture, so every fixture gets its own
    // corruptions.
    uint32_t seed = 31;
    auto all = builtFixtures();
    for (SweepFixture& f : realFixtures()) {
        all.push_back(std::move(f));
    }
    for (const SweepFixture& f : all) {
        const auto counts = common::test::corruptionSweep(f, exercise, 300, seed++);
        // Corrupted copies may still read, but out of 300 at least one must be refused.
        EXPECT_GT(counts.refused, 0u) << f.name;
    }
}

} // namespace
} // namespace quenza::gatan::test
