/*
 * Gathers per-tile statistics for VXT writing: an optional histogram and the running minimum and
 * maximum of the values. processTile gets a tile's elements as packed voxels and dispatches on the
 * component type to processElement. processElement adds counts to the bins and narrows the range,
 * carrying the result over between calls. histoValue maps a bin index back to the value it stands
 * for.
 */
#include <ImageProcessing.h>

#include "TileBytes.h"

#include <dravik/Providers.h>
#include <dravik/ScalarDispatch.h>

#include <algorithm>
#include <limits>

namespace quenza::vxt {

ImageProcessing::ImageProcessing(const dravik::DataType& dataType, bool histogram)
    : m_dataType(dataType)
    , m_histogram(histogram)
{
    if (m_histogram) {
        // The bins are capped at 16 bits: 8-bit data gets 256 bins, while 16-bit and 32-bit data
        // get 65536.
        const uint32_t bits = std::min<uint32_t>(m_dataType.bitDepth(), 16);
        m_bins.assign(uint64_t(1) << bits, 0);
    }
    const auto [lower, upper] = dravik::DataType::standardRange(m_dataType);
    // The range starts reversed as {upper, lower}, so the first values replace it. For uint8,
    // {255, 0} becomes {7, 7} after one value of 7. If no element is processed, the range stays
    // reversed.
    m_range = dravik::Vector2d{upper, lower};
}

template <typename T>
void ImageProcessing::processElement(const T* data, uint64_t count)
{
    if (m_histogram) {
        for (uint64_t i = 0; i < count; ++i) {
            ++m_bins[getEntry(data[i])];
        }
    }
    // In the element type, which holds the standard range exactly, so that the loop
    // vectorises; NaNs compare false both ways and leave the range as it is.
    T lowest = static_cast<T>(m_range[0]);
    T highest = static_cast<T>(m_range[1]);
    for (uint64_t i = 0; i < count; ++i) {
        const T v = data[i];
        lowest = v < lowest ? v : lowest;
        highest = v > highest ? v : highest;
    }
    // The next call starts from this stored range, so the minimum and maximum build up over all
    // tiles.
    m_range = dravik::Vector2d{static_cast<double>(lowest), static_cast<double>(highest)};
}

// These are the only instances of the template, which is defined in this file; there are none for
// 64-bit types.
template void ImageProcessing::processElement<uint8_t>(const uint8_t*, uint64_t);
template void ImageProcessing::processElement<uint16_t>(const uint16_t*, uint64_t);
template void ImageProcessing::processElement<uint32_t>(const uint32_t*, uint64_t);
template void ImageProcessing::processElement<int8_t>(const int8_t*, uint64_t);
template void ImageProcessing::processElement<int16_t>(const int16_t*, uint64_t);
template void ImageProcessing::processElement<int32_t>(const int32_t*, uint64_t);
template void ImageProcessing::processElement<float>(const float*, uint64_t);

int64_t ImageProcessing::histoValue(uint64_t bin) const
{
    // This is the index of the highest byte of the data type: 8-bit gives (8−1)/8 = 0, 16-bit
    // gives 1, and 32-bit gives (32−1)/8 = 3.
    const uint64_t c = (uint64_t(m_dataType.bitDepth()) * m_dataType.elementCount() - 1) / 8;
    int64_t value = static_cast<int64_t>(bin);
    if (m_dataType.primitiveType() == dravik::PrimitiveType::SIGNED_INTEGER) {
        // Signed bins are shifted back by half their span: 128 for 8-bit data, and 32768 for wider
        // data.
        value -= c == 0 ? 128 : 32768;
    }
    if (c == 3) {
        // 32-bit data has only 16 bits of bins, so the bin is scaled by 65536; bin 2 gives 131072.
        value *= 65536;
    }
    return value;
}

void ImageProcessing::processTile(const std::shared_ptr<TileNode>& tile)
{
    auto view = dravik::ImageViewProvider::toImage(tile->view);
    if (!view) {
        throw dravik::Error("VXT statistics: the tile has no image");
    }
    std::vector<uint8_t> scratch;
    const uint8_t* voxels = packedVoxels(*view, scratch);
    const uint64_t n = view->elementCount();
    dravik::dispatchComponent(
        m_dataType,
        [&](auto tag) {
            using T = decltype(tag);
            // The writer takes no 64-bit elements, so processElement has no instance for them.
            if constexpr (sizeof(T) == 8) {
                throw dravik::Error("unsupported bit depth");
            } else {
                processElement(reinterpret_cast<const T*>(voxels), n);
            }
        },
        [this] {
            // This fallback runs when the data type has no component to dispatch on.
            throw dravik::Error(m_dataType.isInteger() || m_dataType.isFloatingPoint() ? "unsupported bit depth"
                                                                                       : "unsupported type");
        });
}

} // namespace quenza::vxt
