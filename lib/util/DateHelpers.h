#pragma once

#include "lib/util/NSRange.h"

#include <QDateTime>
#include <QMetaType>
#include <QVariant>

#include <cmath>
#include <set>
#include <type_traits>
#include <unordered_map>

// Small helpers on dates, index sets and maps.
namespace lv {

// Whole seconds / milliseconds since 1970 (UTC), truncated toward zero.
inline qint64 utcTimestamp(const QDateTime& date) {
    const qint64 ms = date.toMSecsSinceEpoch();
    return ms / 1000;
}
inline qint64 utcTimestampMS(const QDateTime& date) {
    return date.toMSecsSinceEpoch();
}
// The start of the date's day in the system's time zone (local midnight, not UTC).
inline QDateTime utcMidnight(const QDateTime& date) {
    return QDateTime(date.toLocalTime().date(), QTime(0, 0));
}

// Adds location ..< location + length to the set.
inline void insert(std::set<qsizetype>& indexes, NSRange range) {
    for (qsizetype i = range.location; i < range.upperBound(); ++i) {
        indexes.insert(i);
    }
}

// A map from each element's id to the element; a later element replaces an earlier one.
template <typename Seq> auto fromIdentifiables(const Seq& sequence) {
    using Element = std::remove_cvref_t<decltype(*std::begin(sequence))>;
    std::unordered_map<std::remove_cvref_t<decltype(std::declval<Element>().id)>, Element> map;
    for (const auto& element : sequence) {
        map.insert_or_assign(element.id, element);
    }
    return map;
}

// The stored value as T when it holds a T (numbers convert among themselves), else
// what makeDefault gives. The map is not changed.
template <typename T, typename Map, typename Key, typename MakeDefault>
T typedValue(const Map& map, const Key& key, MakeDefault makeDefault) {
    const auto found = map.find(key);
    if (found == map.end()) {
        return makeDefault();
    }
    const QVariant& value = *found;
    if (value.metaType() == QMetaType::fromType<T>()) {
        return value.template value<T>();
    }
    if constexpr (std::is_arithmetic_v<T>) {
        switch (value.metaType().id()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
            return value.template value<T>();
        default:
            break;
        }
    }
    return makeDefault();
}

// Each value mapped to its key; of several keys with one value, one of them wins.
template <typename Map> auto reversedDictionary(const Map& map) {
    std::unordered_map<typename Map::mapped_type, typename Map::key_type> reversed;
    for (const auto& [key, value] : map) {
        reversed.insert_or_assign(value, key);
    }
    return reversed;
}

} // namespace lv
