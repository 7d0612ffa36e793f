/*
 * Checks dataset paths read from a store before they are used as folders. A path must be non-empty
 * and relative, contain no ".." part and, once symbolic links are resolved, still lie under the
 * store root.
 */
#include <StorePath.h>

#include <dravik/Error.h>

#include <fmt/format.h>

#include <algorithm>

namespace quenza::omezarr {

namespace fs = std::filesystem;

bool isInside(const fs::path& root, const fs::path& path)
{
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists, so a link inside the
    // store that points outside is caught; any error counts as outside.
    const fs::path base = fs::weakly_canonical(root, ec);
    if (ec) {
        return false;
    }
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) {
        return false;
    }
    // Inside means every component of the root is a leading component of the resolved path, so the
    // root itself counts as inside.
    const auto [baseEnd, pathEnd] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    (void)pathEnd;
    return baseEnd == base.end();
}

fs::path arrayFolder(const fs::path& root, const std::string& relative)
{
    const auto refuse = [&](const char* why) {
        return dravik::Error(fmt::format("Invalid OME-Zarr store: the dataset path \"{}\" {}", relative, why));
    };
    if (relative.empty()) {
        throw refuse("is empty");
    }
    const fs::path path(relative);
    // Leading slashes and backslashes are refused too, since on Windows is_absolute does not count
    // them as absolute without a drive.
    if (path.is_absolute() || relative.front() == '/' || relative.front() == '\\') {
        throw refuse("is absolute; dataset paths are relative to the store");
    }
    for (const fs::path& part : path) {
        if (part == "..") {
            throw refuse("leads out of the store through \"..\"");
        }
    }
    const fs::path folder = root / path;
    if (!isInside(root, folder)) {
        throw refuse("leads out of the store through a symbolic link");
    }
    return folder;
}

} // namespace quenza::omezarr
