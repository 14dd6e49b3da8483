#pragma once

#include "platform/docdb/Expression.h"

namespace lv::docdb {

// A column of a query's rows. Column names: "db" (the database's name) for
// all, the key for a property, "id" for the id, the alias when one is given,
// else "$1", "$2", ... for the unnamed expressions in order.
class SelectResult {
public:
    static SelectResult all();
    static SelectResult property(const QString& key);
    static SelectResult id();
    static SelectResult expression(const Expression& e);
    SelectResult as(const QString& alias) const;

    enum class Kind { All, Property, Id, Expression };
    Kind kind() const { return kind_; }
    const Expression& expr() const { return expression_; }
    const QString& alias() const { return alias_; }
    const QString& key() const { return key_; }

private:
    SelectResult(Kind kind, Expression e, QString key)
        : kind_(kind), expression_(std::move(e)), key_(std::move(key)) {}
    Kind kind_;
    Expression expression_;
    QString key_;
    QString alias_;
};

class Ordering {
public:
    static Ordering property(const QString& key) { return Ordering(Expression::property(key)); }
    static Ordering expression(const Expression& e) { return Ordering(e); }
    Ordering ascending() const { return Ordering(expression_, true); }
    Ordering descending() const { return Ordering(expression_, false); }

    const Expression& expr() const { return expression_; }
    bool isAscending() const { return ascending_; }

private:
    explicit Ordering(Expression e, bool ascending = true)
        : expression_(std::move(e)), ascending_(ascending) {}
    Expression expression_;
    bool ascending_;
};

} // namespace lv::docdb
