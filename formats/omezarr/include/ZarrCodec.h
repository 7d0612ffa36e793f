#pragma once

// Compression and decompression of zarr chunks: zlib, gzip, blosc (through libblosc, any
// inner codec and shuffle it reads), or none.

#include <ZarrArray.h>

#include <cstdint>
#include <vector>

namespace quenza::omezarr {

/// The stored bytes of one chunk of `size` bytes; `typeSize` is the element size blosc
/// shuffles by.
std::vector<uint8_t> compressChunk(const Compressor& compressor, const uint8_t* data, size_t size, size_t typeSize);

/// Decodes a stored chunk into exactly `outSize` bytes at `out`. A chunk that decodes to
/// more or fewer bytes, or does not decode, is a dravik::Error naming `what` (the chunk).
void decompressChunk(const Compressor& compressor, const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize,
                     const std::string& what);

} // namespace quenza::omezarr
