/*
 * Builds a variant value in one of two ways. The first copies `count` scalar elements from a raw
 * buffer into its own bytes, after checking three things: the type is one `dispatchScalar`
 * accepts, the byte size does not overflow `size_t`, and `data` is non-null whenever `count` is
 * non-zero. The second takes a vector of strings by move.
 */
#include <dravik/Error.h>
#include <dravik/ScalarDispatch.h>
#include <dravik/VariantDataValue.h>

#include <fmt/format.h>

#include <limits>
#include <utility>

namespace dravik {

namespace {

bool isSupportedNumberType(const DataType& type)
{
    return dispatchScalar(
        type, [](auto) { return true; }, [] { return false; });
}

} // namespace

VariantDataValue::VariantDataValue(const DataType& type, const void* data, size_t count)
    : m_type(type)
    , m_count(count)
{
    if (!isSupportedNumberType(type)) {
        throw InvalidArgument(fmt::format("A variant value holds scalar numbers or strings, not {}", type.toString()));
    }
    const uint64_t elementBytes = type.byteCount();
    // Checked by division, so the product `count * elementBytes` used below cannot wrap around.
    if (count > std::numeric_limits<size_t>::max() / elementBytes) {
        throw InvalidArgument(fmt::format("A variant value of {} {} values is too large", count, type.toString()));
    }
    if (count > 0 && data == nullptr) {
        throw InvalidArgument(fmt::format("No data given for a variant value of {} {} values", count, type.toString()));
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_bytes.assign(bytes, bytes + count * elementBytes);
}

VariantDataValue::VariantDataValue(std::vector<std::string> strings)
    : m_type(DataTypeId::UTF8_STRING)
    , m_strings(std::move(strings))
{
}

} // namespace dravik
