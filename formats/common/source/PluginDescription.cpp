/*
 * Parses the plug-in's JSON description once, on first use, and checks writer options against it.
 * parseDescription turns the name and the reader and writer roles into plain structs, filling
 * defaults for optional keys and turning any JSON error into dravik::Error. description() keeps
 * that parse in a function-local static, so pluginName and checkWriterOption read the same object.
 * checkWriterOption finds the named writer option, checks the value's kind, count and range, and
 * returns it as text or integers. Refusals use the option's own message when the description has
 * one, or a sentence built from what the option allows.
 */
#include <common/PluginDescription.h>

#include <dravik/Error.h>
#include <dravik/VariantDataValueConverter.h>

#include <fmt/format.h>

#include <algorithm>

namespace quenza::common {

namespace {

// A null role gives one with present left false and no formats or options. Any other role must
// have version, formats and extensions, or at() throws a JSON exception that parseDescription
// reports as an invalid description. Option keys are optional, with count 1 and textFromNumbers
// false by default.
RoleDescription roleOf(const nlohmann::json& role)
{
    RoleDescription r;
    if (role.is_null()) {
        return r;
    }
    r.present = true;
    r.version = role.at("version").get<std::string>();
    for (const auto& format : role.at("formats")) {
        r.formats.push_back(format.get<std::string>());
    }
    for (const auto& [extension, format] : role.at("extensions").items()) {
        r.extensions.emplace(extension, format.get<std::string>());
    }
    r.unknownOption = role.value("unknownOption", std::string("Unknown option {0}"));
    // Any text but exactly "InvalidArgument", a misspelling included, makes an unknown option a
    // plain dravik::Error.
    r.unknownOptionIsInvalidArgument = role.value("unknownOptionError", std::string("Error")) == "InvalidArgument";
    for (const auto& option : role.value("options", nlohmann::json::array())) {
        OptionDescription o;
        o.name = option.at("name").get<std::string>();
        o.type = option.at("type").get<std::string>();
        o.defaultValue = option.value("default", nlohmann::json());
        o.values = option.value("values", std::vector<std::string>{});
        o.minimum = option.value("minimum", nlohmann::json());
        o.maximum = option.value("maximum", nlohmann::json());
        o.count = option.value("count", size_t{1});
        o.textFromNumbers = option.value("textFromNumbers", false);
        o.help = option.value("help", std::string());
        const auto messages = option.value("messages", nlohmann::json::object());
        o.typeMessage = messages.value("type", std::string());
        o.valueMessage = messages.value("value", std::string());
        r.options.push_back(std::move(o));
    }
    return r;
}

/// What an option takes, in words: "RAW, RLE, ZIP or AUTO", "a whole number from 1 to 9".
std::string allowed(const OptionDescription& option)
{
    if (!option.values.empty()) {
        std::string text;
        for (size_t i = 0; i < option.values.size(); ++i) {
            // Example: values {"RAW", "RLE", "ZIP"} give "RAW, RLE or ZIP"; an empty value is
            // shown as "" so it stays visible in the list.
            text += (i == 0                              ? ""
                         : i + 1 == option.values.size() ? " or "
                                                         : ", ")
                + (option.values[i].empty() ? std::string("\"\"") : option.values[i]);
        }
        return text;
    }
    if (option.type == "boolean") {
        return "0 or not 0";
    }
    std::string what = option.type == "integers" ? fmt::format("{} whole numbers", option.count)
        : option.type == "integer"               ? "a whole number"
                                                 : "a text";
    // Bounds are printed as JSON; a maximum with no minimum adds nothing to the text.
    if (!option.minimum.is_null() && !option.maximum.is_null()) {
        what += fmt::format(" from {} to {}", option.minimum.dump(), option.maximum.dump());
    } else if (!option.minimum.is_null()) {
        what += fmt::format(" of at least {}", option.minimum.dump());
    }
    return what;
}

// An option's own message is a format string whose placeholder receives the refused value; without
// one, the generated sentence names the value, the option and what it allows.
[[noreturn]] void refuse(const OptionDescription& option, const std::string& own, const std::string& value)
{
    if (!own.empty()) {
        throw dravik::Error(fmt::format(own, value));
    }
    throw dravik::Error(
        fmt::format("Invalid value {} for the option {}: it takes {}", value, option.name, allowed(option)));
}

// Gives the value as text for error messages; a value the converter cannot print shows as its data
// type in parentheses, so building a refusal never throws the converter's error.
std::string shown(const std::shared_ptr<dravik::VariantDataValue>& value)
{
    if (!value) {
        return "(none)";
    }
    try {
        return dravik::VariantDataValueConverter::toString(*value);
    } catch (const dravik::Error&) {
        return "(" + value->dataType().toString() + ")";
    }
}

} // namespace

PluginDescription parseDescription(const std::string& text)
{
    try {
        const auto json = nlohmann::json::parse(text);
        PluginDescription d;
        d.name = json.at("name").get<std::string>();
        d.reader = roleOf(json.value("reader", nlohmann::json()));
        d.writer = roleOf(json.value("writer", nlohmann::json()));
        return d;
    } catch (const nlohmann::json::exception& e) {
        throw dravik::Error(fmt::format("The plug-in's description is not valid: {}", e.what()));
    }
}

const PluginDescription& description()
{
    // If parsing throws, the static is not initialised, so the next call parses again and throws
    // again.
    static const PluginDescription parsed = parseDescription(DESCRIPTION_TEXT);
    return parsed;
}

const std::string& pluginName()
{
    return description().name;
}

OptionValue checkWriterOption(const std::string& name, const std::shared_ptr<dravik::VariantDataValue>& value)
{
    const RoleDescription& writer = description().writer;
    const auto option = std::find_if(writer.options.begin(), writer.options.end(),
                                     [&](const OptionDescription& o) { return o.name == name; });
    if (option == writer.options.end()) {
        // The role's unknownOption text is a format string; {0} receives the option name.
        const std::string message = fmt::format(writer.unknownOption, name);
        if (writer.unknownOptionIsInvalidArgument) {
            throw dravik::InvalidArgument(message);
        }
        throw dravik::Error(message);
    }
    OptionValue result;
    const std::string text = shown(value);
    if (option->type == "text") {
        // A missing value is refused; a number is accepted only when textFromNumbers is set, and
        // is then converted to text.
        if (!value || (!value->isString() && !(option->textFromNumbers && value->isNumeric()))) {
            refuse(*option, option->typeMessage, text);
        }
        result.text = dravik::VariantDataValueConverter::toString(*value);
        if (!option->values.empty()
            && std::find(option->values.begin(), option->values.end(), result.text) == option->values.end()) {
            refuse(*option, option->valueMessage, result.text);
        }
        return result;
    }
    try {
        // Texts that read as whole numbers are taken as those numbers.
        if (!value || value->size() != option->count) {
            throw dravik::Error("not as many numbers as the option takes");
        }
        result.integers = dravik::VariantDataValueConverter::toInt64Array(*value);
    } catch (const dravik::Error&) {
        refuse(*option, option->typeMessage, text);
    }
    // The first number is also given alone, for options that take one.
    result.integer = result.integers.front();
    for (int64_t n : result.integers) {
        // Every number is checked. Example: minimum 1, maximum 9 and value 12 is refused with the
        // value message, showing "12".
        if ((!option->minimum.is_null() && n < option->minimum.get<int64_t>())
            || (!option->maximum.is_null() && n > option->maximum.get<int64_t>())) {
            refuse(*option, option->valueMessage, text);
        }
    }
    return result;
}

} // namespace quenza::common
