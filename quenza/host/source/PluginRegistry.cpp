/*
 * Finds and loads the plug-in libraries that read and write formats, chooses among them, and opens
 * files or writers through them. The constructor gathers search folders and loads each
 * libquenza-*.so it finds. Libraries are kept in load order, and that order is also the order of
 * preference wherever several could serve. A reader is chosen by a named format, by the file's
 * extension, by signatures matched against its first bytes or, for folders, by the files they
 * hold; open then hands it either the path or a stream of bytes. createWriter sets up a
 * PendingOutput, so the writer writes into a temporary folder that CreatedWriter::commit moves
 * into place.
 */
#include <quenza/host/PluginRegistry.h>

#include <quenza/host/ContentRecognition.h>
#include <quenza/host/PluginDescription.h>

#include <dravik/Error.h>
#include <dravik/StreamAccessFactory.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace quenza::host {

namespace fs = std::filesystem;

namespace {

// A library must report exactly this descriptor interface revision to be kept. Any other value is
// recorded as a failure and the library is unloaded.
constexpr uint64_t SUPPORTED_API = 6;

// Format names are compared upper-cased, so "tiff" given on the command line matches a plug-in's
// "TIFF".
std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool handles(const solvane::Plugin& plugin, const std::string& format)
{
    const auto& formats = plugin.supportedFormats();
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

// Empty parts are dropped, so "a::b:" gives [a, b], and an empty variable adds no folder.
std::vector<std::string> splitColons(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ':')) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

// Takes a pointer to member so that one routine serves both extractors and writers. The first
// library in load order whose plug-in maps the lower-cased extension wins, and the format that
// extension maps to comes back with it. A name without an extension matches nothing.
template <typename Plugin>
std::pair<const PluginLibrary*, std::string> byExtension(const std::vector<PluginLibrary>& libraries,
                                                         const std::string& path, Plugin* PluginLibrary::*which)
{
    const std::string ext = extensionOf(path);
    if (ext.empty()) {
        return {nullptr, ""};
    }
    for (const PluginLibrary& library : libraries) {
        const Plugin* plugin = library.*which;
        if (plugin == nullptr) {
            continue;
        }
        const auto& map = plugin->extensionMap();
        const auto found = map.find(ext);
        if (found != map.end()) {
            return {&library, found->second};
        }
    }
    return {nullptr, ""};
}

// Collects sorted, deduplicated format names for error messages. The "none" text appears when no
// loaded library has a plug-in in that role.
template <typename Plugin>
std::string knownFormats(const std::vector<PluginLibrary>& libraries, Plugin* PluginLibrary::*which)
{
    std::set<std::string> names;
    for (const PluginLibrary& library : libraries) {
        if (const Plugin* plugin = library.*which) {
            names.insert(plugin->supportedFormats().begin(), plugin->supportedFormats().end());
        }
    }
    return names.empty() ? std::string("none (no plug-in found)") : fmt::format("{}", fmt::join(names, ", "));
}

} // namespace

std::string PluginLibrary::fileName() const
{
    return fs::path(path).filename().string();
}

// Uses only the last dot of the file name and lower-cases the result, so "scan.OME.TIF" gives
// "tif". A leading dot (".hidden") or a trailing one ("name.") gives no extension, and neither
// does a dot in a folder name.
std::string extensionOf(const std::string& path)
{
    const std::string name = fs::path(path).filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
        return "";
    }
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

std::string PluginRegistry::defaultPluginPath()
{
    std::error_code ec;
    // Plug-ins are looked up under the executable's install prefix, one level above its folder:
    // for /usr/local/bin/quenza, that is /usr/local joined with QUENZA_PLUGIN_SUBDIR. If the link
    // cannot be read, the relative subfolder is returned as it is.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return QUENZA_PLUGIN_SUBDIR;
    }
    return (exe.parent_path().parent_path() / QUENZA_PLUGIN_SUBDIR).lexically_normal().string();
}

PluginRegistry::PluginRegistry(const RegistryOptions& options)
{
    // Folders are searched in this order: explicit paths, then QUENZA_PLUGIN_PATH, then the
    // default. Because load skips a file name it has already kept, earlier folders win.
    m_searchPaths = options.searchPaths;
    if (options.useEnvironment) {
        if (const char* env = std::getenv("QUENZA_PLUGIN_PATH")) {
            for (const std::string& folder : splitColons(env)) {
                m_searchPaths.push_back(folder);
            }
        }
    }
    if (options.useDefaultPath) {
        m_searchPaths.push_back(defaultPluginPath());
    }
    for (const std::string& folder : m_searchPaths) {
        loadFolder(folder, options.logLevel);
    }
}

void PluginRegistry::loadFolder(const std::string& folder, dravik::LogLevel level)
{
    std::error_code ec;
    // A folder that does not exist, or is not a folder, is passed over without recording a
    // failure.
    if (!fs::is_directory(folder, ec)) {
        return;
    }
    std::vector<fs::path> candidates;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Only files named libquenza-*.so are candidates. Sorting them makes the load order, and
        // with it the preference, independent of the order in which the directory is listed.
        if (name.rfind("libquenza-", 0) == 0 && entry.path().extension() == ".so") {
            candidates.push_back(entry.path());
        }
    }
    std::sort(candidates.begin(), candidates.end());
    for (const fs::path& candidate : candidates) {
        load(candidate.string(), level);
    }
}

void PluginRegistry::load(const std::string& path, dravik::LogLevel level)
{
    // A library of the same name found in an earlier folder takes precedence.
    const std::string name = fs::path(path).filename().string();
    // Only the file name is compared, so a same-named library in a later folder is skipped without
    // being opened or recorded.
    for (const PluginLibrary& library : m_libraries) {
        if (library.fileName() == name) {
            return;
        }
    }
    // RTLD_NOW resolves every symbol here, so a library with unresolved dependencies fails at this
    // point and lands in m_failures rather than failing later in the middle of a read. RTLD_LOCAL
    // keeps its symbols from serving other libraries.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        m_failures.push_back({path, why ? why : "cannot be loaded"});
        return;
    }
    PluginLibrary library;
    library.path = path;
    // Either exported descriptor may be absent, but a library must export at least one of them to
    // be kept.
    library.extractor = static_cast<solvane::ExtractorPlugin*>(::dlsym(handle, "g_extractorPlugin"));
    library.writer = static_cast<solvane::WriterPlugin*>(::dlsym(handle, "g_writerPlugin"));
    if (library.extractor == nullptr && library.writer == nullptr) {
        m_failures.push_back({path, "exports neither g_extractorPlugin nor g_writerPlugin"});
        ::dlclose(handle);
        return;
    }
    // A mismatch is recorded with both numbers, such as "descriptor interface revision 5 (this
    // host speaks 6)", before any description is parsed or any logger is started.
    const uint64_t api = library.descriptor().api();
    if (api != SUPPORTED_API) {
        m_failures.push_back(
            {path, fmt::format("descriptor interface revision {} (this host speaks {})", api, SUPPORTED_API)});
        // Its objects were never used, so the library can go.
        ::dlclose(handle);
        return;
    }
    // Libraries built before descriptions existed have none; a text that does not parse
    // is as good as none.
    if (const auto* text = static_cast<const char* const*>(::dlsym(handle, "g_pluginDescription"))) {
        // Parsing with exceptions off yields a discarded value on bad text. Non-object JSON is
        // reset to null as well, so later code only has to test is_object.
        library.description = nlohmann::json::parse(*text, nullptr, false);
        if (library.description.is_discarded() || !library.description.is_object()) {
            library.description = nullptr;
        }
    }
    // A logger that throws on start records the library as failed, and the library is not added to
    // m_libraries.
    try {
        // Both descriptors of a library share its one logger: one call creates it.
        if (library.extractor != nullptr) {
            library.extractor->initLogger(level);
        } else {
            library.writer->initLogger(level);
        }
    } catch (const std::exception& e) {
        m_failures.push_back({path, fmt::format("cannot start its logger: {}", e.what())});
        return;
    }
    // Only a library that passed every check is kept, and its position here fixes its preference
    // over later ones.
    m_libraries.push_back(std::move(library));
}

// Returns the first library in load order whose reader lists the format, or null when none does.
const PluginLibrary* PluginRegistry::readerOf(const std::string& format) const
{
    const std::string wanted = upper(format);
    for (const PluginLibrary& library : m_libraries) {
        if (library.extractor != nullptr && handles(*library.extractor, wanted)) {
            return &library;
        }
    }
    return nullptr;
}

const PluginLibrary* PluginRegistry::writerOf(const std::string& format) const
{
    const std::string wanted = upper(format);
    for (const PluginLibrary& library : m_libraries) {
        if (library.writer != nullptr && handles(*library.writer, wanted)) {
            return &library;
        }
    }
    return nullptr;
}

std::pair<const PluginLibrary*, std::string> PluginRegistry::readerForPath(const std::string& path) const
{
    return byExtension(m_libraries, path, &PluginLibrary::extractor);
}

std::pair<const PluginLibrary*, std::string> PluginRegistry::writerForPath(const std::string& path) const
{
    return byExtension(m_libraries, path, &PluginLibrary::writer);
}

namespace {

/// The signatures a reader's description declares for `format`.
std::vector<nlohmann::json> signaturesOf(const PluginLibrary& library, const std::string& format)
{
    std::vector<nlohmann::json> result;
    const nlohmann::json& d = library.description;
    if (!d.is_object() || !d.contains("reader") || !d["reader"].is_object()) {
        return result;
    }
    for (const auto& s : d["reader"].value("signatures", nlohmann::json::array())) {
        if (s.is_object() && s.value("format", "") == format) {
            result.push_back(s);
        }
    }
    return result;
}

// Reads at most RECOGNITION_BYTES. A shorter file gives a shorter string, and a file that cannot
// be opened gives an empty one, which no byte signature matches.
std::string leadingBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(RECOGNITION_BYTES, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return head;
}

} // namespace

// Every library's binary signatures are tried before any text-file signature, so a reader whose
// only test is "looks like text" cannot claim a file that a binary signature recognises. Libraries
// without a description declare no signatures and are skipped.
std::pair<const PluginLibrary*, std::string> PluginRegistry::readerForContent(const std::string& head) const
{
    // Binary signatures say more than "this is text": they go first.
    for (const bool text : {false, true}) {
        for (const PluginLibrary& library : m_libraries) {
            if (library.extractor == nullptr || !library.description.is_object()) {
                continue;
            }
            // Formats are tried in the reader's own order, so within one library an earlier format
            // is matched first.
            for (const std::string& format : library.extractor->supportedFormats()) {
                for (const auto& signature : signaturesOf(library, format)) {
                    if (signature.value("textFile", false) == text && matchesSignature(signature, head)) {
                        return {&library, format};
                    }
                }
            }
        }
    }
    return {nullptr, ""};
}

// Only "folderHolds" signatures can match here. The first library and format in load order with a
// listed file present in the folder wins.
std::pair<const PluginLibrary*, std::string> PluginRegistry::readerForFolder(const std::string& folder) const
{
    for (const PluginLibrary& library : m_libraries) {
        if (library.extractor == nullptr) {
            continue;
        }
        for (const std::string& format : library.extractor->supportedFormats()) {
            for (const auto& signature : signaturesOf(library, format)) {
                if (matchesFolder(signature, folder)) {
                    return {&library, format};
                }
            }
        }
    }
    return {nullptr, ""};
}

OpenedView PluginRegistry::openFolder(const std::string& path, const std::string& format) const
{
    // Formats stored as folders say so by the files their folders hold; a folder of any
    // other kind is refused before a reader of files is handed it.
    OpenedView opened;
    // A named format skips detection entirely, and it is upper-cased to match the plug-in lists.
    if (!format.empty()) {
        opened.library = readerOf(format);
        opened.format = upper(format);
    } else {
        std::tie(opened.library, opened.format) = readerForFolder(path);
        const auto byExtension = readerForPath(path);
        // byContent is true when the folder's files chose a reader other than the one its
        // extension names.
        opened.byContent = opened.library != nullptr && byExtension.first != opened.library;
    }
    // Even with a named format, the folder is refused unless that format's own signatures include
    // a "folderHolds" test. A named format that no reader knows ends up here too, with the same
    // message.
    const bool readsFolders = opened.library != nullptr && [&] {
        const auto own = signaturesOf(*opened.library, opened.format);
        return std::any_of(own.begin(), own.end(), [](const nlohmann::json& s) { return s.contains("folderHolds"); });
    }();
    if (!readsFolders) {
        throw dravik::Error(fmt::format("{}: is a folder, not a file", path));
    }
    opened.view = opened.library->extractor->openFile(path);
    if (!opened.view) {
        throw dravik::Error(fmt::format("{}: {} returned no view", path, opened.library->descriptor().name()));
    }
    return opened;
}

OpenedView PluginRegistry::open(const std::string& path, const std::string& format) const
{
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        throw dravik::Error(fmt::format("{}: file does not exist", path));
    }
    // Anything that is not a folder is read as a file below.
    if (fs::is_directory(path, ec)) {
        return openFolder(path, format);
    }
    OpenedView opened;
    bool byPath = true;
    if (!format.empty()) {
        opened.library = readerOf(format);
        if (opened.library == nullptr) {
            throw dravik::Error(fmt::format("No plug-in reads the format {}; formats that can be read: {}",
                                            upper(format), knownFormats(m_libraries, &PluginLibrary::extractor)));
        }
        opened.format = upper(format);
        // For example, with the format tiff given, "x.tif" opens by path, while "x.dat" is handed
        // to the same reader as a stream.
        const auto byExtension = readerForPath(path);
        // A file whose extension says the same format opens by path, which tells the
        // reader where it lives; any other file is handed over as bytes of that format.
        byPath = byExtension.first == opened.library && byExtension.second == opened.format;
    } else {
        const auto byExtension = readerForPath(path);
        // The head is read even when the extension already names a reader, so a file with the
        // wrong extension can still be caught.
        const std::string head = leadingBytes(path);
        const auto byContent = readerForContent(head);
        std::tie(opened.library, opened.format) = byExtension;
        if (opened.library != nullptr) {
            // The extension's reader, unless its own signatures refuse the file and
            // another reader's recognise it (a file saved under a wrong extension).
            const auto own = signaturesOf(*opened.library, opened.format);
            // A reader that declares no signatures never refuses a file, so for it the extension
            // always decides. A refusal needs every one of its own signatures to fail.
            const bool refused = !own.empty() && std::none_of(own.begin(), own.end(), [&](const nlohmann::json& s) {
                return matchesSignature(s, head);
            });
            // The switch needs all three conditions: the reader's own signatures refuse the file,
            // some reader recognises the content, and that reader's format differs. Otherwise the
            // extension's reader is kept and left to succeed or fail on its own. For example,
            // a.png whose bytes match a JPEG signature goes to the JPEG reader as a stream.
            if (refused && byContent.first != nullptr && byContent.second != opened.format) {
                std::tie(opened.library, opened.format) = byContent;
                opened.byContent = true;
                byPath = false;
            }
        } else if (byContent.first != nullptr) {
            std::tie(opened.library, opened.format) = byContent;
            opened.byContent = true;
            byPath = false;
        } else {
            // The extension clause appears only when the name has an extension, and "an empty
            // file" is said when no bytes were read.
            const std::string ext = extensionOf(path);
            throw dravik::Error(fmt::format(
                "{}: {}no reader recognises {}; formats tried: {} (CSV only for text); name the format with --format",
                path, ext.empty() ? "" : fmt::format("no plug-in reads files ending in .{} and ", ext),
                head.empty() ? "an empty file" : "its content", knownFormats(m_libraries, &PluginLibrary::extractor)));
        }
    }
    try {
        opened.view = byPath
            ? opened.library->extractor->openFile(path)
            : opened.library->extractor->openDataAccess(dravik::StreamAccessFactory::openFileRead(path), opened.format);
    } catch (const dravik::Error& e) {
        // Errors from a reader chosen by extension or by a named format pass through unchanged.
        if (!opened.byContent) {
            throw;
        }
        // Say why that reader was tried: the extension did not name it.
        throw dravik::Error(fmt::format("{}: read as {} by its content: {}", path, opened.format, e.what()));
    }
    // A reader that returns null without throwing is reported under its library's name.
    if (!opened.view) {
        throw dravik::Error(fmt::format("{}: {} returned no view", path, opened.library->descriptor().name()));
    }
    return opened;
}

// The choice of writer mirrors open. A named format uses its writer, writing by path only when the
// path's extension maps to that same library and format. Without a format, the extension alone
// picks the writer. No content check is made, since the output is not read.
CreatedWriter PluginRegistry::createWriter(std::shared_ptr<dravik::View> view, const std::string& path,
                                           const std::string& format, const std::vector<std::string>& inputs) const
{
    CreatedWriter created;
    bool byExtension = true;
    if (!format.empty()) {
        created.library = writerOf(format);
        if (created.library == nullptr) {
            throw dravik::Error(fmt::format("No plug-in writes the format {}; formats that can be written: {}",
                                            upper(format), knownFormats(m_libraries, &PluginLibrary::writer)));
        }
        created.format = upper(format);
        const auto byPath = writerForPath(path);
        byExtension = byPath.first == created.library && byPath.second == created.format;
    } else {
        std::tie(created.library, created.format) = writerForPath(path);
        if (created.library == nullptr) {
            const std::string ext = extensionOf(path);
            throw dravik::Error(
                ext.empty() ? fmt::format("{}: the file has no extension; name its format with --to", path)
                            : fmt::format("{}: no plug-in writes files ending in .{}; formats that can be written: {}",
                                          path, ext, knownFormats(m_libraries, &PluginLibrary::writer)));
        }
    }
    // The PendingOutput is made before the writer, so the writer only ever sees the temporary
    // write path. inputs tell it which existing target may be one of the files being read.
    created.output = std::make_shared<PendingOutput>(path, inputs);
    const std::string& writePath = created.output->writePath();
    created.writer = byExtension
        ? created.library->writer->openFile(std::move(view), writePath)
        : created.library->writer->openDataAccess(std::move(view),
                                                  dravik::StreamAccessFactory::openFileWrite(writePath),
                                                  created.format);
    if (!created.writer) {
        throw dravik::Error(fmt::format("{}: {} returned no writer", path, created.library->descriptor().name()));
    }
    return created;
}

void CreatedWriter::setOptions(
    const std::vector<std::pair<std::string, std::shared_ptr<dravik::VariantDataValue>>>& options)
{
    // Every name is checked before any option is set, so one unknown name leaves the writer with
    // none of the options applied.
    std::vector<std::string> names;
    for (const auto& option : options) {
        names.push_back(option.first);
    }
    checkOptionNames(*library, format, names);
    for (const auto& [key, value] : options) {
        writer->setOption(key, value);
    }
}

// If writeAll throws, commit is skipped, and nothing the writer made is moved over the target.
void CreatedWriter::writeAll()
{
    writer->writeAll();
    commit();
}

void CreatedWriter::commit()
{
    // The writer closes its files before they are moved.
    writer.reset();
    // A second call throws from PendingOutput, whose temporary folder is gone after the first
    // commit.
    output->commit();
}

} // namespace quenza::host
