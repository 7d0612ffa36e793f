/*
 * Tests RawWriter built directly, writing to in-memory streams, a scripted stream and temporary
 * files. RecordingImage logs every region that writeData reads, which lets the slab test count
 * blocks and check their sizes. ScriptedStream can accept short writes or fail on flush, to
 * exercise writeBlock and writeFinish. Other tests pin down the order of the constructor's checks
 * (format, then destination, then view) and the exact message of each. They also check that
 * writeFinish releases the destination even when flushing fails.
 */
#include "TestSupport.h"

#include <RawWriter.h>

#include <dravik/DataStorage.h>
#include <dravik/Error.h>
#include <dravik/ImageViewFactory.h>
#include <dravik/MultiImageView.h>
#include <dravik/MultiImageViewFactory.h>
#include <dravik/RandomAccessFactory.h>
#include <dravik/StreamAccessFactory.h>
#include <dravik/VariantDataValueFactory.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <unistd.h>

namespace quenza::raw::test {
namespace {

using quenza::common::test::expectError;

// Records the regions read from an image in memory.
class RecordingImage : public dravik::ImageView {
public:
    explicit RecordingImage(std::shared_ptr<dravik::ImageView> source)
        : m_source(std::move(source))
    {
    }
    // Reports READ so the view is accepted as a readable image; UnreadableImage, with no
    // capabilities, is refused with "Image is not readable".
    dravik::ImageCapabilitySet capabilities() const override { return dravik::ImageCapability::READ; }
    const dravik::VectorXu64& shape() const override { return m_source->shape(); }
    dravik::DataType dataType() const override { return m_source->dataType(); }
    void readRegion(const dravik::RegionXu64& region, void* dst) override
    {
        // Recorded before the read, so a block is logged even if the source then throws.
        m_regions.push_back(region);
        m_source->readRegion(region, dst);
    }

    // Public so tests can inspect the blocks after writing: one entry per block, in file order.
    std::vector<dravik::RegionXu64> m_regions;

private:
    std::shared_ptr<dravik::ImageView> m_source;
};

// An in-memory destination that can be told to accept fewer bytes than asked, or to
// fail when flushed.
class ScriptedStream : public dravik::StreamAccess {
public:
    std::shared_ptr<dravik::DataStorage> storage() const override { return nullptr; }
    std::string resourceId() const override { return {}; }
    dravik::StreamAccessCapabilitySet capabilities() const override { return m_capabilities; }
    bool eof() const override { return false; }
    bool fail() const override { return false; }
    uint64_t read(uint64_t /*size*/, void* /*dst*/) override { return 0; }
    // Takes at most m_acceptPerWrite bytes and returns that count, so writeBlock sees a short
    // write when fewer bytes are accepted.
    uint64_t write(uint64_t size, const void* src) override
    {
        const uint64_t count = std::min(size, m_acceptPerWrite);
        const auto* bytes = static_cast<const uint8_t*>(src);
        m_bytes.insert(m_bytes.end(), bytes, bytes + count);
        return count;
    }
    // Counts every call and then throws when m_failFlush is set, so a test can check both that
    // writeFinish flushed and that a failing flush reaches the caller.
    void flush() override
    {
        ++m_flushes;
        if (m_failFlush) {
            throw dravik::Error("disk full");
        }
    }
    uint64_t tell() const override { return m_bytes.size(); }

    // Settable, so a stream without WRITE can exercise the constructor's capability check.
    dravik::StreamAccessCapabilitySet m_capabilities = dravik::StreamAccessCapability::WRITE;
    // UINT64_MAX means every write is accepted in full.
    uint64_t m_acceptPerWrite = UINT64_MAX;
    bool m_failFlush = false;
    int m_flushes = 0;
    std::vector<uint8_t> m_bytes;
};

class UnreadableImage : public dravik::ImageView {
public:
    // No capabilities, so conversion to an image view fails with "Image is not readable".
    dravik::ImageCapabilitySet capabilities() const override { return {}; }
    const dravik::VectorXu64& shape() const override { return m_shape; }
    dravik::DataType dataType() const override { return dravik::DataTypeId::UINT8; }

private:
    dravik::VectorXu64 m_shape{2};
};

// A view that is not an image: refused with "Unsupported view type".
class PlainView : public dravik::View { };

// An image of `type` whose bytes count up from `first`.
std::shared_ptr<dravik::ImageView> countingImage(const dravik::VectorXu64& shape, dravik::DataType type,
                                                 uint8_t first = 0)
{
    auto image = dravik::ImageViewFactory::allocate(shape, type);
    auto* bytes = static_cast<uint8_t*>(image->buffer());
    // std::iota on uint8_t wraps past 255, so images over 256 bytes repeat the pattern.
    std::iota(bytes, bytes + image->byteCount(), first);
    return image;
}

std::vector<uint8_t> bytesOf(const std::shared_ptr<dravik::ImageView>& image)
{
    const auto* bytes = static_cast<const uint8_t*>(image->bufferReadOnly());
    return {bytes, bytes + image->byteCount()};
}

std::vector<uint8_t> bytesOf(const std::shared_ptr<dravik::StreamAccess>& stream)
{
    // The bytes the in-memory stream has received so far.
    const auto* bytes = static_cast<const uint8_t*>(stream->bufferReadOnly());
    return {bytes, bytes + stream->bufferSize()};
}

std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RawWriterTest : public ::testing::Test {
protected:
    // Removes the file whether or not the test created it; std::remove on a missing path only
    // returns an error code.
    void TearDown() override { std::remove(m_path.c_str()); }

    // The process id keeps parallel test processes off each other's file.
    std::string m_path = ::testing::TempDir() + "raw_writer_" + std::to_string(::getpid()) + ".raw";
};

TEST_F(RawWriterTest, WritesTheElementsInNativeOrder)
{
    auto image = dravik::ImageViewFactory::allocate({4, 3, 2}, dravik::DataTypeId::UINT16);
    auto* values = static_cast<uint16_t*>(image->buffer());
    for (uint16_t i = 0; i < 24; ++i) {
        // The low byte is 7 and the high byte is the index, so a swapped byte order or a misplaced
        // element shows up.
        values[i] = static_cast<uint16_t>(0x0100 * i + 7);
    }
    auto stream = dravik::StreamAccessFactory::createInMemory();
    RawWriter writer(image, stream, "RAW");
    writer.writeAll();

    const std::vector<uint8_t> written = bytesOf(stream);
    ASSERT_EQ(written.size(), 48u);
    EXPECT_EQ(written, bytesOf(image));
    uint16_t last = 0;
    // Reads the last two bytes back in machine order; they must be element 23.
    std::memcpy(&last, written.data() + 46, 2);
    EXPECT_EQ(last, 0x0100 * 23 + 7);
}

TEST_F(RawWriterTest, AMultiImageIsWrittenAsItsStack)
{
    std::vector<std::shared_ptr<dravik::ImageView>> frames;
    for (uint8_t i = 0; i < 3; ++i) {
        frames.push_back(countingImage({2, 2}, dravik::DataTypeId::UINT8, static_cast<uint8_t>(10 * i)));
    }
    auto stream = dravik::StreamAccessFactory::createInMemory();
    RawWriter(dravik::MultiImageViewFactory::create(frames), stream, "RAW").writeAll();
    // The frames start at 0, 10 and 20 and are written one after another with no separator.
    EXPECT_EQ(bytesOf(stream), (std::vector<uint8_t>{0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23}));
}

TEST_F(RawWriterTest, WritesAFileByPath)
{
    auto image = countingImage({5, 3}, dravik::DataTypeId::FLOAT);
    // The path constructor opens the file itself.
    RawWriter writer(image, m_path);
    writer.writeAll();
    EXPECT_EQ(fileBytes(m_path), bytesOf(image));
}

TEST_F(RawWriterTest, EachWriteDataAppendsOneCopy)
{
    auto image = countingImage({3}, dravik::DataTypeId::UINT8, 1);
    auto stream = dravik::StreamAccessFactory::createInMemory();
    RawWriter writer(image, stream, "RAW");
    // writeInit does nothing; each writeData reads and writes the whole image again, so two calls
    // give two copies back to back.
    writer.writeInit();
    writer.writeData();
    writer.writeData();
    writer.writeFinish();
    EXPECT_EQ(bytesOf(stream), (std::vector<uint8_t>{1, 2, 3, 1, 2, 3}));
}

TEST_F(RawWriterTest, AnEmptyImageWritesNothing)
{
    auto recording =
        std::make_shared<RecordingImage>(dravik::ImageViewFactory::allocate({4, 0, 2}, dravik::DataTypeId::UINT8));
    auto stream = dravik::StreamAccessFactory::createInMemory();
    RawWriter(recording, stream, "RAW").writeAll();
    EXPECT_EQ(stream->bufferSize(), 0u);
    EXPECT_TRUE(recording->m_regions.empty());
}

TEST_F(RawWriterTest, SlabsGiveTheSameBytesAndStayWithinTheirSize)
{
    // 5 x 4 x 3 elements of 3 bytes: a row is 15 bytes, a plane 60, the image 180.
    auto source = countingImage({5, 4, 3}, dravik::DataTypeId::VEC3_UINT8);
    const std::vector<uint8_t> expected = bytesOf(source);
    struct Case {
        uint64_t slab;
        size_t blocks;
    };
    // Traced for 59 bytes: 5 <= 59/3 takes whole rows of 15 bytes, but 4 <= 59/15 = 3 fails, so
    // the runs are of 3 rows. Each plane splits into 3 + 1 rows, which gives 6 blocks. For 180 or
    // more, the loop stops at the last axis and the run is clamped to all 3 planes: one block.
    const std::vector<Case> cases = {
        // Whole planes while one fits, then whole rows, then runs along a row.
        {RawWriter::DEFAULT_SLAB_BYTES, 1},
        {180, 1},
        {179, 2},
        {120, 2},
        {60, 3},
        {59, 6},
        {30, 6},
        {15, 12},
        {14, 24},
        {6, 36},
        {3, 60},
        {1, 60},
        {0, 60},
    };
    // For 14 bytes even one row (15) is too big, so the runs are 14/3 = 4 elements and each of the
    // 12 rows splits into 4 + 1: 24 blocks. Slabs of 1 and 0 give runs of one element, with 0
    // raised to 1.
    for (const Case& c : cases) {
        SCOPED_TRACE("slab of " + std::to_string(c.slab) + " bytes");
        auto recording = std::make_shared<RecordingImage>(source);
        auto stream = dravik::StreamAccessFactory::createInMemory();
        RawWriter(recording, stream, "RAW", c.slab).writeAll();
        EXPECT_EQ(bytesOf(stream), expected);
        EXPECT_EQ(recording->m_regions.size(), c.blocks);
        uint64_t elements = 0;
        for (const dravik::RegionXu64& region : recording->m_regions) {
            // One 3-byte element is the smallest possible block, so slabs under 3 bytes are
            // checked against 3.
            EXPECT_LE(region.elementCount() * 3, std::max<uint64_t>(c.slab, 3)) << region.toString();
            elements += region.elementCount();
        }
        // The blocks' element counts must add up to the image's 5 x 4 x 3 = 60.
        EXPECT_EQ(elements, 60u);
    }
}

TEST_F(RawWriterTest, FormatIsCheckedFirst)
{
    auto image = countingImage({2}, dravik::DataTypeId::UINT8);
    auto random = dravik::RandomAccessFactory::fromBytes({});
    // Case matters ("raw" fails), and the empty format fails too.
    for (const std::string format : {"KM", "raw", ""}) {
        expectError([&] { RawWriter(image, dravik::StreamAccessFactory::createInMemory(), format); },
                    "Format " + format + " not supported by the plugin RawPlugin");
        // With a null view and a null destination the format is still reported first.
        expectError([&] { RawWriter(nullptr, nullptr, format); },
                    "Format " + format + " not supported by the plugin RawPlugin");
        // Neither a random-access destination nor an unreadable view changes which error comes
        // first.
        expectError([&] { RawWriter(std::make_shared<UnreadableImage>(), random, format); },
                    "Format " + format + " not supported by the plugin RawPlugin");
    }
    // Also checks that the thrown type is dravik::InvalidArgument.
    EXPECT_THROW(RawWriter(image, nullptr, "KM"), dravik::InvalidArgument);
}

TEST_F(RawWriterTest, TheDestinationMustBeAWritableStream)
{
    auto image = countingImage({2}, dravik::DataTypeId::UINT8);
    {
        // Gives the file some content, so the end of the test can show that the refused opens did
        // not change it.
        std::ofstream(m_path) << "abc";
    }
    auto readOnly = std::make_shared<ScriptedStream>();
    // READ_SEEK without WRITE.
    readOnly->m_capabilities = dravik::StreamAccessCapability::READ_SEEK;
    const std::vector<std::pair<std::string, std::shared_ptr<dravik::DataAccess>>> destinations = {
        {"random access", dravik::RandomAccessFactory::fromBytes({1, 2, 3})},
        {"file random access", dravik::RandomAccessFactory::openFile(m_path)},
        {"read-only stream", readOnly},
        {"read-only file stream", dravik::StreamAccessFactory::openFileRead(m_path)},
        {"nothing", nullptr},
    };
    for (const auto& [what, destination] : destinations) {
        SCOPED_TRACE(what);
        // A structured binding cannot be captured by name before C++20, hence the init-capture.
        expectError([&destination = destination, &image] { RawWriter(image, destination, "RAW"); },
                    "output storage does not have writing capabilities");
        // Checked before the view.
        expectError([&destination = destination] { RawWriter(std::make_shared<PlainView>(), destination, "RAW"); },
                    "output storage does not have writing capabilities");
    }
    // Opening the file for reading or for random access, and then refusing it, left "abc" in
    // place.
    EXPECT_EQ(fileBytes(m_path), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST_F(RawWriterTest, TheViewMustBeReadable)
{
    // An empty path selects the stream constructor and m_path the file constructor, so the view
    // conversion is checked on both routes.
    for (const std::string& path : {std::string(), m_path}) {
        SCOPED_TRACE(path.empty() ? "to a stream" : "to a file");
        auto open = [&path](std::shared_ptr<dravik::View> view) {
            if (path.empty()) {
                // The format and the destination are valid here, so only the view can fail.
                RawWriter(std::move(view), dravik::StreamAccessFactory::createInMemory(), "RAW");
            } else {
                RawWriter(std::move(view), path);
            }
        };
        expectError([&] { open(std::make_shared<UnreadableImage>()); }, "Image is not readable");
        expectError([&] { open(std::make_shared<PlainView>()); }, "Unsupported view type");
        // A null view gets the same message as a view that is not an image.
        expectError([&] { open(nullptr); }, "Unsupported view type");
    }
}

TEST_F(RawWriterTest, ARejectedViewLeavesAnExistingFileAlone)
{
    {
        std::ofstream(m_path) << "keep me";
    }
    // Holds because m_inputImage is declared, and so initialized, before m_output.
    EXPECT_THROW(RawWriter(std::make_shared<UnreadableImage>(), m_path), dravik::Error);
    EXPECT_EQ(fileBytes(m_path), (std::vector<uint8_t>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

TEST_F(RawWriterTest, AFileThatCannotBeCreatedFails)
{
    // A missing directory makes opening the file fail, and the error escapes the constructor.
    EXPECT_THROW(RawWriter(countingImage({2}, dravik::DataTypeId::UINT8), "/nonexistent-dir/out.raw"), dravik::Error);
}

TEST_F(RawWriterTest, OptionsAreRefused)
{
    RawWriter writer(countingImage({2}, dravik::DataTypeId::UINT8), dravik::StreamAccessFactory::createInMemory(),
                     "RAW");
    for (const std::string name : {"compressor", "zipLevel", "", "anything"}) {
        expectError([&] { writer.setOption(name, dravik::VariantDataValueFactory::create(int32_t(3))); },
                    "impossible to set options");
        // Refused the same way with a null value.
        expectError([&] { writer.setOption(name, nullptr); }, "impossible to set options");
    }
}

TEST_F(RawWriterTest, ReportsThePluginsNameAndVersion)
{
    RawWriter writer(countingImage({2}, dravik::DataTypeId::UINT8), dravik::StreamAccessFactory::createInMemory(),
                     "RAW");
    // Called through the dravik::Writer base.
    const dravik::Writer& base = writer;
    EXPECT_EQ(base.name(), "RawPlugin");
    EXPECT_EQ(base.version(), "2.2.0");
}

TEST_F(RawWriterTest, WriteFinishReleasesTheDestination)
{
    auto stream = std::make_shared<ScriptedStream>();
    RawWriter writer(countingImage({2}, dravik::DataTypeId::UINT8), stream, "RAW");
    // The test's reference plus the writer's.
    EXPECT_EQ(stream.use_count(), 2);
    writer.writeData();
    writer.writeFinish();
    // writeFinish moved the writer's reference out, so only the test's remains.
    EXPECT_EQ(stream.use_count(), 1);
    EXPECT_EQ(stream->m_flushes, 1);
    // A second writeFinish finds no destination and does nothing.
    EXPECT_NO_THROW(writer.writeFinish());
    expectError([&] { writer.writeData(); }, "RAW writer has no destination: writeFinish was already called");
    // writeAll fails with writeData's message.
    expectError([&] { writer.writeAll(); }, "RAW writer has no destination: writeFinish was already called");
    // Only the one writeData before writeFinish reached the stream: the image's bytes 0 and 1.
    EXPECT_EQ(stream->m_bytes, (std::vector<uint8_t>{0, 1}));
}

TEST_F(RawWriterTest, AFailedFlushIsReportedAndTheDestinationReleased)
{
    auto stream = std::make_shared<ScriptedStream>();
    stream->m_failFlush = true;
    RawWriter writer(countingImage({2}, dravik::DataTypeId::UINT8), stream, "RAW");
    writer.writeData();
    // The flush error reaches the caller unchanged.
    expectError([&] { writer.writeFinish(); }, "disk full");
    // The writer still dropped its reference, because it moved it out before flushing.
    EXPECT_EQ(stream.use_count(), 1);
}

TEST_F(RawWriterTest, AShortWriteFails)
{
    auto stream = std::make_shared<ScriptedStream>();
    stream->m_acceptPerWrite = 5;
    RawWriter writer(countingImage({4, 3, 2}, dravik::DataTypeId::UINT16), stream, "RAW");
    // With the default slab the 48-byte image is one block, and the stream takes only 5 bytes of
    // it.
    expectError([&] { writer.writeData(); }, "RAW writer could write only 5 of 48 bytes");
    // An 8-byte slab fits a row of 4 UINT16 elements (8 bytes) but not a plane, so each block is a
    // single 8-byte row and the first one is already short.
    RawWriter slabbed(countingImage({4, 3, 2}, dravik::DataTypeId::UINT16), stream, "RAW", 8);
    expectError([&] { slabbed.writeData(); }, "RAW writer could write only 5 of 8 bytes");
}

TEST_F(RawWriterTest, ReadErrorsPropagate)
{
    class FailingImage : public RecordingImage {
    public:
        using RecordingImage::RecordingImage;
        void readRegion(const dravik::RegionXu64& /*region*/, void* /*dst*/) override
        {
            throw dravik::Error("read failed");
        }
    };
    auto stream = dravik::StreamAccessFactory::createInMemory();
    RawWriter writer(std::make_shared<FailingImage>(countingImage({2}, dravik::DataTypeId::UINT8)), stream, "RAW");
    // The image's read error passes through writeData unchanged.
    expectError([&] { writer.writeData(); }, "read failed");
}

} // namespace
} // namespace quenza::raw::test
