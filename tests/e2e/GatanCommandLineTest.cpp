// Real DM3 and DM4 files through the quenza program: what `info` prints of them, against
// the independent reading beside each (<file>.expected.json).

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path dmFolder()
{
    const char* root = std::getenv("QUENZA_TESTDATA");
    return fs::path(root ? root : QUENZA_TESTDATA_DIR) / "dm";
}

#define ASSERT_REAL_FILE(file)                                                                                         \
    ASSERT_TRUE(fs::is_regular_file(file) && fs::is_regular_file((file).string() + ".expected.json"))                  \
        << (file) << " or its independent reading is missing"

json expectedOf(const fs::path& file)
{
    std::ifstream in(file.string() + ".expected.json");
    return json::parse(in);
}

struct ProgramResult {
    int status;
    std::string out;
};

ProgramResult runQuenza(const std::string& args)
{
    const std::string command = std::string(QUENZA_EXECUTABLE) + " " + args + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {-1, ""};
    }
    std::string out;
    std::array<char, 4096> chunk{};
    size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        out.append(chunk.data(), n);
    }
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
}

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
    const ProgramResult result = runQuenza("info '" + file.string() + "' --json --checksum");
    ASSERT_EQ(result.status, 0) << result.out;
    const json doc = json::parse(result.out);
    const json expected = expectedOf(file);
    EXPECT_EQ(doc["plugin"], "GatanPlugin");
    EXPECT_EQ(doc["format"], "DM");
    EXPECT_EQ(doc["view"], "multi-image");
    EXPECT_EQ(doc["origin"]["dataOrigin"], "DRIVE");
    ASSERT_EQ(doc["frameCount"], 2);
    const json& stack = doc["frames"][1];
    EXPECT_EQ(stack["shape"], json({16, 2, 3}));
    EXPECT_EQ(stack["dataType"], "UINT32");
    EXPECT_EQ(stack["sha256"], expected["images"][1]["frame"]["sha256"]);
    EXPECT_EQ(stack["calibration"]["unit"], "\u00b5m");
    EXPECT_EQ(stack["origin"]["name"], "GatanPlugin frame Extractor");
    // The name holds a Latin-1 micro sign, not UTF-8: the JSON text shows U+FFFD in its place.
    EXPECT_NE(findNamed(doc["metadata"],
                        "Emission Current (\xEF\xBF\xBD"
                        "A)"),
              nullptr);
    EXPECT_EQ(result.out.find("\xB5"
                              "A)"),
              std::string::npos);
}

TEST(GatanRealFileTest, InfoShowsEachAxisWithItsOwnUnit)
{
    const fs::path file = dmFolder() / "EELS_SI.dm4";
    ASSERT_REAL_FILE(file);
    const ProgramResult result = runQuenza("info '" + file.string() + "' --json");
    ASSERT_EQ(result.status, 0) << result.out;
    const json calibration = json::parse(result.out)["frames"][1]["calibration"];
    EXPECT_EQ(calibration["unit"], "\u00b5m");
    EXPECT_EQ(calibration["origin"][2], 300.0);
    ASSERT_EQ(calibration["axes"].size(), 3u);
    EXPECT_EQ(calibration["axes"][0]["unit"], "\u00b5m");
    EXPECT_EQ(calibration["axes"][1]["unit"], "\u00b5m");
    EXPECT_EQ(calibration["axes"][2], json::parse(R"({"origin": 300.0, "spacing": 1.0, "unit": "eV"})"));

    const ProgramResult text = runQuenza("info '" + file.string() + "' --depth 0");
    ASSERT_EQ(text.status, 0) << text.out;
    EXPECT_NE(text.out.find("axis 0: origin 0, spacing 0.0019920736085623503 \u00b5m\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("axis 2: origin 300, spacing 1 eV\n"), std::string::npos) << text.out;
}

} // namespace
