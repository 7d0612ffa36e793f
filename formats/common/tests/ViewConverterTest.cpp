/*
 * Checks how ViewConverter turns views into images. toImageView passes a readable image through
 * unchanged, stacks a readable multi-image into one image with the frames along a new last axis,
 * and rejects unreadable or non-image views with fixed messages. toImageView2D keeps 2-D images,
 * folds a CHANNEL axis into a vector element type, and rejects every other dimension. The test
 * doubles give write-only, unreadable and non-image views, and countingImage builds images with
 * predictable bytes so readAll can compare contents byte for byte.
 */
#include "TestSupport.h"

#include <common/ViewConverter.h>

#include <dravik/DataFrameView.h>
#include <dravik/DataFrameViewFactory.h>
#include <dravik/Error.h>
#include <dravik/ImageProperties.h>
#include <dravik/ImageType.h>
#include <dravik/ImageViewFactory.h>
#include <dravik/MultiImageView.h>
#include <dravik/MultiImageViewFactory.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace quenza::common::test {
namespace {

using quenza::common::test::expectError;

using dravik::ImageTypeDimension;

// Claims only the WRITE capability, so the converter has to reject it as not readable; its writes
// are simply ignored.
class WriteOnlyImage : public dravik::ImageView {
public:
    dravik::ImageCapabilitySet capabilities() const override { return dravik::ImageCapability::WRITE; }
    const dravik::VectorXu64& shape() const override { return m_shape; }
    dravik::DataType dataType() const override { return dravik::DataTypeId::UINT8; }
    void writeRegion(const dravik::RegionXu64& /*region*/, const void* /*src*/) override { }

private:
    dravik::VectorXu64 m_shape{2, 2};
};

// A multi-image without READ whose frames are themselves readable, so the rejection comes from the
// stack's own capability and not from its frames.
class UnreadableMulti : public dravik::MultiImageView {
public:
    dravik::MultiImageCapabilitySet capabilities() const override { return dravik::MultiImageCapability::WRITE; }
    uint64_t frameCount() const override { return 1; }
    std::shared_ptr<dravik::ImageView> frame(uint64_t /*index*/) override
    {
        return dravik::ImageViewFactory::allocate({2, 2}, dravik::DataTypeId::UINT8);
    }
};

// A bare View that is neither an image nor a multi-image, for the unsupported-type path.
class PlainView : public dravik::View { };

// A UINT8 image whose elements count up from `first`, with the given axes (none when empty).
std::shared_ptr<dravik::ImageView> countingImage(const dravik::VectorXu64& shape, uint8_t first = 0,
                                                 const std::vector<ImageTypeDimension>& axes = {})
{
    auto image = dravik::ImageViewFactory::allocate(shape, dravik::DataTypeId::UINT8);
    auto* data = static_cast<uint8_t*>(image->buffer());
    // Fills the elements in order with first, first + 1, and so on, wrapping past 255 as uint8_t;
    // for example, frame 4 below starts at 400 mod 256 = 144.
    std::iota(data, data + image->elementCount(), first);
    if (axes.empty()) {
        return image;
    }
    // With axes, the image is wrapped in a view whose properties carry the axes interpretation, so
    // the converter can tell COLUMN, ROW and CHANNEL apart; the wrapper is a different pointer
    // from image.
    auto properties = dravik::ImageProperties::fromDataType(dravik::DataTypeId::UINT8);
    properties->imageInfo().setAxesInterpretation(dravik::ImageType(axes));
    return dravik::ImageViewFactory::fromImageView(image, properties, nullptr);
}

std::vector<uint8_t> readAll(const std::shared_ptr<dravik::ImageView>& image)
{
    // Sized by byteCount and filled from the full region, so contents are compared independently
    // of how each view stores them.
    std::vector<uint8_t> bytes(image->byteCount());
    image->readRegion(dravik::RegionXu64::fullRegion(image->shape()), bytes.data());
    return bytes;
}

TEST(ViewConverterTest, AReadableImageComesBackItself)
{
    std::shared_ptr<dravik::ImageView> image = countingImage({3, 4, 5});
    // Compares pointers: the readable image is returned as is, not converted.
    EXPECT_EQ(ViewConverter::toImageView(image), image);
}

TEST(ViewConverterTest, AReadableMultiImageBecomesOneStackedImage)
{
    std::vector<std::shared_ptr<dravik::ImageView>> frames;
    for (uint8_t i = 0; i < 5; ++i) {
        frames.push_back(countingImage({10, 10}, static_cast<uint8_t>(i * 100)));
    }
    auto multi = dravik::MultiImageViewFactory::create(frames);
    auto image = ViewConverter::toImageView(multi);
    ASSERT_NE(image, nullptr);
    // Five 10 x 10 frames become one 10 x 10 x 5 image, with the frame index as the new last axis.
    EXPECT_EQ(image->shape(), dravik::VectorXu64({10, 10, 5}));
    EXPECT_TRUE(image->support(dravik::ImageCapability::READ));
    // The expected bytes are the frames concatenated in order, so frame k fills bytes 100k to 100k
    // + 99 of the stacked image.
    std::vector<uint8_t> expected;
    for (const auto& frame : frames) {
        const std::vector<uint8_t> bytes = readAll(frame);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(readAll(image), expected);
}

TEST(ViewConverterTest, UnreadableOrUnknownViewsAreRejected)
{
    expectError([] { ViewConverter::toImageView(std::make_shared<WriteOnlyImage>()); }, "Image is not readable");
    expectError([] { ViewConverter::toImageView(std::make_shared<UnreadableMulti>()); },
                "Impossible to read the stack");
    // A readable sequence of unreadable frames stacks into an unreadable image.
    auto unreadableFrames =
        dravik::MultiImageViewFactory::create({std::make_shared<WriteOnlyImage>(), std::make_shared<WriteOnlyImage>()});
    expectError([&] { ViewConverter::toImageView(unreadableFrames); }, "Image is not readable");
    expectError([] { ViewConverter::toImageView(std::make_shared<PlainView>()); }, "Unsupported view type");
    // A null view gets the same error as a view of an unknown type.
    expectError([] { ViewConverter::toImageView(nullptr); }, "Unsupported view type");
    // A data frame is a view, but not an image or a multi-image one.
    auto table = dravik::DataFrameViewFactory::allocate({1, 2}, {"a"}, {dravik::DataTypeId::INT32});
    expectError([&] { ViewConverter::toImageView(table); }, "Unsupported view type");
}

TEST(ViewConverterTest, TwoDimensionalImagesComeBackThemselves)
{
    std::shared_ptr<dravik::ImageView> image = countingImage({4, 3});
    EXPECT_EQ(ViewConverter::toImageView2D(image), image);
    // COLUMN and ROW axes describe a plain 2-D image, so the view wrapped with properties also
    // comes back unchanged.
    auto withAxes = countingImage({4, 3}, 0, {ImageTypeDimension::COLUMN, ImageTypeDimension::ROW});
    EXPECT_EQ(ViewConverter::toImageView2D(withAxes), withAxes);
}

TEST(ViewConverterTest, ChannelsAreFoldedIntoTheElementType)
{
    // Three planes of 2 x 2: channel c of pixel p holds 4c + p.
    auto image =
        countingImage({2, 2, 3}, 0, {ImageTypeDimension::COLUMN, ImageTypeDimension::ROW, ImageTypeDimension::CHANNEL});
    auto assembled = ViewConverter::toImageView2D(image);
    ASSERT_NE(assembled, nullptr);
    EXPECT_EQ(assembled->shape(), dravik::VectorXu64({2, 2}));
    EXPECT_EQ(assembled->dataType(), dravik::DataType(dravik::DataTypeId::VEC3_UINT8));
    // Channels are interleaved per pixel: pixel 0 gathers 0, 4 and 8 from the three planes, pixel
    // 1 gathers 1, 5 and 9, and so on, giving VEC3_UINT8 elements.
    EXPECT_EQ(readAll(assembled), (std::vector<uint8_t>{0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11}));
}

TEST(ViewConverterTest, OtherDimensionsAreRejected)
{
    // Only COLUMN and ROW, with an optional CHANNEL axis, are accepted; a 3-D image without axes
    // is not taken to hold channels.
    const std::vector<std::pair<std::string, std::shared_ptr<dravik::ImageView>>> cases = {
        {"column row slice",
         countingImage({2, 2, 2}, 0, {ImageTypeDimension::COLUMN, ImageTypeDimension::ROW, ImageTypeDimension::SLICE})},
        {"3-D without properties", countingImage({2, 2, 2})},
        {"1-D", countingImage({5})},
        // Folding the channels of a volume still leaves three dimensions.
        {"column row slice channel",
         countingImage({2, 2, 2, 3}, 0,
                       {ImageTypeDimension::COLUMN, ImageTypeDimension::ROW, ImageTypeDimension::SLICE,
                        ImageTypeDimension::CHANNEL})},
    };
    for (const auto& [what, image] : cases) {
        SCOPED_TRACE(what);
        // The init-capture binds a reference to the structured binding, which older standards do
        // not let a lambda capture by name.
        expectError([&image = image] { ViewConverter::toImageView2D(image); }, "Unsupported image dimension");
    }
}

TEST(ViewConverterTest, TwoDimensionalConversionNeedsAReadableImage)
{
    auto multi = dravik::MultiImageViewFactory::create({countingImage({2, 2})});
    // toImageView2D takes only image views: even a readable multi-image of one 2-D frame is
    // rejected instead of being stacked.
    expectError([&] { ViewConverter::toImageView2D(multi); }, "Unsupported view type");
    expectError([] { ViewConverter::toImageView2D(std::make_shared<PlainView>()); }, "Unsupported view type");
    expectError([] { ViewConverter::toImageView2D(std::make_shared<WriteOnlyImage>()); }, "Image is not readable");
}

} // namespace
} // namespace quenza::common::test
