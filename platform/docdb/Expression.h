#pragma once

#include "platform/docdb/Value.h"

#include <QSet>

#include <memory>
#include <vector>

namespace lv::docdb {

namespace detail {
struct ExpressionNode;
}

// A term of a query. Constants always reach SQLite as bound parameters.
// Null and missing properties both count as SQL NULL in comparisons: equalTo,
// like and the orderings are never true for them, is / isNot compare with
// NULL-awareness, and isValued is true only for a present, non-null value.
class Expression {
public:
    // A top-level property of the document, by its key.
    static Expression property(const QString& key);
    // The document's id.
    static Expression id();
    // Every row; only as the argument of count.
    static Expression all();
    static Expression value(const Value& constant);
    static Expression string(const QString& text) { return value(text); }
    static Expression int64(qint64 number) { return value(number); }
    static Expression integer(int number) { return value(number); }
    static Expression doubleValue(double number) { return value(number); }
    static Expression boolean(bool flag) { return value(flag); }
    static Expression null() { return value(Value()); }
    // A list of terms, the right-hand side of in.
    static Expression array(std::vector<Expression> elements);
    // The element variable of any(...).
    static Expression variable(const QString& name);

    // Functions.
    static Expression lower(const Expression& text); // Unicode-aware
    static Expression count(const Expression& e);
    static Expression min(const Expression& e);
    static Expression max(const Expression& e);
    // Absent unless the property holds an array.
    static Expression arrayLength(const Expression& arrayProperty);
    static Expression arrayContains(const Expression& arrayProperty, const Expression& element);
    // Whether some element of the array property, bound to variable, meets condition.
    static Expression any(const QString& variable, const Expression& arrayProperty,
                          const Expression& condition);
    static Expression negated(const Expression& condition);

    Expression equalTo(const Expression& other) const;
    Expression notEqualTo(const Expression& other) const;
    Expression greaterThan(const Expression& other) const;
    Expression greaterThanOrEqualTo(const Expression& other) const;
    Expression lessThan(const Expression& other) const;
    Expression lessThanOrEqualTo(const Expression& other) const;
    Expression is(const Expression& other) const;
    Expression isNot(const Expression& other) const;
    // "%" any run of characters, "_" one character; case-sensitive.
    Expression like(const Expression& pattern) const;
    // The same, where escape (one character) makes the "%", "_" or escape
    // character after it stand for itself.
    Expression like(const Expression& pattern, const Expression& escape) const;
    Expression in(std::vector<Expression> list) const;
    // As in with a list of those texts, for sets of any size: the set reaches
    // SQLite whole, not as a term a text. Never true for a number.
    Expression inTexts(QSet<QString> texts) const;
    Expression and_(const Expression& other) const;
    Expression or_(const Expression& other) const;
    Expression not_() const { return negated(*this); }
    Expression isValued() const;
    Expression isNotValued() const;

    const std::shared_ptr<const detail::ExpressionNode>& node() const { return node_; }

private:
    explicit Expression(std::shared_ptr<const detail::ExpressionNode> node) : node_(std::move(node)) {}
    std::shared_ptr<const detail::ExpressionNode> node_;
};

} // namespace lv::docdb
