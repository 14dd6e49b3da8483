#pragma once

#include "lib/text/markdown/CMDocument.h"

#include <QString>

#include <ostream>
#include <vector>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace lv::test {

inline QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Every node of a type, in document order.
inline std::vector<CMNode::Ptr> nodesOf(const CMDocument& doc, CMNodeType type) {
    std::vector<CMNode::Ptr> found;
    doc.node()->traverse(false, [&](const CMNode::Ptr& n) {
        if (n->type() == type)
            found.push_back(n);
        return true;
    });
    return found;
}

inline CMNode::Ptr firstOf(const CMDocument& doc, CMNodeType type) {
    auto all = nodesOf(doc, type);
    return all.empty() ? nullptr : all.front();
}

// A compact picture of the inline tree: type names with literals.
inline QString shape(const CMNode::Ptr& node) {
    QString out = node->type().debugDescription();
    if (auto lit = node->literal())
        out += QStringLiteral("(%1)").arg(*lit);
    if (node->firstChild()) {
        QStringList parts;
        for (auto c = node->firstChild(); c; c = c->next())
            parts << shape(c);
        out += QStringLiteral("[%1]").arg(parts.join(u' '));
    }
    return out;
}

inline QString paragraphShape(const CMDocument& doc) {
    return shape(doc.node()->firstChild());
}

} // namespace lv::test
