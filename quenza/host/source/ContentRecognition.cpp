#include <quenza/host/ContentRecognition.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace quenza::host {

namespace {

// Gives the value of one hex digit in either case, or -1 for any other character, which makes
// matchesHex fail.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool matchesHex(const std::string& pattern, size_t offset, const std::string& head)
{
    std::string digits;
    std::copy_if(pattern.begin(), pattern.end(), std::back_inserter(digits), [](char c) { return c != ' '; });
    if (digits.size() % 2 != 0 || offset + digits.size() / 2 > head.size()) {
        return false;
    }
    for (size_t i = 0; i < digits.size(); i += 2) {
        if (digits[i] == '?' && digits[i + 1] == '?') {
            continue;
        }
        const int high = hexDigit(digits[i]);
        const int low = hexDigit(digits[i + 1]);
        if (high < 0 || low < 0 || static_cast<unsigned char>(head[offset + i / 2]) != high * 16 + low) {
            return false;
        }
    }
    return true;
}

} // namespace

bool looksLikeText(const std::string& head)
{
    if (head.empty()) {
        return false;
    }
    size_t odd = 0;
    for (unsigned char c : head) {
        if (c == 0) {
            return false;
        }
        // At most one byte in a hundred may be a control character other than newline, return, tab
        // or form feed. In a 200-byte head, 2 such bytes pass and 3 fail.
        odd += c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f' ? 1 : 0;
    }
    // Text with the odd escape character, not bytes of numbers.
    return odd * 100 <= head.size();
}

bool matchesSignature(const nlohmann::json& signature, const std::string& head)
{
    if (!signature.is_object()) {
        return false;
    }
    if (signature.value("textFile", false)) {
        return looksLikeText(head);
    }
    const size_t offset = signature.value("offset", size_t{0});
    if (signature.contains("hex") && signature["hex"].is_string()) {
        return matchesHex(signature["hex"].get<std::string>(), offset, head);
    }
    if (signature.contains("text") && signature["text"].is_string()) {
        const std::string text = signature["text"].get<std::string>();
        if (text.empty()) {
            return false;
        }
        // With "within", the whole text must lie inside the first "within" bytes, which are
        // clamped to the head's size, and "offset" is not used.
        if (signature.contains("within")) {
            const size_t within = std::min(head.size(), signature.value("within", size_t{0}));
            return head.substr(0, within).find(text) != std::string::npos;
        }
        return head.size() >= offset + text.size() && head.compare(offset, text.size(), text) == 0;
    }
    return false;
}

// One listed name that exists as a regular file directly in the folder is enough. A missing or
// non-array "folderHolds" never matches, and entries that are not strings are passed over.
bool matchesFolder(const nlohmann::json& signature, const std::string& folder)
{
    const auto names = signature.find("folderHolds");
    if (names == signature.end() || !names->is_array()) {
        return false;
    }
    std::error_code ec;
    return std::any_of(names->begin(), names->end(), [&](const nlohmann::json& name) {
        return name.is_string()
            && std::filesystem::is_regular_file(std::filesystem::path(folder) / name.get<std::string>(), ec);
    });
}

} // namespace quenza::host
