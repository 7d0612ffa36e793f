#pragma once

#include <solvane/Plugin.h>

#include <dravik/VariantDataValue.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quenza::common {

/// The text of the plug-in's description (its folder's plugin.json), compiled into the
/// plug-in by the build; the library also exports it as `g_pluginDescription`.
extern const char* const DESCRIPTION_TEXT;

/// One writer option as the description declares it: name, type ("text", "integer",
/// "boolean" (0 or not 0), "integers"), default, the texts allowed or the range of
/// numbers and how many of them, one line of help, and the writer's own messages for a
/// value of the wrong kind and one out of range.
struct OptionDescription {
    std::string name;
    std::string type;
    nlohmann::json defaultValue;
    std::vector<std::string> values;
    nlohmann::json minimum;
    nlohmann::json maximum;
    size_t count = 1;
    bool textFromNumbers = false;
    std::string help;
    std::string typeMessage;
    std::string valueMessage;
};

/// The reading or the writing side of a plug-in.
struct RoleDescription {
    bool present = false;
    std::string version;
    solvane::FormatList formats;
    solvane::ExtensionMap extensions;
    std::vector<OptionDescription> options;
    /// The writer's message for an option it does not know, "{0}" standing for its name,
    /// and whether it is an InvalidArgument rather than an Error.
    std::string unknownOption;
    bool unknownOptionIsInvalidArgument = false;
};

struct PluginDescription {
    std::string name;
    RoleDescription reader;
    RoleDescription writer;
};

/// This plug-in's description, read once from DESCRIPTION_TEXT. A description that does
/// not parse is a fault of the build: it throws dravik::Error saying so.
const PluginDescription& description();
/// The plug-in's name, as its descriptors and loggers give it.
const std::string& pluginName();

/// The value of a writer option, checked against the description.
struct OptionValue {
    std::string text;
    int64_t integer = 0;
    std::vector<int64_t> integers;
};

/// Checks `value` for the writer option `name` and converts it. Throws the writer's own
/// message (dravik::Error, or dravik::InvalidArgument where the writer says so) for an
/// option it does not take, a value of the wrong kind and a value out of range.
OptionValue checkWriterOption(const std::string& name, const std::shared_ptr<dravik::VariantDataValue>& value);

/// Parses a description text; throws dravik::Error naming what is wrong.
PluginDescription parseDescription(const std::string& text);

} // namespace quenza::common
