// Files recognised by what they hold when their extension is missing, unknown or wrong,
// through the built program and plug-ins.

#include "CliTestSupport.h"

#include <quenza/host/ContentRecognition.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quenza::cli::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(Signatures, MatchTheLeadingBytesTheyDescribe)
{
    // Twelve leading bytes; the cases below test signatures against them.
    const std::string dm3("\x00\x00\x00\x03\x00\x01\x02\x03\x00\x00\x00\x01", 12);
    struct Case {
        const char* signature;
        std::string head;
        bool matches;
    };
    const Case cases[] = {
        {R"({"hex": "00000003 ???????? 000000??"})", dm3, true},
        {R"({"hex": "00000003 ???????? 000000??"})", dm3.substr(0, 11), false},
        {R"({"hex": "00000004"})", dm3, false},
        {R"({"hex": "0102", "offset": 5})", dm3, true},
        {R"({"hex": "0203", "offset": 5})", dm3, false},
        {R"({"text": "# KorvelMesh "})", "# KorvelMesh BINARY", true},
        {R"({"text": "# KorvelMesh "})", " # KorvelMesh BINARY", false},
        {R"({"text": "<Volume", "within": 64})", "<?xml?>\n<Volume>", true},
        {R"({"text": "<Volume", "within": 8})", "<?xml?>\n<Volume>", false},
        {R"({"textFile": true})", "a,b\n1,2\n", true},
        {R"({"textFile": true})", std::string("a,b\n\x00", 5), false},
        {R"({"textFile": true})", "", false},
        {R"({"textFile": true})", "\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0e", false},
        {R"({"text": ""})", "anything", false},
        {R"({"hex": "0g"})", "\x0f", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quenza::host::matchesSignature(json::parse(c.signature), c.head), c.matches) << c.signature;
    }
}

TEST(Signatures, AFolderIsRecognisedByTheFilesItHolds)
{
    TempFolder dir("folder-signature");
    const fs::path store = dir.path() / "store";
    // Only files count: a folder named like a listed file does not make a match.
    fs::create_directories(store / ".zattrs"); // a folder of that name is not the file
    const json signature = json::parse(R"({"folderHolds": [".zgroup", ".zarray"]})");
    EXPECT_FALSE(quenza::host::matchesFolder(signature, store.string()));
    std::ofstream(store / ".zarray") << "{}";
    // One listed file is enough; .zgroup is still absent.
    EXPECT_TRUE(quenza::host::matchesFolder(signature, store.string()));
    EXPECT_FALSE(quenza::host::matchesFolder(json::parse(R"({"text": ".zarray"})"), store.string()));
    // A signature without folderHolds, a path that is a file and a path that does not exist all
    // fail to match.
    EXPECT_FALSE(quenza::host::matchesFolder(signature, (store / ".zarray").string()));
    EXPECT_FALSE(quenza::host::matchesFolder(signature, (dir.path() / "missing").string()));
}

class Recognition : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Creates the demo files of every written format, 32 x 32 x 16, before each test.
        const Result demo = runProgram("demo '" + m_dir.path().string() + "/demo' --size 32,32,16 --quiet");
        ASSERT_EQ(demo.status, 0) << demo.err;
    }
    static json info(const fs::path& file, const std::string& extra = "")
    {
        const Result r = runProgram("info '" + file.string() + "' --json --checksum" + extra);
        EXPECT_EQ(r.status, 0) << file << ": " << r.err;
        // A failed run yields a null document, so later comparisons fail instead of the parse
        // throwing.
        return r.status == 0 ? json::parse(r.out) : json();
    }
    /// Every image's checksum, whatever the kind of view.
    static std::vector<std::string> checksums(const json& doc)
    {
        std::vector<std::string> sums;
        for (const char* list : {"frames", "levels"}) {
            if (doc.contains(list)) {
                for (const auto& image : doc[list]) {
                    sums.push_back(image.value("sha256", ""));
                }
            }
        }
        if (doc.contains("sha256")) {
            sums.push_back(doc["sha256"]);
        }
        return sums;
    }

    TempFolder m_dir{"recognition"};
};

TEST_F(Recognition, EveryReadableFormatUnderAWrongExtensionAndWithNone)
{
    const fs::path demo = m_dir.path() / "demo";
    const fs::path dm = fs::path(QUENZA_TESTDATA_DIR) / "dm";
    struct Case {
        fs::path file;
        std::string format;
    };
    const Case cases[] = {
        {demo / "grey-raw.km", "KM"},          {demo / "grey-rle.km", "KM"},   {demo / "grey-zip.km", "KM"},
        {demo / "grey.im6", "TARNIS_6"},       {demo / "rgb.im6", "TARNIS_6"}, {demo / "grey.vxt", "VXT"},
        {demo / "measurements.csv", "CSV"},    {dm / "EELS_SI.dm4", "DM"},     {dm / "2D_test-1.dm3", "DM"},
        {dm / "1D_test-EELS.dm3", "DM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        ASSERT_TRUE(fs::exists(c.file));
        const json original = info(c.file);
        EXPECT_EQ(original["recognisedBy"], "extension");
        // Each file is copied under four names: an unknown extension, none, and the extensions of
        // the DM and KM formats. The format must come from the content, except when the name's
        // extension already belongs to the file's format.
        for (const std::string name : {"renamed.bin", "renamed", "renamed.dm3", "renamed.km"}) {
            SCOPED_TRACE(name);
            const fs::path copy = m_dir.path() / name;
            fs::copy_file(c.file, copy, fs::copy_options::overwrite_existing);
            if (c.format == "VXT") {
                // The header names its data file, which stays beside it.
                fs::copy_file(demo / "grey.dat", m_dir.path() / "grey.dat", fs::copy_options::overwrite_existing);
            }
            const json doc = info(copy);
            EXPECT_EQ(doc["format"], c.format);
            const bool extensionRight =
                (name == "renamed.dm3" && c.format == "DM") || (name == "renamed.km" && c.format == "KM");
            EXPECT_EQ(doc["recognisedBy"], extensionRight ? "extension" : "content");
            EXPECT_EQ(checksums(doc), checksums(original));
        }
    }
    // The plain text says so too, and --format still forces a reader.
    const Result text = runProgram("info '" + (m_dir.path() / "renamed.km").string() + "' --depth 0");
    EXPECT_NE(text.out.find(", recognised by its content"), std::string::npos) << text.out;
    const Result forced = runProgram("info '" + (m_dir.path() / "renamed.km").string() + "' --format KM");
    EXPECT_EQ(forced.status, 1);
    EXPECT_EQ(forced.err.find("by its content"), std::string::npos) << forced.err;
}

TEST_F(Recognition, FilesNoReaderTakesSaySoAndWhy)
{
    const fs::path dir = m_dir.path();
    std::ofstream(dir / "notes.txt") << "these are notes,\nnot a table\nat all\n";
    // Opening and flushing creates the file with no bytes.
    std::ofstream(dir / "empty.bin").flush();
    std::ofstream(dir / "noise.dat") << std::string("\x7f\x00\x13\x37\x00\x00\x01\x02", 8);
    fs::create_directories(dir / "folder.km");
    struct Case {
        std::string file;
        std::string message;
    };
    // Each file must end the run with status 1 and a message saying why no reader took it: text
    // that is not a table, an empty file, bytes no reader recognises (with the formats tried), a
    // folder, and a missing file.
    const Case cases[] = {
        {"notes.txt", "notes.txt: read as CSV by its content: Invalid content file"},
        {"empty.bin", "empty.bin: no plug-in reads files ending in .bin and no reader recognises an empty file"},
        {"noise.dat",
         "noise.dat: no plug-in reads files ending in .dat and no reader recognises its content; "
         "formats tried: CSV, DM, KM, OME_ZARR, TARNIS_3, TARNIS_4, TARNIS_5, TARNIS_6, VXT (CSV only for text)"},
        {"folder.km", "folder.km: is a folder, not a file"},
        {"missing.km", "missing.km: file does not exist"},
    };
    for (const Case& c : cases) {
        const Result r = runProgram("info '" + (dir / c.file).string() + "'");
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace quenza::cli::test
