#pragma once

#include "lib/store/Store.h"
#include "lib/util/Error.h"
#include "lib/util/Failable.h"
#include "lib/util/LvLibLogger.h"

#include <QObject>
#include <QPointer>

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>

namespace lv {

namespace storedstate {
// Shows an error to the user; the application installs one that runs a message box.
void setAlertPresenter(std::function<void(const Error&)> presenter);
void presentAlert(const Error& error);
// "[StoredState] ..." debugging lines, to the framework log at debug level.
void printLine(const QString& line);
template <class T> QString describe(const T& value) {
    if constexpr (std::is_same_v<T, QString>)
        return value;
    else if constexpr (std::is_same_v<T, bool>)
        return value ? QStringLiteral("true") : QStringLiteral("false");
    else if constexpr (std::is_arithmetic_v<T>)
        return QString::number(value);
    else
        return QStringLiteral("<value>");
}
// Owns one subscription for a QObject: it ends when the owner is destroyed.
class Link final : public QObject {
public:
    Link(QObject* owner, reactive::AnyCancellable subscription)
        : QObject(owner), subscription_(std::move(subscription)) {}

private:
    reactive::AnyCancellable subscription_;
};
bool isUserCancel(const Error& error);
} // namespace storedstate

// Binds an owner (a widget, a view model) to one value inside a store module.
// Reads go to the module's current payload; writes, when the binding is writable,
// go through the module's setter; the owner hears only real changes of the value,
// on the main thread, for as long as it lives.
template <class Payload, class Value>
requires std::equality_comparable<Value>
class StoredState {
public:
    using Module = Store::Module<Payload>;
    using Getter = std::function<Value(const Payload&)>;
    using Setter = std::function<void(Payload&, const Value&)>;

    // Read-only.
    static StoredState readOnly(QObject* owner, Module& module, Getter get,
                                std::function<void(const Value&)> onChange) {
        return StoredState(owner, module, std::move(get), {}, false, false, std::move(onChange));
    }
    static StoredState writable(QObject* owner, Module& module, Getter get, Setter set,
                                std::function<void(const Value&)> onChange) {
        return StoredState(owner, module, std::move(get), std::move(set), true, false, std::move(onChange));
    }
    // For a Failable value: an error other than a user's cancel is shown once
    // through the alert presenter, and cleared in the module.
    static StoredState
    alerting(QObject* owner, Module& module, Getter get, Setter set,
             std::function<void(const Value&)> onChange) requires std::derived_from<Value, Failable> {
        return StoredState(owner, module, std::move(get), std::move(set), false, true, std::move(onChange));
    }

    Value value() const { return get_(*module_->snapshot()); }

    void setValue(const Value& value) const {
        if (!writable_) {
            logWarn(QStringLiteral("[StoredState] State is not writable. Got new value: ") +
                    storedstate::describe(value));
            return;
        }
        module_->update([&](Payload& payload) { set_(payload, value); });
    }

private:
    StoredState(QObject* owner, Module& module, Getter get, Setter set, bool writable, bool alert,
                std::function<void(const Value&)> onChange)
        : module_(std::static_pointer_cast<Module>(module.shared_from_this())), get_(std::move(get)),
          set_(std::move(set)), writable_(writable) {
        storedstate::printLine(QStringLiteral("[%1StoredState] Init: %2")
                                   .arg(set_ ? QString() : QStringLiteral("ReadOnly"),
                                        QString::fromLatin1(typeid(Value).name())));
        std::weak_ptr<Module> weak = module_;
        Getter getter = get_;
        Setter setter = alert ? set_ : Setter();
        QPointer<QObject> guard(owner);
        auto subscription =
            module.publisher(getter).sink([weak, getter, setter, guard, onChange](const Void&) {
                const auto m = weak.lock();
                if (!m || !guard)
                    return;
                const Value now = getter(*m->snapshot());
                storedstate::printLine(QStringLiteral("[StoredState] Update: ") + storedstate::describe(now));
                if constexpr (std::derived_from<Value, Failable>) {
                    if (setter)
                        handleFailure(*m, getter, setter, now);
                }
                if (onChange)
                    onChange(now);
            });
        new storedstate::Link(owner, std::move(subscription));
    }

    static void handleFailure(Module& module, const Getter& get, const Setter& set,
                              const Value& value) requires std::derived_from<Value, Failable> {
        const auto error = value.error();
        if (!error)
            return;
        const bool alert = !storedstate::isUserCancel(*error);
        module.updateIf([&](Payload& payload) {
            Value current = get(payload);
            if (!current.error())
                return false;
            current.consumeError();
            set(payload, current);
            return true;
        });
        if (alert)
            storedstate::presentAlert(*error);
    }

    std::shared_ptr<Module> module_;
    Getter get_;
    Setter set_;
    bool writable_;
};

// Hands the errors of a Failable value to the owner's handler with an action
// that clears the error in the module. The current value is examined at once.
// A user's cancel is cleared silently when ignoreUserCancel is set. The same
// error coming back after a value without one is reported again.
template <class Payload, class Value>
requires std::derived_from<Value, Failable> && std::equality_comparable<Value>
void onReceiveFailure(QObject* owner, Store::Module<Payload>& module,
                      std::function<Value(const Payload&)> get,
                      std::function<void(Payload&, const Value&)> set, bool ignoreUserCancel,
                      std::function<void(const Error&, std::function<void()> consume)> handler) {
    using Module = Store::Module<Payload>;
    std::weak_ptr<Module> weak = std::static_pointer_cast<Module>(module.shared_from_this());
    auto clear = [weak, get, set] {
        const auto m = weak.lock();
        if (!m || !set)
            return;
        m->updateIf([&](Payload& payload) {
            Value current = get(payload);
            if (!current.error())
                return false;
            current.consumeError();
            set(payload, current);
            return true;
        });
    };
    if (!set)
        logWarn(
            QStringLiteral("The stored state is not wriable, so consumeError() has no effect. Value type: ") +
            QString::fromLatin1(typeid(Value).name()));
    auto previous = std::make_shared<std::optional<Value>>();
    QPointer<QObject> guard(owner);
    auto examine = [weak, get, clear, ignoreUserCancel, previous, guard, handler](const Void&) {
        const auto m = weak.lock();
        if (!m || !guard)
            return;
        const Value value = get(*m->snapshot());
        const auto error = value.error();
        if (!error) {
            previous->reset();
            return;
        }
        if (ignoreUserCancel && storedstate::isUserCancel(*error)) {
            clear();
            return;
        }
        if (*previous && **previous == value)
            return;
        *previous = value;
        handler(*error, clear);
    };
    auto subscription = module.publisher(get).prepend(Void{}).sink(examine);
    new storedstate::Link(owner, std::move(subscription));
}

} // namespace lv
