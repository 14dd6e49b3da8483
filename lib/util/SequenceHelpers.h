#pragma once

#include "lib/util/LocalizedCompare.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// Generic helpers over sequences (anything a range-for walks) and arrays. Maps and
// sets are the standard hash containers; their iteration order means nothing.
namespace lv {

template <typename Seq> using ElementOf = std::remove_cvref_t<decltype(*std::begin(std::declval<Seq&>()))>;

// Groups the elements by key; members keep their order. A throwing key function
// ends the call with its exception.
template <typename Seq, typename KeyFn> auto groupBy(const Seq& sequence, KeyFn key) {
    using Key = std::remove_cvref_t<std::invoke_result_t<KeyFn, const ElementOf<Seq>&>>;
    std::unordered_map<Key, std::vector<ElementOf<Seq>>> groups;
    for (const auto& element : sequence) {
        groups[key(element)].push_back(element);
    }
    return groups;
}

// Groups the values of the pairs that the function makes, by the pairs' keys.
template <typename Seq, typename PairFn> auto groupByPair(const Seq& sequence, PairFn pairOf) {
    using Pair = std::remove_cvref_t<std::invoke_result_t<PairFn, const ElementOf<Seq>&>>;
    std::unordered_map<typename Pair::first_type, std::vector<typename Pair::second_type>> groups;
    for (const auto& element : sequence) {
        auto [key, value] = pairOf(element);
        groups[std::move(key)].push_back(std::move(value));
    }
    return groups;
}

template <typename Seq> auto grouped(const Seq& pairs) {
    return groupByPair(pairs, [](const auto& pair) { return pair; });
}

// The elements in the localized standard order of their keys; stable in both directions.
// The key function runs once per element, in order, before sorting.
template <typename Seq, typename KeyFn>
auto localizedStandardSorted(const Seq& sequence, bool ascending, KeyFn key) {
    std::vector<ElementOf<Seq>> elements(std::begin(sequence), std::end(sequence));
    QStringList keys;
    keys.reserve(qsizetype(elements.size()));
    for (const auto& element : elements) {
        keys.append(key(element));
    }
    std::vector<ElementOf<Seq>> sorted;
    sorted.reserve(elements.size());
    for (const qsizetype i : localizedStandardOrder(keys, ascending)) {
        sorted.push_back(std::move(elements[size_t(i)]));
    }
    return sorted;
}

inline QStringList localizedStandardSorted(const QStringList& texts, bool ascending) {
    QStringList sorted;
    sorted.reserve(texts.size());
    for (const qsizetype i : localizedStandardOrder(texts, ascending)) {
        sorted.append(texts[i]);
    }
    return sorted;
}

inline void localizedStandardSort(QStringList& texts, bool ascending) {
    texts = localizedStandardSorted(texts, ascending);
}

template <typename Seq> auto frequencies(const Seq& sequence) {
    std::unordered_map<ElementOf<Seq>, qint64> counts;
    for (const auto& element : sequence) {
        ++counts[element];
    }
    return counts;
}

namespace detail {
template <typename Seq, typename Less> auto sortByFrequency(const Seq& sequence, Less less) {
    const auto counts = frequencies(sequence);
    std::vector<std::pair<ElementOf<Seq>, qint64>> entries(counts.begin(), counts.end());
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const auto& a, const auto& b) { return less(a.second, b.second); });
    std::vector<ElementOf<Seq>> elements;
    elements.reserve(entries.size());
    for (auto& entry : entries) {
        elements.push_back(std::move(entry.first));
    }
    return elements;
}
} // namespace detail

// The distinct elements, rarest first; ties in no defined order.
template <typename Seq> auto ascendingSortByFrequency(const Seq& sequence) {
    return detail::sortByFrequency(sequence, std::less<qint64>());
}

// The distinct elements, most frequent first; ties in no defined order.
template <typename Seq> auto descendingSortByFrequency(const Seq& sequence) {
    return detail::sortByFrequency(sequence, std::greater<qint64>());
}

// The first occurrence of each element, in sequence order.
template <typename Seq> auto removeDuplicates(const Seq& sequence) {
    std::unordered_set<ElementOf<Seq>> seen;
    std::vector<ElementOf<Seq>> kept;
    for (const auto& element : sequence) {
        if (seen.insert(element).second) {
            kept.push_back(element);
        }
    }
    return kept;
}

template <typename Seq> auto toSet(const Seq& sequence) {
    return std::unordered_set<ElementOf<Seq>>(std::begin(sequence), std::end(sequence));
}

template <typename Seq> auto toArray(const Seq& sequence) {
    return std::vector<ElementOf<Seq>>(std::begin(sequence), std::end(sequence));
}

// The element at index, or absent when the index is outside the array.
template <typename Array> auto safe(const Array& array, qint64 index) -> std::optional<ElementOf<Array>> {
    if (index < 0 || index >= qint64(std::size(array))) {
        return std::nullopt;
    }
    return *(std::begin(array) + index);
}

// The elements lower ..< upper, or absent unless 0 <= lower < count and 0 <= upper <= count.
template <typename Array>
auto safe(const Array& array, qint64 lower, qint64 upper)
    -> std::optional<std::span<const ElementOf<Array>>> {
    const auto count = qint64(std::size(array));
    if (lower < 0 || lower >= count || upper < 0 || upper > count || upper < lower) {
        return std::nullopt;
    }
    return std::span<const ElementOf<Array>>(std::data(array) + lower, size_t(upper - lower));
}

// Each distinct transformed value once, at the place of its first appearance. The
// transform runs exactly once per element.
template <typename Array, typename Transform> auto uniqueMap(const Array& array, Transform transform) {
    using Value = std::remove_cvref_t<std::invoke_result_t<Transform, const ElementOf<Array>&>>;
    std::vector<Value> values;
    if (std::size(array) <= 1) {
        for (const auto& element : array) {
            values.push_back(transform(element));
        }
        return values;
    }
    std::unordered_set<Value> seen;
    for (const auto& element : array) {
        Value value = transform(element);
        if (seen.insert(value).second) {
            values.push_back(std::move(value));
        }
    }
    return values;
}

} // namespace lv
