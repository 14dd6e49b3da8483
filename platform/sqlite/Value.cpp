/*
 * Converts between SQLite's storage classes and the Value variant. columnValue turns a column of
 * the current row into a Value, a Row keeps such values under their names, and its getters look
 * one up and convert it to the type asked for. bindValue goes the other way, from a Value to a
 * statement parameter.
 */
#include "platform/sqlite/Value.h"

#include "platform/sqlite/Connection.h"

namespace lv::sqlite {

const Value* Row::value(const QString& column) const {
    // A linear search: when two columns share a name, the first one wins.
    for (const auto& [name, v] : values_)
        if (name == column)
            return &v;
    return nullptr;
}

bool Row::isNull(const QString& column) const {
    const Value* v = value(column);
    return !v || std::holds_alternative<std::monostate>(*v);
}

std::optional<QString> Row::string(const QString& column) const {
    const Value* v = value(column);
    if (!v)
        return std::nullopt;
    if (const auto* s = std::get_if<QString>(v))
        return *s;
    if (const auto* i = std::get_if<qint64>(v))
        return QString::number(*i);
    // 17 significant digits let any double be read back unchanged; 0.1 becomes
    // 0.10000000000000001.
    if (const auto* d = std::get_if<double>(v))
        return QString::number(*d, 'g', 17);
    if (const auto* b = std::get_if<QByteArray>(v))
        return QString::fromUtf8(*b);
    return std::nullopt;
}

std::optional<qint64> Row::int64(const QString& column) const {
    const Value* v = value(column);
    if (!v)
        return std::nullopt;
    if (const auto* i = std::get_if<qint64>(v))
        return *i;
    // Cuts towards zero: 2.9 gives 2 and -2.9 gives -2.
    if (const auto* d = std::get_if<double>(v))
        return static_cast<qint64>(*d);
    if (const auto* s = std::get_if<QString>(v))
        return s->toLongLong();
    return std::nullopt;
}

std::optional<double> Row::real(const QString& column) const {
    const Value* v = value(column);
    if (!v)
        return std::nullopt;
    if (const auto* d = std::get_if<double>(v))
        return *d;
    if (const auto* i = std::get_if<qint64>(v))
        return static_cast<double>(*i);
    if (const auto* s = std::get_if<QString>(v))
        return s->toDouble();
    return std::nullopt;
}

void bindValue(sqlite3_stmt* stmt, int index, const Value& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // The body is instantiated for each alternative; a plain if would have to compile
            // every call for every type.
            if constexpr (std::is_same_v<T, std::monostate>)
                sqlite3_bind_null(stmt, index);
            else if constexpr (std::is_same_v<T, qint64>)
                sqlite3_bind_int64(stmt, index, v);
            else if constexpr (std::is_same_v<T, double>)
                sqlite3_bind_double(stmt, index, v);
            else if constexpr (std::is_same_v<T, QString>)
                bindText(stmt, index, v);
            else
                sqlite3_bind_blob(stmt, index, v.constData(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        },
        value);
}

Value columnValue(sqlite3_stmt* stmt, int column) {
    // Asked before any value is read, since SQLite's accessors may convert the value and leave its
    // type undefined.
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return static_cast<qint64>(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT:
        return columnText(stmt, column);
    case SQLITE_BLOB: {
        // The pointer lasts only until the statement moves on, so the bytes are copied. An empty
        // blob comes as null with size 0 and stays a blob, distinct from NULL.
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, column));
        return QByteArray(data, sqlite3_column_bytes(stmt, column));
    }
    default:
        return std::monostate{};
    }
}

} // namespace lv::sqlite
