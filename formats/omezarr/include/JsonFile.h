#pragma once

// JSON from a store: bounded in size and nesting before it reaches the parser, so that a
// hostile file cannot exhaust the stack or the memory of whoever walks the result.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace quenza::omezarr {

/// Deepest nesting of arrays and objects accepted.
constexpr size_t MAX_JSON_DEPTH = 64;

/// Parses `text`; dravik::Error naming `what` for a text that is not JSON or nests deeper
/// than MAX_JSON_DEPTH.
nlohmann::json parseJson(const std::string& text, const std::string& what);

/// parseJson keeping the keys of objects in the order of the text.
nlohmann::ordered_json parseOrderedJson(const std::string& text, const std::string& what);

/// The text of the file at `path`; dravik::Error naming `what` when it cannot be read or is
/// larger than MAX_JSON_BYTES.
std::string readJsonText(const std::string& path, const std::string& what);

/// parseJson of readJsonText.
nlohmann::json readJsonFile(const std::string& path, const std::string& what);

} // namespace quenza::omezarr
