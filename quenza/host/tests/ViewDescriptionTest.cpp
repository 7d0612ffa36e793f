/*
 * Checks the JSON that describeView and describeMetadata produce for images, metadata trees,
 * multi-image sequences, multi-level views and data frames. The tests fix the order of keys, how
 * values, units and non-finite numbers are spelled, and when a checksum is added. keysOf reads
 * keys in insertion order from ordered_json, so the order is checked and not just the contents.
 * smallImage builds a 3 x 2 byte image with a known calibration that several tests reuse, and
 * TwoLevels is a minimal two-level view built from it.
 */
#include <quenza/host/ViewDescription.h>

#include <dravik/dravik.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace dravik;
using nlohmann::ordered_json;
using quenza::host::describeMetadata;
using quenza::host::describeView;

// ordered_json keeps insertion order, so this list is the order in which the description wrote its
// keys.
std::vector<std::string> keysOf(const ordered_json& j)
{
    std::vector<std::string> keys;
    for (const auto& item : j.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

std::shared_ptr<ImageView> smallImage()
{
    // Shape {3, 2} holds six pixels, matching the six bytes written over the full region below.
    auto image = ImageViewFactory::allocate({3, 2}, DataTypeId::UINT8);
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    image->writeRegion(RegionXu64::fullRegion(image->shape()), bytes);
    auto props = ImageProperties::fromDataType(DataTypeId::UINT8);
    // These values come back per axis when no per-axis calibration is set: axis 0 has origin 1.5
    // and axis 1 has origin -2, both with spacing 0.25 and unit nm.
    props->calibration().setOrigin(Vector3d{1.5, -2, 0});
    props->calibration().setSpacing(Vector3d{0.25, 0.25, 1});
    props->calibration().setUnit("nm");
    props->imageInfo().setAxesInterpretation(ImageTypeId::IMAGE);
    image->setProperties(props);
    return image;
}

TEST(DescribeView, ImageKeysAndValues)
{
    auto image = smallImage();
    auto root = MetadataNodeFactory::create("root");
    MetadataNodeHelper::createPath(root, "KM/Units/Coordinates", VariantDataValueFactory::create("nm"));
    image->setMetadata(root);

    // Passing {true} asks for the checksum, so sha256 ends the key list. The default call at the
    // end of this test leaves that key out.
    const ordered_json j = describeView(*image, {true});
    EXPECT_EQ(keysOf(j),
              (std::vector<std::string>{"view", "origin", "shape", "dataType", "capabilities", "calibration",
                                        "imageInfo", "metadata", "sha256"}));
    EXPECT_EQ(j["view"], "image");
    EXPECT_EQ(j["origin"]["dataOrigin"], "CPU_MEMORY");
    // An image allocated in memory has no parent views, so parents is 0.
    EXPECT_EQ(j["origin"]["parents"], 0);
    EXPECT_EQ(j["shape"], ordered_json::parse("[3, 2]"));
    EXPECT_EQ(j["dataType"], "UINT8");
    // A freshly allocated in-memory image reports these four capabilities in this order.
    EXPECT_EQ(j["capabilities"], ordered_json::parse(R"(["READ", "WRITE", "RESHAPE", "MEMORY_ACCESS"])"));
    EXPECT_EQ(j["calibration"]["origin"], ordered_json::parse("[1.5, -2.0, 0.0]"));
    EXPECT_EQ(j["calibration"]["directions"], ordered_json::parse("[[1.0,0.0,0.0],[0.0,1.0,0.0],[0.0,0.0,1.0]]"));
    EXPECT_EQ(j["calibration"]["unit"], "nm");
    EXPECT_EQ(keysOf(j["calibration"]), (std::vector<std::string>{"origin", "spacing", "directions", "unit", "axes"}));
    // Without a per-axis calibration, each axis shows the calibration's values.
    EXPECT_EQ(j["calibration"]["axes"], ordered_json::parse(R"([{"origin": 1.5, "spacing": 0.25, "unit": "nm"},
                                                                 {"origin": -2.0, "spacing": 0.25, "unit": "nm"}])"));
    // A UINT8 image with interpretation IMAGE is described as GRAYSCALE, with axes COLUMN and ROW
    // and a bit depth of 8.
    EXPECT_EQ(j["imageInfo"]["interpretation"], "GRAYSCALE");
    EXPECT_EQ(j["imageInfo"]["axes"], ordered_json::parse(R"(["COLUMN", "ROW"])"));
    EXPECT_EQ(j["imageInfo"]["bitDepth"], 8);
    // The path KM/Units/Coordinates creates three nested nodes under root, so the value sits three
    // children deep. It is written as type plus an array of values, even for a single string.
    EXPECT_EQ(j["metadata"]["children"][0]["children"][0]["children"][0]["value"],
              ordered_json::parse(R"({"type": "UTF8_STRING", "values": ["nm"]})"));
    // SHA-256 of the bytes 01 02 03 04 05 06.
    EXPECT_EQ(j["sha256"], "7192385c3c0605de55bb9476ce1d90748190ecb32a8eed7f5207b30cf6a1fe89");
    EXPECT_FALSE(describeView(*image).contains("sha256"));
}

TEST(DescribeView, MetadataValuesOfEveryType)
{
    auto root = MetadataNodeFactory::create("root");
    // NaN and the infinities cannot be JSON numbers, so they come back as "nan", "inf" and "-inf"
    // inside the same values array as the finite 1.5.
    const double numbers[] = {1.5, std::numeric_limits<double>::quiet_NaN(), INFINITY, -INFINITY};
    root->addChild(MetadataNodeFactory::create("d", VariantDataValueFactory::create(numbers, 4)));
    root->addChild(MetadataNodeFactory::create("f", VariantDataValueFactory::create(0.5f)));
    root->addChild(MetadataNodeFactory::create("u8", VariantDataValueFactory::create(uint8_t{255})));
    root->addChild(MetadataNodeFactory::create("i8", VariantDataValueFactory::create(int8_t{-1})));
    // The largest uint64 and -(2^53 + 1) cannot be held exactly by a double. The get calls below
    // check that they come back unchanged.
    root->addChild(
        MetadataNodeFactory::create("u64", VariantDataValueFactory::create(uint64_t{18446744073709551615ull})));
    root->addChild(MetadataNodeFactory::create("i64", VariantDataValueFactory::create(int64_t{-9007199254740993})));
    root->addChild(
        MetadataNodeFactory::create("s", VariantDataValueFactory::create(std::vector<std::string>{"a", "b"})));
    // A node created with a name only gets a null value and an empty children array; neither key
    // is missing.
    root->addChild(MetadataNodeFactory::create("empty"));

    const ordered_json j = describeMetadata(root.get());
    // The root has no value, yet all three keys are still written.
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"name", "value", "children"}));
    EXPECT_EQ(j["value"], nullptr);
    const auto& c = j["children"];
    EXPECT_EQ(c[0]["value"], ordered_json::parse(R"({"type": "DOUBLE", "values": [1.5, "nan", "inf", "-inf"]})"));
    EXPECT_EQ(c[1]["value"]["values"][0], 0.5);
    EXPECT_EQ(c[2]["value"], ordered_json::parse(R"({"type": "UINT8", "values": [255]})"));
    EXPECT_EQ(c[3]["value"]["values"][0], -1);
    EXPECT_EQ(c[4]["value"]["values"][0].get<uint64_t>(), 18446744073709551615ull) << "exact, not a double";
    EXPECT_EQ(c[5]["value"]["values"][0].get<int64_t>(), -9007199254740993);
    EXPECT_EQ(c[6]["value"]["values"], ordered_json::parse(R"(["a", "b"])"));
    EXPECT_EQ(c[7]["value"], nullptr);
    EXPECT_EQ(c[7]["children"], ordered_json::array());
    // A null root gives JSON null rather than an error.
    EXPECT_EQ(describeMetadata(nullptr), nullptr);
}

TEST(DescribeView, InvalidUtf8AndDeepTreesStillPrint)
{
    auto root = MetadataNodeFactory::create("root");
    // This node's name contains a byte that is not valid UTF-8, and printing must still succeed.
    root->addChild(MetadataNodeFactory::create(std::string("\xB5m"), VariantDataValueFactory::create("ok")));
    auto node = root;
    // A chain 5000 levels deep goes far past the depth at which children are cut. The printed text
    // must therefore contain childrenOmitted, and printing and parsing must finish.
    for (int i = 0; i < 5000; ++i) {
        auto child = MetadataNodeFactory::create("level");
        node->addChild(child);
        node = child;
    }
    // The text has to parse back as JSON, so the invalid byte must already be replaced when
    // printing.
    const std::string text = quenza::host::toJsonText(describeMetadata(root.get()));
    const auto parsed = ordered_json::parse(text);
    EXPECT_EQ(parsed["children"][0]["name"], "\xEF\xBF\xBDm") << "replaced by U+FFFD";
    EXPECT_NE(text.find("childrenOmitted"), std::string::npos);
}

// Level 0 is the 3 x 2 image and level 1 is its subsample by 2, which the test expects to have
// shape 2 x 1.
class TwoLevels : public LodImageView {
public:
    TwoLevels()
        : m_levels{smallImage(), ImageViewFactory::subSample(smallImage(), 2)}
    {
    }
    // Both ends of the range are included: {0, 1} covers the two levels.
    Vector<int64_t, 2> levelRange() const override { return Vector<int64_t, 2>{0, 1}; }
    // at() throws for any level other than 0 or 1 instead of reading past the vector.
    std::shared_ptr<ImageView> resolution(int64_t level) override { return m_levels.at(static_cast<size_t>(level)); }

private:
    std::vector<std::shared_ptr<ImageView>> m_levels;
};

TEST(DescribeView, SequencesAndLevels)
{
    // Two frames give frameCount 2 and two parents, and each frame is described in full under
    // "frames".
    auto multi = MultiImageViewFactory::create({smallImage(), smallImage()}, MetadataNodeFactory::create("root"));
    const ordered_json m = describeView(*multi);
    EXPECT_EQ(keysOf(m), (std::vector<std::string>{"view", "origin", "frameCount", "metadata", "frames"}));
    EXPECT_EQ(m["view"], "multi-image");
    EXPECT_EQ(m["frameCount"], 2);
    EXPECT_EQ(m["origin"]["parents"], 2);
    EXPECT_EQ(m["frames"][1]["view"], "image");
    EXPECT_EQ(m["frames"][1]["shape"], ordered_json::parse("[3, 2]"));

    TwoLevels lod;
    const ordered_json l = describeView(lod);
    EXPECT_EQ(keysOf(l), (std::vector<std::string>{"view", "origin", "levelRange", "levels"}));
    // The test expects no origin for this view, so the key is present but null.
    EXPECT_EQ(l["origin"], nullptr) << "this view registers no origin";
    EXPECT_EQ(l["levelRange"], ordered_json::parse("[0, 1]"));
    EXPECT_EQ(l["levels"][1]["shape"], ordered_json::parse("[2, 1]"));
}

TEST(DescribeView, DataFrameColumnsRowsAndChecksum)
{
    // Three columns and two rows, each column with a name, a type and a unit.
    auto frame = DataFrameViewFactory::allocate({3, 2}, {"id", "size", "label"},
                                                {DataTypeId::INT64, DataTypeId::DOUBLE, DataTypeId::UTF8_STRING},
                                                {"", "nm", ""});
    const int64_t ids[] = {1, 2};
    const double sizes[] = {0.5, std::numeric_limits<double>::quiet_NaN()};
    const std::string labels[] = {"a b", "c"};
    // Each call fills the two rows of one column, starting at row 0.
    frame->write(0, 0, 2, ids);
    frame->write(1, 0, 2, sizes);
    frame->write(2, 0, 2, labels);

    const ordered_json j = describeView(*frame, {true});
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"view", "origin", "shape", "columns", "rows", "sha256"}));
    EXPECT_EQ(j["shape"], ordered_json::parse("[3, 2]"));
    EXPECT_EQ(j["columns"][1], ordered_json::parse(R"({"name": "size", "dataType": "DOUBLE", "unit": "nm"})"));
    // Rows come out one per array with NaN as "nan". The checksum covers the same cells as
    // tab-separated text, one line per row.
    EXPECT_EQ(j["rows"], ordered_json::parse(R"([[1, 0.5, "a b"], [2, "nan", "c"]])"));
    // SHA-256 of "1\t0.5\ta b\n2\tnan\tc\n".
    EXPECT_EQ(j["sha256"], "333c88400968f7cef7eace301cce895020341a04398875010fe19f67f07799fa");

    // This frame is allocated without units, so each column's unit is null, and its description
    // carries no rows key.
    auto plain = DataFrameViewFactory::allocate({1, 0}, {"x"}, {DataTypeId::INT64});
    const ordered_json p = describeView(*plain);
    EXPECT_EQ(p["columns"][0]["unit"], nullptr) << "no unit extension";
    EXPECT_FALSE(p.contains("rows"));
}

} // namespace
