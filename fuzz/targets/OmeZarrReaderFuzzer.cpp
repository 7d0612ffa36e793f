// An OME-Zarr store in a temporary folder: the input is the group's .zattrs, a NUL byte,
// the array's .zarray, a NUL byte, then the bytes of its first chunk. An empty .zattrs
// makes a plain array store. Open, then every level whole and in part.
#include "FuzzSupport.h"

#include <OmeZarrExtractor.h>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const uint8_t* begin, const uint8_t* end)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(begin), end - begin);
}

// One folder per process, removed when it ends.
struct StoreFolder {
    fs::path path = fs::temp_directory_path() / ("omezarr_fuzz_" + std::to_string(::getpid()));
    ~StoreFolder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& storeFolder()
{
    static const StoreFolder folder;
    return folder.path;
}

// The chunk goes under the first key of arrays of 1 to 5 dimensions.
void writeStore(const uint8_t* data, const uint8_t* end)
{
    const uint8_t* attributesEnd = std::find(data, end, uint8_t(0));
    const uint8_t* zarray = attributesEnd == end ? end : attributesEnd + 1;
    const uint8_t* zarrayEnd = std::find(zarray, end, uint8_t(0));
    const uint8_t* chunk = zarrayEnd == end ? end : zarrayEnd + 1;
    const fs::path& root = storeFolder();
    fs::remove_all(root);
    fs::create_directories(root);
    fs::path array = root;
    if (attributesEnd != data) {
        static const char group[] = "{\"zarr_format\": 2}";
        put(root / ".zgroup", reinterpret_cast<const uint8_t*>(group),
            reinterpret_cast<const uint8_t*>(group) + sizeof group - 1);
        put(root / ".zattrs", data, attributesEnd);
        array = root / "0";
        fs::create_directories(array);
    }
    put(array / ".zarray", zarray, zarrayEnd);
    std::string key = "0";
    for (int dimensions = 1; dimensions <= 5; ++dimensions, key += ".0") {
        put(array / key, chunk, end);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    writeStore(data, data + size);
    quenza::fuzz::tolerate([&] {
        const auto view = quenza::omezarr::OmeZarrExtractor::open(storeFolder().string());
        if (auto lod = std::dynamic_pointer_cast<dravik::LodImageView>(view)) {
            quenza::fuzz::readLevels(*lod);
        } else if (auto image = std::dynamic_pointer_cast<dravik::ImageView>(view)) {
            quenza::fuzz::readImage(*image);
        }
    });
    return 0;
}
