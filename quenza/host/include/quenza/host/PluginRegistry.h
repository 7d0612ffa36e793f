#pragma once

#include <quenza/host/PendingOutput.h>
#include <quenza/host/PluginLibrary.h>

#include <dravik/LogLevel.h>
#include <dravik/VariantDataValue.h>
#include <dravik/View.h>
#include <dravik/Writer.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quenza::host {

/// Where to look for plug-ins and how loud they should be.
struct RegistryOptions {
    /// Folders searched first, in order (the command line's --plugin-path).
    std::vector<std::string> searchPaths;
    /// Also search the folders of QUENZA_PLUGIN_PATH (colon-separated).
    bool useEnvironment = true;
    /// Also search the folder the build or the install puts plug-ins in, relative to
    /// the running executable (../lib/quenza).
    bool useDefaultPath = true;
    /// Level handed to every library's initLogger.
    dravik::LogLevel logLevel = dravik::LOG_WARNING;
};

/// A view opened by a plug-in, with who opened it.
struct OpenedView {
    std::shared_ptr<dravik::View> view;
    const PluginLibrary* library = nullptr;
    std::string format;
    /// True when the file's leading bytes chose the reader rather than its extension (a
    /// missing, unknown or wrong one).
    bool byContent = false;
};

/// A writer made by a plug-in, with who made it. It writes beside the output; nothing
/// takes the output's place until writeAll() or commit() succeeds, and whatever it wrote
/// is removed when it is dropped uncommitted.
struct CreatedWriter {
    std::shared_ptr<dravik::Writer> writer;
    const PluginLibrary* library = nullptr;
    std::string format;
    std::shared_ptr<PendingOutput> output;

    /// Gives the writer its options, after refusing in one message every name the
    /// plug-in's description does not list for this format (checkOptionNames).
    void setOptions(const std::vector<std::pair<std::string, std::shared_ptr<dravik::VariantDataValue>>>& options);
    /// Writes everything, then commits.
    void writeAll();
    /// Closes the writer and moves the files it wrote into place (PendingOutput::commit).
    void commit();
};

/// Finds, loads and describes the plug-in libraries (files named libquenza-*.so), and
/// chooses one for a file by its extension or by a format name. A library that cannot be
/// loaded is reported in failures() and skipped; it never stops the others.
class PluginRegistry {
public:
    explicit PluginRegistry(const RegistryOptions& options = {});
    PluginRegistry(const PluginRegistry&) = delete;
    PluginRegistry& operator=(const PluginRegistry&) = delete;

    /// The folders searched, in order.
    const std::vector<std::string>& searchPaths() const { return m_searchPaths; }
    const std::vector<PluginLibrary>& libraries() const { return m_libraries; }
    const std::vector<LoadFailure>& failures() const { return m_failures; }

    /// Opens `path` with the reader of `format` (case-insensitive) or, when `format` is
    /// empty, of the file's extension, unless the readers' signatures recognise the file's
    /// leading bytes as another format's; a file whose extension no reader knows (or that
    /// has none) is recognised by its content alone, binary signatures first, CSV only for
    /// text. Throws dravik::Error when no plug-in reads it, naming the formats tried, and
    /// when the file does not exist or is a folder that no reader of folders recognises
    /// (a format stored as a folder declares the files its folders hold).
    OpenedView open(const std::string& path, const std::string& format = "") const;
    /// The reader of folders whose signatures recognise the folder `folder`.
    std::pair<const PluginLibrary*, std::string> readerForFolder(const std::string& folder) const;
    /// The reader whose signatures match `head`, the leading bytes of a file, and the
    /// format they name: binary signatures first, in library order, then text files.
    std::pair<const PluginLibrary*, std::string> readerForContent(const std::string& head) const;
    /// Makes a writer of `view` to `path` for `format` or, when empty, the extension.
    /// `inputs` are the files the view reads, which `path` may rewrite in place (see
    /// PendingOutput, which also says when the write is refused before it starts).
    CreatedWriter createWriter(std::shared_ptr<dravik::View> view, const std::string& path,
                               const std::string& format = "", const std::vector<std::string>& inputs = {}) const;

    /// The library that reads (or writes) `format`, or null.
    const PluginLibrary* readerOf(const std::string& format) const;
    const PluginLibrary* writerOf(const std::string& format) const;
    /// The format a reader (or writer) maps the extension of `path` to, and its library;
    /// an empty format when none does.
    std::pair<const PluginLibrary*, std::string> readerForPath(const std::string& path) const;
    std::pair<const PluginLibrary*, std::string> writerForPath(const std::string& path) const;

    /// The folder plug-ins are installed in relative to the running executable.
    static std::string defaultPluginPath();

private:
    OpenedView openFolder(const std::string& path, const std::string& format) const;
    void loadFolder(const std::string& folder, dravik::LogLevel level);
    void load(const std::string& path, dravik::LogLevel level);

    std::vector<std::string> m_searchPaths;
    std::vector<PluginLibrary> m_libraries;
    std::vector<LoadFailure> m_failures;
};

/// The lower-case extension of the file name of `path`, without the dot ("" when none).
std::string extensionOf(const std::string& path);

} // namespace quenza::host
