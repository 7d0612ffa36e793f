/*
 * Encodes a Picture of 8-bit grey or RGB pixels as PNG with libpng's simplified write interface,
 * entirely in memory. writePng checks that the pixel buffer matches the stated size first, then
 * writes the bytes through a PendingOutput. The file at the target path therefore changes only
 * when commit runs after a complete write.
 */
#include "PngFile.h"

#include <quenza/host/PendingOutput.h>

#include <dravik/Error.h>

#include <fmt/format.h>

#include <png.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace quenza::cli {

namespace {

std::vector<uint8_t> encode(const Picture& picture)
{
    // The simplified interface reports failures in the image record instead of jumping
    // out with longjmp, which C++ objects on the stack would not survive.
    png_image image;
    // The simplified interface expects the record zeroed, with only version and the image fields
    // set.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = picture.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    // The stride is the byte count of one row. A positive stride means rows run top to bottom.
    const auto stride = static_cast<png_int_32>(picture.width * picture.channels);
    png_alloc_size_t size = 0;
    std::vector<uint8_t> bytes;
    // The first call, with no buffer, only reports the encoded size. The second call fills a
    // buffer of exactly that size and may set the final size.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, picture.pixels.data(), stride, nullptr) != 0) {
        bytes.resize(size);
        if (png_image_write_to_memory(&image, bytes.data(), &size, 0, picture.pixels.data(), stride, nullptr) != 0) {
            bytes.resize(size);
            return bytes;
        }
    }
    // The message is copied out before png_image_free, which releases the record.
    const std::string reason = image.message;
    png_image_free(&image);
    throw dravik::Error(fmt::format("cannot encode the PNG picture: {}", reason));
}

} // namespace

void writePng(const std::string& path, const Picture& picture)
{
    // The checks require a non-empty picture, 1 or 3 channels, and width × height × channels
    // bytes. The product is taken in 64 bits.
    if (picture.width == 0 || picture.height == 0 || (picture.channels != 1 && picture.channels != 3)
        || picture.pixels.size() != uint64_t(picture.width) * picture.height * picture.channels) {
        throw dravik::InvalidArgument("The picture's pixels do not match its size");
    }
    const std::vector<uint8_t> bytes = encode(picture);
    // An earlier picture of that name stays until the new one is complete.
    host::PendingOutput output(path);
    std::ofstream file(output.writePath(), std::ios::binary | std::ios::trunc);
    if (!file) {
        throw dravik::Error(fmt::format("{}: cannot create the file: {}", path, std::strerror(errno)));
    }
    // The write goes to the pending path given by PendingOutput, not to path itself.
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    // Checking after close also catches errors that only appear when the buffered bytes are
    // flushed.
    if (!file) {
        throw dravik::Error(fmt::format("{}: cannot write the PNG file", path));
    }
    // commit is reached only when encoding and writing both succeeded.
    output.commit();
}

} // namespace quenza::cli
