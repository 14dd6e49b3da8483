#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace lv {

// Rule texts nested deeper than this are not read: walking them would run out
// of stack, and no query that deep could run anyway. About 100 nested rule sets.
inline constexpr std::size_t maxRuleTextDepth = 200;

// The deepest nesting of arrays and objects, counted without recursion.
inline std::size_t ruleTextDepth(const nlohmann::json& root) {
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&root, 1}};
    std::size_t deepest = 0;
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured())
            continue;
        deepest = std::max(deepest, depth);
        for (const auto& child : *value)
            pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

} // namespace lv
