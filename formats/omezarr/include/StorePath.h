#pragma once

// Where the arrays of a store lie. Paths come from the store's own JSON and are not
// trusted: none may lead out of the store.

#include <filesystem>
#include <string>

namespace quenza::omezarr {

/// The folder of the array at `relative` (a dataset's "path") inside the store at `root`.
/// dravik::Error for an empty or absolute path, a ".." component, or one that leads out of
/// the store through a symbolic link.
std::filesystem::path arrayFolder(const std::filesystem::path& root, const std::string& relative);

/// True when `path` lies inside `root` or is `root`; both are made canonical first.
bool isInside(const std::filesystem::path& root, const std::filesystem::path& path);

} // namespace quenza::omezarr
