#pragma once

#include <dravik/DataType.h>
#include <dravik/Error.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace dravik {

namespace detail {

// Two instantiations of `f` returning different types would otherwise be converted
// silently to the first one's.
template <typename F, typename... T>
constexpr bool sameResultForEvery =
    (std::is_same_v<std::invoke_result_t<F, uint8_t>, std::invoke_result_t<F, T>> && ...);

inline std::string noNumberTypeMessage(const DataType& type)
{
    return "Elements of type " + type.toString() + " have no C++ number type";
}

} // namespace detail

/// Calls `f(T{})` with the C++ type T of the scalar `type` (uint8_t for UINT8, int16_t for
/// INT16, float for FLOAT, double for DOUBLE...) and returns what it returns, which must be
/// the same type for every T. A type without one (a vector, a complex number, a string, the
/// unknown type, a bit depth no C++ type has) calls `refuse()` instead, so that the caller
/// throws its own error or returns a value of its own; when `refuse` returns nothing and `f`
/// returns something, InvalidArgument naming the type follows.
template <typename F, typename Refuse>
std::invoke_result_t<F, uint8_t> dispatchScalar(const DataType& type, F&& f, Refuse&& refuse)
{
    using Result = std::invoke_result_t<F, uint8_t>;
    static_assert(
        detail::sameResultForEvery<F, int8_t, uint16_t, int16_t, uint32_t, int32_t, uint64_t, int64_t, float, double>,
        "dispatchScalar needs a function returning the same type for every scalar type");
    if (type.isScalar()) {
        const uint32_t bits = type.bitDepth();
        switch (type.primitiveType()) {
        case PrimitiveType::UNSIGNED_INTEGER:
            if (bits == 8)
                return f(uint8_t{});
            if (bits == 16)
                return f(uint16_t{});
            if (bits == 32)
                return f(uint32_t{});
            if (bits == 64)
                return f(uint64_t{});
            break;
        case PrimitiveType::SIGNED_INTEGER:
            if (bits == 8)
                return f(int8_t{});
            if (bits == 16)
                return f(int16_t{});
            if (bits == 32)
                return f(int32_t{});
            if (bits == 64)
                return f(int64_t{});
            break;
        case PrimitiveType::FLOATING_POINT:
            if (bits == 32)
                return f(float{});
            if (bits == 64)
                return f(double{});
            break;
        case PrimitiveType::UNKNOWN:
        case PrimitiveType::UNICODE_STRING: break;
        }
    }
    if constexpr (std::is_void_v<Result>) {
        std::forward<Refuse>(refuse)();
    } else if constexpr (std::is_void_v<std::invoke_result_t<Refuse>>) {
        std::forward<Refuse>(refuse)();
        throw InvalidArgument(detail::noNumberTypeMessage(type));
    } else {
        return std::forward<Refuse>(refuse)();
    }
}

/// dispatchScalar that throws InvalidArgument naming the type for a type without a C++ type.
template <typename F>
std::invoke_result_t<F, uint8_t> dispatchScalar(const DataType& type, F&& f)
{
    return dispatchScalar(type, std::forward<F>(f),
                          [&type] { throw InvalidArgument(detail::noNumberTypeMessage(type)); });
}

/// dispatchScalar on the type of one component of `type`: float for FLOAT, COMPLEX_FLOAT and
/// VEC3_FLOAT alike.
template <typename F, typename Refuse>
std::invoke_result_t<F, uint8_t> dispatchComponent(const DataType& type, F&& f, Refuse&& refuse)
{
    return dispatchScalar(type.extractScalarType(), std::forward<F>(f), std::forward<Refuse>(refuse));
}

/// dispatchComponent that throws InvalidArgument naming `type` for a type without a C++ type.
template <typename F>
std::invoke_result_t<F, uint8_t> dispatchComponent(const DataType& type, F&& f)
{
    return dispatchComponent(type, std::forward<F>(f),
                             [&type] { throw InvalidArgument(detail::noNumberTypeMessage(type)); });
}

} // namespace dravik
