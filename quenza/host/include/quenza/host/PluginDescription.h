#pragma once

#include <quenza/host/PluginRegistry.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace quenza::host {

/// The formats a library reads or writes: the reader's in its order, then those only the
/// writer has.
std::vector<std::string> formatsOf(const PluginLibrary& library);
/// The formats `plugin` handles, in its order; none for a missing plug-in.
std::vector<std::string> formatsOf(const solvane::Plugin* plugin);
/// Extension (lower case, no dot) to format, for the reader and the writer together.
std::map<std::string, std::string> extensionsOf(const PluginLibrary& library);

/// Every library found, as `quenza formats --json` prints it: searchPaths, plugins
/// (library, path, name, version, api, formats, extensions, read, write), failures
/// (library, error).
nlohmann::ordered_json describePlugins(const PluginRegistry& registry);

} // namespace quenza::host
