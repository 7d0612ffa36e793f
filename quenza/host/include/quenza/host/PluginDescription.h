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

/// Version of the shape of `quenza formats --json` (tools/quenza/schema/formats.schema.json);
/// it changes when a key goes or changes meaning, not when one is added.
inline constexpr int FORMATS_SCHEMA_VERSION = 1;

/// Every library found, as `quenza formats --json` prints it: schemaVersion, searchPaths, plugins
/// (library, path, name, version, api, formats, extensions, read, write, the writer's
/// options and the reader's signatures from the library's description), failures
/// (library, error).
nlohmann::ordered_json describePlugins(const PluginRegistry& registry);

/// The writer options of `library` as its description declares them (name, type,
/// default, values or minimum and maximum, help); empty for a library without one.
nlohmann::json writerOptionsOf(const PluginLibrary& library);

/// What an option takes, in words: "RAW, RLE, ZIP or AUTO; default AUTO".
std::string optionSummary(const nlohmann::json& option);

/// Throws dravik::InvalidArgument, naming the options there are, for a name in `names`
/// that the writer of `library` does not declare; says nothing for a library without a
/// description, whose writer then judges its options itself.
void checkOptionNames(const PluginLibrary& library, const std::string& format, const std::vector<std::string>& names);

} // namespace quenza::host
