/*
 * Converts a variant value holding either strings or numbers of one scalar type into C++ numbers,
 * number arrays and strings. `visitNumber` reads one element at a time from the raw bytes,
 * dispatches on the stored type and passes the value to `convertNumber`, which range-checks it
 * before casting. Strings go through `parseText` and `std::from_chars` instead. Single-value
 * conversions take the first element and reject empty values, while array conversions convert the
 * elements in order and stop at the first throw. Every failure is an `Error` that names the value
 * or a shortened text.
 */
#include <dravik/DataType.h>
#include <dravik/Error.h>
#include <dravik/ScalarDispatch.h>
#include <dravik/VariantDataValueConverter.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace dravik {

namespace {

template <typename T>
std::string typeName()
{
    return dataTypeOf<T>().toString();
}

template <typename T>
std::string formatNumber(T v)
{
    // 8-bit integers are numbers here, not characters.
    if constexpr (std::is_integral_v<T> && sizeof(T) == 1) {
        return fmt::format("{}", static_cast<int>(v));
    } else {
        return fmt::format("{}", v);
    }
}

template <typename T>
T load(const VariantDataValue& value, size_t index)
{
    T v;
    // Uses `memcpy` rather than a pointer cast, so the element need not be aligned for `T`. Every
    // caller keeps `index` below `value.size()`.
    std::memcpy(&v, static_cast<const uint8_t*>(value.data()) + index * sizeof(T), sizeof(T));
    return v;
}

/// Calls `f` with the number at `index` in its stored C++ type.
template <typename F>
auto visitNumber(const VariantDataValue& value, size_t index, F&& f)
{
    const DataType& type = value.dataType();
    return dispatchComponent(
        type, [&](auto tag) { return f(load<decltype(tag)>(value, index)); },
        [&type] { throw Error(fmt::format("A variant value of type {} holds no numbers", type.toString())); });
}

template <typename To, typename From>
[[noreturn]] void throwOutOfRange(From v)
{
    throw Error(fmt::format("Value {} is out of the range of {}", formatNumber(v), typeName<To>()));
}

template <typename To, typename From>
To convertNumber(From v)
{
    if constexpr (std::is_integral_v<To> && std::is_integral_v<From>) {
        // Compared as 64-bit integers of the right signedness: going through double
        // would lose the low bits of values beyond 2^53.
        if constexpr (std::is_signed_v<From>) {
            // A negative source fits only a signed target whose minimum is at or below it. For
            // example, -200 to `int8_t` throws because -200 < -128, while -5 to `int16_t` returns
            // -5.
            if (v < 0) {
                if constexpr (std::is_unsigned_v<To>) {
                    throwOutOfRange<To>(v);
                } else if (static_cast<int64_t>(v) < static_cast<int64_t>(std::numeric_limits<To>::min())) {
                    throwOutOfRange<To>(v);
                }
                return static_cast<To>(v);
            }
        }
        // Non-negative and unsigned values are compared with the target's maximum as `uint64_t`,
        // which holds both exactly. So 300 to `uint8_t` throws because 300 > 255, and 2^63 from
        // `uint64_t` to `int64_t` throws as well.
        if (static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<To>::max())) {
            throwOutOfRange<To>(v);
        }
        return static_cast<To>(v);
    } else if constexpr (std::is_integral_v<To>) {
        // A floating source must be finite and whole before any range check, so 2.5 or NaN to
        // `int32_t` throws "not an integer".
        const double d = static_cast<double>(v);
        if (!std::isfinite(d) || std::trunc(d) != d) {
            throw Error(
                fmt::format("Value {} is not an integer: cannot convert it to {}", formatNumber(v), typeName<To>()));
        }
        // Both bounds are powers of two (or zero), exact in double; the upper one is
        // exclusive because the type's maximum itself may not be representable.
        constexpr double lowest = static_cast<double>(std::numeric_limits<To>::min());
        // For `int32_t`, `digits` is 31 and the bound is 2147483648.0, so 2147483647.0 passes and
        // 2147483648.0 throws. For `uint8_t`, the bound is 256.0.
        const double beyondHighest = std::ldexp(1.0, std::numeric_limits<To>::digits);
        if (!(d >= lowest && d < beyondHighest)) {
            throwOutOfRange<To>(v);
        }
        return static_cast<To>(d);
    } else if constexpr (std::is_same_v<To, float>) {
        if constexpr (std::is_same_v<From, double>) {
            // Only a `double` source can overflow a float. Finite values beyond float's maximum
            // throw, while infinities and NaN pass through the cast. Integer sources are cast and
            // rounded.
            if (std::isfinite(v) && std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) {
                throwOutOfRange<To>(v);
            }
        }
        return static_cast<float>(v);
    } else {
        // The remaining target is `double`, reached without a range check. 64-bit integers above
        // 2^53 are rounded to the nearest double.
        return static_cast<To>(v);
    }
}

std::string_view trimBlanks(std::string_view s)
{
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        // An empty or all-blank text gives an empty view, which `parseText` then rejects.
        return {};
    }
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::string quoted(const std::string& text)
{
    // Texts come from files; keep messages readable whatever their length.
    constexpr size_t shown = 64;
    return text.size() <= shown ? "\"" + text + "\"" : "\"" + text.substr(0, shown) + "...\"";
}

template <typename To>
To parseText(const std::string& text)
{
    std::string_view s = trimBlanks(text);
    // One leading '+' is dropped because `from_chars` accepts no plus sign. "+5" becomes "5",
    // while "++5", "+-5" and a lone "+" keep it and fail.
    if (s.size() > 1 && s[0] == '+' && s[1] != '+' && s[1] != '-') {
        s.remove_prefix(1);
    }
    To result{};
    // Starts out as a failure, so an empty text, which skips `from_chars`, is rejected below.
    std::from_chars_result parsed{s.data(), std::errc::invalid_argument};
    if (!s.empty()) {
        if constexpr (std::is_integral_v<To>) {
            parsed = std::from_chars(s.data(), s.data() + s.size(), result);
        } else {
            parsed = std::from_chars(s.data(), s.data() + s.size(), result, std::chars_format::general);
        }
    }
    // Leftover characters fail as well: "12abc" parses 12 but stops short of the end. An
    // out-of-range text such as "300" for `uint8_t` fails through `ec`.
    if (parsed.ec != std::errc() || parsed.ptr != s.data() + s.size()) {
        throw Error(fmt::format("Cannot convert the text {} to {}", quoted(text), typeName<To>()));
    }
    return result;
}

template <typename To>
To convertAt(const VariantDataValue& value, size_t index)
{
    if (value.isString()) {
        // String values are parsed at `index`; numeric values are read from the bytes in their
        // stored type.
        return parseText<To>(value.strings()[index]);
    }
    return visitNumber(value, index, [](auto v) { return convertNumber<To>(v); });
}

template <typename To>
To convertFirst(const VariantDataValue& value)
{
    if (value.empty()) {
        throw Error(fmt::format("Cannot convert an empty value to {}", typeName<To>()));
    }
    return convertAt<To>(value, 0);
}

template <typename To>
std::vector<To> convertAll(const VariantDataValue& value)
{
    std::vector<To> result;
    result.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        result.push_back(convertAt<To>(value, i));
    }
    return result;
}

} // namespace

std::vector<std::string> VariantDataValueConverter::toStringArray(const VariantDataValue& value)
{
    if (value.isString()) {
        // Strings are returned as they are; numbers are formatted one by one, with 8-bit integers
        // shown as numbers.
        return value.strings();
    }
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        texts.push_back(visitNumber(value, i, [](auto v) { return formatNumber(v); }));
    }
    return texts;
}

std::string VariantDataValueConverter::toString(const VariantDataValue& value)
{
    if (value.isString()) {
        // Gives only the first string. Numbers instead join every element with ", ", so 1, 2, 3
        // gives "1, 2, 3" and an empty numeric value gives "".
        return value.empty() ? std::string() : value.strings().front();
    }
    return fmt::format("{}", fmt::join(toStringArray(value), ", "));
}

int8_t VariantDataValueConverter::toInt8(const VariantDataValue& value)
{
    return convertFirst<int8_t>(value);
}
uint8_t VariantDataValueConverter::toUint8(const VariantDataValue& value)
{
    return convertFirst<uint8_t>(value);
}
int16_t VariantDataValueConverter::toInt16(const VariantDataValue& value)
{
    return convertFirst<int16_t>(value);
}
uint16_t VariantDataValueConverter::toUint16(const VariantDataValue& value)
{
    return convertFirst<uint16_t>(value);
}
int32_t VariantDataValueConverter::toInt32(const VariantDataValue& value)
{
    return convertFirst<int32_t>(value);
}
uint32_t VariantDataValueConverter::toUint32(const VariantDataValue& value)
{
    return convertFirst<uint32_t>(value);
}
int64_t VariantDataValueConverter::toInt64(const VariantDataValue& value)
{
    return convertFirst<int64_t>(value);
}
uint64_t VariantDataValueConverter::toUint64(const VariantDataValue& value)
{
    return convertFirst<uint64_t>(value);
}
float VariantDataValueConverter::toFloat(const VariantDataValue& value)
{
    return convertFirst<float>(value);
}
double VariantDataValueConverter::toDouble(const VariantDataValue& value)
{
    return convertFirst<double>(value);
}

std::vector<int32_t> VariantDataValueConverter::toInt32Array(const VariantDataValue& value)
{
    return convertAll<int32_t>(value);
}
std::vector<int64_t> VariantDataValueConverter::toInt64Array(const VariantDataValue& value)
{
    return convertAll<int64_t>(value);
}
std::vector<uint64_t> VariantDataValueConverter::toUint64Array(const VariantDataValue& value)
{
    return convertAll<uint64_t>(value);
}
std::vector<float> VariantDataValueConverter::toFloatArray(const VariantDataValue& value)
{
    return convertAll<float>(value);
}
std::vector<double> VariantDataValueConverter::toDoubleArray(const VariantDataValue& value)
{
    return convertAll<double>(value);
}

const std::shared_ptr<VariantDataValue>& VariantDataValueConverter::checked(
    const std::shared_ptr<VariantDataValue>& value)
{
    // A null pointer throws here before any conversion could dereference it.
    if (!value) {
        throw Error("Cannot convert an empty value pointer");
    }
    return value;
}

} // namespace dravik
