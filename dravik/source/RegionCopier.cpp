#include <dravik/Error.h>
#include <dravik/RegionCopier.h>

#include <fmt/format.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dravik {

namespace {

void checkBox(const char* which, const Indexer& layout, const VectorXu64& origin, const VectorXu64& size)
{
    if (origin.size() != layout.dimensionCount() || size.size() != layout.dimensionCount()) {
        throw InvalidArgument(fmt::format("Region copy: the {} box has {} dimensions, its layout {}", which,
                                          size.size(), layout.dimensionCount()));
    }
    if (!RegionXu64(origin, size).isInside(layout.shape())) {
        throw InvalidArgument(fmt::format("Region copy: the {} box origin ({}) size ({}) leaves its shape ({})", which,
                                          origin.toString(), size.toString(), layout.shape().toString()));
    }
}

// Elements read from each of the four pages in turn: a page of 4-byte elements.
constexpr uint64_t STREAMED_SPAN = 1024;

// Strided element copies of a fixed size, so that the compiler emits a load and a
// store instead of a call per element.
template <size_t N>
void copyElements(const uint8_t* src, uint64_t srcStride, uint8_t* dst, uint64_t dstStride, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i) {
        std::memcpy(dst, src, N);
        src += srcStride;
        dst += dstStride;
    }
}

// Elements of N bytes packed into the destination, read from source slots of at least
// W bytes (a power of two): moving W bytes at a time is one load and one store, and the
// W - N extra bytes written are overwritten by the next element. The last element of
// the row moves exactly N bytes, so nothing past the row is touched.
template <size_t N, size_t W>
void copyPackedElements(const uint8_t* src, uint64_t srcStride, uint8_t* dst, uint64_t count)
{
    for (uint64_t i = 1; i < count; ++i) {
        std::memcpy(dst, src, W);
        src += srcStride;
        dst += N;
    }
    std::memcpy(dst, src, N);
}

#if defined(__SSE2__)
// 4 pixels of 4 bytes in a register to their first 3 bytes each, in its 12 low bytes.
inline __m128i dropFourthBytes(__m128i x)
{
    // Each 64-bit half: the first pixel's 3 bytes, then the second's.
    const __m128i first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i second =
        _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000), 0x0000FFFF, static_cast<int>(0xFF000000));
    const __m128i halves = _mm_or_si128(_mm_and_si128(x, first), _mm_and_si128(_mm_srli_epi64(x, 8), second));
    // The upper half's 6 bytes moved down next to the lower half's.
    const __m128i low = _mm_set_epi32(0, 0, 0x0000FFFF, static_cast<int>(0xFFFFFFFF));
    const __m128i high = _mm_set_epi32(0, static_cast<int>(0xFFFFFFFF), static_cast<int>(0xFFFF0000), 0);
    return _mm_or_si128(_mm_and_si128(halves, low), _mm_and_si128(_mm_srli_si128(halves, 2), high));
}

// 16 elements of 4 bytes to 48 bytes; streamed past the cache when asked, which needs
// `dst` 16-byte aligned.
template <bool Streamed>
inline void packSixteen(const uint8_t* src, uint8_t* dst)
{
    const __m128i a = dropFourthBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    const __m128i b = dropFourthBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)));
    const __m128i c = dropFourthBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32)));
    const __m128i d = dropFourthBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48)));
    const __m128i out[3] = {_mm_or_si128(a, _mm_slli_si128(b, 12)),
                            _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)),
                            _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4))};
    for (int k = 0; k < 3; ++k) {
        if (Streamed) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst) + k, out[k]);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst) + k, out[k]);
        }
    }
}

// Elements of 3 bytes in slots of 4 (padded colour), 16 at a time with SSE2 only, so that
// every x86-64 processor takes this path: three full stores per 16 elements instead of
// sixteen overlapping ones. The last element is left to the caller, which reads only its
// 3 bytes. Returns how many elements were moved.
//
// A copy larger than the caches (`streamed`) is bound by memory, not by these
// instructions: it reads four pages of the source at a time, which keeps more lines in
// flight than one sequential stream, and writes with stores that bypass the cache, so the
// destination's lines are not read before they are written. That is what memcpy does at
// this size.
uint64_t packFourToThree(const uint8_t* src, uint8_t* dst, uint64_t count, bool streamed)
{
    uint64_t i = 0;
    if (streamed && count > STREAMED_SPAN) {
        // Element by element up to the first 16-byte aligned destination: 3 x 11 = 33 = 1 mod 16.
        const auto misalignment = static_cast<unsigned>(reinterpret_cast<uintptr_t>(dst) % 16);
        const uint64_t head = (16 - misalignment) * 11 % 16;
        for (; i < head; ++i) {
            std::memcpy(dst + 3 * i, src + 4 * i, 4);
        }
        for (; i + 4 * STREAMED_SPAN < count; i += 4 * STREAMED_SPAN) {
            for (uint64_t k = 0; k < STREAMED_SPAN; k += 16) {
                for (uint64_t page = 0; page < 4; ++page) {
                    const uint64_t e = i + page * STREAMED_SPAN + k;
                    packSixteen<true>(src + 4 * e, dst + 3 * e);
                }
            }
        }
        for (; i + 16 < count; i += 16) {
            packSixteen<true>(src + 4 * i, dst + 3 * i);
        }
        _mm_sfence();
        return i;
    }
    for (; i + 16 < count; i += 16) {
        packSixteen<false>(src + 4 * i, dst + 3 * i);
    }
    return i;
}
#endif

// `size` bytes, with streaming stores from the first 16-byte aligned byte of `dst`.
void streamBytes(uint8_t* dst, const uint8_t* src, uint64_t size)
{
#if defined(__SSE2__)
    const uint64_t head = (16 - reinterpret_cast<uintptr_t>(dst) % 16) % 16;
    if (size >= head + 64) {
        std::memcpy(dst, src, static_cast<size_t>(head));
        uint64_t k = head;
        for (; k + 16 <= size; k += 16) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)));
        }
        std::memcpy(dst + k, src + k, static_cast<size_t>(size - k));
        return;
    }
#endif
    std::memcpy(dst, src, static_cast<size_t>(size));
}

void copyElements(const uint8_t* src, uint64_t srcStride, uint8_t* dst, uint64_t dstStride, uint64_t count,
                  uint64_t bytes, bool streamed)
{
    if (count > 0 && dstStride == bytes) {
        switch (bytes) {
        case 3:
#if defined(__SSE2__)
            if (srcStride == 4) {
                const uint64_t done = packFourToThree(src, dst, count, streamed);
                return copyPackedElements<3, 4>(src + 4 * done, srcStride, dst + 3 * done, count - done);
            }
#else
            static_cast<void>(streamed);
#endif
            if (srcStride >= 4) {
                return copyPackedElements<3, 4>(src, srcStride, dst, count);
            }
            break;
        case 6:
            if (srcStride >= 8) {
                return copyPackedElements<6, 8>(src, srcStride, dst, count);
            }
            break;
        case 12:
            if (srcStride >= 16) {
                return copyPackedElements<12, 16>(src, srcStride, dst, count);
            }
            break;
        default: break;
        }
    }
    switch (bytes) {
    case 1: copyElements<1>(src, srcStride, dst, dstStride, count); return;
    case 2: copyElements<2>(src, srcStride, dst, dstStride, count); return;
    case 3: copyElements<3>(src, srcStride, dst, dstStride, count); return;
    case 4: copyElements<4>(src, srcStride, dst, dstStride, count); return;
    case 6: copyElements<6>(src, srcStride, dst, dstStride, count); return;
    case 8: copyElements<8>(src, srcStride, dst, dstStride, count); return;
    case 12: copyElements<12>(src, srcStride, dst, dstStride, count); return;
    case 16: copyElements<16>(src, srcStride, dst, dstStride, count); return;
    default:
        for (uint64_t i = 0; i < count; ++i) {
            std::memcpy(dst, src, bytes);
            src += srcStride;
            dst += dstStride;
        }
    }
}

} // namespace

RegionCopier::RegionCopier(const Indexer& source, const RegionXu64& region, const DataType& type)
{
    Indexer dense(region.size(), type);
    plan(source, region.origin(), dense, VectorXu64(region.dimensionCount(), 0), region.size(), type);
}

RegionCopier::RegionCopier(const Indexer& source, const VectorXu64& sourceOrigin, const Indexer& destination,
                           const VectorXu64& destinationOrigin, const VectorXu64& size, const DataType& type)
{
    plan(source, sourceOrigin, destination, destinationOrigin, size, type);
}

void RegionCopier::plan(const Indexer& source, const VectorXu64& sourceOrigin, const Indexer& destination,
                        const VectorXu64& destinationOrigin, const VectorXu64& size, const DataType& type)
{
    checkBox("source", source, sourceOrigin, size);
    checkBox("destination", destination, destinationOrigin, size);
    const uint64_t elementBytes = type.byteCount();
    if (elementBytes == 0) {
        throw InvalidArgument("Region copy of elements of an unknown type");
    }
    if (elementBytes > source.dataType().byteCount() || elementBytes > destination.dataType().byteCount()) {
        throw InvalidArgument(fmt::format("Region copy of {} elements between layouts of {} and {}", type.toString(),
                                          source.dataType().toString(), destination.dataType().toString()));
    }

    m_empty = RegionXu64(sourceOrigin, size).isEmpty();
    m_srcBase = 0;
    m_dstBase = 0;
    for (size_t i = 0; i < size.size(); ++i) {
        m_srcBase += sourceOrigin[i] * source.strides()[i];
        m_dstBase += destinationOrigin[i] * destination.strides()[i];
    }
    m_counts.clear();
    m_srcStrides.clear();
    m_dstStrides.clear();
    m_runBytes = elementBytes;
    if (m_empty) {
        return;
    }

    // Axes of size 1 only move the base offsets.
    VectorXu64 counts;
    VectorXu64 srcStrides;
    VectorXu64 dstStrides;
    for (size_t i = 0; i < size.size(); ++i) {
        if (size[i] != 1) {
            counts.push_back(size[i]);
            srcStrides.push_back(source.strides()[i]);
            dstStrides.push_back(destination.strides()[i]);
        }
    }

    // Leading axes that are contiguous in both layouts become one memcpy run.
    size_t first = 0;
    while (first < counts.size() && srcStrides[first] == m_runBytes && dstStrides[first] == m_runBytes) {
        m_runBytes *= counts[first];
        ++first;
    }
    // Remaining axes that follow each other in both layouts merge into one loop.
    for (size_t i = first; i < counts.size(); ++i) {
        size_t last = m_counts.size();
        if (last > 0 && srcStrides[i] == m_srcStrides[last - 1] * m_counts[last - 1]
            && dstStrides[i] == m_dstStrides[last - 1] * m_counts[last - 1]) {
            m_counts[last - 1] *= counts[i];
            continue;
        }
        m_counts.push_back(counts[i]);
        m_srcStrides.push_back(srcStrides[i]);
        m_dstStrides.push_back(dstStrides[i]);
    }
}

uint64_t RegionCopier::byteCount() const
{
    if (m_empty) {
        return 0;
    }
    uint64_t bytes = m_runBytes;
    for (uint64_t c : m_counts) {
        bytes *= c;
    }
    return bytes;
}

void RegionCopier::copy(const void* src, void* dst) const
{
    run(src, dst, byteCount() >= STREAMED_MIN_BYTES);
}

void RegionCopier::copyStreamed(const void* src, void* dst) const
{
    run(src, dst, true);
}

void RegionCopier::run(const void* src, void* dst, bool streamed) const
{
    if (m_empty) {
        return;
    }
    const auto* s = static_cast<const uint8_t*>(src) + m_srcBase;
    auto* d = static_cast<uint8_t*>(dst) + m_dstBase;
    const size_t loops = m_counts.size();
    if (loops == 0) {
        // memcpy decides for itself when a run is large enough to go past the cache.
        std::memcpy(d, s, m_runBytes);
        return;
    }

    // The innermost loop runs in one go; an odometer walks the outer ones.
    const uint64_t innerCount = m_counts[0];
    const uint64_t innerSrc = m_srcStrides[0];
    const uint64_t innerDst = m_dstStrides[0];
    const bool elementWise = m_runBytes <= 16;
    VectorXu64 position(loops, 0);
    for (;;) {
        if (elementWise) {
            copyElements(s, innerSrc, d, innerDst, innerCount, m_runBytes, streamed);
        } else {
            const uint8_t* rs = s;
            uint8_t* rd = d;
            for (uint64_t i = 0; i < innerCount; ++i) {
                if (streamed) {
                    streamBytes(rd, rs, m_runBytes);
                } else {
                    std::memcpy(rd, rs, m_runBytes);
                }
                rs += innerSrc;
                rd += innerDst;
            }
        }
        size_t axis = 1;
        for (; axis < loops; ++axis) {
            s += m_srcStrides[axis];
            d += m_dstStrides[axis];
            if (++position[axis] < m_counts[axis]) {
                break;
            }
            s -= m_srcStrides[axis] * m_counts[axis];
            d -= m_dstStrides[axis] * m_counts[axis];
            position[axis] = 0;
        }
        if (axis == loops) {
#if defined(__SSE2__)
            if (streamed) {
                _mm_sfence();
            }
#endif
            return;
        }
    }
}

void RegionCopier::copyRegion(const VectorXu64& shape, const DataType& type, const RegionXu64& region, const void* src,
                              void* dst)
{
    RegionCopier(Indexer(shape, type), region, type).copy(src, dst);
}

} // namespace dravik
