/*
 * Tests PendingOutput, which hands out a write path in a temporary folder beside the target and
 * moves what was written into place on commit. Each test works in a fresh folder under gtest's
 * temporary directory, removed afterwards. Helpers write and read files, list the folder's names
 * to prove no temporary is left, and capture dravik::Error messages. The cases cover replacing
 * files, folders and linked files, abandoning an uncommitted write, refusing to overwrite files
 * the process is reading, and refusing targets that cannot be written.
 */
#include <quenza/host/PendingOutput.h>

#include <dravik/Error.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using quenza::host::PendingOutput;

class PendingOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps concurrent test runs apart. Removing the folder first clears
        // leftovers from an earlier crash.
        m_dir = fs::path(::testing::TempDir()) / ("pending-output-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    static void write(const std::string& file, const std::string& text)
    {
        std::ofstream(file, std::ios::binary) << text;
    }
    static std::string read(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        // Through the stream buffer: GCC 12 sees a null dereference in a string built from
        // stream iterators.
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    /// The names in the folder: a write must leave no temporary behind.
    std::set<std::string> names() const
    {
        std::set<std::string> result;
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            result.insert(entry.path().filename().string());
        }
        return result;
    }
    // Returns an empty string when nothing is thrown. A find() on it then gives npos, so every
    // EXPECT_NE on its result fails.
    static std::string errorOf(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const dravik::Error& e) {
            return e.what();
        }
        return "";
    }

    fs::path m_dir;
};

TEST_F(PendingOutputTest, TheOldFileStaysUntilTheNewOneIsCommitted)
{
    write(path("a.km"), "old");
    ::chmod(path("a.km").c_str(), 0640);
    {
        PendingOutput output(path("a.km"));
        EXPECT_EQ(fs::path(output.writePath()).filename(), "a.km");
        // The write path sits in a subfolder directly inside the test folder, and names() checks
        // that this subfolder is gone afterwards.
        EXPECT_EQ(fs::path(output.writePath()).parent_path().parent_path(), m_dir) << "beside the output";
        write(output.writePath(), "new");
        EXPECT_EQ(read(path("a.km")), "old");
        output.commit();
    }
    EXPECT_EQ(read(path("a.km")), "new");
    struct stat st { };
    ASSERT_EQ(::stat(path("a.km").c_str(), &st), 0);
    // Masking with 07777 keeps only the permission and special bits of st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file's permissions carry over";
    EXPECT_EQ(names(), (std::set<std::string>{"a.km"}));
}

TEST_F(PendingOutputTest, AnUncommittedWriteLeavesEverythingAsItWas)
{
    write(path("a.vxt"), "old header");
    write(path("a.dat"), "old data");
    {
        PendingOutput output(path("a.vxt"));
        write(output.writePath(), "new header");
        // A second file beside the write path stands in for a writer's data file. Without commit
        // it must not reach the test folder.
        write((fs::path(output.writePath()).parent_path() / "a.dat").string(), "new data");
    }
    EXPECT_EQ(read(path("a.vxt")), "old header");
    EXPECT_EQ(read(path("a.dat")), "old data");
    EXPECT_EQ(names(), (std::set<std::string>{"a.dat", "a.vxt"}));
    {
        // The target does not exist yet, so an abandoned write must not create it.
        PendingOutput output(path("new.km"));
        write(output.writePath(), "half");
    }
    EXPECT_EQ(names(), (std::set<std::string>{"a.dat", "a.vxt"})) << "a new output is not left half-written";
}

TEST_F(PendingOutputTest, EveryFileTheWriterMadeMovesIntoPlace)
{
    write(path("a.dat"), "old data");
    PendingOutput output(path("a.vxt"));
    write(output.writePath(), "header naming a.dat");
    write((fs::path(output.writePath()).parent_path() / "a.dat").string(), "new data");
    output.commit();
    EXPECT_EQ(read(path("a.vxt")), "header naming a.dat");
    EXPECT_EQ(read(path("a.dat")), "new data");
    EXPECT_EQ(names(), (std::set<std::string>{"a.dat", "a.vxt"}));
    // A second commit must throw.
    EXPECT_THROW(output.commit(), dravik::Error) << "once only";
}

TEST_F(PendingOutputTest, FoldersReplaceFolders)
{
    fs::create_directories(path("store.zarr/0"));
    write(path("store.zarr/0/old"), "old chunk");
    PendingOutput output(path("store.zarr"));
    // For a folder target, the write path itself is the folder to fill, and commit replaces the
    // old folder as a whole.
    fs::create_directories(fs::path(output.writePath()) / "0");
    write((fs::path(output.writePath()) / "0" / "new").string(), "new chunk");
    output.commit();
    EXPECT_FALSE(fs::exists(path("store.zarr/0/old")));
    EXPECT_EQ(read(path("store.zarr/0/new")), "new chunk");
    EXPECT_EQ(names(), (std::set<std::string>{"store.zarr"}));
}

TEST_F(PendingOutputTest, ALinkIsFollowedAndKept)
{
    write(path("real.km"), "old");
    // The link target is relative, so it resolves inside the test folder.
    fs::create_symlink("real.km", path("link.km"));
    PendingOutput output(path("link.km"));
    write(output.writePath(), "new");
    output.commit();
    EXPECT_TRUE(fs::is_symlink(path("link.km")));
    EXPECT_EQ(read(path("real.km")), "new");
}

TEST_F(PendingOutputTest, AFileThisProgramReadsIsReplacedOnlyWhenItIsTheInput)
{
    write(path("a.km"), "old");
    // Both names refer to one file, which `reading` keeps open.
    fs::create_hard_link(path("a.km"), path("same.km"));
    std::ifstream reading(path("a.km"));
    ASSERT_TRUE(reading.is_open());

    // Another reader's file: refused before anything is written, naming both paths.
    const std::string message = errorOf([&] { PendingOutput output(path("same.km"), {path("other.km")}); });
    EXPECT_NE(message.find(path("same.km")), std::string::npos) << message;
    EXPECT_NE(message.find(path("a.km")), std::string::npos) << message;
    EXPECT_EQ(names(), (std::set<std::string>{"a.km", "same.km"}));

    // The input itself, under either name, is rewritten; the reader keeps the old file.
    PendingOutput output(path("same.km"), {path("a.km")});
    write(output.writePath(), "new");
    output.commit();
    EXPECT_EQ(read(path("same.km")), "new");
    std::string old;
    // After commit, the open stream must still read the old contents.
    reading >> old;
    EXPECT_EQ(old, "old");
}

TEST_F(PendingOutputTest, AFurtherFileMayNotReplaceWhatThisProgramReads)
{
    // Converting from a file named a.dat to a.vxt: the VXT writer's data file would
    // replace the input, which is not the output.
    write(path("a.dat"), "the input");
    std::ifstream reading(path("a.dat"));
    PendingOutput output(path("a.vxt"), {path("a.dat")});
    write(output.writePath(), "header");
    // This data file has the input's name, so committing would replace the file being read.
    write((fs::path(output.writePath()).parent_path() / "a.dat").string(), "data");
    const std::string message = errorOf([&] { output.commit(); });
    EXPECT_NE(message.find("a.dat"), std::string::npos) << message;
    EXPECT_EQ(read(path("a.dat")), "the input");
    // The refused commit must move nothing, not even the header.
    EXPECT_FALSE(fs::exists(path("a.vxt")));
}

TEST_F(PendingOutputTest, OutputsThatCannotBeWrittenAreRefused)
{
    fs::create_directories(path("folder"));
    const std::pair<std::string, std::string> cases[] = {
        {path("missing/a.km"), "does not exist"},
        {path("folder") + "/", "names a folder"},
    };
    for (const auto& [output, message] : cases) {
        const std::string& target = output; // a lambda cannot capture a structured binding before C++20 (clang)
        // Each case's error must contain its expected phrase.
        EXPECT_NE(errorOf([&] { PendingOutput pending(target); }).find(message), std::string::npos) << output;
    }
    // A file written where a folder is, and a writer that wrote nothing.
    PendingOutput overFolder(path("folder"));
    write(overFolder.writePath(), "file");
    EXPECT_NE(errorOf([&] { overFolder.commit(); }).find("folder"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(path("folder")));
    PendingOutput nothing(path("nothing.km"));
    // Committing when nothing was written at the write path must fail.
    EXPECT_NE(errorOf([&] { nothing.commit(); }).find("wrote no file"), std::string::npos);
}

} // namespace
