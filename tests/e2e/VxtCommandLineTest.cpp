// VXT volumes through the quenza program: info of every level, a conversion to a compressed
// volume, and one from KorvelMesh.

#include "CliTestSupport.h"
#include "VxtTestSupport.h"

#include <quenza/host/PluginRegistry.h>
#include <quenza/host/ViewDescription.h>

#include <dravik/dravik.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace quenza::vxt::test {
namespace {

using quenza::cli::test::Result;
using quenza::cli::test::runProgram;

// One registry for every test of this file, built on its first call and kept for the rest of the
// run, so the plug-ins are loaded only once.
const quenza::host::PluginRegistry& registry()
{
    static const quenza::host::PluginRegistry instance;
    return instance;
}

using VxtEndToEndTest = VolumeFolderTest;

/// The checksum lines of `quenza info --checksum`, level by level.
std::vector<std::string> levelChecksums(const std::string& text)
{
    std::vector<std::string> sums;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Every line that holds "sha256 " adds what follows it, in the order printed. For a line
        // "level 0 sha256 X", find returns 8, and substr(8 + 7) gives "X", because "sha256 " is
        // seven characters long.
        const auto at = line.find("sha256 ");
        if (at != std::string::npos) {
            sums.push_back(line.substr(at + 7));
        }
    }
    return sums;
}

TEST_F(VxtEndToEndTest, InfoShowsEveryLevelWithItsChecksum)
{
    // A 21 by 10 by 7 volume written in 8 by 4 by 4 tiles. The test expects three levels, 0 to 2,
    // to come out of it.
    const Volume volume = makeVolume({21, 10, 7}, dravik::DataTypeId::UINT8);
    const std::string path = writeFixture(volume, {8, 4, 4}, false);
    std::vector<std::string> expected;
    for (size_t level = 0; level < 3; ++level) {
        // The expected checksums come from levelOf on the volume in memory, not from the file, so
        // the program's output is checked against levels made apart from it.
        expected.push_back(quenza::host::imageSha256(*levelOf(volume, level).image()));
    }
    const Result run = runProgram("info '" + path + "' --checksum");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("lod of levels 0 to 2, VXT (VxtPlugin 3.3.1)"), std::string::npos) << run.out;
    // The vectors must match in count and order: a missing, extra or reordered level fails.
    EXPECT_EQ(levelChecksums(run.out), expected) << run.out;

    // The description that `info --json` prints, made by the same host function.
    const auto opened = registry().open(path);
    // The same description is checked field by field, level by level, against the shapes and
    // checksums that levelOf gives.
    const auto doc = quenza::host::describeView(*opened.view, {true});
    EXPECT_EQ(doc["view"], "lod");
    EXPECT_EQ(doc["levelRange"], nlohmann::ordered_json::array({0, 2}));
    ASSERT_EQ(doc["levels"].size(), 3u);
    for (size_t level = 0; level < 3; ++level) {
        const Volume expectedLevel = levelOf(volume, level);
        const auto& j = doc["levels"][level];
        EXPECT_EQ(j["shape"],
                  nlohmann::ordered_json::array({expectedLevel.size[0], expectedLevel.size[1], expectedLevel.size[2]}));
        EXPECT_EQ(j["dataType"], "UINT8");
        EXPECT_EQ(j["sha256"], expected[level]) << "level " << level;
        EXPECT_EQ(j["origin"]["name"], "VxtPlugin resolution Extractor");
        EXPECT_EQ(j["imageInfo"]["axes"], nlohmann::ordered_json::array({"COLUMN", "ROW", "SLICE"}));
        EXPECT_EQ(j["metadata"]["children"][0]["name"], "VXT");
    }
}

TEST_F(VxtEndToEndTest, ConvertWritesACompressedVolumeThatInfoReads)
{
    const Volume volume = makeVolume({70, 40, 33}, dravik::DataTypeId::UINT16);
    // The input is written in 32-cube tiles and converted to 16 by 16 by 8 tiles, so the output
    // differs from it in tiling as well as compression.
    const std::string in = writeFixture(volume, {32, 32, 32}, false);
    const std::string out = m_dir + "/out.vxt";
    const Result convert =
        runProgram("convert '" + in + "' '" + out
                   + "' -o compressor=s:GzipDataCompressor -o compressionLevel=1 -o tileSize=16,16,8");
    ASSERT_EQ(convert.status, 0) << convert.err;
    // The writer puts the elements in a data file beside the header, named from the output's stem:
    // out.vxt gives out.dat.
    EXPECT_TRUE(std::filesystem::exists(m_dir + "/out.dat"));
    const Result info = runProgram("info '" + out + "' --checksum");
    ASSERT_EQ(info.status, 0) << info.err;
    std::vector<std::string> expected;
    // Four levels are expected from a 70 by 40 by 33 volume, each of them read back through the
    // compressed file.
    for (size_t level = 0; level < 4; ++level) {
        expected.push_back(quenza::host::imageSha256(*levelOf(volume, level).image()));
    }
    EXPECT_EQ(levelChecksums(info.out), expected) << info.out;
    auto lod = dravik::LodImageViewProvider::toLod(registry().open(out).view);
    // The largest tile of level 0 must equal the tileSize option, which shows that the option
    // reached the writer.
    EXPECT_TRUE(lod->resolution(0)->extension<dravik::TilingInfoExtension>()->maxTileSize()
                == (dravik::VectorXu64{16, 16, 8}));
    auto volumeInfo = dravik::MetadataNodeHelper::getNode(lod->resolution(0)->metadata(), "VXT/VolumeInformation");
    // The header names its data file by name only, with no folder.
    EXPECT_EQ(dravik::VariantDataValueConverter::toString(volumeInfo->child("DataFilename")->value()), "out.dat");

    // A refused option leaves nothing behind.
    const Result refused = runProgram("convert '" + in + "' '" + m_dir + "/bad.vxt' -o compressionLevel=12");
    // A level of 12 is outside 1 to 9. It is refused before anything is made, so neither the
    // header nor its data file exists afterwards.
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("Invalid level of compression: should be between 1 and 9"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/bad.vxt"));
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/bad.dat"));
}

TEST_F(VxtEndToEndTest, ConvertFromKorvelMesh)
{
    const auto* kmReader = registry().readerOf("KM");
    const auto* kmWriter = registry().writerOf("KM");
    ASSERT_TRUE(kmReader != nullptr && kmWriter != nullptr) << "the build makes the KorvelMesh plug-in too";
    const Volume volume = makeVolume({33, 20, 9}, dravik::DataTypeId::INT16);
    const std::string km = m_dir + "/in.km";
    // The KorvelMesh input is written through the registry, not the program, so only the program's
    // conversion is under test.
    registry().createWriter(volume.image(), km, "KM").writeAll();
    const std::string out = m_dir + "/from_km.vxt";
    const Result convert =
        runProgram("convert '" + km + "' '" + out + "' -o compressor=s:GzipDataCompressor -o compressionLevel=1");
    ASSERT_EQ(convert.status, 0) << convert.err;
    const Result info = runProgram("info '" + out + "'");
    EXPECT_EQ(info.status, 0) << info.err;
    auto lod = dravik::LodImageViewProvider::toLod(registry().open(out).view);
    ASSERT_NE(lod, nullptr);
    // Level 0 must hold exactly the bytes of the INT16 volume, so the conversion lost no element.
    EXPECT_TRUE(readAll(*lod->resolution(0)) == volume.bytes);
}

} // namespace
} // namespace quenza::vxt::test
