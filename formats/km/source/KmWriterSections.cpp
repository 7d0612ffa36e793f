// The data sections of KmWriter: raw, HxByteRLE and HxZip, and the declaration that
// precedes each, rewritten with the encoded size once it is known.

#include <KmWriter.h>

#include <StreamImageReader.h>

#include "RleEncoder.h"

#include <common/PluginLogger.h>
#include <common/ZlibEncoder.h>

#include <dravik/Error.h>
#include <dravik/Region.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace quenza::km {

namespace {

// The saturation value that reservedSizeFor returns when the RLE bound, per-slice size times slice
// count, would not fit in 64 bits.
constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

/// More than a zlib stream of `size` bytes can take, whatever the flushes.
uint64_t zlibBound(uint64_t size)
{
    // For example, 1,000,000 bytes give 1,000,000 + 62,500 + 4,096 = 1,066,596, and 0 bytes still
    // give 4,096.
    return size + size / 16 + 4096;
}

} // namespace

uint64_t KmWriter::compressRLE(const uint8_t* buffer, uint64_t size, uint8_t* bufferCompressed, uint64_t capacity)
{
    // Hands the work to encodeRle, so a capacity too small for the packets throws rather than
    // truncating the output.
    return encodeRle(buffer, size, bufferCompressed, capacity);
}

namespace {

// Builds the declaration line. RLE and zip add "(method,size)" after "@1", so the text grows with
// the digit count of the size. AUTO_COMPRESSION leaves the switch and throws, so the method must
// be settled before any section is written. For example, RLE with size 1234 ends in
// "@1(HxByteRLE,1234)" and two line feeds.
std::string latticeText(const std::string& type, const std::string& role, KmWriter::CompressionMethod compression,
                        uint64_t sizeCompressedData)
{
    switch (compression) {
    case KmWriter::NO_COMPRESSION: return fmt::format("Lattice {{ {0} {1} }} @1\n\n", type, role);
    case KmWriter::RLE_COMPRESSION:
        return fmt::format("Lattice {{ {0} {1} }} @1({2},{3})\n\n", type, role, "HxByteRLE", sizeCompressedData);
    case KmWriter::ZLIB_COMPRESSION:
        return fmt::format("Lattice {{ {0} {1} }} @1({2},{3})\n\n", type, role, "HxZip", sizeCompressedData);
    case KmWriter::AUTO_COMPRESSION: break;
    }
    throw dravik::Error("Compression method should be defined before writing lattice section");
}

} // namespace

// Returns the number of bytes written. The RLE and zip writers keep this as the room they may
// overwrite later, so they call it with an upper bound whose digits are at least as many as the
// real size's.
uint64_t KmWriter::writeLattice(CompressionMethod compression, uint64_t sizeCompressedData)
{
    const char* role = m_inputImage->imageInterpretation() == dravik::ImageInterpretation::LABEL ? "Labels" : "Data";
    const std::string text =
        latticeText(DataTypeToKorvel(m_inputImage->dataType()), role, compression, sizeCompressedData);
    writeBytes(text.data(), text.size());
    return text.size();
}

void KmWriter::rewriteLattice(uint64_t position, uint64_t reservedLength, CompressionMethod compression,
                              uint64_t sizeCompressedData)
{
    const char* role = m_inputImage->imageInterpretation() == dravik::ImageInterpretation::LABEL ? "Labels" : "Data";
    std::string text = latticeText(DataTypeToKorvel(m_inputImage->dataType()), role, compression, sizeCompressedData);
    // Only happens when the real encoded size has more digits than the bound written first, that
    // is, when it exceeds reservedSizeFor's estimate.
    if (text.size() > reservedLength) {
        throw dravik::Error(
            fmt::format("The encoded size {0} does not fit the room reserved for it", sizeCompressedData));
    }
    // Line feeds keep the marker and the data where they are.
    text.append(static_cast<size_t>(reservedLength - text.size()), '\n');
    // The current end is saved and restored, so the bytes written after this overwrite still
    // append after the data.
    const uint64_t end = m_output->tell();
    m_output->seek(static_cast<int64_t>(position), dravik::SeekOrigin::BEGIN);
    writeBytes(text.data(), text.size());
    m_output->seek(static_cast<int64_t>(end), dravik::SeekOrigin::BEGIN);
}

// Returns a number no encoded section should exceed; only its digit count matters, since it sizes
// the declaration. The RLE bound matches rleBound per slice: a 254-byte slice gives 254 + 2 + 2 =
// 258, and 10 slices give 2,580. For zip above MAX_BLOCK_ZIP_COMPRESSED_DATA, the block count is
// volume / block + 1, one more than needed for an exact multiple. The 8 + 8 × blocks bytes cover
// the count and size table that compressZipBlockByBlock writes.
uint64_t KmWriter::reservedSizeFor(const dravik::VectorXu64& shape, const dravik::DataType& type,
                                   CompressionMethod compression)
{
    const uint64_t sliceBytes = shape[0] * shape[1] * type.byteCount();
    uint64_t bound = 0;
    if (compression == RLE_COMPRESSION) {
        const uint64_t perSlice = sliceBytes + sliceBytes / 127 + 2;
        bound = perSlice != 0 && shape[2] > U64_MAX / perSlice ? U64_MAX : perSlice * shape[2];
    } else {
        const uint64_t volume = sliceBytes * shape[2];
        if (volume <= MAX_BLOCK_ZIP_COMPRESSED_DATA) {
            bound = zlibBound(volume);
        } else {
            const uint64_t blocks = volume / MAX_BLOCK_ZIP_COMPRESSED_DATA + 1;
            bound = 8 + 8 * blocks + blocks * zlibBound(MAX_BLOCK_ZIP_COMPRESSED_DATA);
        }
    }
    // The result is never below RESERVED_SIZE, whatever the shape.
    return std::max(RESERVED_SIZE, bound);
}

void KmWriter::dataWrite()
{
    // A raw section declares no size, so it is written once and never rewritten.
    writeLattice(NO_COMPRESSION, 0);
    writeBytes("@1\n", 3);
    // With memory access, the image bytes are written straight from its buffer in chunks.
    // Otherwise they are read into one reusable piece until read returns 0.
    StreamImageReader source(m_inputImage);
    if (source.support(dravik::StreamAccessCapability::MEMORY_ACCESS)) {
        const auto* bytes = static_cast<const uint8_t*>(source.bufferReadOnly());
        const uint64_t total = m_inputImage->byteCount();
        for (uint64_t done = 0; done < total;) {
            const uint64_t n = std::min(MAX_COMPRESSED_CHUNK_SIZE, total - done);
            writeBytes(bytes + done, n);
            done += n;
        }
        return;
    }
    std::vector<uint8_t> piece(static_cast<size_t>(std::min(MAX_COMPRESSED_CHUNK_SIZE, m_inputImage->byteCount())));
    for (;;) {
        const uint64_t n = source.read(piece.size(), piece.data());
        if (n == 0) {
            break;
        }
        writeBytes(piece.data(), n);
    }
}

void KmWriter::dataRLEWrite()
{
    // The declaration's start is taken before it is written, so rewriteLattice can overwrite it in
    // place once the RLE total is known.
    const uint64_t position = m_output->tell();
    const uint64_t reserved =
        writeLattice(RLE_COMPRESSION,
                     reservedSizeFor(m_inputImage->shape(), m_inputImage->dataType(), RLE_COMPRESSION));
    writeBytes("@1\n", 3);
    const auto full = dravik::RegionXu64::fullRegion(m_inputImage->shape());
    const auto& shape = m_inputImage->shape();
    const uint64_t sliceBytes = shape[0] * shape[1] * m_inputImage->dataType().byteCount();
    const auto write = [this](const uint8_t* bytes, uint64_t size) { writeBytes(bytes, size); };
    uint64_t total = 0;
    // The in-place path needs a dense layout whose buffer holds the whole volume, so slice z
    // starts at z × sliceBytes. With sliceBytes of 0, neither branch runs and the declared size is
    // 0.
    if (sliceBytes > 0 && m_inputImage->support(dravik::ImageCapability::MEMORY_ACCESS)
        && m_inputImage->indexer().isDense() && m_inputImage->bufferSize() >= sliceBytes * shape[2]) {
        // Slices are encoded where they lie, on several threads when there is enough to share.
        const auto* bytes = static_cast<const uint8_t*>(m_inputImage->bufferReadOnly());
        total = encodeRleSlices(
            shape[2], sliceBytes, true, [&](uint64_t z) { return bytes + z * sliceBytes; }, write);
    } else if (sliceBytes > 0) {
        // A view that reads on demand is read on this thread only, one slice at a time.
        std::vector<uint8_t> slice(static_cast<size_t>(sliceBytes));
        total = encodeRleSlices(
            shape[2], sliceBytes, false,
            [&](uint64_t z) {
                m_inputImage->readRegion(full.extractSliceFromAxis(2, z), slice.data());
                return static_cast<const uint8_t*>(slice.data());
            },
            write);
    }
    // Replaces the upper bound with the real total; the declaration keeps its length, padded with
    // line feeds.
    rewriteLattice(position, reserved, RLE_COMPRESSION, total);
}

void KmWriter::dataZipWrite()
{
    const uint64_t position = m_output->tell();
    const uint64_t reserved =
        writeLattice(ZLIB_COMPRESSION,
                     reservedSizeFor(m_inputImage->shape(), m_inputImage->dataType(), ZLIB_COMPRESSION));
    // sizeof counts the terminating NUL, hence the minus one.
    const char marker[] = "\n# Data section follows\n@1\n";
    writeBytes(marker, sizeof marker - 1);
    const uint64_t volume = m_inputImage->byteCount();
    StreamImageReader source(m_inputImage);
    // A volume above one block's limit is split into blocks with a size table; otherwise it is
    // written as a single zlib stream.
    const uint64_t total =
        volume > MAX_BLOCK_ZIP_COMPRESSED_DATA ? compressZipBlockByBlock(source) : compressZip(source, volume);
    rewriteLattice(position, reserved, ZLIB_COMPRESSION, total);
}

// Compresses `size` bytes from the source's current position. From a memory buffer, the input
// callback returns pointers into it without moving the stream, which is why the position is moved
// to start + size at the end. Otherwise it reads into the scratch given and throws if the image
// ends early. Returns the number of compressed bytes written.
uint64_t KmWriter::compressZip(dravik::StreamAccess& source, uint64_t size)
{
    const uint64_t start = source.tell();
    const uint8_t* memory = source.support(dravik::StreamAccessCapability::MEMORY_ACCESS)
        ? static_cast<const uint8_t*>(source.bufferReadOnly()) + start
        : nullptr;
    const auto input = [&](uint64_t offset, size_t n, uint8_t* scratch) -> const uint8_t* {
        if (memory) {
            return memory + offset;
        }
        for (size_t done = 0; done < n;) {
            const uint64_t got = source.read(n - done, scratch + done);
            if (got == 0) {
                // A section shorter than its declaration would be unreadable.
                throw dravik::Error(fmt::format("The image gave {} of its {} bytes", offset + done, size));
            }
            done += static_cast<size_t>(got);
        }
        return scratch;
    };
    const auto output = [&](const uint8_t* bytes, size_t n) { writeBytes(bytes, n); };
    // hardware_concurrency may report 0, so at least one thread is asked for.
    const uint64_t length =
        common::compressZlibStream(static_cast<int>(m_compressionlevel), size,
                                   std::max(1u, std::thread::hardware_concurrency()), input, output);
    if (memory) {
        source.seek(static_cast<int64_t>(start + size), dravik::SeekOrigin::BEGIN);
    }
    return length;
}

uint64_t KmWriter::compressZipBlockByBlock(dravik::StreamAccess& source)
{
    // The remaining byte count is found by seeking to the end and back, and it is not taken from
    // the image's byteCount.
    const uint64_t start = source.tell();
    source.seek(0, dravik::SeekOrigin::END);
    const uint64_t size = source.tell() - start;
    source.seek(static_cast<int64_t>(start), dravik::SeekOrigin::BEGIN);
    // Ceiling division: 2.5 blocks' worth of bytes gives 3 blocks, and an exact multiple gives no
    // extra one.
    const uint64_t blocks = size / MAX_BLOCK_ZIP_COMPRESSED_DATA + (size % MAX_BLOCK_ZIP_COMPRESSED_DATA ? 1 : 0);

    // The layout is an 8-byte little-endian block count, then one 8-byte little-endian compressed
    // size per block, then the blocks. For 3 blocks the header is 8 + 24 = 32 bytes.
    auto littleEndian = [](uint64_t v, uint8_t* out) {
        for (int i = 0; i < 8; ++i) {
            out[i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    uint8_t count[8];
    littleEndian(blocks, count);
    writeBytes(count, 8);
    const uint64_t tablePosition = m_output->tell();
    // The size table is written as zeros to hold its place, then filled as blocks finish and
    // written again over the zeros.
    std::vector<uint8_t> table(static_cast<size_t>(8 * blocks), 0);
    writeBytes(table.data(), table.size());

    uint64_t total = 8 + 8 * blocks;
    for (uint64_t i = 0; i < blocks; ++i) {
        // Every block but the last takes the full limit; the last takes the remainder.
        const uint64_t blockSize = std::min(MAX_BLOCK_ZIP_COMPRESSED_DATA, size - i * MAX_BLOCK_ZIP_COMPRESSED_DATA);
        const uint64_t compressed = compressZip(source, blockSize);
        littleEndian(compressed, table.data() + 8 * i);
        QUENZA_LOG_INFO("Compression zip block {} / {} => size = {}", i, blocks, compressed);
        total += compressed;
    }
    const uint64_t end = m_output->tell();
    m_output->seek(static_cast<int64_t>(tablePosition), dravik::SeekOrigin::BEGIN);
    writeBytes(table.data(), table.size());
    m_output->seek(static_cast<int64_t>(end), dravik::SeekOrigin::BEGIN);
    // The total includes the header, so it matches what the declaration must announce.
    return total;
}

} // namespace quenza::km
