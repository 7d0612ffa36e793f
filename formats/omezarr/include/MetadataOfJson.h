#pragma once

// Metadata trees to and from the JSON of a store's attributes.

#include <dravik/MetadataNode.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace quenza::omezarr {

/// A node named `name` holding `json`: objects give a child per key, lists of objects or of
/// mixed values a child per entry named by its index, and numbers, texts, booleans (as
/// 0 or 1) and lists of numbers or of texts the node's value. Null gives no value.
std::shared_ptr<dravik::MetadataNode> metadataOfJson(const std::string& name, const nlohmann::ordered_json& json);

/// The tree `json` describes as `quenza info --json` prints one: {"name", "value":
/// {"type", "values"} or null, "children"}. dravik::Error for anything else.
std::shared_ptr<dravik::MetadataNode> metadataOfDescription(const nlohmann::ordered_json& json);

} // namespace quenza::omezarr
