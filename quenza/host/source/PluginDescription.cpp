#include <quenza/host/PluginDescription.h>

#include <algorithm>

namespace quenza::host {

std::vector<std::string> formatsOf(const solvane::Plugin* plugin)
{
    return plugin ? std::vector<std::string>(plugin->supportedFormats().begin(), plugin->supportedFormats().end())
                  : std::vector<std::string>{};
}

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

nlohmann::ordered_json describePlugins(const PluginRegistry& registry)
{
    using nlohmann::ordered_json;
    ordered_json doc;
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

} // namespace quenza::host
