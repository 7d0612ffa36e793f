#pragma once

#include <dravik/DataType.h>
#include <dravik/Error.h>
#include <dravik/ScalarDispatch.h>

#include <fmt/format.h>

#include <utility>

namespace quenza::cli {

/// Calls `f` with a value of the C++ type of the scalar type `scalar`; throws
/// dravik::Error for a type without one.
template <typename F>
void withScalarType(const dravik::DataType& scalar, F&& f)
{
    dravik::dispatchComponent(scalar, std::forward<F>(f), [&scalar] {
        throw dravik::Error(fmt::format("Elements of type {} cannot be shown", scalar.toString()));
    });
}

} // namespace quenza::cli
