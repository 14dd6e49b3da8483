#pragma once

#include <QStringList>

#include <functional>
#include <memory>

namespace lv::docdb {

// Where a listener is called: something that runs a function later, on the
// listener's queue. Serial queues keep the commit order.
using Executor = std::function<void(std::function<void()>)>;

// The ids changed by one committed batch or save.
struct DatabaseChange {
    QStringList documentIDs;
};

namespace detail {
struct ListenerControl;
}

// Returned when a listener is added; removing it ends the calls. A call
// already running on the listener's queue finishes; none starts afterwards.
class ListenerToken {
public:
    ListenerToken() = default;
    explicit ListenerToken(std::shared_ptr<detail::ListenerControl> control) : control_(std::move(control)) {}

    void remove() const;
    bool isActive() const;

    const std::shared_ptr<detail::ListenerControl>& control() const { return control_; }

private:
    std::shared_ptr<detail::ListenerControl> control_;
};

} // namespace lv::docdb
