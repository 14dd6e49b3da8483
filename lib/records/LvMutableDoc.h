#pragma once

#include "lib/records/DbColor.h"
#include "lib/records/DbDocKeyConst.h"
#include "platform/docdb/Document.h"

#include <QSet>

#include <optional>
#include <type_traits>
#include <vector>

namespace lv {

// The edit wrapper through which jobs create and change library documents.
// It records every key written through it (the save stamps those keys in the
// record's "_meta" companion), refuses to change "id", and edits list values
// with set-like operations. Keys are texts; DbDocKeyConst converts to one.
class LvMutableDoc {
public:
    // A new document of record kind `type`. "_mtime" is set to now when the
    // data has none; "id" always ends up equal to the document id, except with
    // keepDataId when the data already holds an "id" text (the root group's "-1").
    static LvMutableDoc withData(const std::optional<QString>& id, const QString& type,
                                 docdb::Dictionary data,
                                 const std::optional<QStringList>& modifiedKeys = std::nullopt,
                                 bool keepDataId = false);
    explicit LvMutableDoc(docdb::MutableDocument entity);

    // Made by withData with a generated id and not saved since: nothing stored
    // has that id yet, not even a "_meta" companion.
    bool hasNewId() const { return newId_; }
    void markSaved() { newId_ = false; }

    docdb::MutableDocument& entity() { return entity_; }
    const docdb::MutableDocument& entity() const { return entity_; }

    // Keys written through the wrapper, never "id".
    QSet<QString> modifiedKeys() const;
    bool isValueChanged(QStringView key) const;

    LvMutableDoc& removeValue(QStringView key);
    LvMutableDoc& setValue(QStringView key, const docdb::Value& value);
    // Many values in one pass, each key recorded ("id" refused, as by setValue).
    LvMutableDoc& setValues(std::vector<docdb::Dictionary::Entry> entries);
    LvMutableDoc& setString(QStringView key, const std::optional<QString>& value);
    LvMutableDoc& setNumber(QStringView key, const std::optional<docdb::Value>& number);
    LvMutableDoc& setColor(QStringView key, const DbColor& color);
    LvMutableDoc& setInt(QStringView key, int value);
    LvMutableDoc& setInt64(QStringView key, qint64 value);
    LvMutableDoc& setFloat(QStringView key, float value);
    LvMutableDoc& setDouble(QStringView key, double value);
    LvMutableDoc& setBoolean(QStringView key, bool value);
    LvMutableDoc& setBlob(QStringView key, const std::optional<docdb::Blob>& value);
    LvMutableDoc& setDate(QStringView key, const std::optional<QDateTime>& value);
    LvMutableDoc& setArray(QStringView key, const std::optional<docdb::Array>& value);
    LvMutableDoc& setArray(QStringView key, const std::vector<docdb::Value>& values);
    LvMutableDoc& setStringArray(QStringView key, const QStringList& values);
    LvMutableDoc& setDictionary(QStringView key, const std::optional<docdb::Dictionary>& value);
    // Replaces the whole content; old and new keys all count as written. The
    // document keeps its id whatever the data holds.
    LvMutableDoc& setData(const docdb::Dictionary& data);
    LvMutableDoc& clearData();

    // Set-like list edits. Union keeps every existing element and appends each
    // new value once, whatever the types already stored.
    template <class T> LvMutableDoc& arrayUion(const std::vector<T>& values, QStringView key);
    template <class T> LvMutableDoc& arraySubtract(const std::vector<T>& values, QStringView key);
    LvMutableDoc& arraySubtract(const QSet<QString>& values, QStringView key);
    template <class T> LvMutableDoc& arrayReplaceFirst(const T& from, const T& to, QStringView key);
    template <class T> LvMutableDoc& arrayRemove(const T& value, QStringView key);
    qsizetype arrayCount(QStringView key) const;

    // Brings an item document into the shape of its document type; every key
    // removed or written counts as written.
    LvMutableDoc& sanitizeItemFields();

    // Reads, forwarded to the document; they record nothing.
    const QString& id() const { return entity_.id(); }
    qsizetype count() const { return entity_.count(); }
    QStringList keys() const { return entity_.keys(); }
    bool contains(QStringView key) const { return entity_.contains(key); }
    std::optional<docdb::Value> value(QStringView key) const { return entity_.value(key); }
    std::optional<QString> string(QStringView key) const { return entity_.string(key); }
    std::optional<docdb::Value> number(QStringView key) const { return entity_.number(key); }
    int integer(QStringView key) const { return entity_.integer(key); }
    qint64 int64(QStringView key) const { return entity_.int64(key); }
    float floatValue(QStringView key) const { return entity_.floatValue(key); }
    double doubleValue(QStringView key) const { return entity_.doubleValue(key); }
    bool boolean(QStringView key) const { return entity_.boolean(key); }
    std::optional<QDateTime> date(QStringView key) const { return entity_.date(key); }
    std::optional<docdb::Blob> blob(QStringView key) const { return entity_.blob(key); }
    std::optional<docdb::Array> array(QStringView key) const { return entity_.array(key); }
    std::optional<docdb::Dictionary> dictionary(QStringView key) const { return entity_.dictionary(key); }
    QStringList stringArray(QStringView key) const { return entity_.stringArray(key); }
    const docdb::Dictionary& toDictionary() const { return entity_.toDictionary(); }

private:
    // True (after a warning) for "id", which is never written through the wrapper.
    static bool refusesKey(QStringView key);
    // False for "id"; otherwise records the key.
    bool recordWrite(QStringView key);
    // The stored list as T values; absent for "id", a missing list, or one
    // holding another type (the edits then change nothing).
    template <class T> std::optional<std::vector<T>> existingElements(QStringView key) const;
    template <class T> static std::optional<std::vector<T>> convertedArray(const docdb::Array& array);
    template <class T> static std::optional<T> converted(const docdb::Value& value);

    docdb::MutableDocument entity_;
    QSet<QString> modifiedKeys_;
    bool newId_ = false;
};

// ---- templates

template <class T> std::optional<T> LvMutableDoc::converted(const docdb::Value& value) {
    if constexpr (std::is_same_v<T, QString>) {
        if (const QString* s = value.stringPtr())
            return *s;
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, bool>) {
        return value.asBool();
    } else if constexpr (std::is_integral_v<T>) {
        if (value.type() == docdb::Value::Type::Integer)
            return static_cast<T>(*value.asInt64());
        return std::nullopt;
    } else {
        static_assert(std::is_floating_point_v<T>, "list elements are texts, integers, numbers or booleans");
        if (value.isNumber())
            return static_cast<T>(*value.asDouble());
        return std::nullopt;
    }
}

template <class T> std::optional<std::vector<T>> LvMutableDoc::convertedArray(const docdb::Array& array) {
    std::vector<T> out;
    out.reserve(static_cast<size_t>(array.count()));
    for (const auto& v : array) {
        auto c = converted<T>(v);
        if (!c)
            return std::nullopt;
        out.push_back(std::move(*c));
    }
    return out;
}

template <class T> std::optional<std::vector<T>> LvMutableDoc::existingElements(QStringView key) const {
    if (refusesKey(key))
        return std::nullopt;
    const auto existing = entity_.array(key);
    return existing ? convertedArray<T>(*existing) : std::nullopt;
}

template <class T> LvMutableDoc& LvMutableDoc::arrayUion(const std::vector<T>& values, QStringView key) {
    if (!recordWrite(key))
        return *this;
    std::vector<docdb::Value> result;
    if (auto existing = entity_.array(key))
        result = existing->values();
    for (const T& v : values) {
        const docdb::Value value(v);
        if (std::find(result.begin(), result.end(), value) == result.end())
            result.push_back(value);
    }
    entity_.setArray(key.toString(), docdb::Array(std::move(result)));
    return *this;
}

template <class T> LvMutableDoc& LvMutableDoc::arraySubtract(const std::vector<T>& values, QStringView key) {
    const auto elements = existingElements<T>(key);
    if (!elements)
        return *this;
    std::vector<docdb::Value> kept;
    for (const T& e : *elements) {
        if (std::find(values.begin(), values.end(), e) == values.end())
            kept.emplace_back(e);
    }
    return setArray(key, kept);
}

template <class T> LvMutableDoc& LvMutableDoc::arrayRemove(const T& value, QStringView key) {
    return arraySubtract(std::vector<T>{value}, key);
}

template <class T>
LvMutableDoc& LvMutableDoc::arrayReplaceFirst(const T& from, const T& to, QStringView key) {
    auto elements = existingElements<T>(key);
    if (!elements)
        return *this;
    auto it = std::find(elements->begin(), elements->end(), from);
    if (it == elements->end())
        return *this;
    *it = to;
    std::vector<docdb::Value> out(elements->begin(), elements->end());
    return setArray(key, out);
}

} // namespace lv
