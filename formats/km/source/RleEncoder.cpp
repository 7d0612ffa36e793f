#include "RleEncoder.h"

#include <common/ShareOut.h>

#include <dravik/Error.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quenza::km {

namespace {

constexpr uint64_t MAX_PACKET = 127;
constexpr uint64_t PREFETCH_DISTANCE = 2048;
// Below this, starting a thread costs more than it saves.
constexpr uint64_t PARALLEL_MIN_BYTES = uint64_t(4) << 20;

[[noreturn]] void tooSmall()
{
    throw dravik::Error("Buffer too small to store compressed data");
}

#if defined(__SSE2__)
inline __m128i load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline unsigned firstBit(unsigned mask)
{
    return static_cast<unsigned>(__builtin_ctz(mask));
}
#endif

/// How many of the bytes from `p` equal `value`, at most `limit`; the `readable` bytes
/// from `p` (at least `limit`) may all be read, so that the last block need not be cut.
inline uint64_t equalPrefix(const uint8_t* p, uint8_t value, uint64_t limit, uint64_t readable)
{
    uint64_t n = 0;
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    // 64 bytes a test: a run of a typical length then ends in the first test, whose
    // outcome the branch predictor learns.
    while (n < limit && n + 64 <= readable) {
        const __m128i a = _mm_cmpeq_epi8(load16(p + n), v);
        const __m128i b = _mm_cmpeq_epi8(load16(p + n + 16), v);
        const __m128i c = _mm_cmpeq_epi8(load16(p + n + 32), v);
        const __m128i d = _mm_cmpeq_epi8(load16(p + n + 48), v);
        if (_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d))) != 0xFFFF) {
            const uint64_t mask = static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(a)))
                | static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << 16
                | static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c))) << 32
                | static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d))) << 48;
            return std::min<uint64_t>(n + static_cast<uint64_t>(__builtin_ctzll(~mask)), limit);
        }
        n += 64;
    }
    while (n < limit && n + 16 <= readable) {
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(p + n), v)));
        if (mask != 0xFFFF) {
            return std::min<uint64_t>(n + firstBit(~mask), limit);
        }
        n += 16;
    }
    if (n >= limit) {
        return limit;
    }
#endif
    while (n < limit && p[n] == value) {
        ++n;
    }
    return n;
}

/// The length of the literal packet that starts at `i`: up to the next three equal
/// bytes, or 127 bytes, or the end. The encoder this replaces took the bytes between
/// runs one or two at a time; a pair never starts a run of three, so where its literal
/// packets end is where the next run starts.
inline uint64_t literalLength(const uint8_t* in, uint64_t i, uint64_t size)
{
    const uint64_t cap = std::min(MAX_PACKET, size - i);
    if (size < 3) {
        return cap;
    }
    // A run of three starts at most at size - 3.
    const uint64_t last = std::min(i + cap, size - 2);
    uint64_t q = i;
#if defined(__SSE2__)
    while (q < last && q + 18 <= size) {
        const __m128i a = load16(in + q);
        const __m128i b = load16(in + q + 1);
        const __m128i c = load16(in + q + 2);
        const auto mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c))));
        if (mask != 0) {
            const uint64_t found = q + firstBit(mask);
            return found < last ? found - i : cap;
        }
        q += 16;
    }
#endif
    for (; q < last; ++q) {
        if (in[q] == in[q + 1] && in[q] == in[q + 2]) {
            return q - i;
        }
    }
    return cap;
}

} // namespace

uint64_t encodeRle(const uint8_t* in, uint64_t size, uint8_t* out, uint64_t capacity)
{
    uint64_t o = 0;
    uint64_t i = 0;
    // Where each packet ends depends on the bytes of the one before: the loads of the
    // input wait for each other, and a line not fetched ahead stalls the whole loop.
    // Lines are asked for PREFETCH_DISTANCE bytes ahead of the packet being made.
    const auto base = reinterpret_cast<uintptr_t>(in);
    uint64_t prefetched = 0;
    while (i < size) {
        for (; prefetched < std::min(i + PREFETCH_DISTANCE, size); prefetched += 64) {
            __builtin_prefetch(reinterpret_cast<const void*>(base + prefetched), 0, 3);
        }
        const uint64_t cap = std::min(MAX_PACKET, size - i);
        const uint64_t run = 1 + equalPrefix(in + i + 1, in[i], cap - 1, size - i - 1);
        if (run >= 3) {
            if (capacity - o < 2) {
                tooSmall();
            }
            out[o] = static_cast<uint8_t>(run);
            out[o + 1] = in[i];
            o += 2;
            i += run;
            continue;
        }
        const uint64_t length = literalLength(in, i, size);
        if (capacity - o < length + 1) {
            tooSmall();
        }
        out[o] = static_cast<uint8_t>(0x80 + length);
        std::memcpy(out + o + 1, in + i, static_cast<size_t>(length));
        o += length + 1;
        i += length;
    }
    return o;
}

uint64_t rleBound(uint64_t sliceBytes)
{
    return sliceBytes + sliceBytes / MAX_PACKET + 2;
}

uint64_t encodeRleSlices(uint64_t count, uint64_t sliceBytes, bool parallel,
                         const std::function<const uint8_t*(uint64_t)>& slice,
                         const std::function<void(const uint8_t*, uint64_t)>& write)
{
    const uint64_t bound = rleBound(sliceBytes);
    unsigned threads = 1;
    if (parallel && count > 1 && sliceBytes != 0 && count >= PARALLEL_MIN_BYTES / sliceBytes) {
        threads = static_cast<unsigned>(std::min<uint64_t>(std::max(1u, std::thread::hardware_concurrency()), count));
    }
    std::mutex mutex;
    std::condition_variable turn;
    uint64_t nextToWrite = 0;
    bool stopped = false;
    uint64_t total = 0;
    // Slices are handed out in order, so the thread holding the oldest unwritten one never
    // waits; the others wait for their turn to write, each with one encoded slice.
    common::shareOut(count, threads, [&](const auto& next) {
        // Left uninitialised: only the bytes the encoder writes are used.
        const std::unique_ptr<uint8_t[]> encoded(new uint8_t[static_cast<size_t>(bound)]);
        try {
            for (uint64_t z = 0; next(z);) {
                const uint64_t n = encodeRle(slice(z), sliceBytes, encoded.get(), bound);
                std::unique_lock<std::mutex> lock(mutex);
                turn.wait(lock, [&] { return nextToWrite == z || stopped; });
                if (stopped) {
                    return;
                }
                write(encoded.get(), n);
                total += n;
                ++nextToWrite;
                lock.unlock();
                turn.notify_all();
            }
        } catch (...) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                stopped = true;
            }
            turn.notify_all();
            throw;
        }
    });
    return total;
}

} // namespace quenza::km
