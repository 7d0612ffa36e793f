// Opening DM files and reading all their frames, against reading the same file's bytes
// once, in the same run: the largest real file, and a generated file of one large image.

#include "RowRunner.h"

#include <GatanExtractor.h>

#include <dravik/dravik.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// The largest DM file of the repository's test data (QUENZA_TESTDATA or the build's default).
const std::string& largestRealFile()
{
    // The lambda runs only on the first call and its result is kept for the rest of the process.
    // The scan keeps a file only when it is strictly larger than the best so far, so of two files
    // of equal size the one the directory iterator yields first wins. Since bestSize starts at 0,
    // a zero-byte file is never picked.
    static const std::string path = [] {
        const char* root = std::getenv("QUENZA_TESTDATA");
        const fs::path folder = fs::path(root ? root : QUENZA_DEFAULT_TESTDATA) / "dm";
        std::string best;
        uintmax_t bestSize = 0;
        std::error_code error;
        // With an error_code, a missing or unreadable folder gives an empty loop instead of an
        // exception, and the run then ends in the message below.
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const std::string ext = entry.path().extension().string();
            if ((ext == ".dm3" || ext == ".dm4") && entry.file_size() > bestSize) {
                bestSize = entry.file_size();
                best = entry.path().string();
            }
        }
        // The benchmarks have nothing to read without a file, so the process stops here before any
        // timing starts.
        if (best.empty()) {
            std::fprintf(stderr, "no DM file in %s\n", folder.c_str());
            std::exit(1);
        }
        return best;
    }();
    return path;
}

// Grows out by size bytes and copies them to the old end in the order they sit in memory.
// bigEndian is the path for values that need a fixed byte order.
void append(std::vector<uint8_t>& out, const void* bytes, size_t size)
{
    const size_t at = out.size();
    out.resize(at + size);
    std::memcpy(out.data() + at, bytes, size);
}

// Writes the low `bytes` bytes of value, most significant first, and drops any higher bytes. For
// example, value 0x0102 with bytes 2 puts {0x01, 0x02} into be. bytes must be at most 8, the size
// of be.
void bigEndian(std::vector<uint8_t>& out, uint64_t value, size_t bytes)
{
    uint8_t be[8];
    for (size_t i = 0; i < bytes; ++i) {
        be[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    }
    append(out, be, bytes);
}

// One directory entry is laid out as a one-byte kind, a two-byte name length, the name, an
// eight-byte body length, and then the body. For example, the name "Data" with a 10-byte body
// takes 1 + 2 + 4 + 8 + 10 = 25 bytes.
std::vector<uint8_t> dm4Entry(uint8_t kind, const std::string& name, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out;
    append(out, &kind, 1);
    bigEndian(out, name.size(), 2);
    append(out, name.data(), name.size());
    bigEndian(out, body.size(), 8);
    append(out, body.data(), body.size());
    return out;
}

// A directory body is two flag bytes, then an eight-byte count of entries, then the entries back
// to back. Each entry already carries its own framing from dm4Entry.
std::vector<uint8_t> dm4Directory(const std::vector<std::vector<uint8_t>>& entries)
{
    std::vector<uint8_t> body;
    const uint8_t flags[2] = {1, 0};
    append(body, flags, 2);
    bigEndian(body, entries.size(), 8);
    for (const auto& e : entries) {
        append(body, e.data(), e.size());
    }
    return body;
}

// A tag body is the four '%' bytes, then an eight-byte count of info values, then each value as
// eight big-endian bytes, then the raw data. In this file a scalar tag has one info value, and the
// pixel tag has three, the last being the pixel count.
std::vector<uint8_t> dm4Tag(const std::vector<int64_t>& info, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> body;
    append(body, "%%%%", 4);
    bigEndian(body, info.size(), 8);
    for (int64_t v : info) {
        bigEndian(body, static_cast<uint64_t>(v), 8);
    }
    append(body, data.data(), data.size());
    return body;
}

// 4096 x 4096 16-bit pixels (32 MiB) unless QUENZA_BENCH_MB asks for another size.
uint64_t generatedRows()
{
    const char* mb = std::getenv("QUENZA_BENCH_MB");
    // A value that strtoull cannot parse gives 0, and the max below then raises the row count to
    // 1.
    const uint64_t megabytes = mb ? std::strtoull(mb, nullptr, 10) : 32;
    // Each row holds 4096 two-byte pixels, which is 8 KiB, so 128 rows make one MiB. The default
    // of 32 MiB therefore gives 4096 rows.
    return std::max<uint64_t>(1, megabytes * 128);
}

const std::string& generatedFile()
{
    // The file is built and written only on the first call. Later calls, including the one in main
    // that removes the file, return the same path without writing it again.
    static const std::string path = [] {
        const uint64_t columns = 4096;
        const uint64_t rows = generatedRows();
        std::vector<uint8_t> pixels(columns * rows * 2);
        // A fixed-seed linear congruential generator fills the pixels with the top byte of each
        // state, so every run writes the same bytes.
        uint32_t x = 12345;
        for (auto& b : pixels) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(x >> 24);
        }
        const auto entry = dm4Entry;
        // Each scalar becomes a kind-21 entry. Its tag carries the single info value code,
        // followed by the four bytes of v in host order.
        auto scalar32 = [&](const std::string& name, int64_t code, uint32_t v) {
            std::vector<uint8_t> le(4);
            std::memcpy(le.data(), &v, 4);
            return entry(21, name, dm4Tag({code}, le));
        };
        // The Dimensions directory holds two unnamed scalar entries, the column count first and
        // then the row count.
        const auto dims = dm4Directory(
            {scalar32("", 5, static_cast<uint32_t>(columns)), scalar32("", 5, static_cast<uint32_t>(rows))});
        // The ImageData directory holds the pixel tag, whose last info value is columns * rows,
        // then the DataType scalar, then the Dimensions directory built above.
        const auto imageData =
            dm4Directory({entry(21, "Data", dm4Tag({20, 4, static_cast<int64_t>(columns * rows)}, pixels)),
                          scalar32("DataType", 3, 10), entry(20, "Dimensions", dims)});
        // The entries nest as root, then ImageList, then one unnamed entry, then ImageData. The
        // sizes of the outer directories come from their finished bodies, so the inner directories
        // must be built first.
        const auto imageList = dm4Directory({entry(20, "", dm4Directory({entry(20, "ImageData", imageData)}))});
        const auto root = dm4Directory({entry(20, "ImageList", imageList)});
        std::vector<uint8_t> file;
        // The header is a four-byte value of 4, the eight-byte size of the root directory, and a
        // four-byte value of 1. The root directory's bytes follow the header.
        bigEndian(file, 4, 4);
        bigEndian(file, root.size(), 8);
        bigEndian(file, 1, 4);
        append(file, root.data(), root.size());

        const char* dir = std::getenv("TMPDIR");
        std::string p = std::string(dir ? dir : "/tmp") + "/gatan_bench_image.dm4";
        FILE* f = std::fopen(p.c_str(), "wb");
        // If the file cannot be opened, or fewer bytes are written than the file holds, the
        // process ends before any benchmark runs.
        if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size()) {
            std::fprintf(stderr, "cannot write %s\n", p.c_str());
            std::exit(1);
        }
        std::fclose(f);
        return p;
    }();
    return path;
}

uint64_t fileSize(const std::string& path)
{
    return static_cast<uint64_t>(fs::file_size(path));
}

void openAndReadAllFrames(benchmark::State& state, const std::string& path)
{
    // The destination exists before timing, as the reference's does: the first run
    // would otherwise time the kernel handing out and zeroing its pages.
    std::vector<uint8_t> dst;
    {
        // This extractor is used only to grow dst to the size of the largest frame, and it is
        // closed before the timed loop starts.
        quenza::gatan::GatanExtractor dm(path);
        for (uint64_t i = 0; i < dm.frameCount(); ++i) {
            dst.resize(std::max<uint64_t>(dst.size(), dm.frame(i)->byteCount()));
        }
    }
    // Every iteration constructs a new extractor, so the time covers opening and parsing the file
    // as well as reading the pixels.
    for (auto _ : state) {
        quenza::gatan::GatanExtractor dm(path);
        for (uint64_t i = 0; i < dm.frameCount(); ++i) {
            auto frame = dm.frame(i);
            // dst already reached its largest size above, so this resize stays within its capacity
            // and never allocates during timing.
            dst.resize(frame->byteCount());
            frame->readRegion(dravik::RegionXu64::fullRegion(frame->shape()), dst.data());
            benchmark::DoNotOptimize(dst.data());
        }
    }
    // The byte count is the file's size, not the sum of the frames' bytes. This is the same count
    // readBytesOnce reports, so the two sides of a pair are rated per file.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileSize(path)));
}

void readBytesOnce(benchmark::State& state, const std::string& path)
{
    // The buffer is allocated once, outside the timed loop. Each iteration reads the file from its
    // start until the buffer is full, or until read returns zero or an error.
    std::vector<uint8_t> dst(fileSize(path));
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        size_t done = 0;
        while (done < dst.size()) {
            const ssize_t n = ::read(fd, dst.data() + done, dst.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dst.size()));
}

void BM_Gatan_LargestRealFile(benchmark::State& state)
{
    openAndReadAllFrames(state, largestRealFile());
}

void BM_PosixRead_LargestRealFile(benchmark::State& state)
{
    readBytesOnce(state, largestRealFile());
}

void BM_Gatan_GeneratedImage(benchmark::State& state)
{
    openAndReadAllFrames(state, generatedFile());
}

void BM_PosixRead_GeneratedImage(benchmark::State& state)
{
    readBytesOnce(state, generatedFile());
}

} // namespace

// UseRealTime reports wall-clock time, which includes the time spent blocked in I/O. The real file
// is reported in microseconds and the generated one in milliseconds.
BENCHMARK(BM_Gatan_LargestRealFile)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosixRead_LargestRealFile)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Gatan_GeneratedImage)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PosixRead_GeneratedImage)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Read both files once, so that both sides of each pair read from a warm cache.
    for (const std::string& path : {largestRealFile(), generatedFile()}) {
        // The bytes are read into a buffer that is thrown away. Only the pages this leaves in the
        // cache matter.
        std::vector<uint8_t> warm(fileSize(path));
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            benchmark::DoNotOptimize(std::fread(warm.data(), 1, warm.size(), f));
            std::fclose(f);
        }
    }
    std::printf("largest real file: %s\n", largestRealFile().c_str());
    // Each row gives a label, the measured benchmark, its reference benchmark, and a target
    // string. The value that run() returns becomes the exit status of the process.
    const int status =
        quenza::bench::RowRunner({
                                     {"DM, open and read every frame of a large file", "BM_Gatan_GeneratedImage",
                                      "BM_PosixRead_GeneratedImage", "≥ 0.8"},
                                     {"DM, open and read every frame of the largest real file",
                                      "BM_Gatan_LargestRealFile", "BM_PosixRead_LargestRealFile", "report"},
                                 })
            .run();
    // Removes the generated file. generatedFile() returns the cached path here and does not write
    // the file again.
    std::remove(generatedFile().c_str());
    benchmark::Shutdown();
    return status;
}
