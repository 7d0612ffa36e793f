// What `quenza formats` says of every plug-in: the descriptors hosts depend on, unchanged,
// and the writer options and signatures of each plug-in's description.

#include "CliTestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quenza::cli::test {
namespace {

using nlohmann::json;

// Uses EXPECT_EQ rather than ASSERT_EQ because gtest's fatal assertions only compile in functions
// returning void; a failing status is still reported, and the parse then works on whatever the
// program printed.
json formatsJson()
{
    const Result r = runProgram("formats --json");
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
}

TEST(Formats, EveryDescriptorKeepsItsNameVersionFormatsAndExtensions)
{
    // One row per plug-in library: the formats it reads and writes, and the map from file
    // extension to format name that hosts rely on.
    struct Expected {
        std::string library;
        std::string name;
        std::string version;
        std::vector<std::string> read;
        std::vector<std::string> write;
        std::map<std::string, std::string> extensions;
    };
    const Expected table[] = {
        {"libquenza-raw.so", "RawPlugin", "2.2.0", {}, {"RAW"}, {{"raw", "RAW"}}},
        {"libquenza-korvelMesh.so", "KorvelMeshPlugin", "1.3.0", {"KM"}, {"KM"}, {{"km", "KM"}}},
        {"libquenza-csv.so", "CsvPlugin", "1.2.0", {"CSV"}, {"CSV"}, {{"csv", "CSV"}}},
        {"libquenza-gatan.so", "GatanPlugin", "1.2.0", {"DM"}, {}, {{"dm3", "DM"}, {"dm4", "DM"}}},
        {"libquenza-tarnis.so",
         "TarnisPlugin",
         "1.2.0",
         {"TARNIS_3", "TARNIS_4", "TARNIS_5", "TARNIS_6"},
         {"TARNIS_6"},
         {{"im3", "TARNIS_3"}, {"im4", "TARNIS_4"}, {"im5", "TARNIS_5"}, {"im6", "TARNIS_6"}}},
        {"libquenza-vxt.so", "VxtPlugin", "3.3.1", {"VXT"}, {"VXT"}, {{"vxa", "VXT"}, {"vxt", "VXT"}}},
        {"libquenza-omezarr.so", "OmeZarrPlugin", "1.0.0", {"OME_ZARR"}, {"OME_ZARR"}, {{"zarr", "OME_ZARR"}}},
    };
    const json doc = formatsJson();
    // Checking the count as well as each row makes a plug-in that appears without a row here fail
    // the test, not pass unchecked.
    ASSERT_EQ(doc["plugins"].size(), std::size(table));
    for (const Expected& e : table) {
        SCOPED_TRACE(e.library);
        json p;
        // Linear search by library file name; if none matches, p stays a null json, so the
        // is_object check below stops this row with "not found".
        for (const auto& plugin : doc["plugins"]) {
            if (plugin["library"] == e.library) {
                p = plugin;
            }
        }
        ASSERT_TRUE(p.is_object()) << "not found";
        EXPECT_EQ(p["library"], e.library);
        EXPECT_EQ(p["name"], e.name);
        EXPECT_EQ(p["version"], e.version);
        // Every plug-in is expected to report the same plug-in API number, 6.
        EXPECT_EQ(p["api"], 6);
        EXPECT_EQ(p["read"].get<std::vector<std::string>>(), e.read);
        EXPECT_EQ(p["write"].get<std::vector<std::string>>(), e.write);
        EXPECT_EQ((p["extensions"].get<std::map<std::string, std::string>>()), e.extensions);
        // Every format a reader reads is recognised by some signature.
        for (const std::string& format : e.read) {
            // A format counts as recognised if any entry in the plug-in's signature list names it;
            // TARNIS_5 is the one read format let through without one.
            bool signed_ = false;
            for (const auto& s : p["signatures"]) {
                signed_ = signed_ || s["format"] == format;
            }
            EXPECT_TRUE(signed_ || format == "TARNIS_5") << format << " has no signature";
        }
    }
}

TEST(Formats, EveryWriterListsItsOptionsWithTypeAndDefault)
{
    // Option names per writer, in the order the description must list them, since the vectors are
    // compared whole; GatanPlugin has no row because it writes nothing and is skipped below.
    const std::map<std::string, std::vector<std::string>> options{
        {"RawPlugin", {}},
        {"KorvelMeshPlugin", {"compressor", "zipLevel"}},
        {"CsvPlugin", {"delimiter", "display_units"}},
        {"TarnisPlugin", {}},
        {"VxtPlugin", {"tileSize", "compressor", "compressionLevel", "histogram"}},
        {"OmeZarrPlugin", {"chunks", "compressor", "compressionLevel", "levels", "downsample", "metadataOnly"}},
    };
    // Keep the document alive: ranging over a member of a temporary would read freed memory.
    const json formats = formatsJson();
    for (const auto& p : formats["plugins"]) {
        if (p["write"].empty()) {
            continue;
        }
        SCOPED_TRACE(p["name"].get<std::string>());
        std::vector<std::string> names;
        for (const auto& o : p["options"]) {
            names.push_back(o["name"]);
            EXPECT_TRUE(o.contains("type") && o.contains("default") && o.contains("help")) << o.dump();
        }
        // at() throws for a writer name missing from the map, so a new writer fails here until it
        // gets a row.
        EXPECT_EQ(names, options.at(p["name"]));
    }
    const Result km = runProgram("formats --format km");
    EXPECT_EQ(km.status, 0);
    // The column padding is part of the expected text, so the human-readable layout of `--format
    // km` is checked too, not just the JSON.
    EXPECT_NE(km.out.find("zipLevel           a whole number from 1 to 9; default 1"), std::string::npos) << km.out;
    const Result none = runProgram("formats --format nope");
    EXPECT_EQ(none.status, 1);
    // The unknown format is reported in upper case, so "nope" on the command line shows as NOPE in
    // the message.
    EXPECT_NE(none.err.find("No plug-in reads or writes the format NOPE"), std::string::npos) << none.err;
}

TEST(Formats, OptionsAreRefusedNamingWhatIsAllowed)
{
    TempFolder dir("formats-options");
    // The demo command fills the folder with the inputs used below: a CSV table and a KM volume of
    // 16 x 16 x 16.
    const Result demo = runProgram("demo '" + dir.path().string() + "/d' --size 16,16,16 --quiet");
    ASSERT_EQ(demo.status, 0) << demo.err;
    const std::string table = dir / "d/measurements.csv";
    const std::string grey = dir / "d/grey-raw.km";
    // Each case is the argument list after `convert` and a piece of text that must appear on
    // stderr while the program exits with status 1.
    const std::pair<std::string, std::string> cases[] = {
        // An option the writer does not declare: one wording, from the description.
        {"'" + grey + "' '" + (dir / "x.vxt") + "' -o tiles=3",
         "The VXT writer has no option \"tiles\"; its options are tileSize (3 whole numbers of at least 1; default "
         "128,128,128), compressor (GzipDataCompressor or \"\"; default \"\"), compressionLevel (a whole number "
         "from 1 to 9; default 1), histogram (0 or not 0; default 0)"},
        {"'" + grey + "' '" + (dir / "x.im6") + "' -o compressor=s:ZIP",
         "The TARNIS_6 writer takes no option; \"compressor\" is not one"},
        // A value out of range: the writer's own message where it has one...
        {"'" + grey + "' '" + (dir / "x.vxt") + "' -o compressionLevel=10",
         "Invalid level of compression: should be between 1 and 9"},
        // ...the common wording naming what is allowed where it has none.
        {"'" + table + "' '" + (dir / "x.csv") + "' -o display_units=s:yes",
         "Invalid value yes for the option display_units: it takes 0 or not 0"},
    };
    for (const auto& [args, message] : cases) {
        const Result r = runProgram("convert " + args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace quenza::cli::test
