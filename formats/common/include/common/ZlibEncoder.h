#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace quenza::common {

/// Makes zlib streams (RFC 1950) at zlib's levels 1 to 9, whole or piece by piece.
///
/// Level 1 asks for speed: it is made by a deflate encoder (ISA-L's) that runs several
/// times faster than zlib's own level 1 for about the same size, and that can end a piece
/// on a byte boundary without ending the stream. The other levels ask for size: they come
/// from libdeflate, which makes smaller streams than zlib at each level, faster; a piece
/// then has its final mark moved into an empty stored block (zlib's sync flush).
///
/// One encoder per thread: an encoder keeps its work space between calls.
class ZlibEncoder {
public:
    /// dravik::Error unless 1 <= level <= 9.
    explicit ZlibEncoder(int level);
    ~ZlibEncoder();
    ZlibEncoder(const ZlibEncoder&) = delete;
    ZlibEncoder& operator=(const ZlibEncoder&) = delete;

    int level() const { return m_level; }

    /// More than `compress` or `compressPiece` makes of `size` bytes.
    static size_t bound(size_t size);

    /// `size` bytes as one whole zlib stream into `output`; returns its length. dravik::Error
    /// when it needs more than `capacity` bytes (never with `bound(size)` bytes).
    size_t compress(const uint8_t* input, size_t size, uint8_t* output, size_t capacity);

    /// `size` bytes (1 GiB at most) as raw deflate data (no zlib header or checksum) that
    /// ends on a byte boundary, so that the next piece's data can follow it; `last` ends the
    /// stream there. Pieces do not refer to each other, so the pieces of one stream can be
    /// made on several threads at once.
    size_t compressPiece(const uint8_t* input, size_t size, bool last, uint8_t* output, size_t capacity);

    /// The two bytes that start a zlib stream of this level, as zlib writes them.
    static void header(int level, uint8_t out[2]);

private:
    struct Engines;

    int m_level;
    std::unique_ptr<Engines> m_engines;
};

/// Gives the `size` input bytes at `offset` of the stream: a pointer into memory the caller
/// keeps, or `scratch` (room for `size` bytes) after filling it. Called in order, from the
/// calling thread; the bytes must stay where they are until the next call's pieces are
/// compressed.
using ZlibStreamInput = std::function<const uint8_t*(uint64_t offset, size_t size, uint8_t* scratch)>;
/// Takes the next `size` bytes of the stream, in order, one call at a time; not always on
/// the calling thread, since a batch of pieces is written while the next is compressed.
using ZlibStreamOutput = std::function<void(const uint8_t* bytes, size_t size)>;

/// Compresses `size` input bytes into one zlib stream at `level`, pieces of `pieceSize` bytes
/// made on `threads` threads (the caller's included) and joined at byte boundaries; the
/// stream's checksum is combined from the pieces'. Memory: a batch of two pieces a thread
/// being compressed and the previous batch's output being written. Any zlib reader reads
/// the stream. Returns the stream's length.
uint64_t compressZlibStream(int level, uint64_t size, unsigned threads, const ZlibStreamInput& input,
                            const ZlibStreamOutput& output, size_t pieceSize = size_t(4) << 20);

} // namespace quenza::common
