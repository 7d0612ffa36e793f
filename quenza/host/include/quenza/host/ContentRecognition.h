#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quenza::host {

/// How many leading bytes of a file recognition looks at.
constexpr size_t RECOGNITION_BYTES = 4096;

/// True when `signature`, as a reader's description declares it, matches `head`, the
/// leading bytes of a file: "hex" (two hexadecimal digits a byte, "??" any byte, spaces
/// ignored) or "text" at "offset" (0 by default), "text" anywhere in the first "within"
/// bytes, or "textFile" (the bytes look like text: no NUL, few other control bytes).
bool matchesSignature(const nlohmann::json& signature, const std::string& head);

/// True when `signature` declares "folderHolds" (names of files) and the folder `folder`
/// holds one of them: a format stored as a folder (a zarr store holds .zgroup or .zarray).
bool matchesFolder(const nlohmann::json& signature, const std::string& folder);

/// True when `head` looks like the start of a text file.
bool looksLikeText(const std::string& head);

} // namespace quenza::host
