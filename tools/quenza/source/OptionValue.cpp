/*
 * Turns an "-o KEY=VALUE" text into a key and a typed VariantDataValue. The choice is made in
 * order. The "s:" prefix forces a string. Next come a whole number, then a real number. A
 * comma-separated list of numbers becomes int64 values when all are whole, otherwise doubles.
 * Anything else is kept as the text itself.
 */
#include "OptionValue.h"

#include "Arguments.h"

#include <dravik/VariantDataValueFactory.h>

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

namespace quenza::cli {

namespace {

std::optional<int64_t> wholeNumber(const std::string& text)
{
    int64_t v = 0;
    const char* begin = text.data();
    // from_chars does not accept a leading '+', so it is stepped over. The rest must be consumed
    // entirely and be non-empty, and out-of-range values fail.
    if (!text.empty() && text[0] == '+') {
        ++begin;
    }
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || begin == end) {
        return std::nullopt;
    }
    return v;
}

std::optional<double> realNumber(const std::string& text)
{
    // strtod would skip leading whitespace, so whitespace is refused here. The whole text must be
    // consumed. strtod also accepts forms such as "1e3", "inf" and hexadecimal floats.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) {
        return std::nullopt;
    }
    return v;
}

} // namespace

std::pair<std::string, std::shared_ptr<dravik::VariantDataValue>> parseOption(const std::string& keyValue)
{
    const auto equals = keyValue.find('=');
    // A missing '=' or an empty key is refused. An empty value is allowed: "K=" yields an empty
    // string.
    if (equals == std::string::npos || equals == 0) {
        throw UsageError(fmt::format("option '{}' is not KEY=VALUE", keyValue));
    }
    const std::string key = keyValue.substr(0, equals);
    const std::string text = keyValue.substr(equals + 1);
    // The prefix forces text: "s:12" gives the string "12", not a number.
    if (text.rfind("s:", 0) == 0) {
        return {key, dravik::VariantDataValueFactory::create(text.substr(2))};
    }
    if (auto whole = wholeNumber(text)) {
        return {key, dravik::VariantDataValueFactory::create(*whole)};
    }
    if (auto real = realNumber(text)) {
        return {key, dravik::VariantDataValueFactory::create(*real)};
    }
    // "1,2,3" gives int64 values, "1,2.5" gives doubles, and "1,a" or "1,,2" stays a string.
    // getline drops a trailing empty item, so "1,2," is refused by the check on the last
    // character.
    if (text.find(',') != std::string::npos) {
        std::vector<int64_t> wholes;
        std::vector<double> reals;
        bool allWhole = true;
        bool allNumbers = true;
        std::stringstream items(text);
        std::string item;
        while (std::getline(items, item, ',')) {
            if (auto w = wholeNumber(item)) {
                wholes.push_back(*w);
                reals.push_back(static_cast<double>(*w));
            } else if (auto r = realNumber(item)) {
                allWhole = false;
                reals.push_back(*r);
            } else {
                allNumbers = false;
                break;
            }
        }
        if (allNumbers && !reals.empty() && text.back() != ',') {
            return {key,
                    allWhole ? dravik::VariantDataValueFactory::create(wholes)
                             : dravik::VariantDataValueFactory::create(reals)};
        }
    }
    return {key, dravik::VariantDataValueFactory::create(text)};
}

} // namespace quenza::cli
