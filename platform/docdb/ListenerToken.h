#pragma once

#include <QStringList>

#include <functional>
#include <memory>

namespace lv::docdb {

// Where a listener is called: something that runs a function later. The
// DispatchQueue overloads are the usual way; a serial queue keeps the commit
// order. It must not run the function inline on the calling thread.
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
