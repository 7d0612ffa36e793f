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

struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

} // namespace

/// Each engine is made the first time it is needed: an encoder used for whole streams
/// never pays for what pieces need, and the other way round.
struct ZlibEncoder::Engines {
    // Level 1.
    std::unique_ptr<isal_zstream> fast;
    std::vector<uint8_t> fastLevelBuffer;
    // Levels 2 to 9, and the inflater that finds where a piece's last block starts.
    std::unique_ptr<libdeflate_compressor, FreeCompressor> deflater;
    z_stream scanner{};
    bool scannerReady = false;
    std::vector<uint8_t> scannerOutput;

    ~Engines()
    {
        if (scannerReady) {
            inflateEnd(&scanner);
        }
    }

    libdeflate_compressor& compressor(int level)
    {
        if (!deflater) {
            deflater.reset(libdeflate_alloc_compressor(level));
            if (!deflater) {
                throw dravik::Error(fmt::format("No zlib compressor of level {} could be made", level));
            }
        }
        return *deflater;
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
    // The encoder's state and work space are cleared on each call: left as the previous
    // call left them, they change the bytes it makes of the same input (still a valid
    // stream, but a chunk written twice would differ).
    std::memset(&stream, 0, sizeof stream);
    levelBuffer.assign(ISAL_DEF_LVL1_DEFAULT, 0);
    isal_deflate_stateless_init(&stream);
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
    const size_t length = libdeflate_zlib_compress(&engines.compressor(m_level), input, size, output, capacity);
    if (length == 0) {
        throw dravik::Error(
            fmt::format("{} bytes could not be compressed into the {} bytes meant to hold them", size, capacity));
    }
    return length;
}

namespace {

constexpr size_t fullBits(size_t bytes)
{
    return bytes * 8;
}

/// The bit at which the last block of the raw deflate data `data` starts, and the bit at
/// which its data ends, found by inflating it with zlib, which stops at every block's end.
void lastBlockOf(z_stream& inflater, std::vector<uint8_t>& sink, const uint8_t* data, size_t size, uint64_t& lastHeader,
                 uint64_t& end)
{
    const int reset = inflateReset(&inflater);
    if (reset != Z_OK) {
        throw dravik::Error(fmt::format("Error during compression: status({})", reset));
    }
    inflater.next_in = const_cast<Bytef*>(data);
    inflater.avail_in = static_cast<uInt>(size);
    lastHeader = 0;
    for (;;) {
        inflater.next_out = sink.data();
        inflater.avail_out = static_cast<uInt>(sink.size());
        const int status = inflate(&inflater, Z_BLOCK);
        if (status != Z_OK) {
            throw dravik::Error(fmt::format("A compressed piece does not read back: status({})", status));
        }
        // data_type: 128 when stopped just after a block's end, 64 when that block is the
        // last, and the bits of the last byte read that are not used yet. (After the last
        // block zlib goes on to a byte boundary; hence the answer is taken before.)
        const uint64_t at = fullBits(size - inflater.avail_in) - static_cast<uint64_t>(inflater.data_type & 7);
        if ((inflater.data_type & 128) != 0) {
            if ((inflater.data_type & 64) != 0) {
                end = at;
                return;
            }
            lastHeader = at;
        } else if (inflater.avail_in == 0 && inflater.avail_out != 0) {
            throw dravik::Error("A compressed piece does not read back: it ends inside a block");
        }
    }
}

} // namespace

size_t ZlibEncoder::compressPiece(const uint8_t* input, size_t size, bool last, uint8_t* output, size_t capacity)
{
    if (size > (size_t(1) << 30)) {
        throw dravik::Error(fmt::format("Cannot compress {} bytes in one piece", size));
    }
    Engines& engines = *m_engines;
    if (m_level == 1) {
        if (!engines.fast) {
            engines.fast = std::make_unique<isal_zstream>();
        }
        return fastCompress(*engines.fast, engines.fastLevelBuffer, input, size, false, last, output, capacity);
    }
    // libdeflate makes the smallest stream at each level, fastest, but always ends it: the
    // last block is marked final. A piece that is not the stream's last has that mark
    // cleared and ends with an empty stored block, which brings it to a byte boundary, as
    // zlib's sync flush does.
    constexpr size_t TAIL = 5;
    if (capacity < TAIL + 1) {
        throw dravik::Error(
            fmt::format("{} bytes could not be compressed into the {} bytes meant to hold them", size, capacity));
    }
    size_t length = libdeflate_deflate_compress(&engines.compressor(m_level), input, size, output, capacity - TAIL);
    if (length == 0) {
        throw dravik::Error(
            fmt::format("{} bytes could not be compressed into the {} bytes meant to hold them", size, capacity));
    }
    if (last) {
        return length;
    }
    if (!engines.scannerReady) {
        const int code = inflateInit2(&engines.scanner, -15);
        if (code != Z_OK) {
            throw dravik::Error(fmt::format("Error during compression: status({})", code));
        }
        engines.scannerReady = true;
        engines.scannerOutput.resize(size_t(1) << 16);
    }
    uint64_t lastHeader = 0;
    uint64_t end = 0;
    lastBlockOf(engines.scanner, engines.scannerOutput, output, length, lastHeader, end);
    output[lastHeader / 8] = static_cast<uint8_t>(output[lastHeader / 8] & ~(1u << (lastHeader % 8)));
    // The bits after the end are padding; the stored block's three header bits (not final,
    // stored) are zeros, in them or in one more byte, then its length 0 and the length's
    // complement start on the next byte.
    if (end % 8 != 0) {
        output[end / 8] = static_cast<uint8_t>(output[end / 8] & ((1u << (end % 8)) - 1));
    }
    length = static_cast<size_t>((end + 7) / 8);
    if (fullBits(length) - end < 3) {
        output[length++] = 0;
    }
    const uint8_t storedEmpty[4] = {0x00, 0x00, 0xff, 0xff};
    std::memcpy(output + length, storedEmpty, sizeof storedEmpty);
    return length + sizeof storedEmpty;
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
        // Left uninitialised, as the pieces' scratch below: an input in memory never touches it.
        const std::unique_ptr<uint8_t[]> scratch(new uint8_t[n]);
        const uint8_t* bytes = input(0, n, scratch.get());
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
                const bool last = first + k + 1 == pieces;
                set[k].produced =
                    encoder->compressPiece(bytes[k], set[k].length, last, set[k].compressed.get(), capacity);
                set[k].checksum = libdeflate_adler32(1, bytes[k], set[k].length);
            }
        });
        waiting = count;
    }
    writeWaiting(sets[current ^ 1]);

    const uint8_t trailer[4] = {static_cast<uint8_t>(checksum >> 24), static_cast<uint8_t>(checksum >> 16),
                                static_cast<uint8_t>(checksum >> 8), static_cast<uint8_t>(checksum)};
    output(trailer, 4);
    return total + 4;
}

} // namespace quenza::common
