#pragma once

#include "platform/docdb/Value.h"

#include <memory>
#include <vector>

namespace lv::docdb {

// One row of a query: columns read by position or by name. A column whose
// value is missing reads as absent; a stored null reads as a null Value.
class Result : public KeyedAccess<Result, QStringView>, public KeyedAccess<Result, int> {
public:
    using ByName = KeyedAccess<Result, QStringView>;
    using ByIndex = KeyedAccess<Result, int>;
    using ByIndex::array;
    using ByIndex::blob;
    using ByIndex::boolean;
    using ByIndex::contains;
    using ByIndex::date;
    using ByIndex::dictionary;
    using ByIndex::doubleValue;
    using ByIndex::floatValue;
    using ByIndex::int64;
    using ByIndex::integer;
    using ByIndex::number;
    using ByIndex::string;
    using ByIndex::stringArray;
    using ByIndex::value;
    using ByName::array;
    using ByName::blob;
    using ByName::boolean;
    using ByName::contains;
    using ByName::date;
    using ByName::dictionary;
    using ByName::doubleValue;
    using ByName::floatValue;
    using ByName::int64;
    using ByName::integer;
    using ByName::number;
    using ByName::string;
    using ByName::stringArray;
    using ByName::value;

    Result(std::shared_ptr<const QStringList> names, std::vector<std::optional<Value>> columns)
        : names_(std::move(names)), columns_(std::move(columns)) {}

    int count() const { return static_cast<int>(columns_.size()); }
    const QStringList& keys() const { return *names_; }
    int indexOf(QStringView name) const;
    const Value* find(int index) const;
    const Value* find(QStringView name) const { return find(indexOf(name)); }
    // The columns by name; missing columns are left out.
    Dictionary toDictionary() const;

    bool operator==(const Result& other) const {
        return *names_ == *other.names_ && columns_ == other.columns_;
    }

private:
    std::shared_ptr<const QStringList> names_;
    std::vector<std::optional<Value>> columns_;
};

namespace detail {
struct ResultSetAccess;
}

// The rows of one run, in the database's order. Never changed once made, so
// copies share their rows: a live query hands its rows to every listener
// without copying them.
class ResultSet {
public:
    ResultSet() = default;
    explicit ResultSet(std::vector<Result> rows)
        : rows_(std::make_shared<std::vector<Result>>(std::move(rows))) {}

    qsizetype count() const { return static_cast<qsizetype>(allResults().size()); }
    bool isEmpty() const { return allResults().empty(); }
    const Result& at(qsizetype index) const { return allResults()[static_cast<size_t>(index)]; }
    std::vector<Result>::const_iterator begin() const { return allResults().begin(); }
    std::vector<Result>::const_iterator end() const { return allResults().end(); }
    const std::vector<Result>& allResults() const { return rows_ ? *rows_ : none(); }

    bool operator==(const ResultSet& other) const {
        return rows_ == other.rows_ || allResults() == other.allResults();
    }

private:
    friend struct detail::ResultSetAccess;
    static const std::vector<Result>& none();
    // Made as a non-const vector: the one holder left may change it in place.
    std::shared_ptr<const std::vector<Result>> rows_;
};

} // namespace lv::docdb
