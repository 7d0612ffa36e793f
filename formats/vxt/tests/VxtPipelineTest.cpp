/*
 * Checks the VXT writer's tile pipeline, either through a whole VxtWriter or through bare
 * WriteScheduler and CompressionScheduler stages that share one PipelineState. Output goes to
 * in-memory storage. The ".dat" stream of that storage can be scripted to throw, to write short or
 * to block. The tests check four things: a failure on a worker or on the calling thread comes back
 * from writeData with its own exception type; no worker thread outlives the call; the producer
 * stops at the in-flight bound while the write stage is blocked; and tiles land at their file
 * place whatever order they arrive in. Each bare-stage test acquires one PipelineState slot per
 * tile before pushTile, and joins the stages before rethrowIfFailed.
 */
#include "VxtTestSupport.h"

#include <CompressionScheduler.h>
#include <PipelineState.h>
#include <VxtExtractor.h>
#include <VxtWriter.h>
#include <WriteScheduler.h>

#include <quenza/EncodingError.h>

#include <dravik/dravik.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace quenza::vxt::test {
namespace {

using dravik::VariantDataValueFactory;

/// The error of a data stream that gave up, of a type of its own.
class DiskFull : public dravik::Error {
public:
    using dravik::Error::Error;
};

/// A data stream in memory that fails, or waits, at its n-th write.
class ScriptedDataStream : public StreamInStorage {
public:
    using StreamInStorage::StreamInStorage;
    // Every call is counted, the failing ones too, so after the throw m_writes holds the number of
    // the write that failed. The checks use >=, so every write after the n-th fails the same way.
    // A short write hands half the size to the inner stream and returns what it reports, so the
    // caller sees fewer bytes than it asked for. Only the full-write path waits on the hold.
    uint64_t write(uint64_t size, const void* src) override
    {
        // The pre-increment numbers the writes from 1, so m_failAt = 5 throws on the fifth call.
        const uint64_t n = ++m_writes;
        // Zero turns the failure off, which is why the counts start at 1.
        if (m_failAt != 0 && n >= m_failAt) {
            throw DiskFull("disk full at write " + std::to_string(n));
        }
        if (m_shortAt != 0 && n >= m_shortAt) {
            return StreamInStorage::write(size / 2, src);
        }
        // The hold is read under the mutex, so a release() that runs between the check and the
        // wait cannot be missed.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_released.wait(lock, [this] { return !m_hold; });
        return StreamInStorage::write(size, src);
    }
    // Clears the hold for good, so every later write passes without waiting. The flag changes
    // under the lock and the notify comes after it, which wakes all blocked writers.
    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_hold = false;
        }
        m_released.notify_all();
    }

    // The count is atomic because pipeline threads bump it while the test thread may read it.
    std::atomic<uint64_t> m_writes{0};
    uint64_t m_failAt = 0;
    uint64_t m_shortAt = 0;
    // Guarded by m_mutex in write and release. The storage copies it into the stream before the
    // stream is handed out.
    bool m_hold = false;
    std::mutex m_mutex;
    std::condition_variable m_released;
};

/// A memory storage whose data files are scripted streams.
class ScriptedStorage : public dravik::DataStorage, public std::enable_shared_from_this<ScriptedStorage> {
public:
    std::string location() const override { return "scripted"; }
    bool exists(const std::string& id) const override { return m_inner->exists(id); }
    std::shared_ptr<dravik::StreamAccess> openStreamAccess(const std::string& id,
                                                           dravik::StreamAccessCapabilitySet caps) override
    {
        // weak_from_this only gives a live pointer when the storage is owned by a shared_ptr,
        // which is why every test creates it with make_shared.
        auto stream = std::make_shared<ScriptedDataStream>(m_inner->openStreamAccess(id, caps), weak_from_this());
        // Only the data file gets the scripted settings, so header writes always succeed. The
        // settings are copied at open time, so a test must set them before the data file is
        // opened.
        if (boost_ends(id, ".dat")) {
            stream->m_failAt = m_failAt;
            stream->m_shortAt = m_shortAt;
            stream->m_hold = m_hold;
            // Keeps the last opened data stream, so a test can read its write count or release it
            // after writeData.
            m_data = stream;
        }
        return stream;
    }
    std::shared_ptr<dravik::RandomAccess> openRandomAccess(const std::string& id,
                                                           dravik::RandomAccessCapabilitySet caps) override
    {
        return m_inner->openRandomAccess(id, caps);
    }
    bool remove(const std::string& id) override { return m_inner->remove(id); }

    // The length check comes first so that s.size() - end.size() cannot wrap for an id shorter
    // than the suffix. For "v.dat" and ".dat", 5 >= 4 and the comparison starts at index 1.
    static bool boost_ends(const std::string& s, const std::string& end)
    {
        return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
    }

    // All bytes really live here. The reading checks open m_inner directly and bypass the
    // scripting.
    std::shared_ptr<dravik::DataStorage> m_inner = dravik::DataStorageFactory::createInMemory();
    uint64_t m_failAt = 0;
    uint64_t m_shortAt = 0;
    bool m_hold = false;
    std::shared_ptr<ScriptedDataStream> m_data;
};

// Tiles of 8x8x8 split the test volumes into many tiles: a 40^3 volume gives 5x5x5 = 125 level-0
// tiles. With compressed set, gzip is added so that the compression stage runs too.
std::shared_ptr<VxtWriter> smallTiles(std::shared_ptr<dravik::View> view, dravik::DataStorage& storage, bool compressed)
{
    auto w = std::make_shared<VxtWriter>(std::move(view), output(storage, "v.vxt"), "VXT");
    w->setOption("tileSize", VariantDataValueFactory::create(std::vector<int64_t>{8, 8, 8}));
    if (compressed) {
        w->setOption("compressor", VariantDataValueFactory::create("GzipDataCompressor"));
    }
    return w;
}

// For both layouts the fifth data write throws. The catch only matches DiskFull, so the error must
// reach the caller with its own type and message. After it, the thread count must be back to its
// start and the writer must refuse both later steps.
TEST(VxtPipelineTest, AWorkerErrorLeavesWriteDataWithItsTypeAndStopsEveryThread)
{
    const size_t threadsBefore = threadCount();
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "uncompressed");
        auto storage = std::make_shared<ScriptedStorage>();
        storage->m_failAt = 5;
        auto w = smallTiles(makeVolume({40, 40, 40}, dravik::DataTypeId::UINT16).image(), *storage, compressed);
        w->writeInit();
        try {
            w->writeData();
            ADD_FAILURE() << "no error";
        } catch (const DiskFull& e) {
            EXPECT_STREQ(e.what(), "disk full at write 5");
        }
        EXPECT_EQ(threadCount(), threadsBefore) << "a worker outlived writeData";
        // The failing write counts itself, so exactly 5 means no stage tried another data write
        // after the failure.
        EXPECT_EQ(storage->m_data->m_writes.load(), 5u) << "the stages went on after the failure";
        EXPECT_EQ(errorOf([&] { w->writeData(); }), "Calling writeData at wrong step");
        EXPECT_EQ(errorOf([&] { w->writeFinish(); }), "Calling writeFinish at wrong step");
    }
    // A short write is an error too.
    auto storage = std::make_shared<ScriptedStorage>();
    // A 20^3 UINT8 volume in 8^3 tiles has tiles of 512 bytes, so the scripted half write stores
    // 256 of them.
    storage->m_shortAt = 2;
    auto w = smallTiles(makeVolume({20, 20, 20}, dravik::DataTypeId::UINT8).image(), *storage, false);
    w->writeInit();
    // rfind(text, 0) returns 0 only when the message starts with that text, so only the prefix is
    // checked.
    EXPECT_EQ(errorOf([&] {
                  w->writeData();
              }).rfind("VXT data file: only 256 of the 512 bytes of a tile could be written", 0),
              0u);
    EXPECT_EQ(threadCount(), threadsBefore);
}

// The input image fails at its m_failAt-th read, on the calling thread, in all four mixes of
// compression and memory access. The failure must come out as FailedRead naming that read, with no
// worker left running.
TEST(VxtPipelineTest, AnInputErrorOnTheCallingThreadStopsThePipeline)
{
    const size_t threadsBefore = threadCount();
    for (const bool compressed : {false, true}) {
        for (const bool memoryAccess : {false, true}) {
            auto storage = std::make_shared<ScriptedStorage>();
            auto input = std::make_shared<CountingImage>(makeVolume({40, 40, 40}, dravik::DataTypeId::INT8).image(),
                                                         memoryAccess);
            input->m_failAt = memoryAccess ? 30 : 2;
            auto w = smallTiles(input, *storage, compressed);
            w->writeInit();
            try {
                w->writeData();
                ADD_FAILURE() << "no error";
            } catch (const CountingImage::FailedRead& e) {
                EXPECT_EQ(std::string(e.what()), "read " + std::to_string(input->m_failAt) + " failed");
            }
            EXPECT_EQ(threadCount(), threadsBefore);
        }
    }
}

// The data stream blocks every full write, so the stages fill up while writeData runs on another
// thread. The test then checks that the reads stop near the bound that maxTilesInFlight derives
// from the worker count. A 64^3 volume in 8^3 tiles has 8x8x8 = 512 level-0 tiles.
TEST(VxtPipelineTest, TheProducerWaitsWhenTheDataFileDoesNotKeepUp)
{
    auto storage = std::make_shared<ScriptedStorage>();
    storage->m_hold = true;
    auto input = std::make_shared<CountingImage>(makeVolume({64, 64, 64}, dravik::DataTypeId::UINT8).image(), true);
    auto w = smallTiles(input, *storage, true);
    w->writeInit();
    auto done = std::async(std::launch::async, [&] { w->writeData(); });
    // With the write stage stuck, the reads stop at the pipeline's bound.
    uint64_t reads = 0;
    // The loop ends only after 20 polls in a row, 10 ms apart, see the same read count. Any change
    // resets the run to 0.
    for (int stable = 0; stable < 20;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const uint64_t now = input->m_reads;
        stable = now == reads ? stable + 1 : 0;
        reads = now;
    }
    const uint64_t workers = VxtWriter::compressionWorkers(std::thread::hardware_concurrency());
    const uint64_t bound = VxtWriter::maxTilesInFlight(workers);
    // One read above the bound is allowed, and the count must stay under the 512 tiles.
    EXPECT_LE(reads, bound + 1) << "of 512 level-0 tiles";
    EXPECT_LT(reads, 512u);
    // Unblocking lets the pipeline finish. Every tile must then have been read once, the peak must
    // have stayed within the bound, and the file must read back equal to the source.
    storage->m_data->release();
    done.get();
    EXPECT_EQ(input->m_reads.load(), 512u);
    EXPECT_LE(w->peakTilesInFlight(), bound);
    w->writeFinish();
    VxtExtractor lod(test::input(*storage->m_inner, "v.vxt"), "VXT");
    EXPECT_TRUE(readAll(*lod.resolution(0)) == readAll(*input->m_source));
}

TEST(VxtPipelineTest, ThereIsAlwaysACompressionWorker)
{
    // Zero or one hardware thread still yields one worker, and for 12 the count is 12 with a bound
    // of 26 tiles in flight.
    EXPECT_EQ(VxtWriter::compressionWorkers(0), 1u);
    EXPECT_EQ(VxtWriter::compressionWorkers(1), 1u);
    EXPECT_EQ(VxtWriter::compressionWorkers(12), 12u);
    EXPECT_EQ(VxtWriter::maxTilesInFlight(12), 26u);
}

// An 8x4x4 volume in 4^3 tiles has two level-0 tiles and one level-1 tile, so the data file must
// end up with 3 x 64 bytes.
TEST(VxtPipelineTest, StagesWriteTilesAtTheirPlaceWhateverTheOrder)
{
    auto storage = dravik::DataStorageFactory::createInMemory();
    auto handle = std::make_shared<VxtHandle>();
    handle->setVolume({8, 4, 4}, dravik::DataTypeId::UINT8);
    handle->setTileSize(Vector3u64{4, 4, 4});
    handle->setDataStream(output(*storage, "d.dat"));
    auto grid = std::make_shared<VxtGrid>(Vector3u64{8, 4, 4}, dravik::DataTypeId::UINT8, Vector3u64{4, 4, 4});
    handle->resetTileTable(grid->tilesCount());
    auto state = std::make_shared<PipelineState>(8);
    auto stage = std::make_shared<WriteScheduler>(handle, grid, state);
    EXPECT_EQ(stage->threadCount(), 1u);
    EXPECT_EQ(stage->offset(), 72u);
    // Tiles in reverse file-id order, each filled with its file id.
    const std::pair<uint64_t, Vector3u64> tiles[] = {{0, {1, 0, 0}}, {0, {0, 0, 0}}, {1, {0, 0, 0}}};
    for (const auto& [level, position] : tiles) {
        auto node = std::make_shared<TileNode>();
        node->level = level;
        node->position = position;
        node->region = grid->regionTile(position, level);
        auto image =
            dravik::ImageViewFactory::allocate(dravik::VectorXu64(node->region.size()), dravik::DataTypeId::UINT8);
        // Each tile is filled with its own file id, so byte i of the file must belong to tile i /
        // 64.
        std::memset(image->buffer(), static_cast<int>(grid->fileID(position, level)), image->byteCount());
        node->view = image;
        // One slot is taken per pushed tile. The write stage gives them back, so tilesInFlight
        // returns to 0 once everything is written.
        state->acquire();
        stage->pushTile(node);
    }
    // join comes before rethrowIfFailed, so any worker error has been recorded when it is read.
    stage->join();
    state->rethrowIfFailed();
    const auto bytes = resourceBytes(*storage, "d.dat");
    ASSERT_EQ(bytes.size(), 3u * 64);
    for (uint64_t i = 0; i < bytes.size(); ++i) {
        EXPECT_EQ(bytes[i], i / 64 == 0 ? 0 : i / 64) << i;
    }
    EXPECT_EQ(state->tilesInFlight(), 0u);
}

// A TileNode with nothing set is pushed into the first stage: compression when gzip is on, writing
// otherwise. The stage must record an EncodingError instead of ending the process. The state must
// then be stopped, and any later acquire must rethrow that same message.
TEST(VxtPipelineTest, InternalFaultsAreReportedNotFatal)
{
    auto handle = std::make_shared<VxtHandle>();
    handle->setVolume({4, 4, 4}, dravik::DataTypeId::UINT8);
    handle->setTileSize(Vector3u64{4, 4, 4});
    handle->setDataStream(dravik::StreamAccessFactory::createInMemory());
    handle->resetTileTable(1);
    auto grid = std::make_shared<VxtGrid>(Vector3u64{4, 4, 4}, dravik::DataTypeId::UINT8, Vector3u64{4, 4, 4});
    for (const bool compressed : {false, true}) {
        handle->setCompressor(compressed ? VxtHandle::GZIP_COMPRESSOR : "");
        auto state = std::make_shared<PipelineState>(4);
        auto write = std::make_shared<WriteScheduler>(handle, grid, state);
        std::shared_ptr<CompressionScheduler> compress;
        if (compressed) {
            compress = std::make_shared<CompressionScheduler>(2, handle, write, state);
        }
        auto missing = std::make_shared<TileNode>();
        state->acquire();
        (compress ? static_cast<Scheduler&>(*compress) : static_cast<Scheduler&>(*write)).pushTile(missing);
        // The stages are joined in the order tiles flow, compression before writing.
        if (compress) {
            compress->join();
        }
        write->join();
        try {
            state->rethrowIfFailed();
            ADD_FAILURE() << "no error";
        } catch (const EncodingError& e) {
            EXPECT_STREQ(e.what(), "Internal error - unexpected tile to write");
        }
        EXPECT_TRUE(state->stopped());
        EXPECT_EQ(errorOf([&] { state->acquire(); }), "Internal error - unexpected tile to write");
    }
    // The base stage has no task.
    auto state = std::make_shared<PipelineState>(1);
    // A bare Scheduler with one thread and no next stage. Its task start fails with "No defined
    // task", and the failure goes into the shared state.
    Scheduler base(1, handle, nullptr, state);
    base.taskStart();
    base.join();
    EXPECT_EQ(errorOf([&] { state->rethrowIfFailed(); }), "No defined task");
}

// Three compression workers plus the one write thread make four new threads. Leaving the scope
// without join must stop them all and mark the state stopped, so a later acquire reports the stop.
TEST(VxtPipelineTest, AStageDestroyedUnjoinedStopsItsWorkers)
{
    const size_t threadsBefore = threadCount();
    auto handle = std::make_shared<VxtHandle>();
    handle->setVolume({4, 4, 4}, dravik::DataTypeId::UINT8);
    handle->setTileSize(Vector3u64{4, 4, 4});
    auto state = std::make_shared<PipelineState>(1);
    {
        auto write = std::make_shared<WriteScheduler>(handle, nullptr, state);
        auto compress = std::make_shared<CompressionScheduler>(3, handle, write, state);
        EXPECT_EQ(threadCount(), threadsBefore + 4);
        // With nothing pushed, the queue reports no tile and popTile returns null.
        EXPECT_FALSE(compress->tileToProcess());
        EXPECT_EQ(compress->popTile(), nullptr);
    }
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_TRUE(state->stopped());
    EXPECT_EQ(errorOf([&] { state->acquire(); }), "VXT tile pipeline was stopped");
}

// Each zlib level is tried on a 16^3 UINT16 tile, so a compressed tile must inflate to exactly 16
// x 16 x 16 x 2 = 8192 bytes.
TEST(VxtPipelineTest, CompressedTilesHoldOnlyTheirBytesAndInflateWithZlib)
{
    for (const uint64_t level : {1, 6, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        auto handle = std::make_shared<VxtHandle>();
        handle->setVolume({16, 16, 16}, dravik::DataTypeId::UINT16);
        handle->setTileSize(Vector3u64{16, 16, 16});
        handle->setCompressionLevel(level);
        auto state = std::make_shared<PipelineState>(1);
        CompressionScheduler stage(2, handle, nullptr, state);
        // A border tile: zero outside its region; then a whole one, on the other worker.
        for (const Size3 size : {Size3{5, 16, 3}, Size3{16, 16, 16}}) {
            auto image = makeVolume(size, dravik::DataTypeId::UINT16).image();
            // The worker index is 0 for the border tile and 1 for the whole one, so both workers'
            // buffers are used.
            auto compressed = stage.compressTile(size[0] == 16 ? 1 : 0, *image);
            // The reported size must equal the buffer length, with no spare bytes after the
            // stream.
            EXPECT_EQ(compressed->size, compressed->buffer.size());
            std::vector<uint8_t> tile(16 * 16 * 16 * 2);
            uLongf length = tile.size();
            // uncompress writes at most the given length, and the length must come back as the
            // full 8192 bytes, even for the 5x16x3 tile.
            ASSERT_EQ(uncompress(tile.data(), &length, compressed->buffer.data(), compressed->size), Z_OK);
            ASSERT_EQ(length, tile.size());
            const Volume full{size, dravik::DataTypeId::UINT16, readAll(*image)};
            EXPECT_EQ(tile, tileBytes(full, {0, 0, 0}, {16, 16, 16}));
            std::vector<uint8_t> part(4);
            compressed->copy(0, 4, part.data());
            EXPECT_EQ(std::vector<uint8_t>(compressed->buffer.begin(), compressed->buffer.begin() + 4), part);
            // Asking one byte past the stream must throw InvalidArgument instead of copying.
            EXPECT_THROW(compressed->copy(0, compressed->size + 1, part.data()), dravik::InvalidArgument);
        }
        stage.join();
    }
}

} // namespace
} // namespace quenza::vxt::test
