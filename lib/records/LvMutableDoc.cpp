/*
 * Wraps a document and remembers which keys were written, so that a save can stamp just those. The
 * typed setters convert their value and pass through setValue, which records the key before
 * changing the document. The "id" key is protected: edits to it are refused with a warning, and a
 * whole-content write carries it over. A key counts as modified once it is written, even with an
 * equal value.
 */
#include "lib/records/LvMutableDoc.h"

#include "lib/records/DbDocTypeConst.h"
#include "lib/records/DbItemSanitizer.h"
#include "lib/records/DbSupport.h"
#include "lib/util/LvLibLogger.h"

namespace lv {

namespace {

const QString kId = QStringLiteral("id");

} // namespace

// The given type replaces one in the data, while a modification time already there is kept.
LvMutableDoc LvMutableDoc::withData(const std::optional<QString>& id, const QString& type,
                                    docdb::Dictionary data, const std::optional<QStringList>& modifiedKeys,
                                    bool keepDataId) {
    data.set(DbDocKeyConst::type, type);
    if (!data.find(DbDocKeyConst::modifyTime))
        data.set(DbDocKeyConst::modifyTime, dbsupport::nowSeconds());
    // Taken after the type and time are set, so both count as modified by default, and before data
    // is moved away.
    const QStringList dataKeys = data.keys();
    LvMutableDoc doc(docdb::MutableDocument(id.value_or(QString()), std::move(data)));
    // An empty id is treated like an absent one: the document is new.
    doc.newId_ = !id || id->isEmpty();
    for (const QString& key : modifiedKeys ? *modifiedKeys : dataKeys)
        doc.modifiedKeys_.insert(key);

    const std::optional<QString> storedId = doc.entity_.string(kId);
    // Keeps a stored id that differs from the document's own, such as the root group's "-1".
    // Otherwise the property is set to the document id below, after a warning if the two differed.
    if (keepDataId && storedId)
        return doc;
    if (!keepDataId && storedId && *storedId != doc.entity_.id())
        logWarn(QStringLiteral("[LvMutableDoc] Unmatch ID!"));
    doc.entity_.setString(kId, doc.entity_.id());
    return doc;
}

LvMutableDoc::LvMutableDoc(docdb::MutableDocument entity) : entity_(std::move(entity)) {}

// "id" can enter the set through withData and setData, so it is filtered out here.
QSet<QString> LvMutableDoc::modifiedKeys() const {
    QSet<QString> keys = modifiedKeys_;
    keys.remove(kId);
    return keys;
}

bool LvMutableDoc::isValueChanged(QStringView key) const {
    return key != kId && modifiedKeys_.contains(key.toString());
}

bool LvMutableDoc::refusesKey(QStringView key) {
    if (key != kId)
        return false;
    logWarn(QStringLiteral("[LvMutableDoc] ID is not editable"));
    return true;
}

// Gives false for "id", and the caller must then leave the document alone.
bool LvMutableDoc::recordWrite(QStringView key) {
    if (refusesKey(key))
        return false;
    modifiedKeys_.insert(key.toString());
    return true;
}

LvMutableDoc& LvMutableDoc::removeValue(QStringView key) {
    if (recordWrite(key))
        entity_.removeValue(key);
    return *this;
}

LvMutableDoc& LvMutableDoc::setValue(QStringView key, const docdb::Value& value) {
    if (recordWrite(key))
        entity_.setValue(key.toString(), value);
    return *this;
}

LvMutableDoc& LvMutableDoc::setValues(std::vector<docdb::Dictionary::Entry> entries) {
    std::erase_if(entries, [](const docdb::Dictionary::Entry& e) { return refusesKey(e.first); });
    // Keys are recorded before the entries are moved into the document.
    for (const auto& e : entries)
        modifiedKeys_.insert(e.first);
    entity_.setValues(std::move(entries));
    return *this;
}

namespace {

// An absent optional is written as an empty value; the key is not removed, and the write is
// recorded.
template <class T> docdb::Value orNull(const std::optional<T>& v) {
    return v ? docdb::Value(*v) : docdb::Value();
}

} // namespace

LvMutableDoc& LvMutableDoc::setString(QStringView key, const std::optional<QString>& value) {
    return setValue(key, orNull(value));
}

LvMutableDoc& LvMutableDoc::setNumber(QStringView key, const std::optional<docdb::Value>& number) {
    return setValue(key, number.value_or(docdb::Value()));
}

LvMutableDoc& LvMutableDoc::setColor(QStringView key, const DbColor& color) {
    return setValue(key, color.hexString());
}

LvMutableDoc& LvMutableDoc::setInt(QStringView key, int value) {
    return setValue(key, value);
}
LvMutableDoc& LvMutableDoc::setInt64(QStringView key, qint64 value) {
    return setValue(key, value);
}
LvMutableDoc& LvMutableDoc::setFloat(QStringView key, float value) {
    return setValue(key, value);
}
LvMutableDoc& LvMutableDoc::setDouble(QStringView key, double value) {
    return setValue(key, value);
}
LvMutableDoc& LvMutableDoc::setBoolean(QStringView key, bool value) {
    return setValue(key, value);
}

LvMutableDoc& LvMutableDoc::setBlob(QStringView key, const std::optional<docdb::Blob>& value) {
    return setValue(key, orNull(value));
}

LvMutableDoc& LvMutableDoc::setDate(QStringView key, const std::optional<QDateTime>& value) {
    return setValue(key, value ? docdb::Value::fromDate(*value) : docdb::Value());
}

LvMutableDoc& LvMutableDoc::setArray(QStringView key, const std::optional<docdb::Array>& value) {
    return setValue(key, orNull(value));
}

LvMutableDoc& LvMutableDoc::setArray(QStringView key, const std::vector<docdb::Value>& values) {
    return setValue(key, docdb::Array(values));
}

LvMutableDoc& LvMutableDoc::setStringArray(QStringView key, const QStringList& values) {
    return setValue(key, docdb::Array::fromStrings(values));
}

LvMutableDoc& LvMutableDoc::setDictionary(QStringView key, const std::optional<docdb::Dictionary>& value) {
    return setValue(key, orNull(value));
}

// Replaces everything except the id. Setting {a} on a document with {id, b} leaves {id, a}, with
// both a and b recorded as modified.
LvMutableDoc& LvMutableDoc::setData(const docdb::Dictionary& data) {
    docdb::Dictionary content = data;
    if (content.remove(kId))
        logWarn(QStringLiteral("[LvMutableDoc] ID is not editable"));
    for (const QString& key : content.keys())
        modifiedKeys_.insert(key);
    // The previous keys are recorded too, so that keys dropped by the replacement also get a time
    // on the next save.
    for (const QString& key : entity_.keys())
        modifiedKeys_.insert(key);
    // A document keeps its id property through a whole-content write (the
    // root group's stored "-1" included).
    content.set(kId, entity_.value(kId).value_or(docdb::Value(entity_.id())));
    entity_.setData(std::move(content));
    return *this;
}

LvMutableDoc& LvMutableDoc::clearData() {
    return setData(docdb::Dictionary());
}

// Kept elements stay in order, duplicates included. If no list can be read, nothing is written or
// recorded; otherwise the key is recorded even when no element was removed.
LvMutableDoc& LvMutableDoc::arraySubtract(const QSet<QString>& values, QStringView key) {
    const auto elements = existingElements<QString>(key);
    if (!elements)
        return *this;
    QStringList kept;
    for (const QString& e : *elements) {
        if (!values.contains(e))
            kept.append(e);
    }
    return setStringArray(key, kept);
}

qsizetype LvMutableDoc::arrayCount(QStringView key) const {
    auto a = entity_.array(key);
    return a ? a->count() : 0;
}

// The sanitizer writes through this wrapper, so its changes are recorded. Dates that hold a text
// are rewritten each time and therefore count as modified even when they come out the same.
LvMutableDoc& LvMutableDoc::sanitizeItemFields() {
    DbItemSanitizer::sanitize(*this);
    return *this;
}

} // namespace lv
