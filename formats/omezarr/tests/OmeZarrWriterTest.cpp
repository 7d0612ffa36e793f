// The OME-Zarr writer on images made in memory: the store's JSON files as NGFF readers
// expect them, and its chunks decoded and compared with values computed here.

#include "TestSupport.h"

#include <Halving.h>
#include <OmeZarrExtractor.h>
#include <OmeZarrWriter.h>
#include <StoreLayout.h>
#include <ZarrArray.h>
#include <ZarrCodec.h>

#include <dravik/Error.h>
#include <dravik/ImageProperties.h>
#include <dravik/ImageView.h>
#include <dravik/ImageViewFactory.h>
#include <dravik/LodImageView.h>
#include <dravik/MetadataNodeFactory.h>
#include <dravik/MultiImageView.h>
#include <dravik/MultiImageViewFactory.h>
#include <dravik/TilingInfoExtension.h>
#include <dravik/VariantDataValueFactory.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>

namespace quenza::omezarr::test {
namespace {

namespace fs = std::filesystem;
using common::test::expectError;
using dravik::ImageTypeDimension;
using dravik::ImageTypeId;
using nlohmann::json;

// ---------------------------------------------------------------- inputs

/// An image of `shape` (fastest first) whose element i (in memory order) is value(i).
template <typename T>
std::shared_ptr<dravik::ImageView> imageOf(const dravik::VectorXu64& shape, const std::function<T(uint64_t)>& value,
                                           const dravik::DataType& type = dravik::dataTypeOf<T>())
{
    auto image = dravik::ImageViewFactory::allocate(shape, type);
    T* data = static_cast<T*>(image->buffer());
    const uint64_t count = image->bufferSize() / sizeof(T);
    for (uint64_t i = 0; i < count; ++i) {
        data[i] = value(i);
    }
    return image;
}

struct Calibration {
    dravik::ImageType axes;
    dravik::ImageInterpretation interpretation = dravik::ImageInterpretation::UNKNOWN;
    dravik::Vector3d origin{0.0, 0.0, 0.0};
    dravik::Vector3d spacing{1.0, 1.0, 1.0};
    std::string unit;
};

std::shared_ptr<dravik::ImageView> described(const std::shared_ptr<dravik::ImageView>& image, const Calibration& c,
                                             std::shared_ptr<dravik::MetadataNode> metadata = nullptr)
{
    auto properties = dravik::ImageProperties::fromDataType(image->dataType());
    properties->calibration().setOrigin(c.origin);
    properties->calibration().setSpacing(c.spacing);
    properties->calibration().setUnit(c.unit);
    properties->imageInfo().setAxesInterpretation(c.axes);
    if (c.interpretation != dravik::ImageInterpretation::UNKNOWN) {
        properties->imageInfo().setInterpretation(c.interpretation);
    }
    return dravik::ImageViewFactory::fromImageView(image, properties, metadata);
}

class Levels : public dravik::LodImageView {
public:
    explicit Levels(std::vector<std::shared_ptr<dravik::ImageView>> levels)
        : m_levels(std::move(levels))
    {
    }
    dravik::Vector<int64_t, 2> levelRange() const override { return {0, static_cast<int64_t>(m_levels.size()) - 1}; }
    std::shared_ptr<dravik::ImageView> resolution(int64_t level) override
    {
        return m_levels.at(static_cast<size_t>(level));
    }

private:
    std::vector<std::shared_ptr<dravik::ImageView>> m_levels;
};

// ---------------------------------------------------------------- the store

using Options = std::map<std::string, std::shared_ptr<dravik::VariantDataValue>>;

std::shared_ptr<dravik::VariantDataValue> text(const char* value)
{
    return dravik::VariantDataValueFactory::create(value);
}

std::shared_ptr<dravik::VariantDataValue> numbers(const std::vector<int64_t>& values)
{
    return dravik::VariantDataValueFactory::create(values);
}

std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing " << path;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

json jsonFile(const fs::path& path)
{
    return json::parse(fileText(path));
}

/// One level of a store read back: its .zarray and its elements in C order.
struct ReadLevel {
    ZarrArrayMeta meta;
    std::vector<uint8_t> bytes;
    /// Elements of edge chunks beyond the shape that are not zero.
    uint64_t dirtyPadding = 0;

    template <typename T>
    std::vector<T> values() const
    {
        std::vector<T> v(bytes.size() / sizeof(T));
        std::memcpy(v.data(), bytes.data(), bytes.size());
        return v;
    }
};

/// Advances `index` within `shape`, last axis fastest; false after the last.
bool next(std::vector<uint64_t>& index, const std::vector<uint64_t>& shape)
{
    for (size_t i = index.size(); i-- > 0;) {
        if (++index[i] < shape[i]) {
            return true;
        }
        index[i] = 0;
    }
    return false;
}

ReadLevel readLevel(const fs::path& store, size_t level)
{
    const fs::path folder = store / std::to_string(level);
    ReadLevel read;
    read.meta = parseZarray(fileText(folder / ".zarray"));
    const ZarrArrayMeta& meta = read.meta;
    const uint64_t e = meta.dtype.type.byteCount();
    uint64_t total = e;
    for (uint64_t s : meta.shape) {
        total *= s;
    }
    read.bytes.assign(total, 0xEE);
    std::vector<uint64_t> chunk(meta.shape.size(), 0);
    do {
        const std::string stored = fileText(folder / meta.chunkKey(chunk));
        std::vector<uint8_t> decoded(meta.chunkBytes());
        decompressChunk(meta.compressor, reinterpret_cast<const uint8_t*>(stored.data()), stored.size(), decoded.data(),
                        decoded.size(), meta.chunkKey(chunk));
        std::vector<uint64_t> inner(meta.shape.size(), 0);
        uint64_t position = 0;
        do {
            bool inside = true;
            uint64_t offset = 0;
            for (size_t a = 0; a < inner.size(); ++a) {
                const uint64_t at = chunk[a] * meta.chunks[a] + inner[a];
                inside = inside && at < meta.shape[a];
                offset = offset * meta.shape[a] + at;
            }
            const uint8_t* element = decoded.data() + position * e;
            if (inside) {
                std::memcpy(read.bytes.data() + offset * e, element, e);
            } else if (std::any_of(element, element + e, [](uint8_t b) { return b != 0; })) {
                ++read.dirtyPadding;
            }
            ++position;
        } while (next(inner, meta.chunks));
    } while (next(chunk, meta.chunkCounts()));
    return read;
}

class OmeZarrWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "omezarr-writer-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        m_store = m_folder / "sample.zarr";
    }
    void TearDown() override { fs::remove_all(m_folder); }

    /// Writes `view` to the store with `options`; the writer, for what it measured.
    std::unique_ptr<OmeZarrWriter> write(const std::shared_ptr<dravik::View>& view, const Options& options = {})
    {
        auto writer = std::make_unique<OmeZarrWriter>(view, m_store.string());
        for (const auto& [name, value] : options) {
            writer->setOption(name, value);
        }
        writer->writeAll();
        return writer;
    }
    json attributes() const { return jsonFile(m_store / ".zattrs"); }
    json zarray(size_t level) const { return jsonFile(m_store / std::to_string(level) / ".zarray"); }
    json multiscale() const { return attributes()["multiscales"][0]; }
    size_t levelCount() const { return multiscale()["datasets"].size(); }

    fs::path m_folder;
    fs::path m_store;
};

// ---------------------------------------------------------------- reference values

/// Level k + 1 from level k (C order, `shape` slowest first): blocks of 2 along the axes
/// `space` marks, cut at the edges; means rounded to the nearest for integers, or the
/// block's first element.
template <typename T>
std::vector<T> halved(const std::vector<T>& values, const std::vector<uint64_t>& shape, const std::vector<bool>& space,
                      bool mean, std::vector<uint64_t>& outShape)
{
    outShape = shape;
    for (size_t a = 0; a < shape.size(); ++a) {
        outShape[a] = space[a] ? (shape[a] + 1) / 2 : shape[a];
    }
    auto flat = [](const std::vector<uint64_t>& index, const std::vector<uint64_t>& in) {
        uint64_t offset = 0;
        for (size_t a = 0; a < in.size(); ++a) {
            offset = offset * in[a] + index[a];
        }
        return offset;
    };
    std::vector<T> out;
    std::vector<uint64_t> at(shape.size(), 0);
    do {
        std::vector<uint64_t> from = at;
        for (size_t a = 0; a < shape.size(); ++a) {
            from[a] = space[a] ? 2 * at[a] : at[a];
        }
        if (!mean) {
            out.push_back(values[flat(from, shape)]);
            continue;
        }
        double sum = 0;
        int count = 0;
        std::vector<uint64_t> step(shape.size(), 0);
        const std::vector<uint64_t> steps = [&] {
            std::vector<uint64_t> s(shape.size(), 1);
            for (size_t a = 0; a < shape.size(); ++a) {
                s[a] = space[a] ? 2 : 1;
            }
            return s;
        }();
        do {
            std::vector<uint64_t> p = from;
            bool inside = true;
            for (size_t a = 0; a < shape.size(); ++a) {
                p[a] += step[a];
                inside = inside && p[a] < shape[a];
            }
            if (inside) {
                sum += static_cast<double>(values[flat(p, shape)]);
                ++count;
            }
        } while (next(step, steps));
        const double m = sum / count;
        out.push_back(static_cast<T>(std::is_floating_point_v<T> ? m : std::round(m)));
    } while (next(at, outShape));
    return out;
}

// ---------------------------------------------------------------- 2-D grey

TEST_F(OmeZarrWriterTest, GreyImageGetsAPyramidOfMeans)
{
    Calibration c;
    c.axes = ImageTypeId::IMAGE;
    c.interpretation = dravik::ImageInterpretation::GRAYSCALE;
    c.origin = {10.0, 20.0, 0.0};
    c.spacing = {0.5, 0.25, 1.0};
    c.unit = "µm";
    auto image = described(imageOf<uint16_t>({300, 201}, [](uint64_t i) { return uint16_t(i * 7 % 5003); }), c);
    write(image);

    EXPECT_EQ(jsonFile(m_store / ".zgroup"), json({{"zarr_format", 2}}));
    const json ms = multiscale();
    EXPECT_EQ(ms["version"], "0.4");
    EXPECT_EQ(ms["name"], "sample");
    EXPECT_EQ(ms["axes"], json::parse(R"([{"name":"y","type":"space","unit":"micrometer"},
                                           {"name":"x","type":"space","unit":"micrometer"}])"));
    // 300 columns in chunks of 256: one halving makes one chunk cover the level.
    ASSERT_EQ(levelCount(), 2u);
    EXPECT_EQ(ms["datasets"][0], json::parse(R"({"path":"0","coordinateTransformations":[
        {"type":"scale","scale":[0.25,0.5]},{"type":"translation","translation":[20.0,10.0]}]})"));
    EXPECT_EQ(ms["datasets"][1], json::parse(R"({"path":"1","coordinateTransformations":[
        {"type":"scale","scale":[0.5,1.0]},{"type":"translation","translation":[20.125,10.25]}]})"));

    EXPECT_EQ(zarray(0), json::parse(R"({"chunks":[201,256],"compressor":{"id":"zlib","level":1},
        "dimension_separator":"/","dtype":"<u2","fill_value":0,"filters":null,"order":"C","shape":[201,300],
        "zarr_format":2})"));
    EXPECT_EQ(zarray(1)["shape"], json({101, 150}));
    // The same chunks at every level: a level smaller than a chunk is one padded chunk.
    EXPECT_EQ(zarray(1)["chunks"], json({201, 256}));

    const ReadLevel level0 = readLevel(m_store, 0);
    const std::vector<uint16_t> input(static_cast<const uint16_t*>(image->bufferReadOnly()),
                                      static_cast<const uint16_t*>(image->bufferReadOnly()) + 300 * 201);
    EXPECT_EQ(level0.values<uint16_t>(), input);
    EXPECT_EQ(level0.dirtyPadding, 0u);
    std::vector<uint64_t> shape1;
    EXPECT_EQ(readLevel(m_store, 1).values<uint16_t>(), halved(input, {201, 300}, {true, true}, true, shape1));

    const json window = attributes()["omero"]["channels"][0]["window"];
    EXPECT_EQ(window["start"], 0.0);
    EXPECT_EQ(window["end"], 5002.0);
    EXPECT_EQ(window["min"], 0.0);
    EXPECT_EQ(window["max"], 65535.0);
    EXPECT_FALSE(attributes().contains("image-label"));
}

TEST_F(OmeZarrWriterTest, EdgeChunksAreStoredWholeAndPaddedWithZeros)
{
    auto image = imageOf<uint8_t>({5, 3}, [](uint64_t i) { return uint8_t(100 + i); });
    write(image, {{"chunks", numbers({2, 2, 1})}, {"levels", numbers({1})}});
    ASSERT_EQ(levelCount(), 1u);
    const ReadLevel level = readLevel(m_store, 0);
    EXPECT_EQ(level.meta.chunks, (std::vector<uint64_t>{2, 2}));
    EXPECT_EQ(level.meta.chunkCounts(), (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(level.dirtyPadding, 0u);
    // Chunk (1, 2) holds the one element (x 4, y 2), then zeros.
    const std::string stored = fileText(m_store / "0" / "1" / "2");
    std::vector<uint8_t> decoded(4);
    decompressChunk(level.meta.compressor, reinterpret_cast<const uint8_t*>(stored.data()), stored.size(),
                    decoded.data(), 4, "1/2");
    EXPECT_EQ(decoded, (std::vector<uint8_t>{114, 0, 0, 0}));
    EXPECT_EQ(level.values<uint8_t>().back(), 114);
}

// ---------------------------------------------------------------- colour and channels

TEST_F(OmeZarrWriterTest, RgbElementsBecomeTheChannelAxis)
{
    Calibration c;
    c.axes = ImageTypeId::IMAGE;
    c.interpretation = dravik::ImageInterpretation::RGB;
    auto image = described(imageOf<uint8_t>(
                               {5, 4}, [](uint64_t i) { return uint8_t(i); }, dravik::DataTypeId::VEC3_UINT8),
                           c);
    write(image, {{"chunks", numbers({4, 4, 1})}});
    EXPECT_EQ(multiscale()["axes"], json::parse(R"([{"name":"c","type":"channel"},{"name":"y","type":"space"},
                                                     {"name":"x","type":"space"}])"));
    EXPECT_EQ(zarray(0)["shape"], json({3, 4, 5}));
    EXPECT_EQ(zarray(0)["chunks"], json({1, 4, 4}));
    EXPECT_EQ(zarray(0)["dtype"], "|u1");
    const std::vector<uint8_t> values = readLevel(m_store, 0).values<uint8_t>();
    ASSERT_EQ(values.size(), 60u);
    for (uint64_t ch = 0; ch < 3; ++ch) {
        for (uint64_t p = 0; p < 20; ++p) {
            EXPECT_EQ(values[ch * 20 + p], uint8_t(p * 3 + ch)) << "channel " << ch << " pixel " << p;
        }
    }
    // Five columns in chunks of 4: one halving, channels averaged each on its own.
    ASSERT_EQ(levelCount(), 2u);
    std::vector<uint64_t> shape1;
    EXPECT_EQ(readLevel(m_store, 1).values<uint8_t>(), halved(values, {3, 4, 5}, {false, true, true}, true, shape1));
    EXPECT_EQ(shape1, (std::vector<uint64_t>{3, 2, 3}));
    // Viewers show the channels in colour, and this reader reads them as colour again.
    const json omero = attributes()["omero"];
    EXPECT_EQ(omero["rdefs"]["model"], "color");
    ASSERT_EQ(omero["channels"].size(), 3u);
    EXPECT_EQ(omero["channels"][0]["color"], "FF0000");
    EXPECT_EQ(omero["channels"][1]["color"], "00FF00");
    EXPECT_EQ(omero["channels"][2]["color"], "0000FF");
    const auto read = OmeZarrExtractor(m_store.string()).resolution(0);
    EXPECT_EQ(read->properties()->imageInfo().interpretation(), dravik::ImageInterpretation::RGB);
}

TEST_F(OmeZarrWriterTest, AxesOfFourAndFiveDimensions)
{
    const struct {
        dravik::ImageType axes;
        dravik::VectorXu64 shape;
        const char* names;
        std::vector<uint64_t> chunks;
    } cases[] = {
        {ImageTypeId::MULTICHANNEL_VOLUME, {4, 3, 2, 2}, "czyx", {1, 2, 3, 4}},
        {ImageTypeId::VOLUME_SEQUENCE, {4, 3, 2, 3}, "tzyx", {1, 2, 3, 4}},
        {ImageTypeId::MULTICHANNEL_IMAGE_SEQUENCE, {4, 3, 2, 3}, "tcyx", {1, 1, 3, 4}},
        {ImageTypeId::MULTICHANNEL_VOLUME_SEQUENCE, {4, 3, 2, 2, 3}, "tczyx", {1, 1, 2, 3, 4}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.names);
        fs::remove_all(m_store);
        Calibration c;
        c.axes = t.axes;
        c.unit = "nm";
        auto image = described(imageOf<int16_t>(t.shape, [](uint64_t i) { return int16_t(i) - 30; }), c);
        write(image);
        const json axes = multiscale()["axes"];
        std::string names;
        for (const json& axis : axes) {
            names += axis["name"].get<std::string>();
            const std::string type = axis["type"];
            const std::string expected = axis["name"] == "t" ? "time" : axis["name"] == "c" ? "channel" : "space";
            EXPECT_EQ(type, expected);
            EXPECT_EQ(axis.contains("unit"), type == "space");
        }
        EXPECT_EQ(names, t.names);
        EXPECT_EQ(zarray(0)["chunks"], json(t.chunks));
        const ReadLevel level = readLevel(m_store, 0);
        // Dimension 0 fastest is C order of the reversed shape: the same bytes.
        EXPECT_EQ(level.bytes,
                  std::vector<uint8_t>(static_cast<const uint8_t*>(image->bufferReadOnly()),
                                       static_cast<const uint8_t*>(image->bufferReadOnly()) + image->byteCount()));
        EXPECT_EQ(multiscale()["datasets"][0]["coordinateTransformations"].size(), 1u);
    }
}

// ---------------------------------------------------------------- volumes

TEST_F(OmeZarrWriterTest, VolumeLevelsAreMeansOfOddBlocks)
{
    Calibration c;
    c.axes = ImageTypeId::VOLUME;
    c.spacing = {1.0, 2.0, 4.0};
    c.unit = "mm";
    auto image = described(imageOf<float>({5, 6, 7}, [](uint64_t i) { return float(i % 11) * 0.5f - 1.0f; }), c);
    const auto* input = static_cast<const float*>(image->bufferReadOnly());
    // Layers of 3 rows leave a row over for the next layer's halving.
    for (const int64_t chunk : {2, 3}) {
        SCOPED_TRACE(chunk);
        fs::remove_all(m_store);
        write(image, {{"chunks", numbers({chunk, chunk, chunk})}});
        // 7 slices: 7, 4, 2 fit a chunk after two halvings.
        ASSERT_EQ(levelCount(), 3u);
        std::vector<uint64_t> shape{7, 6, 5};
        std::vector<float> expected(input, input + 210);
        EXPECT_EQ(readLevel(m_store, 0).values<float>(), expected);
        for (size_t k = 1; k < 3; ++k) {
            std::vector<uint64_t> next;
            expected = halved(expected, shape, {true, true, true}, true, next);
            shape = next;
            const ReadLevel level = readLevel(m_store, k);
            EXPECT_EQ(level.meta.shape, shape);
            EXPECT_EQ(level.dirtyPadding, 0u);
            const std::vector<float> got = level.values<float>();
            ASSERT_EQ(got.size(), expected.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_NEAR(got[i], expected[i], 1e-6) << "level " << k << " element " << i;
            }
        }
    }
    const json level2 = multiscale()["datasets"][2]["coordinateTransformations"];
    EXPECT_EQ(level2[0]["scale"], json({16.0, 8.0, 4.0}));
    // Level 2 voxel 0 is the mean of voxels 0..3: its centre lies 1.5 voxels on.
    EXPECT_EQ(level2[1]["translation"], json({6.0, 3.0, 1.5}));
    EXPECT_EQ(multiscale()["axes"][0]["unit"], "millimeter");
}

TEST_F(OmeZarrWriterTest, LabelsAreSubsampledNeverAveraged)
{
    for (const auto interpretation : {dravik::ImageInterpretation::LABEL, dravik::ImageInterpretation::BINARY}) {
        fs::remove_all(m_store);
        Calibration c;
        c.axes = ImageTypeId::VOLUME;
        c.interpretation = interpretation;
        auto image =
            described(imageOf<uint32_t>({9, 8, 5}, [](uint64_t i) { return uint32_t(i % 3 == 0 ? 7 : 1); }), c);
        write(image, {{"chunks", numbers({4, 4, 4})}});
        ASSERT_EQ(levelCount(), 3u);
        std::vector<uint64_t> shape{5, 8, 9};
        std::vector<uint32_t> expected = readLevel(m_store, 0).values<uint32_t>();
        for (size_t k = 1; k < 3; ++k) {
            std::vector<uint64_t> next;
            expected = halved(expected, shape, {true, true, true}, false, next);
            shape = next;
            EXPECT_EQ(readLevel(m_store, k).values<uint32_t>(), expected) << "level " << k;
        }
        // Subsampled voxels keep their centres: no translation.
        EXPECT_EQ(multiscale()["datasets"][2]["coordinateTransformations"].size(), 1u);
        EXPECT_EQ(attributes().contains("image-label"), interpretation == dravik::ImageInterpretation::LABEL);
        EXPECT_FALSE(attributes().contains("omero"));
    }
}

TEST_F(OmeZarrWriterTest, AveragingLabelsIsRefused)
{
    Calibration c;
    c.axes = ImageTypeId::IMAGE;
    c.interpretation = dravik::ImageInterpretation::LABEL;
    auto image = described(imageOf<uint8_t>({600, 2}, [](uint64_t i) { return uint8_t(i % 4); }), c);
    OmeZarrWriter writer(image, m_store.string());
    writer.setOption("downsample", text("mean"));
    expectError([&] { writer.writeInit(); },
                "OME-Zarr writer: the image is a LABEL image, whose values must not be averaged; use downsample "
                "subsample or auto");
    EXPECT_FALSE(fs::exists(m_store));
}

TEST_F(OmeZarrWriterTest, SlabsHoldAFractionOfALargeVolume)
{
    auto image = imageOf<uint8_t>({64, 64, 512}, [](uint64_t i) { return uint8_t(i >> 8); });
    auto writer = write(image, {{"chunks", numbers({16, 16, 16})}, {"compressor", text("none")}});
    EXPECT_EQ(levelCount(), 6u);
    EXPECT_GT(writer->peakPyramidBytes(), 0u);
    EXPECT_LE(writer->peakPyramidBytes(), image->byteCount() / 4);
    std::vector<uint64_t> shape{512, 64, 64};
    std::vector<uint8_t> expected = readLevel(m_store, 0).values<uint8_t>();
    for (size_t k = 1; k < 6; ++k) {
        std::vector<uint64_t> next;
        expected = halved(expected, shape, {true, true, true}, true, next);
        shape = next;
    }
    EXPECT_EQ(readLevel(m_store, 5).values<uint8_t>(), expected);
}

// ---------------------------------------------------------------- levels and sequences

TEST_F(OmeZarrWriterTest, EveryGivenLevelKeepsItsOwnScale)
{
    Calibration c;
    c.axes = ImageTypeId::VOLUME;
    c.origin = {1.0, 2.0, 3.0};
    c.spacing = {0.5, 0.5, 2.0};
    c.unit = "um";
    auto full = described(imageOf<uint16_t>({6, 5, 4}, [](uint64_t i) { return uint16_t(i); }), c);
    auto half = dravik::ImageViewFactory::subSample(full, 2);
    write(std::make_shared<Levels>(std::vector<std::shared_ptr<dravik::ImageView>>{full, half}));
    ASSERT_EQ(levelCount(), 2u);
    EXPECT_EQ(multiscale()["datasets"][1]["coordinateTransformations"],
              json::parse(R"([{"type":"scale","scale":[4.0,1.0,1.0]},
                              {"type":"translation","translation":[3.0,2.0,1.0]}])"));
    EXPECT_EQ(zarray(1)["shape"], json({2, 3, 3}));
    std::vector<uint64_t> shape;
    const std::vector<uint16_t> level0 = readLevel(m_store, 0).values<uint16_t>();
    EXPECT_EQ(readLevel(m_store, 1).values<uint16_t>(), halved(level0, {4, 5, 6}, {true, true, true}, false, shape));
}

TEST_F(OmeZarrWriterTest, FramesBecomeTheTimeAxis)
{
    std::vector<std::shared_ptr<dravik::ImageView>> frames;
    for (int f = 0; f < 3; ++f) {
        frames.push_back(imageOf<uint8_t>({4, 3}, [f](uint64_t i) { return uint8_t(f * 20 + i); }));
    }
    write(dravik::MultiImageViewFactory::create(frames));
    EXPECT_EQ(multiscale()["axes"][0], json::parse(R"({"name":"t","type":"time"})"));
    EXPECT_EQ(zarray(0)["shape"], json({3, 3, 4}));
    std::vector<uint8_t> expected;
    for (int f = 0; f < 3; ++f) {
        for (int i = 0; i < 12; ++i) {
            expected.push_back(uint8_t(f * 20 + i));
        }
    }
    EXPECT_EQ(readLevel(m_store, 0).values<uint8_t>(), expected);
}

TEST_F(OmeZarrWriterTest, ColourFramesGiveTimeThenChannel)
{
    std::vector<std::shared_ptr<dravik::ImageView>> frames;
    for (int f = 0; f < 2; ++f) {
        frames.push_back(imageOf<uint16_t>(
            {3, 2}, [f](uint64_t i) { return uint16_t(f * 1000 + i); }, dravik::DataTypeId::VEC3_UINT16));
    }
    write(dravik::MultiImageViewFactory::create(frames));
    const json axes = multiscale()["axes"];
    std::string names;
    for (const json& axis : axes) {
        names += axis["name"].get<std::string>();
    }
    EXPECT_EQ(names, "tcyx");
    EXPECT_EQ(zarray(0)["shape"], json({2, 3, 2, 3}));
    const std::vector<uint16_t> values = readLevel(m_store, 0).values<uint16_t>();
    ASSERT_EQ(values.size(), 36u);
    for (uint64_t f = 0; f < 2; ++f) {
        for (uint64_t c = 0; c < 3; ++c) {
            for (uint64_t p = 0; p < 6; ++p) {
                EXPECT_EQ(values[(f * 3 + c) * 6 + p], f * 1000 + p * 3 + c) << f << " " << c << " " << p;
            }
        }
    }
}

TEST_F(OmeZarrWriterTest, FramesOfDifferentShapesAreRefusedByName)
{
    auto multi = dravik::MultiImageViewFactory::create({imageOf<uint8_t>({4, 3}, [](uint64_t) { return uint8_t(0); }),
                                                        imageOf<uint8_t>({4, 5}, [](uint64_t) { return uint8_t(0); })});
    expectError([&] { OmeZarrWriter(multi, m_store.string()); },
                "OME-Zarr writer: the frames of a sequence become one array, so they must share shape and type, but "
                "frame 0 is (4, 3) UINT8 and frame 1 is (4, 5) UINT8; choose one frame to write");
}

// ---------------------------------------------------------------- options

TEST_F(OmeZarrWriterTest, EveryCompressorStoresChunksThatDecode)
{
    const struct {
        const char* option;
        int level;
        json compressor;
    } cases[] = {
        {"zlib", 6, json::parse(R"({"id":"zlib","level":6})")},
        {"blosc-lz4", 5, json::parse(R"({"id":"blosc","cname":"lz4","clevel":5,"shuffle":1,"blocksize":0})")},
        {"blosc-zstd", 1, json::parse(R"({"id":"blosc","cname":"zstd","clevel":1,"shuffle":1,"blocksize":0})")},
        {"none", 3, nullptr},
    };
    auto image = imageOf<int32_t>({40, 30}, [](uint64_t i) { return int32_t(i * 31) - 500; });
    for (const auto& t : cases) {
        SCOPED_TRACE(t.option);
        fs::remove_all(m_store);
        write(image, {{"compressor", text(t.option)}, {"compressionLevel", numbers({t.level})}});
        EXPECT_EQ(zarray(0)["compressor"], t.compressor);
        EXPECT_EQ(readLevel(m_store, 0).bytes,
                  std::vector<uint8_t>(static_cast<const uint8_t*>(image->bufferReadOnly()),
                                       static_cast<const uint8_t*>(image->bufferReadOnly()) + image->byteCount()));
    }
    EXPECT_EQ(fs::file_size(m_store / "0" / "0" / "0"), image->byteCount());
}

TEST_F(OmeZarrWriterTest, LevelsAndDownsampleOptions)
{
    auto image = imageOf<uint8_t>({16, 16}, [](uint64_t i) { return uint8_t(i); });
    const struct {
        int64_t levels;
        const char* downsample;
        size_t made;
        bool mean;
    } cases[] = {
        {1, "auto", 1, true},
        {3, "mean", 3, true},
        {3, "subsample", 3, false},
        {30, "auto", 5, true},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(::testing::Message() << t.levels << " " << t.downsample);
        fs::remove_all(m_store);
        write(image, {{"levels", numbers({t.levels})}, {"downsample", text(t.downsample)}});
        ASSERT_EQ(levelCount(), t.made);
        std::vector<uint64_t> shape{16, 16};
        std::vector<uint8_t> expected = readLevel(m_store, 0).values<uint8_t>();
        for (size_t k = 1; k < t.made; ++k) {
            std::vector<uint64_t> next;
            expected = halved(expected, shape, {true, true}, t.mean, next);
            shape = next;
            EXPECT_EQ(readLevel(m_store, k).values<uint8_t>(), expected) << "level " << k;
        }
    }
}

/// An image in memory that says it is stored in tiles of `tile`.
class Tiled : public dravik::ImageView {
public:
    Tiled(std::shared_ptr<dravik::ImageView> image, dravik::VectorXu64 tile)
        : m_image(std::move(image))
        , m_tiling(std::make_shared<Tiling>(std::move(tile)))
    {
    }
    using dravik::ImageView::extension;
    std::shared_ptr<dravik::Extension> extension(size_t id) override
    {
        return id == dravik::TilingInfoExtension::EXTENSION_ID ? m_tiling : nullptr;
    }
    dravik::ImageCapabilitySet capabilities() const override { return dravik::ImageCapability::READ; }
    const dravik::VectorXu64& shape() const override { return m_image->shape(); }
    dravik::DataType dataType() const override { return m_image->dataType(); }
    void readRegion(const dravik::RegionXu64& region, void* dst) override { m_image->readRegion(region, dst); }

private:
    class Tiling : public dravik::TilingInfoExtension {
    public:
        explicit Tiling(dravik::VectorXu64 tile)
            : m_tile(std::move(tile))
        {
        }
        dravik::VectorXu64 maxTileSize() const override { return m_tile; }
        uint64_t tileCount() const override { return 0; }
        dravik::RegionXu64 tileRegion(uint64_t) const override { return {}; }
        const dravik::ArrayX<uint64_t>& tilingGrid() const override { return m_grid; }
        void readTile(uint64_t, void*) override { ADD_FAILURE() << "tiles are not read one by one"; }
        dravik::ImageView* image() const override { return nullptr; }

    private:
        dravik::VectorXu64 m_tile;
        dravik::ArrayX<uint64_t> m_grid;
    };

    std::shared_ptr<dravik::ImageView> m_image;
    std::shared_ptr<Tiling> m_tiling;
};

TEST_F(OmeZarrWriterTest, ChunksFollowTheInputsTilesUnlessAsked)
{
    auto tiled = std::make_shared<Tiled>(imageOf<uint8_t>({10, 6, 4}, [](uint64_t i) { return uint8_t(i); }),
                                         dravik::VectorXu64{5, 3, 2});
    write(tiled, {{"levels", numbers({1})}});
    EXPECT_EQ(zarray(0)["chunks"], json({2, 3, 5}));
    EXPECT_EQ(readLevel(m_store, 0).values<uint8_t>().back(), uint8_t(239));
    fs::remove_all(m_store);
    write(tiled, {{"levels", numbers({1})}, {"chunks", numbers({4, 4, 4})}});
    EXPECT_EQ(zarray(0)["chunks"], json({4, 4, 4}));
}

TEST_F(OmeZarrWriterTest, DefaultChunksFollowTheKindOfImage)
{
    const struct {
        dravik::VectorXu64 shape;
        json chunks;
    } cases[] = {
        {{300, 300}, {256, 256}},
        {{100, 100, 100}, {64, 64, 64}},
        {{10, 1000}, {256, 10}},
    };
    for (const auto& t : cases) {
        fs::remove_all(m_store);
        write(imageOf<uint8_t>(t.shape, [](uint64_t) { return uint8_t(1); }), {{"levels", numbers({1})}});
        EXPECT_EQ(zarray(0)["chunks"], t.chunks);
    }
}

TEST_F(OmeZarrWriterTest, BadOptionValuesAreRefusedInTheCommonWords)
{
    auto image = imageOf<uint8_t>({4, 4}, [](uint64_t) { return uint8_t(1); });
    OmeZarrWriter writer(image, m_store.string());
    const struct {
        const char* name;
        std::shared_ptr<dravik::VariantDataValue> value;
        const char* start;
    } cases[] = {
        {"compressor", text("lzma"), "Invalid value lzma for the option compressor: it takes "},
        {"compressionLevel", numbers({10}), "Invalid value 10 for the option compressionLevel: it takes "},
        {"levels", numbers({-1}), "Invalid value -1 for the option levels: it takes "},
        {"downsample", text("max"), "Invalid value max for the option downsample: it takes "},
        {"chunks", numbers({64, 0, 64}), "Invalid value "},
        {"chunks", numbers({64, 64}), "Invalid value "},
        {"chunks", text("auto"), "Invalid value auto for the option chunks: it takes "},
        {"tileSize", numbers({64}), "The OME-Zarr writer has no option tileSize"},
    };
    for (const auto& t : cases) {
        try {
            writer.setOption(t.name, t.value);
            ADD_FAILURE() << t.name << " accepted";
        } catch (const dravik::Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(t.start, 0), 0u) << e.what();
        }
    }
}

// ---------------------------------------------------------------- metadata and refusals

TEST_F(OmeZarrWriterTest, MetadataIsKeptAsInfoShowsIt)
{
    auto root = dravik::MetadataNodeFactory::create("Root");
    auto gain = dravik::MetadataNodeFactory::create("Gain", dravik::VariantDataValueFactory::create(2.5));
    gain->addChild(dravik::MetadataNodeFactory::create("Note", dravik::VariantDataValueFactory::create("high")));
    root->addChild(gain);
    Calibration c;
    c.axes = ImageTypeId::IMAGE;
    write(described(imageOf<uint8_t>({2, 2}, [](uint64_t) { return uint8_t(1); }), c, root));
    EXPECT_EQ(attributes()["quenza"], json::parse(R"({"name":"Root","value":null,"children":[
        {"name":"Gain","value":{"type":"DOUBLE","values":[2.5]},"children":[
            {"name":"Note","value":{"type":"UTF8_STRING","values":["high"]},"children":[]}]}]})"));
}

template <typename T>
std::vector<T> halvedPlane(Downsampling how, const std::vector<T>& a, const std::vector<T>& b, uint64_t width,
                           uint64_t height, const dravik::DataType& type = dravik::dataTypeOf<T>())
{
    const uint32_t parts = type.elementCount();
    std::vector<T> out((width + 1) / 2 * ((height + 1) / 2) * parts);
    halvePlane(how, type, reinterpret_cast<const uint8_t*>(a.data()),
               b.empty() ? nullptr : reinterpret_cast<const uint8_t*>(b.data()), width, height,
               reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

TEST(HalvingTest, MeansRoundToTheNearestHalfAwayFromZero)
{
    using D = Downsampling;
    EXPECT_EQ(halvedPlane<uint8_t>(D::MEAN, {1, 2}, {}, 2, 1), (std::vector<uint8_t>{2}));
    EXPECT_EQ(halvedPlane<uint8_t>(D::MEAN, {1, 1, 1, 2}, {}, 2, 2), (std::vector<uint8_t>{1}));
    EXPECT_EQ(halvedPlane<int8_t>(D::MEAN, {-3, -2}, {}, 2, 1), (std::vector<int8_t>{-3}));
    EXPECT_EQ(halvedPlane<int8_t>(D::MEAN, {-128, -128}, {127, 127}, 2, 1), (std::vector<int8_t>{-1}));
    // Sums of 64-bit values overflow 64 bits.
    const uint64_t top = ~uint64_t(0);
    EXPECT_EQ(halvedPlane<uint64_t>(D::MEAN, {top, top, top, top}, {top, top, top, top}, 2, 2),
              (std::vector<uint64_t>{top}));
    const int64_t low = std::numeric_limits<int64_t>::min();
    EXPECT_EQ(halvedPlane<int64_t>(D::MEAN, {low, low}, {low, low}, 2, 1), (std::vector<int64_t>{low}));
    EXPECT_EQ(halvedPlane<double>(D::MEAN, {1.0, 2.0}, {4.0, 8.0}, 2, 1), (std::vector<double>{3.75}));
}

TEST(HalvingTest, EdgeBlocksUseTheElementsTheyHave)
{
    using D = Downsampling;
    // 3 x 3 plane and the next: blocks of 8, 4, 4 and 2 elements.
    const std::vector<uint16_t> a{0, 10, 20, 30, 40, 50, 60, 70, 80};
    const std::vector<uint16_t> b{100, 110, 120, 130, 140, 150, 160, 170, 180};
    EXPECT_EQ(halvedPlane<uint16_t>(D::MEAN, a, b, 3, 3), (std::vector<uint16_t>{70, 85, 115, 130}));
    EXPECT_EQ(halvedPlane<uint16_t>(D::MEAN, a, {}, 3, 3), (std::vector<uint16_t>{20, 35, 65, 80}));
    EXPECT_EQ(halvedPlane<uint16_t>(D::SUBSAMPLE, a, b, 3, 3), (std::vector<uint16_t>{0, 20, 60, 80}));
}

TEST(HalvingTest, ComplexNumbersAreAveragedByComponent)
{
    const std::vector<float> a{1.0f, -1.0f, 3.0f, -3.0f};
    EXPECT_EQ(halvedPlane<float>(Downsampling::MEAN, a, {}, 2, 1, dravik::DataTypeId::COMPLEX_FLOAT),
              (std::vector<float>{2.0f, -2.0f}));
    EXPECT_EQ(halvedPlane<float>(Downsampling::SUBSAMPLE, a, {}, 2, 1, dravik::DataTypeId::COMPLEX_FLOAT),
              (std::vector<float>{1.0f, -1.0f}));
}

TEST(StoreLayoutTest, UnitsAreNamedAsUdunitsDoes)
{
    const std::pair<const char*, const char*> cases[] = {
        {"µm", "micrometer"},
        {"um", "micrometer"},
        {"micron", "micrometer"},
        {"microns", "micrometer"},
        {"nm", "nanometer"},
        {"Å", "angstrom"},
        {"A", "angstrom"},
        {"angstrom", "angstrom"},
        {"mm", "millimeter"},
        {"m", "meter"},
        {"cm", "centimeter"},
        {"\xce\xbcm", "micrometer"},
        {"\xe2\x84\xab", "angstrom"},
        {"nanometre", "nanometer"},
        {"pm", "picometer"},
        {"", ""},
        {"px", ""},
        {"eV", ""},
        {"furlong", ""},
    };
    for (const auto& [unit, name] : cases) {
        EXPECT_EQ(udunitsName(unit), name) << unit;
    }
}

TEST_F(OmeZarrWriterTest, InputsThatCannotBeStoredAreRefused)
{
    expectError([&] { OmeZarrWriter(imageOf<uint8_t>({7}, [](uint64_t) { return uint8_t(0); }), m_store.string()); },
                "OME-Zarr writer: an image needs x and y axes, this one has COLUMN");
    expectError(
        [&] {
            OmeZarrWriter(imageOf<uint8_t>({2, 2, 2, 2, 2, 2}, [](uint64_t) { return uint8_t(0); }), m_store.string());
        },
        "OME-Zarr writer: images of 6 axes are not supported (2 to 5)");
    Calibration c;
    c.axes = ImageTypeId::MULTICHANNEL_IMAGE;
    auto rgbChannels = described(imageOf<uint8_t>(
                                     {2, 2, 2}, [](uint64_t) { return uint8_t(0); }, dravik::DataTypeId::VEC3_UINT8),
                                 c);
    expectError([&] { OmeZarrWriter(rgbChannels, m_store.string()); },
                "OME-Zarr writer: the image has both a channel axis and elements of 3 components");
    expectError(
        [&] {
            OmeZarrWriter(imageOf<uint8_t>({2, 2}, [](uint64_t) { return uint8_t(0); }), nullptr, "OME_ZARR");
        },
        "OME-Zarr writer: a store is a folder of files; give it a path, not a stream");
}

/// An image of a shape and type only: reading it is a fault of the test.
class ShapeOnly : public dravik::ImageView {
public:
    ShapeOnly(dravik::VectorXu64 shape, dravik::DataType type)
        : m_shape(std::move(shape))
        , m_type(type)
    {
    }
    dravik::ImageCapabilitySet capabilities() const override { return dravik::ImageCapability::READ; }
    const dravik::VectorXu64& shape() const override { return m_shape; }
    dravik::DataType dataType() const override { return m_type; }
    void readRegion(const dravik::RegionXu64&, void*) override { ADD_FAILURE() << "read"; }

private:
    dravik::VectorXu64 m_shape;
    dravik::DataType m_type;
};

TEST_F(OmeZarrWriterTest, ChunksTooLargeToReadBackAreRefusedBeforeAnyWrite)
{
    auto huge = std::make_shared<ShapeOnly>(dravik::VectorXu64{2048, 2048, 128}, dravik::DataTypeId::UINT64);
    OmeZarrWriter writer(huge, m_store.string());
    writer.setOption("chunks", numbers({2048, 2048, 128}));
    expectError([&] { writer.writeInit(); },
                "OME-Zarr writer: chunks of 4294967296 bytes are larger than the 2147483648 bytes allowed");
    EXPECT_FALSE(fs::exists(m_store));
    EXPECT_THROW(writer.writeInit(), dravik::Error);
}

TEST_F(OmeZarrWriterTest, MetadataOnlyWritesTheLayoutAndReadsNoVoxel)
{
    auto image = std::make_shared<ShapeOnly>(dravik::VectorXu64{40, 30, 20}, dravik::DataTypeId::UINT16);
    write(image, {{"chunks", numbers({8, 8, 8})}, {"metadataOnly", numbers({1})}});
    EXPECT_TRUE(fs::is_regular_file(m_store / ".zgroup"));
    ASSERT_EQ(levelCount(), 4u);
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(m_store)) {
        files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, 2u + 4u) << ".zgroup, .zattrs and one .zarray a level, and no chunk";
    for (uint32_t k = 0; k < 4; ++k) {
        // Asked chunks are kept at every level, however small the level.
        EXPECT_EQ(zarray(k)["chunks"], json({8, 8, 8})) << "level " << k;
    }
    EXPECT_EQ(zarray(3)["shape"], json({3, 4, 5}));
}

TEST_F(OmeZarrWriterTest, AnExistingStoreIsNeverMixedWithANewOne)
{
    fs::create_directories(m_store / "0");
    std::ofstream(m_store / "0" / "old") << "kept";
    expectError(
        [&] {
            OmeZarrWriter(imageOf<uint8_t>({2, 2}, [](uint64_t) { return uint8_t(0); }), m_store.string());
        },
        "OME-Zarr writer: " + m_store.string() + " already exists; a store is written to a new folder");
    EXPECT_EQ(fileText(m_store / "0" / "old"), "kept");
}

TEST_F(OmeZarrWriterTest, AChunkThatCannotBeWrittenStopsTheWriteWithItsCause)
{
    auto image = imageOf<uint8_t>({8, 8}, [](uint64_t i) { return uint8_t(i); });
    OmeZarrWriter writer(image, m_store.string());
    writer.setOption("chunks", numbers({4, 4, 4}));
    writer.setOption("levels", numbers({1}));
    writer.writeInit();
    // A folder where chunk 1/1 goes: its file cannot be created.
    fs::create_directories(m_store / "0" / "1" / "1");
    try {
        writer.writeData();
        ADD_FAILURE() << "no error";
    } catch (const dravik::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "OME-Zarr writer: " + (m_store / "0" / "1" / "1").string() + " could not be created: Is a directory");
    }
    EXPECT_THROW(writer.writeFinish(), dravik::Error);
}

TEST_F(OmeZarrWriterTest, AFullDiskShowsAsAFailedWrite)
{
    ASSERT_TRUE(fs::exists("/dev/full"));
    auto image = imageOf<uint8_t>({8, 8}, [](uint64_t i) { return uint8_t(i); });
    OmeZarrWriter writer(image, m_store.string());
    writer.setOption("chunks", numbers({4, 4, 4}));
    writer.setOption("levels", numbers({1}));
    writer.writeInit();
    // Chunk 0/0 goes to a device that takes no byte.
    fs::create_directories(m_store / "0" / "0");
    fs::create_symlink("/dev/full", m_store / "0" / "0" / "0");
    expectError([&] { writer.writeData(); },
                "OME-Zarr writer: " + (m_store / "0" / "0" / "0").string()
                    + " could not be written: No space left on device");
}

} // namespace
} // namespace quenza::omezarr::test
