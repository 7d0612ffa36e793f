// Files cut short: a cut block fails with the block's own message, a cut in the pixel data
// opens with the rows that are there, and a cut file is never changed.

#include "TarnisTestSupport.h"

#include <TarnisEditableImageView.h>
#include <TarnisExtractor.h>
#include <TarnisFormat.h>
#include <TarnisImageView.h>
#include <TarnisMetadata.h>
#include <TarnisWriterPlugin.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace quenza::tarnis::test {
namespace {

using dravik::DataTypeId;
using dravik::RegionXu64;
using dravik::VectorXu64;

// Copies the first `length` bytes into a new buffer; `length` must not pass the end of `file`,
// which the loop in the first test checks before it cuts.
Bytes cut(const Bytes& file, size_t length)
{
    return Bytes(std::vector<uint8_t>(file.data().begin(), file.data().begin() + static_cast<std::ptrdiff_t>(length)));
}

// Returns bytes [from, from + count); the caller keeps that range inside `bytes`, as the pixel
// tests do by slicing only the pixel span they computed.
std::vector<uint8_t> slice(const Bytes& bytes, size_t from, size_t count)
{
    return std::vector<uint8_t>(bytes.data().begin() + static_cast<std::ptrdiff_t>(from),
                                bytes.data().begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Gives "(none)" both when the node is absent and when it has no value, so the tests can assert
// absence with a plain string comparison.
std::string textAt(const std::shared_ptr<const dravik::MetadataNode>& root, const std::string& path)
{
    auto node = dravik::MetadataNodeHelper::getNode(root, path);
    return node && node->value() ? dravik::VariantDataValueConverter::toString(*node->value()) : "(none)";
}

// For example, holds 120 and announced 150 give "... holds 120 of the 150 bytes ... (30 missing)".
// The subtraction is unsigned, so `holds` must not exceed `announced`; the callers always pass a
// cut length below the whole size.
std::string incompleteMessage(size_t holds, size_t announced)
{
    return fmt::format("the file holds {} of the {} bytes its descriptor announces ({} missing)", holds, announced,
                       announced - holds);
}

// Metadata path at which a cut file's remark is expected to appear.
const std::string REMARK = std::string("TARNIS/") + INCOMPLETE_NODE;
// Suffix expected after the incomplete message when the cut falls in the pixel data.
const char* const PIXELS_CUT = "; rows past its end cannot be read, and any blocks after the pixels are lost";
// Suffix expected instead when the pixels are whole and only blocks after them are cut.
const char* const BLOCKS_CUT = "; the blocks past its end are lost";

// Where each block of a file starts, so that a case can cut at a block and a byte in it.
struct Laid {
    Bytes file;
    // `header` is the offset where the first block starts, just past the descriptor and pixels;
    // each later field is where that block starts.
    size_t header, aoi, graphics, calibration, segment, lut;
};

// Adds the block sizes in the order header, aoi, graphics, calibration, segment, lut, which must
// be the order the file builders lay them out. In v6Laid, for example, trailing 128 and a 12-byte
// header text give aoi 140, graphics 150, calibration 174, segment 4598 and lut 4718.
Laid laidOut(const Bytes& file, size_t trailing, const Blocks& b)
{
    Laid l{file, trailing, 0, 0, 0, 0, 0};
    l.aoi = l.header + b.header.size();
    l.graphics = l.aoi + b.aoi.size();
    l.calibration = l.graphics + b.graphics.size();
    l.segment = l.calibration + b.calibration.size();
    l.lut = l.segment + b.segment.size();
    return l;
}

// Fills every block so that a cut can land in each one. The calibration size differs by version
// (2336 for v4, 4424 for v6) and is passed in.
Blocks everyBlock(size_t calibrationSize, const Bytes& segment)
{
    Blocks b;
    // One field marker, the text "Stain:blue" and a closing zero: 12 bytes. The pixel tests expect
    // "TARNIS/Stain" to be absent because this block is lost when the pixels are cut.
    b.header = Bytes().text("\x01Stain:blue").zeros(1);
    b.aoi = pattern(10, 2);
    b.graphics = pattern(24, 9); // labels of a 4 x 3 image, before version 6500
    b.calibration = calibrationBlock(calibrationSize);
    b.segment = segment;
    b.lut = lutBlock(3); // count, 3 x 3 entries, closing word: 22 bytes
    return b;
}

Laid v6Laid()
{
    V6Fields f;
    f.version = 6000;
    // The segment block is 112 zeros and two int32 words, 120 bytes in all. That is why the "one
    // byte short" case cuts at segment + 119.
    const Blocks b = everyBlock(4424, Bytes().zeros(112).i32(0).i32(5));
    // The blocks start after a 116-byte descriptor and 12 pixel bytes.
    return laidOut(v6File(f, pattern(12), b), 116 + 12, b);
}

Laid v4Laid(int32_t slices)
{
    V4Fields f;
    f.gz = slices;
    // Version 4 skips its segments, and the header text of a volume.
    const Blocks b = everyBlock(2336, pattern(7, 5));
    // A v4 descriptor takes 108 bytes and each slice adds 12 pixel bytes, so with two slices the
    // blocks start at 132.
    return laidOut(v4File(f, pattern(12 * static_cast<size_t>(slices)), b), 108 + 12 * static_cast<size_t>(slices), b);
}

// Each case first opens the whole file without error, so the expected message can only come from
// the cut. A cut inside a block the reader skips fails with the message of the next block it
// reads, as the "(skipped)" cases show.
TEST(TarnisTruncationTest, ACutBlockFailsWithItsOwnMessage)
{
    const Laid v6 = v6Laid();
    const Laid v4 = v4Laid(1);
    const Laid v4Volume = v4Laid(2);
    const Bytes v3 = v3File(V3Fields(), "a user header", pattern(12));
    // `file` is a reference, so the Laid and Bytes objects above must outlive the table.
    const struct {
        const char* what;
        const Bytes& file;
        size_t length;
        const char* message;
    } cases[] = {
        {"v3 user header, none of it", v3, 76, "Invalid file format"},
        {"v3 user header, 7 of 13 bytes", v3, 76 + 7, "Invalid file format"},
        {"v4 header text, where the blocks start", v4.file, v4.header, "Invalid file format"},
        {"v4 header text, 6 bytes", v4.file, v4.header + 6, "Invalid file format"},
        {"v6 header text, where the blocks start", v6.file, v6.header, "Invalid file format"},
        {"v6 header text, 5 bytes", v6.file, v6.header + 5, "Invalid file format"},
        {"v6 region list (skipped)", v6.file, v6.aoi + 4, "Invalid calibration."},
        {"v6 overlay (skipped)", v6.file, v6.graphics + 10, "Invalid calibration."},
        {"v6 calibration, none of it", v6.file, v6.calibration, "Invalid calibration."},
        {"v6 calibration, one byte short", v6.file, v6.calibration + 4423, "Invalid calibration."},
        {"v6 segments, none of them", v6.file, v6.segment, "Invalid segment"},
        {"v6 segments, one byte short", v6.file, v6.segment + 119, "Invalid segment"},
        {"v6 LUT count, none of it", v6.file, v6.lut, "Invalid LUT"},
        {"v6 LUT count, one byte", v6.file, v6.lut + 1, "Invalid LUT"},
        {"v6 red LUT, none of it", v6.file, v6.lut + 2, "Invalid red LUT"},
        {"v6 red LUT, one byte short", v6.file, v6.lut + 2 + 5, "Invalid red LUT"},
        {"v6 green LUT, none of it", v6.file, v6.lut + 2 + 6, "Invalid green LUT"},
        {"v6 green LUT, half", v6.file, v6.lut + 2 + 9, "Invalid green LUT"},
        {"v6 blue LUT, none of it", v6.file, v6.lut + 2 + 12, "Invalid blue LUT"},
        {"v6 blue LUT, one byte short", v6.file, v6.lut + 2 + 17, "Invalid blue LUT"},
        {"v4 calibration", v4.file, v4.calibration + 100, "Invalid calibration."},
        {"v4 segments (skipped)", v4.file, v4.segment + 3, "Invalid LUT"},
        {"v4 green LUT", v4.file, v4.lut + 2 + 8, "Invalid green LUT"},
        {"v4 volume header text (skipped)", v4Volume.file, v4Volume.header + 6, "Invalid calibration."},
    };
    for (const auto& c : cases) {
        // The cut must remove at least one byte, otherwise the case would test nothing.
        ASSERT_LT(c.length, c.file.size()) << c.what;
        EXPECT_EQ(errorOf([&] {
                      RootView root;
                      TarnisImageView view(memoryStream(c.file), "x", &root);
                  }),
                  "(no error)")
            << c.what << ": the whole file opens";
        EXPECT_EQ(errorOf([&] {
                      RootView root;
                      TarnisImageView view(memoryStream(cut(c.file, c.length)), "x", &root);
                  }),
                  c.message)
            << c.what << ", cut to " << c.length << " bytes";
    }
}

// Each file announces a block far larger than the bytes it holds. The reader must compare the
// announced size with what the stream has before it sizes any buffer.
TEST(TarnisTruncationTest, BlocksAreCheckedAgainstTheFileBeforeTheyAreAllocated)
{
    // Sizes that a few bytes of file announce: refused before anything that large is made.
    Blocks withHeader;
    withHeader.header = Bytes().text("ab").zeros(1);
    Bytes hugeHeader = v6File(V6Fields(), pattern(12), withHeader);
    // Offset 68 is the descriptor's header-text size word (w::headersize in the writer test).
    hugeHeader.setAt<int32_t>(68, 0x7fffffff);
    Blocks withSegment;
    withSegment.segment = Bytes().zeros(112).i32(0).i32(5);
    Bytes hugeSegment = v6File(V6Fields(), pattern(12), withSegment);
    // Offset 84 is the segment size word (w::data3dsize in the writer test).
    hugeSegment.setAt<int32_t>(84, 0x7fffffff);
    Bytes hugeUserHeader = v3File(V3Fields(), "abc", pattern(12));
    // Overwrites the int32 at offset 64 of the v3 file, just under the largest int32.
    hugeUserHeader.setAt<int32_t>(64, 0x7fffffff - 10);
    const struct {
        const char* what;
        Bytes file;
        const char* message;
    } cases[] = {
        {"header text", hugeHeader, "Invalid file format"},
        {"segments", hugeSegment, "Invalid segment"},
        {"v3 user header", hugeUserHeader, "Invalid file format"},
    };
    for (const auto& c : cases) {
        RootView root;
        EXPECT_EQ(errorOf([&] { TarnisImageView(memoryStream(c.file), "x", &root); }), c.message) << c.what;
    }
    // Past what any allocation could hold: the check must come first.
    auto stream = memoryStream(pattern(200));
    image img;
    initImage(img);
    EXPECT_EQ(errorOf([&] { readD3dInFile(&img, *stream, size_t(1) << 62); }), "Invalid segment");
    EXPECT_TRUE(img.m_segment.empty());
}

// A file whose pixel data are cut, and how its rows lie.
struct PixelFixture {
    // The fields record where the first pixel is, how many bytes a row and a single value take,
    // the expected shape, and the user header text.
    const char* what;
    Bytes file;
    // Descriptor size, plus the v3 user header when there is one: 76 + 3 bytes of "hdr" = 79.
    size_t firstPixel;
    size_t rowBytes;
    size_t ocode;
    VectorXu64 shape;
    /// Before the pixels, so kept.
    std::string userHeader;
};

std::vector<PixelFixture> pixelFixtures()
{
    std::vector<PixelFixture> all;
    {
        V3Fields f;
        f.dimx = 5;
        f.dimy = 4;
        // A 5 x 4 image of 8-bit values: 20 pixel bytes, 5 per row.
        all.push_back({"v3 2-D", v3File(f, "hdr", pattern(20, 3)), 79, 5, 1, {5, 4}, "hdr"});
        f.dimy = 2;
        f.dimz = 3;
        // Three planes of 5 x 2 with an empty user header, so the pixels start right at 76.
        all.push_back({"v3 RGB planes", v3File(f, "", pattern(30, 4)), 76, 5, 1, {5, 2, 3}, ""});
    }
    {
        V4Fields f;
        f.gx = 6;
        f.gy = 4;
        f.gcode = 18;
        f.gbits = 16;
        // 6 x 4 with 16-bit values: 12 bytes per row, 48 in all. The blocks come after the pixels,
        // so any pixel cut loses them.
        all.push_back({"v4 2-D 16-bit with blocks",
                       v4File(f, pattern(48, 5), everyBlock(2336, Bytes())),
                       108,
                       12,
                       2,
                       {6, 4},
                       ""});
        V4Fields volume;
        volume.gz = 2;
        // Default v4 width and height with gz = 2 give a 4 x 3 x 2 shape: 24 bytes, 4 per row.
        all.push_back({"v4 3-D", v4File(volume, pattern(24, 6)), 108, 4, 1, {4, 3, 2}, ""});
    }
    {
        V6Fields f;
        f.gx = 4;
        f.gy = 5;
        f.gcode = 18;
        f.gbits = 16;
        f.version = 6000;
        // 4 x 5 with 16-bit values: 8 bytes per row, 40 in all.
        all.push_back({"v6 2-D 16-bit with every block",
                       v6File(f, pattern(40, 7), everyBlock(4424, Bytes().zeros(112).i32(0).i32(5))),
                       116,
                       8,
                       2,
                       {4, 5},
                       ""});
        V6Fields volume;
        volume.gx = 3;
        volume.gy = 2;
        volume.gz = 3;
        volume.gtype = 0x900;
        // 3 x 2 x 3 of 8-bit values: 18 bytes, 3 per row.
        all.push_back({"v6 3-D", v6File(volume, pattern(18, 8)), 116, 3, 1, {3, 2, 3}, ""});
    }
    return all;
}

// The region of file row `k`: rows run through y, then through the planes.
RegionXu64 rowRegion(const VectorXu64& shape, size_t k)
{
    // The shape needs at least two axes. For shape {5, 2, 3} and k = 3 the region has origin {0,
    // 1, 1} and size {5, 1, 1}.
    VectorXu64 origin(shape.size(), 0);
    VectorXu64 size(shape.size(), 1);
    size[0] = shape[0];
    origin[1] = k % shape[1];
    if (shape.size() > 2) {
        origin[2] = k / shape[1];
    }
    return RegionXu64(origin, size);
}

// For every fixture, the file is cut at four points in its pixel data. It must still open with the
// expected shape, the default calibration and the remark; its complete rows must read back; and
// the first incomplete row must fail.
TEST(TarnisTruncationTest, CutPixelsOpenAndReadTheirCompleteRows)
{
    for (const PixelFixture& f : pixelFixtures()) {
        // Rows are the product of every axis after x: 4 for the 5 x 4 fixture and 6 for the 5 x 2
        // x 3 one.
        size_t rows = 1;
        for (size_t d = 1; d < f.shape.size(); ++d) {
            rows *= f.shape[d];
        }
        const Bytes pixels(slice(f.file, f.firstPixel, rows * f.rowBytes));
        // No pixel at all, a row and a value, half the pixels, all but the last byte.
        const size_t cuts[] = {0, f.rowBytes + f.ocode, (rows / 2) * f.rowBytes, rows * f.rowBytes - 1};
        for (size_t kept : cuts) {
            const size_t length = f.firstPixel + kept;
            const std::string what = fmt::format("{} cut to {} bytes", f.what, length);
            RootView root;
            std::unique_ptr<TarnisImageView> view;
            const auto open = [&] {
                view = std::make_unique<TarnisImageView>(memoryStream(cut(f.file, length)), "x", &root);
            };
            ASSERT_EQ(errorOf(open), "(no error)") << what;
            EXPECT_EQ(view->shape(), f.shape) << what;
            const image& info = view->tarnisInformation();
            // m_missingBytes must equal the number of bytes the cut removed.
            EXPECT_EQ(info.m_missingBytes, f.file.size() - length) << what;
            // The blocks are lost: the defaults stand in for them.
            EXPECT_EQ(view->properties()->calibration().unit(), "pixel") << what;
            EXPECT_EQ(view->properties()->calibration().spacing(), dravik::Vector3d(1.0)) << what;
            EXPECT_STREQ(info.m_calibration.c_name, "no_calib") << what;
            EXPECT_EQ(info.header, f.userHeader) << what;
            EXPECT_TRUE(info.m_lutR.empty() && info.m_segment.empty()) << what;
            EXPECT_EQ(info.m_offsetOverlay, 0u) << what;
            EXPECT_EQ(textAt(view->metadata(), "TARNIS/Stain"), "(none)") << what;
            EXPECT_EQ(textAt(view->metadata(), REMARK), incompleteMessage(length, f.file.size()) + PIXELS_CUT) << what;

            // Rows wholly inside the kept bytes. They must read back equal to the original pixel
            // bytes.
            const size_t complete = kept / f.rowBytes;
            std::vector<uint8_t> row(f.rowBytes);
            for (size_t k = 0; k < complete; ++k) {
                view->readRegion(rowRegion(f.shape, k), row.data());
                EXPECT_EQ(row, slice(pixels, k * f.rowBytes, f.rowBytes)) << what << ", row " << k;
            }
            // The first row the cut reaches, or the row after the last complete one. Reading it
            // must fail with its own region in the message.
            const RegionXu64 first = rowRegion(f.shape, complete);
            EXPECT_EQ(errorOf([&] { view->readRegion(first, row.data()); }),
                      fmt::format("Cannot read one row in the region ({}) - ({})", first.origin().toString(),
                                  first.size().toString()))
                << what;
            // A read of the whole image fails as well, with the full region in the message, rather
            // than returning partial data.
            std::vector<uint8_t> all(view->byteCount());
            EXPECT_EQ(errorOf([&] { view->readRegion(RegionXu64::fullRegion(f.shape), all.data()); }),
                      fmt::format("Cannot read one row in the region ({}) - ({})",
                                  VectorXu64(f.shape.size(), 0).toString(), f.shape.toString()))
                << what;
            // Value by value: the values of the cut row before the cut are there, the one it cuts is not.
            const size_t whole = (kept % f.rowBytes) / f.ocode;
            VectorXu64 index = first.origin();
            // A uint16_t holds a value of either width, and only `ocode` bytes are compared, so
            // the unused byte of an 8-bit read plays no part.
            uint16_t value = 0;
            for (size_t x = 0; x < whole; ++x) {
                index[0] = x;
                view->read(index, &value);
                EXPECT_EQ(std::memcmp(&value, pixels.data().data() + complete * f.rowBytes + x * f.ocode, f.ocode), 0)
                    << what << ", value " << index.toString();
            }
            index[0] = whole;
            EXPECT_EQ(errorOf([&] { view->read(index, &value); }),
                      fmt::format("Cannot read one value ({})", index.toString()))
                << what;
        }
    }
}

// A region list and an overlay, and no block after them that is read.
Bytes overlayOnlyFile()
{
    V6Fields f;
    f.version = 6000;
    Blocks b;
    b.aoi = pattern(10, 2);
    b.graphics = pattern(24, 9);
    return v6File(f, pattern(12), b);
}
// Offset of the overlay block: 116 descriptor bytes + 12 pixel bytes + 10 region-list bytes = 138.
// The whole file is 162 bytes.
constexpr size_t OVERLAY_ONLY_GRAPHICS = 116 + 12 + 10;

TEST(TarnisTruncationTest, ACutOverlayIsNotOfferedAndCannotBeBuilt)
{
    const Bytes file = overlayOnlyFile();
    const size_t graphics = OVERLAY_ONLY_GRAPHICS;
    ASSERT_EQ(file.size(), graphics + 24);
    // Whole, the file offers the image and its overlay as two frames.
    ASSERT_EQ(TarnisExtractor(memoryStream(file)).frameCount(), 2u);

    // Nothing is read after a skipped block: the file opens, without the overlay.
    const struct {
        const char* what;
        size_t length;
    } cases[] = {{"in the region list", 116 + 12 + 4},
                 {"where the overlay starts", graphics},
                 {"in the overlay", graphics + 23}};
    // Every cut leaves the image readable as frame 0 but drops the overlay frame. The remark uses
    // the blocks suffix, because the pixels are whole.
    for (const auto& c : cases) {
        TarnisExtractor images(memoryStream(cut(file, c.length)));
        EXPECT_EQ(images.frameCount(), 1u) << c.what;
        EXPECT_EQ(errorOf([&] { images.frame(1); }), "Invalid frame index: 1") << c.what;
        EXPECT_EQ(readAll(*images.frame(0)), pattern(12).data()) << c.what;
        EXPECT_EQ(textAt(images.frame(0)->metadata(), REMARK), incompleteMessage(c.length, file.size()) + BLOCKS_CUT)
            << c.what;
    }

    // An overlay view built from the whole file's record over the cut file.
    RootView root;
    // The whole file's record gives the overlay offset. Building an overlay view from that record
    // over the cut bytes must still fail, because the overlay is not all there.
    TarnisImageView main(memoryStream(file), "x", &root);
    ASSERT_EQ(main.tarnisInformation().m_offsetOverlay, graphics);
    const Bytes cutOverlay = cut(file, graphics + 23);
    EXPECT_EQ(errorOf([&] { TarnisImageView(memoryStream(cutOverlay), main.tarnisInformation(), &root); }),
              "Invalid overlay");
}

// A cut file on disk, opened through the extractor, is offered as an editable view with only READ
// capability. Every edit is refused with the incomplete message, reads still work, and the bytes
// on disk stay the same.
TEST(TarnisTruncationTest, ACutFileOpenedForWritingIsNeverChanged)
{
    const struct {
        const char* what;
        Bytes whole;
        size_t length;
    } files[] = {{"pixels cut after one row", v6Laid().file, 116 + 4},
                 {"overlay cut", overlayOnlyFile(), OVERLAY_ONLY_GRAPHICS + 10}};
    for (const auto& f : files) {
        const std::string path = tempPath("cut.im6");
        const Bytes bytes = cut(f.whole, f.length);
        writeFile(path, bytes);
        {
            TarnisExtractor images(path);
            auto view = std::dynamic_pointer_cast<TarnisEditableImageView>(images.frame(0));
            ASSERT_NE(view, nullptr) << f.what << ": opened for writing";
            EXPECT_EQ(view->capabilities(), dravik::ImageCapabilitySet(dravik::ImageCapability::READ)) << f.what;
            const std::string refusal =
                "Cannot change an incomplete file: " + incompleteMessage(f.length, f.whole.size());
            const uint8_t values[4] = {1, 2, 3, 4};
            auto metadata = dravik::MetadataNodeFactory::create("root");
            dravik::MetadataNodeHelper::createPath(metadata, "TARNIS/Stain",
                                                   dravik::VariantDataValueFactory::create("red"));
            const struct {
                const char* edit;
                std::function<void()> run;
            } edits[] = {
                {"setProperties", [&] { view->setProperties(view->properties()); }},
                {"setMetadata", [&] { view->setMetadata(metadata); }},
                {"reshape",
                 [&] {
                     view->reshape({8, 8}, DataTypeId::UINT8);
                 }},
                {"writeRegion",
                 [&] {
                     view->writeRegion(RegionXu64({0, 0}, {4, 1}), values);
                 }},
                {"write",
                 [&] {
                     view->write({0, 0}, values);
                 }},
            };
            for (const auto& e : edits) {
                EXPECT_EQ(errorOf(e.run), refusal) << f.what << ", " << e.edit;
            }
            std::vector<uint8_t> row(4);
            view->readRegion(RegionXu64({0, 0}, {4, 1}), row.data());
            // Only the first row is read, because it is the only row the cut kept.
            EXPECT_EQ(row, slice(pattern(12), 0, 4)) << f.what;
            EXPECT_EQ(view->shape(), (VectorXu64{4, 3})) << f.what;
        }
        EXPECT_EQ(readFile(path).data(), bytes.data()) << f.what << ": the file is as it was";
        std::remove(path.c_str());
    }
}

// The remark on a cut file must not end up in a file's header text. This holds both when the
// writer writes an image carrying that metadata and when a whole file's editable view is given it.
TEST(TarnisTruncationTest, TheIncompleteRemarkIsNeverWrittenBack)
{
    const Laid whole = v6Laid();
    RootView root;
    TarnisImageView cutView(memoryStream(cut(whole.file, 116 + 4)), "x", &root);
    ASSERT_NE(textAt(cutView.metadata(), REMARK), "(none)");
    // Works on a clone with a stain added, so a stored change can be told apart from an unchanged
    // header.
    auto metadata = cutView.metadata()->clone();
    dravik::MetadataNodeHelper::createPath(metadata, "TARNIS/Stain", dravik::VariantDataValueFactory::create("red"));

    // By the writer, from an image that carries the cut file's metadata.
    auto memory = dravik::ImageViewFactory::allocate({4, 3}, DataTypeId::UINT8);
    auto image = dravik::ImageViewFactory::fromImageView(memory, cutView.properties()->clone(), metadata);
    auto stream = dravik::StreamAccessFactory::createInMemory();
    TarnisWriterPlugin().openDataAccess(image, stream, "TARNIS_6")->writeAll();
    const auto* p = static_cast<const uint8_t*>(stream->bufferReadOnly());
    const Bytes written(std::vector<uint8_t>(p, p + stream->bufferSize()));
    // The header text starts after the 116-byte descriptor and 12 pixel bytes. Its length is the
    // size word at offset 68.
    const std::string writtenHeader(reinterpret_cast<const char*>(written.data().data()) + 116 + 12,
                                    static_cast<size_t>(written.at<int32_t>(68)));
    EXPECT_NE(writtenHeader.find("Stain:red"), std::string::npos) << writtenHeader;
    EXPECT_EQ(writtenHeader.find(INCOMPLETE_NODE), std::string::npos) << writtenHeader;
    EXPECT_EQ(textAt(TarnisExtractor(memoryStream(written)).frame(0)->metadata(), REMARK), "(none)");

    // By the editable view of a whole file, given the same metadata.
    auto editStream = memoryStream(whole.file);
    // The extractor reads and edits the in-memory stream, so setMetadata rewrites the header text
    // inside editStream's buffer, which is read right after.
    TarnisExtractor images(editStream);
    images.frame(0)->setMetadata(metadata);
    const auto* q = static_cast<const uint8_t*>(editStream->bufferReadOnly());
    const Bytes edited(std::vector<uint8_t>(q, q + editStream->bufferSize()));
    const std::string editedHeader(reinterpret_cast<const char*>(edited.data().data()) + 116 + 12,
                                   static_cast<size_t>(edited.at<int32_t>(68)));
    EXPECT_NE(editedHeader.find("Stain:red"), std::string::npos) << editedHeader;
    EXPECT_EQ(editedHeader.find(INCOMPLETE_NODE), std::string::npos) << editedHeader;
    EXPECT_EQ(textAt(TarnisExtractor(memoryStream(edited)).frame(0)->metadata(), REMARK), "(none)");
}

} // namespace
} // namespace quenza::tarnis::test
