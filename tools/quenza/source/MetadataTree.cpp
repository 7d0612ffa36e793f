/*
 * Turns metadata trees into text for the command-line tools. metadataValueText formats one node's
 * value, escaping and quoting strings and cutting long arrays short with a count.
 * metadataNodeCount counts a subtree. printMetadataTree prints one line per node in document
 * order, indented by depth, and stops at a requested depth with a count of the nodes hidden below.
 * Both walkers keep their own stack instead of recursing, so deep trees read from files cannot
 * exhaust the call stack.
 */
#include "MetadataTree.h"

#include "TextFormat.h"

#include <dravik/VariantDataValueConverter.h>
#include <dravik/VariantDataValueFactory.h>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <ostream>
#include <utility>
#include <vector>

namespace quenza::cli {

namespace {

// Trees read from files can be as deep as their size allows: past this depth lines stop
// moving right and say their depth instead.
constexpr size_t MAX_INDENT_DEPTH = 32;

} // namespace

std::string metadataValueText(const dravik::VariantDataValue& value, size_t maxValues)
{
    // Only the first maxValues elements are formatted. For example, 100 values with maxValues 5
    // give five texts followed by ", ... (100 values)".
    const size_t shown = std::min(value.size(), maxValues);
    std::vector<std::string> texts;
    if (value.isString()) {
        for (size_t i = 0; i < shown; ++i) {
            std::string quoted;
            for (char c : value.strings()[i]) {
                // Quotes and backslashes are escaped before printableText, so the surrounding
                // quotes still mark where the value ends.
                if (c == '"' || c == '\\') {
                    quoted += '\\';
                }
                quoted += c;
            }
            texts.push_back("\"" + printableText(quoted) + "\"");
        }
    } else {
        // For other types, a new value of the same type is built from the first shown elements of
        // the raw data, and the converter turns only those into text.
        const auto head = dravik::VariantDataValueFactory::create(value.dataType(), value.data(), shown);
        texts = dravik::VariantDataValueConverter::toStringArray(*head);
    }
    std::string text = fmt::format("{}", fmt::join(texts, ", "));
    if (shown < value.size()) {
        text += fmt::format(", ... ({} values)", value.size());
    }
    return text;
}

size_t metadataNodeCount(const dravik::MetadataNode& node)
{
    size_t count = 0;
    // Visiting order does not matter for a count. The root is counted, so a leaf gives 1.
    std::vector<const dravik::MetadataNode*> pending{&node};
    while (!pending.empty()) {
        const auto* current = pending.back();
        pending.pop_back();
        ++count;
        for (const auto& child : current->children()) {
            pending.push_back(child.get());
        }
    }
    return count;
}

void printMetadataTree(std::ostream& out, const dravik::MetadataNode& root, const std::string& indent, size_t maxDepth)
{
    // Depth first without recursion, children in their order.
    std::vector<std::pair<const dravik::MetadataNode*, size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        // Indentation stops at 32 levels, which is 64 spaces. For example, depth 40 gets 64 spaces
        // followed by "[depth 40] ".
        std::string line = indent + std::string(2 * std::min(depth, MAX_INDENT_DEPTH), ' ');
        if (depth > MAX_INDENT_DEPTH) {
            line += fmt::format("[depth {}] ", depth);
        }
        line += printableText(node->name());
        if (node->hasValue()) {
            line += " = " + metadataValueText(*node->value());
        }
        // At the cut depth, a node with children reports its descendants, which is its subtree
        // count minus itself. A maxDepth of 0 prints the root alone.
        if (depth >= maxDepth && node->childCount() > 0) {
            line += fmt::format(" (+{} nodes below)", metadataNodeCount(*node) - 1);
        }
        fmt::print(out, "{}\n", line);
        if (depth < maxDepth) {
            const auto& children = node->children();
            // Children are pushed in reverse, so the first child is popped first and printed in
            // its original order.
            for (auto it = children.rbegin(); it != children.rend(); ++it) {
                pending.emplace_back(it->get(), depth + 1);
            }
        }
    }
}

} // namespace quenza::cli
