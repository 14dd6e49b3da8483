/*
 * Builds the tree behind a query term: each factory or operator wraps the nodes of its operands in
 * a new node and returns an Expression that holds it. Nodes are shared through pointers to const,
 * so one term can serve in several larger ones without being copied. Nothing is checked or turned
 * into SQL here; whoever reads the tree goes by the kind, the op text and the order of args.
 */
#include "platform/docdb/Expression.h"

#include "platform/docdb/ExpressionNode.h"

namespace lv::docdb {

using detail::ExpressionNode;
using Kind = ExpressionNode::Kind;

namespace {
// The op pointer is stored as it is, without copying the text, so pass only string literals or
// text that outlives the node.
std::shared_ptr<const ExpressionNode> makeNode(Kind kind, std::vector<ExpressionNode::Ptr> args = {},
                                               const char* op = "", QString name = {}) {
    auto n = std::make_shared<ExpressionNode>();
    n->kind = kind;
    n->args = std::move(args);
    n->op = op;
    n->name = std::move(name);
    return n;
}
} // namespace

Expression Expression::property(const QString& key) {
    return Expression(makeNode(Kind::Property, {}, "", key));
}
Expression Expression::id() {
    return Expression(makeNode(Kind::Id));
}
Expression Expression::all() {
    return Expression(makeNode(Kind::All));
}

// The node is filled by hand because makeNode takes no constant.
Expression Expression::value(const Value& constant) {
    auto n = std::make_shared<ExpressionNode>();
    n->kind = Kind::Constant;
    n->constant = constant;
    return Expression(std::move(n));
}

Expression Expression::array(std::vector<Expression> elements) {
    std::vector<ExpressionNode::Ptr> args;
    for (const Expression& e : elements)
        args.push_back(e.node_);
    return Expression(makeNode(Kind::List, std::move(args)));
}

Expression Expression::variable(const QString& name) {
    return Expression(makeNode(Kind::Variable, {}, "", name));
}

Expression Expression::lower(const Expression& text) {
    return Expression(makeNode(Kind::Function, {text.node_}, "lower"));
}
Expression Expression::count(const Expression& e) {
    return Expression(makeNode(Kind::Function, {e.node_}, "count"));
}
Expression Expression::min(const Expression& e) {
    return Expression(makeNode(Kind::Function, {e.node_}, "min"));
}
Expression Expression::max(const Expression& e) {
    return Expression(makeNode(Kind::Function, {e.node_}, "max"));
}

Expression Expression::arrayLength(const Expression& arrayProperty) {
    return Expression(makeNode(Kind::ArrayLength, {arrayProperty.node_}));
}

Expression Expression::arrayContains(const Expression& arrayProperty, const Expression& element) {
    return Expression(makeNode(Kind::ArrayContains, {arrayProperty.node_, element.node_}));
}

// The array comes first in args and the condition second. The condition refers to the element
// through a Variable node with the same name.
Expression Expression::any(const QString& variable, const Expression& arrayProperty,
                           const Expression& condition) {
    return Expression(makeNode(Kind::Any, {arrayProperty.node_, condition.node_}, "", variable));
}

Expression Expression::negated(const Expression& condition) {
    return Expression(makeNode(Kind::Not, {condition.node_}));
}

// Each use defines one method with this term as the left operand: a.and_(b) gives a Binary node
// with op "AND" and args {a, b}.
#define LV_BINARY(method, sqlOp)                                                                             \
    Expression Expression::method(const Expression& other) const {                                           \
        return Expression(makeNode(Kind::Binary, {node_, other.node_}, sqlOp));                              \
    }
LV_BINARY(equalTo, "=")
LV_BINARY(notEqualTo, "<>")
LV_BINARY(greaterThan, ">")
LV_BINARY(greaterThanOrEqualTo, ">=")
LV_BINARY(lessThan, "<")
LV_BINARY(lessThanOrEqualTo, "<=")
LV_BINARY(is, "IS")
LV_BINARY(isNot, "IS NOT")
LV_BINARY(like, "LIKE")
LV_BINARY(and_, "AND")
LV_BINARY(or_, "OR")
#undef LV_BINARY

Expression Expression::like(const Expression& pattern, const Expression& escape) const {
    // Only the third argument sets this apart from the plain LIKE, so a reader of the node has to
    // look at the size of args.
    return Expression(makeNode(Kind::Binary, {node_, pattern.node_, escape.node_}, "LIKE"));
}

Expression Expression::in(std::vector<Expression> list) const {
    // The left operand takes slot 0: three list elements give four args, and an empty list leaves
    // just one.
    std::vector<ExpressionNode::Ptr> args{node_};
    for (const Expression& e : list)
        args.push_back(e.node_);
    return Expression(makeNode(Kind::In, std::move(args)));
}

Expression Expression::inTexts(QSet<QString> texts) const {
    auto n = std::make_shared<ExpressionNode>();
    n->kind = Kind::InTexts;
    n->args = {node_};
    n->texts = std::move(texts);
    return Expression(std::move(n));
}

Expression Expression::isValued() const {
    return Expression(makeNode(Kind::IsValued, {node_}));
}
Expression Expression::isNotValued() const {
    return Expression(makeNode(Kind::IsNotValued, {node_}));
}

} // namespace lv::docdb
