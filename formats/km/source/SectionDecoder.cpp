/*
 * Decodes km data sections back into their bytes. inflateWholeStream inflates a whole zlib section
 * in one call with libdeflate. The streaming decoders each implement produce(dst, size), which
 * returns fewer bytes than asked only once their input is used up, and skip is built on it.
 * RleDecoder keeps repeat and literal counts between calls, so a packet may span calls and input
 * refills. ZipStreamDecoder wraps zlib's inflate, and ZipBlockDecoder chains one ZipStreamDecoder
 * per block, laid out back to back. Each streaming decoder reads its section from a RandomAccess
 * at an advancing offset through a buffer of at most COMPRESSION_CHUNK_SIZE bytes.
 */
#include "SectionDecoder.h"

#include <common/PluginLogger.h>

#include <dravik/Error.h>
#include <dravik/RegionCopier.h>

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quenza::km {

namespace {

// skip's scratch buffer is capped at this size, 8 MiB, however many bytes are skipped.
constexpr uint64_t SKIP_PIECE = uint64_t(8) << 20;
// zlib counts its buffers in 32-bit integers.
constexpr uint64_t MAX_ZLIB_SPAN = uint64_t(1) << 30;

// Logs which zlib call failed and its code at debug level, then throws one generic error for every
// cause.
[[noreturn]] void inflateProblem(const char* operation, int code)
{
    if (std::strcmp(operation, "inflateInit") == 0) {
        QUENZA_LOG_DEBUG("Zlib inflateInit method returned following error code: {0}", code);
    } else {
        QUENZA_LOG_DEBUG("Zlib inflate method returned following error code: {0}", code);
    }
    throw dravik::Error("Problem occured when inflating compressed data");
}

// Lets a unique_ptr free the libdeflate decompressor on every return path.
struct FreeDecompressor {
    void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

} // namespace

// Returns false when the offset lies past the end of the file, when no decompressor can be
// allocated, or when libdeflate does not succeed. Because no actual-size pointer is passed,
// libdeflate succeeds only if the data inflates to exactly `size` bytes.
bool inflateWholeStream(dravik::RandomAccess& file, uint64_t offset, uint64_t compressedSize, uint8_t* dst,
                        uint64_t size)
{
    const uint64_t fileSize = file.size();
    if (offset >= fileSize) {
        return false;
    }
    // The compressed size is clamped to the bytes the file holds: with a file of 1000 bytes,
    // offset 900 and compressedSize 500, 100 bytes are used.
    uint64_t available = std::min(compressedSize, fileSize - offset);
    const uint8_t* input = nullptr;
    std::unique_ptr<uint8_t[]> copy;
    // When the file exposes a buffer covering the whole range, the section is inflated from it
    // without a copy.
    if (file.support(dravik::RandomAccessCapability::MEMORY_ACCESS) && file.bufferReadOnly() != nullptr
        && file.bufferSize() >= offset + available) {
        input = static_cast<const uint8_t*>(file.bufferReadOnly()) + offset;
    } else {
        // Bounded by the bytes the file holds; left uninitialised, since every byte used is read.
        copy.reset(new uint8_t[static_cast<size_t>(available)]);
        uint64_t done = 0;
        while (done < available) {
            const uint64_t got = file.read(offset + done, available - done, copy.get() + done);
            if (got == 0) {
                break;
            }
            done += got;
        }
        // A short read shrinks the input to what was read, and a truncated stream then fails in
        // libdeflate.
        available = done;
        input = copy.get();
    }
    const std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor(libdeflate_alloc_decompressor());
    if (!decompressor) {
        return false;
    }
    return libdeflate_zlib_decompress(decompressor.get(), input, static_cast<size_t>(available), dst,
                                      static_cast<size_t>(size), nullptr)
        == LIBDEFLATE_SUCCESS;
}

SectionDecoder::~SectionDecoder() = default;

// Decodes into a throwaway buffer of at most SKIP_PIECE bytes, stops as soon as produce returns
// fewer bytes than asked, and returns the count skipped. A size of 0 returns 0.
uint64_t SectionDecoder::skip(uint64_t size)
{
    std::vector<uint8_t> scratch(static_cast<size_t>(std::min(size, SKIP_PIECE)));
    uint64_t done = 0;
    while (done < size) {
        const uint64_t want = std::min<uint64_t>(size - done, scratch.size());
        const uint64_t got = produce(scratch.data(), want);
        done += got;
        if (got < want) {
            break;
        }
    }
    return done;
}

RleDecoder::RleDecoder(std::shared_ptr<dravik::RandomAccess> file, uint64_t offset, uint64_t encodedSize,
                       uint64_t expandedSize)
    : m_file(std::move(file))
    , m_position(offset)
    , m_encodedLeft(encodedSize)
    , m_expandedSize(expandedSize)
    , m_input(static_cast<size_t>(std::min(encodedSize, COMPRESSION_CHUNK_SIZE)))
{
}

// Returns true while unread input remains. Otherwise it reads the next piece, and a read of 0 sets
// the remaining count to 0, so a file shorter than declared ends the stream.
bool RleDecoder::fill()
{
    if (m_inputPos < m_inputEnd) {
        return true;
    }
    const uint64_t want = std::min<uint64_t>(m_encodedLeft, m_input.size());
    if (want == 0) {
        return false;
    }
    const uint64_t got = m_file->read(m_position, want, m_input.data());
    m_position += got;
    m_encodedLeft = got == 0 ? 0 : m_encodedLeft - got;
    m_inputPos = 0;
    m_inputEnd = static_cast<size_t>(got);
    return got != 0;
}

// Returns -1 once the input is used up, so callers can tell it from any byte value.
int RleDecoder::nextByte()
{
    return fill() ? m_input[m_inputPos++] : -1;
}

// Rejects a packet that would pass the declared expanded size: with 100 expanded bytes, 90
// produced and a packet of 20, it throws.
void RleDecoder::startPacket(uint64_t length)
{
    if (length > m_expandedSize - m_produced) {
        throw dravik::Error("Buffer overflow at RLE uncompression");
    }
}

// A control byte above 128 starts a literal of control − 128 bytes. Any other value repeats the
// next byte `control` times, up to 128. With at least 129 input bytes, even the 16-byte-rounded
// literal reads, 128 bytes after the control byte, stay in the buffer. With 128 bytes of output
// room, the rounded stores stay inside `dst`.
uint64_t RleDecoder::producePackets(uint8_t* dst, uint64_t size)
{
    // Whole packets while the input holds the longest (a control byte and 127 literals)
    // and the output has room for the longest (128 repeats): one test per packet. Packets
    // are moved 16 bytes at a time, rounded up: the bytes past a packet's end are
    // overwritten by the next packets, or lie in the room that was asked for.
    const uint8_t* in = m_input.data();
    size_t pos = m_inputPos;
    uint64_t done = 0;
    const uint64_t room = m_expandedSize - m_produced;
    while (m_inputEnd - pos >= 129 && size - done >= 128) {
        const unsigned control = in[pos];
        const uint64_t length = control > 128 ? control - 128 : control;
        // A packet that would pass the expanded size is left to the slow path, where startPacket
        // throws for it.
        if (length > room - done) {
            break;
        }
        uint8_t* out = dst + done;
#if defined(__SSE2__)
        if (control > 128) {
            // For a literal of 20 bytes, stores at 0 and 16 write 32 bytes. The 12 past the packet
            // are overwritten by what follows.
            for (uint64_t k = 0; k < length; k += 16) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + pos + 1 + k)));
            }
            pos += 1 + length;
        } else {
            const __m128i value = _mm_set1_epi8(static_cast<char>(in[pos + 1]));
            for (uint64_t k = 0; k < length; k += 16) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), value);
            }
            pos += 2;
        }
#else
        if (control > 128) {
            std::memcpy(out, in + pos + 1, length);
            pos += 1 + length;
        } else {
            std::memset(out, in[pos + 1], length);
            pos += 2;
        }
#endif
        done += length;
    }
    // Only whole packets were taken here, so no repeat or literal is left pending for the slow
    // path.
    m_inputPos = pos;
    m_produced += done;
    return done;
}

uint64_t RleDecoder::produce(uint8_t* dst, uint64_t size)
{
#if defined(__SSE2__)
    // Large requests are staged and written with non-temporal stores. Smaller ones, and builds
    // without SSE2, decode straight into `dst`.
    if (size >= dravik::RegionCopier::STREAMED_MIN_BYTES) {
        return produceStreamed(dst, size);
    }
#endif
    return produceInPlace(dst, size);
}

#if defined(__SSE2__)
uint64_t RleDecoder::produceStreamed(uint8_t* dst, uint64_t size)
{
    // Decoded in a piece that stays in the core's cache, then moved out with stores that
    // bypass the cache: an output this large would only evict it, and the destination's
    // lines are then not read before they are written. The same as memcpy does at this size.
    if (!m_staging) {
        m_staging.reset(new uint8_t[STAGING_BYTES]);
    }
    uint8_t* staging = m_staging.get();
    const auto misalignment = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(dst) % 16);
    // Decodes just enough bytes to bring `dst + done` to a 16-byte boundary, which
    // _mm_stream_si128 requires: with dst % 16 = 5, 11 bytes come first. Fewer than that means the
    // input ended.
    uint64_t done = produceInPlace(dst, misalignment == 0 ? 0 : 16 - misalignment);
    if (done != (misalignment == 0 ? 0 : 16 - misalignment)) {
        return done;
    }
    while (size - done >= STAGING_BYTES) {
        const uint64_t got = produceInPlace(staging, STAGING_BYTES);
        const uint64_t blocks = got / 16;
        for (uint64_t k = 0; k < blocks; ++k) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + done) + k,
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(staging) + k));
        }
        // Only a final, partial piece can leave bytes beyond the last whole 16-byte block, and
        // those are copied normally.
        std::memcpy(dst + done + 16 * blocks, staging + 16 * blocks, static_cast<size_t>(got - 16 * blocks));
        done += got;
        // A short piece means the input has ended. The fence makes the streamed stores ordered
        // before the caller uses the output.
        if (got < STAGING_BYTES) {
            _mm_sfence();
            return done;
        }
    }
    _mm_sfence();
    return done + produceInPlace(dst + done, size - done);
}
#endif

// In order, each pass finishes a pending repeat, then a pending literal, refilling the input as
// needed. It then tries the whole-packet fast path, and finally decodes one control byte into the
// pending state. It returns early when the input ends, possibly mid-packet, keeping that state for
// the next call.
uint64_t RleDecoder::produceInPlace(uint8_t* dst, uint64_t size)
{
    uint64_t done = 0;
    while (done < size) {
        if (m_repeatLeft > 0) {
            const uint64_t n = std::min(m_repeatLeft, size - done);
            std::memset(dst + done, m_repeatValue, static_cast<size_t>(n));
            done += n;
            m_produced += n;
            m_repeatLeft -= n;
            continue;
        }
        if (m_literalLeft > 0) {
            if (!fill()) {
                break;
            }
            const uint64_t n = std::min({m_literalLeft, size - done, uint64_t(m_inputEnd - m_inputPos)});
            std::memcpy(dst + done, m_input.data() + m_inputPos, static_cast<size_t>(n));
            m_inputPos += static_cast<size_t>(n);
            done += n;
            m_produced += n;
            m_literalLeft -= n;
            continue;
        }
        // The fast path stops near the end of the input buffer or of `dst`. The packets there are
        // then decoded one control byte at a time below.
        done += producePackets(dst + done, size - done);
        if (done == size) {
            break;
        }
        const int control = nextByte();
        if (control < 0) {
            break;
        }
        if (control > 128) {
            startPacket(uint64_t(control) - 128);
            m_literalLeft = uint64_t(control) - 128;
        } else {
            const int value = nextByte();
            if (value < 0) {
                break;
            }
            startPacket(uint64_t(control));
            m_repeatLeft = uint64_t(control);
            m_repeatValue = static_cast<uint8_t>(value);
        }
    }
    return done;
}

ZipStreamDecoder::ZipStreamDecoder(std::shared_ptr<dravik::RandomAccess> file, uint64_t offset, uint64_t compressedSize)
    : m_file(std::move(file))
    , m_position(offset)
    , m_compressedLeft(compressedSize)
    , m_input(static_cast<size_t>(std::min(compressedSize, COMPRESSION_CHUNK_SIZE)))
{
    // inflateInit expects a zlib header, the same format the writer's zlib stream and
    // inflateWholeStream use.
    const int code = inflateInit(&m_stream);
    if (code != Z_OK) {
        inflateProblem("inflateInit", code);
    }
}

ZipStreamDecoder::~ZipStreamDecoder()
{
    inflateEnd(&m_stream);
}

// Refills zlib's input only once it has consumed all of it. Once the stream has ended, further
// calls return 0.
uint64_t ZipStreamDecoder::produce(uint8_t* dst, uint64_t size)
{
    uint64_t done = 0;
    while (done < size && !m_finished) {
        if (m_stream.avail_in == 0 && !m_fileEnded && m_compressedLeft > 0) {
            const uint64_t want = std::min<uint64_t>(m_compressedLeft, m_input.size());
            const uint64_t got = m_file->read(m_position, want, m_input.data());
            m_position += got;
            m_compressedLeft -= got;
            m_fileEnded = got == 0;
            m_stream.next_in = m_input.data();
            m_stream.avail_in = static_cast<uInt>(got);
        }
        // Each inflate call is offered at most 1 GiB: a 3 GiB request takes at least three passes
        // of the loop.
        const uint64_t offered = std::min(size - done, MAX_ZLIB_SPAN);
        m_stream.next_out = dst + done;
        m_stream.avail_out = static_cast<uInt>(offered);
        const int code = inflate(&m_stream, Z_NO_FLUSH);
        done += offered - m_stream.avail_out;
        switch (code) {
        case Z_OK: break;
        case Z_STREAM_END: m_finished = true; break;
        // Input left over with no progress is an error, and a file that ran out first means the
        // stream is truncated. When the announced compressed bytes are used up, decoding ends with
        // what was inflated. Otherwise the loop reads more input.
        case Z_BUF_ERROR:
            // No progress: the input offered is used up.
            if (m_stream.avail_in != 0) {
                inflateProblem("inflate", code);
            }
            if (m_fileEnded) {
                throw dravik::Error("Zlib inflate was not able to finalize");
            }
            if (m_compressedLeft == 0) {
                // The announced bytes end before the stream does.
                m_finished = true;
            }
            break;
        default: inflateProblem("inflate", code);
        }
    }
    return done;
}

// Blocks follow each other from `firstBlockOffset`, with `blockSizes` holding each one's
// compressed length, as in the writer's size table.
ZipBlockDecoder::ZipBlockDecoder(std::shared_ptr<dravik::RandomAccess> file, uint64_t firstBlockOffset,
                                 std::vector<uint64_t> blockSizes)
    : m_file(std::move(file))
    , m_nextOffset(firstBlockOffset)
    , m_blockSizes(std::move(blockSizes))
{
}

// The decoder for the next block is opened only when bytes are needed. A block that yields fewer
// bytes than asked is taken as finished and the next is opened, so a short return means the last
// block is exhausted.
uint64_t ZipBlockDecoder::produce(uint8_t* dst, uint64_t size)
{
    uint64_t done = 0;
    while (done < size) {
        if (!m_current) {
            if (m_nextBlock == m_blockSizes.size()) {
                break;
            }
            m_current = std::make_unique<ZipStreamDecoder>(m_file, m_nextOffset, m_blockSizes[m_nextBlock]);
            m_nextOffset += m_blockSizes[m_nextBlock];
            ++m_nextBlock;
        }
        const uint64_t want = size - done;
        const uint64_t got = m_current->produce(dst + done, want);
        done += got;
        if (got < want) {
            m_current.reset();
        }
    }
    return done;
}

} // namespace quenza::km
