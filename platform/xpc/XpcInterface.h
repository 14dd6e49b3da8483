#pragma once

#include <QHash>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

namespace lv::xpc {

// Sends the reply of one call; only the first use counts.
using ReplyBlock = std::function<void(const QVariantList& args)>;

// What one side of a connection exports or expects of the other: the protocol's
// name, its selectors (with whether each takes a reply block) and how a call
// reaches an object of the protocol.
struct XpcInterface {
    QString name;
    QHash<QString, bool> selectors;
    // Hands one call to the exported object (made from a shared_ptr of the protocol
    // type). False when the arguments do not fit the selector; the call is then
    // refused and reaches nothing.
    std::function<bool(void* object, const QString& selector, const QVariantList& args, ReplyBlock reply)>
        deliver;
};

using XpcInterfacePtr = std::shared_ptr<const XpcInterface>;

} // namespace lv::xpc
