/*
 * Tests VariantDataValue, which holds an array of scalar numbers of one DataType or of UTF-8
 * strings. It also tests VariantDataValueFactory, which builds such values from C++ numbers,
 * arrays and texts, and VariantDataValueConverter, which turns a value into one C++ number, an
 * array of numbers, or text. Conversion cases run from tables: convert maps a Target to the
 * matching converter and widens its result to double. errorOf and the SCOPED_TRACE text turn each
 * failure into a message that names the value, its type and the target. Expected errors are
 * compared by their full text, so the wording is part of what is checked.
 */
#include <dravik/DataType.h>
#include <dravik/Error.h>
#include <dravik/VariantDataValue.h>
#include <dravik/VariantDataValueConverter.h>
#include <dravik/VariantDataValueFactory.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace dravik;
using Converter = VariantDataValueConverter;
using Factory = VariantDataValueFactory;

namespace {

// Used both as inputs and as expected results. NaN results are checked with std::isnan because NaN
// never compares equal to itself.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// One enumerator per scalar converter, so that a table row can name its target.
enum class Target { INT8, UINT8, INT16, UINT16, INT32, UINT32, INT64, UINT64, FLOAT, DOUBLE };

// Gives the target's name for trace messages, spelled the way the expected error texts name the
// types.
const char* nameOf(Target target)
{
    switch (target) {
    case Target::INT8: return "INT8";
    case Target::UINT8: return "UINT8";
    case Target::INT16: return "INT16";
    case Target::UINT16: return "UINT16";
    case Target::INT32: return "INT32";
    case Target::UINT32: return "UINT32";
    case Target::INT64: return "INT64";
    case Target::UINT64: return "UINT64";
    case Target::FLOAT: return "FLOAT";
    case Target::DOUBLE: return "DOUBLE";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// Widened to double to share one table; every expected value below is exact in double.
double convert(const VariantDataValue& value, Target target)
{
    // The 64-bit results are cast explicitly because double cannot hold every int64 or uint64. The
    // table keeps to results double can hold, such as -2^63 and 2^64 - 2048.
    switch (target) {
    case Target::INT8: return Converter::toInt8(value);
    case Target::UINT8: return Converter::toUint8(value);
    case Target::INT16: return Converter::toInt16(value);
    case Target::UINT16: return Converter::toUint16(value);
    case Target::INT32: return Converter::toInt32(value);
    case Target::UINT32: return Converter::toUint32(value);
    case Target::INT64: return static_cast<double>(Converter::toInt64(value));
    case Target::UINT64: return static_cast<double>(Converter::toUint64(value));
    case Target::FLOAT: return static_cast<double>(Converter::toFloat(value));
    case Target::DOUBLE: return Converter::toDouble(value);
    }
    // Reached only for a value outside the enumerators; a NaN result matches no expected number.
    return NaN;
}

// Any dravik::Error caught here gives its message. A call that throws nothing yields a sentinel
// that no expected message equals.
template <typename F>
std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "<no error>";
}

} // namespace

TEST(VariantDataValueTest, HoldsScalarNumbersOrStringsOnly)
{
    // Three INT16 numbers, so the valid indexes are 0 to 2. Index 3 is refused, and get with a C++
    // type other than int16_t throws even for a valid index.
    const int16_t numbers[] = {3, -4, 5};
    VariantDataValue value(DataTypeId::INT16, numbers, 3);
    EXPECT_EQ(value.size(), 3u);
    EXPECT_TRUE(value.isNumeric());
    EXPECT_EQ(value.get<int16_t>(1), -4);
    EXPECT_THROW(value.get<int32_t>(1), Error);
    EXPECT_THROW(value.get<int16_t>(3), InvalidArgument);
    // Equality needs both the same numbers and the same DataType: the int32_t copy of the same
    // three numbers differs.
    EXPECT_EQ(value, *Factory::create(std::vector<int16_t>{3, -4, 5}));
    EXPECT_FALSE(value == *Factory::create(std::vector<int32_t>{3, -4, 5}));

    // The empty middle string is kept as an element, so the size is still 3.
    VariantDataValue texts(std::vector<std::string>{"a", "", "c"});
    EXPECT_TRUE(texts.isString());
    EXPECT_EQ(texts.dataType(), DataType(DataTypeId::UTF8_STRING));
    EXPECT_EQ(texts.size(), 3u);

    const double d[2] = {1, 2};
    // The pointer constructor takes only scalar number types. Vectors, complex numbers, UNKNOWN
    // and even UTF8_STRING are refused; text goes through the vector-of-strings constructor
    // instead.
    for (DataTypeId rejected : {DataTypeId::VEC2_FLOAT, DataTypeId::COMPLEX_DOUBLE, DataTypeId::VEC3_UINT8,
                                DataTypeId::UNKNOWN, DataTypeId::UTF8_STRING}) {
        SCOPED_TRACE(DataType(rejected).toString());
        EXPECT_THROW(VariantDataValue(rejected, d, 1), InvalidArgument);
    }
    // A null pointer is refused when elements are asked for. A count whose byte size cannot fit in
    // size_t is also refused: max / 4 doubles of 8 bytes each is twice the limit. A null pointer
    // with zero elements gives an empty value.
    EXPECT_THROW(VariantDataValue(DataTypeId::DOUBLE, nullptr, 1), InvalidArgument);
    EXPECT_THROW(VariantDataValue(DataTypeId::DOUBLE, d, std::numeric_limits<size_t>::max() / 4), InvalidArgument);
    EXPECT_TRUE(VariantDataValue(DataTypeId::DOUBLE, nullptr, 0).empty());
}

TEST(VariantDataValueTest, NumbersWithoutACppTypeAreRefused)
{
    // Sixteen zero bytes: enough for one element of each refused type, and for the two INT64
    // numbers the last check uses.
    const uint8_t bytes[16] = {};
    const std::pair<DataType, const char*> cases[] = {
        {DataType(PrimitiveType::UNSIGNED_INTEGER, 1, 24), "UINT24"},
        {DataType(PrimitiveType::SIGNED_INTEGER, 1, 128), "INT128"},
        {DataType(PrimitiveType::FLOATING_POINT, 1, 16), "FLOAT16"},
        {DataTypeId::VEC3_UINT8, "VEC3_UINT8"},
    };
    for (const auto& [type, name] : cases) {
        // The binding is copied into t because a lambda cannot capture a structured binding before
        // C++20. The expected message names the refused type.
        EXPECT_EQ(errorOf([&, t = type] { VariantDataValue(t, bytes, 1); }),
                  std::string("A variant value holds scalar numbers or strings, not ") + name);
    }
    EXPECT_EQ(VariantDataValue(DataTypeId::INT64, bytes, 2).size(), 2u);
}

TEST(VariantDataValueTest, FactoryTypesFollowTheCppTypes)
{
    // bool is stored as UINT8, and each C++ number type gives the DataType of the same width and
    // kind.
    EXPECT_EQ(Factory::create(true)->dataType(), DataType(DataTypeId::UINT8));
    EXPECT_EQ(Factory::create(int32_t{-3})->dataType(), DataType(DataTypeId::INT32));
    EXPECT_EQ(Factory::create(uint64_t{3})->dataType(), DataType(DataTypeId::UINT64));
    EXPECT_EQ(Factory::create(2.5f)->dataType(), DataType(DataTypeId::FLOAT));
    EXPECT_EQ(Factory::create(2.5)->size(), 1u);

    const int64_t one[] = {9};
    auto array = Factory::create(one, 1);
    EXPECT_EQ(array->dataType(), DataType(DataTypeId::INT64));
    EXPECT_EQ(*array, *Factory::create(int64_t{9})) << "a single number is an array of one";
    EXPECT_EQ(Factory::create(std::vector<double>{1, 2, 3})->size(), 3u);

    // A C string becomes a one-element string value, equal to the one made from std::string. A
    // null C string is refused.
    EXPECT_EQ(Factory::create("text")->strings(), std::vector<std::string>{"text"});
    EXPECT_EQ(*Factory::create(std::string("text")), *Factory::create("text"));
    EXPECT_EQ(Factory::create(std::vector<std::string>{"x", "y"})->size(), 2u);
    EXPECT_THROW(Factory::create(static_cast<const char*>(nullptr)), InvalidArgument);
}

TEST(VariantDataValueConverterTest, ScalarConversionsTable)
{
    // One row: a value, the converter to call, and either an expected result or the exact error
    // text. FLOAT targets accept values up to the largest float, 3.4028234663852886e38, and pass
    // infinities and NaN through, but refuse finite values beyond that, such as 1e39.
    struct Case {
        std::shared_ptr<VariantDataValue> value;
        Target target;
        double expected; // ignored when `error` is set
        std::string error;
    };
    // Integer rows check the target's bounds: -128 fits INT8, but -129 and 255 do not.
    // Floating-point values must be whole and in range. 2.5, NaN and -inf are refused as
    // non-integers, -0.0 gives 0, and 2147483647.0 fits INT32 while 2147483648.0 does not.
    // 9.223372036854775807e18 rounds to 2^63 in double, just above INT64, so it is refused while
    // -2^63 is accepted. Likewise 2^64 - 2048 fits UINT64 and 2^64 does not.
    const std::vector<Case> cases = {
        // Integers between integer types.
        {Factory::create(int32_t{7}), Target::INT8, 7, ""},
        {Factory::create(int16_t{-128}), Target::INT8, -128, ""},
        {Factory::create(int16_t{-129}), Target::INT8, 0, "Value -129 is out of the range of INT8"},
        {Factory::create(uint8_t{255}), Target::INT8, 0, "Value 255 is out of the range of INT8"},
        {Factory::create(int32_t{300}), Target::UINT8, 0, "Value 300 is out of the range of UINT8"},
        {Factory::create(uint32_t{65535}), Target::UINT16, 65535, ""},
        {Factory::create(int8_t{-1}), Target::UINT32, 0, "Value -1 is out of the range of UINT32"},
        {Factory::create(int32_t{-1}), Target::UINT64, 0, "Value -1 is out of the range of UINT64"},
        {Factory::create(int64_t{-32768}), Target::INT16, -32768, ""},
        {Factory::create(uint64_t{4294967295u}), Target::UINT32, 4294967295.0, ""},
        {Factory::create(uint64_t{4294967296u}), Target::INT32, 0, "Value 4294967296 is out of the range of INT32"},
        {Factory::create(true), Target::INT32, 1, ""},
        // Floating-point values to integers.
        {Factory::create(3.0), Target::INT32, 3, ""},
        {Factory::create(-0.0), Target::UINT8, 0, ""},
        {Factory::create(2.5), Target::INT32, 0, "Value 2.5 is not an integer: cannot convert it to INT32"},
        {Factory::create(2.5f), Target::INT64, 0, "Value 2.5 is not an integer: cannot convert it to INT64"},
        {Factory::create(NaN), Target::INT32, 0, "Value nan is not an integer: cannot convert it to INT32"},
        {Factory::create(-Inf), Target::INT64, 0, "Value -inf is not an integer: cannot convert it to INT64"},
        {Factory::create(2147483647.0), Target::INT32, 2147483647.0, ""},
        {Factory::create(2147483648.0), Target::INT32, 0, "Value 2147483648 is out of the range of INT32"},
        {Factory::create(-2147483649.0), Target::INT32, 0, "Value -2147483649 is out of the range of INT32"},
        {Factory::create(255.0), Target::UINT8, 255, ""},
        {Factory::create(256.0), Target::UINT8, 0, "Value 256 is out of the range of UINT8"},
        {Factory::create(-1.0), Target::UINT64, 0, "Value -1 is out of the range of UINT64"},
        {Factory::create(9.223372036854775807e18), Target::INT64, 0,
         "Value 9.223372036854776e+18 is out of the range of INT64"},
        {Factory::create(-9.223372036854775808e18), Target::INT64, -9.223372036854775808e18, ""},
        {Factory::create(18446744073709549568.0), Target::UINT64, 18446744073709549568.0, ""},
        {Factory::create(18446744073709551616.0), Target::UINT64, 0,
         "Value 1.8446744073709552e+19 is out of the range of UINT64"},
        // Floating-point targets.
        {Factory::create(0.1), Target::FLOAT, static_cast<double>(0.1f), ""},
        {Factory::create(3.4028234663852886e38), Target::FLOAT, 3.4028234663852886e38, ""},
        {Factory::create(1e39), Target::FLOAT, 0, "Value 1e+39 is out of the range of FLOAT"},
        {Factory::create(-1e39), Target::FLOAT, 0, "Value -1e+39 is out of the range of FLOAT"},
        {Factory::create(-Inf), Target::FLOAT, -Inf, ""},
        {Factory::create(NaN), Target::FLOAT, NaN, ""},
        {Factory::create(1e300), Target::DOUBLE, 1e300, ""},
        {Factory::create(std::numeric_limits<uint64_t>::max()), Target::FLOAT, 18446744073709551616.0, ""},
        {Factory::create(std::numeric_limits<int64_t>::min()), Target::DOUBLE, -9.223372036854775808e18, ""},
        // Texts.
        {Factory::create(" 42 "), Target::INT32, 42, ""},
        {Factory::create("\t+7\n"), Target::INT8, 7, ""},
        {Factory::create("-9223372036854775808"), Target::INT64, -9.223372036854775808e18, ""},
        {Factory::create("abc"), Target::INT64, 0, "Cannot convert the text \"abc\" to INT64"},
        {Factory::create("-5"), Target::UINT32, 0, "Cannot convert the text \"-5\" to UINT32"},
        {Factory::create("5.0"), Target::INT32, 0, "Cannot convert the text \"5.0\" to INT32"},
        {Factory::create("256"), Target::UINT8, 0, "Cannot convert the text \"256\" to UINT8"},
        {Factory::create("12abc"), Target::INT16, 0, "Cannot convert the text \"12abc\" to INT16"},
        {Factory::create("0x10"), Target::INT32, 0, "Cannot convert the text \"0x10\" to INT32"},
        {Factory::create("+-3"), Target::INT32, 0, "Cannot convert the text \"+-3\" to INT32"},
        {Factory::create(""), Target::DOUBLE, 0, "Cannot convert the text \"\" to DOUBLE"},
        {Factory::create("   "), Target::UINT16, 0, "Cannot convert the text \"   \" to UINT16"},
        {Factory::create("1 2"), Target::DOUBLE, 0, "Cannot convert the text \"1 2\" to DOUBLE"},
        {Factory::create(" 1.5e3\r\n"), Target::DOUBLE, 1500, ""},
        {Factory::create(".25"), Target::FLOAT, 0.25, ""},
        {Factory::create("-inf"), Target::FLOAT, -Inf, ""},
        {Factory::create("NaN"), Target::DOUBLE, NaN, ""},
        {Factory::create("1e39"), Target::FLOAT, 0, "Cannot convert the text \"1e39\" to FLOAT"},
        {Factory::create("1e39"), Target::DOUBLE, 1e39, ""},
        // Only the first value counts; an empty value has none.
        {Factory::create(std::vector<int16_t>{4, 500}), Target::INT8, 4, ""},
        {Factory::create(std::vector<std::string>{"8", "x"}), Target::INT32, 8, ""},
        {Factory::create(std::vector<double>{}), Target::INT32, 0, "Cannot convert an empty value to INT32"},
        {Factory::create(std::vector<std::string>{}), Target::DOUBLE, 0, "Cannot convert an empty value to DOUBLE"},
    };
    // Texts lose surrounding whitespace and may carry one leading +. Hex, a second sign, a decimal
    // point for an integer target, inner spaces and blank text are refused. 1e39 is refused for
    // FLOAT but accepted for DOUBLE. Array values convert only their first element, and an empty
    // array is an error.
    for (const Case& c : cases) {
        // The trace names the value's text, its type and the target, so a failing row can be found
        // among the many.
        SCOPED_TRACE(Converter::toString(*c.value) + " (" + c.value->dataType().toString() + ") to "
                     + nameOf(c.target));
        // Error rows compare only the message, never a result.
        if (!c.error.empty()) {
            EXPECT_EQ(errorOf([&] { convert(*c.value, c.target); }), c.error);
        } else if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(convert(*c.value, c.target)));
        } else {
            EXPECT_EQ(convert(*c.value, c.target), c.expected);
        }
    }
}

TEST(VariantDataValueConverterTest, TextOfValues)
{
    struct Case {
        std::shared_ptr<VariantDataValue> value;
        std::string text;
        std::vector<std::string> texts;
    };
    // toString joins all numbers with ", ", but for strings it gives only the first one, so {"a,
    // b", "c"} yields "a, b". toStringArray gives one text per element. 0.1f prints as 0.1 rather
    // than the digits of its widened double, and a bool prints as its stored 1.
    const std::vector<Case> cases = {
        {Factory::create(0.1), "0.1", {"0.1"}},
        {Factory::create(0.1f), "0.1", {"0.1"}},
        {Factory::create(1e20), "1e+20", {"1e+20"}},
        {Factory::create(NaN), "nan", {"nan"}},
        {Factory::create(int8_t{-5}), "-5", {"-5"}},
        {Factory::create(uint8_t{65}), "65", {"65"}},
        {Factory::create(true), "1", {"1"}},
        {Factory::create(std::numeric_limits<uint64_t>::max()), "18446744073709551615", {"18446744073709551615"}},
        {Factory::create(std::numeric_limits<int64_t>::min()), "-9223372036854775808", {"-9223372036854775808"}},
        {Factory::create(std::vector<int32_t>{1, -2, 3}), "1, -2, 3", {"1", "-2", "3"}},
        {Factory::create(std::vector<double>{1.0, 2.5}), "1, 2.5", {"1", "2.5"}},
        {Factory::create(std::vector<double>{}), "", {}},
        {Factory::create("text"), "text", {"text"}},
        {Factory::create(std::vector<std::string>{"a, b", "c"}), "a, b", {"a, b", "c"}},
        {Factory::create(std::vector<std::string>{}), "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Converter::toString(*c.value), c.text);
        EXPECT_EQ(Converter::toStringArray(*c.value), c.texts);
    }
}

TEST(VariantDataValueConverterTest, NumberTextsReadBackExactly)
{
    // Each number is written as text and read back. Equality requires the text to keep every bit,
    // down to the smallest subnormal and up to the largest finite value.
    for (double d : {0.1, 1.0 / 3, -1e-300, 5e-324, std::numeric_limits<double>::max(), 123456789.123, -Inf}) {
        SCOPED_TRACE(d);
        EXPECT_EQ(Converter::toDouble(*Factory::create(Converter::toString(*Factory::create(d)))), d);
    }
    // The same round trip for float, read back through toFloat.
    for (float f :
         {0.1f, 1.0f / 3, std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(), -16777217.0f}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(Converter::toFloat(*Factory::create(Converter::toString(*Factory::create(f)))), f);
    }
}

TEST(VariantDataValueConverterTest, LargeIntegersConvertExactly)
{
    // 2^63 + 1 and 2^53 + 1 have no exact double, so these checks pass only if integer conversions
    // do not go through double.
    const uint64_t twoPow63Plus1 = (uint64_t{1} << 63) + 1;
    const uint64_t twoPow53Plus1 = (uint64_t{1} << 53) + 1;
    EXPECT_EQ(Converter::toUint64(*Factory::create(twoPow63Plus1)), twoPow63Plus1);
    EXPECT_EQ(Converter::toInt64(*Factory::create(twoPow53Plus1)), int64_t{9007199254740993});
    EXPECT_EQ(Converter::toUint64(*Factory::create(std::numeric_limits<int64_t>::max())),
              uint64_t{9223372036854775807u});
    EXPECT_EQ(Converter::toInt64(*Factory::create(std::numeric_limits<int64_t>::max())),
              std::numeric_limits<int64_t>::max());
    // 2^63 + 1 is one past INT64's largest value, 2^63 - 1, so it is refused, as is UINT64's
    // maximum.
    EXPECT_EQ(errorOf([&] { Converter::toInt64(*Factory::create(twoPow63Plus1)); }),
              "Value 9223372036854775809 is out of the range of INT64");
    EXPECT_EQ(errorOf([&] { Converter::toInt64(*Factory::create(std::numeric_limits<uint64_t>::max())); }),
              "Value 18446744073709551615 is out of the range of INT64");

    // Texts at the exact limits convert. One past them, 9223372036854775808 for INT64 and
    // 18446744073709551616 for UINT64, is refused with the text message.
    EXPECT_EQ(Converter::toUint64(*Factory::create("18446744073709551615")), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(Converter::toInt64(*Factory::create("9223372036854775807")), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(errorOf([] { Converter::toInt64(*Factory::create("9223372036854775808")); }),
              "Cannot convert the text \"9223372036854775808\" to INT64");
    EXPECT_EQ(errorOf([] { Converter::toUint64(*Factory::create("18446744073709551616")); }),
              "Cannot convert the text \"18446744073709551616\" to UINT64");

    // The array forms keep the same exactness for every element.
    EXPECT_EQ(Converter::toUint64Array(*Factory::create(std::vector<uint64_t>{twoPow63Plus1, twoPow53Plus1})),
              (std::vector<uint64_t>{twoPow63Plus1, twoPow53Plus1}));
    EXPECT_EQ(Converter::toInt64Array(*Factory::create(std::vector<std::string>{"-9007199254740993", "3"})),
              (std::vector<int64_t>{-9007199254740993, 3}));
}

TEST(VariantDataValueConverterTest, ArrayConversionsConvertEveryValue)
{
    // Array conversions apply the scalar rules to each element; 3e5 fits INT32 exactly.
    EXPECT_EQ(Converter::toInt32Array(*Factory::create(std::vector<double>{1, -2, 3e5})),
              (std::vector<int32_t>{1, -2, 300000}));
    // The first element that fails ends the conversion with that element's own message, here 2.5
    // at index 1.
    EXPECT_EQ(errorOf([] {
                  Converter::toInt32Array(*Factory::create(std::vector<double>{1, 2.5}));
              }),
              "Value 2.5 is not an integer: cannot convert it to INT32");
    EXPECT_EQ(errorOf([] {
                  Converter::toUint64Array(*Factory::create(std::vector<int8_t>{1, -1}));
              }),
              "Value -1 is out of the range of UINT64");
    EXPECT_EQ(Converter::toDoubleArray(*Factory::create(std::vector<std::string>{"1", " 2.5 ", "-3e2"})),
              (std::vector<double>{1, 2.5, -300}));
    EXPECT_EQ(Converter::toFloatArray(*Factory::create(std::vector<uint16_t>{0, 65535})),
              (std::vector<float>{0, 65535}));
    EXPECT_EQ(errorOf([] {
                  Converter::toFloatArray(*Factory::create(std::vector<double>{1, 1e300}));
              }),
              "Value 1e+300 is out of the range of FLOAT");
    EXPECT_EQ(errorOf([] {
                  Converter::toInt64Array(*Factory::create(std::vector<std::string>{"1", "two"}));
              }),
              "Cannot convert the text \"two\" to INT64");
    // Unlike the scalar forms, which refuse an empty value, the array forms turn it into an empty
    // array.
    EXPECT_TRUE(Converter::toInt32Array(*Factory::create(std::vector<double>{})).empty());
    EXPECT_TRUE(Converter::toDoubleArray(*Factory::create(std::vector<std::string>{})).empty());
}

TEST(VariantDataValueConverterTest, SharedPointerFormsRejectEmptyPointers)
{
    // Each shared_ptr overload, given an empty pointer, throws the same message.
    const std::shared_ptr<VariantDataValue> none;
    const std::vector<std::function<void()>> calls = {
        [&] { Converter::toString(none); },      [&] { Converter::toInt32(none); },
        [&] { Converter::toInt64(none); },       [&] { Converter::toUint64(none); },
        [&] { Converter::toDouble(none); },      [&] { Converter::toInt64Array(none); },
        [&] { Converter::toDoubleArray(none); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(errorOf(calls[i]), "Cannot convert an empty value pointer");
    }

    // With a value present, the overloads act like the reference forms. Scalars take the first
    // element, -12, which UINT64 refuses.
    const auto value = Factory::create(std::vector<int64_t>{-12, 34});
    EXPECT_EQ(Converter::toString(value), "-12, 34");
    EXPECT_EQ(Converter::toInt32(value), -12);
    EXPECT_EQ(Converter::toInt64(value), -12);
    EXPECT_EQ(errorOf([&] { Converter::toUint64(value); }), "Value -12 is out of the range of UINT64");
    EXPECT_EQ(Converter::toDouble(value), -12.0);
    EXPECT_EQ(Converter::toInt64Array(value), (std::vector<int64_t>{-12, 34}));
    EXPECT_EQ(Converter::toDoubleArray(value), (std::vector<double>{-12, 34}));
}

TEST(VariantDataValueConverterTest, LongTextsAreShortenedInMessages)
{
    // A 1000-character text is cut in the message to its first 64 characters followed by "...".
    const std::string text(1000, '7');
    const std::string message = errorOf([&] { Converter::toInt32(*Factory::create(text)); });
    EXPECT_EQ(message, "Cannot convert the text \"" + text.substr(0, 64) + "...\" to INT32");
}
