/*
 * Implements the "formats" command, which builds a plug-in registry from the arguments and reports
 * what each loaded library reads and writes. An optional --format narrows everything to one
 * format; that name must be read or written by some plug-in. With --json it prints the host's
 * description of the registry, keeping only plug-in entries that list the format. Otherwise it
 * prints one line per library and format, and with --format adds printFormat's account of file
 * signatures and writer options. In plain output only, libraries that failed to load are listed on
 * the error stream after the table.
 */
#include "Cli.h"
#include "Commands.h"

#include <quenza/host/PluginDescription.h>
#include <quenza/host/ViewDescription.h>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <dravik/Error.h>

#include <algorithm>
#include <cctype>
#include <ostream>

namespace quenza::cli {

namespace {

using nlohmann::ordered_json;

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    // A linear search by equality, so the order of the list does not matter.
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string upper(std::string text)
{
    // The lambda takes unsigned char so that bytes above 127 never reach std::toupper as negative
    // values, which would be undefined.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

/// One format in full: its line, how files of it are recognised, its writer's options.
void printFormat(std::ostream& out, const host::PluginLibrary& library, const std::string& format)
{
    const nlohmann::json& d = library.description;
    // A description that is not an object, or has no "reader", yields a null json. The signature
    // loop below then walks an empty array instead of throwing.
    const nlohmann::json reader = d.is_object() ? d.value("reader", nlohmann::json()) : nlohmann::json();
    // The reading half is printed only when the library has an extractor that lists this very
    // format.
    if (library.extractor != nullptr && contains(host::formatsOf(library.extractor), format)) {
        std::vector<std::string> signs;
        for (const auto& s :
             reader.is_object() ? reader.value("signatures", nlohmann::json::array()) : nlohmann::json::array()) {
            // Signatures for the library's other formats are skipped. One without a "format" key
            // compares as the empty string and is skipped as well.
            if (s.value("format", "") != format) {
                continue;
            }
            // The keys are tried in order: textFile, then hex, then text. A signature with none of
            // them adds nothing. For example, {"hex":"0A0B","offset":4} gives "the bytes 0A0B at
            // byte 4".
            if (s.value("textFile", false)) {
                signs.push_back("a text file, tried after every other format");
            } else if (s.contains("hex")) {
                signs.push_back(
                    fmt::format("the bytes {} at byte {}", s["hex"].get<std::string>(), s.value("offset", 0)));
            } else if (s.contains("text")) {
                // "within" makes the text a search window. For example,
                // {"text":"abc","within":512} gives "\"abc\" within its first 512 bytes". Without
                // "within", the text is expected at "offset", which defaults to 0.
                signs.push_back(s.contains("within") ? fmt::format("\"{}\" within its first {} bytes",
                                                                   s["text"].get<std::string>(), s["within"].get<int>())
                                                     : fmt::format("\"{}\" at byte {}", s["text"].get<std::string>(),
                                                                   s.value("offset", 0)));
            }
        }
        // Several signatures are joined with ", or ". When there are none, only the extension
        // selects this reader.
        fmt::print(out, "  read; recognised by {}\n",
                   signs.empty() ? std::string("its extension only") : fmt::format("{}", fmt::join(signs, ", or ")));
    }
    if (library.writer != nullptr && contains(host::formatsOf(library.writer), format)) {
        const nlohmann::json options = host::writerOptionsOf(library);
        // An empty option list ends the header with ": none". Otherwise the header shows how
        // options are passed, followed by one line per option.
        fmt::print(out, "  written; options{}\n", options.empty() ? ": none" : " (-o NAME=VALUE):");
        for (const auto& o : options) {
            // The name is padded to 18 columns. Any help text goes on the next line under an empty
            // 18-column field, so it aligns with the summary.
            fmt::print(out, "    {:<18} {}\n", o.value("name", std::string()), host::optionSummary(o));
            if (o.contains("help")) {
                fmt::print(out, "    {:<18} {}\n", "", o["help"].get<std::string>());
            }
        }
    }
}

int runFormats(const Arguments& args, const Console& console)
{
    std::ostream& out = console.out;
    std::ostream& err = console.err;
    // The command takes no positional arguments.
    if (!args.positionals().empty()) {
        throw UsageError(fmt::format("unexpected argument '{}'", args.positionals().front()));
    }
    const auto registry = makeRegistry(args);
    // The name is upper-cased before any lookup or comparison below. An empty value means no
    // filter.
    const std::string only = upper(args.value("--format"));
    // A name that neither a reader nor a writer claims is an error, not an empty list.
    if (!only.empty() && registry->readerOf(only) == nullptr && registry->writerOf(only) == nullptr) {
        throw dravik::Error(fmt::format("No plug-in reads or writes the format {}", only));
    }
    if (args.has("--json")) {
        ordered_json doc = host::describePlugins(*registry);
        if (!only.empty()) {
            ordered_json kept = ordered_json::array();
            // Whole plug-in entries are kept or dropped by their "formats" array. The rest of the
            // document is left as described.
            for (const auto& p : doc["plugins"]) {
                if (contains(p["formats"].get<std::vector<std::string>>(), only)) {
                    kept.push_back(p);
                }
            }
            doc["plugins"] = kept;
        }
        out << host::toJsonText(doc) << '\n';
        return EXIT_OK;
    }

    // An empty registry is reported with its search paths, but the command still returns EXIT_OK.
    if (registry->libraries().empty()) {
        fmt::print(err, "No plug-in found; searched: {}\n", fmt::join(registry->searchPaths(), ", "));
    }
    for (const auto& library : registry->libraries()) {
        const auto reads = host::formatsOf(library.extractor);
        const auto writes = host::formatsOf(library.writer);
        const auto map = host::extensionsOf(library);
        // Each format of the library gets its own line. mode becomes "rw", "r" or "w" depending on
        // which of the extractor and writer lists name it.
        for (const std::string& format : host::formatsOf(library)) {
            if (!only.empty() && format != only) {
                continue;
            }
            std::string mode = std::string(contains(reads, format) ? "r" : "") + (contains(writes, format) ? "w" : "");
            std::vector<std::string> exts;
            // Every extension mapped to this format is collected with a leading dot, in the map's
            // order, then joined with spaces.
            for (const auto& [ext, f] : map) {
                if (f == format) {
                    exts.push_back("." + ext);
                }
            }
            fmt::print(out, "  {:<10} {:<4}  {:<20} {:<8} {:<12} {}\n", format, "(" + mode + ")",
                       library.descriptor().name(), library.descriptor().version(),
                       fmt::format("{}", fmt::join(exts, " ")), library.fileName());
            // The detail is printed only under --format, so the unfiltered list stays at one line
            // per format.
            if (!only.empty()) {
                printFormat(out, library, format);
            }
        }
    }
    // Load failures come after the table and are printed even when a format filter is in effect.
    for (const auto& failure : registry->failures()) {
        fmt::print(err, "quenza formats: not loaded: {}: {}\n", failure.path, failure.reason);
    }
    return EXIT_OK;
}

} // namespace

const Command& formatsCommand()
{
    // A function-local static, built on first call. In the Syntax, the first list holds the
    // options that runFormats only tests with has(), and the second those it reads with value().
    static const Command
        command{"formats", "list the plug-ins found, with the formats they read (r) and write (w)",
                "Usage: quenza formats [--format NAME] [--json]\n\n"
                "Lists every format plug-in found: format, read (r) and/or write (w), plug-in name and\n"
                "version, file extensions, library file.\n\n"
                "  --format NAME  only that format, with how its files are recognised and its writer's\n"
                "                 options (type, allowed values, default, what each does)\n"
                "  --json         print the list as JSON: searchPaths, plugins (library, path, name, version,\n"
                "                 api, formats, extensions, read, write, options, signatures) and failures\n"
                "                 (library, error)\n",
                Arguments::Syntax{{"--json"}, {"--format"}, {}}, &runFormats};
    return command;
}

} // namespace quenza::cli
