/*
 * Builds dravik metadata trees from JSON in two ways. metadataOfJson maps any JSON onto nodes: an
 * object becomes one child per key in file order, and an array becomes the node's value when it
 * holds only numbers or only text, else one child per index. metadataOfDescription reads an
 * explicit tree of {name, value, children}, where each value names its dravik type and lists its
 * values. Anything that does not match the description is refused with badDescription.
 */
#include <MetadataOfJson.h>

#include <dravik/Error.h>
#include <dravik/MetadataNodeFactory.h>
#include <dravik/ScalarDispatch.h>
#include <dravik/VariantDataValueFactory.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace quenza::omezarr {

namespace {

using dravik::MetadataNodeFactory;
using dravik::VariantDataValueFactory;

// `test` is a member test such as is_string. An empty list passes, so callers rule out empty
// arrays first.
bool allOf(const nlohmann::ordered_json& list, bool (nlohmann::ordered_json::*test)() const noexcept)
{
    for (const auto& v : list) {
        if (!(v.*test)()) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<dravik::VariantDataValue> numbersOf(const nlohmann::ordered_json& list)
{
    // A list of only integers becomes int64 values. An unsigned value above INT64_MAX is clamped,
    // so 2^64 − 1 is stored as INT64_MAX. A list that mixes integers and fractions becomes
    // doubles.
    if (allOf(list, &nlohmann::ordered_json::is_number_integer)) {
        std::vector<int64_t> values;
        for (const auto& v : list) {
            values.push_back(v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX) ? INT64_MAX
                                                                                               : v.get<int64_t>());
        }
        return VariantDataValueFactory::create(values);
    }
    std::vector<double> values;
    for (const auto& v : list) {
        values.push_back(v.get<double>());
    }
    return VariantDataValueFactory::create(values);
}

// A single value, or a list of numbers or of texts; nothing for anything else.
std::shared_ptr<dravik::VariantDataValue> valueOf(const nlohmann::ordered_json& json)
{
    if (json.is_string()) {
        return VariantDataValueFactory::create(json.get<std::string>());
    }
    if (json.is_boolean()) {
        // A boolean is stored as the uint8 value 0 or 1.
        return VariantDataValueFactory::create(uint8_t(json.get<bool>() ? 1 : 0));
    }
    // nlohmann also reports unsigned values as integers, so the unsigned test comes first to keep
    // values above INT64_MAX whole.
    if (json.is_number_unsigned()) {
        return VariantDataValueFactory::create(json.get<uint64_t>());
    }
    if (json.is_number_integer()) {
        return VariantDataValueFactory::create(json.get<int64_t>());
    }
    if (json.is_number()) {
        return VariantDataValueFactory::create(json.get<double>());
    }
    // An empty array, or an array of mixed kinds, gives no value; metadataOfJson then turns its
    // entries into children.
    if (json.is_array() && !json.empty() && allOf(json, &nlohmann::ordered_json::is_number)) {
        return numbersOf(json);
    }
    if (json.is_array() && !json.empty() && allOf(json, &nlohmann::ordered_json::is_string)) {
        return VariantDataValueFactory::create(json.get<std::vector<std::string>>());
    }
    return nullptr;
}

dravik::Error badDescription(const std::string& why)
{
    return dravik::Error("Invalid metadata tree in the store's \"quenza\" attribute: " + why);
}

dravik::DataType typeNamed(const std::string& name)
{
    // Tries every type id from UINT8 to UTF8_STRING and accepts the first scalar or string type
    // whose name matches.
    for (auto id = static_cast<uint16_t>(dravik::DataTypeId::UINT8);
         id <= static_cast<uint16_t>(dravik::DataTypeId::UTF8_STRING); ++id) {
        const dravik::DataType type(static_cast<dravik::DataTypeId>(id));
        if (type.toString() == name && (type.isScalar() || type.isString())) {
            return type;
        }
    }
    throw badDescription(fmt::format("values of type \"{}\"", name));
}

template <typename T>
T numberOf(const nlohmann::ordered_json& v)
{
    if constexpr (std::is_floating_point_v<T>) {
        if (v.is_string()) {
            const std::string s = v.get<std::string>();
            // Floating-point values may be given as the texts "nan", "inf" and "-inf", because
            // JSON has no such numbers.
            if (s == "nan" || s == "inf" || s == "-inf") {
                return s == "nan" ? std::numeric_limits<T>::quiet_NaN()
                    : s == "inf"  ? std::numeric_limits<T>::infinity()
                                  : -std::numeric_limits<T>::infinity();
            }
        }
        if (v.is_number()) {
            return v.get<T>();
        }
    } else if (v.is_number_integer()) {
        // An integer must fit T. For uint8_t, −1 fails the minimum test and 300 fails the maximum
        // test. Non-negative values are compared as uint64, so the test against an unsigned
        // maximum is exact.
        const bool fits = v.is_number_unsigned()
            ? v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max())
            : v.get<int64_t>() >= static_cast<int64_t>(std::numeric_limits<T>::min())
                && (v.get<int64_t>() < 0
                    || static_cast<uint64_t>(v.get<int64_t>()) <= static_cast<uint64_t>(std::numeric_limits<T>::max()));
        if (fits) {
            return v.is_number_unsigned() ? static_cast<T>(v.get<uint64_t>()) : static_cast<T>(v.get<int64_t>());
        }
    }
    throw badDescription(fmt::format("{} is not a value of its type", v.dump()));
}

std::shared_ptr<dravik::VariantDataValue> describedValue(const nlohmann::ordered_json& json)
{
    if (json.is_null()) {
        // A null or absent value gives a node without a value.
        return nullptr;
    }
    if (!json.is_object() || !json.contains("type") || !json["type"].is_string() || !json.contains("values")
        || !json["values"].is_array()) {
        throw badDescription("a value is not {\"type\", \"values\"}");
    }
    const dravik::DataType type = typeNamed(json["type"].get<std::string>());
    const nlohmann::ordered_json& values = json["values"];
    if (type.isString()) {
        if (!allOf(values, &nlohmann::ordered_json::is_string)) {
            throw badDescription("a text value holds something else");
        }
        return VariantDataValueFactory::create(values.get<std::vector<std::string>>());
    }
    // A type that dispatchScalar does not cover gives no value instead of an error.
    return dravik::dispatchScalar(
        type,
        [&](auto tag) {
            std::vector<decltype(tag)> numbers;
            for (const auto& v : values) {
                numbers.push_back(numberOf<decltype(tag)>(v));
            }
            return VariantDataValueFactory::create(numbers);
        },
        [] { return std::shared_ptr<dravik::VariantDataValue>(); });
}

} // namespace

std::shared_ptr<dravik::MetadataNode> metadataOfJson(const std::string& name, const nlohmann::ordered_json& json)
{
    // Object keys come in file order, because ordered_json keeps it.
    auto node = MetadataNodeFactory::create(name, valueOf(json));
    if (json.is_object()) {
        for (const auto& [key, value] : json.items()) {
            node->addChild(metadataOfJson(key, value));
        }
    } else if (json.is_array() && !node->hasValue()) {
        for (size_t i = 0; i < json.size(); ++i) {
            node->addChild(metadataOfJson(std::to_string(i), json[i]));
        }
    }
    return node;
}

std::shared_ptr<dravik::MetadataNode> metadataOfDescription(const nlohmann::ordered_json& json)
{
    if (!json.is_object() || !json.contains("name") || !json["name"].is_string()) {
        throw badDescription("a node has no name");
    }
    auto node = MetadataNodeFactory::create(json["name"].get<std::string>(),
                                            describedValue(json.value("value", nlohmann::ordered_json())));
    const auto children = json.find("children");
    if (children != json.end()) {
        if (!children->is_array()) {
            throw badDescription("\"children\" is not a list");
        }
        // Each child must itself be a named description. Any error in a child refuses the whole
        // tree.
        for (const auto& child : *children) {
            node->addChild(metadataOfDescription(child));
        }
    }
    return node;
}

} // namespace quenza::omezarr
