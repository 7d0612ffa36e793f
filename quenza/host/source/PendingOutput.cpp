#include <quenza/host/PendingOutput.h>

#include <dravik/Error.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

namespace quenza::host {

namespace fs = std::filesystem;

namespace {

using FileId = std::pair<dev_t, ino_t>;

/// The file at `path` (links followed), or nothing when there is none.
std::optional<FileId> fileId(const fs::path& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileId{st.st_dev, st.st_ino};
}

/// The files and folders this process has open, by identity, with a name for each.
std::map<FileId, std::string> openFiles()
{
    std::map<FileId, std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        struct stat st { };
        if (::stat(entry.path().c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            continue;
        }
        std::error_code linkError;
        const fs::path name = fs::read_symlink(entry.path(), linkError);
        files.emplace(FileId{st.st_dev, st.st_ino}, linkError ? entry.path().string() : name.string());
    }
    return files;
}

std::string systemError(int error)
{
    return std::system_category().message(error);
}

/// Flushes a file, or every file of a folder, to the disk.
void syncAll(const fs::path& path)
{
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
            if (entry.is_regular_file()) {
                syncAll(entry.path());
            }
        }
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw dravik::Error(fmt::format("Cannot open {} to save it: {}", path.string(), systemError(errno)));
    }
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    // A folder's entries may not support syncing on some file systems; a file's data must.
    if (result != 0 && !(fs::is_directory(path, ec) && (error == EINVAL || error == EROFS))) {
        throw dravik::Error(fmt::format("Cannot save {}: {}", path.string(), systemError(error)));
    }
}

} // namespace

/// One file or folder moved into place, and what it replaced.
struct PendingOutput::Replacement {
    fs::path written;
    fs::path target;
    bool existed = false;
    bool folder = false;
    /// The replaced file or folder, kept inside the temporary folder until the commit ends.
    fs::path backup;
};

PendingOutput::PendingOutput(const std::string& path, const std::vector<std::string>& inputs)
    : m_path(path)
{
    std::error_code ec;
    fs::path target = fs::absolute(fs::path(path), ec);
    if (ec || target.filename().empty()) {
        throw dravik::Error(fmt::format("Cannot write {}: it names a folder, not a file", path));
    }
    // Writing through a link rewrites what it points to and keeps the link.
    if (fs::is_symlink(target, ec)) {
        target = fs::weakly_canonical(target, ec);
        if (ec) {
            throw dravik::Error(fmt::format("Cannot write {}: {}", path, ec.message()));
        }
    }
    target = target.lexically_normal();
    m_target = target.string();
    const fs::path folder = target.parent_path();
    if (!fs::is_directory(folder, ec)) {
        throw dravik::Error(fmt::format("Cannot write {}: the folder {} does not exist", path, folder.string()));
    }

    if (const auto existing = fileId(target)) {
        for (const std::string& input : inputs) {
            m_rewritesInput = m_rewritesInput || fileId(input) == existing;
        }
        if (!m_rewritesInput) {
            const auto open = openFiles();
            const auto reader = open.find(*existing);
            if (reader != open.end()) {
                throw dravik::Error(fmt::format(
                    "Cannot write {}: it is {}, which this program has open for reading; write to another path", path,
                    reader->second));
            }
        }
    }

    std::string pattern = (folder / ".quenza-write-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw dravik::Error(fmt::format("Cannot write {}: cannot make a temporary folder in {}: {}", path,
                                        folder.string(), systemError(errno)));
    }
    m_folder = pattern;
    m_writePath = (fs::path(m_folder) / target.filename()).string();
}

PendingOutput::~PendingOutput()
{
    discard();
}

void PendingOutput::discard() noexcept
{
    if (!m_folder.empty()) {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
        m_folder.clear();
    }
}

void PendingOutput::commit()
{
    if (m_committed || m_folder.empty()) {
        throw dravik::Error(fmt::format("The output {} was already committed or discarded", m_path));
    }
    const fs::path folder(m_folder);
    const fs::path target(m_target);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(m_writePath, ec))) {
        throw dravik::Error(fmt::format("Cannot write {}: the writer wrote no file of that name", m_path));
    }

    // Everything the writer made, the output itself last, so that a reader that finds
    // the output finds the files it names.
    std::vector<Replacement> replacements;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path() != fs::path(m_writePath)) {
            replacements.push_back(
                Replacement{entry.path(), target.parent_path() / entry.path().filename(), false, false, {}});
        }
    }
    std::sort(replacements.begin(), replacements.end(),
              [](const Replacement& a, const Replacement& b) { return a.target < b.target; });
    replacements.push_back(Replacement{m_writePath, target, false, false, {}});

    const auto open = m_rewritesInput ? std::map<FileId, std::string>() : openFiles();
    for (Replacement& r : replacements) {
        r.folder = fs::is_directory(r.written, ec);
        const auto existing = fs::symlink_status(r.target, ec);
        r.existed = fs::exists(existing);
        if (!r.existed) {
            continue;
        }
        if (fs::is_directory(existing) != r.folder) {
            throw dravik::Error(fmt::format("Cannot write {}: {} is a {} and the writer made a {}", m_path,
                                            r.target.string(), r.folder ? "file" : "folder",
                                            r.folder ? "folder" : "file"));
        }
        if (const auto id = fileId(r.target); id && open.count(*id) != 0) {
            throw dravik::Error(fmt::format("Cannot write {}: its file {} would replace {}, which this program has "
                                            "open for reading",
                                            m_path, r.target.filename().string(), open.at(*id)));
        }
    }

    for (const Replacement& r : replacements) {
        syncAll(r.written);
    }

    size_t done = 0;
    try {
        for (Replacement& r : replacements) {
            if (r.existed) {
                r.backup = folder / fmt::format(".replaced-{}", done);
                if (r.folder) {
                    fs::rename(r.target, r.backup);
                } else {
                    struct stat st { };
                    if (::lstat(r.target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                        ::chmod(r.written.c_str(), st.st_mode & 07777);
                    }
                    // A second name keeps the old file while the new one takes its place
                    // in one rename; without it (a file system without links) the old
                    // file cannot be put back should a later rename fail.
                    if (::link(r.target.c_str(), r.backup.c_str()) != 0) {
                        r.backup.clear();
                    }
                }
            }
            fs::rename(r.written, r.target);
            ++done;
        }
    } catch (const fs::filesystem_error& e) {
        std::error_code undo;
        // The one that failed: a folder was already moved aside.
        const Replacement& failed = replacements[done];
        if (failed.folder && failed.existed && !fs::exists(failed.target, undo)) {
            fs::rename(failed.backup, failed.target, undo);
        }
        // Those that succeeded, newest first.
        for (size_t i = done; i-- > 0;) {
            const Replacement& r = replacements[i];
            if (!r.existed || r.folder) {
                fs::remove_all(r.target, undo);
            }
            if (!r.backup.empty()) {
                fs::rename(r.backup, r.target, undo);
            }
        }
        throw dravik::Error(fmt::format("Cannot write {}: {}", m_path, e.what()));
    }

    // The renames themselves must survive a crash too.
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    m_committed = true;
    discard();
}

} // namespace quenza::host
