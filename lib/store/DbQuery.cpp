/*
 * Turns record keys and kinds into the select results, orderings and conditions of document
 * database queries, and reads the rows back. The larger conditions are put together from
 * expression() and documentType(), which unwrap the constants' rawValue. The builders only
 * compose; a query runs when it reaches one of the two execute functions.
 */
#include "lib/store/DbQuery.h"

#include <QLocale>

#include <algorithm>

namespace lv {

using docdb::Expression;

namespace {

std::vector<Expression> strings(const QStringList& values) {
    std::vector<Expression> list;
    list.reserve(size_t(values.size()));
    for (const QString& value : values)
        list.push_back(Expression::string(value));
    return list;
}

} // namespace

docdb::Query DbQuery::selectAll() {
    return docdb::QueryBuilder::selectAll();
}

docdb::Query DbQuery::selectOnlyId() {
    return docdb::QueryBuilder::select({property(DbDocKeyConst::id)});
}

docdb::Query DbQuery::select(const DbDocKeyConst& key) {
    return docdb::QueryBuilder::select({property(key)});
}

docdb::Query DbQuery::whereDocumentType(const docdb::Query& query, const DbDocTypeConst& kind) {
    return query.where(documentType(kind));
}

docdb::SelectResult DbQuery::property(const DbDocKeyConst& key) {
    return docdb::SelectResult::property(key.rawValue);
}

std::vector<docdb::SelectResult> DbQuery::properties(const QList<DbDocKeyConst>& keys) {
    std::vector<docdb::SelectResult> results;
    // Keys count as equal by their text, so constants that share one, such as modifyTime and
    // itemModifyTime, give a single column: {modifyTime, itemTitle, itemModifyTime} yields two
    // results.
    QList<DbDocKeyConst> seen;
    for (const auto& key : keys) {
        if (seen.contains(key))
            continue;
        seen.append(key);
        results.push_back(property(key));
    }
    return results;
}

docdb::Ordering DbQuery::ordering(const DbDocKeyConst& key) {
    return docdb::Ordering::property(key.rawValue);
}

Expression DbQuery::expression(const DbDocKeyConst& key) {
    return Expression::property(key.rawValue);
}

Expression DbQuery::documentType(const DbDocTypeConst& kind) {
    return expression(DbDocKeyConst::type).equalTo(Expression::string(kind.rawValue));
}

Expression DbQuery::documentTypeNot(const DbDocTypeConst& kind) {
    return expression(DbDocKeyConst::type).notEqualTo(Expression::string(kind.rawValue));
}

Expression DbQuery::documentType(const DbDocTypeConst& kind, const DbDocKeyConst& key,
                                 const QStringList& values) {
    // Wraps the texts as expressions and hands them to the overload below, so both build the same
    // condition.
    return documentType(kind, key, strings(values));
}

Expression DbQuery::documentType(const DbDocTypeConst& kind, const DbDocKeyConst& key,
                                 std::vector<Expression> values) {
    // The kind is checked along with the value because a record of another kind may hold the same
    // value under this key.
    return documentType(kind).and_(expression(key).in(std::move(values)));
}

Expression DbQuery::property(const DbDocKeyConst& key, const QString& equalTo) {
    return expression(key).equalTo(Expression::string(equalTo));
}

Expression DbQuery::propertyGreaterThan(const DbDocKeyConst& key, qint64 value) {
    return expression(key).greaterThan(Expression::int64(value));
}

Expression DbQuery::propertyGreaterThanOrEqualTo(const DbDocKeyConst& key, qint64 value) {
    return expression(key).greaterThanOrEqualTo(Expression::int64(value));
}

Expression DbQuery::is(const Expression& e, const QString& value) {
    return e.is(Expression::string(value));
}

Expression DbQuery::isNot(const Expression& e, const QString& value) {
    return e.isNot(Expression::string(value));
}

Expression DbQuery::andOptional(const Expression& e, const std::optional<Expression>& other) {
    // Without a second condition the first is returned unchanged, so callers can add an optional
    // filter without a branch.
    return other ? e.and_(*other) : e;
}

Expression DbQuery::in(const Expression& e, const QStringList& values) {
    return e.in(strings(values));
}

QStringList DbQuery::executeForSelectOnlyId(const docdb::Query& query) {
    return query.executeTexts();
}

QList<docdb::Dictionary> DbQuery::executeForSelectAll(const docdb::Query& query, const QString& dbName) {
    QList<docdb::Dictionary> rows;
    for (const docdb::Result& row : query.execute()) {
        // The count is checked first because front() needs a key. With dbName "db", a row {db:
        // {title: T}} gives {title: T}, while a row {title: T} keeps its own columns. A lone db
        // column that holds no dictionary also falls through to the row's columns.
        if (row.count() == 1 && row.keys().front() == dbName) {
            if (auto dictionary = row.dictionary(0)) {
                rows.append(*dictionary);
                continue;
            }
        }
        rows.append(row.toDictionary());
    }
    return rows;
}

std::optional<docdb::Value> DbQuery::value(const docdb::Result& row, const DbDocKeyConst& key) {
    return row.value(QStringView(key.rawValue));
}

QStringList DbQuery::stringArray(const docdb::Result& row, int column) {
    return row.stringArray(column);
}

QString DbQuery::scriptLocaleIdentifier() {
    const QLocale locale;
    const QString name = locale.name(); // "de_DE", or "C" without a region
    const qsizetype separator = name.indexOf(u'_');
    // For "de_DE" the separator is at 2, which gives "de-DE". A name without an underscore, such
    // as "C", yields -1 and goes on to the preferred languages.
    if (separator > 0 && locale.territory() != QLocale::AnyTerritory)
        return name.left(separator) + u'-' + name.mid(separator + 1);
    const QStringList languages = locale.uiLanguages();
    return languages.isEmpty() ? QString() : languages.front();
}

} // namespace lv
