#pragma once

#include "lib/records/DbDocKeyConst.h"
#include "platform/docdb/Value.h"

#include <QHash>

#include <optional>
#include <type_traits>

namespace lv {

// The value under a key when it is stored with the wanted type (no parsing:
// the text "5" is no integer); otherwise what `fallback` makes, called only then.
template <class T, class Fallback>
T valueOr(const docdb::Dictionary& dictionary, const DbDocKeyConst& key, Fallback fallback) {
    if (const docdb::Value* v = dictionary.find(key)) {
        if constexpr (std::is_same_v<T, QString>) {
            if (const QString* s = v->stringPtr())
                return *s;
        } else if constexpr (std::is_same_v<T, bool>) {
            if (auto b = v->asBool())
                return *b;
        } else if constexpr (std::is_integral_v<T>) {
            if (v->type() == docdb::Value::Type::Integer)
                return static_cast<T>(*v->asInt64());
        } else if constexpr (std::is_floating_point_v<T>) {
            if (v->type() == docdb::Value::Type::Double)
                return static_cast<T>(*v->asDouble());
        } else if constexpr (std::is_same_v<T, docdb::Array>) {
            if (const docdb::Array* a = v->arrayPtr())
                return *a;
        } else if constexpr (std::is_same_v<T, docdb::Dictionary>) {
            if (const docdb::Dictionary* d = v->dictionaryPtr())
                return *d;
        } else {
            static_assert(std::is_same_v<T, docdb::Value>, "a stored value type");
            return *v;
        }
    }
    return fallback();
}

// Writes a value under a key; absent removes the entry.
inline void setValue(docdb::Dictionary& dictionary, const DbDocKeyConst& key,
                     const std::optional<docdb::Value>& value) {
    if (value)
        dictionary.set(key, *value);
    else
        dictionary.remove(key);
}

// A whole record keyed by its key texts, as the database takes it.
inline docdb::Dictionary keyedByString(const QHash<DbDocKeyConst, docdb::Value>& values) {
    docdb::Dictionary out;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        out.set(it.key(), it.value());
    return out;
}

// Whether some key of the sequence has the given text.
template <class Seq> bool containsKeyText(const Seq& keys, const QString& text) {
    for (const DbDocKeyConst& k : keys) {
        if (k.rawValue == text)
            return true;
    }
    return false;
}

} // namespace lv
