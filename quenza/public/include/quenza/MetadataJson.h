#pragma once

// Metadata trees as JSON, one shape for every program that shows or stores them:
// `quenza info --json` prints it and the OME-Zarr writer keeps it in its attributes.
// Header-only, so that the host and the plug-ins share it without linking each other.

#include <dravik/Error.h>
#include <dravik/MetadataNode.h>
#include <dravik/ScalarDispatch.h>
#include <dravik/VariantDataValue.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace quenza {

/// A number as JSON: non-finite ones as the texts "nan", "inf" and "-inf", which JSON
/// cannot hold as numbers.
inline nlohmann::ordered_json jsonNumber(double v)
{
    if (std::isnan(v)) {
        return "nan";
    }
    if (std::isinf(v)) {
        return v > 0 ? "inf" : "-inf";
    }
    return v;
}

/// A scalar of any C++ type as JSON, real numbers as jsonNumber gives them.
template <typename T>
nlohmann::ordered_json jsonOfScalar(T v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return jsonNumber(static_cast<double>(v));
    } else {
        return v;
    }
}

namespace detail {

// Deeper metadata is cut: JSON printing recurses, and trees from hostile files can be
// as deep as their size allows.
constexpr size_t MAX_METADATA_DEPTH = 512;

} // namespace detail

/// {"type", "values"}: numbers as JSON numbers (non-finite ones as "nan", "inf", "-inf"),
/// strings as JSON strings.
inline nlohmann::ordered_json describeValueJson(const dravik::VariantDataValue& value)
{
    nlohmann::ordered_json j;
    j["type"] = value.dataType().toString();
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    if (value.isString()) {
        for (const std::string& s : value.strings()) {
            values.push_back(s);
        }
    } else {
        const dravik::DataType& type = value.dataType();
        const auto* bytes = static_cast<const uint8_t*>(value.data());
        for (size_t i = 0; i < value.size(); ++i) {
            dravik::dispatchComponent(
                type,
                [&](auto tag) {
                    decltype(tag) v;
                    std::memcpy(&v, bytes + i * sizeof(v), sizeof(v));
                    values.push_back(jsonOfScalar(v));
                },
                [&type] { throw dravik::Error("Values of type " + type.toString() + " cannot be shown"); });
        }
    }
    j["values"] = values;
    return j;
}

/// {"name", "value", "children"} down the tree; null for an empty node. Below 512 levels a
/// node's children are left out and counted in "childrenOmitted".
inline nlohmann::ordered_json describeMetadataJson(const dravik::MetadataNode* root)
{
    using nlohmann::ordered_json;
    if (root == nullptr) {
        return nullptr;
    }
    // Depth-first without recursion; each entry fills the children of its parent's JSON.
    auto nodeJson = [](const dravik::MetadataNode& node) {
        ordered_json j;
        j["name"] = node.name();
        j["value"] = node.hasValue() ? describeValueJson(*node.value()) : ordered_json(nullptr);
        j["children"] = ordered_json::array();
        return j;
    };
    ordered_json result = nodeJson(*root);
    struct Pending {
        const dravik::MetadataNode* node;
        ordered_json* json;
        size_t depth;
    };
    std::vector<Pending> pending{{root, &result, 0}};
    while (!pending.empty()) {
        const Pending p = pending.back();
        pending.pop_back();
        if (p.depth >= detail::MAX_METADATA_DEPTH) {
            if (p.node->childCount() != 0) {
                (*p.json)["childrenOmitted"] = p.node->childCount();
            }
            continue;
        }
        ordered_json& children = (*p.json)["children"];
        for (const auto& child : p.node->children()) {
            children.push_back(nodeJson(*child));
        }
        // Children are complete now, so pointers into the array stay valid.
        for (size_t i = 0; i < p.node->childCount(); ++i) {
            pending.push_back({p.node->children()[i].get(), &children[i], p.depth + 1});
        }
    }
    return result;
}

} // namespace quenza
