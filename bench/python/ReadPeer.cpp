// The C++ side of the Python benchmark rows: the same reads through the host, timed in
// this process, so that the Python package is set against what it wraps.
//
//   python_bench_peer FILE LEVEL -                 one read of the whole image
//   python_bench_peer FILE LEVEL BOXES SX,SY,SZ    one read per line "X Y Z" of BOXES
//
// LEVEL picks a resolution of a multi-resolution file (-1: the file is an image). Each
// read gets a new buffer, as each numpy read gets a new array. Prints the seconds the
// reads took, opening excluded.

#include <quenza/host/PluginRegistry.h>

#include <dravik/ImageView.h>
#include <dravik/LodImageView.h>
#include <dravik/Providers.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s FILE LEVEL - | FILE LEVEL BOXES SX,SY,SZ\n", argv[0]);
        return 2;
    }
    try {
        const quenza::host::PluginRegistry registry;
        auto view = registry.open(argv[1]).view;
        const long level = std::strtol(argv[2], nullptr, 10);
        std::shared_ptr<dravik::ImageView> image = level < 0
            ? dravik::ImageViewProvider::toImage(view)
            : dravik::LodImageViewProvider::toLod(view)->resolution(level);
        std::vector<dravik::RegionXu64> regions;
        if (std::string(argv[3]) == "-") {
            regions.push_back(dravik::RegionXu64::fullRegion(image->shape()));
        } else {
            dravik::VectorXu64 size(3);
            std::sscanf(argv[4], "%lu,%lu,%lu", &size[0], &size[1], &size[2]);
            std::ifstream boxes(argv[3]);
            uint64_t x = 0, y = 0, z = 0;
            while (boxes >> x >> y >> z) {
                regions.emplace_back(dravik::VectorXu64{x, y, z}, size);
            }
        }
        const auto start = std::chrono::steady_clock::now();
        for (const auto& region : regions) {
            std::unique_ptr<uint8_t[]> buffer(new uint8_t[region.elementCount() * image->dataType().byteCount()]);
            image->readRegion(region, buffer.get());
        }
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        std::printf("%.9f\n", seconds.count());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
