// Small stores cut short and corrupted byte by byte: each must be read or refused with a
// dravik::Error. The stores are written as the fuzz target omezarr_reader reads its input:
// the group's .zattrs, a NUL byte, the array's .zarray, a NUL byte, its first chunk.

#include "RobustnessSweep.h"
#include "ZarrStoreBuilder.h"

#include <OmeZarrExtractor.h>

#include <dravik/ImageView.h>
#include <dravik/LodImageView.h>

#include <gtest/gtest.h>

namespace quenza::omezarr::test {
namespace {

using common::test::SweepBytes;
using common::test::SweepFixture;

struct StoreFiles {
    std::string name;
    std::string attributes;
    ArrayPlan plan;
};

std::vector<StoreFiles> stores()
{
    return {
        {"group-u1-zlib",
         R"({"multiscales": [{"version": "0.4", "axes": [{"name": "y", "type": "space", "unit": "micrometer"},
            {"name": "x", "type": "space", "unit": "micrometer"}], "datasets": [{"path": "0",
            "coordinateTransformations": [{"type": "scale", "scale": [0.5, 0.5]}]}]}]})",
         ArrayPlan{{4, 6}, {4, 6}}},
        {"plain-u2-raw", "", ArrayPlan{{3, 5}, {3, 5}, "<u2", "null"}},
        {"group-big-endian-f4-blosc",
         R"({"multiscales": [{"axes": [{"name": "z", "type": "space"}, {"name": "y", "type": "space"},
            {"name": "x", "type": "space"}], "datasets": [{"path": "0", "coordinateTransformations": [
            {"type": "scale", "scale": [2, 1, 1]}, {"type": "translation", "translation": [0, 1, 1]}]}]}]})",
         ArrayPlan{{2, 3, 4}, {2, 3, 4}, ">f4", R"({"id": "blosc", "cname": "lz4", "clevel": 5, "shuffle": 1})"}},
    };
}

SweepBytes joined(const StoreFiles& store)
{
    const std::string zarray = zarrayText(store.plan);
    const std::vector<uint8_t> chunk = chunkBytes(store.plan, sampleData(store.plan.dtype, product(store.plan.shape)),
                                                  std::vector<uint64_t>(store.plan.shape.size(), 0));
    SweepBytes bytes(store.attributes.begin(), store.attributes.end());
    bytes.push_back(0);
    bytes.insert(bytes.end(), zarray.begin(), zarray.end());
    bytes.push_back(0);
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return bytes;
}

void putBytes(const fs::path& path, SweepBytes::const_iterator begin, SweepBytes::const_iterator end)
{
    writeFile(path, std::string(begin, end));
}

/// Writes the store `bytes` describe into `root`, as the fuzz target does.
void writeStore(const fs::path& root, const SweepBytes& bytes)
{
    fs::remove_all(root);
    fs::create_directories(root);
    const auto attributesEnd = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    const auto zarray = attributesEnd == bytes.end() ? bytes.end() : attributesEnd + 1;
    const auto zarrayEnd = std::find(zarray, bytes.end(), uint8_t(0));
    const auto chunk = zarrayEnd == bytes.end() ? bytes.end() : zarrayEnd + 1;
    fs::path array = root;
    if (attributesEnd != bytes.begin()) {
        writeFile(root / ".zgroup", std::string(R"({"zarr_format": 2})"));
        putBytes(root / ".zattrs", bytes.begin(), attributesEnd);
        array = root / "0";
    }
    putBytes(array / ".zarray", zarray, zarrayEnd);
    std::string key = "0";
    for (int dimensions = 1; dimensions <= 5; ++dimensions, key += ".0") {
        putBytes(array / key, chunk, bytes.end());
    }
}

std::shared_ptr<dravik::ImageView> openAndRead(const fs::path& root)
{
    const auto view = OmeZarrExtractor::open(root.string());
    if (auto lod = std::dynamic_pointer_cast<dravik::LodImageView>(view)) {
        common::test::readEveryLevel(*lod);
        return lod->resolution(0);
    }
    auto image = std::dynamic_pointer_cast<dravik::ImageView>(view);
    common::test::readImageEverywhere(*image);
    return image;
}

using OmeZarrRobustness = StoreTest;

TEST_F(OmeZarrRobustness, FixturesReadTheirElements)
{
    std::vector<SweepFixture> seeds;
    for (const StoreFiles& store : stores()) {
        SCOPED_TRACE(store.name);
        const SweepBytes bytes = joined(store);
        writeStore(m_dir / "store", bytes);
        const auto image = openAndRead(m_dir / "store");
        std::vector<uint8_t> all(image->byteCount());
        image->readRegion(dravik::RegionXu64::fullRegion(image->shape()), all.data());
        EXPECT_TRUE(all == sampleData(store.plan.dtype, product(store.plan.shape)));
        seeds.push_back({store.name, bytes});
    }
    common::test::writeSeeds("omezarr_reader", seeds);
}

TEST_F(OmeZarrRobustness, EveryPrefixIsRefused)
{
    for (const StoreFiles& store : stores()) {
        const SweepBytes bytes = joined(store);
        const auto exercise = [&](const SweepBytes& cut) {
            writeStore(m_dir / "store", cut);
            openAndRead(m_dir / "store");
        };
        // A cut text is not JSON, and a cut chunk does not decode to a chunk.
        const auto counts = common::test::prefixSweep({store.name, bytes}, exercise, bytes.size());
        EXPECT_EQ(counts.read, 0u) << store.name;
    }
}

TEST_F(OmeZarrRobustness, SingleByteCorruptionsAndFuzzFindingsAreReadOrRefused)
{
    // What the fuzz target once failed on (fuzz/regressions/omezarr_reader) comes back first.
    for (const SweepFixture& input : common::test::fuzzRegressions("omezarr_reader")) {
        const auto result = common::test::runExercise(
            [&](const SweepBytes& bytes) {
                writeStore(m_dir / "store", bytes);
                openAndRead(m_dir / "store");
            },
            input.bytes);
        EXPECT_NE(result.outcome, common::test::SweepOutcome::FOREIGN) << input.name << ": " << result.message;
    }
    uint32_t seed = 71;
    for (const StoreFiles& store : stores()) {
        const auto exercise = [&](const SweepBytes& corrupt) {
            writeStore(m_dir / "store", corrupt);
            openAndRead(m_dir / "store");
        };
        const auto counts = common::test::corruptionSweep({store.name, joined(store)}, exercise, 300, seed++);
        EXPECT_GT(counts.refused, 0u) << store.name;
    }
}

} // namespace
} // namespace quenza::omezarr::test
