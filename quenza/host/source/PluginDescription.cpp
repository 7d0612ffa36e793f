/*
 * Turns what loaded plug-in libraries declare into lists and JSON, both for listing them and for
 * checking writer options. A library may carry a reader (extractor), a writer or both; the format
 * and extension helpers merge the two, while the JSON description a library embeds supplies reader
 * signatures and writer options. describePlugins builds one document covering every loaded library
 * and every load failure. checkOptionNames relies on writerOptionsOf and optionSummary to explain
 * the accepted options when a name is not among them.
 */
#include <quenza/host/PluginDescription.h>

#include <dravik/Error.h>

#include <fmt/format.h>

#include <algorithm>

namespace quenza::host {

// A null plug-in, as in a library with no writer, gives an empty list.
std::vector<std::string> formatsOf(const solvane::Plugin* plugin)
{
    return plugin ? std::vector<std::string>(plugin->supportedFormats().begin(), plugin->supportedFormats().end())
                  : std::vector<std::string>{};
}

// Lists the reader's formats first in their own order, then any writer formats not already listed.
// For example, reader [TIFF, PNG] and writer [PNG, JPEG] give [TIFF, PNG, JPEG].
std::vector<std::string> formatsOf(const PluginLibrary& library)
{
    std::vector<std::string> formats = formatsOf(library.extractor);
    for (const std::string& f : formatsOf(library.writer)) {
        if (std::find(formats.begin(), formats.end(), f) == formats.end()) {
            formats.push_back(f);
        }
    }
    return formats;
}

// std::map::insert keeps an existing key, so when the reader and the writer map the same
// extension, the reader's format wins.
std::map<std::string, std::string> extensionsOf(const PluginLibrary& library)
{
    std::map<std::string, std::string> map;
    for (const solvane::Plugin* plugin : {static_cast<const solvane::Plugin*>(library.extractor),
                                          static_cast<const solvane::Plugin*>(library.writer)}) {
        if (plugin) {
            map.insert(plugin->extensionMap().begin(), plugin->extensionMap().end());
        }
    }
    return map;
}

// ordered_json keeps keys in the order they are set here, so the printed document always shows
// schema version, search paths, plugins and then failures.
nlohmann::ordered_json describePlugins(const PluginRegistry& registry)
{
    using nlohmann::ordered_json;
    ordered_json doc;
    doc["schemaVersion"] = FORMATS_SCHEMA_VERSION;
    doc["searchPaths"] = registry.searchPaths();
    ordered_json plugins = ordered_json::array();
    for (const auto& library : registry.libraries()) {
        ordered_json p;
        p["library"] = library.fileName();
        p["path"] = library.path;
        p["name"] = library.descriptor().name();
        p["version"] = library.descriptor().version();
        p["api"] = library.descriptor().api();
        p["formats"] = formatsOf(library);
        p["extensions"] = extensionsOf(library);
        p["read"] = formatsOf(library.extractor);
        p["write"] = formatsOf(library.writer);
        p["options"] = writerOptionsOf(library);
        // A description or "reader" entry that is missing or not an object yields an empty
        // signature list instead of an error.
        const auto& reader =
            library.description.is_object() ? library.description.value("reader", nlohmann::json()) : nlohmann::json();
        p["signatures"] =
            reader.is_object() ? reader.value("signatures", nlohmann::json::array()) : nlohmann::json::array();
        plugins.push_back(p);
    }
    doc["plugins"] = plugins;
    ordered_json failures = ordered_json::array();
    for (const auto& failure : registry.failures()) {
        failures.push_back(ordered_json{{"library", failure.path}, {"error", failure.reason}});
    }
    doc["failures"] = failures;
    return doc;
}

// Returns the options as the description's "writer" object lists them. It is empty when there is
// no description, no object under "writer", or no "options" key.
nlohmann::json writerOptionsOf(const PluginLibrary& library)
{
    const nlohmann::json& d = library.description;
    if (!d.is_object() || !d.contains("writer") || !d["writer"].is_object()) {
        return nlohmann::json::array();
    }
    return d["writer"].value("options", nlohmann::json::array());
}

// Builds a one-line summary for people to read. Listed values come first: ["fast", "", "small"]
// gives fast, "" or small. Without values, the type decides: "integers" with count 3, minimum 0
// and maximum 9 gives "3 whole numbers from 0 to 9", and any unlisted type reads as "a text". A
// default is appended, with arrays joined by commas: "; default 1,2".
std::string optionSummary(const nlohmann::json& option)
{
    auto text = [](const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
    std::string what;
    const std::string type = option.value("type", std::string());
    if (option.contains("values") && !option["values"].empty()) {
        const auto& values = option["values"];
        for (size_t i = 0; i < values.size(); ++i) {
            const std::string v = text(values[i]);
            what += (i == 0 ? "" : i + 1 == values.size() ? " or " : ", ") + (v.empty() ? std::string("\"\"") : v);
        }
    } else if (type == "boolean") {
        what = "0 or not 0";
    } else {
        what = type == "integers" ? fmt::format("{} whole numbers", option.value("count", 1))
            : type == "integer"   ? "a whole number"
                                  : "a text";
        if (option.contains("minimum") && option.contains("maximum")) {
            what += fmt::format(" from {} to {}", text(option["minimum"]), text(option["maximum"]));
        } else if (option.contains("minimum")) {
            what += fmt::format(" of at least {}", text(option["minimum"]));
        }
    }
    if (option.contains("default")) {
        const auto& d = option["default"];
        std::string shown;
        if (d.is_array()) {
            for (const auto& v : d) {
                shown += (shown.empty() ? "" : ",") + text(v);
            }
        } else {
            shown = text(d);
        }
        what += "; default " + (shown.empty() ? std::string("\"\"") : shown);
    }
    return what;
}

// Stops at the first unknown name, throwing InvalidArgument with every option and its summary.
// With no description object, no name is checked and all are accepted. A description that lists no
// option rejects every name.
void checkOptionNames(const PluginLibrary& library, const std::string& format, const std::vector<std::string>& names)
{
    if (!library.description.is_object()) {
        return;
    }
    const nlohmann::json options = writerOptionsOf(library);
    for (const std::string& name : names) {
        const bool known = std::any_of(options.begin(), options.end(),
                                       [&](const nlohmann::json& o) { return o.value("name", "") == name; });
        if (known) {
            continue;
        }
        if (options.empty()) {
            throw dravik::InvalidArgument(
                fmt::format("The {} writer takes no option; \"{}\" is not one", format, name));
        }
        std::string list;
        for (const auto& o : options) {
            list += (list.empty() ? "" : ", ") + o.value("name", std::string()) + " (" + optionSummary(o) + ")";
        }
        throw dravik::InvalidArgument(
            fmt::format("The {} writer has no option \"{}\"; its options are {}", format, name, list));
    }
}

} // namespace quenza::host
