// What every writer leaves in the folder, through the built program: a file converted onto
// itself (directly, through a symbolic link either way, through a hard link), a conversion
// that fails part way (a full disk, an input cut short) over an existing output or a new
// name, an output that is a file the program is reading, and a preview that fails over an
// existing picture.

#include "CliTestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quenza::cli::test {
namespace {

namespace fs = std::filesystem;

/// Runs the built program with `args`. With `fileSizeLimit`, a write that would make a file
/// larger than that fails with EFBIG, as on a full disk (its standard output and error are
/// pipes, which the limit leaves alone). A negative status is the signal that ended it.
Result quenza(const std::vector<std::string>& args, std::optional<uint64_t> fileSizeLimit = std::nullopt)
{
    std::vector<std::string> words{QUENZA_EXECUTABLE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {-1000, "", ""};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        if (fileSizeLimit) {
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = *fileSizeLimit;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // An ignored signal stays ignored through exec: the write fails instead of
            // the signal ending the program.
            ::signal(SIGXFSZ, SIG_IGN);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        ::close(out[0]);
        ::close(err[0]);
        return {-1000, "", ""};
    }
    std::string texts[2];
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                texts[i].append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) {
            ::close(fd.fd);
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), texts[0], texts[1]};
}

std::string describe(const std::vector<std::string>& args, const Result& r)
{
    std::string line = "quenza";
    for (const std::string& arg : args) {
        line += " " + arg;
    }
    return line + "\nstatus " + std::to_string(r.status) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

/// What a folder holds: each name with the bytes of its file, or the target of its link.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& folder)
{
    Snapshot files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_symlink()) {
            files[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            files[name] = "folder";
        } else {
            const auto bytes = fileBytes(entry.path().string());
            files[name] = "file " + std::string(bytes.begin(), bytes.end());
        }
    }
    return files;
}

/// The names added (+), removed (-) or changed (~) from `before` to `after`.
std::set<std::string> changes(const Snapshot& before, const Snapshot& after)
{
    std::set<std::string> names;
    for (const auto& [name, content] : before) {
        const auto now = after.find(name);
        if (now == after.end()) {
            names.insert("-" + name);
        } else if (now->second != content) {
            names.insert("~" + name);
        }
    }
    for (const auto& [name, content] : after) {
        if (before.count(name) == 0) {
            names.insert("+" + name);
        }
    }
    return names;
}

std::set<std::string> names(const Snapshot& files)
{
    std::set<std::string> all;
    for (const auto& entry : files) {
        all.insert(entry.first);
    }
    return all;
}

/// Drops the keys that name files (the file itself, a data file, where a header came from).
void dropNames(nlohmann::json& document)
{
    if (document.is_object()) {
        document.erase("file");
        document.erase("metadata");
    }
    if (document.is_object() || document.is_array()) {
        for (auto& item : document) {
            dropNames(item);
        }
    }
}

/// `info --json --checksum` of `path` without the metadata and names: what a reader finds
/// in it (shape, type, calibration, value range), down to the checksum of its elements.
std::string readBack(const std::string& path)
{
    const std::vector<std::string> args{"info", path, "--json", "--checksum"};
    const Result r = quenza(args);
    EXPECT_EQ(r.status, 0) << describe(args, r);
    if (r.status != 0) {
        return "(unreadable)";
    }
    auto document = nlohmann::json::parse(r.out);
    dropNames(document);
    const std::string text = document.dump(1);
    EXPECT_TRUE(contains(text, "\"sha256\"")) << text;
    return text;
}

/// Whether `err` says a write failed: the system's reason, or the writer's own words.
bool reportsAFailedWrite(const std::string& err)
{
    return contains(err, "File too large") || contains(err, "could not be written") || contains(err, "could be written")
        || contains(err, "cannot write the PNG file");
}

std::string textOf(const fs::path& path)
{
    const auto bytes = fileBytes(path.string());
    return std::string(bytes.begin(), bytes.end());
}

/// The files of the demo, made once by the program itself.
class SafeWrite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_demo = std::make_unique<TempFolder>("cli-safe-write-demo");
        const std::vector<std::string> args{"demo", s_demo->path().string(), "--size", "32,32,16", "--quiet"};
        const Result r = quenza(args);
        ASSERT_EQ(r.status, 0) << describe(args, r);
    }
    static void TearDownTestSuite() { s_demo.reset(); }

    void SetUp() override { ASSERT_TRUE(fs::exists(s_demo->path() / "grey-raw.km")) << "the demo made no files"; }

    /// A new, empty folder of this test.
    fs::path folder(const std::string& name)
    {
        const fs::path path = m_dir.path() / name;
        fs::remove_all(path);
        fs::create_directories(path);
        return path;
    }
    /// Copies demo files into `into`; each must exist.
    static void copyDemo(const fs::path& into, const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            const fs::path from = s_demo->path() / name;
            ASSERT_TRUE(fs::exists(from)) << from << " was not made by the demo";
            fs::copy_file(from, into / name);
        }
    }
    /// The demo's grey volume as a Tarnis file cut short inside its pixels, so that it
    /// opens and fails only once the slices past the cut are read.
    static void makeCutVolume(const fs::path& into, const std::string& name)
    {
        copyDemo(into, {"grey.im6"});
        fs::rename(into / "grey.im6", into / name);
        // Its pixels are most of it: a third of the file keeps the header and a few of the
        // sixteen slices, not the middle one nor the last ones.
        fs::resize_file(into / name, fs::file_size(into / name) / 3);
        const std::vector<std::string> args{"info", (into / name).string()};
        const Result r = quenza(args);
        ASSERT_EQ(r.status, 0) << "a volume cut in its pixels must open\n" << describe(args, r);
    }

    static std::unique_ptr<TempFolder> s_demo;
    TempFolder m_dir{"cli-safe-write"};
};

std::unique_ptr<TempFolder> SafeWrite::s_demo;

/// The output of a conversion onto itself, and the file it was made from.
struct Rewritten {
    std::string written;
    std::string original;
    /// The VXT data files, after and before.
    std::string writtenData;
    std::string originalData;
};

TEST_F(SafeWrite, AFileConvertedOntoItselfIsRewrittenWithTheOptionOrLeftAsItWas)
{
    struct Writer {
        std::string format;
        std::string file;
        /// The file the header names, beside it ("" when none).
        std::string dataFile;
        std::vector<std::string> options;
        /// Whether the option shows in the file's bytes; a plain rewrite gives the same bytes.
        bool changesBytes;
        std::string effect;
        bool (*tookEffect)(const Rewritten& r);
    };
    const Writer writers[] = {
        {"KM",
         "grey-raw.km",
         "",
         {"-o", "compressor=s:ZIP"},
         true,
         "the data block says HxZip and is smaller",
         [](const Rewritten& r) { return contains(r.written, "@1(HxZip,") && r.written.size() < r.original.size(); }},
        {"VXT",
         "grey.vxt",
         "grey.dat",
         {"-o", "compressor=s:GzipDataCompressor"},
         true,
         "the header names the compressor and the data file is smaller",
         [](const Rewritten& r) {
             return contains(r.written, "<Compressor>GzipDataCompressor</Compressor>")
                 && !contains(r.original, "<Compressor>") && r.writtenData.size() < r.originalData.size();
         }},
        {"CSV",
         "measurements.csv",
         "",
         {"-o", "delimiter=s:;"},
         true,
         "the header line is separated by ;",
         [](const Rewritten& r) {
             const std::string header = r.written.substr(0, r.written.find('\n'));
             return contains(header, "\";\"") && !contains(header, "\",\"");
         }},
        {"TARNIS_6",
         "grey.im6",
         "",
         {},
         false,
         "the same bytes",
         [](const Rewritten& r) { return r.written == r.original; }},
    };
    enum class Through { ITSELF, INPUT_LINKS_TO_OUTPUT, OUTPUT_LINKS_TO_INPUT, HARD_LINK };
    const std::pair<Through, std::string> ways[] = {{Through::ITSELF, "itself"},
                                                    {Through::INPUT_LINKS_TO_OUTPUT, "input-link"},
                                                    {Through::OUTPUT_LINKS_TO_INPUT, "output-link"},
                                                    {Through::HARD_LINK, "hard-link"}};
    for (const Writer& w : writers) {
        for (const auto& [way, wayName] : ways) {
            SCOPED_TRACE(w.format + " through " + wayName);
            const fs::path dir = folder(w.format + "-" + wayName);
            copyDemo(dir, {w.file});
            if (!w.dataFile.empty()) {
                copyDemo(dir, {w.dataFile});
            }
            fs::permissions(dir / w.file, fs::perms(0640));
            const std::string ext = fs::path(w.file).extension().string();
            std::string input = w.file;
            std::string output = w.file;
            // The file whose name the output is written under.
            std::string written = w.file;
            switch (way) {
            case Through::ITSELF: break;
            case Through::INPUT_LINKS_TO_OUTPUT:
                fs::create_symlink(w.file, dir / ("link" + ext));
                input = "link" + ext;
                break;
            case Through::OUTPUT_LINKS_TO_INPUT:
                fs::create_symlink(w.file, dir / ("link" + ext));
                output = "link" + ext;
                break;
            case Through::HARD_LINK:
                fs::create_hard_link(dir / w.file, dir / ("hard" + ext));
                output = written = "hard" + ext;
                break;
            }
            const std::string writtenData = w.dataFile.empty() ? "" : fs::path(written).stem().string() + ".dat";

            const std::string before = readBack((dir / input).string());
            const std::string original = textOf(dir / w.file);
            const std::string originalData = w.dataFile.empty() ? "" : textOf(dir / w.dataFile);
            const Snapshot files = snapshot(dir);
            std::vector<std::string> args{"convert", (dir / input).string(), (dir / output).string(), "--quiet"};
            args.insert(args.end(), w.options.begin(), w.options.end());
            const Result r = quenza(args);
            const std::set<std::string> changed = changes(files, snapshot(dir));
            if (r.status != 0) {
                // Refusing is allowed, as long as it leaves everything as it was.
                EXPECT_EQ(r.status, 1) << describe(args, r);
                EXPECT_TRUE(contains(r.err, "quenza convert: ")) << r.err;
                EXPECT_EQ(changed, std::set<std::string>()) << describe(args, r);
                continue;
            }
            EXPECT_TRUE(contains(r.out, "-> " + (dir / output).string() + " (" + w.format + ")")) << r.out;
            // Only the output (and its data file) changed; links stay links to the same file,
            // and a hard link's other name keeps the old file.
            std::set<std::string> expected;
            for (const std::string& name : {written, writtenData}) {
                if (name.empty()) {
                    continue;
                }
                if (files.count(name) == 0) {
                    expected.insert("+" + name);
                } else if (w.changesBytes) {
                    expected.insert("~" + name);
                }
            }
            EXPECT_EQ(changed, expected) << describe(args, r);
            EXPECT_EQ(readBack((dir / output).string()), before);
            EXPECT_EQ(readBack((dir / input).string()), before);
            const Rewritten result{textOf(dir / written), original,
                                   writtenData.empty() ? "" : textOf(dir / writtenData), originalData};
            EXPECT_TRUE(w.tookEffect(result)) << "expected " << w.effect;
            EXPECT_EQ(fs::status(dir / written).permissions(), fs::perms(0640));
        }
    }
}

TEST_F(SafeWrite, ARawFileIsNeverAnInputAndALinkToOneIsWrittenThrough)
{
    const fs::path dir = folder("raw");
    copyDemo(dir, {"grey.raw", "grey-raw.km", "labels.raw"});
    // RAW is written only: converting one onto itself is refused before anything is made.
    const Snapshot files = snapshot(dir);
    const std::vector<std::string> self{"convert", (dir / "grey.raw").string(), (dir / "grey.raw").string(), "--to",
                                        "RAW"};
    const Result refused = quenza(self);
    EXPECT_EQ(refused.status, 1) << describe(self, refused);
    EXPECT_TRUE(contains(refused.err, "no plug-in reads files ending in .raw")) << refused.err;
    EXPECT_EQ(changes(files, snapshot(dir)), std::set<std::string>());

    // Written through a link, the file it points to takes the new bytes and the link stays.
    fs::create_symlink("labels.raw", dir / "link.raw");
    const Snapshot linked = snapshot(dir);
    const std::vector<std::string> args{"convert", (dir / "grey-raw.km").string(), (dir / "link.raw").string()};
    const Result r = quenza(args);
    ASSERT_EQ(r.status, 0) << describe(args, r);
    EXPECT_EQ(changes(linked, snapshot(dir)), std::set<std::string>{"~labels.raw"});
    EXPECT_EQ(fileBytes((dir / "labels.raw").string()), fileBytes((dir / "grey.raw").string()));
}

/// A writer's output name and options, with the inputs that make a good file of it and a
/// different, existing one.
struct Target {
    std::string label;
    std::string ext;
    std::vector<std::string> options;
    std::string input;
    std::string existingFrom;
    /// The reading failure of a volume cut short, or the writer's refusal of an image.
    std::string cutMessage;
};

const std::vector<Target>& targets()
{
    static const std::vector<Target> all{
        {"KM", ".km", {}, "grey-raw.km", "labels-raw.km", "Cannot read one row"},
        {"KM ZIP", ".km", {"-o", "compressor=s:ZIP"}, "grey-raw.km", "labels-raw.km", "Cannot read one row"},
        {"CSV", ".csv", {}, "measurements.csv", "measurements-semicolon.csv", "CSV writer only accepts dataframes"},
        {"TARNIS_6", ".im6", {}, "grey-raw.km", "labels-raw.km", "Cannot read one row"},
        // Small tiles: many writes to the data file, at many offsets.
        {"VXT", ".vxt", {"-o", "tileSize=8,8,8"}, "grey-raw.km", "labels-raw.km", "Cannot read one row"},
        {"VXT gzip",
         ".vxt",
         {"-o", "compressor=s:GzipDataCompressor", "-o", "tileSize=8,8,8"},
         "grey-raw.km",
         "labels-raw.km",
         "Cannot read one row"},
        // A data file smaller than the header: a limit between the two fails the header alone.
        {"VXT small",
         ".vxt",
         {"--region", "0,0,12:4,4,4", "-o", "compressor=s:GzipDataCompressor", "-o", "tileSize=4,4,4"},
         "grey-raw.km",
         "labels-raw.km",
         "Cannot read one row"},
        {"RAW", ".raw", {}, "grey-raw.km", "labels-raw.km", "Cannot read one row"},
    };
    return all;
}

/// What the output name is when the conversion starts.
enum class Over { NOTHING, A_FILE, A_LINK_TO_A_FILE };
const std::pair<Over, std::string> OVER[] = {{Over::NOTHING, "a new name"},
                                             {Over::A_FILE, "an existing file"},
                                             {Over::A_LINK_TO_A_FILE, "a link to one"}};

std::string outputName(const Target& t, Over over)
{
    return (over == Over::A_LINK_TO_A_FILE ? "link" : "out") + t.ext;
}

std::vector<std::string> convertArgs(const Target& t, const fs::path& dir, const std::string& input, Over over)
{
    std::vector<std::string> args{"convert", (dir / input).string(), (dir / outputName(t, over)).string(), "--quiet"};
    args.insert(args.end(), t.options.begin(), t.options.end());
    return args;
}

class SafeWriteFailures : public SafeWrite {
protected:
    /// A folder with `input`, and the output name as `over` says: an existing output is a
    /// file of the same format written from other data.
    fs::path prepare(const std::string& name, const Target& t, const std::string& input, Over over)
    {
        const fs::path dir = folder(name);
        if (input == "cut.im6") {
            makeCutVolume(dir, input);
        } else {
            copyDemo(dir, {input});
        }
        if (over != Over::NOTHING) {
            std::vector<std::string> args{"convert", (s_demo->path() / t.existingFrom).string(),
                                          (dir / ("out" + t.ext)).string(), "--quiet"};
            args.insert(args.end(), t.options.begin(), t.options.end());
            const Result r = quenza(args);
            EXPECT_EQ(r.status, 0) << describe(args, r);
        }
        if (over == Over::A_LINK_TO_A_FILE) {
            fs::create_symlink("out" + t.ext, dir / ("link" + t.ext));
        }
        return dir;
    }
};

TEST_F(SafeWriteFailures, AWriteThatFailsOnAFullDiskLeavesTheFolderAsItWas)
{
    for (const Target& t : targets()) {
        SCOPED_TRACE(t.label);
        // The largest and smallest file of a complete write, which the limits fall around.
        const fs::path whole = prepare("whole", t, t.input, Over::NOTHING);
        const std::vector<std::string> full = convertArgs(t, whole, t.input, Over::NOTHING);
        const Result made = quenza(full);
        ASSERT_EQ(made.status, 0) << describe(full, made);
        uint64_t largest = 0;
        uint64_t smallest = UINT64_MAX;
        for (const auto& entry : fs::directory_iterator(whole)) {
            if (entry.path().filename() != t.input) {
                largest = std::max<uint64_t>(largest, entry.file_size());
                smallest = std::min<uint64_t>(smallest, entry.file_size());
            }
        }
        ASSERT_GT(largest, 2u);
        std::set<uint64_t> limits{0, 1, largest / 2, largest - 1};
        if (smallest < largest) {
            limits.insert(smallest);
        }

        for (const auto& [over, overName] : OVER) {
            for (const uint64_t limit : limits) {
                SCOPED_TRACE("over " + overName + ", files limited to " + std::to_string(limit) + " bytes");
                const fs::path dir = prepare("limited", t, t.input, over);
                const Snapshot files = snapshot(dir);
                const std::vector<std::string> args = convertArgs(t, dir, t.input, over);
                const Result r = quenza(args, limit);
                EXPECT_EQ(r.status, 1) << describe(args, r);
                EXPECT_TRUE(contains(r.err, "quenza convert: ") && reportsAFailedWrite(r.err)) << describe(args, r);
                EXPECT_EQ(changes(files, snapshot(dir)), std::set<std::string>()) << describe(args, r);
            }
        }

        // With room for its largest file the same write succeeds: the limit alone made the
        // others fail.
        const fs::path dir = prepare("enough", t, t.input, Over::NOTHING);
        const std::vector<std::string> args = convertArgs(t, dir, t.input, Over::NOTHING);
        const Result r = quenza(args, largest);
        EXPECT_EQ(r.status, 0) << describe(args, r);
        EXPECT_EQ(names(snapshot(dir)), names(snapshot(whole)));
    }
}

TEST_F(SafeWriteFailures, AnInputThatFailsToReadPartWayLeavesTheFolderAsItWas)
{
    for (const Target& t : targets()) {
        for (const auto& [over, overName] : OVER) {
            SCOPED_TRACE(t.label + " over " + overName);
            const fs::path dir = prepare("cut", t, "cut.im6", over);
            const Snapshot files = snapshot(dir);
            const std::vector<std::string> args = convertArgs(t, dir, "cut.im6", over);
            const Result r = quenza(args);
            EXPECT_EQ(r.status, 1) << describe(args, r);
            EXPECT_TRUE(contains(r.err, t.cutMessage)) << describe(args, r);
            EXPECT_EQ(changes(files, snapshot(dir)), std::set<std::string>()) << describe(args, r);
        }
    }
}

TEST_F(SafeWrite, AnOutputThatIsAFileBeingReadIsRefused)
{
    const fs::path dir = folder("refused");
    copyDemo(dir, {"grey.vxt", "grey.dat"});
    fs::create_symlink("grey.dat", dir / "link.km");
    fs::create_hard_link(dir / "grey.dat", dir / "hard.km");
    const std::string dataFile = fs::canonical(dir / "grey.dat").string();
    for (const std::string output : {"grey.dat", "link.km", "hard.km"}) {
        SCOPED_TRACE(output);
        const Snapshot files = snapshot(dir);
        const std::vector<std::string> args{"convert", (dir / "grey.vxt").string(), (dir / output).string(), "--to",
                                            "KM"};
        const Result r = quenza(args);
        EXPECT_EQ(r.status, 1) << describe(args, r);
        EXPECT_TRUE(contains(r.err,
                             "Cannot write " + (dir / output).string() + ": it is " + dataFile
                                 + ", which this program has open for reading; write to another path"))
            << r.err;
        EXPECT_EQ(changes(files, snapshot(dir)), std::set<std::string>()) << describe(args, r);
    }
}

TEST_F(SafeWrite, APreviewThatFailsKeepsTheEarlierPicture)
{
    const fs::path dir = folder("preview");
    copyDemo(dir, {"grey-raw.km", "labels-raw.km"});
    makeCutVolume(dir, "cut.im6");
    const std::string picture = (dir / "picture.png").string();
    const std::vector<std::string> first{"preview", (dir / "grey-raw.km").string(), picture};
    const Result made = quenza(first);
    ASSERT_EQ(made.status, 0) << describe(first, made);

    struct Case {
        std::vector<std::string> args;
        std::optional<uint64_t> limit;
        int status;
        std::set<std::string> changed;
    };
    const Case cases[] = {
        {{"preview", (dir / "cut.im6").string(), picture}, std::nullopt, 1, {}},
        {{"preview", (dir / "cut.im6").string(), picture, "--mip"}, std::nullopt, 1, {}},
        {{"preview", (dir / "labels-raw.km").string(), picture}, 100, 1, {}},
        {{"preview", (dir / "labels-raw.km").string(), (dir / "new.png").string()}, 100, 1, {}},
        // A preview that succeeds replaces the picture: the comparison sees it.
        {{"preview", (dir / "labels-raw.km").string(), picture}, std::nullopt, 0, {"~picture.png"}},
    };
    for (const Case& c : cases) {
        const Snapshot files = snapshot(dir);
        const Result r = quenza(c.args, c.limit);
        EXPECT_EQ(r.status, c.status) << describe(c.args, r);
        if (c.status != 0) {
            EXPECT_TRUE(contains(r.err, "quenza preview: ")) << describe(c.args, r);
            EXPECT_EQ(reportsAFailedWrite(r.err), c.limit.has_value()) << describe(c.args, r);
        }
        EXPECT_EQ(changes(files, snapshot(dir)), c.changed) << describe(c.args, r);
    }
}

} // namespace
} // namespace quenza::cli::test
