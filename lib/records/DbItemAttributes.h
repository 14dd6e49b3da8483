#pragma once

#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbItemDocType.h"

#include <QSet>
#include <QStringList>

#include <optional>
#include <vector>

namespace lv {

namespace docdb {
class Value;
class Dictionary;
class Expression;
} // namespace docdb

// The static tables of item fields: which keys a document type has, what they
// are called, and how values are brought into their stored form.
class DbItemAttributes {
public:
    DbItemAttributes() = delete;

    static const std::vector<DbDocKeyConst>& authors();             // au0 .. au4
    static const std::vector<DbDocKeyConst>& editors();             // au1, au2
    static const QSet<DbDocKeyConst>& dates();                      // date, filedate, accessd
    static const std::vector<DbDocKeyConst>& sources();             // container, event, distr
    static const std::vector<DbDocKeyConst>& tableDisplayDefault(); // default item table columns
    static const QSet<DbDocKeyConst>& all();                        // the 57 item keys
    static const std::vector<DbDocKeyConst>& commonAttributes();    // the 19 keys of every type

    static bool isArrayType(const DbDocKeyConst& key);
    static bool isArrayType(const QString& key);
    static const std::vector<DbDocKeyConst>& specificAttributes(const DbItemDocType& type);
    static const std::vector<DbDocKeyConst>& authorAttributes(const DbItemDocType& type);
    static const QSet<DbDocKeyConst>& validAttributes(const DbItemDocType& type);

    static QString attrName(const DbDocKeyConst& key, const std::optional<DbItemDocType>& docType);
    static QString attrName(const DbDocKeyConst& key, const std::optional<DbItemDocTypePair>& pair);
    static QString combinedAttrName(const DbDocKeyConst& key, const std::optional<DbItemDocTypePair>& pair,
                                    const QString& separator);

    // Brings item values into their stored form: texts trimmed, list texts
    // split into arrays, dates normalised with their seconds companions
    // ("date_"), a duration text turned into seconds.
    static void normalizeValues(QHash<DbDocKeyConst, docdb::Value>& values);
    // Rewrites the reversed two-part East Asian names of the author lists.
    static void normalizeAuthorNames(docdb::Dictionary& values);
    // Items holding any of the given values in any of the given fields;
    // absent when no key has a value.
    static std::optional<docdb::Expression>
    valuesMatchExpression(const QHash<DbDocKeyConst, QSet<QString>>& values);

    // "2020-05-00" -> "2020-05", "2020-00-15" -> "2020-01-15"; free-form dates
    // become "yyyy-MM-dd"; a text nothing reads is returned unchanged.
    static QString normalizeDateString(const QString& text);
    // A list text ("a, b，a\nc") as its distinct trimmed pieces, in order.
    static QStringList splitListText(const QString& text);
    // "名 姓" (two space-separated East Asian parts, the second a listed family
    // name) becomes "姓名"; every other name is returned unchanged.
    static QString normalizeAuthorName(const QString& name);
    // True for a name of East Asian characters and white space only.
    static bool isCjkName(const QString& name);

    // The family names list, loaded once from the shipped resource.
    static const QSet<QString>& firstNames();
    // Reads a names file; an absent file gives an empty set silently, an
    // unreadable one logs an error and gives an empty set.
    static QSet<QString> loadFirstNames(const QString& path);
    // Same rewrite with an explicit names set (for callers that hold their own).
    static QString normalizeAuthorName(const QString& name, const QSet<QString>& names);

private:
    static std::optional<QString> specificAttrName(const DbDocKeyConst& key, const DbItemDocType& type);
    static QString genericAttrName(const DbDocKeyConst& key);
};

} // namespace lv
