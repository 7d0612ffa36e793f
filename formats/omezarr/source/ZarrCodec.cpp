/*
 * Compresses and decompresses chunk bytes in the forms this reader and writer use: raw, zlib or
 * gzip through libdeflate, and blosc. libdeflate state lives in thread-local objects made on first
 * use, one per level for compression. Calls from many threads therefore share no state.
 * Decompression requires each chunk to yield exactly the expected byte count, and it reports a
 * wrong size apart from damaged data.
 */
#include <ZarrCodec.h>

#include <dravik/Error.h>

#include <blosc.h>
#include <fmt/format.h>
#include <libdeflate.h>

#include <climits>
#include <map>
#include <memory>

namespace quenza::omezarr {

namespace {

// Lets unique_ptr release libdeflate objects with libdeflate's own free functions.
struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One per thread and level: chunks are compressed on every core at once. Chunks stay with
// libdeflate, whose bytes depend on the chunk's bytes alone: a store written block by block
// in other processes has the same chunk files as one written here. The faster level-1
// engine of the other writers was seen to make other (valid) bytes for one chunk in a
// thousand when the same chunk was made in another process.
libdeflate_compressor& deflater(int level)
{
    // Lives as long as its thread; operator[] creates an empty slot for a new level.
    thread_local std::map<int, std::unique_ptr<libdeflate_compressor, CompressorDeleter>> compressors;
    auto& slot = compressors[level];
    if (!slot) {
        slot.reset(libdeflate_alloc_compressor(level));
        // libdeflate returns null for a level it does not support or when memory runs out.
        if (!slot) {
            throw dravik::Error(fmt::format("Cannot make a zlib compressor of level {}", level));
        }
    }
    return *slot;
}

libdeflate_decompressor& inflater()
{
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor;
    if (!decompressor) {
        decompressor.reset(libdeflate_alloc_decompressor());
        if (!decompressor) {
            throw dravik::Error("Cannot make a zlib decompressor");
        }
    }
    return *decompressor;
}

} // namespace

// Raw chunks are copied unchanged. typeSize tells blosc the element width for shuffling.
std::vector<uint8_t> compressChunk(const Compressor& compressor, const uint8_t* data, size_t size, size_t typeSize)
{
    if (compressor.id.empty()) {
        return {data, data + size};
    }
    if (compressor.id == "zlib" || compressor.id == "gzip") {
        libdeflate_compressor& c = deflater(compressor.level);
        const bool gzip = compressor.id == "gzip";
        // Sized to libdeflate's bound so compression cannot run out of room; a return of 0 is
        // treated as failure.
        std::vector<uint8_t> out(gzip ? libdeflate_gzip_compress_bound(&c, size)
                                      : libdeflate_zlib_compress_bound(&c, size));
        const size_t n = gzip ? libdeflate_gzip_compress(&c, data, size, out.data(), out.size())
                              : libdeflate_zlib_compress(&c, data, size, out.data(), out.size());
        if (n == 0) {
            throw dravik::Error("Cannot compress a chunk");
        }
        out.resize(n);
        return out;
    }
    if (compressor.id == "blosc") {
        if (size > static_cast<size_t>(BLOSC_MAX_BUFFERSIZE)) {
            throw dravik::Error("A chunk is too large for blosc (2 GiB at most)");
        }
        // blosc's maximum overhead on top of the input is its worst case for output size.
        std::vector<uint8_t> out(size + BLOSC_MAX_OVERHEAD);
        // The final 1 runs blosc on a single internal thread, since chunks are already compressed
        // in parallel.
        const int n = blosc_compress_ctx(compressor.level, compressor.shuffle, typeSize, size, data, out.data(),
                                         out.size(), compressor.cname.c_str(), compressor.blocksize, 1);
        if (n <= 0) {
            throw dravik::Error(fmt::format("Cannot compress a chunk with blosc ({})", compressor.cname));
        }
        out.resize(static_cast<size_t>(n));
        return out;
    }
    throw dravik::Error(fmt::format("Unsupported zarr compressor \"{}\"", compressor.id));
}

void decompressChunk(const Compressor& compressor, const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize,
                     const std::string& what)
{
    const auto wrongSize = [&](const std::string& detail) {
        return dravik::Error(fmt::format("Invalid chunk {}: {} (a chunk holds {} bytes)", what, detail, outSize));
    };
    if (compressor.id.empty()) {
        if (inSize != outSize) {
            throw wrongSize(fmt::format("it holds {} bytes", inSize));
        }
        std::copy(in, in + inSize, out);
        return;
    }
    if (compressor.id == "zlib" || compressor.id == "gzip") {
        size_t used = 0;
        size_t produced = 0;
        libdeflate_result r = LIBDEFLATE_BAD_DATA;
        // The gzip magic bytes 1f 8b pick gzip whatever the id says; anything else is read as
        // zlib.
        if (inSize >= 2 && in[0] == 0x1f && in[1] == 0x8b) {
            r = libdeflate_gzip_decompress_ex(&inflater(), in, inSize, out, outSize, &used, &produced);
        } else {
            r = libdeflate_zlib_decompress_ex(&inflater(), in, inSize, out, outSize, &used, &produced);
        }
        // Output that would pass outSize means the chunk holds more than one chunk's bytes.
        if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
            throw wrongSize("it inflates to more bytes");
        }
        if (r != LIBDEFLATE_SUCCESS) {
            throw dravik::Error(fmt::format("Invalid chunk {}: its {} data are damaged", what, compressor.id));
        }
        // Success with fewer bytes still fails: a chunk must fill outSize exactly.
        if (produced != outSize) {
            throw wrongSize(fmt::format("it inflates to {} bytes", produced));
        }
        return;
    }
    if (compressor.id == "blosc") {
        size_t nbytes = 0;
        // Validation reads the header's decoded size without decoding, so a wrong size is caught
        // first. Inputs over INT_MAX are refused.
        if (inSize > static_cast<size_t>(INT_MAX) || blosc_cbuffer_validate(in, inSize, &nbytes) != 0) {
            throw dravik::Error(fmt::format("Invalid chunk {}: its blosc data are damaged", what));
        }
        if (nbytes != outSize) {
            throw wrongSize(fmt::format("it decodes to {} bytes", nbytes));
        }
        // Decodes on one internal blosc thread; any count other than outSize is treated as damage.
        const int n = blosc_decompress_ctx(in, out, outSize, 1);
        if (n < 0 || static_cast<size_t>(n) != outSize) {
            throw dravik::Error(fmt::format("Invalid chunk {}: its blosc data are damaged", what));
        }
        return;
    }
    throw dravik::Error(fmt::format("Unsupported zarr compressor \"{}\"", compressor.id));
}

} // namespace quenza::omezarr
