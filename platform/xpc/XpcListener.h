#pragma once

#include "platform/xpc/NSError.h"
#include "platform/xpc/XpcConnection.h"
#include "platform/xpc/XpcEndpoint.h"

#include <QString>

#include <cstddef>
#include <memory>

namespace lv::xpc {

class XpcListenerDelegate {
public:
    virtual ~XpcListenerDelegate() = default;
    // Runs on the listener's thread for each connection of our own user; answering
    // false closes it. An accepted connection is resumed by the delegate.
    virtual bool listenerShouldAcceptNewConnection(std::shared_ptr<XpcConnection> connection) = 0;
};

// Accepts connections on a socket of the group's runtime folder: a named service's
// "<name>.sock" or an anonymous "anon-<uuid>.sock" reached through its endpoint.
// Connections of other users are refused before anyone sees them.
class XpcListener {
public:
    // The most connections the delegate's answers keep open at once; a newer
    // one closes the oldest.
    static constexpr std::size_t maxConnections = 128;

    // A stale socket of an ended program is replaced; a live one never. Null, with
    // the reason in *error, when the name is taken or the socket cannot be made.
    static std::shared_ptr<XpcListener> withServiceName(const QString& name, NSError* error = nullptr);
    static std::shared_ptr<XpcListener> anonymous(NSError* error = nullptr);

    ~XpcListener();
    XpcListener(const XpcListener&) = delete;
    XpcListener& operator=(const XpcListener&) = delete;

    XpcEndpoint endpoint() const;
    QString socketPath() const;
    // Held weakly.
    void setDelegate(std::weak_ptr<XpcListenerDelegate> delegate);
    void resume();
    // Stops accepting and removes the socket file.
    void invalidate();

private:
    struct State;
    XpcListener();
    std::shared_ptr<State> s_;
};

} // namespace lv::xpc
