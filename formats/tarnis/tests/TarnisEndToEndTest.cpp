// The Tarnis plug-in as a user's program sees it: loaded by the host, reached only
// through its exported descriptors. Conversions through other formats are in tests/e2e.

#include "TarnisTestSupport.h"
#include "TarnisThroughHost.h"

#include <quenza/host/PluginRegistry.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quenza::tarnis::test {
namespace {

using dravik::VectorXu64;

// Exercises the Tarnis plug-in as the host loads it, going only through the registry and the
// descriptors it exports. The first test checks which formats the library reads and writes and
// what it reports about itself. The second converts a written version-6 source into a new file and
// compares pixels, calibration and metadata. The third opens a file cut short and checks that
// complete rows still read while the partial row fails with a clear message. Stamp and stampOf
// capture a file's bytes and modification time so each test can show that reading left the file as
// it was.
struct Stamp {
    Bytes bytes;
    int64_t seconds;
    int64_t nanoseconds;
};

// The return value of stat is ignored, so for a missing file both time fields stay zero from the
// value-initialised struct.
Stamp stampOf(const std::string& path)
{
    struct stat info { };
    ::stat(path.c_str(), &info);
    return {readFile(path), info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

TEST(TarnisEndToEndTest, DescriptorsAsTheHostSeesThem)
{
    // Null here means the registry found no library claiming TARNIS_3 on its default plug-in path,
    // which the message reports.
    const auto* library = registry().readerOf("TARNIS_3");
    ASSERT_NE(library, nullptr) << "libquenza-tarnis.so not found in "
                                << quenza::host::PluginRegistry::defaultPluginPath();
    EXPECT_EQ(library, registry().writerOf("TARNIS_6"));
    EXPECT_EQ(registry().writerOf("TARNIS_3"), nullptr) << "only version 6 is written";
    ASSERT_NE(library->extractor, nullptr);
    ASSERT_NE(library->writer, nullptr);
    EXPECT_EQ(library->extractor->name(), "TarnisPlugin");
    EXPECT_EQ(library->writer->version(), "1.2.0");
    EXPECT_EQ(library->extractor->logLevel(), dravik::LOG_OFF) << "the host's initLogger does nothing here";
    // Only the extension is used to pick the format, so the path need not exist; .second is the
    // format name.
    EXPECT_EQ(registry().readerForPath("/data/cells.im4").second, "TARNIS_4");
}

TEST(TarnisEndToEndTest, TarnisToTarnisKeepsPixelsAndCalibration)
{
    const std::string source = writtenSource("source.im6");
    const Stamp before = stampOf(source);
    const std::string target = tempPath("copy.im6");
    {
        // The inner scope destroys both views before the second stamp and the removals, so neither
        // still holds its file.
        auto image = openImage(source);
        ASSERT_EQ(image->shape(), (VectorXu64{6, 4, 3, 2}));
        registry().createWriter(image, target).writeAll();
        auto copy = openImage(target);
        expectSameImage(*image, *copy);
        EXPECT_EQ(copy->properties()->calibration().unit(), "um");
        EXPECT_EQ(copy->imageInterpretation(), dravik::ImageInterpretation::MULTISPECTRAL);
        auto stain = dravik::MetadataNodeHelper::getNode(copy->metadata(), "TARNIS/Stain");
        ASSERT_NE(stain, nullptr);
        EXPECT_EQ(stain->value()->strings().front(), "blue");
    }
    const Stamp after = stampOf(source);
    // Both the bytes and the nanosecond modification time are compared, so any write during
    // reading or converting would show.
    EXPECT_EQ(after.bytes.data(), before.bytes.data()) << "reading a file to convert it leaves it as it was";
    EXPECT_EQ(after.seconds, before.seconds);
    EXPECT_EQ(after.nanoseconds, before.nanoseconds);
    std::remove(source.c_str());
    std::remove(target.c_str());
}

TEST(TarnisEndToEndTest, ACutFileOpensAndReadsItsCompleteRows)
{
    // The source volume cut after 10 of its 36 rows of 12 bytes, and 5 bytes of the next.
    const Bytes whole = sourceFile();
    const size_t rowBytes = 6 * 2;
    // Pixels start after a 116-byte header, so the cut length is 116 + 10 × 12 + 5 = 241 bytes.
    const size_t length = 116 + 10 * rowBytes + 5;
    const std::string path = tempPath("cut.im6");
    const auto begin = whole.data().begin();
    writeFile(path, Bytes(std::vector<uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(length))));
    const Stamp before = stampOf(path);
    {
        auto image = openImage(path);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->shape(), (VectorXu64{6, 4, 3, 2}));
        EXPECT_EQ(image->properties()->calibration().unit(), "pixel") << "the calibration block is lost";
        EXPECT_EQ(dravik::MetadataNodeHelper::getNode(image->metadata(), "TARNIS/Stain"), nullptr);
        auto remark = dravik::MetadataNodeHelper::getNode(image->metadata(), "TARNIS/Incomplete");
        ASSERT_NE(remark, nullptr);
        EXPECT_EQ(remark->value()->strings().front(),
                  "the file holds " + std::to_string(length) + " of the " + std::to_string(whole.size())
                      + " bytes its descriptor announces (" + std::to_string(whole.size() - length)
                      + " missing); rows past its end cannot be read, and any blocks after the pixels are lost");
        EXPECT_FALSE(image->support(dravik::ImageCapability::WRITE));
        // File rows run through y, then the channels, then the slices; the view's axes are
        // x, y, slice, channel.
        auto rowRegion = [](size_t k) {
            // k counts file rows: y = k % 4, and plane = k / 4 splits into slice = plane / 2 and
            // channel = plane % 2. For k = 10, plane is 2, so y is 2, slice 1 and channel 0, which
            // is the region in the message below.
            const size_t plane = k / 4;
            return dravik::RegionXu64({0, k % 4, plane / 2, plane % 2}, {6, 1, 1, 1});
        };
        std::vector<uint8_t> row(rowBytes);
        for (size_t k = 0; k < 10; ++k) {
            const dravik::RegionXu64 region = rowRegion(k);
            image->readRegion(region, row.data());
            EXPECT_EQ(row,
                      std::vector<uint8_t>(begin + static_cast<std::ptrdiff_t>(116 + k * rowBytes),
                                           begin + static_cast<std::ptrdiff_t>(116 + (k + 1) * rowBytes)))
                << "row " << k;
        }
        // Row 10 has only 5 of its 12 bytes in the file, so reading it whole is refused.
        EXPECT_EQ(errorOf([&] { image->readRegion(rowRegion(10), row.data()); }),
                  "Cannot read one row in the region (0, 2, 1, 0) - (6, 1, 1, 1)");
        uint16_t value = 0;
        // x = 1 needs bytes 2 and 3 of row 10, both within its 5 present bytes, so this single
        // value still reads.
        image->read({1, 2, 1, 0}, &value);
        EXPECT_EQ(value, whole.at<uint16_t>(116 + 10 * rowBytes + 2));
        // x = 2 needs bytes 4 and 5 of the row, and byte 5 is past the cut.
        EXPECT_EQ(errorOf([&] { image->read({2, 2, 1, 0}, &value); }), "Cannot read one value (2, 2, 1, 0)");
    }
    const Stamp after = stampOf(path);
    EXPECT_EQ(after.bytes.data(), before.bytes.data()) << "opening a cut file leaves it as it was";
    std::remove(path.c_str());
}

} // namespace
} // namespace quenza::tarnis::test
