// Real DM3 and DM4 files through the quenza program: what `info` prints of them, against
// the independent reading beside each (<file>.expected.json).

#include "CliTestSupport.h"
#include "DmRealFiles.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quenza::cli::test::Result;
using quenza::cli::test::runProgram;
using quenza::gatan::test::dmFolder;
using quenza::gatan::test::expectedOf;

// Depth-first search with an explicit stack over a tree of name and children keys. It returns the
// first node whose name equals name, or null. Children are pushed in order and popped last first,
// and the pointers stay valid only while node lives.
const json* findNamed(const json& node, const std::string& name)
{
    std::vector<const json*> pending{&node};
    while (!pending.empty()) {
        const json* current = pending.back();
        pending.pop_back();
        if ((*current)["name"] == name) {
            return current;
        }
        for (const json& child : (*current)["children"]) {
            pending.push_back(&child);
        }
    }
    return nullptr;
}

TEST(GatanRealFileTest, InfoPrintsAFileWhoseTagNamesAreNotUtf8)
{
    const fs::path file = dmFolder() / "test_stackbuilder_imagestack.dm3";
    ASSERT_REAL_FILE(file);
    const Result result = runProgram("info '" + file.string() + "' --json --checksum");
    ASSERT_EQ(result.status, 0) << result.err;
    const json doc = json::parse(result.out);
    // expected is the independent reading stored beside the file; only frame 1's checksum is
    // compared with it.
    const json expected = expectedOf(file);
    EXPECT_EQ(doc["plugin"], "GatanPlugin");
    EXPECT_EQ(doc["format"], "DM");
    EXPECT_EQ(doc["view"], "multi-image");
    EXPECT_EQ(doc["origin"]["dataOrigin"], "DRIVE");
    // The file gives two frames; the image stack is frame 1, a 16 x 2 x 3 block of UINT32 values.
    ASSERT_EQ(doc["frameCount"], 2);
    const json& stack = doc["frames"][1];
    EXPECT_EQ(stack["shape"], json({16, 2, 3}));
    EXPECT_EQ(stack["dataType"], "UINT32");
    EXPECT_EQ(stack["sha256"], expected["images"][1]["frame"]["sha256"]);
    EXPECT_EQ(stack["calibration"]["unit"], "\u00b5m");
    // The frame's origin name joins the plug-in name with "frame Extractor".
    EXPECT_EQ(stack["origin"]["name"], "GatanPlugin frame Extractor");
    // The name holds a Latin-1 micro sign, not UTF-8: the JSON text shows U+FFFD in its place.
    EXPECT_NE(findNamed(doc["metadata"],
                        "Emission Current (\xEF\xBF\xBD"
                        "A)"),
              nullptr);
    // The raw byte must not appear anywhere in the output, which shows it was replaced rather than
    // passed through.
    EXPECT_EQ(result.out.find("\xB5"
                              "A)"),
              std::string::npos);
}

TEST(GatanRealFileTest, InfoShowsEachAxisWithItsOwnUnit)
{
    const fs::path file = dmFolder() / "EELS_SI.dm4";
    ASSERT_REAL_FILE(file);
    const Result result = runProgram("info '" + file.string() + "' --json");
    ASSERT_EQ(result.status, 0) << result.err;
    // This file has three axes: the first two share the calibration's unit, while the third has
    // its own unit eV, origin 300 and spacing 1.
    const json calibration = json::parse(result.out)["frames"][1]["calibration"];
    EXPECT_EQ(calibration["unit"], "\u00b5m");
    EXPECT_EQ(calibration["origin"][2], 300.0);
    ASSERT_EQ(calibration["axes"].size(), 3u);
    EXPECT_EQ(calibration["axes"][0]["unit"], "\u00b5m");
    EXPECT_EQ(calibration["axes"][1]["unit"], "\u00b5m");
    EXPECT_EQ(calibration["axes"][2], json::parse(R"({"origin": 300.0, "spacing": 1.0, "unit": "eV"})"));

    // --depth 0 selects the text form. Each axis prints as "axis N: origin O, spacing S UNIT",
    // with the spacing written to all its significant digits.
    const Result text = runProgram("info '" + file.string() + "' --depth 0");
    ASSERT_EQ(text.status, 0) << text.out;
    EXPECT_NE(text.out.find("axis 0: origin 0, spacing 0.0019920736085623503 \u00b5m\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("axis 2: origin 300, spacing 1 eV\n"), std::string::npos) << text.out;
}

} // namespace
