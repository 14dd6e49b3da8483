#pragma once

// The JSON-like values of documents. Value, Array and Dictionary are one
// recursive concept and live together. Arrays and dictionaries share their
// contents between copies and copy only when a shared one is changed, so
// handing documents around is cheap.

#include "platform/docdb/Blob.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <concepts>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace lv::docdb {

class Value;
class Array;
class Dictionary;

// Typed reads by key, shared by dictionaries, documents and result rows. A
// missing or mistyped value reads as absent, or as 0 / false for plain numbers
// and booleans. Numbers convert between integer and floating point.
// Result rows also read by column position (Key = int).
template <class Derived, class Key = QStringView> class KeyedAccess {
public:
    std::optional<Value> value(Key key) const;
    bool contains(Key key) const { return self().find(key) != nullptr; }
    std::optional<QString> string(Key key) const;
    qint64 int64(Key key) const;
    int integer(Key key) const { return static_cast<int>(int64(key)); }
    double doubleValue(Key key) const;
    float floatValue(Key key) const { return static_cast<float>(doubleValue(key)); }
    bool boolean(Key key) const;
    // An integer, double or boolean value as it is stored.
    std::optional<Value> number(Key key) const;
    std::optional<QDateTime> date(Key key) const;
    std::optional<Blob> blob(Key key) const;
    std::optional<Array> array(Key key) const;
    std::optional<Dictionary> dictionary(Key key) const;
    // The text elements of an array value; empty when there is no array.
    QStringList stringArray(Key key) const;

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
};

class Array {
public:
    using const_iterator = std::vector<Value>::const_iterator;

    Array();
    Array(std::initializer_list<Value> values);
    explicit Array(std::vector<Value> values);
    static Array fromStrings(const QStringList& strings);

    qsizetype count() const;
    bool isEmpty() const { return count() == 0; }
    const Value& at(qsizetype index) const;
    const_iterator begin() const;
    const_iterator end() const;

    void append(Value value);
    void set(qsizetype index, Value value);
    void insert(qsizetype index, Value value);
    void removeAt(qsizetype index);
    void clear();

    QStringList strings() const;
    const std::vector<Value>& values() const { return *d_; }

    bool operator==(const Array& other) const;

private:
    std::vector<Value>& mutableValues();
    std::shared_ptr<std::vector<Value>> d_;
};

// Keys are kept sorted, so lookups are binary searches and a dictionary's
// encoding does not depend on the order it was filled in.
class Dictionary : public KeyedAccess<Dictionary> {
public:
    using Entry = std::pair<QString, Value>;
    using const_iterator = std::vector<Entry>::const_iterator;

    Dictionary();
    Dictionary(std::initializer_list<Entry> entries);
    // Entries in any order; of entries with the same key the last counts.
    explicit Dictionary(std::vector<Entry> entries);

    qsizetype count() const;
    bool isEmpty() const { return count() == 0; }
    QStringList keys() const;
    const Value* find(QStringView key) const;
    const_iterator begin() const;
    const_iterator end() const;

    void set(const QString& key, Value value);
    // Sets many at once, in one pass over the present entries; of entries
    // with the same key the last counts.
    void setAll(std::vector<Entry> entries);
    bool remove(QStringView key);
    void clear();
    // The value under key for editing in place; null inserted when missing.
    Value& operator[](const QString& key);

    bool operator==(const Dictionary& other) const;

    // Appends when key sorts after every present key (the common case when
    // decoding what we encoded); used by the decoder.
    void appendOrSet(QString key, Value value);

private:
    std::vector<Entry>& mutableEntries();
    std::shared_ptr<std::vector<Entry>> d_;
};

class Value {
public:
    enum class Type : quint8 { Null, Boolean, Integer, Double, String, Blob, Array, Dictionary };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) Value(T i) : v_(static_cast<qint64>(i)) {}
    Value(double d) : v_(d) {}
    Value(float f) : v_(static_cast<double>(f)) {}
    Value(QString s) : v_(std::move(s)) {}
    Value(const char16_t* s) : v_(QString::fromUtf16(s)) {}
    Value(const char* utf8) : v_(QString::fromUtf8(utf8)) {}
    Value(Blob b) : v_(std::move(b)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dictionary d) : v_(std::move(d)) {}
    // A date is stored as ISO 8601 text in UTC with milliseconds.
    static Value fromDate(const QDateTime& date);

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isNumber() const { return type() == Type::Integer || type() == Type::Double; }

    std::optional<QString> asString() const;
    std::optional<qint64> asInt64() const;  // integers, and doubles truncated
    std::optional<double> asDouble() const; // doubles and integers
    std::optional<bool> asBool() const;     // booleans only
    std::optional<Blob> asBlob() const;
    std::optional<Array> asArray() const;
    std::optional<Dictionary> asDictionary() const;
    std::optional<QDateTime> asDate() const;

    // Direct access when the type is known; nullptr otherwise.
    const QString* stringPtr() const { return std::get_if<QString>(&v_); }
    const Array* arrayPtr() const { return std::get_if<Array>(&v_); }
    const Dictionary* dictionaryPtr() const { return std::get_if<Dictionary>(&v_); }
    Array* arrayPtr() { return std::get_if<Array>(&v_); }
    Dictionary* dictionaryPtr() { return std::get_if<Dictionary>(&v_); }

    // Compact JSON; blobs appear as their reference dictionary.
    QByteArray toJSON() const;
    // Absent when json is not valid JSON.
    static std::optional<Value> fromJSON(const QByteArray& json);

    bool operator==(const Value& other) const { return v_ == other.v_; }

private:
    std::variant<std::monostate, bool, qint64, double, QString, Blob, Array, Dictionary> v_;
};

// ---- inline definitions that need Value complete

inline Array::Array(std::initializer_list<Value> values) : d_(std::make_shared<std::vector<Value>>(values)) {}
inline Array::Array(std::vector<Value> values)
    : d_(std::make_shared<std::vector<Value>>(std::move(values))) {}
inline qsizetype Array::count() const {
    return static_cast<qsizetype>(d_->size());
}
inline const Value& Array::at(qsizetype index) const {
    return (*d_)[static_cast<size_t>(index)];
}
inline Array::const_iterator Array::begin() const {
    return d_->begin();
}
inline Array::const_iterator Array::end() const {
    return d_->end();
}
inline bool Array::operator==(const Array& other) const {
    return d_ == other.d_ || *d_ == *other.d_;
}

inline qsizetype Dictionary::count() const {
    return static_cast<qsizetype>(d_->size());
}
inline Dictionary::const_iterator Dictionary::begin() const {
    return d_->begin();
}
inline Dictionary::const_iterator Dictionary::end() const {
    return d_->end();
}
inline bool Dictionary::operator==(const Dictionary& other) const {
    return d_ == other.d_ || *d_ == *other.d_;
}

template <class D, class K> std::optional<Value> KeyedAccess<D, K>::value(K key) const {
    const Value* v = self().find(key);
    return v ? std::optional<Value>(*v) : std::nullopt;
}
template <class D, class K> std::optional<QString> KeyedAccess<D, K>::string(K key) const {
    const Value* v = self().find(key);
    return v ? v->asString() : std::nullopt;
}
template <class D, class K> qint64 KeyedAccess<D, K>::int64(K key) const {
    const Value* v = self().find(key);
    return v ? v->asInt64().value_or(0) : 0;
}
template <class D, class K> double KeyedAccess<D, K>::doubleValue(K key) const {
    const Value* v = self().find(key);
    return v ? v->asDouble().value_or(0.0) : 0.0;
}
template <class D, class K> bool KeyedAccess<D, K>::boolean(K key) const {
    const Value* v = self().find(key);
    if (!v)
        return false;
    if (auto b = v->asBool())
        return *b;
    return v->asDouble().value_or(0.0) != 0.0;
}
template <class D, class K> std::optional<Value> KeyedAccess<D, K>::number(K key) const {
    const Value* v = self().find(key);
    if (v && (v->isNumber() || v->type() == Value::Type::Boolean))
        return *v;
    return std::nullopt;
}
template <class D, class K> std::optional<QDateTime> KeyedAccess<D, K>::date(K key) const {
    const Value* v = self().find(key);
    return v ? v->asDate() : std::nullopt;
}
template <class D, class K> std::optional<Blob> KeyedAccess<D, K>::blob(K key) const {
    const Value* v = self().find(key);
    return v ? v->asBlob() : std::nullopt;
}
template <class D, class K> std::optional<Array> KeyedAccess<D, K>::array(K key) const {
    const Value* v = self().find(key);
    return v ? v->asArray() : std::nullopt;
}
template <class D, class K> std::optional<Dictionary> KeyedAccess<D, K>::dictionary(K key) const {
    const Value* v = self().find(key);
    return v ? v->asDictionary() : std::nullopt;
}
template <class D, class K> QStringList KeyedAccess<D, K>::stringArray(K key) const {
    const Value* v = self().find(key);
    const Array* a = v ? v->arrayPtr() : nullptr;
    return a ? a->strings() : QStringList();
}

} // namespace lv::docdb
