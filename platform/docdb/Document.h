#pragma once

#include "platform/docdb/Value.h"

#include <QByteArray>

#include <memory>

namespace lv::docdb {

class MutableDocument;

namespace detail {
struct DocumentState;
struct DocumentAccess;
} // namespace detail

// A stored document as read: an id and a dictionary of values, immutable.
// The content is decoded on first access, so a read that only passes a
// document along costs no decoding.
class Document : public KeyedAccess<Document> {
public:
    Document();

    const QString& id() const;
    QStringList keys() const;
    qsizetype count() const;
    const Value* find(QStringView key) const;
    const Dictionary& toDictionary() const;
    MutableDocument toMutable() const;
    // The stored encoding (compact JSON).
    const QByteArray& toJSON() const;

private:
    friend struct detail::DocumentAccess;
    std::shared_ptr<detail::DocumentState> d_;
};

// An editable document. A new one gets a generated unique id at once, so the
// caller can read its id before saving. Setters return the document, so calls
// can be chained.
class MutableDocument : public KeyedAccess<MutableDocument> {
public:
    MutableDocument();
    // An empty id counts as none: a unique id is generated.
    explicit MutableDocument(const QString& id, Dictionary data = {});

    static QString generateId();

    const QString& id() const { return id_; }
    QStringList keys() const { return content_.keys(); }
    qsizetype count() const { return content_.count(); }
    const Value* find(QStringView key) const { return content_.find(key); }
    const Dictionary& toDictionary() const { return content_; }
    // The content for editing nested arrays and dictionaries in place.
    Dictionary& content() { return content_; }

    MutableDocument& setValue(const QString& key, Value value);
    MutableDocument& setString(const QString& key, const QString& value) { return setValue(key, value); }
    MutableDocument& setInt64(const QString& key, qint64 value) { return setValue(key, value); }
    MutableDocument& setInteger(const QString& key, int value) { return setValue(key, value); }
    MutableDocument& setDouble(const QString& key, double value) { return setValue(key, value); }
    MutableDocument& setFloat(const QString& key, float value) { return setValue(key, value); }
    MutableDocument& setBoolean(const QString& key, bool value) { return setValue(key, value); }
    MutableDocument& setBlob(const QString& key, const Blob& value) { return setValue(key, value); }
    MutableDocument& setDate(const QString& key, const QDateTime& value) {
        return setValue(key, Value::fromDate(value));
    }
    MutableDocument& setArray(const QString& key, const Array& value) { return setValue(key, value); }
    MutableDocument& setDictionary(const QString& key, const Dictionary& value) {
        return setValue(key, value);
    }
    // Sets many values in one pass; of entries with the same key the last counts.
    MutableDocument& setValues(std::vector<Dictionary::Entry> entries);
    MutableDocument& removeValue(QStringView key);
    // Replaces the whole content.
    MutableDocument& setData(Dictionary data);

private:
    QString id_;
    Dictionary content_;
};

} // namespace lv::docdb
