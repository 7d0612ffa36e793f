#pragma once

// Compresses chunks and writes each to its own file on worker threads. Chunk files are
// independent, so they are written in whatever order the workers finish them; the queue
// is bounded, so the reading side waits rather than piling chunks up in memory.

#include <ZarrArray.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quenza::omezarr {

class ChunkWriter {
public:
    /// Writes chunks of the arrays `arrays` (one per level, in the folders "0", "1"...
    /// of `store`) with `workers` threads.
    ChunkWriter(std::filesystem::path store, std::vector<ZarrArrayMeta> arrays, unsigned workers);
    /// Stops the workers; chunks still queued are dropped.
    ~ChunkWriter();
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    /// Queues the whole chunk `bytes` of array `level` at `index` (slowest axis first).
    /// Waits while the queue is full; throws the first error of a worker.
    void submit(uint32_t level, const std::vector<uint64_t>& index, std::vector<uint8_t> bytes);
    /// Waits until every queued chunk is written; throws the first error of a worker.
    void finish();
    /// The most chunks that waited or were being compressed at once.
    uint64_t peakInFlight() const { return m_peakInFlight; }
    /// Workers for a machine reporting `hardwareThreads` (0 when it cannot tell).
    static unsigned workersFor(unsigned hardwareThreads) { return hardwareThreads == 0 ? 1 : hardwareThreads; }

private:
    struct Job {
        uint32_t level = 0;
        std::string path;
        std::vector<uint8_t> bytes;
    };

    void work();
    void writeJob(const Job& job) const;
    void makeFolderFor(const std::filesystem::path& file);
    void stop();
    void rethrowIfFailed();

    std::filesystem::path m_store;
    std::vector<ZarrArrayMeta> m_arrays;
    std::set<std::string> m_folders;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_queue;
    uint64_t m_inFlight = 0;
    uint64_t m_maxInFlight;
    uint64_t m_peakInFlight = 0;
    bool m_stopping = false;
    std::exception_ptr m_error;
};

/// Writes `bytes` to the file `path`, replacing it; dravik::Error naming the file and the
/// system's reason when it cannot (a full disk shows here).
void writeWholeFile(const std::string& path, const uint8_t* bytes, size_t size);

} // namespace quenza::omezarr
