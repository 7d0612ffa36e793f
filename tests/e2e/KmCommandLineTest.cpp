// `quenza info` and `quenza convert` on KorvelMesh files, run in this process through the
// command line's library as the program runs them.

#include "KmTestSupport.h"

#include "Cli.h"

#include <quenza/host/PluginRegistry.h>
#include <quenza/host/ViewDescription.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <unistd.h>

namespace quenza::km::test {
namespace {

// The exit status of one run together with everything it wrote to each stream.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// Calls quenza::cli::run in this process with string streams, so the test reads the output without
// starting the program.
Result quenzaRun(const std::vector<std::string>& args)
{
    std::ostringstream out;
    std::ostringstream err;
    const int status = quenza::cli::run(args, out, err);
    return {status, out.str(), err.str()};
}

class KmCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the folder name keeps test processes that run in parallel from sharing
        // files.
        m_dir = ::testing::TempDir() + "/km-cli-" + std::to_string(::getpid());
        std::filesystem::create_directories(m_dir);
        // The lattice has 6 * 5 * 4 = 120 voxels; the second argument matches the two-byte ushort
        // data.
        m_values = counting(6 * 5 * 4, 2);
        // The tests expect origin (10, 0, -4) and spacing (2, 1, 2): each bounding-box extent
        // divided by its point count, 12/6, 5/5 and 8/4.
        const std::string parameters = "Parameters {\n  Units {\n    Coordinates \"um\"\n  },\n"
                                       "  BoundingBox  10 22 0 5 -4 4,\n  Content \"cli\"\n}";
        writeFile(path("input.km"),
                  fileOf(header("BINARY-LITTLE-ENDIAN", "6 5 4", "Lattice { ushort Data } @1", parameters), m_values));
    }
    // Removes the folder and everything the test wrote in it.
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir;
    Bytes m_values;
};

/// The JSON document that `quenza info FILE --json --checksum` prints.
nlohmann::ordered_json describe(const std::string& file)
{
    // The checks common to every description use EXPECT, so a failure is reported and the parsed
    // document is still returned.
    const Result r = quenzaRun({"info", file, "--json", "--checksum"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto doc = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(doc["file"], file);
    EXPECT_EQ(doc["plugin"], "KorvelMeshPlugin");
    EXPECT_EQ(doc["format"], "KM");
    return doc;
}

TEST_F(KmCli, InfoDescribesTheVolume)
{
    const Result r = quenzaRun({"info", path("input.km"), "--checksum"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The text form names the view, the format, and the plug-in with its version.
    EXPECT_NE(r.out.find("image, KM (KorvelMeshPlugin 1.3.0)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("shape 6 x 5 x 4, UINT16, GRAYSCALE, axes COLUMN, ROW, SLICE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("origin (10, 0, -4), spacing (2, 1, 2) um"), std::string::npos) << r.out;

    const auto doc = describe(path("input.km"));
    EXPECT_EQ(doc["view"], "image");
    EXPECT_EQ(doc["origin"]["name"], "KorvelMeshPlugin Extractor");
    EXPECT_EQ(doc["origin"]["dataOrigin"], "DRIVE");
    EXPECT_EQ(doc["shape"], nlohmann::ordered_json::parse("[6, 5, 4]"));
    EXPECT_EQ(doc["dataType"], "UINT16");
    // A view read from a file offers READ only.
    EXPECT_EQ(doc["capabilities"], nlohmann::ordered_json::parse(R"(["READ"])"));
    EXPECT_EQ(doc["calibration"]["origin"], nlohmann::ordered_json::parse("[10, 0, -4]"));
    EXPECT_EQ(doc["calibration"]["spacing"], nlohmann::ordered_json::parse("[2, 1, 2]"));
    EXPECT_EQ(doc["calibration"]["unit"], "um");
    EXPECT_EQ(doc["imageInfo"]["axes"], nlohmann::ordered_json::parse(R"(["COLUMN", "ROW", "SLICE"])"));
    EXPECT_EQ(doc["metadata"]["name"], "root");
    ASSERT_EQ(doc["metadata"]["children"].size(), 1u);
    EXPECT_EQ(doc["metadata"]["children"][0]["name"], "KM");
    EXPECT_EQ(doc["metadata"]["children"][0]["children"].size(), 3u);
    // Only the length of 64 hex characters is checked here; the other tests compare checksums
    // between files.
    EXPECT_EQ(doc["sha256"].get<std::string>().size(), 64u);
}

TEST_F(KmCli, ConvertToRawAndToCompressedKorvelMesh)
{
    // RAW output holds the voxel bytes alone, so it must equal m_values exactly.
    Result r = quenzaRun({"convert", path("input.km"), path("out.raw")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileBytes(path("out.raw")), m_values);

    // Options are passed as -o name=value. The "s:" prefix makes the value a string, which the
    // compressor option requires, as the failure case for compressor=3 shows.
    r = quenzaRun({"convert", path("input.km"), path("zip.km"), "-o", "compressor=s:ZIP", "-o", "zipLevel=6"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(KM) ->"), std::string::npos) << r.out;
    const Bytes zip = fileBytes(path("zip.km"));
    // The compressed file's header records the compression in the lattice line.
    EXPECT_NE(std::string(zip.begin(), zip.end()).find("Lattice { ushort Data } @1(HxZip,"), std::string::npos);

    const auto a = describe(path("input.km"));
    const auto b = describe(path("zip.km"));
    // Compression must not change the pixels, the calibration or the metadata tree.
    EXPECT_EQ(a["sha256"], b["sha256"]);
    EXPECT_EQ(a["calibration"], b["calibration"]);
    EXPECT_EQ(a["metadata"], b["metadata"]) << "the calibration entries are rewritten in place";
}

TEST_F(KmCli, ConvertARegion)
{
    // --region takes start and size separated by a colon: start (1, 2, 1) with size (4, 3, 2), as
    // the shape checked below shows.
    const Result r =
        quenzaRun({"convert", path("input.km"), path("part.km"), "--region", "1,2,1:4,3,2", "-o", "compressor=s:RLE"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = describe(path("part.km"));
    EXPECT_EQ(doc["shape"], nlohmann::ordered_json::parse("[4, 3, 2]"));
    // The new origin is the old origin plus start times spacing: 10 + 1·2 = 12, 0 + 2·1 = 2, -4 +
    // 1·2 = -2. The spacing itself is unchanged.
    EXPECT_EQ(doc["calibration"]["origin"], nlohmann::ordered_json::parse("[12, 2, -2]"));
    EXPECT_EQ(doc["calibration"]["spacing"], nlohmann::ordered_json::parse("[2, 1, 2]"));

    ASSERT_EQ(quenzaRun({"convert", path("part.km"), path("part.raw")}).status, 0);
    // The RAW copy of the part must equal the same box cut from the original bytes, two bytes per
    // voxel.
    EXPECT_EQ(fileBytes(path("part.raw")), cut(m_values, {6, 5, 4}, 2, dravik::RegionXu64({1, 2, 1}, {4, 3, 2})));

    // Starting at x = 4 with width 3 reaches x = 7, past the 6 columns, so the conversion fails
    // and leaves no output file.
    const Result outside = quenzaRun({"convert", path("input.km"), path("bad.raw"), "--region", "4,0,0:3,1,1"});
    EXPECT_NE(outside.status, 0);
    EXPECT_FALSE(std::filesystem::exists(path("bad.raw")));
}

TEST_F(KmCli, FailingConversionsLeaveNoOutput)
{
    // Each case pairs extra options with a fragment that must appear in the error stream.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-o", "zipLevel=12"}, "Invalid level of compression: should be between 1 and 9"},
        {{"-o", "compressor=s:zip"}, "invalid compression mode zip"},
        {{"-o", "compressor=3"}, "compressor option must be a string"},
        // The command line names the options there are, from the plug-in's description.
        {{"-o", "tiles=3"},
         "The KM writer has no option \"tiles\"; its options are compressor (RAW, RLE, ZIP or AUTO; "
         "default AUTO), zipLevel (a whole number from 1 to 9; default 1)"},
    };
    for (const auto& [options, message] : cases) {
        // Labels any failure in this pass of the loop with the case's expected message.
        SCOPED_TRACE(message);
        std::vector<std::string> args{"convert", path("input.km"), path("failed.km")};
        args.insert(args.end(), options.begin(), options.end());
        const Result r = quenzaRun(args);
        EXPECT_EQ(r.status, quenza::cli::EXIT_FAILED);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        // A failed conversion must not leave a partial output file behind.
        EXPECT_FALSE(std::filesystem::exists(path("failed.km")));
    }
    // The header announces 40 bytes of zip data, but all of them are 7, so decompressing fails
    // while reading and no output may remain.
    writeFile(path("broken.km"),
              fileOf(header("BINARY-LITTLE-ENDIAN", "6 5 4", "Lattice { ushort Data } @1(HxZip,40)"), Bytes(40, 7)));
    const Result r = quenzaRun({"convert", path("broken.km"), path("broken.raw")});
    EXPECT_EQ(r.status, quenza::cli::EXIT_FAILED);
    EXPECT_NE(r.err.find("Problem occured when inflating compressed data"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("broken.raw")));
}

} // namespace
} // namespace quenza::km::test
