/*
 * Shared helpers behind the item operations: log text, typed document reads, and conversion of
 * stored values to plain Qt values. `fieldsOf()` walks a document's top level and hands each value
 * to `variantOf()`, which calls itself for arrays and dictionaries, so a nested record becomes
 * nested `QVariantList` and `QVariantMap` objects. Nothing here keeps state between calls.
 */
#include "lib/ops/ItemOperationFrame.h"

#include "lib/records/DbDocKeyConst.h"
#include "lib/util/LvLibLogger.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace lv::ops::frame {

// Ids are quoted but not escaped, so the result is meant for reading, not parsing. An empty list
// gives "[]".
QString idList(const QStringList& ids) {
    QString out = QStringLiteral("[");
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (i > 0)
            out += QStringLiteral(", ");
        out += u'"' + ids[i] + u'"';
    }
    return out + u']';
}

// A set has no fixed order, so the same ids may print differently from one run to the next.
QString idList(const QSet<QString>& ids) {
    return idList(QStringList(ids.begin(), ids.end()));
}

void logAction(const LvDbStore& store, const QString& message) {
    logInfo(store.database()->logName() + message);
}

VoidFuture done() {
    return VoidFuture::resolved(Void{});
}

QString kindOf(const docdb::Document& document) {
    return document.string(DbDocKeyConst::type.rawValue).value_or(QString());
}

// The result can be shorter than `ids`, so its positions must not be matched with those of the
// ids.
std::vector<docdb::Document> documentsOfKind(const docdb::Database& db, const QStringList& ids,
                                             const DbDocTypeConst& kind) {
    std::vector<docdb::Document> documents;
    documents.reserve(size_t(ids.size()));
    for (const QString& id : ids) {
        auto doc = db.readDocument(id);
        if (doc && kindOf(*doc) == kind.rawValue)
            documents.push_back(std::move(*doc));
    }
    return documents;
}

QVariant variantOf(const docdb::Value& value) {
    switch (value.type()) {
    case docdb::Value::Type::Null:
        return {};
    case docdb::Value::Type::Boolean:
        return *value.asBool();
    case docdb::Value::Type::Integer:
        return *value.asInt64();
    case docdb::Value::Type::Double:
        return *value.asDouble();
    case docdb::Value::Type::String:
        return *value.stringPtr();
    case docdb::Value::Type::Array: {
        QVariantList list;
        for (const docdb::Value& element : *value.arrayPtr())
            list.append(variantOf(element));
        return list;
    }
    case docdb::Value::Type::Dictionary: {
        QVariantMap map;
        const docdb::Dictionary& dictionary = *value.dictionaryPtr();
        // The keys come from the same dictionary, so `find()` can be dereferenced without a test.
        for (const QString& key : dictionary.keys())
            map.insert(key, variantOf(*dictionary.find(key)));
        return map;
    }
    // A blob has no plain Qt counterpart here, so it goes through its JSON form and arrives as
    // whatever that parses to.
    case docdb::Value::Type::Blob:
        return QJsonDocument::fromJson(value.toJSON()).toVariant();
    }
    return {};
}

QVariantMap fieldsOf(const docdb::Document& document) {
    QVariantMap map;
    const docdb::Dictionary& dictionary = document.toDictionary();
    for (const QString& key : dictionary.keys())
        map.insert(key, variantOf(*dictionary.find(key)));
    return map;
}

} // namespace lv::ops::frame
