#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quenza::host {

/// The files of a write to a path, kept aside until they are complete. The writer writes
/// into a new folder beside the output (on the same file system), under the output's own
/// name, so that a format that writes several files names them as it would in place.
/// commit() moves everything it wrote into place by renaming, the output itself last:
/// until then, and for good when the write fails, every file that existed before is as it
/// was. An uncommitted PendingOutput removes what was written when it is destroyed.
///
/// The output may be one of the files the data is read from: the file is then rewritten,
/// the reader reading the old file while the writer writes the new one.
class PendingOutput {
public:
    /// `path` is the output (a symbolic link is followed: its target is rewritten);
    /// `inputs` the files the written data is read from. Throws dravik::Error, before
    /// anything is written, when the output is a folder or its folder does not exist, or
    /// when the output is a file this process has open that is not one of `inputs` (a
    /// reader would find its file replaced under it).
    explicit PendingOutput(const std::string& path, const std::vector<std::string>& inputs = {});
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    /// The output as the caller named it.
    const std::string& path() const { return m_path; }
    /// Where the writer writes: the output's name inside the temporary folder.
    const std::string& writePath() const { return m_writePath; }

    /// Makes the written files durable and renames them into place, replacing files of
    /// the same names; a replaced file's permissions carry over. Throws dravik::Error,
    /// leaving every earlier file as it was, when the writer wrote nothing under the
    /// output's name, when a further file it wrote would replace a file this process is
    /// reading (unless the output itself is rewritten in place), or when a rename fails.
    void commit();

private:
    struct Replacement;

    void discard() noexcept;

    std::string m_path;
    std::string m_target;
    std::string m_folder;
    std::string m_writePath;
    bool m_rewritesInput = false;
    bool m_committed = false;
};

} // namespace quenza::host
