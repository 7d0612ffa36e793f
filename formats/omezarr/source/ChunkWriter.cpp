/*
 * Writes the chunk files of a store on worker threads. The caller submits one level's chunk bytes,
 * and they wait in a queue until a worker compresses them with that level's compressor and writes
 * the file. submit blocks once 2 × workers + 2 jobs are queued or being written, which bounds
 * memory. The first error a worker meets is kept and rethrown by the next submit or finish. finish
 * waits until every job is written, then stops the workers.
 */
#include <ChunkWriter.h>

#include <ZarrCodec.h>

#include <dravik/Error.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace quenza::omezarr {

namespace {

std::string systemReason(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

} // namespace

void writeWholeFile(const std::string& path, const uint8_t* bytes, size_t size)
{
    // "wb" creates the file, or truncates one that already exists.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw dravik::Error(fmt::format("OME-Zarr writer: {} could not be created: {}", path, systemReason(errno)));
    }
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    // errno is saved right after fwrite, because fclose may overwrite it.
    const int writeError = errno;
    // Closing flushes: a full disk may only show here.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        throw dravik::Error(fmt::format("OME-Zarr writer: {} could not be written: {}", path,
                                        systemReason(written ? errno : writeError)));
    }
}

ChunkWriter::ChunkWriter(std::filesystem::path store, std::vector<ZarrArrayMeta> arrays, unsigned workers)
    : m_store(std::move(store))
    , m_arrays(std::move(arrays))
    , m_maxInFlight(2 * uint64_t(workers) + 2)
{
    for (unsigned i = 0; i < workers; ++i) {
        m_workers.emplace_back([this] { work(); });
    }
}

ChunkWriter::~ChunkWriter()
{
    stop();
}

void ChunkWriter::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        // Queued jobs that no worker has taken yet are dropped. When the destructor runs without
        // finish, those chunks are never written.
        m_queue.clear();
    }
    m_changed.notify_all();
    for (std::thread& worker : m_workers) {
        // The joinable check lets stop run a second time, from the destructor after finish,
        // without joining threads twice.
        if (worker.joinable()) {
            worker.join();
        }
    }
}

// Runs with m_mutex held, from submit and finish. It sets m_stopping and empties the queue so the
// workers exit. m_error stays set, so every later call rethrows the same error.
void ChunkWriter::rethrowIfFailed()
{
    if (m_error) {
        std::exception_ptr error = m_error;
        m_stopping = true;
        m_queue.clear();
        m_changed.notify_all();
        std::rethrow_exception(error);
    }
}

void ChunkWriter::makeFolderFor(const std::filesystem::path& file)
{
    const std::string folder = file.parent_path().string();
    // Each folder is created once per writer. create_directories also creates any missing parents.
    if (m_folders.count(folder) != 0) {
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        throw dravik::Error(
            fmt::format("OME-Zarr writer: folder {} could not be created: {}", folder, error.message()));
    }
    m_folders.insert(folder);
}

void ChunkWriter::submit(uint32_t level, const std::vector<uint64_t>& index, std::vector<uint8_t> bytes)
{
    // Chunk files lie at store/level/chunk key. With the '/' separator the key itself holds
    // folders, so the folder is found from each file's path.
    std::filesystem::path file = m_store / std::to_string(level) / m_arrays.at(level).chunkKey(index);
    makeFolderFor(file);
    std::unique_lock<std::mutex> lock(m_mutex);
    // An error also ends the wait, so the caller rethrows instead of waiting for room that may
    // never come.
    m_changed.wait(lock, [this] { return m_error || m_inFlight < m_maxInFlight; });
    rethrowIfFailed();
    m_queue.push_back(Job{level, file.string(), std::move(bytes)});
    // m_inFlight counts both queued jobs and jobs being written. It only drops once a write ends.
    ++m_inFlight;
    m_peakInFlight = std::max(m_peakInFlight, m_inFlight);
    m_changed.notify_all();
}

void ChunkWriter::finish()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_error || m_inFlight == 0; });
        rethrowIfFailed();
    }
    stop();
}

void ChunkWriter::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // m_stopping is checked before the queue, so a stopping worker leaves any remaining
            // jobs untaken.
            if (m_stopping) {
                return;
            }
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        std::exception_ptr error;
        try {
            writeJob(job);
        } catch (...) {
            // Any exception is caught here, so the worker keeps running. Only the first error is
            // recorded.
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_inFlight;
        if (error && !m_error) {
            m_error = error;
        }
        // This wakes a submit waiting for room, finish waiting for zero jobs, and the other
        // workers.
        m_changed.notify_all();
    }
}

void ChunkWriter::writeJob(const Job& job) const
{
    const ZarrArrayMeta& array = m_arrays[job.level];
    const std::vector<uint8_t> stored =
        compressChunk(array.compressor, job.bytes.data(), job.bytes.size(), array.dtype.type.byteCount());
    writeWholeFile(job.path, stored.data(), stored.size());
}

} // namespace quenza::omezarr
