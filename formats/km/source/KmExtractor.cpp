/*
 * Reads the first data section of a KorvelMesh file as a read-only 3-D image. Construction checks
 * the format, reads the text header up to the first line starting with "@", and parses it with
 * KmParser after blanking the Parameters block. It then finds the section's data by searching for
 * its "@id" marker. Raw sections are read through an image view over the file from that offset.
 * Compressed ones are first checked against the most bytes their compressed size can yield, then
 * decoded on each read by a SectionDecoder; the decoder of the last read is kept under a mutex, so
 * a later read at or past its position goes on from it.
 */
#include <KmExtractor.h>

#include "SectionDecoder.h"

#include <common/PluginLogger.h>
#include <common/StreamConverter.h>
#include <common/ViewOriginExtensionImpl.h>

#include <dravik/DataConverter.h>
#include <dravik/Error.h>
#include <dravik/ImageProperties.h>
#include <dravik/ImageViewFactory.h>
#include <dravik/MetadataNodeFactory.h>
#include <dravik/MetadataNodeHelper.h>
#include <dravik/RandomAccessFactory.h>
#include <dravik/StreamAccessFactory.h>
#include <dravik/VariantDataValueConverter.h>

#include <boost/regex.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace quenza::km {

namespace {

constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();
// Decoded bytes held at a time by a read whose region is not one contiguous range.
constexpr uint64_t DECODE_PIECE = uint64_t(8) << 20;
// A control byte and a value byte yield at most 128 bytes.
constexpr uint64_t RLE_MAX_EXPANSION = 64;
// Deflate codes a 258-byte match in no less than 2 bits.
constexpr uint64_t ZLIB_MAX_EXPANSION = 1032;

// Clamps to the maximum on overflow; the b != 0 test keeps the division check from dividing by
// zero.
uint64_t saturatingMultiply(uint64_t a, uint64_t b)
{
    return (b != 0 && a > U64_MAX / b) ? U64_MAX : a * b;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    return a > U64_MAX - b ? U64_MAX : a + b;
}

/// The most bytes a zlib stream of `compressed` bytes can inflate to.
uint64_t maxInflated(uint64_t compressed)
{
    // `compressed` times the expansion bound plus 258, each step clamped, so a huge declared size
    // cannot wrap to a small bound.
    return saturatingAdd(saturatingMultiply(compressed, ZLIB_MAX_EXPANSION), 258);
}

uint64_t readU64LE(dravik::RandomAccess& file, uint64_t offset, bool& ok)
{
    uint8_t bytes[8] = {};
    // `ok` is false when fewer than 8 bytes are read; the missing bytes stay 0 in the value.
    ok = file.read(offset, 8, bytes) == 8;
    uint64_t v = 0;
    // Assembled from the last byte down, giving little-endian order.
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | bytes[i];
    }
    return v;
}

/// `header` with the text of the parsed Parameters block blanked out, line breaks
/// kept, so that a quoted value that looks like a header line is not read as one.
std::string withoutBlock(std::string header, const std::pair<size_t, size_t>& span)
{
    // Stops at the header end even when the span reaches past it.
    for (size_t i = span.first; i < span.first + span.second && i < header.size(); ++i) {
        char& ch = header[i];
        if (ch != '\n' && ch != '\r' && ch != '\f') {
            ch = ' ';
        }
    }
    return header;
}

} // namespace

KmExtractor::KmExtractor(const std::string& path)
{
    // A file path marks the view's origin as the drive; an accessor gives an unknown origin.
    common(dravik::StreamAccessFactory::openFileRead(path), FORMAT);
    m_extensions.add<common::ViewOriginExtensionImpl>(
        std::make_shared<common::ViewOriginExtensionImpl>(fmt::format("{0} Extractor", common::pluginName()),
                                                          dravik::ViewDataOrigin::DRIVE));
}

KmExtractor::KmExtractor(std::shared_ptr<dravik::DataAccess> accessor, const std::string& format)
{
    common(std::move(accessor), format);
    m_extensions.add<common::ViewOriginExtensionImpl>(
        std::make_shared<common::ViewOriginExtensionImpl>(fmt::format("{0} Extractor", common::pluginName()),
                                                          dravik::ViewDataOrigin::UNKNOWN));
}

KmExtractor::~KmExtractor() = default;

void KmExtractor::common(std::shared_ptr<dravik::DataAccess> accessor, const std::string& format)
{
    // The format is checked before the accessor is converted or read.
    if (format != FORMAT) {
        throw dravik::InvalidArgument("Format " + format + " not supported by the plugin " + common::pluginName());
    }
    m_streamAccess =
        common::StreamConverter::convertInputAccessor(std::move(accessor), dravik::StreamAccessCapability::READ_SEEK);

    // The search returns the offset just past "@"; one less is the start of that line, so the
    // header is every byte before the first "@" line (a "@" at 500 gives 501, so 500 bytes).
    const uint64_t headerSize = findSectionFromStream(*m_streamAccess, 0, "@") - 1;
    m_streamAccess->seek(0, dravik::SeekOrigin::BEGIN);
    std::string header(static_cast<size_t>(headerSize), '\0');
    // Kept to the bytes the stream actually returned.
    header.resize(static_cast<size_t>(m_streamAccess->read(headerSize, header.data())));
    // The header ends at its first NUL byte; find gives npos without one, and the min then keeps
    // the whole string.
    header.resize(std::min(header.size(), header.find('\0')));

    std::pair<size_t, size_t> blockSpan{0, 0};
    auto km = KmParser::extractMetadata(header, &blockSpan);
    // The header lines are parsed with the block blanked only when a block was found; otherwise as
    // read.
    const std::string lines = km ? withoutBlock(header, blockSpan) : header;

    m_dataEncoding = KmParser::decodeHead(lines);
    m_shape = KmParser::decodeShape(lines);
    m_capabilities = dravik::ImageCapabilitySet{dravik::ImageCapability::READ};
    std::vector<KmParser::DataSection> sections;
    KmParser::decodeLattices(lines, sections);
    // Only the first decodable section is used; the others are ignored.
    if (sections.empty()) {
        throw dravik::Error("No data section can be decoded");
    }
    const KmParser::DataSection& section = sections.front();
    m_type = section.type;
    m_dataDescription = section.description;
    m_modeCompression = section.compression;
    m_metadata = dravik::MetadataNodeFactory::create("root", nullptr);

    m_streamAccess->seek(static_cast<int64_t>(headerSize), dravik::SeekOrigin::BEGIN);
    // The search starts at the header end, so only the data markers after it are matched; the
    // returned offset is the first byte of data.
    m_offsetData = findSectionFromStream(*m_streamAccess, headerSize, fmt::format("@{0}$", section.id));

    m_properties = dravik::ImageProperties::fromDataType(m_type);
    if (km) {
        m_metadata->addChild(km);
    }
    buildProperties();

    // ASCII files are refused only after the header, metadata and properties are built, so a bad
    // header reports its own error first.
    if (m_dataEncoding == KmParser::DataEncoding::ASCII) {
        throw dravik::Error("ASCII mode not supported yet");
    }
    // Swapping is needed only for big-endian files whose scalar has more than one byte.
    m_convertEndian =
        m_dataEncoding == KmParser::DataEncoding::BINARY_BIG_ENDIAN && m_type.extractScalarType().byteCount() > 1;
    m_fileAccess = dravik::RandomAccessFactory::fromStream(m_streamAccess);

    if (m_modeCompression.mode == KmParser::DataCompression::NO_COMPRESSION) {
        try {
            // A view over the file from the data offset; a null view means the file cannot hold
            // the lattice.
            m_randomAccess = dravik::RandomAccessFactory::extractRegion(m_fileAccess, m_offsetData);
            m_viewData = dravik::ImageViewFactory::fromRandomAccess(m_randomAccess, m_shape, m_type);
            if (!m_viewData) {
                throw dravik::Error("Data is truncated");
            }
        } catch (const dravik::Error& e) {
            throw dravik::Error(fmt::format("Unable to create an access to image data({0})", e.what()));
        }
        // Raw sections stop here: m_latticeBytes stays 0 and no decoder is ever made.
        return;
    }
    // Element bytes times each size, checked before each multiplication; 4-byte elements over 100
    // x 100 x 100 give 4000000.
    uint64_t latticeBytes = m_type.byteCount();
    for (uint64_t size : m_shape) {
        if (size != 0 && latticeBytes > U64_MAX / size) {
            throw dravik::Error("Lattice size is too large");
        }
        latticeBytes *= size;
    }
    m_latticeBytes = latticeBytes;
    // The compressed size is validated once here, so reads never start on a section that cannot
    // produce the lattice.
    prepareCompressed(latticeBytes);
}

void KmExtractor::buildProperties()
{
    auto& info = m_properties->imageInfo();
    info.setAxesInterpretation(dravik::ImageTypeId::VOLUME);
    if (m_dataDescription == KmParser::DataDescription::LABELS) {
        info.setInterpretation(dravik::ImageInterpretation::LABEL);
    }
    // Without a "KM" metadata node the calibration that fromDataType set is left as it was.
    if (!m_metadata->hasChild("KM")) {
        return;
    }
    std::string unit;
    if (auto coordinates = dravik::MetadataNodeHelper::getNode(m_metadata, "/KM/Units/Coordinates");
        coordinates && coordinates->hasValue()) {
        unit = dravik::VariantDataValueConverter::toString(*coordinates->value());
    }
    dravik::Vector3d origin{0.0, 0.0, 0.0};
    dravik::Vector3d spacing{1.0, 1.0, 1.0};
    std::shared_ptr<dravik::MetadataNode> box;
    // A lookup that throws is treated as a missing box, so origin 0 and spacing 1 are used.
    try {
        box = dravik::MetadataNodeHelper::getNode(m_metadata, "/KM/BoundingBox");
    } catch (const dravik::Error&) {
        box.reset();
    }
    if (box) {
        std::vector<double> values;
        try {
            if (box->hasValue()) {
                values = dravik::VariantDataValueConverter::toDoubleArray(*box->value());
            }
        } catch (const dravik::Error&) {
            values.clear();
        }
        // A box present with anything but six numbers is an error, not a fallback.
        if (values.size() != 6) {
            throw dravik::Error("Bounding box does not have expected content");
        }
        for (size_t i = 0; i < 3; ++i) {
            // The box holds min and max per axis in pairs; spacing is the extent over the size, so
            // 0 to 10 over 5 voxels gives 2.
            origin[i] = values[2 * i];
            // An empty axis has no spacing to derive.
            if (m_shape[i] != 0) {
                spacing[i] = (values[2 * i + 1] - values[2 * i]) / static_cast<double>(m_shape[i]);
            }
        }
    }
    auto& calibration = m_properties->calibration();
    calibration.setOrigin(origin);
    calibration.setSpacing(spacing);
    calibration.setUnit(unit);
}

void KmExtractor::prepareCompressed(uint64_t latticeBytes)
{
    const uint64_t fileSize = m_fileAccess->size();
    // The declared compressed size is trusted only as far as the file reaches past the data
    // offset.
    const uint64_t available = fileSize > m_offsetData ? fileSize - m_offsetData : 0;
    const uint64_t usable = std::min(available, m_modeCompression.size);
    uint64_t bound = 0;
    uint64_t compressedBytes = usable;
    if (m_modeCompression.mode == KmParser::DataCompression::COMPRESSION_HX_BYTE_RLE) {
        // RLE: each two input bytes give at most 128, so 1000 usable bytes bound the output at
        // 64000.
        bound = saturatingMultiply(usable, RLE_MAX_EXPANSION);
    } else if (latticeBytes <= MAX_BLOCK_ZIP_COMPRESSED_DATA) {
        // A lattice that fits one zlib stream is bounded by a single stream of the usable bytes.
        bound = maxInflated(usable);
    } else {
        bool ok = false;
        // Larger lattices start with a little-endian block count, then one 8-byte size per block,
        // then the blocks.
        const uint64_t count = readU64LE(*m_fileAccess, m_offsetData, ok);
        // The read succeeding means at least 8 bytes are available, so available - 8 cannot wrap;
        // the count must then fit 8-byte entries in what remains.
        if (!ok || count > (available - 8) / 8) {
            throw dravik::Error("Invalid HxZip block table");
        }
        std::vector<uint8_t> table(static_cast<size_t>(count * 8));
        if (m_fileAccess->read(m_offsetData + 8, table.size(), table.data()) != table.size()) {
            throw dravik::Error("Invalid HxZip block table");
        }
        m_zipBlockSizes.resize(static_cast<size_t>(count));
        uint64_t total = 0;
        // What is left for the blocks themselves after the count and the table; the bound on count
        // keeps it from wrapping.
        const uint64_t room = available - 8 - 8 * count;
        for (size_t i = 0; i < m_zipBlockSizes.size(); ++i) {
            uint64_t size = 0;
            for (int b = 7; b >= 0; --b) {
                size = (size << 8) | table[i * 8 + static_cast<size_t>(b)];
            }
            // total never exceeds room, so room - total does not wrap, and the sum of the sizes
            // cannot reach past the file.
            if (size > room - total) {
                throw dravik::Error("Invalid HxZip block table");
            }
            total += size;
            m_zipBlockSizes[i] = size;
            // The bound of a block table is the sum of each block's own inflation bound.
            bound = saturatingAdd(bound, maxInflated(size));
        }
        compressedBytes = total;
    }
    // The error reports the usable or summed block bytes, not the declared size.
    if (latticeBytes > bound) {
        throw dravik::Error(fmt::format("A lattice of {0} bytes cannot be decoded from {1} bytes of compressed data",
                                        latticeBytes, compressedBytes));
    }
}

std::unique_ptr<SectionDecoder> KmExtractor::makeDecoder() const
{
    if (m_modeCompression.mode == KmParser::DataCompression::COMPRESSION_HX_BYTE_RLE) {
        return std::make_unique<RleDecoder>(m_fileAccess, m_offsetData, m_modeCompression.size, m_latticeBytes);
    }
    if (m_latticeBytes <= MAX_BLOCK_ZIP_COMPRESSED_DATA) {
        return std::make_unique<ZipStreamDecoder>(m_fileAccess, m_offsetData, m_modeCompression.size);
    }
    // The blocks begin after the 8-byte count and the 8-byte table entries.
    return std::make_unique<ZipBlockDecoder>(m_fileAccess, m_offsetData + 8 + 8 * m_zipBlockSizes.size(),
                                             m_zipBlockSizes);
}

void KmExtractor::read(const dravik::VectorXu64& index, void* dst)
{
    // A single element is read as a region of size 1 on every axis.
    readRegion(dravik::RegionXu64(index, dravik::VectorXu64(index.size(), 1)), dst);
}

void KmExtractor::readRegion(const dravik::RegionXu64& region, void* dst)
{
    if (!region.isInside(m_shape)) {
        throw dravik::InvalidArgument("Required region out of image bounds");
    }
    // An empty region inside the bounds writes nothing.
    if (region.isEmpty()) {
        return;
    }
    if (m_viewData) {
        m_viewData->readRegion(region, dst);
    } else {
        readCompressed(region, static_cast<uint8_t*>(dst));
    }
    // Applied in place after either path, over the region's elements.
    if (m_convertEndian) {
        dravik::DataConverter::endianReverse(m_type, dst, dst, region.elementCount());
    }
}

void KmExtractor::readCompressed(const dravik::RegionXu64& region, uint8_t* dst)
{
    const uint64_t elementBytes = m_type.byteCount();
    const auto& origin = region.origin();
    const auto& size = region.size();
    const uint64_t lineBytes = m_shape[0] * elementBytes;
    const uint64_t sliceBytes = lineBytes * m_shape[1];
    // Byte offset in the decoded section of the region's first x on line (y, z), x varying
    // fastest.
    auto offsetOf = [&](uint64_t y, uint64_t z) { return z * sliceBytes + y * lineBytes + origin[0] * elementBytes; };

    const uint64_t start = offsetOf(origin[1], origin[2]);
    const uint64_t runBytes = size[0] * elementBytes;
    const uint64_t runCount = size[1] * size[2];
    // Whole lines over whole slices, or whole lines in a single slice, form one unbroken range.
    const bool contiguous = size[0] == m_shape[0] && (size[1] == m_shape[1] || size[2] == 1);
    // Only a read of the whole lattice from a single HxZip stream may inflate in one call into
    // `dst`.
    if (contiguous && start == 0 && runBytes * runCount == m_latticeBytes
        && m_modeCompression.mode == KmParser::DataCompression::COMPRESSION_HX_ZIP
        && m_latticeBytes <= MAX_BLOCK_ZIP_COMPRESSED_DATA
        && inflateWholeStream(*m_fileAccess, m_offsetData, m_modeCompression.size, dst, m_latticeBytes)) {
        return;
    }
    // Streamed, also after a one-call inflate that failed: the stream decides what such a section gives.
    std::unique_ptr<SectionDecoder> decoder;
    uint64_t decoded = 0;
    {
        // Another thread reading at the same time makes a decoder of its own.
        const std::unique_lock<std::mutex> lock(m_resumableLock, std::try_to_lock);
        // A kept decoder is taken only if it stopped at or before this read's start, since a
        // decoder cannot go back.
        if (lock.owns_lock() && m_resumable && m_resumableAt <= start) {
            decoder = std::move(m_resumable);
            decoded = m_resumableAt;
        }
    }
    if (!decoder) {
        decoder = makeDecoder();
    }
    // Skips the decoded bytes between where the decoder stands and the start: resumed at 4000 with
    // start 6000, 2000 are skipped.
    if (decoder->skip(start - decoded) != start - decoded) {
        throw dravik::Error("Invalid uncompressed size");
    }
    // Stores the decoder and its position for the next read; while a read uses it, no other read
    // can take it.
    auto keep = [&](uint64_t position) {
        const std::lock_guard<std::mutex> lock(m_resumableLock);
        m_resumable = std::move(decoder);
        m_resumableAt = position;
    };
    if (contiguous) {
        // The region is one contiguous range of the section.
        const uint64_t total = runBytes * runCount;
        if (decoder->produce(dst, total) != total) {
            throw dravik::Error("Invalid uncompressed size");
        }
        keep(start + total);
        return;
    }
    // Runs of the region, one per (y, z) line, merged with the decoded pieces in order.
    const uint64_t end = offsetOf(origin[1] + size[1] - 1, origin[2] + size[2] - 1) + runBytes;
    // The piece is at most DECODE_PIECE bytes, however large the span of the region.
    std::vector<uint8_t> piece(static_cast<size_t>(std::min(end - start, DECODE_PIECE)));
    uint64_t pieceStart = start;
    uint64_t run = 0;
    uint64_t runDone = 0;
    // Runs are visited in increasing offset order (y fastest, then z), matching the decoder's
    // forward order, so each piece serves the runs it overlaps in turn.
    while (run < runCount) {
        const uint64_t want = std::min<uint64_t>(end - pieceStart, piece.size());
        if (decoder->produce(piece.data(), want) != want) {
            throw dravik::Error("Invalid uncompressed size");
        }
        const uint64_t pieceEnd = pieceStart + want;
        while (run < runCount) {
            // Run r lies on line y = r % size[1] of slice z = r / size[1] of the region; on a 10 x
            // 10 lattice of bytes, origin (2, 3, 0) and size (4, 2, 1), runs start at 32 and 42
            // and end at 46.
            const uint64_t runStart = offsetOf(origin[1] + run % size[1], origin[2] + run / size[1]);
            const uint64_t from = std::max(runStart + runDone, pieceStart);
            if (from >= pieceEnd) {
                break;
            }
            const uint64_t to = std::min(runStart + runBytes, pieceEnd);
            std::memcpy(dst + run * runBytes + (from - runStart), piece.data() + (from - pieceStart),
                        static_cast<size_t>(to - from));
            // A run cut by the piece's end keeps its progress in runDone, and the next piece
            // continues it.
            runDone = to - runStart;
            if (runDone == runBytes) {
                ++run;
                runDone = 0;
            } else {
                break;
            }
        }
        pieceStart = pieceEnd;
    }
    // The decoder stands at the end of the last run.
    keep(pieceStart);
}

uint64_t KmExtractor::findSectionFromStream(dravik::StreamAccess& stream, uint64_t offsetSearch,
                                            const std::string& section)
{
    stream.seek(0, dravik::SeekOrigin::END);
    const uint64_t streamSize = stream.tell();
    boost::regex pattern;
    try {
        // The pattern is anchored to a line start and read with Perl syntax, so "$" in "@1$" means
        // the end of a line.
        pattern = boost::regex("^" + section, boost::regex_constants::perl);
    } catch (const std::runtime_error& e) {
        throw dravik::Error(fmt::format("Invalid section pattern {0}: {1}", section, e.what()));
    }
    // A search starting at or past the end cannot match.
    if (offsetSearch >= streamSize) {
        throw dravik::Error("Expected section is not found");
    }
    // The byte before the search start decides whether "^" matches there; the last bytes
    // of a window are searched again with the next one, so that a marker cut by the
    // window's end, or a "$" that needs the following byte, is still found.
    const size_t keep = section.size() + 1;
    uint64_t bufferStart = offsetSearch > 0 ? offsetSearch - 1 : 0;
    size_t searchFrom = offsetSearch > 0 ? 1 : 0;
    std::vector<char> buffer;
    stream.seek(static_cast<int64_t>(bufferStart), dravik::SeekOrigin::BEGIN);
    for (;;) {
        const size_t old = buffer.size();
        buffer.resize(old + CHUNK_SIZE);
        const uint64_t got = stream.read(CHUNK_SIZE, buffer.data() + old);
        buffer.resize(old + static_cast<size_t>(got));
        // The window is final when the stream returned nothing or the buffer reaches the stream's
        // size.
        const bool atEnd = got == 0 || bufferStart + buffer.size() >= streamSize;
        if (searchFrom < buffer.size()) {
            boost::match_flag_type flags = boost::match_default;
            if (searchFrom > 0) {
                // With a byte before the search start, "^" matches there only if that byte ends a
                // line.
                flags |= boost::match_prev_avail;
            }
            if (!atEnd) {
                // Before the last window the buffer's end is not the end of a line, so "$" cannot
                // match there early.
                flags |= boost::match_not_eol;
            }
            boost::cmatch match;
            const char* first = buffer.data() + searchFrom;
            bool found = false;
            try {
                found = boost::regex_search(first, static_cast<const char*>(buffer.data() + buffer.size()), match,
                                            pattern, flags);
            } catch (const std::runtime_error& e) {
                throw dravik::Error(fmt::format("Section search failed: {0}", e.what()));
            }
            if (found) {
                // Adds the pattern's length in characters: for "@" just past it, for "@1$" one
                // byte past "@1", over the line-break byte "$" matched before when one follows.
                return bufferStart + searchFrom + static_cast<uint64_t>(match.position(size_t(0))) + section.size();
            }
        }
        if (atEnd) {
            break;
        }
        // Keeps the last section.size() + 1 bytes so that a marker cut at the window's end, with
        // the byte before it, is searched again with the next chunk.
        if (buffer.size() > keep) {
            const size_t drop = buffer.size() - keep;
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(drop));
            bufferStart += drop;
            // The first byte kept was searched already: it is context now.
            searchFrom = 1;
        }
    }
    throw dravik::Error("Expected section is not found");
}

} // namespace quenza::km
