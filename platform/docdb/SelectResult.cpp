/*
 * Builds the columns a query can select, each pairing a kind with the expression to compile.
 */
#include "platform/docdb/SelectResult.h"

namespace lv::docdb {

SelectResult SelectResult::all() {
    return SelectResult(Kind::All, Expression::all(), {});
}
SelectResult SelectResult::property(const QString& key) {
    return SelectResult(Kind::Property, Expression::property(key), key);
}
SelectResult SelectResult::id() {
    return SelectResult(Kind::Id, Expression::id(), {});
}
SelectResult SelectResult::expression(const Expression& e) {
    return SelectResult(Kind::Expression, e, {});
}

// Works on a copy, so the original keeps its own alias and can be reused.
SelectResult SelectResult::as(const QString& alias) const {
    SelectResult copy = *this;
    copy.alias_ = alias;
    return copy;
}

} // namespace lv::docdb
