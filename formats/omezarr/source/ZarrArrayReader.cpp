/*
 * Reads a region of a zarr version 2 array from its chunk files in a folder into a caller's
 * buffer. Zarr lists dimensions slowest first while dravik lists them fastest first. The
 * constructor therefore reverses shape, chunk shape and chunk counts, and chunkPath reverses
 * indices back when naming files. read plans which chunks a region meets and shares them among
 * worker threads. Each worker finds or decodes a chunk and copies its overlap into place, or
 * writes the fill value where the chunk file is absent. Chunks that a read uses only partly go
 * into a shared cache so that neighbouring reads can reuse them.
 */
#include <ZarrArrayReader.h>

#include <ChunkCache.h>

#include <ZarrCodec.h>

#include <common/ShareOut.h>

#include <dravik/DataConverter.h>
#include <dravik/Error.h>
#include <dravik/RandomAccessFactory.h>
#include <dravik/RegionCopier.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace quenza::omezarr {

namespace fs = std::filesystem;

namespace {

// Turns zarr order into dravik order, for example {10, 20, 30} into {30, 20, 10}.
dravik::VectorXu64 reversed(const std::vector<uint64_t>& values)
{
    dravik::VectorXu64 v(values.size());
    std::copy(values.rbegin(), values.rend(), v.begin());
    return v;
}

// Writes `element` over a box of the destination: one row made once, copied to every row.
void fillBox(const dravik::Indexer& destination, const dravik::VectorXu64& origin, const dravik::VectorXu64& size,
             const std::vector<uint8_t>& element, uint8_t* out)
{
    const size_t n = size.size();
    const uint64_t elementBytes = element.size();
    // Dimension 0 is written as one contiguous row, since the odometer below never advances it.
    std::vector<uint8_t> row(size[0] * elementBytes);
    for (uint64_t i = 0; i < size[0]; ++i) {
        std::memcpy(row.data() + i * elementBytes, element.data(), elementBytes);
    }
    const dravik::VectorXu64& strides = destination.strides();
    dravik::VectorXu64 counter(n, 0);
    for (;;) {
        uint64_t offset = 0;
        for (size_t d = 0; d < n; ++d) {
            offset += (origin[d] + counter[d]) * strides[d];
        }
        std::memcpy(out + offset, row.data(), row.size());
        // Advances dimensions 1 and up like an odometer. Once every one of them has wrapped, the
        // box is complete, so size {4, 2, 3} takes 6 row copies.
        size_t d = 1;
        for (; d < n && ++counter[d] == size[d]; ++d) {
            counter[d] = 0;
        }
        if (d >= n) {
            return;
        }
    }
}

// The chunks one plane of dimensions 0 and 1 meets.
uint64_t planeChunks(const dravik::VectorXu64& counts)
{
    // For example, counts {4, 3, 10} give 12, and a one-dimensional array gives counts[0].
    return counts.size() < 2 ? counts[0] : counts[0] * counts[1];
}

} // namespace

/// What one thread keeps from chunk to chunk: the stored bytes and the decoded chunk.
struct ZarrArrayReader::ChunkBuffers {
    // Raw file bytes of a compressed chunk, reused from chunk to chunk.
    std::vector<uint8_t> stored;
    // The chunk in host byte order, laid out as m_chunkIndexer describes.
    std::vector<uint8_t> decoded;
    /// The cached chunk being copied out, kept alive while it is.
    ChunkCache::Chunk cached;
};

/// The chunks a read touches, in dravik's order, and where their elements go.
struct ZarrArrayReader::ReadPlan {
    // The region being read, in dravik order.
    dravik::RegionXu64 region;
    // Layout of the caller's buffer, sized to the region.
    dravik::Indexer destination;
    // Index of the first chunk met in each dimension.
    dravik::VectorXu64 first;
    // How many chunks the region meets in each dimension.
    dravik::VectorXu64 counts;
    // Product of counts: the number of chunk tasks the workers share.
    uint64_t chunkCount = 1;
};

// The cache's capacity comes from the number of chunks in one plane of dimensions 0 and 1 and from
// the bytes per chunk.
ZarrArrayReader::ZarrArrayReader(fs::path folder, ZarrArrayMeta meta)
    : m_folder(std::move(folder))
    , m_meta(std::move(meta))
    , m_shape(reversed(m_meta.shape))
    , m_chunkShape(reversed(m_meta.chunks))
    , m_chunkIndexer(m_chunkShape, m_meta.dtype.type)
    , m_fill(fillBytes(m_meta))
    , m_chunkCounts(reversed(m_meta.chunkCounts()))
    , m_cache(std::make_unique<ChunkCache>(ChunkCache::capacityFor(planeChunks(m_chunkCounts), m_meta.chunkBytes())))
{
}

ZarrArrayReader::~ZarrArrayReader() = default;

uint64_t ZarrArrayReader::maxStoredBytes(uint64_t chunkBytes)
{
    // Decoded size plus a sixteenth plus 1 MiB, so a 1 MiB chunk allows 2162688 stored bytes.
    return chunkBytes + chunkBytes / 16 + (uint64_t(1) << 20);
}

unsigned ZarrArrayReader::readWorkers(uint64_t chunkCount, uint64_t chunkBytes, unsigned hardwareThreads)
{
    // chunkCount × chunkBytes < PARALLEL_READ_MIN_BYTES, without the product.
    const bool little = chunkBytes == 0 || chunkCount <= (PARALLEL_READ_MIN_BYTES - 1) / chunkBytes;
    // Stays on one thread for a single core, a single chunk or a small total.
    if (hardwareThreads <= 1 || chunkCount < 2 || little) {
        return 1;
    }
    // Each worker may hold one decoded and one stored chunk at once. The budget bounds the worker
    // count, though never below one.
    const uint64_t perThread = chunkBytes + maxStoredBytes(chunkBytes);
    const uint64_t affordable = std::max<uint64_t>(1, READ_BUFFER_BUDGET / perThread);
    return static_cast<unsigned>(std::min<uint64_t>({hardwareThreads, MAX_READ_WORKERS, chunkCount, affordable}));
}

ZarrArrayReader::ReadPlan ZarrArrayReader::planRead(const dravik::RegionXu64& region) const
{
    // Chunk indices run from origin / chunk to (origin + size - 1) / chunk. Origin 100, size 300
    // and chunk 128 give first 0, last 3 and count 4.
    ReadPlan plan{region, dravik::Indexer(region.size(), dataType()), {}, {}, 1};
    plan.first = dravik::VectorXu64(m_shape.size());
    plan.counts = dravik::VectorXu64(m_shape.size());
    for (size_t d = 0; d < m_shape.size(); ++d) {
        plan.first[d] = region.origin()[d] / m_chunkShape[d];
        plan.counts[d] = (region.origin()[d] + region.size()[d] - 1) / m_chunkShape[d] - plan.first[d] + 1;
        plan.chunkCount *= plan.counts[d];
    }
    return plan;
}

void ZarrArrayReader::read(const dravik::RegionXu64& region, void* dst) const
{
    // Checked before planning, so planRead and readChunk can rely on every chunk index lying
    // inside the array.
    if (region.dimensionCount() != m_shape.size() || !region.isInside(m_shape)) {
        throw dravik::InvalidArgument(
            fmt::format("Region {} is outside the array of shape ({})", region.toString(), m_shape.toString()));
    }
    // An empty region leaves dst untouched.
    if (region.isEmpty()) {
        return;
    }
    const ReadPlan plan = planRead(region);
    const unsigned workers = readWorkers(plan.chunkCount, m_meta.chunkBytes(), std::thread::hardware_concurrency());
    auto* out = static_cast<uint8_t*>(dst);
    // Each chunk fills its own part of the destination.
    common::shareOut(plan.chunkCount, workers, [&](const auto& next) {
        // Each worker gets its own buffers, so chunks decoded in parallel never share memory.
        ChunkBuffers buffers;
        for (uint64_t i = 0; next(i);) {
            readChunk(plan, i, buffers, out);
        }
    });
}

void ZarrArrayReader::readChunk(const ReadPlan& plan, uint64_t chunk, ChunkBuffers& buffers, uint8_t* out) const
{
    const size_t n = m_shape.size();
    dravik::VectorXu64 index(n);
    dravik::VectorXu64 chunkOrigin(n);
    for (size_t d = 0; d < n; ++d) {
        // Splits the chunk number dimension 0 first: with counts {4, 3}, chunk 7 is offset (3, 1)
        // from first.
        index[d] = plan.first[d] + chunk % plan.counts[d];
        chunk /= plan.counts[d];
        chunkOrigin[d] = index[d] * m_chunkShape[d];
    }
    const dravik::RegionXu64 overlap = dravik::RegionXu64(chunkOrigin, m_chunkShape).intersect(plan.region);
    const dravik::VectorXu64 target = overlap.origin() - plan.region.origin();
    const uint8_t* decoded = decodedChunk(index, isPartial(chunkOrigin, overlap), buffers);
    // A null result means the chunk file is absent, so the overlap gets the fill value.
    if (decoded == nullptr) {
        fillBox(plan.destination, target, overlap.size(), m_fill, out);
        return;
    }
    dravik::RegionCopier(m_chunkIndexer, overlap.origin() - chunkOrigin, plan.destination, target, overlap.size(),
                         dataType())
        .copy(decoded, out);
}

// Compares the overlap with the chunk's extent clipped at the array's end. An edge chunk read up
// to that end counts as whole: shape 300 and chunk 128 give the last chunk an extent of 44.
bool ZarrArrayReader::isPartial(const dravik::VectorXu64& chunkOrigin, const dravik::RegionXu64& overlap) const
{
    for (size_t d = 0; d < m_shape.size(); ++d) {
        if (overlap.size()[d] != std::min(m_chunkShape[d], m_shape[d] - chunkOrigin[d])) {
            return true;
        }
    }
    return false;
}

// Chunks a read uses whole are not kept: the next read of them is another part of the image.
const uint8_t* ZarrArrayReader::decodedChunk(const dravik::VectorXu64& index, bool partial, ChunkBuffers& buffers) const
{
    const uint64_t id = chunkId(index);
    // Holding the found chunk in buffers.cached keeps it alive during the copy, even if the cache
    // drops it meanwhile.
    if (m_cache->capacity() > 0 && (buffers.cached = m_cache->find(id))) {
        return buffers.cached->data();
    }
    if (!loadChunk(index, buffers)) {
        return nullptr;
    }
    if (!partial || m_cache->capacity() == 0) {
        // The decoded buffer is overwritten by this worker's next chunk, which is why it is
        // returned only when it is not cached.
        return buffers.decoded.data();
    }
    buffers.cached = std::make_shared<const std::vector<uint8_t>>(std::move(buffers.decoded));
    // Clears the moved-from vector so the next load allocates anew instead of reusing the cached
    // one.
    buffers.decoded = {};
    m_cache->insert(id, buffers.cached);
    return buffers.cached->data();
}

// Mixed-radix number with dimension 0 fastest: counts {4, 3} and index {1, 2} give 2 × 4 + 1 = 9.
// The result is distinct for each chunk in the array.
uint64_t ZarrArrayReader::chunkId(const dravik::VectorXu64& index) const
{
    uint64_t id = 0;
    for (size_t d = index.size(); d-- > 0;) {
        id = id * m_chunkCounts[d] + index[d];
    }
    return id;
}

fs::path ZarrArrayReader::chunkPath(const dravik::VectorXu64& chunk) const
{
    std::vector<uint64_t> key(chunk.size());
    // Reverses back to zarr order, so dravik index {5, 2, 0} becomes key "0.2.5" with '.'.
    std::copy(chunk.begin(), chunk.end(), key.rbegin());
    return m_folder / m_meta.chunkKey(key);
}

bool ZarrArrayReader::loadChunk(const dravik::VectorXu64& chunk, ChunkBuffers& buffers) const
{
    const fs::path path = chunkPath(chunk);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A missing file is not an error: the caller writes the fill value.
    if (status.type() == fs::file_type::not_found) {
        return false;
    }
    // Other status errors fall through to the open below.
    if (!ec && status.type() != fs::file_type::regular) {
        throw dravik::Error(fmt::format("Invalid chunk {}: it is not a file", path.string()));
    }
    const auto file = dravik::RandomAccessFactory::openFileRead(path.string());
    const uint64_t size = file->size();
    // The size is checked before any buffer is sized from it.
    checkStoredSize(path, size);
    const uint64_t chunkBytes = m_meta.chunkBytes();
    if (m_meta.compressor.id.empty()) {
        buffers.decoded.resize(chunkBytes);
        // checkStoredSize already made size equal chunkBytes here.
        readWhole(*file, path, buffers.decoded.data(), size);
    } else {
        buffers.stored.resize(size);
        readWhole(*file, path, buffers.stored.data(), size);
        buffers.decoded.resize(chunkBytes);
        decompressChunk(m_meta.compressor, buffers.stored.data(), size, buffers.decoded.data(), chunkBytes,
                        path.string());
    }
    if (m_meta.dtype.bigEndian) {
        // Reverses each element's bytes in place so the copy that follows sees host order.
        swapBytes(buffers.decoded.data());
    }
    return true;
}

uint64_t ZarrArrayReader::minStoredBytes(const Compressor& compressor, uint64_t chunkBytes)
{
    if (compressor.id.empty()) {
        return chunkBytes;
    }
    const uint64_t ratio = compressor.id == "blosc" ? MAX_BLOSC_RATIO : MAX_DEFLATE_RATIO;
    // Assumes a codec shrinks data by at most a fixed ratio, so a smaller file cannot hold a whole
    // chunk.
    return chunkBytes / ratio;
}

// Checked before anything is allocated: a chunk file must be able to hold a chunk, and
// may not be larger than any codec makes one.
void ZarrArrayReader::checkStoredSize(const fs::path& path, uint64_t size) const
{
    const uint64_t chunkBytes = m_meta.chunkBytes();
    const uint64_t least = minStoredBytes(m_meta.compressor, chunkBytes);
    const uint64_t most = m_meta.compressor.id.empty() ? chunkBytes : maxStoredBytes(chunkBytes);
    // Raw chunks must hold exactly chunkBytes; compressed ones must fall between the two bounds.
    if (size < least || size > most) {
        const std::string bounds =
            least == most ? fmt::format("holds {}", most) : fmt::format("is stored in {} to {}", least, most);
        throw dravik::Error(fmt::format("Invalid chunk {}: it holds {} bytes, where a chunk of {} bytes {} bytes",
                                        path.string(), size, chunkBytes, bounds));
    }
}

void ZarrArrayReader::readWhole(dravik::RandomAccess& file, const fs::path& path, uint8_t* bytes, uint64_t size)
{
    uint64_t done = 0;
    while (done < size) {
        // Reads can return fewer bytes than asked for, so the loop continues. A return of 0 means
        // the file ended early.
        const uint64_t got = file.read(done, size - done, bytes + done);
        if (got == 0) {
            throw dravik::Error(
                fmt::format("Cannot read chunk {}: it ended after {} of {} bytes", path.string(), done, size));
        }
        done += got;
    }
}

void ZarrArrayReader::swapBytes(uint8_t* chunk) const
{
    const dravik::DataType& type = m_meta.dtype.type;
    // The element count is the chunk's bytes divided by the element size.
    dravik::DataConverter::endianReverse(type, chunk, chunk, m_meta.chunkBytes() / type.byteCount());
}

} // namespace quenza::omezarr
