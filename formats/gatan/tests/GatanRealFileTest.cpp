// Real DM3 and DM4 files, read through the host as a user's program would, against an
// independent reading of each (<file>.expected.json beside it). What the quenza program
// prints of them is tested in tests/e2e.

#include "DmRealFiles.h"

#include <quenza/host/PluginRegistry.h>
#include <quenza/host/ViewDescription.h>

#include <dravik/dravik.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace {

namespace fs = std::filesystem;
using dravik::DataType;
using dravik::DataTypeId;
using nlohmann::json;
using quenza::gatan::test::dmFolder;
using quenza::gatan::test::expectedOf;

// A function-local static, built on first use and shared by every test here, so the plugins are
// loaded and their loggers started once per process.
const quenza::host::PluginRegistry& registry()
{
    static const quenza::host::PluginRegistry instance;
    return instance;
}

/// The real files the repository carries, each with its independent reading beside it
/// (<file>.expected.json); a test that needs them fails without them.
const char* const REAL_FILES[] = {"1D_test-12.dm3",
                                  "2D_test-1.dm3",
                                  "2D_test-14.dm4",
                                  "2D_test-23.dm4",
                                  "2D_test-3.dm3",
                                  "3D_test-13.dm4",
                                  "3D_test-6.dm3",
                                  "EELS_SI.dm4",
                                  "multi_signal.dm3",
                                  "1D_test-EELS.dm3",
                                  "test_fft_packed_complex8.dm4",
                                  "test_stackbuilder_imagestack.dm3"};

// The paths are built without checking that the files exist; each test reports a missing file
// through ASSERT_REAL_FILE.
std::vector<fs::path> realFiles()
{
    std::vector<fs::path> files;
    for (const char* name : REAL_FILES) {
        files.push_back(dmFolder() / name);
    }
    return files;
}

// Reads the whole file; a file that cannot be opened yields an empty vector.
std::vector<uint8_t> fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Wraps the bytes as a 1-D UINT8 view of bytes.size() elements, so the host's imageSha256 hashes
// raw file bytes the same way it hashes a frame and the two hashes can be compared. The view
// points into the local copy, which lives until the hash is returned.
std::string sha256Of(std::vector<uint8_t> bytes)
{
    auto view = dravik::ImageViewFactory::fromBuffer({bytes.size()}, DataTypeId::UINT8, bytes.data(), bytes.size());
    return quenza::host::imageSha256(*view);
}

/// The element types of the DM image data types found in the files; the others are refused.
std::optional<DataType> elementTypeOf(int code)
{
    // Codes 6 and 14 both give UINT8, and codes 8 and 23 both give VEC3_UINT8; any code not listed
    // yields no type.
    switch (code) {
    case 1: return DataType(DataTypeId::INT16);
    case 2: return DataType(DataTypeId::FLOAT);
    case 3: return DataType(DataTypeId::COMPLEX_FLOAT);
    case 6: return DataType(DataTypeId::UINT8);
    case 7: return DataType(DataTypeId::INT32);
    case 8: return DataType(DataTypeId::VEC3_UINT8);
    case 9: return DataType(DataTypeId::INT8);
    case 10: return DataType(DataTypeId::UINT16);
    case 11: return DataType(DataTypeId::UINT32);
    case 12: return DataType(DataTypeId::DOUBLE);
    case 13: return DataType(DataTypeId::COMPLEX_DOUBLE);
    case 14: return DataType(DataTypeId::UINT8);
    case 23: return DataType(DataTypeId::VEC3_UINT8);
    default: return std::nullopt;
    }
}

std::string itemName(size_t index)
{
    char name[32];
    // Three digits with leading zeros: index 7 gives "item007" and index 12 gives "item012".
    // Thirty-two characters hold "item" and the digits of any size_t.
    std::snprintf(name, sizeof name, "item%03zu", index);
    return name;
}

std::shared_ptr<const dravik::MetadataNode> node(const std::shared_ptr<const dravik::MetadataNode>& root,
                                                 const std::string& path)
{
    // A missing entry is turned into an exception that names the path, so a failing lookup reports
    // which tag it was and a null node is never dereferenced.
    auto found = dravik::MetadataNodeHelper::getNode(root, path);
    if (!found) {
        throw std::runtime_error("no metadata node " + path);
    }
    return found;
}

/// The first image the reader refuses, as its error message, or empty when it reads them all.
std::string refusal(const json& expected)
{
    // Images are checked in file order and the first refused one decides the message. Code 5 is
    // tested before the lookup because elementTypeOf also returns nothing for it but the reader
    // gives a different message: codes {23, 5} give "Unsupported packed complex format".
    for (const json& image : expected["images"]) {
        const int code = image["data_type"].get<int>();
        if (code == 5) {
            return "Unsupported packed complex format";
        }
        if (!elementTypeOf(code)) {
            return "Unsupported data type: " + std::to_string(code);
        }
    }
    return "";
}

// Compares one frame with its entry in the expected file: the shape and element type, the tag tree
// under GATAN/ImageList/itemNNN, the calibration of each axis, and a hash of the stored bytes and
// of the frame's bytes.
void checkImage(const fs::path& file, const json& expected, const std::shared_ptr<const dravik::MetadataNode>& root,
                dravik::ImageView& frame, size_t index)
{
    const std::string entry = "GATAN/ImageList/" + itemName(index);
    const auto dims = expected["dimensions"].get<std::vector<uint64_t>>();
    const int code = expected["data_type"].get<int>();
    EXPECT_EQ(std::vector<uint64_t>(frame.shape().begin(), frame.shape().end()), dims);
    EXPECT_EQ(frame.dataType(), *elementTypeOf(code));
    // Every frame carries the same metadata root as the multi-image it came from, compared by
    // pointer.
    EXPECT_EQ(frame.metadata(), root);

    // The tree holds what the independent reading found.
    using Converter = dravik::VariantDataValueConverter;
    EXPECT_EQ(Converter::toInt32(node(root, entry + "/ImageData/DataType")->value()), code);
    EXPECT_EQ(Converter::toUint64(node(root, entry + "/ImageData/DataOffset")->value()),
              expected["data"]["offset"].get<uint64_t>());
    const auto dimensions = node(root, entry + "/ImageData/Dimensions");
    ASSERT_EQ(dimensions->childCount(), dims.size());
    for (size_t i = 0; i < dims.size(); ++i) {
        // Dimensions are stored as signed values in the tree and are compared as unsigned lengths.
        EXPECT_EQ(static_cast<uint64_t>(Converter::toInt64(dimensions->child(i)->value())), dims[i]);
    }
    // The Name entry is looked up only when the expected name is a string.
    if (expected["name"].is_string()) {
        EXPECT_EQ(Converter::toString(node(root, entry + "/Name")->value()), expected["name"].get<std::string>());
    }

    const json& calibrations = expected["calibrations"];
    EXPECT_EQ(node(root, entry + "/ImageData/Calibrations/Dimension")->childCount(), calibrations.size());
    const auto& cal = frame.properties()->calibration();
    // The stored "Origin" is where zero lies, in elements: the first element is at
    // -Origin x Scale. Axes without an entry (a stack with fewer entries than
    // dimensions) keep origin 0, spacing 1 and no unit.
    ASSERT_EQ(cal.axes().size(), dims.size());
    for (size_t axis = 0; axis < dims.size(); ++axis) {
        const bool calibrated = axis < calibrations.size();
        const double scale = calibrated ? calibrations[axis]["scale"].get<double>() : 1.0;
        // Worked case: 1D_test-EELS.dm3 stores origin 200 with scale 0.5, so its first element is
        // at -200 x 0.5 = -100 eV, as its case in SpectraStartWhereTheirOriginTagsSay says.
        const double first = calibrated ? -calibrations[axis]["origin"].get<double>() * scale : 0.0;
        EXPECT_EQ(cal.axes()[axis],
                  (dravik::AxisCalibration{first, scale,
                                           calibrated ? calibrations[axis]["units"].get<std::string>() : ""}))
            << axis;
        // origin() and spacing() hold three entries, so only the first three axes can be compared
        // with them.
        if (axis < 3) {
            EXPECT_EQ(cal.origin()[axis], first) << axis;
            EXPECT_EQ(cal.spacing()[axis], scale) << axis;
        }
    }
    // For an image with fewer than three dimensions, the unused entries of origin and spacing stay
    // at 0 and 1.
    for (size_t axis = dims.size(); axis < 3; ++axis) {
        EXPECT_EQ(cal.origin()[axis], 0.0) << axis;
        EXPECT_EQ(cal.spacing()[axis], 1.0) << axis;
    }
    EXPECT_EQ(cal.unit(), calibrations.empty() ? "" : calibrations[0]["units"].get<std::string>());
    // Only a 2-D image is interpreted as IMAGE; 1-D and 3-D images are left UNKNOWN.
    EXPECT_EQ(frame.properties()->imageInfo().axesInterpretation().id(),
              dims.size() == 2 ? dravik::ImageTypeId::IMAGE : dravik::ImageTypeId::UNKNOWN);

    const json& data = expected["data"];
    const auto bytes = fileBytes(file);
    const auto offset = data["offset"].get<size_t>();
    const auto count = data["byte_count"].get<size_t>();
    // The slice below is taken only when offset and count lie inside the file.
    ASSERT_LE(offset + count, bytes.size());
    std::vector<uint8_t> stored(bytes.begin() + static_cast<ptrdiff_t>(offset),
                                bytes.begin() + static_cast<ptrdiff_t>(offset + count));
    // Hashing the slice first shows the expected offset and byte count really point at this
    // image's data, before the frame is compared with that data.
    ASSERT_EQ(sha256Of(stored), data["sha256"].get<std::string>());
    if (frame.dataType() == DataType(DataTypeId::VEC3_UINT8)) {
        // Colour pixels are stored blue, green, red, alpha: readRegion gives red, green
        // and blue, stored bytes 2, 1 and 0 of each pixel.
        std::vector<uint8_t> packed;
        // The condition i + 3 < size takes only complete 4-byte pixels: 8 stored bytes give two
        // pixels and 6 packed bytes.
        for (size_t i = 0; i + 3 < stored.size(); i += 4) {
            packed.insert(packed.end(), {stored[i + 2], stored[i + 1], stored[i]});
        }
        EXPECT_EQ(frame.byteCount(), packed.size());
        EXPECT_EQ(quenza::host::imageSha256(frame), sha256Of(packed));
    } else {
        // Every other type is compared with the "frame" entry of the expected file, its byte count
        // and hash as the frame should read.
        EXPECT_EQ(frame.byteCount(), expected["frame"]["byte_count"].get<uint64_t>());
        EXPECT_EQ(quenza::host::imageSha256(frame), expected["frame"]["sha256"].get<std::string>());
    }
}

TEST(GatanRealFileTest, TheHostFindsTheReaderOfDm)
{
    // The registry finds the plugin by format name; null means the library was not in the plugin
    // path printed below.
    const auto* library = registry().readerOf("DM");
    ASSERT_NE(library, nullptr) << "libquenza-gatan.so not found in "
                                << quenza::host::PluginRegistry::defaultPluginPath();
    EXPECT_EQ(library->writer, nullptr) << "DM files are read only";
    EXPECT_EQ(library->extractor->name(), "GatanPlugin");
    // LOG_WARNING here shows the host already started the plugin's logger while loading it.
    EXPECT_EQ(library->extractor->logLevel(), dravik::LOG_WARNING) << "the host started the logger";
    // Extensions match whatever their case, and the directories in the path play no part.
    EXPECT_EQ(registry().readerForPath("a/b/Image.DM4").second, "DM");
    EXPECT_EQ(registry().readerForPath("image.dm3").first, library);
}

TEST(GatanRealFileTest, EveryFileReadsAsItsIndependentReadingSays)
{
    for (const fs::path& file : realFiles()) {
        SCOPED_TRACE(file.filename().string());
        ASSERT_REAL_FILE(file);
        const json expected = expectedOf(file);
        const std::string refused = refusal(expected);
        // The exact message predicted by refusal() must be the one thrown; a file that opens is a
        // failure.
        if (!refused.empty()) {
            // A file with one image the reader cannot represent does not open at all.
            try {
                registry().open(file.string());
                ADD_FAILURE() << "opened";
            } catch (const dravik::Error& e) {
                EXPECT_EQ(std::string(e.what()), refused);
            }
            continue;
        }
        const auto opened = registry().open(file.string());
        EXPECT_EQ(opened.format, "DM");
        EXPECT_EQ(opened.library->extractor->name(), "GatanPlugin");
        auto multi = dravik::MultiImageViewProvider::toMultiImage(opened.view);
        ASSERT_NE(multi, nullptr);
        // A view opened from a path must report that its data comes from the drive.
        EXPECT_EQ(multi->viewOrigin()->dataOrigin(), dravik::ViewDataOrigin::DRIVE);
        ASSERT_EQ(multi->frameCount(), expected["images"].size());
        // The frame count must agree both with the images array and with the image_list count of
        // the expected file.
        ASSERT_EQ(multi->frameCount(), expected["image_list"]["count"].get<uint64_t>());

        const auto root = multi->metadata();
        // The children of GATAN are compared in order, so the tree must keep the order of the root
        // entries in the file.
        std::vector<std::string> rootEntries;
        for (const auto& child : node(root, "GATAN")->children()) {
            rootEntries.push_back(child->name());
        }
        EXPECT_EQ(rootEntries, expected["root_entries"].get<std::vector<std::string>>());
        for (size_t k = 0; k < multi->frameCount(); ++k) {
            SCOPED_TRACE("image " + std::to_string(k));
            checkImage(file, expected["images"][k], root, *multi->frame(k), k);
        }
    }
}

std::shared_ptr<dravik::ImageView> realFrame(const std::string& name, uint64_t index)
{
    // Each call opens the file anew through the registry; a view that is not a multi-image, or an
    // index past the last frame, throws with the file name.
    auto multi = dravik::MultiImageViewProvider::toMultiImage(registry().open((dmFolder() / name).string()).view);
    if (!multi || index >= multi->frameCount()) {
        throw std::runtime_error(name + " has no frame " + std::to_string(index));
    }
    return multi->frame(index);
}

TEST(GatanRealFileTest, SpectraStartWhereTheirOriginTagsSay)
{
    struct Case {
        const char* file;
        uint64_t frame;
        std::vector<dravik::AxisCalibration> axes;
    };
    const double um = 0.0019920736085623503;
    // EELS_SI.dm4 stores Origin -300 for its energy axis (zero 300 channels before the
    // first); 1D_test-EELS.dm3 stores 200 (its zero-loss peak at channel 200).
    const Case cases[] = {
        {"EELS_SI.dm4", 1, {{0, um, "\u00b5m"}, {0, um, "\u00b5m"}, {300, 1, "eV"}}},
        {"1D_test-EELS.dm3", 1, {{-100, 0.5, "eV"}}},
        {"multi_signal.dm3", 1, {{0, 0.017751578241586685, "nm"}, {0, 0.017751578241586685, "nm"}}},
        {"test_stackbuilder_imagestack.dm3",
         1,
         {{0, 0.05998290330171585, "\u00b5m"}, {0, 0.05998290330171585, "\u00b5m"}, {0, 1, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_REAL_FILE(dmFolder() / c.file);
        // The second frame of each file is the one checked.
        const auto frame = realFrame(c.file, c.frame);
        const auto& cal = frame->properties()->calibration();
        EXPECT_EQ(cal.axes(), c.axes);
        // The image's single unit is the unit of its first axis.
        EXPECT_EQ(cal.unit(), c.axes.front().unit) << "the image's unit is its first axis's";
        // Only up to three axes have an entry in origin().
        for (size_t i = 0; i < c.axes.size() && i < 3; ++i) {
            EXPECT_EQ(cal.origin()[i], c.axes[i].origin) << i;
        }
    }
}

TEST(GatanRealFileTest, ColourThumbnailsAreRedGreenBlue)
{
    for (const fs::path& file : realFiles()) {
        SCOPED_TRACE(file.filename().string());
        ASSERT_REAL_FILE(file);
        const json expected = expectedOf(file);
        if (!refusal(expected).empty()) {
            continue;
        }
        const json& thumbnail = expected["images"][0];
        // Every file that opens must start with an image of type code 23, the one this test reads.
        ASSERT_EQ(thumbnail["data_type"], 23);
        const auto bytes = fileBytes(file);
        const auto offset = thumbnail["data"]["offset"].get<size_t>();
        const auto frame = realFrame(file.filename().string(), 0);
        std::vector<uint8_t> rgb(frame->byteCount());
        frame->readRegion(dravik::RegionXu64::fullRegion(frame->shape()), rgb.data());
        bool redDiffersFromBlue = false;
        for (size_t p = 0; p < rgb.size() / 3; ++p) {
            // Pixel p of the frame comes from the four stored bytes at offset + 4p.
            const uint8_t* stored = &bytes[offset + 4 * p];
            ASSERT_EQ(rgb[3 * p], stored[2]) << "red of pixel " << p;
            ASSERT_EQ(rgb[3 * p + 1], stored[1]) << "green of pixel " << p;
            ASSERT_EQ(rgb[3 * p + 2], stored[0]) << "blue of pixel " << p;
            // Records whether any pixel's stored bytes 0 and 2 differ; when none do, a swapped
            // channel order would pass the three checks above unnoticed.
            redDiffersFromBlue = redDiffersFromBlue || stored[0] != stored[2];
        }
        // The others are grey pictures, whose channels cannot tell the order.
        const std::set<std::string> inColour{"1D_test-12.dm3", "EELS_SI.dm4", "multi_signal.dm3",
                                             "1D_test-EELS.dm3"};
        // Exactly the listed files must contain such a pixel, so the channel order is truly tested
        // on them.
        EXPECT_EQ(redDiffersFromBlue, inColour.count(file.filename().string()) == 1);
        // A box inside the picture gives the same channels as the whole read.
        const dravik::RegionXu64 box({3, 2}, {5, 4});
        std::vector<uint8_t> part(box.elementCount() * 3);
        frame->readRegion(box, part.data());
        for (uint64_t y = 0; y < 4; ++y) {
            for (uint64_t x = 0; x < 5; ++x) {
                // Rows are width = shape()[0] elements long, x running fastest, as in the full
                // read.
                const size_t whole = 3 * ((y + 2) * frame->shape()[0] + x + 3);
                const size_t inBox = 3 * (y * 5 + x);
                EXPECT_TRUE(std::equal(&part[inBox], &part[inBox] + 3, &rgb[whole])) << x << ", " << y;
            }
        }
    }
}

TEST(GatanRealFileTest, PackedComplexImagesAreRefused)
{
    const fs::path file = dmFolder() / "test_fft_packed_complex8.dm4";
    ASSERT_REAL_FILE(file);
    try {
        registry().open(file.string());
        ADD_FAILURE() << "opened";
    } catch (const dravik::Error& e) {
        // The message names type code 27 exactly.
        EXPECT_STREQ(e.what(), "Unsupported data type: 27");
    }
}

TEST(GatanRealFileTest, CutFilesFail)
{
    for (const fs::path& file : realFiles()) {
        SCOPED_TRACE(file.filename().string());
        ASSERT_REAL_FILE(file);
        const auto bytes = fileBytes(file);
        // Past the end of the root directory come only padding bytes the reader never needs.
        const auto rootEnd = expectedOf(file)["root_end"].get<size_t>();
        ASSERT_LE(rootEnd, bytes.size());
        // The step is 1 + rootEnd / 40, about forty cuts per file: a rootEnd of 4000 gives cuts 0,
        // 101, 202 and on to 3939. Cut 0 is empty input.
        for (size_t cut = 0; cut < rootEnd; cut += 1 + rootEnd / 40) {
            const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
            // The extractor is called directly on bytes in memory, so no shortened file has to be
            // written to disk.
            EXPECT_THROW(registry().readerOf("DM")->extractor->openDataAccess(dravik::StreamAccessFactory::fromBytes(
                                                                                  part),
                                                                              "DM"),
                         dravik::Error)
                << "cut at " << cut;
        }
    }
}

} // namespace
