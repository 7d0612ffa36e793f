/*
 * Byte-level helpers for the KM tests. They build KorvelMesh header text and whole files from
 * parts, make deterministic sample values, byte-swap them, compress them with zlib and encode them
 * as literal-only RLE. They also wrap bytes in streams, read full or partial regions back from
 * images, cut the expected bytes of a region out of a dense array, and turn thrown exceptions into
 * message strings. A file is assembled by passing header(...) to fileOf(...), which appends the
 * "@N" marker and the section bytes.
 */
#pragma once

#include <dravik/Error.h>
#include <dravik/ImageView.h>
#include <dravik/ImageViewFactory.h>
#include <dravik/Region.h>
#include <dravik/StreamAccessFactory.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenza::km::test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const std::string& text)
{
    // Each character becomes one byte; no terminating zero is added.
    return Bytes(text.begin(), text.end());
}

inline Bytes concat(Bytes a, const Bytes& b)
{
    // `a` is taken by value, so the caller's vector is untouched and the copy is extended and
    // returned.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// A header of the usual shape: identification, lattice size, optional Parameters
/// block, the given declaration lines, each followed by a line break.
inline std::string header(const std::string& encoding, const std::string& lattice, const std::string& declarations,
                          const std::string& parameters = "")
{
    std::string text = "# KorvelMesh " + encoding + " 2.1\n\n\ndefine Lattice " + lattice + "\n\n";
    if (!parameters.empty()) {
        text += parameters + "\n\n";
    }
    // The blank line after the declarations puts the "@N" marker that fileOf appends on its own
    // line.
    return text + declarations + "\n\n";
}

/// A file: header text, the marker line "@N", then the section's bytes.
inline Bytes fileOf(const std::string& headerText, const Bytes& data, int section = 1)
{
    return concat(bytesOf(headerText + "@" + std::to_string(section) + "\n"), data);
}

/// Values 0, 1, 2... of `count` elements of `bytesPerValue` bytes, little-endian.
inline Bytes counting(size_t count, size_t bytesPerValue)
{
    Bytes bytes;
    for (size_t i = 0; i < count; ++i) {
        for (size_t b = 0; b < bytesPerValue; ++b) {
            // The low byte is i*7+1 kept to 8 bits, so neighbouring elements differ. Each higher
            // byte b is (i >> 8b) + 3b, truncated to a byte. For example, with two bytes per
            // value, i=0 gives {1, 3} and i=1 gives {8, 3}.
            bytes.push_back(static_cast<uint8_t>(b == 0 ? (i * 7 + 1) & 0xFF : (i >> (8 * b)) + b * 3));
        }
    }
    return bytes;
}

/// `bytes` with each run of `width` bytes reversed.
inline Bytes swapped(const Bytes& bytes, size_t width)
{
    Bytes out = bytes;
    // Only whole groups are reversed; trailing bytes short of `width` stay as they are. With 5
    // bytes and width 2, the fifth byte is not moved.
    for (size_t i = 0; i + width <= out.size(); i += width) {
        std::reverse(out.begin() + static_cast<std::ptrdiff_t>(i),
                     out.begin() + static_cast<std::ptrdiff_t>(i + width));
    }
    return out;
}

/// One zlib stream of `data`.
inline Bytes zlibOf(const Bytes& data, int level = 6)
{
    // compressBound gives the worst-case output size, so compress2 cannot run out of room.
    // compress2 then sets `size` to the real length, and the buffer is trimmed to it.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) {
        throw std::runtime_error("compress2 failed in a test");
    }
    out.resize(size);
    return out;
}

/// Literal packets only: the simplest valid HxByteRLE encoding.
inline Bytes literalRle(const Bytes& data)
{
    Bytes out;
    for (size_t i = 0; i < data.size(); i += 127) {
        const size_t n = std::min<size_t>(127, data.size() - i);
        // A header byte of 0x80+n announces n literal bytes. n is capped at 127, so the header
        // stays between 0x81 and 0xFF. 300 input bytes give packets of 127, 127 and 46 bytes.
        out.push_back(static_cast<uint8_t>(0x80 + n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                   data.begin() + static_cast<std::ptrdiff_t>(i + n));
    }
    return out;
}

inline std::shared_ptr<dravik::StreamAccess> streamOf(const Bytes& bytes)
{
    return dravik::StreamAccessFactory::fromBytes(bytes);
}

inline std::string errorOf(const std::function<void()>& f)
{
    // The message of a dravik::Error is returned as it is. Any other std::exception is prefixed so
    // tests can tell the kinds apart, and "(no error)" means f returned normally.
    try {
        f();
    } catch (const dravik::Error& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("(not a dravik::Error) ") + e.what();
    }
    return "(no error)";
}

inline Bytes readAll(dravik::ImageView& image)
{
    // The buffer is sized from the image's total byte count and filled by one read of the full
    // region.
    Bytes out(static_cast<size_t>(image.byteCount()));
    image.readRegion(dravik::RegionXu64::fullRegion(image.shape()), out.data());
    return out;
}

inline Bytes readRegion(dravik::ImageView& image, const dravik::RegionXu64& region)
{
    // The byte size is the region's element count times the bytes per element of the image's data
    // type.
    Bytes out(static_cast<size_t>(region.elementCount() * image.dataType().byteCount()));
    image.readRegion(region, out.data());
    return out;
}

/// The elements of `region` of a dense little-endian array of `shape`.
inline Bytes cut(const Bytes& all, const dravik::VectorXu64& shape, uint64_t elementBytes,
                 const dravik::RegionXu64& region)
{
    Bytes out;
    const auto& o = region.origin();
    const auto& s = region.size();
    for (uint64_t z = o[2]; z < o[2] + s[2]; ++z) {
        for (uint64_t y = o[1]; y < o[1] + s[1]; ++y) {
            // This is the byte offset of row (y, z) at x = o[0] in an x-fastest layout. For shape
            // {5,4,3}, 2-byte elements and origin {1,2,1}, the offset is ((1*4+2)*5+1)*2 = 62.
            const uint64_t start = ((z * shape[1] + y) * shape[0] + o[0]) * elementBytes;
            out.insert(out.end(), all.begin() + static_cast<std::ptrdiff_t>(start),
                       all.begin() + static_cast<std::ptrdiff_t>(start + s[0] * elementBytes));
        }
    }
    return out;
}

inline Bytes fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads to the end of the file. A path that cannot be opened yields an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    // An existing file at the path is truncated and replaced.
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/// An image in memory holding `bytes`.
inline std::shared_ptr<dravik::ImageView> imageOf(const dravik::VectorXu64& shape, const dravik::DataType& type,
                                                  const Bytes& bytes)
{
    auto image = dravik::ImageViewFactory::allocate(shape, type);
    // The whole region is written from `bytes`, which must hold at least the image's byte count.
    image->writeRegion(dravik::RegionXu64::fullRegion(shape), bytes.data());
    return image;
}

} // namespace quenza::km::test
