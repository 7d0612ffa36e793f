// `quenza demo`: every writer and reader on the synthetic data, and the comparison that
// decides each check mark.

#include "CliTestSupport.h"
#include "DemoCheck.h"
#include "DemoData.h"

#include <dravik/ColumnUnitExtension.h>
#include <dravik/DataFrameViewFactory.h>
#include <dravik/ImageProperties.h>
#include <dravik/ImageViewFactory.h>
#include <dravik/MetadataNode.h>
#include <dravik/MetadataNodeFactory.h>
#include <dravik/MetadataNodeHelper.h>
#include <dravik/VariantDataValueFactory.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <regex>

namespace quenza::cli::test {
namespace {

namespace fs = std::filesystem;

// The 26 files the demo writes and reads back, matching the "All 26 files" line checked below;
// each needs its own row in the table.
const std::vector<std::string> DEMO_FILES{"grey-raw.km",     "grey-rle.km",      "grey-zip.km",
                                          "grey.im6",        "grey-gzip.vxt",    "grey.vxt",
                                          "grey.raw",        "labels-raw.km",    "labels-rle.km",
                                          "labels-zip.km",   "labels.im6",       "labels-gzip.vxt",
                                          "labels.vxt",      "labels.raw",       "rgb-raw.km",
                                          "rgb-rle.km",      "rgb-zip.km",       "rgb.im6",
                                          "rgb.raw",         "measurements.csv", "measurements-semicolon.csv",
                                          "grey.zarr",       "grey-lz4.zarr",    "labels.zarr",
                                          "labels-lz4.zarr", "rgb.zarr"};

/// The table row of `file` in the demo's output, or "".
std::string rowOf(const std::string& out, const std::string& file)
{
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // The trailing space requires the whole name, so a name that begins a longer one does not
        // pick that row. The first matching line wins.
        if (line.rfind(file + " ", 0) == 0) {
            return line;
        }
    }
    return "";
}

void expectEveryFilePassed(const Result& r, const fs::path& dir)
{
    // Every file must have a row carrying the pass mark and must exist in the folder.
    for (const std::string& file : DEMO_FILES) {
        const std::string row = rowOf(r.out, file);
        EXPECT_FALSE(row.empty()) << file << " not listed:\n" << r.out;
        EXPECT_TRUE(contains(row, "\xE2\x9C\x93")) << row;
        EXPECT_TRUE(fs::exists(dir / file)) << file;
    }
    // Format names are padded with spaces so that each matches as a word of the table rather than
    // inside a file name.
    for (const char* format : {" KM ", " TARNIS_6 ", " VXT ", " RAW ", " CSV "}) {
        EXPECT_TRUE(contains(r.out, format)) << format;
    }
    for (const char* picture : {"grey.png", "grey-mip.png", "labels.png", "rgb.png"}) {
        EXPECT_TRUE(fs::exists(dir / picture)) << picture;
    }
    // DM has a reader but no writer, so the demo only names it.
    EXPECT_TRUE(contains(r.out, "Read only, so not in the demo: DM")) << r.out;
    EXPECT_TRUE(contains(r.out, "All 26 files read back as written")) << r.out;
    // canonical resolves the folder to an absolute path without symbolic links; the trailing
    // newline makes the printed path match in full.
    EXPECT_TRUE(contains(r.out, "Demo folder: " + fs::canonical(dir).string() + "\n")) << r.out;
}

/// The default size, from a folder of its own, through the program: standard error is a
/// file, so there is no progress bar on it.
TEST(Demo, DefaultRunPassesInANewFolderWithoutProgressOffATerminal)
{
    TempFolder cwd("cli-demo-default");
    // No DIR is given, so the demo chooses a folder under the working directory. Standard error
    // goes to a file here, not a terminal.
    const Result r = runShell("cd '" + cwd.path().string() + "' && '" + QUENZA_EXECUTABLE + "' demo");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    // 256 x 256 x 128 voxels of 2 bytes make 16777216 bytes, shown as 16.0 MiB.
    EXPECT_TRUE(contains(r.out, "grey levels 256 x 256 x 128 UINT16 (16.0 MiB)")) << r.out;
    expectEveryFilePassed(r, cwd.path() / "quenza-demo");
    // Sizes and ratios as the files are: the raw sections hold the 16 MiB and a little header.
    const std::string grey = rowOf(r.out, "grey-raw.km");
    // The raw KM file shows 16.0 MiB and a ratio of 1.00, so its header is too small to change
    // either figure.
    EXPECT_TRUE(std::regex_search(grey, std::regex(R"(16\.0 MiB +1\.00 )"))) << grey;
    const std::string labels = rowOf(r.out, "labels-zip.km");
    std::smatch ratio;
    // Captures the two-decimal ratio after the size's unit, for example "KiB   12.34 ".
    ASSERT_TRUE(std::regex_search(labels, ratio, std::regex(R"(iB +([0-9]+\.[0-9]{2}) )"))) << labels;
    EXPECT_GT(std::stod(ratio[1]), 10.0) << "labels compress well: " << labels;

    // A second run beside the first takes a new folder.
    const Result again =
        runShell("cd '" + cwd.path().string() + "' && '" + QUENZA_EXECUTABLE + "' demo --size 16,16,16");
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(fs::exists(cwd.path() / "quenza-demo-2" / "grey.im6"));
}

TEST(Demo, DrawsProgressForEveryFileOnATerminal)
{
    TempFolder dir("cli-demo-small");
    // This run is expected to draw a bar on standard error for every file.
    const Result r = run({"demo", dir.path().string(), "--size", "40,24,20"}, true);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expectEveryFilePassed(r, dir.path());
    for (const std::string& file : DEMO_FILES) {
        // Long names keep their end.
        const std::string shown = file.size() <= 16 ? file + " " : file.substr(file.size() - 12) + " [";
        EXPECT_TRUE(contains(r.err, shown)) << file << " drew no bar";
    }
    // --quiet must silence the bar even where one would be drawn, leaving standard error empty.
    const Result quiet = run({"demo", dir.path().string(), "--size", "16,16,16", "--quiet"}, true);
    ASSERT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
}

TEST(Demo, ExitsWithOneWhenAFileFailsAndGoesOnWithTheOthers)
{
    TempFolder dir("cli-demo-failing");
    // A folder where the RAW writer wants its file.
    fs::create_directories(dir.path() / "labels.raw");
    const Result r = run({"demo", dir.path().string(), "--size", "16,16,16"});
    // One failed file makes the exit status 1, while the other files are still written and
    // checked.
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string row = rowOf(r.out, "labels.raw");
    // The failing file's row carries the failure mark followed by a space.
    EXPECT_TRUE(contains(row, "\xE2\x9C\x97 ")) << row;
    EXPECT_TRUE(contains(rowOf(r.out, "labels.vxt"), "\xE2\x9C\x93")) << r.out;
    EXPECT_TRUE(contains(rowOf(r.out, "measurements.csv"), "\xE2\x9C\x93")) << r.out;
    EXPECT_TRUE(contains(r.out, "1 of 30 checks failed.")) << r.out;
}

TEST(DemoData, IsTheSameForTheSameSize)
{
    const DemoDataset a = makeDemoDataset({40, 32, 24});
    const DemoDataset b = makeDemoDataset({40, 32, 24});
    // Datasets of the same size must be byte-identical. grey holds 40 x 32 x 24 voxels of 2 bytes,
    // which is 61440 bytes.
    ASSERT_EQ(a.grey->byteCount(), 40u * 32 * 24 * 2);
    EXPECT_EQ(std::memcmp(a.grey->bufferReadOnly(), b.grey->bufferReadOnly(), a.grey->byteCount()), 0);
    EXPECT_EQ(std::memcmp(a.labels->bufferReadOnly(), b.labels->bufferReadOnly(), a.labels->byteCount()), 0);
    // The rgb image is two-dimensional, taking only the first two axes of the size.
    EXPECT_EQ(a.rgb->shape(), (dravik::VectorXu64{40, 32}));
    EXPECT_EQ(a.labels->properties()->imageInfo().interpretation(), dravik::ImageInterpretation::LABEL);

    // The table measures the labels: as many rows as labels, voxels adding up.
    const auto* labels = static_cast<const uint16_t*>(a.labels->bufferReadOnly());
    const uint16_t highest = *std::max_element(labels, labels + a.labels->elementCount());
    ASSERT_GT(highest, 0);
    // shape()[1] is the row count, as allocate({3, 2}) in this file makes 3 columns and 2 rows;
    // the table has as many rows as the highest label.
    ASSERT_EQ(a.table->shape()[1], highest);
    std::vector<int64_t> voxels(highest);
    // Column 2 holds each label's voxel count, and their sum must equal the number of non-zero
    // voxels.
    a.table->read(2, 0, highest, voxels.data());
    const auto labelled = static_cast<int64_t>(
        std::count_if(labels, labels + a.labels->elementCount(), [](uint16_t l) { return l != 0; }));
    EXPECT_EQ(std::accumulate(voxels.begin(), voxels.end(), int64_t{0}), labelled);
    // A size with an axis of 8 is rejected.
    EXPECT_THROW(makeDemoDataset({8, 64, 64}), dravik::InvalidArgument);
}

std::shared_ptr<dravik::ImageView> sampleImage()
{
    // 4 x 3 x 2 UINT16 elements holding 5 to 28. It also gets an origin, spacing, unit and
    // metadata with a text and an int32, which the cases below change one at a time.
    auto image = dravik::ImageViewFactory::allocate({4, 3, 2}, dravik::DataTypeId::UINT16);
    auto* v = static_cast<uint16_t*>(image->buffer());
    std::iota(v, v + 24, uint16_t{5});
    auto props = dravik::ImageProperties::fromDataType(dravik::DataTypeId::UINT16);
    props->calibration().setOrigin({1, 2, 3});
    props->calibration().setSpacing({0.5, 0.5, 2});
    props->calibration().setUnit("mm");
    image->setProperties(props);
    auto root = dravik::MetadataNodeFactory::create("root");
    dravik::MetadataNodeHelper::createPath(root, "KM/Name", dravik::VariantDataValueFactory::create("bead"));
    dravik::MetadataNodeHelper::createPath(root, "KM/Deep/Count", dravik::VariantDataValueFactory::create(int32_t{3}));
    image->setMetadata(root);
    return image;
}

/// A copy of sampleImage with its own buffer, properties and metadata, changed by `change`.
std::shared_ptr<dravik::ImageView> changed(
    const std::function<void(dravik::ImageView&, dravik::ImageProperties&, dravik::MetadataNode&)>& change)
{
    // Each call starts from a fresh sample with cloned properties and metadata, so a change never
    // reaches the image it is compared with.
    auto source = sampleImage();
    auto copy = dravik::ImageViewFactory::allocate(source->shape(), source->dataType());
    std::memcpy(copy->buffer(), source->bufferReadOnly(), source->byteCount());
    auto props = source->properties()->clone();
    auto md = source->metadata()->clone();
    change(*copy, *props, *md);
    copy->setProperties(props);
    copy->setMetadata(md);
    return copy;
}

TEST(DemoCheck, NamesTheFirstDifferenceOfAnImage)
{
    ImageTraits all;
    // all compares every trait and the KM metadata section. nothing is a default ImageTraits,
    // under which elements are still compared.
    all.origin = all.spacing = all.directions = all.unit = all.interpretation = true;
    all.metadataSection = "KM";
    ImageTraits textOnly = all;
    // textOnly compares only the text children of the section, so removing the Deep branch is not
    // a difference.
    textOnly.textChildrenOnly = true;
    const ImageTraits nothing;
    using Change = std::function<void(dravik::ImageView&, dravik::ImageProperties&, dravik::MetadataNode&)>;
    struct Case {
        std::string what;
        Change change;
        ImageTraits traits;
        std::string difference;
    };
    // Element 13 in x-fastest order of shape 4 x 3 x 2 is (13 mod 4, 13 / 4 mod 3, 13 / 12) = (1,
    // 0, 1), and it held 5 + 13 = 18. An empty expected text means no difference is reported.
    const Case cases[] = {
        {"identical", [](auto&, auto&, auto&) {}, all, ""},
        {"element", [](dravik::ImageView& i, auto&, auto&) { static_cast<uint16_t*>(i.buffer())[13] = 99; }, all,
         "element (1, 0, 1): wrote 18, read 99"},
        {"element, nothing else kept",
         [](dravik::ImageView& i, auto&, auto&) { static_cast<uint16_t*>(i.buffer())[0] = 1; }, nothing,
         "element (0, 0, 0): wrote 5, read 1"},
        {"origin",
         [](auto&, dravik::ImageProperties& p, auto&) {
             p.calibration().setOrigin({1, 2, 4});
         },
         all, "origin (1, 2, 3) read back as (1, 2, 4)"},
        {"origin not kept",
         [](auto&, dravik::ImageProperties& p, auto&) {
             p.calibration().setOrigin({0, 0, 0});
         },
         nothing, ""},
        {"origin within rounding",
         [](auto&, dravik::ImageProperties& p, auto&) {
             // A change of 1e-12 counts as rounding, not as a difference.
             p.calibration().setOrigin({1, 2, 3 + 1e-12});
         },
         all, ""},
        {"spacing",
         [](auto&, dravik::ImageProperties& p, auto&) {
             p.calibration().setSpacing({0.5, 0.25, 2});
         },
         all, "spacing (0.5, 0.5, 2) read back as (0.5, 0.25, 2)"},
        {"directions",
         [](auto&, dravik::ImageProperties& p, auto&) {
             // The report names direction 0, which now reads (0, 1, 0).
             p.calibration().setDirections(dravik::SpatialDirections({0, 1, 0}, {-1, 0, 0}));
         },
         all, "direction 0 (1, 0, 0) read back as (0, 1, 0)"},
        {"unit", [](auto&, dravik::ImageProperties& p, auto&) { p.calibration().setUnit("um"); }, all,
         "unit \"mm\" read back as \"um\""},
        {"interpretation",
         [](auto&, dravik::ImageProperties& p, auto&) {
             p.imageInfo().setInterpretation(dravik::ImageInterpretation::LABEL);
         },
         all, "interpretation GRAYSCALE read back as LABEL"},
        {"metadata value",
         [](auto&, auto&, dravik::MetadataNode& m) {
             m.child("KM")->child("Name")->setValue(dravik::VariantDataValueFactory::create("ball"));
         },
         all, "metadata KM/Name = \"bead\" read back as \"ball\""},
        {"deep metadata",
         [](auto&, auto&, dravik::MetadataNode& m) { m.child("KM")->child("Deep")->removeChild("Count"); }, all,
         "metadata KM/Deep/Count missing"},
        {"numbers of another type",
         [](auto&, auto&, dravik::MetadataNode& m) {
             // An int32 3 read back as the double 3.0 counts as the same number.
             m.child("KM")->child("Deep")->child("Count")->setValue(dravik::VariantDataValueFactory::create(3.0));
         },
         all, ""},
        {"only text children kept", [](auto&, auto&, dravik::MetadataNode& m) { m.child("KM")->removeChild("Deep"); },
         textOnly, ""},
        {"section", [](auto&, auto&, dravik::MetadataNode& m) { m.removeChild("KM"); }, all, "metadata KM missing"},
    };
    for (const Case& c : cases) {
        auto written = sampleImage();
        auto read = changed(c.change);
        // The third argument supplies the elements that were read; here that is the copy's own
        // buffer.
        EXPECT_EQ(firstImageDifference(*written, *read, read->bufferReadOnly(), c.traits), c.difference) << c.what;
    }

    auto written = sampleImage();
    auto flat = dravik::ImageViewFactory::allocate({4, 6}, dravik::DataTypeId::UINT16);
    // The same 24 elements in another shape are reported as a shape difference.
    EXPECT_EQ(firstImageDifference(*written, *flat, flat->bufferReadOnly(), all), "shape 4 x 3 x 2 read back as 4 x 6");
    auto wider = dravik::ImageViewFactory::allocate({4, 3, 2}, dravik::DataTypeId::UINT32);
    EXPECT_EQ(firstImageDifference(*written, *wider, wider->bufferReadOnly(), all), "type UINT16 read back as UINT32");
    auto bare = dravik::ImageViewFactory::fromImageView(written, nullptr, nullptr);
    // bare lacks properties and metadata, so the written buffer supplies its elements. With all
    // traits the missing properties are named; with none, nothing is reported.
    EXPECT_EQ(firstImageDifference(*written, *bare, written->bufferReadOnly(), all), "no image properties read back");
    EXPECT_EQ(firstImageDifference(*written, *bare, written->bufferReadOnly(), nothing), "");
}

std::shared_ptr<dravik::DataFrameView> sampleTable(double mean, const std::string& name, bool withUnits = true)
{
    // {3, 2} makes 3 columns by 2 rows, and the units list is empty when withUnits is false.
    auto table = dravik::DataFrameViewFactory::allocate({3, 2}, {"label", "name", "mean"},
                                                        {dravik::DataTypeId::INT32, dravik::DataTypeId::UTF8_STRING,
                                                         dravik::DataTypeId::DOUBLE},
                                                        withUnits ? std::vector<std::string>{"", "", "mm"}
                                                                  : std::vector<std::string>{});
    const int32_t labels[] = {1, 2};
    const std::string names[] = {"one", name};
    const double means[] = {1.5, mean};
    table->write(0, 0, 2, labels);
    table->write(1, 0, 2, names);
    table->write(2, 0, 2, means);
    return table;
}

TEST(DemoCheck, NamesTheFirstDifferenceOfATable)
{
    auto written = sampleTable(2.25, "two");
    // As a CSV file gives it back: the units in the names, whole numbers as INT64.
    auto readAs = [](double mean, const std::string& name, const std::string& meanColumn) {
        auto table = dravik::DataFrameViewFactory::allocate({3, 2}, {"label", "name", meanColumn},
                                                            {dravik::DataTypeId::INT64, dravik::DataTypeId::UTF8_STRING,
                                                             dravik::DataTypeId::DOUBLE});
        const int64_t labels[] = {1, 2};
        const std::string names[] = {"one", name};
        const double means[] = {1.5, mean};
        table->write(0, 0, 2, labels);
        table->write(1, 0, 2, names);
        table->write(2, 0, 2, means);
        return table;
    };
    struct Case {
        std::shared_ptr<dravik::DataFrameView> read;
        bool unitsInNames;
        std::string difference;
    };
    // A mean off by 4e-7 passes and one off by 1e-5 fails, so numbers are compared with a
    // tolerance. unitsInNames expects the unit inside the column name, as in "mean (mm)".
    const Case cases[] = {
        {readAs(2.25, "two", "mean (mm)"), true, ""},
        {readAs(2.25, "two", "mean"), false, ""},
        {readAs(2.2500004, "two", "mean (mm)"), true, ""},
        {readAs(2.25001, "two", "mean (mm)"), true, "row 1, column mean (mm): wrote 2.25, read 2.25001"},
        {readAs(2.25, "too", "mean (mm)"), true, "row 1, column name: wrote \"two\", read \"too\""},
        {readAs(2.25, "two", "mean"), true, "column 2 named \"mean (mm)\" read back as \"mean\""},
        {sampleTable(2.25, "two", false), false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(firstTableDifference(*written, *c.read, c.unitsInNames), c.difference);
    }
    auto shorter = dravik::DataFrameViewFactory::allocate({3, 1}, {"label", "name", "mean"},
                                                          {dravik::DataTypeId::INT32, dravik::DataTypeId::UTF8_STRING,
                                                           dravik::DataTypeId::DOUBLE});
    // A missing row is reported as the table's size, given as columns x rows.
    EXPECT_EQ(firstTableDifference(*written, *shorter, false), "table of 3 columns x 2 rows read back as 3 x 1");
    auto numbers = dravik::DataFrameViewFactory::allocate({3, 2}, {"label", "name", "mean"},
                                                          {dravik::DataTypeId::INT32, dravik::DataTypeId::DOUBLE,
                                                           dravik::DataTypeId::DOUBLE});
    const int32_t labels[] = {1, 2};
    numbers->write(0, 0, 2, labels);
    // Only the label column is written. The name column's type differs, and that is what gets
    // reported.
    EXPECT_EQ(firstTableDifference(*written, *numbers, false), "column name of UTF8_STRING read back as DOUBLE");
}

} // namespace
} // namespace quenza::cli::test
