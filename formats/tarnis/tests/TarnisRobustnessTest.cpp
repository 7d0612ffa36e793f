/*
 * Checks that the Tarnis extractor either reads damaged input or refuses it. Six small valid files
 * built by the test support helpers serve as fixtures. Each test feeds them whole, cut short or
 * with one byte changed through exercise, which opens an extractor on the bytes and reads every
 * frame. The shared sweep helpers then report each run as read or refused.
 */
#include "RobustnessSweep.h"
#include "TarnisTestSupport.h"

#include <TarnisExtractor.h>

#include <gtest/gtest.h>

namespace quenza::tarnis::test {
namespace {

using common::test::SweepFixture;

SweepFixture fixture(const std::string& name, const Bytes& bytes)
{
    return {name, bytes.data()};
}

/// One small valid file of each version and layout: blocks, both kinds of overlay, the
/// other byte order, a user header.
std::vector<SweepFixture> fixtures()
{
    // Every v6 descriptor is 29 words, so its pixels start at byte 116, and the blocks come after
    // the pixels.
    V6Fields described;
    described.grid = 1;
    Blocks blocks;
    // The header block is text closed by a single NUL byte.
    blocks.header = Bytes()
                        .text("\x01Stain:blue\x01"
                              "Calibration:lab")
                        .zeros(1);
    // 4424 bytes stops the calibration record just before its sequence and spectral fields
    // (cal::originSequence).
    blocks.calibration = calibrationBlock(4424);
    blocks.lut = lutBlock(2);

    V6Fields labelled;
    labelled.version = 6000;
    labelled.ox = 3;
    Blocks labels;
    labels.graphics = pattern(24, 9);
    labels.calibration = calibrationBlock(4424);

    // Starts from labelled's words, so ox stays 3; only the version and the trailing blocks
    // differ.
    V6Fields overlaid = labelled;
    overlaid.version = 6500;
    Blocks planes;
    // The overlay block is twelve 32-bit words followed by 8 pattern bytes, all counted into the
    // graphics size word.
    planes.graphics =
        Bytes().i32(1).i32(1).i32(1).i32(1).i32(1).i32(2).i32(2).i32(2).i32(1).i32(1).i32(20).i32(0x900).add(
            pattern(8, 4));

    V6Fields colour;
    // Two channels of the default 4 by 3 grid make the 24 pixel bytes given below.
    colour.gc = 2;
    colour.gtype = 0x401;

    V3Fields three;
    // Three slices of 4 by 3 make 36 pixel bytes, which follow the 76-byte descriptor and the
    // 9-byte user header, at 85.
    three.dimz = 3;
    return {
        fixture("v6-blocks", v6File(described, pattern(12), blocks)),
        fixture("v6-labels", v6File(labelled, pattern(12), labels)),
        fixture("v65-overlay", v6File(overlaid, pattern(12), planes)),
        fixture("v6-colour", v6File(colour, pattern(24))),
        fixture("v4-swapped", v4File(V4Fields(), pattern(12), {}, true)),
        fixture("v3-user-header", v3File(three, "user text", pattern(36))),
    };
}

// The run the sweeps time and classify: open an extractor on the bytes and read every frame, so
// both open-time and read-time checks are reached.
void exercise(const std::vector<uint8_t>& bytes)
{
    TarnisExtractor images(dravik::StreamAccessFactory::fromBytes(bytes));
    common::test::readEveryFrame(images);
}

TEST(TarnisRobustnessTest, FixturesRead)
{
    const auto all = fixtures();
    // Expected frame counts in fixture order; only the labels and overlay fixtures carry a second
    // frame.
    const uint64_t frames[] = {1, 2, 2, 1, 1, 1};
    for (size_t i = 0; i < all.size(); ++i) {
        TarnisExtractor images(dravik::StreamAccessFactory::fromBytes(all[i].bytes));
        EXPECT_EQ(images.frameCount(), frames[i]) << all[i].name;
        const auto result = common::test::runExercise(exercise, all[i].bytes);
        EXPECT_EQ(result.outcome, common::test::SweepOutcome::READ) << all[i].name << ": " << result.message;
    }
    common::test::writeSeeds("tarnis_reader", all);
}

TEST(TarnisRobustnessTest, EveryPrefixIsReadOrRefused)
{
    for (const SweepFixture& f : fixtures()) {
        // No descriptor is shorter than 76 bytes.
        common::test::prefixSweep(f, exercise, 76);
    }
}

TEST(TarnisRobustnessTest, EveryPrefixCutInThePixelsOpens)
{
    // Where each fixture's pixels lie, in fixture order.
    const struct {
        size_t first;
        size_t end;
    } pixels[] = {{116, 128}, {116, 128}, {116, 128}, {116, 140}, {108, 120}, {85, 121}};
    const auto all = fixtures();
    ASSERT_EQ(all.size(), std::size(pixels));
    for (size_t i = 0; i < all.size(); ++i) {
        // Lengths run from the first pixel byte up to the last; the shortest prefix holds no
        // pixel, so every x of the first row must fail. For example, v6-blocks cut to 118 reads x
        // 0 and 1 from bytes 116 and 117, and any later x fails.
        for (size_t length = pixels[i].first; length < pixels[i].end; ++length) {
            const std::vector<uint8_t> prefix(all[i].bytes.begin(),
                                              all[i].bytes.begin() + static_cast<std::ptrdiff_t>(length));
            const std::string what = all[i].name + " cut to " + std::to_string(length) + " bytes";
            std::unique_ptr<TarnisExtractor> images;
            const auto open = [&] {
                images = std::make_unique<TarnisExtractor>(dravik::StreamAccessFactory::fromBytes(prefix));
            };
            // A cut inside the pixels must not stop the file from opening; the frame is flagged
            // TARNIS/Incomplete instead.
            ASSERT_EQ(errorOf(open), "(no error)") << what;
            EXPECT_EQ(images->frameCount(), 1u) << what << ": an overlay after the pixels is lost";
            auto image = images->frame(0);
            EXPECT_TRUE(dravik::MetadataNodeHelper::exists(image->metadata(), "TARNIS/Incomplete")) << what;
            // The first row value by value (the fixtures hold bytes): those before the cut read.
            const dravik::VectorXu64 shape = image->shape();
            for (uint64_t x = 0; x < shape[0]; ++x) {
                dravik::VectorXu64 index(shape.size(), 0);
                index[0] = x;
                uint8_t value = 0;
                const std::string error = errorOf([&] { image->read(index, &value); });
                // Element x of the first row sits at byte first + x, because every fixture stores
                // one byte per element.
                if (pixels[i].first + x < length) {
                    EXPECT_EQ(error, "(no error)") << what << ", x " << x;
                    EXPECT_EQ(value, prefix[pixels[i].first + x]) << what << ", x " << x;
                } else {
                    EXPECT_EQ(error, "Cannot read one value (" + index.toString() + ")") << what << ", x " << x;
                }
            }
            // Opening succeeds, but reading every frame whole must still be refused, since the
            // full region lies past the end.
            EXPECT_EQ(common::test::runExercise(exercise, prefix).outcome, common::test::SweepOutcome::REFUSED)
                << what << ": reading it whole reaches past its end";
        }
    }
}

TEST(TarnisRobustnessTest, SingleByteCorruptionsAreReadOrRefused)
{
    // Seeds 41 to 46 give each fixture its own repeatable set of 300 corruptions.
    uint32_t seed = 41;
    for (const SweepFixture& f : fixtures()) {
        const auto counts = common::test::corruptionSweep(f, exercise, 300, seed++);
        // At least one corruption per fixture must be refused, showing that the sweep reaches the
        // reader's checks.
        EXPECT_GT(counts.refused, 0u) << f.name;
    }
}

} // namespace
} // namespace quenza::tarnis::test
