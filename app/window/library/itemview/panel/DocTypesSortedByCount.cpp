/*
 * Counts each type in one pass and sorts the counts stably, so [B, A, A, B, C] gives B, A, C.
 */
#include "app/window/library/itemview/panel/DocTypesSortedByCount.h"

#include <algorithm>
#include <unordered_map>

namespace lv {

std::vector<DbItemDocType> docTypesSortedByCount(const std::vector<DbItemDocType>& types) {
    std::vector<std::pair<DbItemDocType, int>> counted; // in order of first appearance
    std::unordered_map<DbItemDocType, size_t> position;
    for (const DbItemDocType& type : types) {
        // Stores the index the type will get in counted; for a type seen before, try_emplace
        // changes nothing and returns the existing index, whose count is raised.
        const auto [it, inserted] = position.try_emplace(type, counted.size());
        if (inserted)
            counted.emplace_back(type, 1);
        else
            ++counted[it->second].second;
    }
    std::stable_sort(counted.begin(), counted.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<DbItemDocType> sorted;
    sorted.reserve(counted.size());
    for (auto& [type, count] : counted)
        sorted.push_back(std::move(type));
    return sorted;
}

} // namespace lv
