/*
 * Checks that dravik::dispatchScalar and dravik::dispatchComponent call a generic callable with a
 * value of the C++ number type that matches a DataType, and refuse types that have none. Describe
 * reports what the callable was given, so each case compares the chosen type, size, signedness and
 * round-tripped DataType against a table. Scalars are accepted by both functions, while vectors
 * and complex numbers are accepted only by dispatchComponent, which picks their element type. A
 * refusal throws InvalidArgument naming the whole type, unless a third argument is passed; then
 * that handler's result or exception is what the caller gets.
 */
#include <dravik/DataType.h>
#include <dravik/Error.h>
#include <dravik/ScalarDispatch.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

namespace {

using dravik::DataType;
using dravik::DataTypeId;
using dravik::PrimitiveType;

// What Describe saw; the void default is only a starting value, since Describe fills every field.
struct Chosen {
    std::type_index type = typeid(void);
    size_t size = 0;
    bool isSigned = false;
    bool isFloatingPoint = false;
    DataType dataType;
};

// The callable handed to the dispatchers. It takes the chosen number by value and reports its
// type's traits, plus dataTypeOf<T>(), so each test can check the mapping back to a DataType.
struct Describe {
    template <typename T>
    Chosen operator()(T) const
    {
        return {typeid(T), sizeof(T), std::is_signed_v<T>, std::is_floating_point_v<T>, dravik::dataTypeOf<T>()};
    }
};

// Only InvalidArgument is caught here. Any other exception escapes and fails the test, and a call
// that throws nothing yields a text that no expected message matches.
std::string messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const dravik::InvalidArgument& e) {
        return e.what();
    }
    return "no InvalidArgument";
}

struct NumberCase {
    DataType type;
    std::type_index expected;
    size_t size;
    bool isSigned;
    bool isFloatingPoint;
};

// Each scalar DataType with the C++ type it must map to. float and double are marked signed
// because std::is_signed_v is true for floating-point types.
const NumberCase SCALARS[] = {
    {DataTypeId::UINT8, typeid(uint8_t), 1, false, false},   {DataTypeId::INT8, typeid(int8_t), 1, true, false},
    {DataTypeId::UINT16, typeid(uint16_t), 2, false, false}, {DataTypeId::INT16, typeid(int16_t), 2, true, false},
    {DataTypeId::UINT32, typeid(uint32_t), 4, false, false}, {DataTypeId::INT32, typeid(int32_t), 4, true, false},
    {DataTypeId::UINT64, typeid(uint64_t), 8, false, false}, {DataTypeId::INT64, typeid(int64_t), 8, true, false},
    {DataTypeId::FLOAT, typeid(float), 4, true, true},       {DataTypeId::DOUBLE, typeid(double), 8, true, true},
};

TEST(ScalarDispatch, EveryScalarTypeGetsItsCppType)
{
    for (const NumberCase& c : SCALARS) {
        const Chosen chosen = dravik::dispatchScalar(c.type, Describe{});
        EXPECT_EQ(chosen.type, c.expected) << c.type.toString();
        EXPECT_EQ(chosen.size, c.size) << c.type.toString();
        // The C++ size must also agree with the byte count the DataType reports, e.g. 4 for INT32.
        EXPECT_EQ(chosen.size, c.type.byteCount()) << c.type.toString();
        EXPECT_EQ(chosen.isSigned, c.isSigned) << c.type.toString();
        EXPECT_EQ(chosen.isFloatingPoint, c.isFloatingPoint) << c.type.toString();
        EXPECT_EQ(chosen.dataType, c.type) << c.type.toString();
        // A scalar is its own component.
        EXPECT_EQ(dravik::dispatchComponent(c.type, Describe{}).type, c.expected) << c.type.toString();
    }
}

TEST(ScalarDispatch, ComponentsOfVectorsAndComplexNumbers)
{
    // Multi-component types with the C++ type of one component. The last one is a five-component
    // 64-bit signed type built from its parts rather than from a DataTypeId.
    const NumberCase cases[] = {
        {DataTypeId::COMPLEX_FLOAT, typeid(float), 4, true, true},
        {DataTypeId::COMPLEX_DOUBLE, typeid(double), 8, true, true},
        {DataTypeId::VEC3_UINT8, typeid(uint8_t), 1, false, false},
        {DataTypeId::VEC4_UINT16, typeid(uint16_t), 2, false, false},
        {DataTypeId::VEC3_FLOAT, typeid(float), 4, true, true},
        {DataTypeId::VEC2_DOUBLE, typeid(double), 8, true, true},
        {DataType(PrimitiveType::SIGNED_INTEGER, 5, 64), typeid(int64_t), 8, true, false},
    };
    for (const NumberCase& c : cases) {
        const Chosen chosen = dravik::dispatchComponent(c.type, Describe{});
        EXPECT_EQ(chosen.type, c.expected) << c.type.toString();
        EXPECT_EQ(chosen.size, c.size) << c.type.toString();
        EXPECT_EQ(chosen.isSigned, c.isSigned) << c.type.toString();
        EXPECT_EQ(chosen.isFloatingPoint, c.isFloatingPoint) << c.type.toString();
        // dispatchScalar refuses all of these, and its message names the full type, such as
        // VEC3_UINT8, not the component.
        EXPECT_EQ(messageOf([&] { dravik::dispatchScalar(c.type, Describe{}); }),
                  "Elements of type " + c.type.toString() + " have no C++ number type");
    }
}

TEST(ScalarDispatch, TypesWithoutACppTypeAreRefusedByName)
{
    struct Case {
        DataType type;
        const char* scalarMessage;
        const char* componentMessage;
    };
    // Unknown and text types, and integer or floating-point widths with no C++ type (24, 128, 16
    // and 8 bits). Both dispatchers give the same refusal for each of them.
    const Case cases[] = {
        {DataType(), "Elements of type UNKNOWN have no C++ number type",
         "Elements of type UNKNOWN have no C++ number type"},
        {DataTypeId::UTF8_STRING, "Elements of type UTF8_STRING have no C++ number type",
         "Elements of type UTF8_STRING have no C++ number type"},
        {DataType(PrimitiveType::UNSIGNED_INTEGER, 1, 24), "Elements of type UINT24 have no C++ number type",
         "Elements of type UINT24 have no C++ number type"},
        {DataType(PrimitiveType::SIGNED_INTEGER, 1, 128), "Elements of type INT128 have no C++ number type",
         "Elements of type INT128 have no C++ number type"},
        {DataType(PrimitiveType::FLOATING_POINT, 1, 16), "Elements of type FLOAT16 have no C++ number type",
         "Elements of type FLOAT16 have no C++ number type"},
        {DataType(PrimitiveType::FLOATING_POINT, 1, 8), "Elements of type FLOAT8 have no C++ number type",
         "Elements of type FLOAT8 have no C++ number type"},
        // The component's refusal names the whole type.
        {DataType(PrimitiveType::UNSIGNED_INTEGER, 3, 24), "Elements of type VEC3_UINT24 have no C++ number type",
         "Elements of type VEC3_UINT24 have no C++ number type"},
    };
    for (const Case& c : cases) {
        // The callable records whether it ran, which shows that the refusal happens before any
        // call.
        bool called = false;
        auto f = [&called](auto) { called = true; };
        EXPECT_EQ(messageOf([&] { dravik::dispatchScalar(c.type, f); }), c.scalarMessage);
        EXPECT_EQ(messageOf([&] { dravik::dispatchComponent(c.type, f); }), c.componentMessage);
        EXPECT_FALSE(called) << c.type.toString();
    }
}

TEST(ScalarDispatch, TheCallerChoosesWhatARefusalDoes)
{
    // Returns the byte width of the chosen type, so INT16 gives 2 and the component of
    // COMPLEX_DOUBLE gives 8.
    auto size = [](auto tag) { return static_cast<int>(sizeof(tag)); };
    // The refusal handler; its -1 is returned in place of a result.
    auto minusOne = [] { return -1; };
    struct Case {
        DataType type;
        int scalar;
        int component;
    };
    // VEC3_UINT8 tells the two dispatchers apart: it gives -1 as a scalar, but 1 for its uint8_t
    // component.
    const Case cases[] = {
        {DataTypeId::INT16, 2, 2},           {DataTypeId::DOUBLE, 8, 8},        {DataTypeId::VEC3_UINT8, -1, 1},
        {DataTypeId::COMPLEX_DOUBLE, -1, 8}, {DataTypeId::UTF8_STRING, -1, -1}, {DataType(), -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dravik::dispatchScalar(c.type, size, minusOne), c.scalar) << c.type.toString();
        EXPECT_EQ(dravik::dispatchComponent(c.type, size, minusOne), c.component) << c.type.toString();
    }

    // The caller's own error, and its message, come out as they are.
    try {
        // If the dispatcher replaced the handler's Error with its own refusal, the InvalidArgument
        // branch, which is checked first, would report it.
        dravik::dispatchScalar(DataTypeId::UTF8_STRING, size, [] { throw dravik::Error("cannot be shown"); });
        ADD_FAILURE() << "no error";
    } catch (const dravik::InvalidArgument&) {
        ADD_FAILURE() << "InvalidArgument instead of the caller's Error";
    } catch (const dravik::Error& e) {
        EXPECT_STREQ(e.what(), "cannot be shown");
    }

    // A refusal that returns nothing where a value is needed still refuses.
    bool refused = false;
    // This handler returns void while size needs an int. After the handler runs, the dispatcher
    // throws its usual refusal; refused shows that the handler did run first.
    EXPECT_EQ(messageOf([&] { dravik::dispatchScalar(DataTypeId::UTF8_STRING, size, [&] { refused = true; }); }),
              "Elements of type UTF8_STRING have no C++ number type");
    EXPECT_TRUE(refused);

    // Where nothing is returned, a refusal that returns is the caller's way to skip.
    int visits = 0;
    // Both callables return void, so the empty handler just ends the call. Only the UINT8 dispatch
    // reaches the counter, which gives 1.
    dravik::dispatchScalar(
        DataTypeId::UTF8_STRING, [&](auto) { ++visits; }, [] {});
    dravik::dispatchScalar(
        DataTypeId::UINT8, [&](auto) { ++visits; }, [] {});
    EXPECT_EQ(visits, 1);
}

} // namespace
