#pragma once

#include "lib/records/DbAsset.h"
#include "platform/dispatch/DispatchWorkItem.h"
#include "platform/reactive/Cancellable.h"
#include "platform/reactive/Subjects.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace lv {

// An action's name, as a menu item or button sends it ("locateItem:"). A name
// ending in ':' takes a sender; one without gets none.
using Selector = QByteArray;

// The base of the request objects components send one another.
class ActionRequest {
public:
    virtual ~ActionRequest() = default;
};

// What came with an action: nothing, the control that sent it (a QAction or a
// button), a request object, or an asset record.
class ActionSender {
public:
    using Value =
        std::variant<std::monostate, QPointer<QObject>, std::shared_ptr<const ActionRequest>, DbAsset>;

    ActionSender() = default;
    ActionSender(QObject* control) : value_(QPointer<QObject>(control)) {}
    ActionSender(std::shared_ptr<const ActionRequest> request) : value_(std::move(request)) {}
    ActionSender(DbAsset asset) : value_(std::move(asset)) {}

    bool isNone() const { return std::holds_alternative<std::monostate>(value_); }
    QObject* control() const {
        const auto* c = std::get_if<QPointer<QObject>>(&value_);
        return c ? c->data() : nullptr;
    }
    template <class Request> const Request* request() const {
        const auto* r = std::get_if<std::shared_ptr<const ActionRequest>>(&value_);
        return r ? dynamic_cast<const Request*>(r->get()) : nullptr;
    }
    const DbAsset* asset() const { return std::get_if<DbAsset>(&value_); }

private:
    Value value_;
};

// A menu item or button as validation sees it: its action, tag and
// represented object, and the control itself when there is one.
struct UserInterfaceItem {
    Selector action;
    int tag = 0;
    QVariant representedObject;
    QPointer<QObject> control;
    bool isMenuItem = false; // also true for a QAction control
};

// A component that performs registered actions. Handlers are QObjects, held
// weakly by the registry.
class ActionHandler {
public:
    virtual ~ActionHandler() = default;
    // Whether the action can be performed now.
    virtual bool validateAction(const Selector& action) const = 0;
    virtual void performAction(const Selector& action, const ActionSender& sender) = 0;
    // A handler with its own per-item rule answers here; none means "enabled".
    virtual std::optional<bool> validateUserInterfaceItem(const UserInterfaceItem& item) const {
        Q_UNUSED(item)
        return std::nullopt;
    }
    // Whether a focused widget that is a handler takes the action before the
    // window does (a table's copy:, a text field's copy:). Off by default.
    virtual bool respondsToAction(const Selector& action) const {
        Q_UNUSED(action)
        return false;
    }
};

// Routes each action of a library window to the one component registered for
// it, and keeps sticky actions until their component registers. Main thread only.
class ActionRegistry : public QObject {
    Q_OBJECT
public:
    class Publisher;

    // The one target of a selector: a handler or a publisher, held weakly.
    class TargetWrapper {
    public:
        static std::shared_ptr<TargetWrapper> handler(QObject* object, ActionHandler* handler);
        static std::shared_ptr<TargetWrapper> publisher(const std::shared_ptr<Publisher>& publisher);

        ActionHandler* objectHandler() const { return object_ ? handler_ : nullptr; }
        std::shared_ptr<Publisher> livePublisher() const { return publisher_.lock(); }

    private:
        QPointer<QObject> object_;
        ActionHandler* handler_ = nullptr;
        std::weak_ptr<Publisher> publisher_;
    };

    // A stream of the senders of one action for subscribers that are not
    // objects. The first subscription registers it; cancelling any
    // subscription ends the registration.
    class Publisher : public std::enable_shared_from_this<Publisher> {
    public:
        static std::shared_ptr<Publisher> make(ActionRegistry* registry, Selector action);
        reactive::AnyCancellable sink(std::function<void(const ActionSender&)> receive);
        void send(const ActionSender& sender) const { subject_.send(sender); }
        bool isRegistered() const { return bool(registryCancellable_); }

    private:
        Publisher(ActionRegistry* registry, Selector action)
            : registry_(registry), action_(std::move(action)) {}
        QPointer<ActionRegistry> registry_;
        Selector action_;
        reactive::PassthroughSubject<ActionSender> subject_;
        reactive::AnyCancellable registryCancellable_;
    };

    explicit ActionRegistry(QObject* parent = nullptr);
    ~ActionRegistry() override;

    // The latest registration of a selector wins; the returned cancellable
    // ends it (when it is still the current one) on cancel or release.
    reactive::AnyCancellable registerTarget(std::shared_ptr<TargetWrapper> wrapper, const Selector& action);
    // Registers a handler weakly; the registration ends with the cancellable.
    reactive::AnyCancellable registerHandler(QObject* object, ActionHandler* handler, const Selector& action);

    bool validateAction(const Selector& action) const;
    bool canHandleAction(const Selector& action) const;
    bool validateUserInterfaceItem(const UserInterfaceItem& item) const;
    void handleAction(const Selector& action, const ActionSender& sender);
    void deliverRecentStickyAction(const Selector& action);

    // Whether the registry answers the selector: installed by a registration
    // or a sticky declaration, for every registry of the process.
    static bool respondsTo(const Selector& action);
    bool hasPendingStickyAction(const Selector& action) const {
        return recentStickyActions_.contains(action);
    }

protected:
    // Seconds a sticky action is remembered; 0 or less: until delivered.
    void setSticky(const Selector& action, double seconds);
    void addAction(const Selector& action);

private:
    struct Recent {
        ActionSender sender;
        std::optional<dispatch::DispatchWorkItem> expiry;
    };
    QSet<Selector> methodAdded_;
    QHash<Selector, double> stickyActions_;
    QHash<Selector, Recent> recentStickyActions_;
    QHash<Selector, std::shared_ptr<TargetWrapper>> registry_;
};

} // namespace lv
