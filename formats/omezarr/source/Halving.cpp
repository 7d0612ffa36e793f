/*
 * Halves a plane in x and y to make the next resolution level. Each output element is either the
 * first element of its 2×2 block (SUBSAMPLE), or the mean of the block, optionally taken over a
 * second plane as well so that z is halved too. For an odd width or height, the last block covers
 * a single column or row. The output is (width + 1) / 2 wide and (height + 1) / 2 high.
 */
#include <Halving.h>

#include <dravik/Error.h>
#include <dravik/ScalarDispatch.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace quenza::omezarr {

namespace {

// Sums of up to eight 64-bit integers do not fit in 64 bits.
__extension__ typedef __int128 WideInteger;

// Sums are taken in double for floating-point types and in 128-bit integers otherwise, so that no
// sum of a block can overflow.
template <typename T>
using Sum = std::conditional_t<std::is_floating_point_v<T>, double, WideInteger>;

template <typename T>
T meanOf(Sum<T> sum, int count)
{
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(sum / count);
    } else {
        // Integer means round half away from zero. A sum of 5 over 2 gives (5 + 1) / 2 = 3, and a
        // sum of −5 gives −3.
        const WideInteger half = count / 2;
        return static_cast<T>(sum >= 0 ? (sum + half) / count : -((-sum + half) / count));
    }
}

/// The mean of one block: rows y0..y1 and columns x0..x1 (inclusive) of the planes,
/// component `v` of `parts` per element.
template <typename T>
T blockMean(const T* const planes[2], uint64_t width, uint64_t x0, uint64_t x1, uint64_t y0, uint64_t y1,
            uint32_t parts, uint32_t v)
{
    Sum<T> sum = 0;
    int count = 0;
    // A null second plane averages the first one alone: up to 4 values instead of 8.
    for (int p = 0; p < 2 && planes[p] != nullptr; ++p) {
        for (uint64_t y = y0; y <= y1; ++y) {
            for (uint64_t x = x0; x <= x1; ++x) {
                // The components of an element are interleaved, so component v of (x, y) lies at
                // (y × width + x) × parts + v.
                sum += planes[p][(y * width + x) * parts + v];
                ++count;
            }
        }
    }
    return meanOf<T>(sum, count);
}

template <typename T>
void meanPlane(const T* a, const T* b, uint64_t width, uint64_t height, uint32_t parts, T* out)
{
    const T* const planes[2] = {a, b};
    const uint64_t outWidth = (width + 1) / 2;
    for (uint64_t oy = 0; oy < (height + 1) / 2; ++oy) {
        const uint64_t y0 = 2 * oy;
        // y1 is clamped to the last row. For height 5, output row 2 has y0 = y1 = 4.
        const uint64_t y1 = std::min(y0 + 1, height - 1);
        for (uint64_t ox = 0; ox < outWidth; ++ox) {
            const uint64_t x0 = 2 * ox;
            const uint64_t x1 = std::min(x0 + 1, width - 1);
            for (uint32_t v = 0; v < parts; ++v) {
                out[(oy * outWidth + ox) * parts + v] = blockMean(planes, width, x0, x1, y0, y1, parts, v);
            }
        }
    }
}

void subsamplePlane(const uint8_t* a, uint64_t width, uint64_t height, uint64_t elementBytes, uint8_t* out)
{
    const uint64_t outWidth = (width + 1) / 2;
    for (uint64_t oy = 0; oy < (height + 1) / 2; ++oy) {
        // Subsampling keeps the even rows and columns of `a` only; the second plane is not used.
        const uint8_t* row = a + 2 * oy * width * elementBytes;
        for (uint64_t ox = 0; ox < outWidth; ++ox) {
            std::memcpy(out, row + 2 * ox * elementBytes, elementBytes);
            out += elementBytes;
        }
    }
}

} // namespace

void halvePlane(Downsampling how, const dravik::DataType& type, const uint8_t* a, const uint8_t* b, uint64_t width,
                uint64_t height, uint8_t* out)
{
    if (how == Downsampling::SUBSAMPLE) {
        subsamplePlane(a, width, height, type.byteCount(), out);
        return;
    }
    // A complex element is averaged component by component, with type.elementCount() components
    // per element.
    const dravik::DataType component = type.isComplex() ? type.extractScalarType() : type;
    dravik::dispatchScalar(
        component,
        [&](auto tag) {
            using T = decltype(tag);
            meanPlane(reinterpret_cast<const T*>(a), reinterpret_cast<const T*>(b), width, height, type.elementCount(),
                      reinterpret_cast<T*>(out));
        },
        [&] { throw dravik::Error(fmt::format("OME-Zarr cannot average elements of type {}", type.toString())); });
}

} // namespace quenza::omezarr
