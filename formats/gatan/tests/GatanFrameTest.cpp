// The frames that "ImageList" entries become: element types, stored layouts, image
// properties, calibration and origin, on files written byte by byte.

#include "DmTestFile.h"
#include "TestSupport.h"

#include <GatanExtractor.h>
#include <GatanFrameExtractor.h>

#include <dravik/Error.h>
#include <dravik/ImageProperties.h>
#include <dravik/StreamAccessFactory.h>
#include <dravik/ViewOriginExtension.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace quenza::gatan::test {
namespace {

using common::test::expectError;
using dravik::DataType;
using dravik::DataTypeId;
using dravik::ImageInterpretation;
using dravik::RegionXu64;
using dravik::VectorXu64;

// Byte i holds (7 × i + 1) mod 256, so bytes 0 to 3 are 1, 8, 15, 22. Neighbouring bytes always
// differ, and the sequence repeats only every 256 bytes, so a shifted, swapped or dropped byte
// changes what a read returns.
Bytes pattern(size_t size)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(7 * i + 1);
    }
    return bytes;
}

// Reads the full shape as one region. The buffer is image.byteCount(), the size of the elements as
// read, which for a colour frame is three bytes a pixel rather than the four stored.
Bytes readAll(dravik::ImageView& image)
{
    Bytes bytes(image.byteCount());
    image.readRegion(RegionXu64::fullRegion(image.shape()), bytes.data());
    return bytes;
}

// Each test runs once on a DM3 and once on a DM4 file. openImage writes a file whose ImageList
// holds only the given image and returns frame 0. The extractor it opened is dropped at once,
// which works because frames outlive their extractor, as FramesShareTheTreeAndOutliveTheExtractor
// checks.
class GatanFrameTest : public ::testing::TestWithParam<int> {
protected:
    std::shared_ptr<dravik::ImageView> openImage(const DmImage& image) const
    {
        return openBytes(imageFile(GetParam(), {image}))->frame(0);
    }
};

INSTANTIATE_TEST_SUITE_P(Versions, GatanFrameTest, ::testing::Values(3, 4), versionName);

TEST_P(GatanFrameTest, EveryImageDataTypeHasItsElementType)
{
    // code is the image's DataType entry and type the element type the frame must report. dataCode
    // is the tag type of the stored data array, and storedBytes is how many file bytes one element
    // takes. For example, code 3 stores each complex value as two floats of tag type 6, 8 bytes,
    // and code 23 stores a colour pixel in 4 bytes though it reads as 3.
    struct Case {
        int32_t code;
        DataTypeId type;
        int64_t dataCode;
        uint64_t storedBytes;
    };
    const Case cases[] = {
        {1, DataTypeId::INT16, 2, 2},
        {2, DataTypeId::FLOAT, 6, 4},
        {3, DataTypeId::COMPLEX_FLOAT, 6, 8},
        {6, DataTypeId::UINT8, 10, 1},
        {7, DataTypeId::INT32, 3, 4},
        {8, DataTypeId::VEC3_UINT8, 8, 4},
        {9, DataTypeId::INT8, 9, 1},
        {10, DataTypeId::UINT16, 4, 2},
        {11, DataTypeId::UINT32, 5, 4},
        {12, DataTypeId::DOUBLE, 7, 8},
        {13, DataTypeId::COMPLEX_DOUBLE, 7, 16},
        {14, DataTypeId::UINT8, 8, 1},
        {23, DataTypeId::VEC3_UINT8, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("DataType " + std::to_string(c.code));
        // Six elements for the 3 x 2 shape: 12 bytes for code 1, 96 for code 13.
        const Bytes stored = pattern(6 * c.storedBytes);
        // The fields are shape, DataType code, data tag type, stored bytes and calibration list;
        // nullopt writes no calibration.
        const auto frame = openImage({{3, 2}, c.code, c.dataCode, stored, std::nullopt});
        EXPECT_EQ(frame->shape(), (VectorXu64{3, 2}));
        EXPECT_EQ(frame->dataType(), DataType(c.type));
        // Frames are read-only, whatever their element type.
        EXPECT_TRUE(frame->support(dravik::ImageCapability::READ));
        EXPECT_FALSE(frame->support(dravik::ImageCapability::WRITE));
        // imageDataType exists only on the Gatan frame class, so the cast must succeed before the
        // stored DataType code can be compared.
        const auto gatanFrame = std::dynamic_pointer_cast<GatanFrameExtractor>(frame);
        ASSERT_NE(gatanFrame, nullptr);
        EXPECT_EQ(gatanFrame->imageDataType(), c.code);

        // The expected properties are those of the element type with image axes, since every case
        // is two-dimensional. Colour pixels add RGB, and code 14 makes a one-bit binary image
        // valued 0 to 1.
        auto expected = dravik::ImageProperties::fromDataType(c.type);
        expected->imageInfo().setAxesInterpretation(dravik::ImageTypeId::IMAGE);
        if (c.type == DataTypeId::VEC3_UINT8) {
            expected->imageInfo().setInterpretation(ImageInterpretation::RGB);
        }
        if (c.code == 14) {
            expected->imageInfo().setBitDepth(1);
            expected->imageInfo().setValueRange(0.0, 1.0);
            expected->imageInfo().setInterpretation(ImageInterpretation::BINARY);
        }
        EXPECT_EQ(*frame->properties(), *expected);

        // Stored bytes read back unchanged except for colour. Each 4-byte stored pixel becomes its
        // first three bytes in reverse and the fourth is dropped, so pattern bytes 1, 8, 15, 22
        // read as 15, 8, 1.
        Bytes packed = stored;
        if (c.type == DataTypeId::VEC3_UINT8) {
            packed.clear();
            for (size_t i = 0; i < stored.size(); i += 4) {
                packed.insert(packed.end(), {stored[i + 2], stored[i + 1], stored[i]});
            }
        }
        EXPECT_EQ(readAll(*frame), packed);
    }
}

TEST_P(GatanFrameTest, BinaryImagesAreOneBitBytes)
{
    // Code 14 stores one byte per element, with data tag type 8, and the bytes hold only 0 and 1.
    const auto frame = openImage({{2, 2}, 14, 8, {0, 1, 1, 0}, std::nullopt});
    EXPECT_EQ(frame->dataType(), DataType(DataTypeId::UINT8));
    const auto& info = frame->properties()->imageInfo();
    EXPECT_EQ(info.bitDepth(), 1u);
    EXPECT_EQ(info.valueRange(), (dravik::Vector2d{0.0, 1.0}));
    EXPECT_EQ(info.interpretation(), ImageInterpretation::BINARY);
}

TEST_P(GatanFrameTest, UnsupportedDataTypesRefuseTheWholeFile)
{
    // The first image is valid, so the refusals below come from the second entry alone, and one
    // bad entry fails the whole open.
    const DmImage good{{2}, 6, 10, {1, 2}, std::nullopt};
    // DataType 5 is refused with a message of its own rather than the generic one.
    EXPECT_EQ(openError(imageFile(GetParam(), {good, {{2}, 5, 6, Bytes(16), std::nullopt}})),
              "Unsupported packed complex format");
    // Codes outside the accepted set, negative and large ones included, are each named in the
    // message.
    for (int32_t code : {0, 4, 15, 16, 20, 22, 24, 27, -1, 1000}) {
        EXPECT_EQ(openError(imageFile(GetParam(), {good, {{2}, code, 6, Bytes(64), std::nullopt}})),
                  "Unsupported data type: " + std::to_string(code));
    }
}

TEST_P(GatanFrameTest, ASixteenBitImageIsReadFromItsOffset)
{
    // 512 x 512 INT16 elements make 524288 bytes, the byte count the stored layout must report.
    const Bytes stored = pattern(512 * 512 * 2);
    const Bytes file = imageFile(GetParam(), {{{512, 512}, 1, 2, stored, std::nullopt}});
    const auto frame = openBytes(file)->frame(0);
    EXPECT_EQ(frame->shape(), (VectorXu64{512, 512}));
    EXPECT_EQ(frame->dataType(), DataType(DataTypeId::INT16));
    EXPECT_EQ(frame->properties()->imageInfo().axesInterpretation(), dravik::ImageType(dravik::ImageTypeId::IMAGE));
    const auto* gatanFrame = dynamic_cast<GatanFrameExtractor*>(frame.get());
    ASSERT_NE(gatanFrame, nullptr);
    // dataOffset is the file position where the stored bytes begin, found here by searching the
    // written file for them.
    EXPECT_EQ(gatanFrame->dataOffset(), find(file, stored));
    EXPECT_EQ(gatanFrame->storedLayout().byteCount(), 524288u);
    EXPECT_EQ(readAll(*frame), stored);

    // A region in the middle, and one element.
    Bytes box(4 * 3 * 2);
    frame->readRegion(RegionXu64({100, 200}, {4, 3}), box.data());
    // Row y of the 4 x 3 box is 8 bytes at y × 8. In the stored image x runs fastest, so the row
    // starts at element (100, 200 + y), byte ((200 + y) × 512 + 100) × 2, which is 205000 for y =
    // 0.
    for (size_t y = 0; y < 3; ++y) {
        EXPECT_EQ(std::memcmp(box.data() + y * 8, stored.data() + ((200 + y) * 512 + 100) * 2, 8), 0);
    }
    int16_t one = 0;
    // The last element, (511, 511), is the last two stored bytes.
    frame->read({511, 511}, &one);
    EXPECT_EQ(std::memcmp(&one, stored.data() + stored.size() - 2, 2), 0);
    // x from 510 with width 4 reaches 514, past the 512 columns, so the read throws.
    EXPECT_THROW(frame->readRegion(RegionXu64({510, 0}, {4, 1}), box.data()), dravik::InvalidArgument);
}

TEST_P(GatanFrameTest, ColourPixelsAreStoredBlueGreenRedAndReadRedGreenBlue)
{
    Bytes stored;
    // Pixel p is stored as 10p, 10p + 1, 10p + 2 and a padding byte 0xEE.
    for (uint8_t p = 0; p < 6; ++p) {
        stored.insert(stored.end(), {uint8_t(10 * p), uint8_t(10 * p + 1), uint8_t(10 * p + 2), 0xEE});
    }
    const auto frame = openImage({{3, 2}, 23, 3, stored, std::nullopt});
    const auto* gatanFrame = dynamic_cast<GatanFrameExtractor*>(frame.get());
    ASSERT_NE(gatanFrame, nullptr);
    EXPECT_EQ(gatanFrame->storedLayout().byteCount(), 24u);
    // Strides are in bytes: 4 per pixel, 12 per row of three pixels.
    EXPECT_EQ(gatanFrame->storedLayout().strides(), (VectorXu64{4, 12}));
    EXPECT_EQ(frame->dataType(), DataType(DataTypeId::VEC3_UINT8));
    EXPECT_EQ(frame->properties()->imageInfo().interpretation(), ImageInterpretation::RGB);

    const Bytes packed = readAll(*frame);
    ASSERT_EQ(packed.size(), 18u);
    for (size_t y = 0; y < 2; ++y) {
        for (size_t x = 0; x < 3; ++x) {
            for (size_t c = 0; c < 3; ++c) {
                // Channel c of a read pixel is stored byte 2 − c of the same pixel.
                EXPECT_EQ(packed[3 * (x + 3 * y) + c], stored[4 * (x + 3 * y) + 2 - c]);
            }
        }
    }
    // No padding byte reaches the output.
    EXPECT_EQ(std::count(packed.begin(), packed.end(), 0xEE), 0);
    Bytes part(6);
    // Pixels (1, 1) and (2, 1) are numbers 4 and 5, stored as 40, 41, 42 and 50, 51, 52, and read
    // back reversed.
    frame->readRegion(RegionXu64({1, 1}, {2, 1}), part.data());
    EXPECT_EQ(part, (Bytes{42, 41, 40, 52, 51, 50}));
}

TEST_P(GatanFrameTest, OnlyTwoDimensionalFramesAreImages)
{
    // Three- and one-dimensional frames get an unknown axes interpretation.
    const auto volume = openImage({{2, 2, 2}, 6, 10, Bytes(8), std::nullopt});
    EXPECT_TRUE(volume->properties()->imageInfo().axesInterpretation().isUnknown());
    const auto line = openImage({{4}, 6, 10, Bytes(4), std::nullopt});
    EXPECT_TRUE(line->properties()->imageInfo().axesInterpretation().isUnknown());
    // 2048 x 1 still has two dimensions, so it counts as an image.
    const auto spectrum = openImage({{2048, 1}, 2, 6, Bytes(8192), std::nullopt});
    EXPECT_EQ(spectrum->shape(), (VectorXu64{2048, 1}));
    EXPECT_EQ(spectrum->properties()->imageInfo().axesInterpretation(), dravik::ImageType(dravik::ImageTypeId::IMAGE));
    // A zero-sized axis gives a frame of 0 bytes, and reading its full region into a null buffer
    // must not throw.
    const auto empty = openImage({{0, 3}, 2, 6, {}, std::nullopt});
    EXPECT_EQ(empty->shape(), (VectorXu64{0, 3}));
    EXPECT_EQ(empty->byteCount(), 0u);
    EXPECT_NO_THROW(empty->readRegion(RegionXu64::fullRegion(empty->shape()), nullptr));
}

TEST_P(GatanFrameTest, CalibrationComesFromTheDimensionEntries)
{
    // Without a calibration list, the property equals the default one.
    const auto plain = openImage({{2, 2}, 6, 10, Bytes(4), std::nullopt});
    EXPECT_EQ(plain->properties()->calibration(), dravik::SpatialCalibrationProperty());

    // Each DmCalibration is origin, scale and unit, one per dimension in order.
    const auto example =
        openImage({{2, 2}, 6, 10, Bytes(4), std::vector<DmCalibration>{{10, 0.5f, u"nm"}, {20, 0.25f, u"pm"}}});
    // "Origin" is where zero lies, in elements: the first element sits at -Origin x Scale.
    const auto& cal = example->properties()->calibration();
    // −10 × 0.5 = −5 and −20 × 0.25 = −5. The third component, with no third axis, stays at origin
    // 0 and spacing 1.
    EXPECT_EQ(cal.origin(), (dravik::Vector3d{-5, -5, 0}));
    EXPECT_EQ(cal.spacing(), (dravik::Vector3d{0.5, 0.25, 1}));
    EXPECT_EQ(cal.unit(), "nm") << "the image's unit is its first axis's";
    EXPECT_EQ(cal.axes(), (std::vector<dravik::AxisCalibration>{{-5, 0.5, "nm"}, {-5, 0.25, "pm"}}));

    // Entries past the frame's dimensions are not used.
    const auto extra =
        openImage({{2, 2}, 6, 10, Bytes(4), std::vector<DmCalibration>{{1, 2, u"\u00b5m"}, {3, 4, u""}, {5, 6, u"s"}}});
    // −1 × 2 = −2 and −3 × 4 = −12. The unit, written as UTF-16, is read back as UTF-8 bytes.
    EXPECT_EQ(extra->properties()->calibration().origin(), (dravik::Vector3d{-2, -12, 0}));
    EXPECT_EQ(extra->properties()->calibration().spacing(), (dravik::Vector3d{2, 4, 1}));
    EXPECT_EQ(extra->properties()->calibration().unit(), "\xC2\xB5m");
    EXPECT_EQ(extra->properties()->calibration().axes(),
              (std::vector<dravik::AxisCalibration>{{-2, 2, "\xC2\xB5m"}, {-12, 4, ""}}));
    // Origin and spacing have three components; every dimension has its own entry.
    const auto fourD = openImage({{1, 1, 1, 2},
                                  6,
                                  10,
                                  Bytes(2),
                                  std::vector<DmCalibration>{{1, 2, u"a"}, {3, 4, u"b"}, {5, 6, u"c"}, {7, 8, u"d"}}});
    // Origin and spacing show only the first three axes, the third being −5 × 6 = −30. The fourth,
    // −7 × 8 = −56, appears only in axes().
    EXPECT_EQ(fourD->properties()->calibration().origin(), (dravik::Vector3d{-2, -12, -30}));
    EXPECT_EQ(fourD->properties()->calibration().spacing(), (dravik::Vector3d{2, 4, 6}));
    EXPECT_EQ(fourD->properties()->calibration().axes(),
              (std::vector<dravik::AxisCalibration>{{-2, 2, "a"}, {-12, 4, "b"}, {-30, 6, "c"}, {-56, 8, "d"}}));
    // Fewer entries than dimensions leave the other axes at origin 0, spacing 1, no unit.
    const auto stack = openImage({{2, 2, 3}, 6, 10, Bytes(12), std::vector<DmCalibration>{{1, 2, u"x"}, {3, 4, u"x"}}});
    // The third axis takes the default of 0 in origin and 1 in spacing, and a default
    // AxisCalibration in axes().
    EXPECT_EQ(stack->properties()->calibration().origin(), (dravik::Vector3d{-2, -12, 0}));
    EXPECT_EQ(stack->properties()->calibration().spacing(), (dravik::Vector3d{2, 4, 1}));
    EXPECT_EQ(stack->properties()->calibration().axes(),
              (std::vector<dravik::AxisCalibration>{{-2, 2, "x"}, {-12, 4, "x"}, {0, 1, ""}}));
    // An empty calibration list still says that each axis has origin 0 and spacing 1.
    const auto none = openImage({{2, 2}, 6, 10, Bytes(4), std::vector<DmCalibration>{}});
    // An empty list matches the default origin and spacing, while axes() holds one default entry
    // for each of the two dimensions.
    EXPECT_EQ(none->properties()->calibration().origin(), dravik::SpatialCalibrationProperty().origin());
    EXPECT_EQ(none->properties()->calibration().spacing(), dravik::SpatialCalibrationProperty().spacing());
    EXPECT_EQ(none->properties()->calibration().axes(), (std::vector<dravik::AxisCalibration>(2)));
    // Zero at the first element gives origin 0, not -0.
    const auto atZero = openImage({{2}, 6, 10, Bytes(2), std::vector<DmCalibration>{{0, 0.5f, u"eV"}}});
    // −0 × 0.5 computes as −0.0 in floating point, and the test requires the sign bit to be clear.
    EXPECT_FALSE(std::signbit(atZero->properties()->calibration().origin()[0]));
}

TEST_P(GatanFrameTest, MissingCalibrationValuesKeepTheirDefaults)
{
    // The ImageData directory is built by hand so that each Dimension entry can lack a value. The
    // first entry has only Scale (a double, 0.5) and the second only Origin (an int32, −4).
    DmEntry imageData = imageDataDirectory({{2, 2}, 6, 10, Bytes(4), std::nullopt});
    imageData.entries.push_back(
        dir("Calibrations",
            {dir("Dimension", {dir("", {scalar("Scale", 7, 0.5)}), dir("", {scalar("Origin", 3, int32_t(-4))})})}));
    // The ImageList holds one unnamed directory containing the hand-built ImageData.
    const auto frame = openBytes(dmFile(GetParam(), {dir("ImageList", {dir("", {imageData})})}))->frame(0);
    const auto& cal = frame->properties()->calibration();
    // Axis 0 takes the default Origin 0, giving −0 × 0.5 = 0. Axis 1 takes the default Scale 1,
    // giving −(−4) × 1 = 4. With no Units entries, the unit is empty.
    EXPECT_EQ(cal.origin(), (dravik::Vector3d{0, 4, 0}));
    EXPECT_EQ(cal.spacing(), (dravik::Vector3d{0.5, 1, 1}));
    EXPECT_EQ(cal.unit(), "");
}

TEST_P(GatanFrameTest, FramesShareTheTreeAndOutliveTheExtractor)
{
    // The two images have different sizes, so reading the wrong one shows.
    const DmImage a{{2}, 6, 10, {1, 2}, std::nullopt};
    const DmImage b{{3}, 6, 10, {3, 4, 5}, std::nullopt};
    auto dm = openBytes(imageFile(GetParam(), {a, b}));
    // The pointers are compared, so each frame must hand out the extractor's own tree node rather
    // than a copy.
    EXPECT_EQ(dm->frame(0)->metadata(), dm->metadata());
    EXPECT_EQ(dm->frame(1)->metadata(), dm->metadata());
    EXPECT_EQ(dm->metadata()->name(), "root");

    std::shared_ptr<dravik::ImageView> second = dm->frame(1);
    // After the last extractor pointer is dropped, the frame must still read its data and its
    // tree, and its origin must still name one parent.
    dm.reset();
    EXPECT_EQ(readAll(*second), (Bytes{3, 4, 5}));
    EXPECT_EQ(second->metadata()->name(), "root");
    EXPECT_EQ(second->viewOrigin()->parentCount(), 1u);
}

/// The elements of `region` picked one by one out of the stored bytes of an image of
/// `shape`, `storedBytes` a stored element, of which the first `elementBytes` are kept.
Bytes pickElements(const Bytes& stored, const VectorXu64& shape, uint64_t storedBytes, uint64_t elementBytes,
                   const RegionXu64& region)
{
    Bytes out;
    VectorXu64 index = region.origin();
    const size_t dims = shape.size();
    for (uint64_t n = 0; n < region.elementCount(); ++n) {
        // stride starts at one stored element and grows by each dimension in turn, so x runs
        // fastest. For shape {3, 2}, 4 stored bytes and index {1, 1}, the offset is 1 × 4 + 1 × 12
        // = 16.
        uint64_t offset = 0;
        uint64_t stride = storedBytes;
        for (size_t i = 0; i < dims; ++i) {
            offset += index[i] * stride;
            stride *= shape[i];
        }
        out.insert(out.end(), stored.begin() + static_cast<ptrdiff_t>(offset),
                   stored.begin() + static_cast<ptrdiff_t>(offset + elementBytes));
        // Only colour pixels store more bytes than they read.
        if (storedBytes > elementBytes) {
            // A colour pixel: stored blue, green, red, read red, green, blue.
            std::reverse(out.end() - static_cast<ptrdiff_t>(elementBytes), out.end());
        }
        // Odometer step: axis i moves on, and when it reaches the region's end it returns to the
        // region origin while the next axis moves. The last axis is never reset, because it only
        // runs out after the final element, when the outer loop ends.
        for (size_t i = 0; i < dims && ++index[i] == region.origin()[i] + region.size()[i]; ++i) {
            if (i + 1 < dims) {
                index[i] = region.origin()[i];
            }
        }
    }
    return out;
}

Bytes readRegionOf(dravik::ImageView& image, const RegionXu64& region)
{
    // The buffer uses the element size as read, so a colour pixel takes three bytes.
    Bytes bytes(region.elementCount() * image.dataType().byteCount());
    image.readRegion(region, bytes.data());
    return bytes;
}

TEST(GatanFrameRegionTest, RegionsOfEveryShapeReadTheirElements)
{
    // dims is the image shape, dataType the DataType code and dataCode the data array's tag type.
    // storedBytes and elementBytes are the file and read sizes of one element. The regions cover
    // whole frames, full rows and columns, interior boxes and single elements at the edges.
    struct Case {
        std::vector<uint32_t> dims;
        int32_t dataType;
        int64_t dataCode;
        uint64_t storedBytes;
        uint64_t elementBytes;
        std::vector<RegionXu64> regions;
    };
    const Case cases[] = {
        {{4096, 64},
         10,
         4,
         2,
         2,
         {RegionXu64({0, 0}, {4096, 64}), RegionXu64({0, 10}, {4096, 3}), RegionXu64({100, 5}, {10, 50}),
          RegionXu64({4095, 0}, {1, 64}), RegionXu64({0, 63}, {4096, 1}), RegionXu64({7, 7}, {1, 1})}},
        {{5, 4, 3, 2},
         7,
         3,
         4,
         4,
         {RegionXu64({0, 0, 0, 0}, {5, 4, 3, 2}), RegionXu64({1, 1, 1, 1}, {3, 2, 2, 1}),
          RegionXu64({0, 0, 1, 0}, {5, 4, 2, 2}), RegionXu64({0, 2, 0, 0}, {5, 1, 3, 2}),
          RegionXu64({4, 3, 2, 1}, {1, 1, 1, 1})}},
        {{300, 7}, 13, 7, 16, 16, {RegionXu64({0, 0}, {300, 7}), RegionXu64({299, 1}, {1, 6})}},
        // 2048 x 1100 colour pixels: more stored bytes than one scratch buffer holds.
        {{2048, 1100},
         23,
         3,
         4,
         3,
         {RegionXu64({0, 0}, {2048, 1100}), RegionXu64({1, 1}, {2046, 1098}), RegionXu64({1000, 0}, {3, 1100}),
          RegionXu64({0, 1099}, {2048, 1})}},
        {{6, 5, 4}, 8, 8, 4, 3, {RegionXu64({0, 0, 0}, {6, 5, 4}), RegionXu64({2, 1, 1}, {3, 3, 2})}},
    };
    for (const Case& c : cases) {
        uint64_t elements = 1;
        for (uint32_t d : c.dims) {
            elements *= d;
        }
        const Bytes stored = pattern(elements * c.storedBytes);
        const auto frame = openBytes(imageFile(4, {{c.dims, c.dataType, c.dataCode, stored, std::nullopt}}))->frame(0);
        for (const RegionXu64& region : c.regions) {
            SCOPED_TRACE("DataType " + std::to_string(c.dataType) + ", region " + region.origin().toString() + " / "
                         + region.size().toString());
            // The expected bytes come from pickElements, which walks the stored bytes element by
            // element, independently of the reader's own region code.
            EXPECT_EQ(readRegionOf(*frame, region),
                      pickElements(stored, frame->shape(), c.storedBytes, c.elementBytes, region));
        }
    }
}

TEST(GatanFrameRegionTest, RegionsOutsideTheImageAreRefused)
{
    // This is a 4 x 3 UINT8 frame. Each region below either leaves it or has the wrong number of
    // dimensions.
    const auto frame = openBytes(imageFile(3, {{{4, 3}, 6, 10, Bytes(12), std::nullopt}}))->frame(0);
    Bytes bytes(64);
    // Width 5 over 4 columns, rows 2 to 3 of 3, and one- and three-dimensional regions on a
    // two-dimensional frame.
    for (const RegionXu64& region : {RegionXu64({0, 0}, {5, 1}), RegionXu64({3, 2}, {1, 2}), RegionXu64({0}, {4}),
                                     RegionXu64({0, 0, 0}, {1, 1, 1})}) {
        EXPECT_THROW(frame->readRegion(region, bytes.data()), dravik::InvalidArgument) << region.size().toString();
    }
    expectError(
        [&] {
            // 2 + 3 = 5 exceeds the 4 columns, and the message reports origin, size and shape.
            frame->readRegion(RegionXu64({2, 0}, {3, 1}), bytes.data());
        },
        "Region origin (2, 0) size (3, 1) leaves the image of shape (4, 3)");
}

TEST(GatanFrameRegionTest, ThreadsReadOneFrameAtOnce)
{
    // 256 x 256 colour pixels, 4 stored bytes each.
    const Bytes stored = pattern(256 * 256 * 4);
    const Bytes file = imageFile(3, {{{256, 256}, 23, 3, stored, std::nullopt}});
    // The process id in the name keeps concurrent test runs from sharing the file.
    const std::string path = ::testing::TempDir() + "gatan_threads_" + std::to_string(::getpid()) + ".dm3";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // The same checks run on a frame read from a file on disk and on one read from an in-memory
    // stream.
    for (const auto& dm : {std::make_shared<GatanExtractor>(path),
                           std::make_shared<GatanExtractor>(dravik::StreamAccessFactory::fromBytes(file), "DM")}) {
        const auto frame = dm->frame(0);
        // Each thread writes only its own slot, so the counts need no lock.
        std::vector<int> mismatches(4, 0);
        std::vector<std::thread> threads;
        for (uint64_t t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                // Thread t reads from x = 10t and y = 3t, 200 wide and 100 + t high, so the
                // regions overlap yet differ. For t = 3 that is columns 30 to 229 and rows 9 to
                // 111, inside the 256 x 256 frame.
                const RegionXu64 region({t * 10, 3 * t}, {200, 100 + t});
                const Bytes expected = pickElements(stored, frame->shape(), 4, 3, region);
                for (int k = 0; k < 25; ++k) {
                    // Each of the 25 reads per thread is counted when it differs from the expected
                    // bytes computed once before the loop.
                    mismatches[t] += readRegionOf(*frame, region) == expected ? 0 : 1;
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    }
    std::remove(path.c_str());
}

TEST(GatanFrameRegionTest, AFileCutAfterOpeningFailsToRead)
{
    const Bytes stored = pattern(1000 * 2);
    // 1000 INT16 elements, 2000 bytes of data.
    const Bytes file = imageFile(3, {{{1000}, 1, 2, stored, std::nullopt}});
    const std::string path = ::testing::TempDir() + "gatan_cut_" + std::to_string(::getpid()) + ".dm3";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    GatanExtractor dm(path);
    const auto frame = dm.frame(0);
    const auto gatanFrame = std::dynamic_pointer_cast<GatanFrameExtractor>(frame);
    ASSERT_NE(gatanFrame, nullptr);
    const auto offset = gatanFrame->dataOffset();
    // The file is cut after opening, leaving 100 data bytes, so reads made afterwards see the
    // shorter file.
    std::filesystem::resize_file(path, offset + 100);
    Bytes bytes(2000);
    // 50 elements are 100 bytes, exactly what remains.
    EXPECT_NO_THROW(frame->readRegion(RegionXu64({0}, {50}), bytes.data()));
    // The full region needs 2000 bytes from dataOffset and finds only 100.
    expectError([&] { frame->readRegion(RegionXu64({0}, {1000}), bytes.data()); },
                "Unexpected end of file at offset " + std::to_string(offset) + ": 2000 bytes needed, 100 read");
    std::remove(path.c_str());
}

TEST(GatanFrameOriginTest, FramesDeriveTheirOriginFromTheExtractor)
{
    const Bytes file = imageFile(3, {{{2}, 6, 10, {1, 2}, std::nullopt}});
    const std::string path = ::testing::TempDir() + "gatan_origin_" + std::to_string(::getpid()) + ".dm3";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // An extractor opened from a path reports DRIVE as its data origin, and one opened from bytes
    // reports UNKNOWN.
    struct Case {
        std::shared_ptr<GatanExtractor> dm;
        dravik::ViewDataOrigin origin;
    };
    const Case cases[] = {
        {std::make_shared<GatanExtractor>(path), dravik::ViewDataOrigin::DRIVE},
        {std::make_shared<GatanExtractor>(dravik::StreamAccessFactory::fromBytes(file), "DM"),
         dravik::ViewDataOrigin::UNKNOWN},
    };
    // The file is removed before the checks, which inspect only origins and extensions and never
    // frame data.
    std::remove(path.c_str());
    for (const Case& c : cases) {
        const auto own = c.dm->viewOrigin();
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->displayName(), "GatanPlugin Extractor");
        EXPECT_EQ(own->dataOrigin(), c.origin);
        EXPECT_EQ(own->parentCount(), 0u);
        // The view-origin extension is the same object viewOrigin returns, and any other id
        // throws.
        EXPECT_EQ(c.dm->extension(dravik::ViewOriginExtension::EXTENSION_ID), own);
        expectError([&] { c.dm->extension(1); }, "Extension 1 not found");

        const auto frameOrigin = c.dm->frame(0)->viewOrigin();
        ASSERT_NE(frameOrigin, nullptr);
        EXPECT_EQ(frameOrigin->displayName(), "GatanPlugin frame Extractor");
        EXPECT_EQ(frameOrigin->dataOrigin(), c.origin);
        ASSERT_EQ(frameOrigin->parentCount(), 1u);
        // Each frame's origin has the extractor's origin as its single parent and an id of its
        // own.
        EXPECT_EQ(frameOrigin->parent(0)->uid(), own->uid());
        EXPECT_NE(frameOrigin->uid(), own->uid());
        expectError([&] { c.dm->frame(0)->extension(7); }, "Extension 7 not found");
    }
}

} // namespace
} // namespace quenza::gatan::test
