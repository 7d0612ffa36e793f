/*
 * Runs the quenza program on argument lists and checks its exit status, standard output and
 * standard error. Usage mistakes must give EXIT_USAGE with nothing on standard output. Help and
 * version must give EXIT_OK on standard output, and failed reads must give EXIT_FAILED with a
 * single line of error. The JSON of the formats command is parsed to check the RAW plug-in's
 * entry, and parseOption is checked directly on KEY=VALUE texts. Messages are matched as
 * substrings of err, so prefixes such as the program or file name do not matter.
 */
#include "CliTestSupport.h"
#include "OptionValue.h"

#include <dravik/VariantDataValueConverter.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace quenza::cli::test {
namespace {

TEST(Cli, UsageMistakesExitWithTwoAndSayWhatIsWrong)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The last two sizes exceed 1073741824 voxels. 4096 cubed is 68719476736, and 4294967296 x
    // 4294967296 x 16 is 2 to the 68, beyond uint64_t, so the limit must hold even where the
    // product would wrap.
    const Case cases[] = {
        {{}, "Usage: quenza COMMAND"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"formats", "--colour"}, "quenza formats: unknown option --colour"},
        {{"formats", "extra"}, "unexpected argument 'extra'"},
        {{"info"}, "a FILE is needed"},
        {{"info", "a", "b"}, "only one FILE is accepted"},
        {{"info", "x.raw", "--format"}, "option --format needs a value"},
        {{"info", "x.raw", "--json=yes"}, "option --json takes no value"},
        {{"convert", "a.raw"}, "INPUT and OUTPUT are needed"},
        {{"convert", "a", "b", "--frame", "two"}, "option --frame needs a whole number, not 'two'"},
        {{"convert", "a", "b", "--region", "1,2:3"}, "--region has 2 origin values and 1 sizes"},
        {{"convert", "a", "b", "--region", "1,2"}, "option --region needs ORIGIN:SIZE"},
        {{"convert", "a", "b", "-o", "=3"}, "option '=3' is not KEY=VALUE"},
        {{"convert", "a", "b", "--to", "RAW", "--to", "KM"}, "option --to is given twice"},
        {{"formats", "--log-level", "loud"}, "unknown log level 'loud'"},
        {{"info", "x.km", "--depth", "deep"}, "option --depth needs a whole number, not 'deep'"},
        {{"info", "x.km", "--depth", "2", "--json"}, "--depth applies to the plain description"},
        {{"convert", "a", "b", "--quiet=yes"}, "option --quiet takes no value"},
        {{"preview", "a.km"}, "INPUT and OUTPUT.png are needed"},
        {{"preview", "a.km", "b.jpg"}, "OUTPUT must end in .png, not 'b.jpg'"},
        {{"preview", "a.km", "b.png", "--slice", "3", "--mip"}, "--slice and --mip exclude each other"},
        {{"preview", "a.km", "b.png", "--axis", "w"}, "option --axis takes x, y or z, not 'w'"},
        {{"preview", "a.km", "b.png", "--level", "-1"}, "option --level needs a whole number, not '-1'"},
        {{"demo", "a", "b"}, "only one DIR is accepted"},
        {{"demo", "--size", "64,64"}, "option --size needs X,Y,Z"},
        {{"demo", "--size", "64,8,64"}, "option --size needs at least 16 along each axis"},
        {{"demo", "--size", "4096,4096,4096"}, "option --size asks for more than 1073741824 voxels"},
        {{"demo", "--size", "4294967296,4294967296,16"}, "option --size asks for more than 1073741824 voxels"},
    };
    for (const Case& c : cases) {
        const Result r = run(c.args);
        // PrintToString of the arguments names the failing case in the report.
        EXPECT_EQ(r.status, EXIT_USAGE) << ::testing::PrintToString(c.args);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST(Cli, HelpAndVersionGoToStandardOutput)
{
    // The global help and each command's own help must all exit with EXIT_OK on standard output
    // and mention --plugin-path.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"formats", "--help"},
                                                 {"info", "--help"},
                                                 {"convert", "--help"},
                                                 {"preview", "--help"},
                                                 {"demo", "--help"}}) {
        const Result r = run(args);
        EXPECT_EQ(r.status, EXIT_OK);
        EXPECT_NE(r.out.find("Usage: quenza"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("--plugin-path"), std::string::npos);
    }
    const Result usage = run({"--help"});
    // Each command must appear in the global help as two spaces, its name and a space.
    for (const char* command : {"formats", "info", "convert", "preview", "demo"}) {
        EXPECT_TRUE(contains(usage.out, std::string("  ") + command + " ")) << command << "\n" << usage.out;
    }
    const Result v = run({"--version"});
    EXPECT_EQ(v.status, EXIT_OK);
    // rfind from position 0 only matches at the start, so this checks that the version line begins
    // with the text.
    EXPECT_EQ(v.out.rfind("quenza 1.8.0 (revision ", 0), 0u) << v.out;
}

TEST(Cli, FailedOperationsExitWithOne)
{
    const std::string dir = ::testing::TempDir() + "/cli-failures";
    std::filesystem::create_directories(dir);
    {
        // The streams are temporaries, closed at the end of each statement, so both files are
        // complete before the program reads them.
        std::ofstream(dir + "/input.bin") << "bytes";
        // The length is given because of the embedded NUL; the pointer constructor alone would
        // stop after two bytes.
        std::ofstream(dir + "/binary.bin") << std::string("\x01\x02\x00\x7f", 4);
    }
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // input.bin holds plain text and so reaches the CSV reader. binary.bin holds bytes no reader
    // recognises, and no plug-in claims its extension.
    const Case cases[] = {
        {{"info", dir + "/missing.raw"}, "missing.raw: file does not exist"},
        {{"info", dir}, "cli-failures: is a folder, not a file"},
        // A text is tried as CSV, the one format recognised by being text.
        {{"info", dir + "/input.bin"}, "input.bin: read as CSV by its content: Invalid content file"},
        {{"info", dir + "/binary.bin"},
         "binary.bin: no plug-in reads files ending in .bin and no reader recognises "
         "its content; formats tried: CSV, DM, KM"},
        {{"info", dir + "/input.bin", "--format", "nothing"}, "No plug-in reads the format NOTHING"},
        {{"convert", dir + "/binary.bin", dir + "/output.raw"}, "no reader recognises its content"},
    };
    for (const Case& c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, EXIT_FAILED) << ::testing::PrintToString(c.args);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Each failure must be reported on exactly one line of standard error.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    }
    // The failed convert must not leave an output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir + "/output.raw"));
}

TEST(Cli, FormatsJsonListsThePluginsOnACleanStandardOutput)
{
    // Trace logging is on, yet standard output must still parse as JSON, so plug-in logs may not
    // reach it.
    const Result r = runProgram("formats --json --log-level trace");
    ASSERT_EQ(r.status, EXIT_OK) << r.err;
    const auto doc = nlohmann::ordered_json::parse(r.out);
    ASSERT_TRUE(doc.contains("plugins"));
    EXPECT_TRUE(doc["failures"].empty()) << doc["failures"].dump();
    const nlohmann::ordered_json* raw = nullptr;
    // If several entries name the library, the last one is kept.
    for (const auto& plugin : doc["plugins"]) {
        if (plugin["library"] == "libquenza-raw.so") {
            raw = &plugin;
        }
    }
    ASSERT_NE(raw, nullptr) << r.out;
    EXPECT_EQ((*raw)["name"], "RawPlugin");
    EXPECT_EQ((*raw)["version"], "2.2.0");
    EXPECT_EQ((*raw)["api"], 6);
    EXPECT_EQ((*raw)["formats"], nlohmann::ordered_json::parse(R"(["RAW"])"));
    EXPECT_EQ((*raw)["extensions"], nlohmann::ordered_json::parse(R"({"raw": "RAW"})"));
    // The RAW plug-in only writes: its read list is an empty array and its write list holds RAW.
    EXPECT_EQ((*raw)["read"], nlohmann::ordered_json::array());
    EXPECT_EQ((*raw)["write"], nlohmann::ordered_json::parse(R"(["RAW"])"));

    const Result plain = runProgram("formats");
    EXPECT_EQ(plain.status, EXIT_OK);
    EXPECT_NE(plain.out.find("RAW"), std::string::npos);
    EXPECT_NE(plain.out.find("(w)"), std::string::npos);
    EXPECT_NE(plain.out.find("libquenza-raw.so"), std::string::npos);

    const Result bad = runProgram("info");
    EXPECT_EQ(bad.status, EXIT_USAGE);
    EXPECT_TRUE(bad.out.empty());
    EXPECT_NE(bad.err.find("a FILE is needed"), std::string::npos);
}

TEST(OptionValue, NumbersListsAndTexts)
{
    using dravik::DataTypeId;
    using dravik::VariantDataValueConverter;
    struct Case {
        std::string text;
        DataTypeId type;
        std::string asText;
        size_t count;
    };
    // Numbers give INT64 or DOUBLE, and numbers joined by commas give a list of that type;
    // anything else stays one text. So "1,x" is not a list, a lone "," is text, and the "s:"
    // prefix keeps "12" as text.
    const Case cases[] = {
        {"level=9", DataTypeId::INT64, "9", 1},
        {"level=-3", DataTypeId::INT64, "-3", 1},
        {"ratio=0.25", DataTypeId::DOUBLE, "0.25", 1},
        {"ratio=1e-3", DataTypeId::DOUBLE, "0.001", 1},
        {"tileSize=64,64,32", DataTypeId::INT64, "64, 64, 32", 3},
        {"box=0,1.5,2", DataTypeId::DOUBLE, "0, 1.5, 2", 3},
        {"compressor=ZIP", DataTypeId::UTF8_STRING, "ZIP", 1},
        {"delimiter=;", DataTypeId::UTF8_STRING, ";", 1},
        {"delimiter=,", DataTypeId::UTF8_STRING, ",", 1},
        {"name=s:12", DataTypeId::UTF8_STRING, "12", 1},
        {"empty=", DataTypeId::UTF8_STRING, "", 1},
        {"list=1,x", DataTypeId::UTF8_STRING, "1,x", 1},
    };
    for (const Case& c : cases) {
        const auto [key, value] = quenza::cli::parseOption(c.text);
        // The key is everything before the first '='.
        EXPECT_EQ(key, c.text.substr(0, c.text.find('=')));
        EXPECT_EQ(value->dataType(), dravik::DataType(c.type)) << c.text;
        EXPECT_EQ(VariantDataValueConverter::toString(*value), c.asText) << c.text;
        // size() counts list elements, so "64,64,32" gives 3 and each text gives 1.
        EXPECT_EQ(value->size(), c.count) << c.text;
    }
}

} // namespace
} // namespace quenza::cli::test
