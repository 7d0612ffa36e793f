// A short tour of the data-model library: a volume is written to a raw file, opened
// again lazily, cropped, subsampled and summarised. Nothing but the bytes asked for
// is read from the file.

#include <dravik/dravik.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace dravik;

// Reads every element through the view into one packed uint16_t buffer, so it fits only
// single-component 16-bit views like every one main builds; any crop, subsampling or stacking in
// the view is applied during this read.
void summarise(const std::string& title, ImageView& view)
{
    std::vector<uint16_t> voxels(view.elementCount());
    view.readRegion(RegionXu64::fullRegion(view.shape()), voxels.data());
    const auto [lo, hi] = std::minmax_element(voxels.begin(), voxels.end());
    // Summing into a double that starts at 0.0 keeps 16-bit values from wrapping or being
    // truncated before the division.
    const double mean = std::accumulate(voxels.begin(), voxels.end(), 0.0) / static_cast<double>(voxels.size());
    const auto& calibration = view.properties()->calibration();
    // The last field prints where the view's data comes from, which tells the file-backed views
    // apart from the in-memory one.
    fmt::print("{:<24} shape ({}) {}  origin ({}) spacing ({}) {}  min {} max {} mean {:.1f}  from {}\n", title,
               view.shape().toString(), view.dataType().toString(), calibration.origin().toString(),
               calibration.spacing().toString(), calibration.unit(), *lo, *hi, mean,
               toString(view.viewOrigin()->dataOrigin()));
}

} // namespace

int main()
{
    try {
        const VectorXu64 shape{256, 256, 64};
        // The volume is built in memory only so that its bytes can be written out and then read
        // back lazily.
        auto volume = ImageViewFactory::allocate(shape, DataTypeId::UINT16);
        std::vector<uint16_t> voxels(shape.prod());
        // The buffer is laid out with x fastest and z slowest: voxel (1, 2, 3) lands at index
        // (3*256 + 2)*256 + 1 = 197121.
        for (uint64_t z = 0; z < shape[2]; ++z) {
            for (uint64_t y = 0; y < shape[1]; ++y) {
                for (uint64_t x = 0; x < shape[0]; ++x) {
                    // Distance from the centre (128, 128, 32), with z stretched by 4 to match the
                    // 2.0 against 0.5 spacing set later, so the bright ball is round in
                    // micrometres.
                    const double r = std::hypot(double(x) - 128.0, double(y) - 128.0, (double(z) - 32.0) * 4.0);
                    // The value falls off with distance inside radius 100: r = 0 gives 4000 and r
                    // = 50 gives 2500; everything from radius 100 outwards is a flat 100.
                    voxels[(z * shape[1] + y) * shape[0] + x] = static_cast<uint16_t>(r < 100 ? 4000 - r * 30 : 100);
                }
            }
        }
        volume->writeRegion(RegionXu64::fullRegion(shape), voxels.data());

        // Falls back to /tmp when TMPDIR is unset.
        const char* tmp = std::getenv("TMPDIR");
        const std::string path = std::string(tmp ? tmp : "/tmp") + "/dravik-tour-volume.raw";
        {
            // The braces end the output stream's lifetime before the same file is opened again for
            // reading.
            auto out = StreamAccessFactory::openFileWrite(path);
            // Only the raw element bytes are written, with no header, so shape and type have to be
            // supplied again when reopening.
            out->write(volume->bufferSize(), volume->bufferReadOnly());
            out->flush();
        }

        auto file =
            ImageViewFactory::fromRandomAccess(RandomAccessFactory::openFileRead(path), shape, DataTypeId::UINT16);
        // These properties carry the calibration that the headerless raw file cannot hold; they
        // are attached on top of the file view.
        auto props = ImageProperties::fromDataType(DataTypeId::UINT16);
        props->calibration().setSpacing(Vector3d{0.5, 0.5, 2.0});
        props->calibration().setUnit("um");
        props->imageInfo().setAxesInterpretation(ImageTypeId::VOLUME);
        auto calibrated = ImageViewFactory::fromImageView(file, props, nullptr);

        summarise("file-backed volume", *calibrated);
        // Origin (64, 64, 16) and size (128, 128, 32) take the middle half of the volume along
        // every axis.
        auto core = ImageViewFactory::extractRegion(calibrated, RegionXu64({64, 64, 16}, {128, 128, 32}));
        summarise("central region", *core);
        summarise("region subsampled by 2", *ImageViewFactory::subSample(core, 2));

        // Two regions of the file seen as one sequence, stacked along a new axis.
        auto left = ImageViewFactory::extractRegion(calibrated, RegionXu64({0, 64, 16}, {64, 128, 32}));
        // Mirrors the left block at x 192 to 255; both blocks have the same shape and type, which
        // stacking them into one view relies on.
        auto right = ImageViewFactory::extractRegion(calibrated, RegionXu64({192, 64, 16}, {64, 128, 32}));
        summarise("two regions, stacked", *ImageViewFactory::stack(MultiImageViewFactory::create({left, right})));
        // The temporary file is removed only on the normal path, after every summary has read from
        // it.
        std::remove(path.c_str());
        return 0;
    } catch (const Error& e) {
        // Only dravik Error is caught here and turned into exit code 1; other exceptions leave
        // main uncaught.
        std::fprintf(stderr, "dravik-tour: %s\n", e.what());
        return 1;
    }
}
