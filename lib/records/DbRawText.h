#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>

namespace lv {

// Shared shape of the stored vocabulary types: a text that compares and hashes
// as the text itself, also against a plain QString in either order.
template <class Derived> struct DbRawText {
    QString rawValue;

    DbRawText() = default;
    explicit DbRawText(QString text) : rawValue(std::move(text)) {}

    friend bool operator==(const Derived& a, const Derived& b) { return a.rawValue == b.rawValue; }
    friend bool operator==(const Derived& a, const QString& b) { return a.rawValue == b; }
    friend bool operator==(const QString& a, const Derived& b) { return a == b.rawValue; }
    friend bool operator<(const Derived& a, const Derived& b) { return a.rawValue < b.rawValue; }
    friend size_t qHash(const Derived& v, size_t seed = 0) noexcept { return qHash(v.rawValue, seed); }
};

} // namespace lv

#define LV_DB_RAW_TEXT_STD_HASH(Type)                                                                        \
    template <> struct std::hash<lv::Type> {                                                                 \
        size_t operator()(const lv::Type& v) const noexcept { return qHash(v.rawValue); }                    \
    };
