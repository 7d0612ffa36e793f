/*
 * Reads JSON from a store within limits. A file larger than MAX_JSON_BYTES is refused before its
 * text is allocated. The nesting depth is measured by a quick scan before nlohmann parses the
 * text, so input that nests too deeply never reaches the parser. Every failure becomes a
 * dravik::Error that names `what`.
 */
#include <JsonFile.h>

#include <ZarrArray.h>

#include <dravik/Error.h>
#include <dravik/RandomAccessFactory.h>

#include <fmt/format.h>

namespace quenza::omezarr {

namespace {

// Brackets inside strings do not nest; escaped quotes do not end a string.
size_t nestingDepth(const std::string& text)
{
    size_t depth = 0;
    size_t deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Skips the character after a backslash, so an escaped quote does not end the
                // string.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > MAX_JSON_DEPTH) {
                // The scan stops as soon as the limit is passed, because the exact depth is not
                // needed.
                return deepest;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

template <typename Json>
Json parsed(const std::string& text, const std::string& what)
{
    if (nestingDepth(text) > MAX_JSON_DEPTH) {
        throw dravik::Error(fmt::format("Invalid {}: its JSON nests deeper than {} levels", what, MAX_JSON_DEPTH));
    }
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw dravik::Error(fmt::format("Invalid {}: it is not JSON ({})", what, e.what()));
    }
}

} // namespace

nlohmann::json parseJson(const std::string& text, const std::string& what)
{
    return parsed<nlohmann::json>(text, what);
}

nlohmann::ordered_json parseOrderedJson(const std::string& text, const std::string& what)
{
    return parsed<nlohmann::ordered_json>(text, what);
}

std::string readJsonText(const std::string& path, const std::string& what)
{
    const auto file = dravik::RandomAccessFactory::openFileRead(path);
    const uint64_t size = file->size();
    if (size > MAX_JSON_BYTES) {
        throw dravik::Error(
            fmt::format("Invalid {}: {} bytes, more than the {} read of a JSON file", what, size, MAX_JSON_BYTES));
    }
    std::string text(size, '\0');
    uint64_t done = 0;
    while (done < size) {
        // A read may return fewer bytes than asked, so reading loops. A return of zero means the
        // file is shorter than the size it reported.
        const uint64_t got = file->read(done, size - done, text.data() + done);
        if (got == 0) {
            throw dravik::Error(fmt::format("Cannot read {}: it ended after {} of {} bytes", what, done, size));
        }
        done += got;
    }
    return text;
}

nlohmann::json readJsonFile(const std::string& path, const std::string& what)
{
    return parseJson(readJsonText(path, what), what);
}

} // namespace quenza::omezarr
