#pragma once

// Internal: the tree behind Expression.

#include "platform/docdb/Expression.h"

#include <QSet>

namespace lv::docdb::detail {

struct ExpressionNode {
    enum class Kind {
        Property, // name: key
        Id,
        All,
        Constant,      // constant
        List,          // args: elements
        Variable,      // name
        Binary,        // op, args: left, right (LIKE: and its escape)
        In,            // args: left, list elements...
        InTexts,       // args: left; texts
        Not,           // args: operand
        IsValued,      // args: operand
        IsNotValued,   // args: operand
        Function,      // op: lower, count, min, max; args: operand
        ArrayLength,   // args: array property
        ArrayContains, // args: array property, element
        Any,           // name: variable; args: array property, condition
    };
    using Ptr = std::shared_ptr<const ExpressionNode>;

    Kind kind;
    QString name;
    Value constant;
    const char* op = "";
    std::vector<Ptr> args;
    QSet<QString> texts;
};

} // namespace lv::docdb::detail
