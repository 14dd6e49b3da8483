#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3_stmt;

namespace lv::sqlite {

// One SQLite value: NULL, integer, real, text or blob.
using Value = std::variant<std::monostate, qint64, double, QString, QByteArray>;

// Column values to write, by column name, in order.
using Columns = std::vector<std::pair<QString, Value>>;

// One fetched row, its values by column name.
class Row {
public:
    Row() = default;
    explicit Row(std::vector<std::pair<QString, Value>> values) : values_(std::move(values)) {}

    // Null when the row has no such column.
    const Value* value(const QString& column) const;
    bool isNull(const QString& column) const;
    // Absent for a missing column or NULL; numbers are converted like SQLite does.
    std::optional<QString> string(const QString& column) const;
    std::optional<qint64> int64(const QString& column) const;
    std::optional<double> real(const QString& column) const;
    const std::vector<std::pair<QString, Value>>& values() const { return values_; }

private:
    std::vector<std::pair<QString, Value>> values_;
};

void bindValue(sqlite3_stmt* stmt, int index, const Value& value);
Value columnValue(sqlite3_stmt* stmt, int column);

} // namespace lv::sqlite
