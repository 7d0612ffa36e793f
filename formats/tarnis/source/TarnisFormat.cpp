/*
 * Reads and writes the descriptor of this image format in versions 3, 4 and 6, together with the
 * blocks stored after the pixels. GetFType turns the magic number into version and byte-order
 * flags, then ReadV3Descim, ReadV4Descim or ReadV6Descim fills an image record: extents, pixel
 * type, offset of the first pixel, and the actual file size against the size the descriptor
 * announces. Versions 4 and 6 then pass through readTrailing, which checks the block layout and
 * reads header text, calibration, segments and LUT while recording where the region list and
 * overlay lie. writeV6Heading and writeV6Ending write the descriptor and the blocks in the order
 * the reader expects. A short descriptor or header gives -1, while impossible extents or block
 * sizes throw.
 */
#include <TarnisFormat.h>

#include <TarnisMetadata.h>

#include <dravik/Error.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace quenza::tarnis {

namespace {

// The block sizes and placement words that versions 4 and 6 share.
struct TrailingLayout {
    int32_t headersize;
    int32_t aoilistsize;
    int32_t graphicsize;
    int32_t scalesize;
    int32_t data3dsize;
    int32_t lutsize;
    // Offset of the first pixel byte: the trailing blocks start this far plus the pixel bytes, and
    // readTrailing leaves the stream here.
    int32_t hdr_sys;
    // Zero or negative means the file has no trailing blocks, and the sizes above are then
    // ignored.
    int32_t hdr_other;
};

uint64_t streamSize(dravik::StreamAccess& stream)
{
    // The position is restored after seeking to the end, so callers can ask for the size in the
    // middle of a read.
    const uint64_t position = stream.tell();
    stream.seek(0, dravik::SeekOrigin::END);
    const uint64_t size = stream.tell();
    stream.seek(static_cast<int64_t>(position), dravik::SeekOrigin::BEGIN);
    return size;
}

uint64_t checkedProduct(std::initializer_list<int64_t> factors)
{
    // Starts at 1, so an empty list gives 1; e.g. {2, 3, 100} gives 600, while a negative factor
    // or a product past 2^64 throws.
    uint64_t product = 1;
    for (int64_t factor : factors) {
        if (factor < 0 || __builtin_mul_overflow(product, static_cast<uint64_t>(factor), &product)) {
            throw dravik::Error("Invalid image extents: the pixel data cannot be counted");
        }
    }
    return product;
}

void checkExtents(int32_t gx, int32_t gy, int32_t gz, int32_t gc, int32_t gt)
{
    // Every extent must be at least 1, so a zero-sized image is refused before any byte count is
    // formed.
    if (gx < 1 || gy < 1 || gz < 1 || gc < 1 || gt < 1) {
        throw dravik::Error(fmt::format("Invalid image extents ({}, {}, {}, {}, {})", gx, gy, gz, gc, gt));
    }
}

void checkBits(int32_t gbits)
{
    // The packed flag is masked off first, so only the bit depth itself must lie in 1..64.
    const int32_t bits = gbits & ~I_PACKED;
    if (bits < 1 || bits > 64) {
        throw dravik::Error("Data type size error");
    }
}

uint64_t remainingBytes(dravik::StreamAccess& stream)
{
    const uint64_t position = stream.tell();
    const uint64_t size = streamSize(stream);
    // Zero rather than wrapping when the position is already past the end.
    return size > position ? size - position : 0;
}

// Where the pixel data end. Rows past the end of a cut file are still addressed, so the
// end must be a position that a seek can take.
uint64_t pixelDataEnd(uint64_t firstPixel, uint64_t pixelBytes)
{
    uint64_t end = 0;
    // E.g. a first pixel at 1024 with 90,000 pixel bytes gives an end of 91,024.
    if (__builtin_add_overflow(firstPixel, pixelBytes, &end)
        || end > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        throw dravik::Error("Invalid image extents: the pixel data cannot be counted");
    }
    return end;
}

void noteFileEnd(image* img, uint64_t fileSize, uint64_t announcedEnd)
{
    img->m_fileSize = fileSize;
    // A file longer than announced has nothing missing; e.g. announced 5,420 with 5,000 present
    // records 420 missing.
    img->m_missingBytes = announcedEnd > fileSize ? announcedEnd - fileSize : 0;
}

struct TrailingArea {
    // Absolute offset of the first trailing block.
    uint64_t start;
    // Sum of the six block sizes.
    uint64_t size;
};

// The blocks must be where the descriptor says: after the pixels, each of a size that can be.
TrailingArea checkTrailingBlocks(const TrailingLayout& layout, size_t descriptorSize, uint64_t pixelBytes)
{
    const std::pair<const char*, int32_t> sizes[] = {
        {"headersize", layout.headersize}, {"aoilistsize", layout.aoilistsize}, {"graphicsize", layout.graphicsize},
        {"scalesize", layout.scalesize},   {"data3dsize", layout.data3dsize},   {"lutsize", layout.lutsize},
    };
    uint64_t total = 0;
    // Each size is checked apart so the error names the field; six non-negative int32 values
    // cannot overflow the 64-bit total.
    for (const auto& [name, size] : sizes) {
        if (size < 0) {
            throw dravik::Error(fmt::format("Invalid block size ({} {})", name, size));
        }
        total += static_cast<uint64_t>(size);
    }
    // hdr_sys below the descriptor size would place the first pixel inside the descriptor.
    if (layout.hdr_sys < static_cast<int32_t>(descriptorSize)) {
        throw dravik::Error(
            fmt::format("Invalid descriptor size ({}): the trailing blocks would overlap the pixels", layout.hdr_sys));
    }
    // Neither sum can overflow: the pixel data end below 2^63 and the sizes are int32.
    return {static_cast<uint64_t>(layout.hdr_sys) + pixelBytes, total};
}

// Reads `size` bytes of header text; false when the file holds fewer, found before the
// text is allocated. Trailing NUL bytes (the block's terminator) are not part of the
// text, so that rewriting a header does not grow it by one NUL each time.
bool readHeaderText(dravik::StreamAccess& stream, image* img, uint64_t size)
{
    // Short reads are reported as false rather than thrown, so the version reader can return -1.
    if (size > remainingBytes(stream)) {
        return false;
    }
    std::string text(size, '\0');
    if (stream.read(size, text.data()) < size) {
        return false;
    }
    // E.g. "abc\0\0" keeps "abc", and a block of only NUL bytes leaves an empty header.
    const size_t last = text.find_last_not_of('\0');
    text.resize(last == std::string::npos ? 0 : last + 1);
    img->header = std::move(text);
    return true;
}

// Moves past a block that is not read. A block cut by the end of the file leaves the
// position at the end, so that the next block read finds itself cut.
void skip(dravik::StreamAccess& seekable, int32_t size)
{
    if (size > 0) {
        // Only positive sizes move; e.g. a 100-byte block with 40 bytes left moves 40, to the end
        // of the file.
        const uint64_t step = std::min<uint64_t>(static_cast<uint64_t>(size), remainingBytes(seekable));
        seekable.seek(static_cast<int64_t>(step), dravik::SeekOrigin::CURRENT);
    }
}

// Versions 4 and 6 after the record's extents are set: checks the descriptor against the
// file and reads the trailing blocks. Returns false when the header text is short.
bool readTrailing(dravik::StreamAccess& stream, dravik::StreamAccess& seekable, image* img, int32_t fileType,
                  const TrailingLayout& layout, size_t descriptorSize, uint64_t pixelBytes, bool version6)
{
    // Sizes come from the seekable stream and reads from the other; both are taken to share one
    // position.
    const uint64_t fileSize = streamSize(seekable);
    const uint64_t pixelsEnd = pixelDataEnd(descriptorSize, pixelBytes);
    // Reset first so a file without trailing blocks keeps the default calibration.
    initCalibration(img->m_calibration);
    if (layout.hdr_other <= 0) {
        noteFileEnd(img, fileSize, pixelsEnd);
        return true;
    }
    const TrailingArea area = checkTrailingBlocks(layout, descriptorSize, pixelBytes);
    // E.g. hdr_sys 1024, 4,096 pixel bytes and blocks of 300 bytes in all: the blocks start at
    // 5,120 and the file should end at 5,420.
    noteFileEnd(img, fileSize, std::max(pixelsEnd, area.start + area.size));
    if (fileSize < area.start) {
        // Cut before the blocks: they are lost, but every complete row can still be read.
        return true;
    }
    seekable.seek(static_cast<int64_t>(area.start), dravik::SeekOrigin::BEGIN);

    // The header text is skipped for version 4 three-dimensional images and for an empty header,
    // leaving the record's header empty.
    if ((!version6 && (img->gtype & IM_3D) != 0) || layout.headersize == 0) {
        img->header.clear();
        skip(seekable, layout.headersize);
    } else if (!readHeaderText(stream, img, static_cast<uint64_t>(layout.headersize))) {
        return false;
    }
    // The region list is not read: only its offset and size are kept for later access.
    img->m_offsetAoiList = seekable.tell();
    img->m_aoiListSize = static_cast<uint64_t>(layout.aoilistsize);
    skip(seekable, layout.aoilistsize);
    if (layout.graphicsize > 0) {
        // An overlay is offered only when its whole block is in the file.
        const uint64_t offset = seekable.tell();
        if (static_cast<uint64_t>(layout.graphicsize) <= remainingBytes(seekable)) {
            // Left at zero otherwise, which is what makes the extractor offer a single frame.
            img->m_offsetOverlay = offset;
            img->m_graphicSize = static_cast<uint64_t>(layout.graphicsize);
        }
        skip(seekable, layout.graphicsize);
    }
    // Throws when the size does not suit the file's version; see readCalibrationInFile.
    readCalibrationInFile(img, stream, static_cast<size_t>(layout.scalesize), fileType);
    if (version6) {
        // Only version 6 keeps the segment block; version 4 passes over it.
        readD3dInFile(img, stream, static_cast<size_t>(layout.data3dsize));
    } else {
        skip(seekable, layout.data3dsize);
    }
    readLutinFile(img, stream, seekable, static_cast<size_t>(layout.lutsize), fileType);
    // The stream is left at the first pixel for the caller.
    seekable.seek(layout.hdr_sys, dravik::SeekOrigin::BEGIN);
    return true;
}

int32_t ocodeOf(int32_t gcode)
{
    // Four for float, long and 32-bit label codes, two for any other code.
    return gcode == I_FLOAT || gcode == I_LONG || gcode == I_LABEL32 ? 4 : 2;
}

} // namespace

int32_t GetFType(int32_t magicNumber)
{
    // Unknown magic numbers give -1; only the two version 3 and version 4 variants that add
    // IDS_FILESWAPPED are read with swapped bytes.
    switch (magicNumber) {
    case I_MAGICD: return IDS_V3COMPATIBLE;
    case I_MAGICE: return IDS_V3COMPATIBLE | IDS_FILESWAPPED;
    case I_MAGICV4D: return IDS_V4COMPATIBLE;
    case I_MAGICV4E: return IDS_V4COMPATIBLE | IDS_FILESWAPPED;
    case I_MAGICV6D: return IDS_V6COMPATIBLE;
    case I_MAGICV66D: return IDS_V66COMPATIBLE;
    default: return -1;
    }
}

int64_t GetV3Bwidth(const image* img)
{
    // Bytes per row: gx times the bit depth rounded up to whole bytes, in 64 bits so the product
    // cannot overflow; e.g. gx 10 at 1 bit gives 2, gx 100 at 12 bits gives 150.
    const int64_t bits = img->gbits & ~I_PACKED;
    return (static_cast<int64_t>(img->gx) * bits + 7) / 8;
}

uint64_t pixelDataSize(const V6desc_im& description)
{
    // A temporary record only so GetV3Bwidth can be reused; its other fields are not read.
    image geometry;
    geometry.gx = description.gx;
    geometry.gbits = description.gbits;
    // Frames times planes times channels times rows times row bytes; e.g. 2, 1, 3, 100 and 150
    // give 90,000. Zero extents give 0 here, as no extent check is made.
    return checkedProduct({description.gt, description.gz, description.gc, description.gy, GetV3Bwidth(&geometry)});
}

int32_t ReadV3Descim(dravik::StreamAccess& imageStream, dravik::StreamAccess& imageSeekableStream, image* img,
                     int32_t fileType)
{
    // Each reader seeks to 0 itself, so it does not depend on where the stream was left.
    imageSeekableStream.seek(0, dravik::SeekOrigin::BEGIN);
    img->m_offsetFirstPixel = V3_DESCRIPTOR_SIZE;
    int32_t words[V3_DESCRIPTOR_SIZE / 4];
    if (imageStream.read(V3_DESCRIPTOR_SIZE, words) < V3_DESCRIPTOR_SIZE) {
        return -1;
    }
    // The whole descriptor is reversed word by word before being copied into the record.
    if ((fileType & IDS_FILESWAPPED) != 0) {
        endianReverse(words, V3_DESCRIPTOR_SIZE / 4);
    }
    desc_im d;
    std::memcpy(&d, words, sizeof d);

    img->gx = d.i_dimx;
    img->gy = d.i_dimy;
    // Version 3 has no depth or time axis: its third extent is the channel count.
    img->gc = d.i_dimz;
    img->gz = 1;
    img->gt = 1;
    img->ox = d.i_orix;
    img->oy = d.i_oriy;
    img->oc = d.i_oriz;
    img->oz = 1;
    img->ot = 1;
    // Three channels are taken as RGB, any other count as grey.
    img->gtype = img->gc == 3 ? IM_COLOR_RGB : IM_MONO;
    img->grid = d.i_maille;
    img->gcode = d.i_code;
    // The packed flag is stripped here, while versions 4 and 6 keep gbits as stored.
    img->gbits = d.i_bstoc & ~I_PACKED;
    img->ocode = ocodeOf(img->gcode);
    checkExtents(img->gx, img->gy, 1, img->gc, 1);
    checkBits(img->gbits);

    // Keeps descriptor size plus header size within int32 for the return value.
    if (d.hdr_usr < 0 || d.hdr_usr > std::numeric_limits<int32_t>::max() - static_cast<int32_t>(V3_DESCRIPTOR_SIZE)) {
        return -1;
    }
    if (d.hdr_usr == 0) {
        img->header.clear();
    } else {
        if (!readHeaderText(imageStream, img, static_cast<uint64_t>(d.hdr_usr))) {
            return -1;
        }
        // The header text lies between the descriptor and the pixels, so the first pixel moves
        // past it.
        img->m_offsetFirstPixel += static_cast<size_t>(d.hdr_usr);
    }
    const uint64_t pixelBytes = checkedProduct({img->gc, img->gy, GetV3Bwidth(img)});
    // The announced end is the first pixel plus channels times rows times row bytes; no trailing
    // blocks exist in version 3.
    noteFileEnd(img, streamSize(imageSeekableStream), pixelDataEnd(img->m_offsetFirstPixel, pixelBytes));
    initCalibration(img->m_calibration);
    // Returns the offset of the first pixel, or -1 above when the file is short.
    return static_cast<int32_t>(V3_DESCRIPTOR_SIZE) + d.hdr_usr;
}

int32_t ReadV4Descim(dravik::StreamAccess& imageStream, dravik::StreamAccess& imageSeekableStream, image* img,
                     int32_t fileType)
{
    imageSeekableStream.seek(0, dravik::SeekOrigin::BEGIN);
    img->m_offsetFirstPixel = V4_DESCRIPTOR_SIZE;
    constexpr size_t wordCount = V4_DESCRIPTOR_SIZE / 4;
    int32_t words[wordCount];
    if (imageStream.read(V4_DESCRIPTOR_SIZE, words) < V4_DESCRIPTOR_SIZE) {
        return -1;
    }
    if ((fileType & IDS_FILESWAPPED) != 0) {
        // The count comes from hdr_sys while it is still in the other byte order.
        int32_t count = words[offsetof(V4desc_im, hdr_sys) / 4] / 4;
        boost::endian::endian_reverse_inplace(count);
        // The clamp keeps the swap inside the buffer whatever hdr_sys holds.
        endianReverse(words, static_cast<size_t>(std::clamp<int32_t>(count, 0, static_cast<int32_t>(wordCount))));
    }
    V4desc_im d;
    std::memcpy(&d, words, sizeof d);

    img->gx = d.gx;
    img->gy = d.gy;
    img->gc = d.gz;
    img->gz = 1;
    img->gt = d.gt;
    img->ox = d.ox;
    img->oy = d.oy;
    img->oc = d.oz;
    img->oz = 1;
    img->ot = d.ot;
    img->gtype = d.gtype & ~IM_KORVEL;
    img->grid = d.grid;
    // A grey version 4 image with several planes is taken as a three-dimensional stack: e.g. 20
    // planes become gz 20 and gc 1.
    if (img->gc > 1 && (img->gtype & IM_COLOR_ANY) == 0) {
        img->gtype |= IM_MONO | IM_3D;
        img->gz = img->gc;
        img->gc = 1;
    }
    img->gcode = d.gcode;
    img->gbits = d.gbits;
    img->ocode = ocodeOf(img->gcode);
    img->m_imageVersion = d.version;
    // Checks the stored values, with the channel slot fixed at 1.
    checkExtents(d.gx, d.gy, d.gz, 1, d.gt);
    checkBits(d.gbits);

    // Rows times planes times frames; the channel factor is left out.
    const uint64_t pixelBytes = checkedProduct({d.gt, d.gz, d.gy, GetV3Bwidth(img)});
    const TrailingLayout layout{d.headersize, d.aoilistsize, d.graphicsize, d.scalesize,
                                d.data3dsize, d.lutsize,     d.hdr_sys,     d.hdr_other};
    if (!readTrailing(imageStream, imageSeekableStream, img, fileType, layout, V4_DESCRIPTOR_SIZE, pixelBytes, false)) {
        return -1;
    }
    return d.hdr_sys;
}

int32_t ReadV6Descim(dravik::StreamAccess& imageStream, dravik::StreamAccess& imageSeekableStream, image* img,
                     int32_t fileType)
{
    imageSeekableStream.seek(0, dravik::SeekOrigin::BEGIN);
    img->m_offsetFirstPixel = V6_DESCRIPTOR_SIZE;
    V6desc_im d;
    // Read straight into the record with no byte-order handling, as GetFType sets no swap flag for
    // version 6.
    if (imageStream.read(V6_DESCRIPTOR_SIZE, &d) < V6_DESCRIPTOR_SIZE) {
        return -1;
    }
    img->gx = d.gx;
    img->gy = d.gy;
    img->gz = d.gz;
    img->gc = d.gc;
    img->gt = d.gt;
    img->ox = d.ox;
    img->oy = d.oy;
    img->oz = d.oz;
    img->oc = d.oc;
    img->ot = d.ot;
    img->gtype = d.gtype & ~IM_KORVEL;
    img->grid = d.grid;
    img->gcode = d.gcode;
    img->gbits = d.gbits;
    img->ocode = ocodeOf(img->gcode);
    img->m_imageVersion = d.version;
    checkExtents(d.gx, d.gy, d.gz, d.gc, d.gt);
    checkBits(d.gbits);

    const uint64_t pixelBytes = pixelDataSize(d);
    const TrailingLayout layout{d.headersize, d.aoilistsize, d.graphicsize, d.scalesize,
                                d.data3dsize, d.lutsize,     d.hdr_sys,     d.hdr_other};
    if (!readTrailing(imageStream, imageSeekableStream, img, fileType, layout, V6_DESCRIPTOR_SIZE, pixelBytes, true)) {
        return -1;
    }
    return d.hdr_sys;
}

// Resets the record, then reads `size` bytes over it; the size must suit the version, and no size
// may exceed the full record, which also bounds the stack buffer below.
void readCalibrationInFile(image* img, dravik::StreamAccess& stream, size_t size, int32_t type)
{
    mcalib& calibration = img->m_calibration;
    initCalibration(calibration);
    if (size == 0) {
        return;
    }
    // Revision 6.6 files carry the full record when their sequence or spectral values
    // are not the defaults: this system's writer makes such files.
    const bool rejected = size > CALIBRATION_SIZE_FULL
        || ((type & IDS_V74COMPATIBLE) != 0 && size != CALIBRATION_SIZE_FULL)
        || ((type & IDS_V66COMPATIBLE) != 0 && size != CALIBRATION_SIZE_V6 && size != CALIBRATION_SIZE_FULL)
        || ((type & IDS_V6COMPATIBLE) != 0 && size != CALIBRATION_SIZE_V6)
        || ((type & IDS_V4COMPATIBLE) != 0 && size != CALIBRATION_SIZE_V4);
    if (rejected) {
        throw dravik::Error("Invalid calibration size.");
    }
    unsigned char bytes[CALIBRATION_SIZE_FULL];
    if (stream.read(size, bytes) < size) {
        throw dravik::Error("Invalid calibration.");
    }
    // A shorter record overwrites only the leading fields; the rest keep the defaults set above.
    std::memcpy(&calibration, bytes, size);
    // Version 6 stores these class bounds as int32 bit patterns, so each is read back as an
    // integer and turned into a float: stored 5 becomes 5.0.
    if ((type & IDS_V6COMPATIBLE) != 0) {
        for (float& value : calibration.ClasseDeb) {
            int32_t stored;
            std::memcpy(&stored, &value, sizeof stored);
            value = static_cast<float>(stored);
        }
    } else if ((type & IDS_V4COMPATIBLE) != 0) {
        // Version 4 records have no gray scale, so whatever the bytes held is dropped.
        calibration.GrayScaleSize = 0;
        setField(calibration.GrayScaleUnit, sizeof calibration.GrayScaleUnit, "");
    }
    // The record holds 256 classes: a larger count is taken as 256, a negative one as none.
    calibration.GrayScaleSize = std::clamp(calibration.GrayScaleSize, 0, GRAY_SCALE_CLASSES);
    // The derived scale is rebuilt from the mode and the image and real sizes just read.
    computeCalib(calibration.c_mode, calibration.ima_size, calibration.real_size, calibration.rxy);
}

void readLutinFile(image* img, dravik::StreamAccess& imageStream, dravik::StreamAccess& imageSeekableStream,
                   size_t size, int32_t fileType)
{
    // Cleared first so an empty or missing block leaves no tables from before.
    img->m_lutR.clear();
    img->m_lutG.clear();
    img->m_lutB.clear();
    if (size == 0) {
        return;
    }
    const uint64_t start = imageSeekableStream.tell();
    // The block holds a 16-bit count, then red, green and blue tables of that many 16-bit entries.
    uint16_t count = 0;
    if (imageStream.read(sizeof count, &count) < sizeof count) {
        throw dravik::Error("Invalid LUT");
    }
    const bool swapped = (fileType & IDS_FILESWAPPED) != 0;
    if (swapped) {
        endianReverse(&count, 1);
    }
    // The three tables must also fit in the block.
    if (count > LUT_SIZE_MAX || sizeof count + 6 * static_cast<uint64_t>(count) > size) {
        throw dravik::Error("Invalid LUT size");
    }
    const std::pair<std::vector<uint16_t>*, const char*> tables[] = {{&img->m_lutR, "Invalid red LUT"},
                                                                     {&img->m_lutG, "Invalid green LUT"},
                                                                     {&img->m_lutB, "Invalid blue LUT"}};
    for (const auto& [table, message] : tables) {
        table->resize(count);
        if (imageStream.read(2 * static_cast<uint64_t>(count), table->data()) < 2 * static_cast<uint64_t>(count)) {
            throw dravik::Error(message);
        }
        if (swapped) {
            endianReverse(table->data(), table->size());
        }
    }
    // The position goes to the block's end whatever was read, so extra bytes in the block are
    // passed over.
    imageSeekableStream.seek(static_cast<int64_t>(start + size), dravik::SeekOrigin::BEGIN);
}

void readD3dInFile(image* img, dravik::StreamAccess& stream, size_t size)
{
    img->m_segment.clear();
    if (size == 0) {
        return;
    }
    // The block is allocated whole, so the file must hold it first.
    if (size > remainingBytes(stream)) {
        throw dravik::Error("Invalid segment");
    }
    // One extra zero byte follows the data, so the stored segment always ends in a NUL.
    img->m_segment.assign(size + 1, '\0');
    if (stream.read(size, img->m_segment.data()) < size) {
        throw dravik::Error("Invalid segment");
    }
}

int32_t writeV6Heading(dravik::StreamAccess& imageStream, dravik::StreamAccess& imageSeekableStream,
                       const V6desc_im& description)
{
    // The descriptor is written at offset 0 as it stands, with no byte-order change.
    imageSeekableStream.seek(0, dravik::SeekOrigin::BEGIN);
    if (imageStream.write(V6_DESCRIPTOR_SIZE, &description) < V6_DESCRIPTOR_SIZE) {
        return -1;
    }
    imageStream.flush();
    return static_cast<int32_t>(V6_DESCRIPTOR_SIZE);
}

namespace {

// Writes exactly `size` bytes: those of `data` and zeros after them should it be shorter.
void writeBlock(dravik::StreamAccess& stream, const void* data, size_t available, int32_t size, const char* message)
{
    if (size <= 0) {
        return;
    }
    const auto count = static_cast<size_t>(size);
    std::vector<char> block(count, '\0');
    // Longer data are cut to the block size; e.g. "abc" with its NUL in a 10-byte block gives four
    // bytes of data and six zeros.
    std::memcpy(block.data(), data, std::min(available, count));
    if (stream.write(count, block.data()) != count) {
        throw dravik::Error(message);
    }
}

} // namespace

void writeV6Ending(dravik::StreamAccess& imageStream, dravik::StreamAccess& imageSeekableStream, image* img,
                   const V6desc_im& description)
{
    // No trailing blocks are written when the descriptor announces none, mirroring the reader.
    if (description.hdr_other == 0) {
        return;
    }
    // The same start the reader computes: first pixel plus the pixel byte count.
    imageSeekableStream.seek(static_cast<int64_t>(static_cast<uint64_t>(description.hdr_sys)
                                                  + pixelDataSize(description)),
                             dravik::SeekOrigin::BEGIN);
    // The NUL is passed along as data; readHeaderText strips trailing NULs, so rewriting does not
    // grow the text.
    writeBlock(imageStream, img->header.c_str(), img->header.size() + 1, description.headersize,
               "Cannot write the header fields");
    writeBlock(imageStream, img->m_aoiList.data(), img->m_aoiList.size(), description.aoilistsize,
               "Cannot write the region list");
    writeBlock(imageStream, img->graphic.data(), img->graphic.size(), description.graphicsize,
               "Cannot write the graphics");
    // Capped at the full record so the copy never reads past the calibration record.
    writeBlock(imageStream, &img->m_calibration, sizeof img->m_calibration,
               std::min<int32_t>(description.scalesize, static_cast<int32_t>(CALIBRATION_SIZE_FULL)),
               "Cannot write the calibration");
    writeBlock(imageStream, img->m_segment.data(), img->m_segment.size(), description.data3dsize,
               "Cannot write the segments");
    if (description.lutsize > 0) {
        // The count comes from the red table; the green and blue tables are padded with zeros or
        // cut to it.
        const auto count = static_cast<uint16_t>(img->m_lutR.size());
        const uint16_t closing = 0;
        if (imageStream.write(sizeof count, &count) != sizeof count) {
            throw dravik::Error("Cannot write the DC lut size");
        }
        const std::pair<const std::vector<uint16_t>*, const char*> tables[] =
            {{&img->m_lutR, "Cannot write the red lut"},
             {&img->m_lutG, "Cannot write the green lut"},
             {&img->m_lutB, "Cannot write the blue lut"}};
        for (const auto& [table, message] : tables) {
            std::vector<uint16_t> entries(count, 0);
            std::copy_n(table->begin(), std::min<size_t>(count, table->size()), entries.begin());
            if (imageStream.write(2 * static_cast<uint64_t>(count), entries.data())
                != 2 * static_cast<uint64_t>(count)) {
                throw dravik::Error(message);
            }
        }
        // A zero word after the tables; the reader stops at the tables and seeks to the block's
        // end.
        if (imageStream.write(sizeof closing, &closing) != sizeof closing) {
            throw dravik::Error("Cannot write the DC lut size");
        }
    }
    imageStream.flush();
}

void initCalibration(mcalib& calibration)
{
    // Defaults are a square mode, a scale of one real unit per pixel, pixel 1 at real origin 0,
    // the unit "pixel", no calibration name and no gray scale classes.
    calibration.c_mode = CAL_SQUARE;
    std::fill(std::begin(calibration.ima_size), std::end(calibration.ima_size), 1.0);
    std::fill(std::begin(calibration.real_size), std::end(calibration.real_size), 1.0);
    calibration.ima_orig[0] = calibration.ima_orig[1] = 1.0;
    calibration.real_orig[0] = calibration.real_orig[1] = 0.0;
    calibration.rxy[0] = calibration.rxy[1] = calibration.rxy[2] = 1.0;
    calibration.rxy[3] = 0.0;
    setField(calibration.c_unit, sizeof calibration.c_unit, "pixel");
    std::memset(calibration.c_comments, 0, sizeof calibration.c_comments);
    setField(calibration.c_name, sizeof calibration.c_name, "no_calib");
    setField(calibration.cal_name, sizeof calibration.cal_name, "no_calib");
    calibration.ClasseType = 0;
    calibration.GrayScaleSize = 0;
    setField(calibration.GrayScaleUnit, sizeof calibration.GrayScaleUnit, "");
    calibration.oz = 0.0F;
    calibration.deltaz = 1.0F;
    calibration.originSequence = 0.0;
    calibration.deltaSequence = 1.0;
    setField(calibration.unitSequence, sizeof calibration.unitSequence, "");
    calibration.originSpectral = 0.0;
    calibration.deltaSpectral = 1.0;
}

void initImage(image& img)
{
    // Only numbers and offsets are reset here; header text, tables and segment members are left as
    // they are.
    img.magic = img.gx = img.gy = img.gz = img.gc = img.gt = 0;
    img.ox = img.oy = img.oz = img.oc = img.ot = 0;
    img.gtype = img.grid = img.gcode = img.gbits = img.ocode = 0;
    initCalibration(img.m_calibration);
    img.m_offsetFirstPixel = 0;
    img.m_offsetOverlay = 0;
    img.m_imageVersion = 0;
    img.m_imageVersionAsFloat = 0.0F;
    img.m_offsetAoiList = img.m_aoiListSize = img.m_graphicSize = 0;
    img.m_fileSize = img.m_missingBytes = 0;
}

std::string missingBytesText(const image& img)
{
    // E.g. a file of 5,000 bytes missing 420 reads "the file holds 5000 of the 5420 bytes ...".
    return fmt::format("the file holds {} of the {} bytes its descriptor announces ({} missing)", img.m_fileSize,
                       img.m_fileSize + img.m_missingBytes, img.m_missingBytes);
}

std::string fieldText(const char* field, size_t width)
{
    // Stops at the first NUL or at width, so a field filled to its full width is never read past.
    return std::string(field, ::strnlen(field, width));
}

void setField(char* field, size_t width, const std::string& text)
{
    // The whole field is zeroed first; a text of width bytes or more fills it with no NUL, which
    // fieldText allows for.
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

} // namespace quenza::tarnis
