/*
 * Builds reference volumes and VXT files for the tests, and wraps storages and images so that
 * their reads can be counted. A Volume is filled by makeVolume and halved into coarser levels by
 * levelOf. tilesInFileOrder lists its tiles, and dataFile and headerText write them out;
 * writeFixture puts the two files in a per-process temporary folder. CountingStorage hands out
 * CountingRandomAccess objects that all share one read counter and one ReaderThreads set.
 * CountingImage counts the voxels it serves and can fail from a chosen read onwards. The remaining
 * helpers move bytes in and out of storages, catch error messages and count the process's threads.
 */
#pragma once

// Volumes, headers and data files for the VXT tests, built independently of the
// plug-in's own numbering: tile ids come from a Morton code computed here.

#include <dravik/dravik.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace quenza::vxt::test {

using Size3 = std::array<uint64_t, 3>;

/// A volume in memory, dimension 0 fastest.
struct Volume {
    // Extent along dimensions 0, 1 and 2. bytes holds count() elements of type.
    Size3 size{};
    dravik::DataType type;
    std::vector<uint8_t> bytes;

    uint64_t elementBytes() const { return type.byteCount(); }
    uint64_t count() const { return size[0] * size[1] * size[2]; }
    // Byte address of a voxel. For size (4, 3, 2) and 2-byte elements, (1, 2, 1) is at ((1 * 3 +
    // 2) * 4 + 1) * 2 = 42. Nothing checks bounds, so callers keep coordinates inside size.
    const uint8_t* at(uint64_t x, uint64_t y, uint64_t z) const
    {
        return bytes.data() + ((z * size[1] + y) * size[0] + x) * elementBytes();
    }
    uint8_t* at(uint64_t x, uint64_t y, uint64_t z)
    {
        return bytes.data() + ((z * size[1] + y) * size[0] + x) * elementBytes();
    }
    // Allocates a fresh image and copies the bytes into it, so later changes to the Volume do not
    // reach the image.
    std::shared_ptr<dravik::ImageView> image() const
    {
        auto view = dravik::ImageViewFactory::allocate({size[0], size[1], size[2]}, type);
        std::memcpy(view->buffer(), bytes.data(), bytes.size());
        return view;
    }
};

/// A volume whose voxel bytes follow `seed`, different at every position.
inline Volume makeVolume(Size3 size, dravik::DataType type, uint32_t seed = 1)
{
    Volume v{size, type, {}};
    v.bytes.resize(v.count() * v.elementBytes());
    // The seed is mixed into the starting state. Each byte then takes the top 8 bits of the state
    // after one multiply-and-add step, so different seeds give different volumes.
    uint32_t x = seed * 2654435761u + 12345u;
    for (uint8_t& b : v.bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    if (type.isFloatingPoint()) {
        // Keep floats finite and ordered: small integers as floats.
        auto* f = reinterpret_cast<float*>(v.bytes.data());
        for (uint64_t i = 0; i < v.count(); ++i) {
            // Element i becomes ((i * 7919 + seed) % 2001 - 1000) / 4, a multiple of 0.25 between
            // -250 and 250. With seed 1, element 0 is -999 / 4 = -249.75.
            f[i] = static_cast<float>(static_cast<int>((i * 7919u + seed) % 2001) - 1000) / 4.0f;
        }
    }
    return v;
}

/// Every second voxel of `v` on every axis.
inline Volume halve(const Volume& v)
{
    // Each side rounds up, so an odd side keeps its last voxel: a side of 5 becomes 3, taken from
    // coordinates 0, 2 and 4.
    Volume h{{(v.size[0] + 1) / 2, (v.size[1] + 1) / 2, (v.size[2] + 1) / 2}, v.type, {}};
    h.bytes.resize(h.count() * h.elementBytes());
    for (uint64_t z = 0; z < h.size[2]; ++z) {
        for (uint64_t y = 0; y < h.size[1]; ++y) {
            for (uint64_t x = 0; x < h.size[0]; ++x) {
                std::memcpy(h.at(x, y, z), v.at(2 * x, 2 * y, 2 * z), v.elementBytes());
            }
        }
    }
    return h;
}

// Level 0 is a copy of v, and each further level halves the previous one. Level 2 of a 5-voxel
// side therefore has 2 voxels (5, then 3, then 2).
inline Volume levelOf(const Volume& v, uint64_t level)
{
    Volume r = v;
    for (uint64_t k = 0; k < level; ++k) {
        r = halve(r);
    }
    return r;
}

// Interleaves the low 21 bits of the three coordinates: x goes in bits 0, 3, 6 and so on, y one
// bit above and z two above, filling 63 bits. morton(1, 1, 0) is 3 and morton(2, 0, 0) is 8.
inline uint64_t morton(uint64_t x, uint64_t y, uint64_t z)
{
    uint64_t code = 0;
    for (uint64_t bit = 0; bit < 21; ++bit) {
        code |= ((x >> bit) & 1) << (3 * bit);
        code |= ((y >> bit) & 1) << (3 * bit + 1);
        code |= ((z >> bit) & 1) << (3 * bit + 2);
    }
    return code;
}

// Quotient rounded up, so ceilDiv(100, 64) is 2.
inline uint64_t ceilDiv(uint64_t a, uint64_t b)
{
    return (a + b - 1) / b;
}

/// A tile of a level, with its grid-wide file id.
struct TileRef {
    uint64_t level;
    Size3 position;
    uint64_t fileId;
};

/// Every tile of the volume, in file-id order: coarsest level first, Morton order within a level.
inline std::vector<TileRef> tilesInFileOrder(Size3 size, Size3 tile)
{
    // Tiles per axis at full resolution.
    Size3 t{ceilDiv(size[0], tile[0]), ceilDiv(size[1], tile[1]), ceilDiv(size[2], tile[2])};
    uint64_t levels = 1;
    // Levels are added until 2^(levels - 1) covers the largest tile count, so the coarsest level
    // has one tile per axis. 5 tiles need 4 levels, since 8 is the first power of two at least 5.
    while ((uint64_t(1) << (levels - 1)) < std::max({t[0], t[1], t[2]})) {
        ++levels;
    }
    std::vector<TileRef> all;
    // k counts down from levels - 1 to 0, so file ids start with the coarsest level.
    for (uint64_t k = levels; k-- > 0;) {
        // This is ceil(t / 2^k), which equals the tile count of the level-k volume, because
        // halving also rounds up. With 5 tiles at full resolution, k = 1 gives (4 >> 1) + 1 = 3.
        Size3 g{((t[0] - 1) >> k) + 1, ((t[1] - 1) >> k) + 1, ((t[2] - 1) >> k) + 1};
        std::vector<TileRef> level;
        for (uint64_t z = 0; z < g[2]; ++z) {
            for (uint64_t y = 0; y < g[1]; ++y) {
                for (uint64_t x = 0; x < g[0]; ++x) {
                    level.push_back({k, {x, y, z}, 0});
                }
            }
        }
        // Sorting by Morton code puts each level in Z order before ids are handed out.
        std::sort(level.begin(), level.end(), [](const TileRef& a, const TileRef& b) {
            return morton(a.position[0], a.position[1], a.position[2])
                < morton(b.position[0], b.position[1], b.position[2]);
        });
        for (TileRef& r : level) {
            // Ids keep counting across levels, so the first tile of a finer level follows the last
            // tile of the coarser one.
            r.fileId = all.size();
            all.push_back(r);
        }
    }
    return all;
}

/// The bytes of one full tile of `level` (zero outside the clipped region).
inline std::vector<uint8_t> tileBytes(const Volume& level, Size3 position, Size3 tile)
{
    const uint64_t eb = level.elementBytes();
    // Zero-filled, so the part of an edge tile that lies past the level's size stays zero.
    std::vector<uint8_t> out(tile[0] * tile[1] * tile[2] * eb, 0);
    for (uint64_t z = 0; z < tile[2]; ++z) {
        for (uint64_t y = 0; y < tile[1]; ++y) {
            for (uint64_t x = 0; x < tile[0]; ++x) {
                const uint64_t gx = position[0] * tile[0] + x, gy = position[1] * tile[1] + y,
                               gz = position[2] * tile[2] + z;
                // Voxels outside the level are skipped one by one rather than clipped per row.
                if (gx < level.size[0] && gy < level.size[1] && gz < level.size[2]) {
                    std::memcpy(out.data() + ((z * tile[1] + y) * tile[0] + x) * eb, level.at(gx, gy, gz), eb);
                }
            }
        }
    }
    return out;
}

// Writes value little-endian at offset; out must already hold offset + 8 bytes. 0x0102 gives the
// bytes 02 01 followed by six zeros.
inline void putU64(std::vector<uint8_t>& out, uint64_t offset, uint64_t value)
{
    for (int i = 0; i < 8; ++i) {
        out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Inverse of putU64: starting from in[7], each shift moves the bytes read so far up, so in[7] ends
// as the most significant byte.
inline uint64_t getU64(const uint8_t* in)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | in[i];
    }
    return v;
}

/// The data file of `v`: uncompressed tiles at their slots, or a table followed by
/// the compressed tiles stored in reverse file-id order.
inline std::vector<uint8_t> dataFile(const Volume& v, Size3 tile, bool compressed)
{
    const auto tiles = tilesInFileOrder(v.size, tile);
    // Each level volume is computed once and reused for all of its tiles.
    std::map<uint64_t, Volume> levels;
    for (const TileRef& r : tiles) {
        if (levels.count(r.level) == 0) {
            levels.emplace(r.level, levelOf(v, r.level));
        }
    }
    const uint64_t tileSize = tile[0] * tile[1] * tile[2] * v.elementBytes();
    std::vector<uint8_t> out;
    if (!compressed) {
        // Uncompressed: every tile has a full-size slot at fileId * tileSize, with edge tiles
        // padded with zeros.
        out.resize(tiles.size() * tileSize);
        for (const TileRef& r : tiles) {
            const auto bytes = tileBytes(levels.at(r.level), r.position, tile);
            std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(r.fileId * tileSize));
        }
        return out;
    }
    // Compressed: a 24-byte entry per tile (offset, compressed length, then zero) is reserved
    // first. Tiles are then appended from the last file id down, so each entry's offset is the
    // file size just before its tile is appended. With a single tile that offset is 24.
    out.resize(tiles.size() * 24);
    for (auto it = tiles.rbegin(); it != tiles.rend(); ++it) {
        const auto bytes = tileBytes(levels.at(it->level), it->position, tile);
        std::vector<uint8_t> packed(compressBound(bytes.size()));
        uLongf length = packed.size();
        // Compressed with zlib at level 6, the Level that headerText announces.
        compress2(packed.data(), &length, bytes.data(), bytes.size(), 6);
        putU64(out, it->fileId * 24, out.size());
        putU64(out, it->fileId * 24 + 8, length);
        putU64(out, it->fileId * 24 + 16, 0);
        out.insert(out.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(length));
    }
    return out;
}

// The header's word for each data type; a type with no word gives "unknown".
inline std::string typeWord(const dravik::DataType& type)
{
    switch (type.id()) {
    case dravik::DataTypeId::UINT8: return "byte";
    case dravik::DataTypeId::UINT16: return "short";
    case dravik::DataTypeId::UINT32: return "integer32";
    case dravik::DataTypeId::INT8: return "signed_byte";
    case dravik::DataTypeId::INT16: return "signed_short";
    case dravik::DataTypeId::INT32: return "signed_integer32";
    case dravik::DataTypeId::FLOAT: return "float";
    default: return "unknown";
    }
}

/// A header text; `extra` is inserted before the closing root tag.
inline std::string headerText(Size3 size, const std::string& type, Size3 tile, const std::string& dataName,
                              const std::string& extra = "", uint64_t tileInfos = 0)
{
    // Elements come in a fixed order. NumSignificantBits, Min and Max are written as 8, 0 and 255
    // whatever the type.
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<VolumeInformation>\n"
                       "\t<WordFormat>LittleEndian</WordFormat>\n";
    text += "\t<Size><U>" + std::to_string(size[0]) + "</U><V>" + std::to_string(size[1]) + "</V><W>"
        + std::to_string(size[2]) + "</W></Size>\n";
    text += "\t<DataType>" + type + "</DataType>\n";
    text += "\t<TileSize><U>" + std::to_string(tile[0]) + "</U><V>" + std::to_string(tile[1]) + "</V><W>"
        + std::to_string(tile[2]) + "</W></TileSize>\n";
    text += "\t<DataFilename>" + dataName + "</DataFilename>\n";
    text += "\t<NumSignificantBits>8</NumSignificantBits>\n\t<Min>0</Min>\n\t<Max>255</Max>\n";
    // The TileCompression element is written only when a tile count is given.
    if (tileInfos != 0) {
        text += "\t<TileCompression><Compressor>GzipDataCompressor</Compressor><Level>6</Level><NumTileInfos>"
            + std::to_string(tileInfos) + "</NumTileInfos></TileCompression>\n";
    }
    text += extra + "</VolumeInformation>\n";
    return text;
}

inline void putResource(dravik::DataStorage& storage, const std::string& name, const std::vector<uint8_t>& bytes)
{
    // On a short write the gtest ASSERT returns from this helper, not from the calling test.
    auto stream = storage.openStreamAccess(name, dravik::StreamAccessCapability::WRITE);
    ASSERT_EQ(stream->write(bytes.size(), bytes.data()), bytes.size());
    stream->flush();
}

inline void putResource(dravik::DataStorage& storage, const std::string& name, const std::string& text)
{
    putResource(storage, name, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::vector<uint8_t> resourceBytes(dravik::DataStorage& storage, const std::string& name)
{
    auto random = storage.openRandomAccess(name, dravik::RandomAccessCapability::READ);
    std::vector<uint8_t> bytes(random->size());
    // An empty resource skips the read and gives an empty vector.
    if (!bytes.empty()) {
        random->read(0, bytes.size(), bytes.data());
    }
    return bytes;
}

/// Counts the reads of the random accesses it hands out.
/// The threads that read through an access.
struct ReaderThreads {
    // Distinct ids of the threads that called add, guarded by the mutex so that concurrent readers
    // can record themselves.
    std::mutex mutex;
    std::set<std::thread::id> ids;

    void add()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ids.insert(std::this_thread::get_id());
    }
    size_t count()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return ids.size();
    }
};

class CountingRandomAccess : public dravik::RandomAccess {
public:
    // reads and threads are shared with the storage that made this access, so the counts of all
    // its accesses add up in one place.
    CountingRandomAccess(std::shared_ptr<dravik::RandomAccess> source, std::shared_ptr<std::atomic<uint64_t>> reads,
                         std::shared_ptr<ReaderThreads> threads)
        : m_source(std::move(source))
        , m_reads(std::move(reads))
        , m_threads(std::move(threads))
    {
    }
    std::shared_ptr<dravik::DataStorage> storage() const override { return m_source->storage(); }
    std::string resourceId() const override { return m_source->resourceId(); }
    // Reports only READ, whatever the wrapped access offers.
    dravik::RandomAccessCapabilitySet capabilities() const override { return dravik::RandomAccessCapability::READ; }
    uint64_t size() const override { return m_source->size(); }
    uint64_t read(uint64_t offset, uint64_t size, void* dst) override
    {
        // Each call is counted before delegating, so a read that fails is still counted.
        ++*m_reads;
        m_threads->add();
        return m_source->read(offset, size, dst);
    }

private:
    std::shared_ptr<dravik::RandomAccess> m_source;
    std::shared_ptr<std::atomic<uint64_t>> m_reads;
    std::shared_ptr<ReaderThreads> m_threads;
};

/// A stream that reports another storage as its own.
class StreamInStorage : public dravik::StreamAccess {
public:
    // Holds the storage weakly, so a stream does not keep its storage alive; storage() returns
    // null once the storage is gone.
    StreamInStorage(std::shared_ptr<dravik::StreamAccess> source, std::weak_ptr<dravik::DataStorage> storage)
        : m_source(std::move(source))
        , m_storage(std::move(storage))
    {
    }
    std::shared_ptr<dravik::DataStorage> storage() const override { return m_storage.lock(); }
    std::string resourceId() const override { return m_source->resourceId(); }
    // Passes on only the READ, WRITE and SEEK bits of the wrapped stream's capabilities.
    dravik::StreamAccessCapabilitySet capabilities() const override
    {
        return m_source->capabilities()
            & dravik::StreamAccessCapabilitySet{dravik::StreamAccessCapability::READ,
                                                dravik::StreamAccessCapability::WRITE,
                                                dravik::StreamAccessCapability::SEEK};
    }
    bool eof() const override { return m_source->eof(); }
    bool fail() const override { return m_source->fail(); }
    uint64_t read(uint64_t size, void* dst) override { return m_source->read(size, dst); }
    uint64_t write(uint64_t size, const void* src) override { return m_source->write(size, src); }
    void flush() override { m_source->flush(); }
    uint64_t tell() const override { return m_source->tell(); }
    void seek(int64_t offset, dravik::SeekOrigin origin) override { m_source->seek(offset, origin); }

private:
    std::shared_ptr<dravik::StreamAccess> m_source;
    std::weak_ptr<dravik::DataStorage> m_storage;
};

/// A storage in memory whose random accesses count their reads.
class CountingStorage : public dravik::DataStorage, public std::enable_shared_from_this<CountingStorage> {
public:
    // Wraps an in-memory storage. Its streams report this storage as theirs, and its random
    // accesses add to m_reads and m_readers.
    std::string location() const override { return "counting"; }
    bool exists(const std::string& id) const override { return m_inner->exists(id); }
    std::shared_ptr<dravik::StreamAccess> openStreamAccess(const std::string& id,
                                                           dravik::StreamAccessCapabilitySet caps) override
    {
        // weak_from_this is empty unless this object is owned by a shared_ptr, so a
        // CountingStorage must be made with make_shared for its streams to report it.
        return std::make_shared<StreamInStorage>(m_inner->openStreamAccess(id, caps), weak_from_this());
    }
    std::shared_ptr<dravik::RandomAccess> openRandomAccess(const std::string& id,
                                                           dravik::RandomAccessCapabilitySet caps) override
    {
        return std::make_shared<CountingRandomAccess>(m_inner->openRandomAccess(id, caps), m_reads, m_readers);
    }
    bool remove(const std::string& id) override { return m_inner->remove(id); }

    // All three are shared by every access this storage hands out.
    std::shared_ptr<dravik::DataStorage> m_inner = dravik::DataStorageFactory::createInMemory();
    std::shared_ptr<std::atomic<uint64_t>> m_reads = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<ReaderThreads> m_readers = std::make_shared<ReaderThreads>();
};

/// The packed bytes of `region` of `v`.
inline std::vector<uint8_t> regionBytes(const Volume& v, Size3 origin, Size3 size)
{
    // Copies row by row, each row contiguous because dimension 0 is fastest. origin plus size must
    // lie inside v.
    std::vector<uint8_t> out;
    for (uint64_t z = 0; z < size[2]; ++z) {
        for (uint64_t y = 0; y < size[1]; ++y) {
            const uint8_t* row = v.at(origin[0], origin[1] + y, origin[2] + z);
            out.insert(out.end(), row, row + size[0] * v.elementBytes());
        }
    }
    return out;
}

inline std::vector<uint8_t> readAll(dravik::ImageView& view)
{
    // Reads the view's whole shape into one buffer of byteCount bytes.
    std::vector<uint8_t> out(view.byteCount());
    view.readRegion(dravik::RegionXu64::fullRegion(view.shape()), out.data());
    return out;
}

// Returns the message of a dravik::Error, or "(no error)" when none is thrown; other exceptions
// pass through.
inline std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const dravik::Error& e) {
        return e.what();
    }
    return "(no error)";
}

/// A folder of its own for each test, where volumes are written byte by byte, without the
/// plug-in, as `writeFixture` does.
class VolumeFolderTest : public ::testing::Test {
protected:
    // The folder is created before each test and removed after it, so each test starts from an
    // empty folder even though the name depends only on the process id.
    void SetUp() override { std::filesystem::create_directories(m_dir); }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    /// A small volume written byte by byte, without the plug-in.
    std::string writeFixture(const Volume& volume, Size3 tile, bool compressed, const std::string& name = "in")
    {
        // The header names the data file as name + ".dat" and, when compressed, announces one tile
        // info per tile.
        const std::string header = m_dir + "/" + name + ".vxt";
        std::ofstream(header) << headerText(volume.size, typeWord(volume.type), tile, name + ".dat", "",
                                            compressed ? tilesInFileOrder(volume.size, tile).size() : 0);
        const auto data = dataFile(volume, tile, compressed);
        std::ofstream(m_dir + "/" + name + ".dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return header;
    }

    std::string m_dir = ::testing::TempDir() + "vxt_e2e_" + std::to_string(::getpid());
};

} // namespace quenza::vxt::test

namespace quenza::vxt::test {

/// An image in memory that counts the voxels it serves, and can fail its n-th read,
/// claim memory access, or carry a tiling info.
class CountingImage : public dravik::ImageView {
public:
    // memoryAccess only changes the capabilities reported.
    explicit CountingImage(std::shared_ptr<dravik::ImageView> source, bool memoryAccess = false)
        : m_source(std::move(source))
        , m_memoryAccess(memoryAccess)
    {
    }
    dravik::ImageCapabilitySet capabilities() const override
    {
        return m_memoryAccess
            ? dravik::ImageCapabilitySet{dravik::ImageCapability::READ, dravik::ImageCapability::MEMORY_ACCESS}
            : dravik::ImageCapabilitySet{dravik::ImageCapability::READ};
    }
    const dravik::VectorXu64& shape() const override { return m_source->shape(); }
    dravik::DataType dataType() const override { return m_source->dataType(); }
    std::shared_ptr<const dravik::ImageProperties> properties() const override { return m_source->properties(); }
    // The read is counted first, so failed reads count too. Once m_failAt is set, that read and
    // every later one throws FailedRead. Voxels are added before the wrapped read runs.
    void readRegion(const dravik::RegionXu64& region, void* dst) override
    {
        const uint64_t n = ++m_reads;
        if (m_failAt != 0 && n >= m_failAt) {
            throw FailedRead("read " + std::to_string(n) + " failed");
        }
        m_voxels += region.elementCount();
        m_source->readRegion(region, dst);
    }
    using dravik::ImageView::extension;
    // Returns m_tiling under the tiling-info id when one is set; every other id goes to the base
    // class.
    std::shared_ptr<dravik::Extension> extension(size_t id) override
    {
        if (m_tiling && id == dravik::TilingInfoExtension::EXTENSION_ID) {
            return m_tiling;
        }
        return dravik::ImageView::extension(id);
    }

    /// The error of a failed read, of a type of its own.
    class FailedRead : public dravik::Error {
    public:
        using dravik::Error::Error;
    };

    // Public, so tests can set m_failAt and m_tiling and read the counters directly; the counters
    // are atomic.
    std::shared_ptr<dravik::ImageView> m_source;
    bool m_memoryAccess;
    std::atomic<uint64_t> m_reads{0};
    std::atomic<uint64_t> m_voxels{0};
    // 0 means no read fails.
    uint64_t m_failAt = 0;
    std::shared_ptr<dravik::Extension> m_tiling;
};

/// A tiling info that only reports a tile size.
class FixedTiling : public dravik::TilingInfoExtension {
public:
    // Gives only a maximum tile size: the tile count is 0, the grid is empty and readTile does
    // nothing. That is enough for code that only asks for the tile size.
    explicit FixedTiling(dravik::VectorXu64 tile)
        : m_tile(std::move(tile))
    {
    }
    dravik::VectorXu64 maxTileSize() const override { return m_tile; }
    uint64_t tileCount() const override { return 0; }
    dravik::RegionXu64 tileRegion(uint64_t) const override { return {}; }
    const dravik::ArrayX<uint64_t>& tilingGrid() const override { return m_grid; }
    void readTile(uint64_t, void*) override { }
    dravik::ImageView* image() const override { return nullptr; }

private:
    dravik::VectorXu64 m_tile;
    dravik::ArrayX<uint64_t> m_grid;
};

// Opens the named resource as a write stream.
inline std::shared_ptr<dravik::StreamAccess> output(dravik::DataStorage& storage, const std::string& name)
{
    return storage.openStreamAccess(name, dravik::StreamAccessCapability::WRITE);
}

// Opens the named resource as a read stream.
inline std::shared_ptr<dravik::StreamAccess> input(dravik::DataStorage& storage, const std::string& name)
{
    return storage.openStreamAccess(name, dravik::StreamAccessCapability::READ);
}

// The whole resource as text, byte for byte.
inline std::string resourceText(dravik::DataStorage& storage, const std::string& name)
{
    const auto bytes = resourceBytes(storage, name);
    return std::string(bytes.begin(), bytes.end());
}

/// Threads of this process.
inline size_t threadCount()
{
    // A sanitizer runtime starts a thread of its own with the process's first new thread:
    // start one before counting, so that counts before and after a pipeline compare.
    static const bool runtimeStarted = [] {
        // The static initialiser runs this once per process, before the first count.
        std::thread([] {}).join();
        return true;
    }();
    (void)runtimeStarted;
    auto count = [] {
        size_t n = 0;
        // Each entry of /proc/self/task is one thread of this process, so the count needs that
        // directory to exist.
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
            ++n;
        }
        return n;
    };
    // A joined thread can still be listed for a moment while the kernel finishes its exit:
    // the count is the one that holds for a few milliseconds.
    size_t last = count();
    // Samples every 2 ms, up to 200 times (about 400 ms), and returns the first count equal to the
    // one before it. If no count settles, it returns the last sample.
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const size_t now = count();
        if (now == last) {
            return now;
        }
        last = now;
    }
    return last;
}

} // namespace quenza::vxt::test
