/*
 * Checks random accesses built every way the factory offers: read-only and updatable files, copied
 * bytes, wrappers over file, memory and hand-written streams, sub-ranges of other sources and
 * in-memory copies. A parameterized fixture rebuilds its source from KINDS for each test over the
 * same 307277-byte pattern. It checks that reads clip at the size, that concurrent reads stay
 * correct and what storage each kind reports. Fixed tests then cover regions (size tracking the
 * source, bounded writes), stream wrappers (shared bytes, untouched position, refused streams),
 * copies of short or overstated sources, and file growth, system-call counts and open error
 * messages.
 */
#include "StorageTestSupport.h"

#include <dravik/DataStorage.h>
#include <dravik/Error.h>
#include <dravik/RandomAccessFactory.h>
#include <dravik/StreamAccessFactory.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <limits>
#include <random>
#include <thread>

using dravik::InvalidArgument;
using dravik::NotImplemented;
using dravik::RandomAccess;
using dravik::RandomAccessCapability;
using dravik::RandomAccessCapabilitySet;
using dravik::RandomAccessFactory;
using dravik::SeekOrigin;
using dravik::StreamAccess;
using dravik::StreamAccessCapability;
using dravik::StreamAccessFactory;
using namespace storagetest;

namespace {

// 300 × 1024 + 77 = 307277 bytes, an odd size, so reads crossing the end stop at no round
// boundary.
constexpr size_t CONTENT_SIZE = 300 * 1024 + 77;
// Used as a region size meaning up to the end of the source, and just below it as an offset whose
// sum with a read size overflows uint64.
constexpr uint64_t UNBOUNDED = std::numeric_limits<uint64_t>::max();

// One way to build a random access over given content; inFile says whether its bytes stay in the
// written file, which decides what storage and resourceId must report.
struct RandomKind {
    const char* name;
    /// A random access holding `content`; files it needs go to `dir` as "data.bin".
    std::function<std::shared_ptr<RandomAccess>(const TemporaryDirectory& dir, const std::vector<uint8_t>& content)>
        open;
    bool inFile;
};

// Lets gtest print a parameter by its name rather than its raw bytes.
void PrintTo(const RandomKind& kind, std::ostream* out)
{
    *out << kind.name;
}

// Gives each instantiated test its kind's name as suffix, so the names in KINDS must be unique and
// valid identifiers.
std::string kindName(const ::testing::TestParamInfo<RandomKind>& info)
{
    return info.param.name;
}

// Every file-backed kind writes "data.bin" in the fixture's directory, the id and location
// ReportsTheStorageOfItsBytes expects.
std::string dataFile(const TemporaryDirectory& dir, const std::vector<uint8_t>& content)
{
    const std::string path = dir.file("data.bin");
    writeFile(path, content);
    return path;
}

// Surrounds content with 0xAA bytes before and 0xBB after, so a region that reads past its bounds
// returns bytes that differ from the content; with before 1000 and after 500, 307277 content bytes
// become 308777, the content starting at offset 1000.
std::vector<uint8_t> framed(const std::vector<uint8_t>& content, size_t before, size_t after)
{
    // Filled with 0xBB first; the leading bytes are then overwritten with 0xAA and the middle with
    // the content.
    std::vector<uint8_t> bytes(before + content.size() + after, 0xBB);
    std::fill_n(bytes.begin(), before, 0xAA);
    std::copy(content.begin(), content.end(), bytes.begin() + static_cast<std::ptrdiff_t>(before));
    return bytes;
}

const RandomKind KINDS[] = {
    {"FileRead", [](auto& dir, auto& content) { return RandomAccessFactory::openFileRead(dataFile(dir, content)); },
     true},
    {"FileUpdate", [](auto& dir, auto& content) { return RandomAccessFactory::openFile(dataFile(dir, content)); },
     true},
    {"Memory", [](auto&, auto& content) { return RandomAccessFactory::fromBytes(content); }, false},
    {"FromFileStream",
     [](auto& dir, auto& content) {
         return RandomAccessFactory::fromStream(StreamAccessFactory::openFileRead(dataFile(dir, content)));
     },
     true},
    {"FromMemoryStream",
     [](auto&, auto& content) { return RandomAccessFactory::fromStream(StreamAccessFactory::fromBytes(content)); },
     false},
    {"FromForeignStream",
     [](auto&, auto& content) {
         // READ plus SEEK is accepted by fromStream, while READ alone and WRITE with SEEK are
         // refused further down.
         return RandomAccessFactory::fromStream(
             std::make_shared<ForeignStream>(content,
                                             dravik::StreamAccessCapabilitySet{StreamAccessCapability::READ,
                                                                               StreamAccessCapability::SEEK}));
     },
     false},
    {"RegionOfMemory",
     [](auto&, auto& content) {
         // Starts past the 1000-byte prefix and is bounded to the content length, so the 500
         // trailing bytes must stay hidden.
         return RandomAccessFactory::extractRegion(RandomAccessFactory::fromBytes(framed(content, 1000, 500)), 1000,
                                                   content.size());
     },
     false},
    {"UnboundedRegionOfFile",
     [](auto& dir, auto& content) {
         // No trailing frame, so a region from offset 77 with no size runs exactly to the end of
         // the content.
         auto file = RandomAccessFactory::openFileRead(dataFile(dir, framed(content, 77, 0)));
         return RandomAccessFactory::extractRegion(file, 77);
     },
     true},
    {"CopyOfFile",
     [](auto& dir, auto& content) {
         // Marked as not in a file: the copy holds the bytes itself and is expected to report no
         // storage.
         return RandomAccessFactory::copyInMemory(RandomAccessFactory::openFileRead(dataFile(dir, content)));
     },
     false},
};

class RandomAccessKinds : public ::testing::TestWithParam<RandomKind> {
protected:
    // Each test gets a fresh pattern and source; m_dir is declared first, so it is destroyed last,
    // after m_random has released any file in it.
    void SetUp() override
    {
        m_content = pattern(CONTENT_SIZE);
        m_random = GetParam().open(m_dir, m_content);
        ASSERT_NE(m_random, nullptr);
    }

    TemporaryDirectory m_dir;
    std::vector<uint8_t> m_content;
    std::shared_ptr<RandomAccess> m_random;
};

TEST_P(RandomAccessKinds, ReadsAreClippedToTheSize)
{
    EXPECT_TRUE(m_random->support(RandomAccessCapability::READ));
    ASSERT_EQ(m_random->size(), CONTENT_SIZE);
    struct Read {
        uint64_t offset;
        uint64_t size;
    };
    // Covers an empty read, reads inside, across and past the end, a read larger than the whole
    // content, an offset near the top of uint64 where offset + size overflows, and the largest
    // int64; e.g. offset CONTENT_SIZE - 5 with 16 asked must return 5.
    const Read reads[] = {
        {0, 0},
        {0, 16},
        {1000, 70000},
        {CONTENT_SIZE - 5, 16},
        {CONTENT_SIZE, 16},
        {CONTENT_SIZE + 1000, 16},
        {0, CONTENT_SIZE + 100},
        {UNBOUNDED - 3, 16},
        {static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), 16},
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(::testing::Message() << read.offset << "+" << read.size);
        const std::vector<uint8_t> expected = slice(m_content, read.offset, read.size);
        // A margin shows writes past the count returned.
        const size_t room = static_cast<size_t>(std::min<uint64_t>(read.size, CONTENT_SIZE + 100));
        std::vector<uint8_t> got(room + 8, 0xEE);
        const uint64_t count = m_random->read(read.offset, read.size, got.data());
        ASSERT_EQ(count, expected.size());
        EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(count), got.end(),
                                [](uint8_t byte) { return byte == 0xEE; }));
        got.resize(count);
        EXPECT_TRUE(sameBytes(got, expected));
    }
}

TEST_P(RandomAccessKinds, ThreadsReadingAtOnceGetTheirBytes)
{
    // Mismatches go into an atomic and are checked after join, keeping gtest assertions on the
    // main thread.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Seeded with t + 1, so each of the 8 threads draws its own repeatable offsets and
            // sizes.
            std::mt19937_64 random(t + 1);
            std::vector<uint8_t> got;
            for (int i = 0; i < 150; ++i) {
                const uint64_t offset = random() % CONTENT_SIZE;
                // Sizes run from 1 to 40000; offsets near the end make the read clip, which slice
                // mirrors.
                const uint64_t size = 1 + random() % 40000;
                got.resize(size);
                // Shrinks to the count returned, so a short read compares only the bytes it
                // delivered.
                got.resize(m_random->read(offset, size, got.data()));
                if (got != slice(m_content, offset, size)) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_P(RandomAccessKinds, ReportsTheStorageOfItsBytes)
{
    // File kinds must name the temporary directory as location and "data.bin" as id; all others
    // report no storage and an empty id, except the foreign stream, whose id is expected to be
    // "foreign".
    if (GetParam().inFile) {
        ASSERT_NE(m_random->storage(), nullptr);
        EXPECT_EQ(m_random->storage()->location(), m_dir.path());
        EXPECT_EQ(m_random->resourceId(), "data.bin");
    } else {
        EXPECT_EQ(m_random->storage(), nullptr);
        EXPECT_EQ(m_random->resourceId(), GetParam().name == std::string("FromForeignStream") ? "foreign" : "");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RandomAccessKinds, ::testing::ValuesIn(KINDS), kindName);

// Region sizes are clipped to the source: 1000 − 995 = 5 for offset n − 5 with 100 asked, 0 at or
// past the end and 0 for a zero size, while UNBOUNDED takes all that remains.
TEST(RandomAccessRegion, SizeFollowsTheSourceAndTheBounds)
{
    constexpr uint64_t n = 1000;
    const std::vector<uint8_t> content = pattern(n);
    auto source = RandomAccessFactory::fromBytes(content);
    struct Case {
        uint64_t offset;
        uint64_t size;
        uint64_t expectedSize;
    };
    const Case cases[] = {
        {0, UNBOUNDED, n}, {10, 100, 100}, {n - 5, 100, 5}, {n, 10, 0}, {n + 10, UNBOUNDED, 0}, {10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset << "+" << c.size);
        auto region = RandomAccessFactory::extractRegion(source, c.offset, c.size);
        EXPECT_EQ(region->size(), c.expectedSize);
        std::vector<uint8_t> got(n + 50);
        got.resize(region->read(0, got.size(), got.data()));
        EXPECT_TRUE(sameBytes(got, slice(content, c.offset, c.expectedSize)));
        std::vector<uint8_t> tail(8);
        // Reading at 3 inside the region must clip to the region, not to the source, so the
        // expected bytes are sliced twice.
        tail.resize(region->read(3, tail.size(), tail.data()));
        EXPECT_TRUE(sameBytes(tail, slice(slice(content, c.offset, c.expectedSize), 3, 8)));

        // A memory source makes its regions expose a pointer straight into the source's buffer at
        // the region's offset, with bufferSize equal to the clipped size.
        ASSERT_TRUE(region->support(RandomAccessCapability::MEMORY_ACCESS));
        EXPECT_EQ(region->bufferSize(), c.expectedSize);
        if (c.expectedSize > 0) {
            EXPECT_EQ(region->bufferReadOnly(), static_cast<const uint8_t*>(source->bufferReadOnly()) + c.offset);
        }
    }
}

// The region at 100 of a 100-byte source is empty until the source grows: after 20 bytes are
// written at 100 it holds 10, its bound, so its size follows the source at each call.
TEST(RandomAccessRegion, IsClippedAtReadTimeAsTheSourceGrows)
{
    auto source = RandomAccessFactory::fromBytes(pattern(100));
    auto region = RandomAccessFactory::extractRegion(source, 100, 10);
    EXPECT_EQ(region->size(), 0u);
    const std::vector<uint8_t> more = pattern(20, 7);
    ASSERT_EQ(source->write(100, more.size(), more.data()), more.size());
    EXPECT_EQ(region->size(), 10u);
    std::vector<uint8_t> got(20);
    got.resize(region->read(0, got.size(), got.data()));
    EXPECT_TRUE(sameBytes(got, slice(more, 0, 10)));
}

TEST(RandomAccessRegion, WritesStayInsideABoundedRegion)
{
    auto source = RandomAccessFactory::fromBytes(std::vector<uint8_t>(100, 0));
    auto bounded = RandomAccessFactory::extractRegion(source, 10, 4);
    // The region covers source bytes 10 to 13; a write at 2 fits only 2 of its 8 bytes (source 12
    // and 13), and a write at its end fits none.
    EXPECT_EQ(bounded->write(2, 8, "ABCDEFGH"), 2u);
    EXPECT_EQ(bounded->write(4, 1, "Z"), 0u);
    std::vector<uint8_t> expected(100, 0);
    expected[12] = 'A';
    expected[13] = 'B';
    std::vector<uint8_t> got(100);
    ASSERT_EQ(source->read(0, 100, got.data()), 100u);
    EXPECT_TRUE(sameBytes(got, expected));

    // Without a bound, a write at 15 lands at source 105 to 107 and grows the source from 100 to
    // 108, so the region's size becomes 108 − 90 = 18.
    auto unbounded = RandomAccessFactory::extractRegion(source, 90);
    EXPECT_EQ(unbounded->write(15, 3, "xyz"), 3u);
    EXPECT_EQ(source->size(), 108u);
    EXPECT_EQ(unbounded->size(), 18u);
}

TEST(RandomAccessRegion, ForwardsStorageAndRefusesAnEmptySource)
{
    TemporaryDirectory dir;
    writeFile(dir.file("data.bin"), pattern(100));
    // The region passes on the file's storage and resource id, but a file source gives it no
    // memory access.
    auto region = RandomAccessFactory::extractRegion(RandomAccessFactory::openFileRead(dir.file("data.bin")), 10, 20);
    EXPECT_EQ(region->resourceId(), "data.bin");
    ASSERT_NE(region->storage(), nullptr);
    EXPECT_EQ(region->storage()->location(), dir.path());
    EXPECT_FALSE(region->support(RandomAccessCapability::MEMORY_ACCESS));
    EXPECT_THROW(RandomAccessFactory::extractRegion(nullptr, 0), InvalidArgument);
}

class RandomAccessFromStream : public ::testing::Test {
protected:
    TemporaryDirectory m_dir;
};

TEST_F(RandomAccessFromStream, FileStreamSharesTheFileAfterFlushing)
{
    const std::string path = m_dir.file("shared.bin");
    writeFile(path, pattern(1000));
    auto stream = StreamAccessFactory::openFile(path);
    // The stream writes at its own position 0, so ABCD may still be pending when fromStream is
    // called.
    ASSERT_EQ(stream->write(4, "ABCD"), 4u);
    auto random = RandomAccessFactory::fromStream(stream);
    // A stream opened for update yields a random access that both reads and writes.
    EXPECT_EQ(random->capabilities(),
              RandomAccessCapabilitySet({RandomAccessCapability::READ, RandomAccessCapability::WRITE}));
    char got[4] = {};
    ASSERT_EQ(random->read(0, 4, got), 4u);
    EXPECT_EQ(std::string(got, 4), "ABCD") << "pending writes are flushed first";

    // The stream's position is now 4; after its explicit flush the random access must see EFGH
    // there.
    ASSERT_EQ(stream->write(4, "EFGH"), 4u);
    stream->flush();
    ASSERT_EQ(random->read(4, 4, got), 4u);
    EXPECT_EQ(std::string(got, 4), "EFGH");
    EXPECT_EQ(random->storage(), stream->storage());
    EXPECT_EQ(random->resourceId(), "shared.bin");

    // Dropping the caller's stream must not close the file, since the random access still reads
    // through it.
    stream.reset();
    ASSERT_EQ(random->read(0, 4, got), 4u) << "the file stays open while the random access lives";
    EXPECT_EQ(std::string(got, 4), "ABCD");
}

TEST_F(RandomAccessFromStream, MemoryStreamSharesItsBytes)
{
    auto stream = StreamAccessFactory::fromBytes(bytesOf("0123456789"));
    auto random = RandomAccessFactory::fromStream(stream);
    // A write through the random access is visible through the stream, as both act on one byte
    // buffer, which the equal buffer pointers below also show.
    ASSERT_EQ(random->write(2, 2, "ab"), 2u);
    EXPECT_EQ(readToEnd(*stream), bytesOf("01ab456789"));
    // readToEnd left the stream at 10, so this write grows the bytes to 13, and the random access
    // sees the new size.
    ASSERT_EQ(stream->write(3, "XYZ"), 3u);
    EXPECT_EQ(random->size(), 13u);
    EXPECT_EQ(random->bufferReadOnly(), stream->bufferReadOnly());
}

TEST_F(RandomAccessFromStream, ForeignStreamKeepsItsPosition)
{
    auto stream = std::make_shared<ForeignStream>(pattern(500),
                                                  dravik::StreamAccessCapabilitySet{StreamAccessCapability::READ,
                                                                                    StreamAccessCapability::WRITE,
                                                                                    StreamAccessCapability::SEEK});
    // Position 7 is set before wrapping and must survive every read and write made through the
    // random access.
    stream->seek(7, SeekOrigin::BEGIN);
    auto random = RandomAccessFactory::fromStream(stream);
    EXPECT_EQ(random->size(), 500u);
    EXPECT_EQ(stream->tell(), 7u);
    std::vector<uint8_t> got(50);
    // Asked for 50 bytes at 480 of 500, only 20 come back.
    ASSERT_EQ(random->read(480, got.size(), got.data()), 20u);
    EXPECT_EQ(stream->tell(), 7u);
    // A write past the end grows the stream from 500 to 502 bytes.
    ASSERT_EQ(random->write(498, 4, "WXYZ"), 4u);
    EXPECT_EQ(random->size(), 502u);
    EXPECT_EQ(slice(stream->bytes(), 498, 4), bytesOf("WXYZ"));
    EXPECT_EQ(stream->tell(), 7u);
}

TEST_F(RandomAccessFromStream, RefusesStreamsThatCannotReadAndSeek)
{
    using dravik::StreamAccessCapabilitySet;
    // A pipe cannot seek, so a stream over its read end must be refused, along with null, a
    // READ-only stream and a stream that can write and seek but not read.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto pipe = StreamAccessFactory::openFileRead("/dev/fd/" + std::to_string(fds[0]));
    ::close(fds[0]);
    ::close(fds[1]);

    const std::shared_ptr<StreamAccess> refused[] = {
        nullptr,
        pipe,
        std::make_shared<ForeignStream>(pattern(10), StreamAccessCapabilitySet(StreamAccessCapability::READ)),
        std::make_shared<ForeignStream>(pattern(10),
                                        StreamAccessCapabilitySet{StreamAccessCapability::WRITE,
                                                                  StreamAccessCapability::SEEK}),
    };
    for (const auto& stream : refused) {
        EXPECT_THROW(RandomAccessFactory::fromStream(stream), InvalidArgument);
    }
}

TEST(RandomAccessCopy, CopiesWhatCanBeRead)
{
    TemporaryDirectory dir;
    const std::vector<uint8_t> content = pattern(CONTENT_SIZE);
    writeFile(dir.file("data.bin"), content);
    auto file = RandomAccessFactory::openFile(dir.file("data.bin"));
    // The copy must expose its bytes as one buffer of the full size, and writes to it must leave
    // the file unchanged.
    auto copy = RandomAccessFactory::copyInMemory(file);
    ASSERT_TRUE(copy->support(RandomAccessCapability::MEMORY_ACCESS));
    ASSERT_EQ(copy->bufferSize(), CONTENT_SIZE);
    const auto* held = static_cast<const uint8_t*>(copy->bufferReadOnly());
    EXPECT_TRUE(sameBytes(std::vector<uint8_t>(held, held + CONTENT_SIZE), content));
    ASSERT_EQ(copy->write(0, 4, "ABCD"), 4u);
    EXPECT_TRUE(sameBytes(readFile(dir.file("data.bin")), content)) << "the copy is independent";

    EXPECT_THROW(RandomAccessFactory::copyInMemory(nullptr), InvalidArgument);
}

// A random access whose size promises more than it holds.
class OverstatedRandomAccess : public RandomAccess {
public:
    // Holds bytes but reports a size that may exceed them, and hands out at most 1000 bytes per
    // call.
    OverstatedRandomAccess(std::vector<uint8_t> bytes, uint64_t size)
        : m_bytes(std::move(bytes))
        , m_size(size)
    {
    }
    std::shared_ptr<dravik::DataStorage> storage() const override { return nullptr; }
    std::string resourceId() const override { return "overstated"; }
    RandomAccessCapabilitySet capabilities() const override { return RandomAccessCapability::READ; }
    uint64_t size() const override { return m_size; }
    uint64_t read(uint64_t offset, uint64_t size, void* dst) override
    {
        // Past the held bytes a read returns 0, whatever size() claims.
        if (offset >= m_bytes.size()) {
            return 0;
        }
        // Never more than 1000 bytes at once, as a network source might.
        const uint64_t count = std::min<uint64_t>({size, m_bytes.size() - offset, 1000});
        std::memcpy(dst, m_bytes.data() + offset, count);
        return count;
    }

private:
    std::vector<uint8_t> m_bytes;
    uint64_t m_size;
};

TEST(RandomAccessCopy, CopiesOnlyTheBytesThatExist)
{
    const std::vector<uint8_t> content = pattern(5000);
    // With 5000 held bytes and 9000 claimed, the copy must keep reading in 1000-byte calls until
    // one returns 0, ending with exactly 5000 bytes.
    auto copy = RandomAccessFactory::copyInMemory(std::make_shared<OverstatedRandomAccess>(content, 9000));
    ASSERT_EQ(copy->size(), content.size());
    std::vector<uint8_t> got(content.size());
    ASSERT_EQ(copy->read(0, got.size(), got.data()), got.size());
    EXPECT_TRUE(sameBytes(got, content));

    // A claimed size of 2^62 bytes must end in an Error rather than a copy.
    EXPECT_THROW(RandomAccessFactory::copyInMemory(std::make_shared<OverstatedRandomAccess>(content, 1ull << 62)),
                 dravik::Error);
}

class RandomAccessFile : public ::testing::Test {
protected:
    TemporaryDirectory m_dir;
};

TEST_F(RandomAccessFile, WritesGrowTheFileWithZeros)
{
    const std::string path = m_dir.file("grow.bin");
    writeFile(path, bytesOf("abc"));
    auto random = RandomAccessFactory::openFile(path);
    // Writing 2 bytes at 6 into the 3-byte file leaves offsets 3 to 5 as zeros and the size at 8.
    ASSERT_EQ(random->write(6, 2, "yz"), 2u);
    EXPECT_EQ(random->size(), 8u);
    EXPECT_EQ(readFile(path), std::vector<uint8_t>({'a', 'b', 'c', 0, 0, 0, 'y', 'z'}));

    auto readOnly = RandomAccessFactory::openFileRead(path);
    EXPECT_EQ(readOnly->capabilities(), RandomAccessCapabilitySet(RandomAccessCapability::READ));
    // A read-only file access refuses both writes and buffer access with NotImplemented.
    EXPECT_THROW(readOnly->write(0, 1, "q"), NotImplemented);
    EXPECT_THROW(readOnly->buffer(), NotImplemented);
}

TEST_F(RandomAccessFile, ABigReadIsOneSystemCall)
{
    // A negative count means the system cannot report read calls, so the test is skipped rather
    // than failed.
    if (readSystemCalls() < 0) {
        GTEST_SKIP() << "the system does not count read calls";
    }
    const std::vector<uint8_t> content = pattern(CONTENT_SIZE);
    writeFile(m_dir.file("big.bin"), content);
    auto random = RandomAccessFactory::openFileRead(m_dir.file("big.bin"));
    std::vector<uint8_t> got(CONTENT_SIZE);
    const long start = readSystemCalls();
    // Calling readSystemCalls may itself issue reads, so the cost of one call is measured between
    // two; the bound 2 × probeCost + 1 then allows this probe, the one after the read, and a
    // single read for all 307277 bytes.
    const long probeCost = readSystemCalls() - start;
    ASSERT_EQ(random->read(0, got.size(), got.data()), got.size());
    EXPECT_LE(readSystemCalls() - start, 2 * probeCost + 1);
    EXPECT_TRUE(sameBytes(got, content));
}

TEST_F(RandomAccessFile, OpenFailuresNameThePath)
{
    const std::string missing = m_dir.file("missing.bin");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string pipePath = "/dev/fd/" + std::to_string(fds[0]);
    struct Failure {
        std::function<void()> open;
        std::string message;
    };
    // Each failure message must name the path and the mode: a missing file gives ENOENT in both
    // modes, a directory gives EISDIR, and the pipe fails because positioned reads need a regular
    // file.
    const Failure failures[] = {
        {[&] { RandomAccessFactory::openFileRead(missing); },
         "Cannot open file '" + missing + "' for reading: " + systemText(ENOENT)},
        {[&] { RandomAccessFactory::openFile(missing); },
         "Cannot open file '" + missing + "' for reading and writing: " + systemText(ENOENT)},
        {[&] { RandomAccessFactory::openFileRead(m_dir.path()); },
         "Cannot open file '" + m_dir.path() + "' for reading: " + systemText(EISDIR)},
        {[&] { RandomAccessFactory::openFileRead(pipePath); },
         "Cannot open file '" + pipePath + "' for reading: not a regular file, which positioned reads need"},
    };
    for (const Failure& failure : failures) {
        EXPECT_EQ(errorMessageOf(failure.open), failure.message);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
