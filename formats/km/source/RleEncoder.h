#pragma once

#include <cstdint>
#include <functional>

namespace quenza::km {

/// HxByteRLE packets of the `size` bytes at `in`, written to `out`, which holds
/// `capacity` bytes; returns how many were written. A run of three or more equal bytes
/// (at most 127) is a repeat packet; the bytes between runs go in literal packets of at
/// most 127. Throws dravik::Error "Buffer too small to store compressed data" when the
/// packets do not fit.
uint64_t encodeRle(const uint8_t* in, uint64_t size, uint8_t* out, uint64_t capacity);

/// The encoded size that `sliceBytes` bytes can never exceed.
uint64_t rleBound(uint64_t sliceBytes);

/// Encodes `count` slices of `sliceBytes` bytes, each on its own (no packet crosses a
/// slice), and hands the encoded slices to `write` in slice order; returns their total
/// size. `slice(z)` gives the bytes of slice z. With `parallel`, and enough bytes to share,
/// the slices are encoded on up to one thread per core and `slice` is called from several
/// threads at once; each thread holds one encoded slice at a time. `write` is called by
/// one thread at a time.
uint64_t encodeRleSlices(uint64_t count, uint64_t sliceBytes, bool parallel,
                         const std::function<const uint8_t*(uint64_t)>& slice,
                         const std::function<void(const uint8_t*, uint64_t)>& write);

} // namespace quenza::km
