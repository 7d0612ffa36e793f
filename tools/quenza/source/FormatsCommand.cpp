#include "Cli.h"
#include "Commands.h"

#include <quenza/host/PluginDescription.h>
#include <quenza/host/ViewDescription.h>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <ostream>

namespace quenza::cli {

namespace {

using nlohmann::ordered_json;

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

int runFormats(const Arguments& args, const Console& console)
{
    std::ostream& out = console.out;
    std::ostream& err = console.err;
    if (!args.positionals().empty()) {
        throw UsageError(fmt::format("unexpected argument '{}'", args.positionals().front()));
    }
    const auto registry = makeRegistry(args);
    if (args.has("--json")) {
        const ordered_json doc = host::describePlugins(*registry);
        out << host::toJsonText(doc) << '\n';
        return EXIT_OK;
    }

    if (registry->libraries().empty()) {
        fmt::print(err, "No plug-in found; searched: {}\n", fmt::join(registry->searchPaths(), ", "));
    }
    for (const auto& library : registry->libraries()) {
        const auto reads = host::formatsOf(library.extractor);
        const auto writes = host::formatsOf(library.writer);
        const auto map = host::extensionsOf(library);
        for (const std::string& format : host::formatsOf(library)) {
            std::string mode = std::string(contains(reads, format) ? "r" : "") + (contains(writes, format) ? "w" : "");
            std::vector<std::string> exts;
            for (const auto& [ext, f] : map) {
                if (f == format) {
                    exts.push_back("." + ext);
                }
            }
            fmt::print(out, "  {:<10} {:<4}  {:<20} {:<8} {:<12} {}\n", format, "(" + mode + ")",
                       library.descriptor().name(), library.descriptor().version(),
                       fmt::format("{}", fmt::join(exts, " ")), library.fileName());
        }
    }
    for (const auto& failure : registry->failures()) {
        fmt::print(err, "quenza formats: not loaded: {}: {}\n", failure.path, failure.reason);
    }
    return EXIT_OK;
}

} // namespace

const Command& formatsCommand()
{
    static const Command command{
        "formats", "list the plug-ins found, with the formats they read (r) and write (w)",
        "Usage: quenza formats [--json]\n\n"
        "Lists every format plug-in found: format, read (r) and/or write (w), plug-in name and\n"
        "version, file extensions, library file.\n\n"
        "  --json   print the list as JSON: searchPaths, plugins (library, path, name, version, api,\n"
        "           formats, extensions, read, write) and failures (library, error)\n",
        Arguments::Syntax{{"--json"}, {}, {}}, &runFormats};
    return command;
}

} // namespace quenza::cli
