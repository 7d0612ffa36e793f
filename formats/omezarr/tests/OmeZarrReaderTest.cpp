// The OME-Zarr reader on stores the tests write byte by byte: layouts, element types,
// codecs, levels, calibration, metadata, and stores built to hurt.

#include "ZarrStoreBuilder.h"

#include <ChunkCache.h>
#include <MetadataOfJson.h>
#include <OmeZarrCalibration.h>
#include <OmeZarrExtractor.h>
#include <OmeZarrExtractorPlugin.h>
#include <ZarrArrayReader.h>

#include <dravik/Error.h>
#include <dravik/ImageProperties.h>
#include <dravik/ImageView.h>
#include <dravik/LodImageView.h>
#include <dravik/MetadataNode.h>
#include <dravik/StreamAccessFactory.h>
#include <dravik/TilingInfoExtension.h>
#include <dravik/VariantDataValueConverter.h>
#include <dravik/ViewOriginExtension.h>

#include <gtest/gtest.h>

#include <functional>

namespace quenza::omezarr::test {
namespace {

// Exercises the OME-Zarr reader on stores written to disk file by file with the ZarrStoreBuilder
// helpers. The areas covered are layouts, element types and codecs, fill values for absent chunks,
// threaded reads, the chunk cache, pyramids, calibration, units, metadata, tiles, older and
// collection layouts, and a table of hostile stores that must fail with a stated reason. The small
// JSON builders compose .zattrs text, and writeGroup adds a version-2 .zgroup beside it. Each test
// then opens the folder and compares what it reads with the written sample, reordered by
// expectedRegion into dravik's axis order. AXES_YX is a plain y, x axis list in micrometers for
// tests that need only a 2-D image.
const char* const AXES_YX = R"([{"name": "y", "type": "space", "unit": "micrometer"},
                                {"name": "x", "type": "space", "unit": "micrometer"}])";

// Builds one entry per name: "t" becomes a time axis, "c" a channel axis and every other name a
// space axis, none with a unit; e.g. {"c", "y", "x"} gives three entries.
std::string axesJson(const std::vector<std::string>& names)
{
    std::vector<std::string> entries;
    for (const std::string& name : names) {
        const char* type = name == "t" ? "time" : name == "c" ? "channel" : "space";
        entries.push_back(fmt::format(R"({{"name": "{}", "type": "{}"}})", name, type));
    }
    return fmt::format("[{}]", fmt::join(entries, ", "));
}

std::string scaleJson(const std::vector<double>& scale)
{
    // One scale transformation holding the numbers in the given order, e.g. {1, 1} gives [{"type":
    // "scale", "scale": [1, 1]}].
    return fmt::format(R"([{{"type": "scale", "scale": [{}]}}])", fmt::join(scale, ", "));
}

/// .zattrs of one multiscale image; `datasets` is the JSON list.
std::string multiscaleAttributes(const std::string& axes, const std::string& datasets, const std::string& more = "")
{
    // `more` is pasted inside the multiscale object right after datasets, so it must begin with a
    // comma, as the group transformations and metadata below do.
    return fmt::format(R"({{"multiscales": [{{"version": "0.4", "name": "test", "axes": {}, "datasets": {}{}}}]}})",
                       axes, datasets, more);
}

std::string oneDataset(size_t axes)
{
    // A single level at path "0" with a scale of 1 on each of the `axes` axes.
    return fmt::format(R"([{{"path": "0", "coordinateTransformations": {}}}])",
                       scaleJson(std::vector<double>(axes, 1.0)));
}

void writeGroup(const fs::path& root, const std::string& attributes)
{
    // The .zgroup declares zarr_format 2, which the reader requires; a hostile case below swaps it
    // for 3.
    writeFile(root / ".zgroup", std::string(R"({"zarr_format": 2})"));
    writeFile(root / ".zattrs", attributes);
}

std::shared_ptr<dravik::ImageView> openImage(const fs::path& path)
{
    // Opens straight through OmeZarrExtractor, without the plug-in layer; a view that is not an
    // ImageView becomes a runtime_error so the test fails at once.
    auto image = std::dynamic_pointer_cast<dravik::ImageView>(OmeZarrExtractor::open(path.string()));
    if (!image) {
        throw std::runtime_error(path.string() + " did not open as an image");
    }
    return image;
}

std::vector<uint8_t> readRegion(dravik::ImageView& image, const dravik::RegionXu64& region)
{
    // Sized for the region's elements at the image's element width, e.g. a 4 × 5 region of UINT16
    // needs 40 bytes.
    std::vector<uint8_t> bytes(region.elementCount() * image.dataType().byteCount());
    image.readRegion(region, bytes.data());
    return bytes;
}

/// The elements of `region` (dravik's order) of `data`, an array of zarr shape `shape`.
std::vector<uint8_t> expectedRegion(const std::vector<uint8_t>& data, const std::vector<uint64_t>& shape, size_t bytes,
                                    const dravik::RegionXu64& region)
{
    // Region elements are enumerated with the first dravik axis fastest, each index split into
    // coordinates by successive remainders. The zarr offset is then built from the last dravik
    // axis down, since dravik axis d is zarr axis n − 1 − d. E.g. zarr shape {2, 3} and dravik
    // point {2, 1}: offset = (0 × 2 + 1) × 3 + 2 = 5, so bytes 5 × bytes up to 6 × bytes are
    // copied.
    const size_t n = shape.size();
    std::vector<uint8_t> out;
    dravik::VectorXu64 at(n, 0);
    for (uint64_t e = 0; e < region.elementCount(); ++e) {
        uint64_t rest = e;
        uint64_t offset = 0;
        for (size_t d = 0; d < n; ++d) {
            at[d] = region.origin()[d] + rest % region.size()[d];
            rest /= region.size()[d];
        }
        for (size_t d = n; d-- > 0;) {
            offset = offset * shape[n - 1 - d] + at[d];
        }
        out.insert(out.end(), data.begin() + static_cast<long>(offset * bytes),
                   data.begin() + static_cast<long>((offset + 1) * bytes));
    }
    return out;
}

/// A region that starts off the chunk grid and crosses chunk edges: a third in, half as long.
dravik::RegionXu64 middleRegion(const dravik::VectorXu64& shape)
{
    dravik::VectorXu64 origin(shape.size());
    dravik::VectorXu64 size(shape.size());
    for (size_t d = 0; d < shape.size(); ++d) {
        // Each axis starts a third of the way in and spans half its length plus one, cut at the
        // far edge and never empty: length 7 gives origin 2, size min(5, 4) = 4; length 1 gives
        // origin 0, size 1.
        origin[d] = shape[d] / 3;
        size[d] = std::max<uint64_t>(1, std::min(shape[d] - origin[d], shape[d] / 2 + 1));
    }
    return dravik::RegionXu64(origin, size);
}

using OmeZarrReader = StoreTest;

TEST_F(OmeZarrReader, ReadsEveryLayoutElementTypeAndCodec)
{
    const struct {
        const char* name;
        ArrayPlan plan;
        dravik::DataType type;
    } cases[] = {
        {"2-D u1 zlib", {{37, 50}, {16, 16}, "|u1"}, dravik::DataTypeId::UINT8},
        {"3-D i2 gzip nested",
         {{9, 20, 31}, {4, 8, 8}, "<i2", R"({"id": "gzip", "level": 1})", "/"},
         dravik::DataTypeId::INT16},
        {"5-D u2 blosc lz4",
         {{2, 3, 5, 12, 13}, {1, 2, 2, 5, 8}, "<u2", R"({"id": "blosc", "cname": "lz4",
           "clevel": 5, "shuffle": 1, "blocksize": 0})"},
         dravik::DataTypeId::UINT16},
        {"f4 uncompressed", {{10, 11}, {4, 4}, "<f4", "null"}, dravik::DataTypeId::FLOAT},
        {"f8 blosc zstd bit shuffle",
         {{6, 7, 8}, {3, 3, 3}, "<f8", R"({"id": "blosc", "cname": "zstd", "clevel": 3,
           "shuffle": 2, "blocksize": 0})"},
         dravik::DataTypeId::DOUBLE},
        {"c8 zlib", {{5, 9}, {2, 4}, "<c8"}, dravik::DataTypeId::COMPLEX_FLOAT},
        {"big-endian u2 nested", {{7, 19}, {3, 5}, ">u2", "null", "/"}, dravik::DataTypeId::UINT16},
        {"big-endian i2", {{7, 19}, {3, 5}, ">i2"}, dravik::DataTypeId::INT16},
        {"big-endian f8", {{4, 6, 5}, {2, 4, 4}, ">f8"}, dravik::DataTypeId::DOUBLE},
        {"big-endian c8", {{5, 9}, {2, 4}, ">c8", R"({"id": "gzip", "level": 1})"}, dravik::DataTypeId::COMPLEX_FLOAT},
        {"one chunk larger than the array", {{3, 5}, {8, 8}, "<u2"}, dravik::DataTypeId::UINT16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index in the table names its folder, so no two cases share a store.
        const fs::path root = m_dir / fmt::format("{}.zarr", &c - cases);
        const size_t n = c.plan.shape.size();
        static const char* const names[] = {"t", "c", "z", "y", "x"};
        // The axes are the last n of t, c, z, y, x; e.g. n = 3 gives z, y, x.
        writeGroup(root,
                   multiscaleAttributes(axesJson(std::vector<std::string>(names + 5 - n, names + 5)), oneDataset(n)));
        const std::vector<uint8_t> data = sampleData(c.plan.dtype, product(c.plan.shape));
        writeArray(root / "0", c.plan, data);

        const auto image = openImage(root);
        EXPECT_EQ(image->dataType(), c.type);
        dravik::VectorXu64 shape(n);
        // Dravik lists axes fastest first, the reverse of zarr: zarr shape {9, 20, 31} is dravik
        // {31, 20, 9}.
        std::copy(c.plan.shape.rbegin(), c.plan.shape.rend(), shape.begin());
        ASSERT_EQ(image->shape(), shape);
        EXPECT_TRUE(readRegion(*image, dravik::RegionXu64::fullRegion(shape)) == data);
        const dravik::RegionXu64 middle = middleRegion(shape);
        // The element width is the sample's size over its element count, e.g. 8 bytes for <c8 and
        // 2 for >u2.
        EXPECT_TRUE(readRegion(*image, middle)
                    == expectedRegion(data, c.plan.shape, data.size() / product(c.plan.shape), middle))
            << middle.toString();
    }
}

TEST_F(OmeZarrReader, MissingChunksReadAsTheFillValue)
{
    // Each case pairs a dtype with the JSON fill value written into its .zarray and the bytes one
    // element of that fill must read as; a null fill is expected to read as zeros.
    const struct {
        const char* dtype;
        const char* fill;
        std::vector<uint8_t> element;
    } cases[] = {
        {"|u1", "7", {7}},
        {"<i2", "-3", {0xFD, 0xFF}},
        {">u2", "258", {0x02, 0x01}},
        {"<f4", "\"NaN\"", {0x00, 0x00, 0xC0, 0x7F}},
        {"<f8", "null", std::vector<uint8_t>(8, 0)},
        {"<c8", "[1.0, -2.0]", {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dtype);
        const fs::path root = m_dir / fmt::format("{}.zarr", &c - cases);
        // The last member names the chunks left unwritten, "0.1" and "2.2": rows 0–3 by columns
        // 5–9, and rows 8–9 by columns 10–11, of the 10 × 12 array in 4 × 5 chunks.
        ArrayPlan plan{{10, 12}, {4, 5}, c.dtype, R"({"id": "zlib", "level": 1})", ".", c.fill, {"0.1", "2.2"}};
        const std::vector<uint8_t> data = sampleData(plan.dtype, product(plan.shape));
        writeArray(root, plan, data);
        const auto image = openImage(root);
        const size_t bytes = c.element.size();
        const std::vector<uint8_t> all = readRegion(*image, dravik::RegionXu64::fullRegion(image->shape()));
        for (uint64_t y = 0; y < 10; ++y) {
            for (uint64_t x = 0; x < 12; ++x) {
                // A cell lies in a missing chunk when its chunk coordinates (y / 4, x / 5) are (0,
                // 1) or (2, 2); every other cell must equal the written sample.
                const bool missing = (y / 4 == 0 && x / 5 == 1) || (y / 4 == 2 && x / 5 == 2);
                const auto at = all.begin() + static_cast<long>((y * 12 + x) * bytes);
                const std::vector<uint8_t> element(at, at + static_cast<long>(bytes));
                const auto stored = data.begin() + static_cast<long>((y * 12 + x) * bytes);
                EXPECT_TRUE(element
                            == (missing ? c.element : std::vector<uint8_t>(stored, stored + static_cast<long>(bytes))))
                    << "y " << y << " x " << x;
            }
        }
    }
}

TEST_F(OmeZarrReader, NestedChunksAreFoundWithoutASeparatorInTheirZarray)
{
    const fs::path root = m_dir / "nested.zarr";
    const ArrayPlan plan{{6, 7, 8}, {3, 4, 5}, "<u2", R"({"id": "zlib", "level": 1})", "/"};
    const std::vector<uint8_t> data = sampleData(plan.dtype, product(plan.shape));
    writeArray(root, plan, data);
    std::string zarray = zarrayText(plan);
    // Without dimension_separator in the .zarray, the chunks still sit in nested folders, and the
    // reader must find them without being told.
    zarray.erase(zarray.find(R"(, "dimension_separator": "/")"), std::string(R"(, "dimension_separator": "/")").size());
    writeFile(root / ".zarray", zarray);
    const auto image = openImage(root);
    EXPECT_TRUE(readRegion(*image, dravik::RegionXu64::fullRegion(image->shape())) == data);
}

TEST_F(OmeZarrReader, ManyChunksReadOnSeveralThreadsGiveTheSameElements)
{
    const fs::path root = m_dir / "many.zarr";
    // A 40 × 256 × 256 u2 array in 16 × 64 × 64 chunks gives 3 × 4 × 4 = 48 chunks, the last layer
    // cut to 8 planes.
    const ArrayPlan plan{{40, 256, 256}, {16, 64, 64}, "<u2"};
    const std::vector<uint8_t> data = sampleData(plan.dtype, product(plan.shape));
    writeArray(root, plan, data);
    const auto image = openImage(root);
    // Sixty chunks of 16 × 64 × 64 × 2 = 131072 bytes on two cores are expected to get more than
    // one thread, so the reads below run in parallel.
    EXPECT_GT(ZarrArrayReader::readWorkers(60, 16 * 64 * 64 * 2, 2), 1u);
    EXPECT_TRUE(readRegion(*image, dravik::RegionXu64::fullRegion(image->shape())) == data);
    // The box starts off the chunk grid on every axis and spans several chunks on each.
    const dravik::RegionXu64 box({3, 70, 5}, {250, 150, 33});
    EXPECT_TRUE(readRegion(*image, box) == expectedRegion(data, plan.shape, 2, box));
    // A damaged chunk stops the read on whichever thread meets it.
    writeFile(root / "0.0.0", std::string(100, 'x'));
    // Chunk 0.0.0 now holds 100 bytes of text that cannot decode, so the full read must throw.
    EXPECT_THROW(readRegion(*image, dravik::RegionXu64::fullRegion(image->shape())), dravik::Error);
}

TEST(ZarrArrayReader, ThreadsAreBoundedByWorkCoresAndMemory)
{
    const uint64_t mib = uint64_t(1) << 20;
    // Each row gives chunks, chunk bytes, cores and the expected thread count. The count never
    // exceeds cores, chunks or 16, and three chunks on eight cores stay on one thread. With 128
    // MiB chunks each thread holds 256 MiB, a stored and a decoded chunk, so three fit the memory
    // budget and four do not.
    const struct {
        uint64_t chunks;
        uint64_t chunkBytes;
        unsigned cores;
        unsigned workers;
    } cases[] = {
        {1, 512 * mib, 8, 1}, // one chunk: nothing to share
        {100, mib, 1, 1}, // one core
        {3, mib, 8, 1}, // too little work
        {100, mib, 4, 4}, // as many as cores
        {100, mib, 64, 16}, // no more than MAX_READ_WORKERS
        {5, mib, 8, 5}, // no more than chunks
        {100, 128 * mib, 8, 3}, // a stored and a decoded chunk per thread fill the budget
        {100, 2048 * mib, 8, 1}, // one thread even when it alone is over the budget
        {uint64_t(1) << 40, 16 * mib, 8, 8}, // work past 64 bits is not little
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZarrArrayReader::readWorkers(c.chunks, c.chunkBytes, c.cores), c.workers)
            << c.chunks << " chunks of " << c.chunkBytes << " on " << c.cores;
    }
}

TEST(ChunkCache, KeepsThePlanesChunksWithinItsBytesLeastRecentlyUsedLeavingFirst)
{
    // capacityFor gives how many chunks the cache may hold: the first count while those chunks
    // fit, else as many chunks of that size as MAX_BYTES holds, and none when one chunk alone is
    // over MAX_BYTES.
    EXPECT_EQ(ChunkCache::capacityFor(12, 1 << 20), 12u);
    EXPECT_EQ(ChunkCache::capacityFor(1000, 1 << 20), ChunkCache::MAX_BYTES >> 20);
    EXPECT_EQ(ChunkCache::capacityFor(4, ChunkCache::MAX_BYTES + 1), 0u);
    // Room for two chunks: 1 and 2 go in, finding 1 leaves 2 least recently used, so inserting 3
    // pushes 2 out.
    ChunkCache cache(2);
    const auto chunk = [](uint8_t v) { return std::make_shared<const std::vector<uint8_t>>(1, v); };
    cache.insert(1, chunk(1));
    cache.insert(2, chunk(2));
    ASSERT_NE(cache.find(1), nullptr); // 1 is now the most recently used
    cache.insert(3, chunk(3));
    EXPECT_EQ(cache.find(2), nullptr);
    EXPECT_EQ(cache.find(1)->front(), 1);
    EXPECT_EQ(cache.find(3)->front(), 3);
    EXPECT_EQ(cache.size(), 2u);
}

TEST_F(OmeZarrReader, PlanesReuseTheChunksTheyShareAndWholeChunksAreNotKept)
{
    const fs::path root = m_dir / "planes.zarr";
    // An 8 × 10 × 12 array in 4 × 5 × 6 chunks makes a 2 × 2 × 2 grid; z planes 0–3 share the
    // first chunk layer, planes 4–7 the second.
    const ArrayPlan plan{{8, 10, 12}, {4, 5, 6}, "<u2"};
    const std::vector<uint8_t> data = sampleData(plan.dtype, product(plan.shape));
    writeArray(root, plan, data);
    const auto image = openImage(root);
    const auto plane = [](uint64_t z) { return dravik::RegionXu64({0, 0, z}, {12, 10, 1}); };
    EXPECT_TRUE(readRegion(*image, plane(0)) == expectedRegion(data, plan.shape, 2, plane(0)));
    // Planes 4 to 7 cover the second chunk layer whole, so those chunks are read but expected not
    // to be kept.
    const dravik::RegionXu64 lastLayer({0, 0, 4}, {12, 10, 4});
    EXPECT_TRUE(readRegion(*image, lastLayer) == expectedRegion(data, plan.shape, 2, lastLayer));
    // With the files gone, what comes back is what was kept: the chunks plane 0 used in part.
    for (const auto& entry : fs::directory_iterator(root)) {
        // Only .zarray stays, so the shape and fill are still known while every chunk file is
        // gone.
        if (entry.path().filename() != ".zarray") {
            fs::remove(entry.path());
        }
    }
    EXPECT_TRUE(readRegion(*image, plane(3)) == expectedRegion(data, plan.shape, 2, plane(3)));
    // Plane 5's chunks were read whole and not kept, so with their files gone it reads as the
    // fill, zeros here.
    EXPECT_TRUE(readRegion(*image, plane(5)) == std::vector<uint8_t>(12 * 10 * 2, 0));
}

TEST_F(OmeZarrReader, LevelsMakeAMultiResolutionViewWithTheirOwnSpacing)
{
    const fs::path root = m_dir / "pyramid.ome.zarr";
    // Three levels, each about half the one before in y and x, with z going 9, 5, 3.
    const std::vector<std::vector<uint64_t>> shapes = {{9, 40, 50}, {5, 20, 25}, {3, 10, 13}};
    std::string datasets;
    std::vector<std::vector<uint8_t>> data;
    for (size_t k = 0; k < shapes.size(); ++k) {
        // f doubles per level: level k has scale 2f, 0.5f, 0.5f for z, y, x and translation 0.25(f
        // − 1) in y and x, so level 1 has scale 4, 1, 1 and translation 0, 0.25, 0.25.
        const double f = static_cast<double>(1 << k);
        datasets += fmt::format(R"({}{{"path": "s{}", "coordinateTransformations": [{{"type": "scale", "scale": [{}, {},
            {}]}}, {{"type": "translation", "translation": [0, {}, {}]}}]}})",
                                k == 0 ? "" : ", ", k, 2.0 * f, 0.5 * f, 0.5 * f, 0.25 * (f - 1), 0.25 * (f - 1));
        data.push_back(sampleData("<u2", product(shapes[k])));
        writeArray(root / fmt::format("s{}", k), ArrayPlan{shapes[k], {4, 16, 16}, "<u2"}, data.back());
    }
    writeGroup(root,
               multiscaleAttributes(R"([{"name": "z", "type": "space", "unit": "nanometer"},
        {"name": "y", "type": "space", "unit": "nanometer"}, {"name": "x", "type": "space", "unit": "nanometer"}])",
                                    "[" + datasets + "]"));

    const auto view = OmeZarrExtractorPlugin().openFile(root.string());
    auto lod = std::dynamic_pointer_cast<dravik::LodImageView>(view);
    ASSERT_NE(lod, nullptr);
    // levelRange gives the first and last level index: three levels give 0 to 2.
    EXPECT_EQ(lod->levelRange(), (dravik::Vector<int64_t, 2>{0, 2}));
    EXPECT_EQ(lod->viewOrigin()->dataOrigin(), dravik::ViewDataOrigin::DRIVE);
    for (size_t k = 0; k < shapes.size(); ++k) {
        SCOPED_TRACE(k);
        const auto level = lod->resolution(static_cast<int64_t>(k));
        EXPECT_EQ(level->shape(), (dravik::VectorXu64{shapes[k][2], shapes[k][1], shapes[k][0]}));
        const auto& calibration = level->properties()->calibration();
        const double f = static_cast<double>(1 << k);
        // Spacing and origin come in dravik order x, y, z, the reverse of the axes list.
        EXPECT_EQ(calibration.spacing(), (dravik::Vector3d{0.5 * f, 0.5 * f, 2.0 * f}));
        EXPECT_EQ(calibration.origin(), (dravik::Vector3d{0.25 * (f - 1), 0.25 * (f - 1), 0.0}));
        EXPECT_EQ(calibration.unit(), "nm");
        EXPECT_TRUE(readRegion(*level, dravik::RegionXu64::fullRegion(level->shape())) == data[k]);
    }
    EXPECT_THROW(lod->resolution(3), dravik::InvalidArgument);
    EXPECT_THROW(lod->resolution(-1), dravik::InvalidArgument);
}

TEST_F(OmeZarrReader, CalibrationOfEveryAxisFromBothTransformations)
{
    const fs::path root = m_dir / "calibrated.zarr";
    const std::string axes = R"([{"name": "t", "type": "time", "unit": "millisecond"}, {"name": "c", "type": "channel"},
        {"name": "z", "type": "space", "unit": "micrometer"}, {"name": "y", "type": "space", "unit": "micrometer"},
        {"name": "x", "type": "space", "unit": "micrometer"}])";
    // The group's scale multiplies the level's, then its translation is added.
    const std::string datasets = R"([{"path": "0", "coordinateTransformations": [
        {"type": "scale", "scale": [1, 1, 0.5, 0.25, 0.125]}, {"type": "translation", "translation": [0, 0, 1, 2, 3]}]}])";
    const std::string group = R"(, "coordinateTransformations": [{"type": "scale", "scale": [40, 1, 2, 2, 2]},
        {"type": "translation", "translation": [5, 0, 0, 0, 10]}])";
    writeGroup(root, multiscaleAttributes(axes, datasets, group));
    // Each chunk holds one time point of one channel, so there are 2 × 3 = 6 chunks.
    writeArray(root / "0", ArrayPlan{{2, 3, 4, 5, 6}, {1, 1, 4, 5, 6}}, sampleData("|u1", 2 * 3 * 4 * 5 * 6));

    const auto image = openImage(root);
    const auto& properties = *image->properties();
    EXPECT_EQ(properties.imageInfo().axesInterpretation(),
              dravik::ImageType(dravik::ImageTypeId::MULTICHANNEL_VOLUME_SEQUENCE));
    const auto& calibration = properties.calibration();
    // For x the spacing is 0.125 × 2 = 0.25 and the origin 3 × 2 + 10 = 16, so the level's
    // translation is scaled by the group's scale before the group's translation is added; y gives
    // 0.25 × 2 and 2 × 2 + 0, z gives 0.5 × 2 and 1 × 2 + 0.
    EXPECT_EQ(calibration.spacing(), (dravik::Vector3d{0.25, 0.5, 1.0}));
    EXPECT_EQ(calibration.origin(), (dravik::Vector3d{16.0, 4.0, 2.0}));
    EXPECT_EQ(calibration.unit(), "µm");
    // axes() lists every dimension in dravik order x, y, z, c, t as origin, spacing and unit; the
    // channel axis, having no unit, keeps origin 0 and spacing 1, and time reads as origin 5,
    // spacing 40 in ms.
    const std::vector<dravik::AxisCalibration> expected = {{16.0, 0.25, "µm"},
                                                           {4.0, 0.5, "µm"},
                                                           {2.0, 1.0, "µm"},
                                                           {0.0, 1.0, ""},
                                                           {5.0, 40.0, "ms"}};
    EXPECT_EQ(calibration.axes(), expected);
    EXPECT_TRUE(properties.isCompatibleWith(image->shape(), image->dataType()));
}

TEST(OmeZarrCalibration, AxesStandForTheirDimensionsInDravikOrder)
{
    using dravik::ImageTypeId;
    // Order matters: a channel after the space axes, or a channel before time, gives the default
    // ImageType, that is no type.
    const struct {
        std::vector<std::string> names;
        dravik::ImageType type;
    } cases[] = {
        {{"y", "x"}, ImageTypeId::IMAGE},
        {{"z", "y", "x"}, ImageTypeId::VOLUME},
        {{"c", "y", "x"}, ImageTypeId::MULTICHANNEL_IMAGE},
        {{"t", "y", "x"}, ImageTypeId::IMAGE_SEQUENCE},
        {{"t", "c", "y", "x"}, ImageTypeId::MULTICHANNEL_IMAGE_SEQUENCE},
        {{"c", "z", "y", "x"}, ImageTypeId::MULTICHANNEL_VOLUME},
        {{"y", "x", "c"}, dravik::ImageType()},
        {{"c", "t", "y", "x"}, dravik::ImageType()},
    };
    for (const auto& c : cases) {
        std::vector<Axis> axes;
        for (const std::string& name : c.names) {
            // Every axis gets an empty unit and the same t, c, space rule for its type as
            // axesJson.
            axes.push_back(Axis{name, name == "t" ? "time" : name == "c" ? "channel" : "space", ""});
        }
        EXPECT_EQ(imageTypeOf(axes), c.type) << fmt::format("{}", fmt::join(c.names, ","));
    }
    // A spectral axis named lambda in front of y and x is expected to read as a multichannel
    // image, just as a channel axis would.
    std::vector<Axis> custom = {{"lambda", "spectral", ""}, {"y", "space", ""}, {"x", "space", ""}};
    EXPECT_EQ(imageTypeOf(custom), dravik::ImageType(ImageTypeId::MULTICHANNEL_IMAGE));
}

TEST(OmeZarrCalibration, UnitsReadAsTheirSymbols)
{
    // Known names become symbols, British spelling and "micron" included; a symbol, or a name with
    // no known symbol such as parsec, passes through unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"micrometer", "µm"},  {"nanometer", "nm"}, {"angstrom", "Å"},    {"millimeter", "mm"}, {"meter", "m"},
        {"millisecond", "ms"}, {"second", "s"},     {"parsec", "parsec"}, {"µm", "µm"},         {"", ""},
        {"micrometre", "µm"},  {"micron", "µm"},
    };
    for (const auto& [name, symbol] : cases) {
        EXPECT_EQ(unitSymbol(name), symbol) << name;
    }
}

// Walks a "/"-separated path of child names and returns the last node's value as text, a marker
// naming the first missing child, or "<no value>". E.g. "a/b": the first pass takes "a" and sets
// start to 2; the second finds no '/', so end is the length 3, takes "b" and sets start to 4,
// ending the loop.
std::string childText(const dravik::MetadataNode& node, const std::string& path)
{
    const dravik::MetadataNode* at = &node;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const auto child = at->child(path.substr(start, end - start));
        if (!child) {
            return "<no " + path.substr(start, end - start) + ">";
        }
        at = child.get();
        start = end + 1;
    }
    return at->hasValue() ? dravik::VariantDataValueConverter::toString(at->value()) : "<no value>";
}

TEST_F(OmeZarrReader, AttributesAreTheMetadataAndLabelsAreLabels)
{
    const fs::path root = m_dir / "labels.zarr";
    writeGroup(root,
               multiscaleAttributes(AXES_YX, oneDataset(2),
                                    R"(, "metadata": {"method": "none", "sizes": [1, 2.5], "tags": ["a", "b"],
                                             "flag": true, "none": null})")
                   .replace(0, 1, R"({"image-label": {"version": "0.4"}, )"));
    writeArray(root / "0", ArrayPlan{{4, 4}, {4, 4}}, sampleData("|u1", 16));
    const auto image = openImage(root);
    EXPECT_EQ(image->properties()->imageInfo().interpretation(), dravik::ImageInterpretation::LABEL);
    const auto metadata = image->metadata();
    ASSERT_NE(metadata, nullptr);
    // The whole .zattrs is kept under OME_ZARR, with elements of an array of objects as children
    // named by index, so the second axis is "1".
    EXPECT_EQ(childText(*metadata, "OME_ZARR/multiscales/0/axes/1/name"), "x");
    EXPECT_EQ(childText(*metadata, "OME_ZARR/multiscales/0/version"), "0.4");
    EXPECT_EQ(childText(*metadata, "OME_ZARR/multiscales/0/metadata/method"), "none");
    EXPECT_EQ(childText(*metadata, "OME_ZARR/multiscales/0/metadata/flag"), "1");
    EXPECT_EQ(childText(*metadata, "OME_ZARR/multiscales/0/metadata/none"), "<no value>");
    EXPECT_EQ(childText(*metadata, "OME_ZARR/image-label/version"), "0.4");
    const auto sizes = metadata->child("OME_ZARR")->child("multiscales")->child("0")->child("metadata")->child("sizes");
    ASSERT_TRUE(sizes && sizes->hasValue());
    // An array of numbers, unlike the axes array of objects, becomes one node whose value holds
    // both elements.
    EXPECT_EQ(sizes->value()->size(), 2u);
    EXPECT_EQ(sizes->value()->get<double>(1), 2.5);
    const auto tags = metadata->child("OME_ZARR")->child("multiscales")->child("0")->child("metadata")->child("tags");
    ASSERT_TRUE(tags && tags->hasValue());
    EXPECT_EQ(tags->value()->strings(), (std::vector<std::string>{"a", "b"}));
    // Keys keep the order of the text.
    std::vector<std::string> keys;
    for (const auto& child :
         metadata->child("OME_ZARR")->child("multiscales")->child("0")->child("metadata")->children()) {
        keys.push_back(child->name());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"method", "sizes", "tags", "flag", "none"}));
}

TEST_F(OmeZarrReader, TheTreeOurWriterKeptIsTheMetadata)
{
    const fs::path root = m_dir / "kept.zarr";
    // The tree kept under the "quenza" key: each node has a name, a typed value of one or more
    // elements or null, and children; the string "nan" is expected to read as a NaN double.
    const std::string tree = R"({"name": "root", "value": null, "children": [
        {"name": "Acquisition", "value": null, "children": [
            {"name": "Voltage", "value": {"type": "DOUBLE", "values": [200000.0, "nan"]}, "children": []},
            {"name": "Frames", "value": {"type": "UINT16", "values": [12]}, "children": []},
            {"name": "Operator", "value": {"type": "UTF8_STRING", "values": ["someone"]}, "children": []}]}]})";
    writeGroup(root,
               multiscaleAttributes(AXES_YX, oneDataset(2), ", \"type\": \"mean\"")
                   .replace(0, 1, "{\"quenza\": " + tree + ", "));
    writeArray(root / "0", ArrayPlan{{4, 4}, {4, 4}}, sampleData("|u1", 16));
    const auto metadata = openImage(root)->metadata();
    ASSERT_NE(metadata, nullptr);
    EXPECT_EQ(metadata->name(), "root");
    // With that tree present it becomes the metadata itself, and the raw attributes are not added
    // under OME_ZARR.
    EXPECT_FALSE(metadata->hasChild("OME_ZARR"));
    const auto voltage = metadata->child("Acquisition")->child("Voltage")->value();
    EXPECT_EQ(voltage->get<double>(0), 200000.0);
    EXPECT_TRUE(std::isnan(voltage->get<double>(1)));
    EXPECT_EQ(metadata->child("Acquisition")->child("Frames")->value()->get<uint16_t>(0), 12);
    EXPECT_EQ(childText(*metadata, "Acquisition/Operator"), "someone");

    // metadataOfDescription is expected to reject a name that is not a string, a VEC3_UINT8 value
    // type, 300 in a UINT8 value, and children given as an object instead of a list.
    for (const char* bad :
         {R"({"name": 3})", R"({"name": "a", "value": {"type": "VEC3_UINT8", "values": []}})",
          R"({"name": "a", "value": {"type": "UINT8", "values": [300]}})", R"({"name": "a", "children": {}})"}) {
        EXPECT_THROW(metadataOfDescription(nlohmann::ordered_json::parse(bad)), dravik::Error) << bad;
    }
}

TEST_F(OmeZarrReader, ChunksAreTheTiles)
{
    const fs::path root = m_dir / "tiles.zarr";
    // 5 × 10 × 12 in 2 × 4 × 5 chunks gives 3 chunks per axis, the last ones cut to 1, 2 and 2
    // elements.
    const ArrayPlan plan{{5, 10, 12}, {2, 4, 5}, "<u2"};
    const std::vector<uint8_t> data = sampleData(plan.dtype, product(plan.shape));
    writeArray(root, plan, data);
    const auto image = openImage(root);
    auto tiling = image->extension<dravik::TilingInfoExtension>();
    ASSERT_NE(tiling, nullptr);
    // Tile sizes are in dravik order, so the zarr chunk {2, 4, 5} reads as {5, 4, 2}.
    EXPECT_EQ(tiling->maxTileSize(), (dravik::VectorXu64{5, 4, 2}));
    EXPECT_EQ(tiling->tileCount(), 3u * 3u * 3u);
    EXPECT_EQ(tiling->tilingGrid().shape(), (dravik::VectorXu64{3, 3, 3}));
    // The last tile is the corner chunk, cut at the image's edges.
    const dravik::RegionXu64 last = tiling->tileRegion(26);
    EXPECT_EQ(last, dravik::RegionXu64({10, 8, 4}, {2, 2, 1}));
    std::vector<uint8_t> tile(last.elementCount() * 2);
    tiling->readTile(26, tile.data());
    EXPECT_TRUE(tile == expectedRegion(data, plan.shape, 2, last));
    // Tile 1 starts at x 5, so tiles are numbered with x, the first dravik axis, fastest.
    EXPECT_EQ(tiling->tileRegion(1), dravik::RegionXu64({5, 0, 0}, {5, 4, 2}));
    EXPECT_THROW(tiling->tileRegion(27), dravik::InvalidArgument);
}

TEST_F(OmeZarrReader, APlainArrayIsAnImageOfUnitSpacing)
{
    const fs::path root = m_dir / "plain.zarr";
    const ArrayPlan plan{{3, 10, 12}, {2, 4, 5}, "<i2"};
    const std::vector<uint8_t> data = sampleData(plan.dtype, product(plan.shape));
    writeArray(root, plan, data);
    // A .zattrs without multiscales leaves this a plain array; it is expected to read as a volume
    // of spacing 1, with its attributes still kept under OME_ZARR.
    writeFile(root / ".zattrs", std::string(R"({"note": "plain"})"));
    const auto view = OmeZarrExtractorPlugin().openFile(root.string());
    auto image = std::dynamic_pointer_cast<dravik::ImageView>(view);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->viewOrigin()->dataOrigin(), dravik::ViewDataOrigin::DRIVE);
    EXPECT_EQ(image->shape(), (dravik::VectorXu64{12, 10, 3}));
    EXPECT_EQ(image->properties()->imageInfo().axesInterpretation(), dravik::ImageType(dravik::ImageTypeId::VOLUME));
    EXPECT_EQ(image->properties()->calibration().spacing(), (dravik::Vector3d{1.0, 1.0, 1.0}));
    EXPECT_EQ(childText(*image->metadata(), "OME_ZARR/note"), "plain");
    EXPECT_TRUE(readRegion(*image, dravik::RegionXu64::fullRegion(image->shape())) == data);
}

TEST_F(OmeZarrReader, OlderVersionsWithoutTransformationsCoverTheFinestLevel)
{
    const fs::path root = m_dir / "old.zarr";
    // Version 0.3 lists axes as plain names and gives no transformations.
    writeGroup(root, R"({"multiscales": [{"version": "0.3", "axes": ["z", "y", "x"],
                        "datasets": [{"path": "0"}, {"path": "1"}]}]})");
    writeArray(root / "0", ArrayPlan{{4, 8, 10}, {4, 8, 10}}, sampleData("|u1", 320));
    writeArray(root / "1", ArrayPlan{{2, 4, 5}, {2, 4, 5}}, sampleData("|u1", 40));
    auto lod = std::dynamic_pointer_cast<dravik::LodImageView>(OmeZarrExtractor::open(root.string()));
    ASSERT_NE(lod, nullptr);
    // With no scale given, level 1's spacing follows from its shape against level 0: 4/2, 8/4 and
    // 10/5 all give 2.
    EXPECT_EQ(lod->resolution(1)->properties()->calibration().spacing(), (dravik::Vector3d{2.0, 2.0, 2.0}));
}

TEST_F(OmeZarrReader, AConvertedCollectionOpensAtItsFirstImage)
{
    const fs::path root = m_dir / "collection.zarr";
    // The root declares a bioformats2raw layout, and its first image is the multiscale group in
    // folder "0".
    writeGroup(root, R"({"bioformats2raw.layout": 3})");
    writeGroup(root / "0", multiscaleAttributes(AXES_YX, oneDataset(2)));
    const std::vector<uint8_t> data = sampleData("|u1", 20);
    writeArray(root / "0" / "0", ArrayPlan{{4, 5}, {4, 5}}, data);
    const auto image = openImage(root);
    EXPECT_TRUE(readRegion(*image, dravik::RegionXu64::fullRegion(image->shape())) == data);
    // Only the collection's own first image, never a collection in a collection.
    writeGroup(root / "0", R"({"bioformats2raw.layout": 3})");
    // Folder "0" now holds a collection of its own, so opening must throw rather than descend
    // again.
    EXPECT_THROW(openImage(root), dravik::Error);
}

TEST_F(OmeZarrReader, AStoreIsOpenedByItsFolderNotFromAStream)
{
    const fs::path root = m_dir / "a.zarr";
    writeArray(root, ArrayPlan{{4, 4}, {4, 4}}, sampleData("|u1", 16));
    OmeZarrExtractorPlugin plugin;
    try {
        // The error must say the store is a folder; reaching ADD_FAILURE means the stream was
        // opened.
        plugin.openDataAccess(dravik::StreamAccessFactory::openFileRead((root / ".zarray").string()), "OME_ZARR");
        ADD_FAILURE() << "a stream was accepted";
    } catch (const dravik::Error& e) {
        EXPECT_NE(std::string(e.what()).find("is a folder"), std::string::npos) << e.what();
    }
    EXPECT_THROW(plugin.openFile((root / ".zarray").string()), dravik::Error);
    EXPECT_THROW(plugin.openFile((m_dir / "none.zarr").string()), dravik::Error);
}

/// A store and what opening and reading it must say.
struct Hostile {
    const char* name;
    // Builds the store at the given path, whose parent folder already exists and may be written to
    // as well.
    std::function<void(const fs::path&)> write;
    // Text the error must contain, matched as a substring of what().
    const char* message;
};

void goodArray(const fs::path& folder, const std::string& compressor = R"({"id": "zlib", "level": 1})")
{
    // An 8 × 8 u1 array in 4 × 4 chunks, so each of its four chunk files, 0.0 to 1.1, stores 16
    // bytes.
    writeArray(folder, ArrayPlan{{8, 8}, {4, 4}, "|u1", compressor}, sampleData("|u1", 64));
}

void groupWithPaths(const fs::path& root, const std::string& path)
{
    // A y, x group whose single level lives at `path`, used by the path cases below.
    writeGroup(root,
               multiscaleAttributes(AXES_YX,
                                    fmt::format(R"([{{"path": "{}", "coordinateTransformations": {}}}])", path,
                                                scaleJson({1, 1}))));
}

std::vector<Hostile> hostileStores()
{
    // Compresses bytes with zlib at level 1 through compressChunk, to make chunk files whose
    // inflated size is chosen by the case.
    const auto zlib = [](const std::vector<uint8_t>& bytes) {
        Compressor c;
        c.id = "zlib";
        return compressChunk(c, bytes.data(), bytes.size(), 1);
    };
    return {
        {"no .zgroup nor .zarray", [](const fs::path& root) { fs::create_directories(root); },
         "holds neither .zgroup nor .zarray"},
        {"a group without multiscales", [](const fs::path& root) { writeGroup(root, "{}"); },
         "without a multiscale image"},
        {"zarr_format 3 group",
         [](const fs::path& root) {
             writeGroup(root, multiscaleAttributes(AXES_YX, oneDataset(2)));
             writeFile(root / ".zgroup", std::string(R"({"zarr_format": 3})"));
         },
         "only zarr_format 2"},
        {"an unknown version",
         [](const fs::path& root) {
             std::string attributes = multiscaleAttributes(AXES_YX, oneDataset(2));
             attributes.replace(attributes.find("0.4"), 3, "0.5");
             writeGroup(root, attributes);
         },
         "Unsupported OME-Zarr version \"0.5\""},
        {".zattrs over the JSON limit",
         [](const fs::path& root) {
             writeGroup(root, "{}");
             // resize_file pads the 2-byte "{}" with zero bytes to one past MAX_JSON_BYTES, so
             // only the size is at fault.
             fs::resize_file(root / ".zattrs", MAX_JSON_BYTES + 1);
         },
         "more than the 67108864 read of a JSON file"},
        {".zattrs nested too deep",
         [](const fs::path& root) { writeGroup(root, std::string(65, '[') + std::string(65, ']')); },
         "nests deeper than 64 levels"},
        {".zarray nested too deep",
         [](const fs::path& root) {
             writeFile(root / ".zarray", "{\"a\": " + std::string(80, '[') + std::string(80, ']') + "}");
         },
         "nests deeper than 64 levels"},
        {".zattrs not JSON", [](const fs::path& root) { writeGroup(root, "{\"multiscales\": [}"); }, "is not JSON"},
        {"dataset path with ..",
         [](const fs::path& root) {
             groupWithPaths(root, "../outside");
             // The outside array is real, so the only fault is the path leaving the store.
             goodArray(root.parent_path() / "outside");
         },
         "leads out of the store through \"..\""},
        {"absolute dataset path",
         [](const fs::path& root) {
             goodArray(root.parent_path() / "elsewhere");
             groupWithPaths(root, (root.parent_path() / "elsewhere").string());
         },
         "is absolute"},
        {"empty dataset path", [](const fs::path& root) { groupWithPaths(root, ""); }, "is empty"},
        {"dataset through a symbolic link out of the store",
         [](const fs::path& root) {
             goodArray(root.parent_path() / "target");
             groupWithPaths(root, "0");
             // Level "0" is a symbolic link to a real array beside the store, so only the link's
             // escape is at fault.
             fs::create_directory_symlink(root.parent_path() / "target", root / "0");
         },
         "through a symbolic link"},
        {"a level without .zarray",
         [](const fs::path& root) {
             groupWithPaths(root, "0");
             fs::create_directories(root / "0");
         },
         "has no .zarray"},
        {"axes and dimensions differ",
         [](const fs::path& root) {
             writeGroup(root, multiscaleAttributes(axesJson({"z", "y", "x"}), oneDataset(3)));
             goodArray(root / "0");
         },
         "has 2 dimensions for 3 axes"},
        {"scale of the wrong length",
         [](const fs::path& root) {
             writeGroup(root,
                        multiscaleAttributes(AXES_YX,
                                             R"([{"path": "0", "coordinateTransformations": )" + scaleJson({1, 1, 1})
                                                 + "}]"));
             goodArray(root / "0");
         },
         "must hold 2 numbers"},
        {"a negative scale",
         [](const fs::path& root) {
             writeGroup(root,
                        multiscaleAttributes(AXES_YX,
                                             R"([{"path": "0", "coordinateTransformations": )" + scaleJson({1, -1})
                                                 + "}]"));
             goodArray(root / "0");
         },
         "is not a positive finite number"},
        {"a translation before the scale",
         [](const fs::path& root) {
             writeGroup(root, multiscaleAttributes(AXES_YX, R"([{"path": "0", "coordinateTransformations": [
                 {"type": "translation", "translation": [1, 1]}, {"type": "scale", "scale": [1, 1]}]}])"));
             goodArray(root / "0");
         },
         "where a scale is expected"},
        {"six axes",
         [](const fs::path& root) {
             writeGroup(root, multiscaleAttributes(axesJson({"t", "c", "a", "z", "y", "x"}), oneDataset(6)));
         },
         "must list 2 to 5 axes"},
        {"a level larger than the one before",
         [](const fs::path& root) {
             writeGroup(root,
                        multiscaleAttributes(AXES_YX,
                                             fmt::format(R"([{{"path": "0", "coordinateTransformations": {0}}},
                 {{"path": "1", "coordinateTransformations": {0}}}])",
                                                         scaleJson({1, 1}))));
             goodArray(root / "0");
             writeArray(root / "1", ArrayPlan{{8, 9}, {4, 4}}, sampleData("|u1", 72));
         },
         "is larger than level 0"},
        {"a shape that overflows",
         [](const fs::path& root) {
             // 2^32 cubed is 2^96 elements, which no 64-bit count holds.
             writeFile(root / ".zarray", zarrayText(ArrayPlan{{4294967296, 4294967296, 4294967296}, {1, 1, 1}}));
         },
         "overflows 64 bits"},
        {"a chunk that inflates to more bytes than a chunk",
         [zlib](const fs::path& root) {
             goodArray(root);
             // Chunk 0.0 should hold 16 bytes but inflates to 17.
             writeFile(root / "0.0", zlib(std::vector<uint8_t>(17, 1)));
         },
         "inflates to more bytes"},
        {"a chunk that inflates to fewer bytes",
         [zlib](const fs::path& root) {
             goodArray(root);
             writeFile(root / "1.1", zlib(std::vector<uint8_t>(15, 1)));
         },
         "it inflates to 15 bytes"},
        {"an uncompressed chunk of the wrong size",
         [](const fs::path& root) {
             goodArray(root, "null");
             // With no compressor a chunk file must hold exactly 16 bytes.
             writeFile(root / "1.0", std::vector<uint8_t>(17, 1));
         },
         "it holds 17 bytes, where a chunk of 16 bytes holds 16 bytes"},
        {"a compressed chunk file larger than any chunk could need",
         [](const fs::path& root) {
             goodArray(root);
             // A file of 1 MiB plus 100 bytes, past the largest stored size the message allows for
             // a 16-byte chunk.
             writeFile(root / "0.1", std::vector<uint8_t>((uint64_t(1) << 20) + 100, 1));
         },
         "where a chunk of 16 bytes is stored in 0 to 1048593 bytes"},
        {"a zlib chunk too small to inflate to a chunk",
         [](const fs::path& root) {
             writeFile(root / ".zarray", zarrayText(ArrayPlan{{1024, 1024}, {1024, 1024}}));
             // A 1024 × 1024 u1 chunk is 1048576 bytes, and 1000 bytes are below the least stored
             // size the message gives.
             writeFile(root / "0.0", std::vector<uint8_t>(1000, 0));
         },
         "it holds 1000 bytes, where a chunk of 1048576 bytes is stored in 1008 to"},
        {"a blosc chunk too small to decode to a chunk",
         [](const fs::path& root) {
             writeFile(root / ".zarray",
                       zarrayText(ArrayPlan{{1024, 1024}, {1024, 1024}, "|u1", R"({"id": "blosc", "cname": "zstd"})"}));
             // 31 bytes are below the 32 the message gives as the least a blosc chunk may be.
             writeFile(root / "0.0", std::vector<uint8_t>(31, 0));
         },
         "it holds 31 bytes, where a chunk of 1048576 bytes is stored in 32 to"},
        {"damaged blosc data",
         [](const fs::path& root) {
             goodArray(root, R"({"id": "blosc", "cname": "lz4", "clevel": 5, "shuffle": 1})");
             writeFile(root / "0.0", std::vector<uint8_t>(20, 0xFF));
         },
         "blosc data are damaged"},
        {"a chunk that is a folder",
         [](const fs::path& root) {
             goodArray(root);
             fs::remove(root / "0.0");
             // The chunk's name is taken by a folder, which must be refused rather than read.
             fs::create_directories(root / "0.0");
         },
         "it is not a file"},
    };
}

TEST_F(OmeZarrReader, HostileStoresAreRefusedWithAReason)
{
    const std::vector<Hostile> stores = hostileStores();
    for (size_t i = 0; i < stores.size(); ++i) {
        const Hostile& h = stores[i];
        SCOPED_TRACE(h.name);
        // Each store gets its own numbered folder, so files that cases write beside the store,
        // such as outside or target, never meet.
        const fs::path root = m_dir / std::to_string(i) / "store.zarr";
        fs::create_directories(root.parent_path());
        h.write(root);
        // Opening and the full read share one try, since some faults, such as a bad chunk, show
        // only when that chunk is read; a store that opens and reads whole fails the test.
        try {
            const auto view = OmeZarrExtractor::open(root.string());
            auto image = std::dynamic_pointer_cast<dravik::ImageView>(view);
            ASSERT_NE(image, nullptr) << "opened, but as no image";
            (void)readRegion(*image, dravik::RegionXu64::fullRegion(image->shape()));
            ADD_FAILURE() << "read whole, expected: " << h.message;
        } catch (const dravik::Error& e) {
            EXPECT_NE(std::string(e.what()).find(h.message), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace quenza::omezarr::test
