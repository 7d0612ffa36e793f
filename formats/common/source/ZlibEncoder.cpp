#include <common/ShareOut.h>
#include <common/ZlibEncoder.h>

#include <dravik/Error.h>

#include <fmt/format.h>

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <vector>

namespace quenza::common {

namespace {

constexpr size_t WINDOW = size_t(1) << 15;

struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

} // namespace

/// Each engine is made the first time it is needed: an encoder used for whole streams
/// never pays for the piece engine, and the other way round.
struct ZlibEncoder::Engines {
    // Level 1.
    std::unique_ptr<isal_zstream> fast;
    std::vector<uint8_t> fastLevelBuffer;
    // Levels 2 to 9.
    std::unique_ptr<libdeflate_compressor, FreeCompressor> whole;
    z_stream pieces{};
    bool piecesReady = false;

    ~Engines()
    {
        if (piecesReady) {
            deflateEnd(&pieces);
        }
    }
};

ZlibEncoder::ZlibEncoder(int level)
    : m_level(level)
    , m_engines(std::make_unique<Engines>())
{
    if (level < 1 || level > 9) {
        throw dravik::Error(fmt::format("Invalid level of compression {}: should be between 1 and 9", level));
    }
}

ZlibEncoder::~ZlibEncoder() = default;

size_t ZlibEncoder::bound(size_t size)
{
    // Incompressible input is the worst case of every engine: a few bytes for each block
    // (libdeflate ends blocks every 5000 bytes or more), the header, the checksum and a
    // closing empty block.
    return size + size / 512 + 1024;
}

void ZlibEncoder::header(int level, uint8_t out[2])
{
    // A 32 KiB window, deflate, and zlib's own hint of the level; the check bits make the
    // pair a multiple of 31.
    const unsigned hint = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const unsigned cmf = 0x78;
    unsigned flg = hint << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    out[0] = static_cast<uint8_t>(cmf);
    out[1] = static_cast<uint8_t>(flg);
}

namespace {

/// ISA-L's one-call encoder at its level 1, raw or with the zlib wrapper.
size_t fastCompress(isal_zstream& stream, std::vector<uint8_t>& levelBuffer, const uint8_t* input, size_t size,
                    bool zlibWrapper, bool last, uint8_t* output, size_t capacity)
{
    if (size > std::numeric_limits<uint32_t>::max()) {
        throw dravik::Error(fmt::format("Cannot compress {} bytes in one piece", size));
    }
    isal_deflate_stateless_init(&stream);
    levelBuffer.resize(ISAL_DEF_LVL1_DEFAULT);
    stream.level = 1;
    stream.level_buf = levelBuffer.data();
    stream.level_buf_size = static_cast<uint32_t>(levelBuffer.size());
    stream.gzip_flag = zlibWrapper ? IGZIP_ZLIB : IGZIP_DEFLATE;
    stream.end_of_stream = last ? 1 : 0;
    // A full flush ends a piece on a byte boundary and keeps the next one from looking back.
    stream.flush = last ? NO_FLUSH : FULL_FLUSH;
    stream.next_in = const_cast<uint8_t*>(input);
    stream.avail_in = static_cast<uint32_t>(size);
    stream.next_out = output;
    stream.avail_out = static_cast<uint32_t>(std::min<size_t>(capacity, std::numeric_limits<uint32_t>::max()));
    const int status = isal_deflate_stateless(&stream);
    if (status != COMP_OK) {
        throw dravik::Error(
            status == STATELESS_OVERFLOW
                ? fmt::format("{} bytes could not be compressed into the {} bytes meant to hold them", size, capacity)
                : fmt::format("Error during compression: status({})", status));
    }
    return stream.total_out;
}

} // namespace

size_t ZlibEncoder::compress(const uint8_t* input, size_t size, uint8_t* output, size_t capacity)
{
    Engines& engines = *m_engines;
    if (m_level == 1 && size <= std::numeric_limits<uint32_t>::max()) {
        if (!engines.fast) {
            engines.fast = std::make_unique<isal_zstream>();
        }
        return fastCompress(*engines.fast, engines.fastLevelBuffer, input, size, true, true, output, capacity);
    }
    if (!engines.whole) {
        engines.whole.reset(libdeflate_alloc_compressor(m_level));
        if (!engines.whole) {
            throw dravik::Error(fmt::format("No zlib compressor of level {} could be made", m_level));
        }
    }
    const size_t length = libdeflate_zlib_compress(engines.whole.get(), input, size, output, capacity);
    if (length == 0) {
        throw dravik::Error(
            fmt::format("{} bytes could not be compressed into the {} bytes meant to hold them", size, capacity));
    }
    return length;
}

size_t ZlibEncoder::compressPiece(const uint8_t* input, size_t size, const uint8_t* history, size_t historySize,
                                  bool last, uint8_t* output, size_t capacity)
{
    Engines& engines = *m_engines;
    if (m_level == 1) {
        if (!engines.fast) {
            engines.fast = std::make_unique<isal_zstream>();
        }
        return fastCompress(*engines.fast, engines.fastLevelBuffer, input, size, false, last, output, capacity);
    }
    z_stream& stream = engines.pieces;
    const int code = engines.piecesReady ? deflateReset(&stream)
                                         : deflateInit2(&stream, m_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (code != Z_OK) {
        throw dravik::Error(fmt::format("Error during compression: status({})", code));
    }
    engines.piecesReady = true;
    if (historySize > 0) {
        const size_t used = std::min(historySize, WINDOW);
        const int set = deflateSetDictionary(&stream, history + historySize - used, static_cast<uInt>(used));
        if (set != Z_OK) {
            throw dravik::Error(fmt::format("Error during compression: status({})", set));
        }
    }
    // zlib counts in 32 bits: a large piece goes in in parts.
    constexpr size_t STEP = size_t(1) << 30;
    size_t consumed = 0;
    size_t produced = 0;
    for (;;) {
        const size_t in = std::min(STEP, size - consumed);
        const bool final = consumed + in == size;
        stream.next_in = const_cast<Bytef*>(input + consumed);
        stream.avail_in = static_cast<uInt>(in);
        const size_t room = std::min(STEP, capacity - produced);
        stream.next_out = output + produced;
        stream.avail_out = static_cast<uInt>(room);
        // A sync flush ends the piece on a byte boundary with the stream still open.
        const int status = deflate(&stream, !final ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            throw dravik::Error(fmt::format("Error during compression: status({})", status));
        }
        consumed += in - stream.avail_in;
        produced += room - stream.avail_out;
        const bool done = final && stream.avail_in == 0 && (last ? status == Z_STREAM_END : stream.avail_out != 0);
        if (done) {
            return produced;
        }
        if (produced == capacity) {
            throw dravik::Error(
                fmt::format("{} bytes could not be compressed into the {} bytes meant to hold them", size, capacity));
        }
    }
}

uint64_t compressZlibStream(int level, uint64_t size, unsigned threads, const ZlibStreamInput& input,
                            const ZlibStreamOutput& output, size_t pieceSize)
{
    if (pieceSize == 0) {
        throw dravik::Error("Cannot compress in pieces of 0 bytes");
    }
    threads = std::max(1u, threads);
    if (size <= pieceSize) {
        // One piece: a whole stream from the one-call engine, on this thread.
        const size_t n = static_cast<size_t>(size);
        std::vector<uint8_t> scratch(n);
        const uint8_t* bytes = input(0, n, scratch.data());
        std::vector<uint8_t> compressed(ZlibEncoder::bound(n));
        ZlibEncoder encoder(level);
        const size_t length = encoder.compress(bytes, n, compressed.data(), compressed.size());
        output(compressed.data(), length);
        return length;
    }

    uint8_t head[2];
    ZlibEncoder::header(level, head);
    {
        const ZlibEncoder check(level); // refuses a level no piece can be made at before anything is written
    }
    output(head, 2);
    uint64_t total = 2;

    const uint64_t pieces = (size + pieceSize - 1) / pieceSize;
    const size_t batch = static_cast<size_t>(std::min<uint64_t>(pieces, uint64_t(threads) * 2));
    // A batch is written while the next one is compressed: one set of inputs, two of
    // outputs, each piece's length, compressed length and checksum kept with its output.
    struct Piece {
        std::unique_ptr<uint8_t[]> compressed;
        size_t length = 0;
        size_t produced = 0;
        uint32_t checksum = 0;
    };
    const size_t capacity = ZlibEncoder::bound(pieceSize);
    // Left uninitialised: an input in memory never touches its scratch piece.
    std::vector<std::unique_ptr<uint8_t[]>> scratch(batch);
    std::vector<Piece> sets[2] = {std::vector<Piece>(batch), std::vector<Piece>(batch)};
    for (size_t k = 0; k < batch; ++k) {
        scratch[k].reset(new uint8_t[pieceSize]);
        sets[0][k].compressed.reset(new uint8_t[capacity]);
        sets[1][k].compressed.reset(new uint8_t[capacity]);
    }
    std::vector<const uint8_t*> bytes(batch);
    std::vector<std::unique_ptr<ZlibEncoder>> encoders(threads);
    // The end of the previous batch's last piece: the first piece of a batch looks back on it.
    std::vector<uint8_t> carried;
    uLong checksum = adler32(0, nullptr, 0);
    size_t waiting = 0; // pieces of the previous batch, in the other set, not written yet
    const auto writeWaiting = [&](const std::vector<Piece>& set) {
        for (size_t k = 0; k < waiting; ++k) {
            output(set[k].compressed.get(), set[k].produced);
            total += set[k].produced;
            checksum = adler32_combine(checksum, set[k].checksum, static_cast<z_off_t>(set[k].length));
        }
        waiting = 0;
    };

    size_t current = 0;
    for (uint64_t first = 0; first < pieces; first += batch, current ^= 1) {
        std::vector<Piece>& set = sets[current];
        const std::vector<Piece>& previous = sets[current ^ 1];
        const size_t count = static_cast<size_t>(std::min<uint64_t>(batch, pieces - first));
        for (size_t k = 0; k < count; ++k) {
            const uint64_t offset = (first + k) * pieceSize;
            set[k].length = static_cast<size_t>(std::min<uint64_t>(pieceSize, size - offset));
            bytes[k] = input(offset, set[k].length, scratch[k].get());
        }
        // Task 0 writes the previous batch, on whichever thread takes it first.
        const uint64_t writeTasks = waiting > 0 ? 1 : 0;
        std::atomic<unsigned> workers{0};
        shareOut(count + writeTasks, threads, [&](const auto& next) {
            const unsigned worker = workers++;
            uint64_t task = 0;
            while (next(task)) {
                if (task < writeTasks) {
                    writeWaiting(previous);
                    continue;
                }
                const size_t k = static_cast<size_t>(task - writeTasks);
                auto& encoder = encoders[worker];
                if (!encoder) {
                    encoder = std::make_unique<ZlibEncoder>(level);
                }
                const uint8_t* history = k > 0 ? bytes[k - 1] : carried.data();
                const size_t historySize = k > 0 ? set[k - 1].length : carried.size();
                const bool last = first + k + 1 == pieces;
                set[k].produced = encoder->compressPiece(bytes[k], set[k].length, history, historySize, last,
                                                         set[k].compressed.get(), capacity);
                set[k].checksum = libdeflate_adler32(1, bytes[k], set[k].length);
            }
        });
        waiting = count;
        const size_t keep = std::min(WINDOW, set[count - 1].length);
        const uint8_t* end = bytes[count - 1] + set[count - 1].length;
        carried.assign(end - keep, end);
    }
    writeWaiting(sets[current ^ 1]);

    const uint8_t trailer[4] = {static_cast<uint8_t>(checksum >> 24), static_cast<uint8_t>(checksum >> 16),
                                static_cast<uint8_t>(checksum >> 8), static_cast<uint8_t>(checksum)};
    output(trailer, 4);
    return total + 4;
}

} // namespace quenza::common
