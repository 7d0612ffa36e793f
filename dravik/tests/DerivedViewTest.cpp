/*
 * Exercises the views derived from other views: region extraction, subsampling, stacking frames
 * along a new axis, splitting vector components into frames and folding a CHANNEL axis back. Each
 * test checks that data, writes and calibration pass through the derived view. Sources come from
 * imageOf, which allocates and fills a view, or from fromBuffer over a local vector. Results are
 * read whole with readAll and compared with test::pattern bytes or test::expectedRegion slices.
 * The reads must reach the source's current contents, not a copy made when the view was built.
 */
#include "TestSupport.h"

#include <dravik/dravik.h>

#include <gtest/gtest.h>

namespace {

using namespace dravik;
using test::expectedRegion;
using test::pattern;

std::vector<uint8_t> readAll(ImageView& view)
{
    // The buffer is sized from byteCount, so it fits the full region for any data type.
    std::vector<uint8_t> out(view.byteCount());
    view.readRegion(RegionXu64::fullRegion(view.shape()), out.data());
    return out;
}

std::shared_ptr<ImageView> imageOf(const VectorXu64& shape, const DataType& type, const std::vector<uint8_t>& bytes)
{
    // A newly allocated view filled through one full-region write.
    auto view = ImageViewFactory::allocate(shape, type);
    view->writeRegion(RegionXu64::fullRegion(shape), bytes.data());
    return view;
}

TEST(ExtractRegion, ReadsAndWritesThroughAndMovesTheCalibrationOrigin)
{
    const VectorXu64 shape{8, 6, 3};
    auto bytes = pattern(shape.prod());
    // The view reads and writes the bytes vector itself, which lets the test change data behind
    // the view.
    auto source = ImageViewFactory::fromBuffer(shape, DataTypeId::UINT8, bytes.data(), bytes.size());
    auto props = ImageProperties::fromDataType(DataTypeId::UINT8);
    props->calibration().setOrigin(Vector3d{10, 20, 30});
    props->calibration().setSpacing(Vector3d{0.5, 2, 4});
    source->setProperties(props);

    // The region starts at {2, 1, 1} with size {4, 3, 2}.
    const RegionXu64 box({2, 1, 1}, {4, 3, 2});
    auto view = ImageViewFactory::extractRegion(source, box);
    EXPECT_EQ(view->shape(), box.size());
    // The origin moves by region start × spacing: 10 + 2 × 0.5 = 11, 20 + 1 × 2 = 22, 30 + 1 × 4 =
    // 34.
    EXPECT_EQ(view->properties()->calibration().origin(), (Vector3d{11, 22, 34}));
    EXPECT_EQ(readAll(*view), expectedRegion(bytes, shape, DataTypeId::UINT8, box));

    // The source element at the region start is the view's element {0, 0, 0}.
    bytes[Indexer(shape, DataTypeId::UINT8).offset({2, 1, 1})] = 0xAB; // after the view was made
    uint8_t first = 0;
    view->read({0, 0, 0}, &first);
    EXPECT_EQ(first, 0xAB) << "the region reads its source on each call";

    const uint8_t written = 0x5C;
    // View index {3, 2, 1} plus the region start {2, 1, 1} is source index {5, 3, 2}.
    view->write({3, 2, 1}, &written);
    EXPECT_EQ(bytes[Indexer(shape, DataTypeId::UINT8).offset({5, 3, 2})], 0x5C);

    // 5 + 4 = 9 exceeds the 8 columns of the source.
    EXPECT_THROW(ImageViewFactory::extractRegion(source, RegionXu64({5, 0, 0}, {4, 1, 1})), InvalidArgument);
    // The view is 4 wide, so x = 4 is out of range.
    EXPECT_THROW(view->read({4, 0, 0}, &first), InvalidArgument);
}

TEST(SubSample, KeepsEverySecondElementFromTheFirst)
{
    struct Case {
        VectorXu64 shape;
        uint64_t factor;
        VectorXu64 expectedShape;
    };
    // Each axis keeps ceil(n / factor) elements: 5 → 3, 4 → 2, 3 → 2 with factor 2, and 7 → 3 with
    // factor 3.
    const Case cases[] = {
        {{5, 4, 3}, 2, {3, 2, 2}},
        {{7}, 3, {3}},
        {{6, 6}, 1, {6, 6}},
        // Large slabs: the source is read in several chunks.
        {{2000, 1000, 9}, 2, {1000, 500, 5}},
    };
    for (const Case& c : cases) {
        const auto bytes = pattern(c.shape.prod(), 3);
        auto source = imageOf(c.shape, DataTypeId::UINT8, bytes);
        auto view = ImageViewFactory::subSample(source, c.factor);
        ASSERT_EQ(view->shape(), c.expectedShape);
        const auto got = readAll(*view);
        // Element i of the result is element factor × i of the source.
        const Indexer src(c.shape, DataTypeId::UINT8);
        const Indexer dst(c.expectedShape, DataTypeId::UINT8);
        // i is stepped through the result like an odometer, first axis fastest, and the loop stops
        // at the first mismatch.
        VectorXu64 i(c.shape.size(), 0);
        bool same = true;
        for (uint64_t n = 0; n < c.expectedShape.prod() && same; ++n) {
            same = got[dst.offset(i)] == bytes[src.offset(i * c.factor)];
            for (size_t a = 0; a < i.size() && ++i[a] == c.expectedShape[a]; ++a) {
                i[a] = 0;
            }
        }
        EXPECT_TRUE(same) << c.shape.toString();
    }

    // 36 UINT16 elements take 72 bytes.
    auto source = imageOf({6, 6}, DataTypeId::UINT16, pattern(72));
    auto props = ImageProperties::fromDataType(DataTypeId::UINT16);
    props->calibration().setSpacing(Vector3d{0.5, 0.25, 1});
    source->setProperties(props);
    auto half = ImageViewFactory::subSample(source, 2);
    // Both axes of the 2-D image double their spacing, and the third value stays 1.
    EXPECT_EQ(half->properties()->calibration().spacing(), (Vector3d{1, 0.5, 1}));
    // A sub-region of the subsampled view equals that region of the whole subsampled image.
    const RegionXu64 box({1, 1}, {2, 2});
    std::vector<uint8_t> part(box.elementCount() * 2);
    half->readRegion(box, part.data());
    // The subsampled view has shape {3, 3}.
    EXPECT_EQ(part, expectedRegion(readAll(*half), {3, 3}, DataTypeId::UINT16, box));
    EXPECT_THROW(ImageViewFactory::subSample(source, 0), InvalidArgument);
    // A subsampled view is read-only.
    EXPECT_FALSE(half->support(ImageCapability::WRITE));
}

TEST(Stack, FramesBecomeTheLastAxis)
{
    std::vector<std::shared_ptr<ImageView>> frames;
    std::vector<uint8_t> all;
    for (uint32_t k = 0; k < 3; ++k) {
        // Three 2 × 2 frames, with all holding their bytes in frame order.
        auto bytes = pattern(4, k + 1);
        all.insert(all.end(), bytes.begin(), bytes.end());
        frames.push_back(imageOf({2, 2}, DataTypeId::UINT8, bytes));
    }
    auto stacked = ImageViewFactory::stack(MultiImageViewFactory::create(frames));
    // The frames form a new last axis, and with the default dimension the axes become a VOLUME.
    EXPECT_EQ(stacked->shape(), (VectorXu64{2, 2, 3}));
    EXPECT_EQ(readAll(*stacked), all);
    EXPECT_EQ(stacked->properties()->imageInfo().axesInterpretation(), ImageType(ImageTypeId::VOLUME));
    // x = 1, both rows, frames 1 and 2.
    const RegionXu64 box({1, 0, 1}, {1, 2, 2});
    std::vector<uint8_t> part(4);
    stacked->readRegion(box, part.data());
    EXPECT_EQ(part, expectedRegion(all, {2, 2, 3}, DataTypeId::UINT8, box));

    // Stacking along SLICE gives the same byte layout.
    auto alongSlice = ImageViewFactory::stack(MultiImageViewFactory::create(frames), ImageTypeDimension::SLICE);
    EXPECT_EQ(readAll(*alongSlice), all);

    // Writing a stack writes its frames.
    const std::vector<uint8_t> ones(12, 1);
    // Twelve bytes cover 2 × 2 × 3, reaching every frame.
    stacked->writeRegion(RegionXu64::fullRegion(stacked->shape()), ones.data());
    EXPECT_EQ(readAll(*frames[2]), std::vector<uint8_t>(4, 1));

    // A 2 × 3 frame does not match the others, and an empty frame list cannot be stacked.
    frames.push_back(imageOf({2, 3}, DataTypeId::UINT8, pattern(6)));
    EXPECT_THROW(ImageViewFactory::stack(MultiImageViewFactory::create(frames)), InvalidArgument);
    EXPECT_THROW(ImageViewFactory::stack(MultiImageViewFactory::create({})), InvalidArgument);
}

TEST(Stack, ChannelsGoBeforeTheSequenceAxis)
{
    // Frames of x, y and time; the new CHANNEL axis lands between y and time.
    const VectorXu64 frameShape{3, 2, 4};
    // Two INT16 frames, each shaped {3, 2, 4}; each frame's pattern is twice its element count in
    // bytes.
    std::vector<std::shared_ptr<ImageView>> frames;
    std::vector<std::vector<uint8_t>> frameBytes;
    for (uint32_t c = 0; c < 2; ++c) {
        frameBytes.push_back(pattern(frameShape.prod() * 2, 10 + c));
        auto frame = imageOf(frameShape, DataTypeId::INT16, frameBytes.back());
        auto props = ImageProperties::fromDataType(DataTypeId::INT16);
        props->imageInfo().setAxesInterpretation(ImageTypeId::IMAGE_SEQUENCE);
        frame->setProperties(props);
        frames.push_back(frame);
    }
    auto stacked = ImageViewFactory::stack(MultiImageViewFactory::create(frames), ImageTypeDimension::CHANNEL);
    // x, y, then the new channel axis, then time.
    ASSERT_EQ(stacked->shape(), (VectorXu64{3, 2, 2, 4}));
    EXPECT_EQ(stacked->properties()->imageInfo().axesInterpretation(),
              ImageType(ImageTypeId::MULTICHANNEL_IMAGE_SEQUENCE));
    const auto got = readAll(*stacked);
    const Indexer stackedLayout(stacked->shape(), DataTypeId::INT16);
    const Indexer frameLayout(frameShape, DataTypeId::INT16);
    for (uint64_t t = 0; t < 4; ++t) {
        for (uint64_t c = 0; c < 2; ++c) {
            for (uint64_t y = 0; y < 2; ++y) {
                for (uint64_t x = 0; x < 3; ++x) {
                    // Element {x, y, c, t} of the stack must equal element {x, y, t} of frame c.
                    const auto at = stackedLayout.offset({x, y, c, t});
                    const auto from = frameLayout.offset({x, y, t});
                    ASSERT_EQ(std::memcmp(&got[at], &frameBytes[c][from], 2), 0) << x << y << c << t;
                }
            }
        }
    }
    // The frames already have a SEQUENCE axis, so stacking along SEQUENCE is refused.
    EXPECT_THROW(ImageViewFactory::stack(MultiImageViewFactory::create(frames), ImageTypeDimension::SEQUENCE),
                 InvalidArgument);
}

TEST(Deinterlace, ComponentsBecomeFramesAndAssembleBack)
{
    const VectorXu64 shape{4, 3};
    // 12 pixels of three bytes each.
    const auto rgb = pattern(shape.prod() * 3, 5);
    auto colour = imageOf(shape, DataTypeId::VEC3_UINT8, rgb);

    // One UINT8 frame per component, and the set of frames is read-only.
    auto planes = MultiImageViewFactory::deinterlace(colour);
    ASSERT_EQ(planes->frameCount(), 3u);
    EXPECT_FALSE(planes->support(MultiImageCapability::WRITE));
    for (uint64_t c = 0; c < 3; ++c) {
        auto frame = planes->frame(c);
        EXPECT_EQ(frame->dataType(), DataType(DataTypeId::UINT8));
        const auto got = readAll(*frame);
        for (size_t i = 0; i < got.size(); ++i) {
            // Component c of element i sits at byte i × 3 + c of the interleaved data.
            ASSERT_EQ(got[i], rgb[i * 3 + c]) << "component " << c << " element " << i;
        }
    }

    auto channels = ImageViewFactory::stack(planes, ImageTypeDimension::CHANNEL);
    EXPECT_EQ(channels->shape(), (VectorXu64{4, 3, 3}));
    // The CHANNEL axis of {4, 3, 3} is folded back into VEC3_UINT8 pixels of shape {4, 3}.
    auto assembled = ImageViewFactory::assembleChannels(channels);
    EXPECT_EQ(assembled->dataType(), DataType(DataTypeId::VEC3_UINT8));
    EXPECT_EQ(assembled->shape(), shape);
    EXPECT_EQ(readAll(*assembled), rgb);
    std::vector<uint8_t> pixel(3);
    assembled->read({2, 1}, pixel.data());
    EXPECT_EQ(pixel, expectedRegion(rgb, shape, DataTypeId::VEC3_UINT8, RegionXu64({2, 1}, {1, 1})));

    // colour has no CHANNEL axis in its axes interpretation.
    EXPECT_THROW(ImageViewFactory::assembleChannels(colour), InvalidArgument) << "no CHANNEL axis";
    // A complex element splits into two DOUBLE frames.
    auto complex = MultiImageViewFactory::deinterlace(ImageViewFactory::allocate({2}, DataTypeId::COMPLEX_DOUBLE));
    EXPECT_EQ(complex->frameCount(), 2u);
    EXPECT_EQ(complex->frame(1)->dataType(), DataType(DataTypeId::DOUBLE));
}

TEST(AxisCalibration, FollowsEveryDerivedView)
{
    // A spectrum image: two spatial axes in nm and an energy axis in eV.
    const std::vector<AxisCalibration> spectrum{{10, 0.5, "nm"}, {-4, 2, "nm"}, {300, 0.25, "eV"}};
    // Per-axis calibration for three axes, set next to the older origin, spacing and unit.
    auto source = ImageViewFactory::allocate({8, 6, 16}, DataTypeId::FLOAT);
    auto props = ImageProperties::fromDataType(DataTypeId::FLOAT);
    props->calibration().setOrigin(Vector3d{10, -4, 300});
    props->calibration().setSpacing(Vector3d{0.5, 2, 0.25});
    props->calibration().setUnit("nm");
    props->calibration().setAxes(spectrum);
    source->setProperties(props);
    EXPECT_EQ(props->axisCalibrations(3), spectrum);

    // Each axis origin moves by start × step: 10 + 2 × 0.5 = 11, -4 + 1 × 2 = -2, 300 + 4 × 0.25 =
    // 301.
    auto box = ImageViewFactory::extractRegion(source, RegionXu64({2, 1, 4}, {4, 3, 8}));
    EXPECT_EQ(box->properties()->calibration().axes(),
              (std::vector<AxisCalibration>{{11, 0.5, "nm"}, {-2, 2, "nm"}, {301, 0.25, "eV"}}));
    EXPECT_EQ(box->properties()->calibration().origin(), (Vector3d{11, -2, 301}));

    // Factor 2 doubles every step and keeps every origin.
    auto half = ImageViewFactory::subSample(source, 2);
    EXPECT_EQ(half->properties()->calibration().axes(),
              (std::vector<AxisCalibration>{{10, 1, "nm"}, {-4, 4, "nm"}, {300, 0.5, "eV"}}));

    // The new stacking axis gets the neutral entry {0, 1, ""}.
    auto stacked = ImageViewFactory::stack(MultiImageViewFactory::create({source, source}));
    EXPECT_EQ(stacked->properties()->calibration().axes(),
              (std::vector<AxisCalibration>{{10, 0.5, "nm"}, {-4, 2, "nm"}, {300, 0.25, "eV"}, {0, 1, ""}}));

    // Folding a CHANNEL axis away drops its entry.
    auto channels = ImageViewFactory::allocate({4, 3, 3}, DataTypeId::UINT8);
    // The third entry, for the CHANNEL axis of MULTICHANNEL_IMAGE, is the one removed.
    auto channelProps = ImageProperties::fromDataType(DataTypeId::UINT8);
    channelProps->imageInfo().setAxesInterpretation(ImageTypeId::MULTICHANNEL_IMAGE);
    channelProps->calibration().setAxes({{1, 2, "mm"}, {3, 4, "mm"}, {0, 1, ""}});
    channels->setProperties(channelProps);
    EXPECT_EQ(ImageViewFactory::assembleChannels(channels)->properties()->calibration().axes(),
              (std::vector<AxisCalibration>{{1, 2, "mm"}, {3, 4, "mm"}}));

    // Per-axis entries must match the dimensions, as the axes interpretation must.
    EXPECT_TRUE(props->isCompatibleWith({8, 6, 16}, DataTypeId::FLOAT));
    // Three per-axis entries do not fit a 2-D shape.
    EXPECT_FALSE(props->isCompatibleWith({8, 6}, DataTypeId::FLOAT));
}

TEST(AxisCalibration, WithoutOneEachAxisShowsTheSpatialCalibration)
{
    // With no per-axis list set, entries come from origin, spacing and unit. Axes past the third
    // get {0, 1, ""}.
    auto props = ImageProperties::fromDataType(DataTypeId::UINT8);
    props->calibration().setOrigin(Vector3d{1, 2, 3});
    props->calibration().setSpacing(Vector3d{0.5, 0.25, 4});
    props->calibration().setUnit("um");
    EXPECT_EQ(props->axisCalibrations(2), (std::vector<AxisCalibration>{{1, 0.5, "um"}, {2, 0.25, "um"}}));
    EXPECT_EQ(props->axisCalibrations(4),
              (std::vector<AxisCalibration>{{1, 0.5, "um"}, {2, 0.25, "um"}, {3, 4, "um"}, {0, 1, ""}}));
    // Where the axes interpretation places them: a time axis is not the third spatial one.
    props->imageInfo().setAxesInterpretation(ImageTypeId::IMAGE_SEQUENCE);
    // For IMAGE_SEQUENCE the third axis is time, so it gets the neutral entry instead of the third
    // spatial one.
    EXPECT_EQ(props->axisCalibrations(3), (std::vector<AxisCalibration>{{1, 0.5, "um"}, {2, 0.25, "um"}, {0, 1, ""}}));
}

TEST(FromImageView, ReplacesPropertiesAndMetadataOnly)
{
    const auto bytes = pattern(16);
    auto source = imageOf({4, 4}, DataTypeId::UINT8, bytes);
    auto props = ImageProperties::fromDataType(DataTypeId::UINT8);
    props->calibration().setUnit("nm");
    auto meta = MetadataNodeFactory::create("root");
    // The wrapper reads the source's data but carries its own properties and metadata.
    auto view = ImageViewFactory::fromImageView(source, props, meta);
    EXPECT_EQ(view->properties()->calibration().unit(), "nm");
    EXPECT_EQ(view->metadata(), meta);
    EXPECT_EQ(readAll(*view), bytes);
    EXPECT_EQ(source->properties()->calibration().unit(), "") << "the source keeps its own";

    // Null properties and metadata stay null; the wrapper cannot be reshaped, and its origin's
    // first parent is the source's origin.
    auto bare = ImageViewFactory::fromImageView(source, nullptr, nullptr);
    EXPECT_EQ(bare->properties(), nullptr);
    EXPECT_EQ(bare->metadata(), nullptr);
    EXPECT_FALSE(bare->support(ImageCapability::RESHAPE));
    EXPECT_EQ(bare->viewOrigin()->parent(0)->uid(), source->viewOrigin()->uid());
}

TEST(MultiImageView, FramesCanBeAddedReplacedAndRemoved)
{
    // Frames of different shapes are allowed in a multi-image view.
    auto a = ImageViewFactory::allocate({2}, DataTypeId::UINT8);
    auto b = ImageViewFactory::allocate({3}, DataTypeId::UINT8);
    auto multi = MultiImageViewFactory::create({a});
    multi->addFrame(b);
    EXPECT_EQ(multi->frameCount(), 2u);
    EXPECT_EQ(multi->frame(1), b);
    // After replacing frame 0 with b and removing frame 1, only b is left.
    multi->setFrame(0, b);
    multi->removeFrame(1);
    EXPECT_EQ(multi->frameCount(), 1u);
    EXPECT_EQ(multi->frame(0), b);
    // Index 1 is past the single frame, and a null frame is refused both when added and at
    // creation.
    EXPECT_THROW(multi->frame(1), InvalidArgument);
    EXPECT_THROW(multi->addFrame(nullptr), InvalidArgument);
    EXPECT_THROW(MultiImageViewFactory::create({a, nullptr}), InvalidArgument);
}

} // namespace
