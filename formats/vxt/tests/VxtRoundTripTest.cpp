// Volumes written by the plug-in and read back by it, both through the host.

#include "VxtTestSupport.h"

#include <quenza/host/PluginRegistry.h>

#include <dravik/dravik.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <unistd.h>

namespace quenza::vxt::test {
namespace {

// Built once on first use and shared by every test, so each round trip creates and opens files
// through the same registry instance.
const quenza::host::PluginRegistry& registry()
{
    static const quenza::host::PluginRegistry instance;
    return instance;
}

std::string folder()
{
    // The lambda runs once per process; the process id in the name keeps test processes that run
    // at the same time from writing into one folder.
    static const std::string dir = [] {
        const std::string d = ::testing::TempDir() + "vxt_round_trip_" + std::to_string(::getpid());
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

/// Values of `v` read as doubles.
std::vector<double> valuesOf(const Volume& v)
{
    std::vector<double> out(v.count());
    for (uint64_t i = 0; i < v.count(); ++i) {
        // Element i starts i * elementBytes() into the raw buffer, so the loop relies on the bytes
        // being densely packed.
        const uint8_t* p = v.bytes.data() + i * v.elementBytes();
        const dravik::DataType& t = v.type;
        // The lambda is instantiated once per scalar type, with the tag's type deciding how many
        // bytes are copied; memcpy avoids reading a misaligned value through a cast pointer.
        auto load = [&](auto tag) {
            decltype(tag) x;
            std::memcpy(&x, p, sizeof x);
            return static_cast<double>(x);
        };
        out[i] = dravik::dispatchScalar(t, load);
    }
    return out;
}

/// The (value, count) pairs the histogram of `v` must have.
std::map<int64_t, uint64_t> expectedHistogram(const Volume& v)
{
    std::map<int64_t, uint64_t> counts;
    for (const double x : valuesOf(v)) {
        auto value = static_cast<int64_t>(x);
        if (v.type.bitDepth() == 32) {
            // 32-bit values are floored to multiples of 65536, rounding negatives away from zero:
            // 70000 gives 65536, -1 gives -65536 and -65536 stays -65536.
            value = value >= 0 ? value / 65536 * 65536 : -((-value + 65535) / 65536) * 65536;
        }
        ++counts[value];
    }
    return counts;
}

std::map<int64_t, uint64_t> headerHistogram(const std::shared_ptr<const dravik::MetadataNode>& root)
{
    std::map<int64_t, uint64_t> pairs;
    auto histogram = dravik::MetadataNodeHelper::getNode(root, "VXT/VolumeInformation/Histogram");
    // A header without a histogram gives an empty map, which is what floating-point cases are
    // compared against.
    if (!histogram) {
        return pairs;
    }
    for (const auto& item : histogram->children()) {
        // Each child of the histogram node holds a value under V and its count under N.
        const auto value = dravik::VariantDataValueConverter::toInt64(item->child("V")->value());
        pairs[value] = dravik::VariantDataValueConverter::toUint64(item->child("N")->value());
    }
    return pairs;
}

struct Case {
    dravik::DataTypeId type;
    Size3 size;
    std::vector<int64_t> tile;
    bool compressed;
};

std::string nameOf(const Case& c)
{
    // The name labels the failure trace and also names the written file, so the last test can
    // reopen a file by rebuilding the name from the same Case.
    return dravik::DataType(c.type).toString() + "_" + std::to_string(c.size[0]) + "x" + std::to_string(c.size[1]) + "x"
        + std::to_string(c.size[2]) + "_t" + std::to_string(c.tile[0]) + "x" + std::to_string(c.tile[1]) + "x"
        + std::to_string(c.tile[2]) + (c.compressed ? "_gz" : "");
}

void roundTrip(const Case& c, const std::shared_ptr<dravik::View>& input, const Volume& volume)
{
    SCOPED_TRACE(nameOf(c));
    const std::string path = folder() + "/" + nameOf(c) + ".vxt";
    auto created = registry().createWriter(input, path);
    ASSERT_EQ(created.format, "VXT");
    auto& writer = *created.writer;
    // The tile size is set on the writer as the Case's three-element list.
    writer.setOption("tileSize", dravik::VariantDataValueFactory::create(c.tile));
    if (c.compressed) {
        writer.setOption("compressor", dravik::VariantDataValueFactory::create("GzipDataCompressor"));
        writer.setOption("compressionLevel", dravik::VariantDataValueFactory::create(int64_t(1)));
    }
    // A histogram is requested only for integer types, and the header check at the end expects
    // none for floats.
    const bool histogram = !dravik::DataType(c.type).isFloatingPoint();
    if (histogram) {
        writer.setOption("histogram", dravik::VariantDataValueFactory::create(int64_t(1)));
    }
    // All data must be written before the file is opened again below.
    created.writeAll();

    auto lod = dravik::LodImageViewProvider::toLod(registry().open(path).view);
    ASSERT_NE(lod, nullptr);
    // Level k is every second voxel of level k - 1, computed here from the input.
    Volume expected = volume;
    // The loop goes from full resolution up to the highest level the reader reports, comparing
    // each level's shape and bytes with the expected volume before halving it for the next level.
    for (int64_t level = 0; level <= lod->levelRange()[1]; ++level) {
        auto view = lod->resolution(level);
        EXPECT_EQ(view->shape(), (dravik::VectorXu64{expected.size[0], expected.size[1], expected.size[2]}));
        EXPECT_TRUE(readAll(*view) == expected.bytes) << "level " << level;
        expected = halve(expected);
    }

    const auto values = valuesOf(volume);
    // The value range in the image info is compared exactly with the minimum and maximum of the
    // input values.
    const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
    auto info = lod->resolution(0)->properties()->imageInfo();
    EXPECT_EQ(info.valueRange(), (dravik::Vector2d{*lowest, *highest}));
    auto root = lod->resolution(0)->metadata();
    const std::map<int64_t, uint64_t> none;
    EXPECT_EQ(headerHistogram(root), histogram ? expectedHistogram(volume) : none);
}

TEST(VxtRoundTripTest, EveryTypeTileShapeAndLayoutComesBack)
{
    const dravik::DataTypeId types[] = {dravik::DataTypeId::UINT8, dravik::DataTypeId::UINT16,
                                        dravik::DataTypeId::INT16, dravik::DataTypeId::UINT32,
                                        dravik::DataTypeId::INT32, dravik::DataTypeId::FLOAT,
                                        dravik::DataTypeId::INT8};
    // The tile sizes 7x5x3 divide none of the 37x29x13 extents, so partial tiles are written at
    // every edge, while 16x4x8 gives tiles with unequal sides.
    const std::vector<int64_t> tiles[] = {{8, 8, 8}, {16, 4, 8}, {7, 5, 3}};
    for (const auto type : types) {
        for (const auto& tile : tiles) {
            // Every type, tile and compression setting is combined, giving 7 × 3 × 2 = 42 round
            // trips.
            for (const bool compressed : {false, true}) {
                const Case c{type, {37, 29, 13}, tile, compressed};
                const Volume volume = makeVolume(c.size, type, static_cast<uint32_t>(tile[0]));
                roundTrip(c, volume.image(), volume);
            }
        }
    }
}

TEST(VxtRoundTripTest, SlicesAndStacksComeBackAsVolumes)
{
    const Volume plane = makeVolume({300, 200, 1}, dravik::DataTypeId::UINT16, 3);
    // A 2D image holding the same bytes as the one-plane volume checks that a slice comes back
    // with a depth of 1.
    auto image = dravik::ImageViewFactory::allocate({300, 200}, dravik::DataTypeId::UINT16);
    std::memcpy(image->buffer(), plane.bytes.data(), plane.bytes.size());
    roundTrip({dravik::DataTypeId::UINT16, {300, 200, 1}, {64, 64, 64}, true}, image, plane);

    const Volume stack = makeVolume({19, 11, 6}, dravik::DataTypeId::INT32, 4);
    std::vector<std::shared_ptr<dravik::ImageView>> frames;
    for (uint64_t z = 0; z < 6; ++z) {
        auto frame = dravik::ImageViewFactory::allocate({19, 11}, dravik::DataTypeId::INT32);
        // Copies 19 × 11 × 4 = 836 bytes, one full INT32 plane, starting at plane z.
        std::memcpy(frame->buffer(), stack.at(0, 0, z), 19 * 11 * 4);
        frames.push_back(frame);
    }
    roundTrip({dravik::DataTypeId::INT32, {19, 11, 6}, {5, 5, 5}, false}, dravik::MultiImageViewFactory::create(frames),
              stack);
}

TEST(VxtRoundTripTest, AVolumeReadFromVxtIsWrittenAgainFromItsFullResolution)
{
    const Volume volume = makeVolume({45, 33, 17}, dravik::DataTypeId::UINT8, 9);
    const Case first{dravik::DataTypeId::UINT8, {45, 33, 17}, {16, 16, 16}, true};
    roundTrip(first, volume.image(), volume);
    // Opens the file written by the first round trip so that it becomes the input of the second,
    // written with a different tiling and no compression.
    auto source = registry().open(folder() + "/" + nameOf(first) + ".vxt").view;
    // The level views have no memory access: the writer reads them through its block cache.
    roundTrip({dravik::DataTypeId::UINT8, {45, 33, 17}, {9, 10, 11}, false}, source, volume);
}

} // namespace
} // namespace quenza::vxt::test
