/*
 * Turns one stored setting into a Binding<T>, a getter and setter pair that a control can hold
 * without knowing where the value lives. The device overloads differ only in the field's type,
 * which also decides which DevicePreference setter receives the write. The library overloads all
 * pass through libraryBinding, which supplies the type's fallback and reaches the preferences
 * through the store. No binding caches a value, so copies of one binding agree with each other and
 * with the stored state.
 */
#include "app/preferences/PreferenceBindings.h"

#include "lib/prefs/UserPreference.h"
#include "lib/store/LvDbStore.h"

namespace lv {

// Only the member pointer is captured, so the binding refers to no widget or payload object and
// may outlive whoever made it.
Binding<bool> devicePreferenceBinding(bool DevicePayload::*keyPath) {
    return Binding<bool>([keyPath] { return DevicePreference::shared().payload().*keyPath; },
                         [keyPath](const bool& v) { DevicePreference::shared().setBool(v, keyPath); });
}

Binding<QString> devicePreferenceBinding(QString DevicePayload::*keyPath) {
    return Binding<QString>(
        [keyPath] { return DevicePreference::shared().payload().*keyPath; },
        [keyPath](const QString& v) { DevicePreference::shared().setString(v, keyPath); });
}

Binding<std::optional<QString>> devicePreferenceBinding(std::optional<QString> DevicePayload::*keyPath) {
    return Binding<std::optional<QString>>(
        [keyPath] { return DevicePreference::shared().payload().*keyPath; },
        [keyPath](const std::optional<QString>& v) {
            DevicePreference::shared().setOptionalString(v, keyPath);
        });
}

Binding<double> devicePreferenceBinding(double DevicePayload::*keyPath) {
    return Binding<double>([keyPath] { return DevicePreference::shared().payload().*keyPath; },
                           [keyPath](const double& v) { DevicePreference::shared().setDouble(v, keyPath); });
}

// With absentValue true and the field absent, writing true does nothing, while writing false
// stores false. Writing true after that stores true, because the read value is then false: once
// written, the field does not become absent again through this binding.
Binding<bool> devicePreferenceBinding(std::optional<bool> DevicePayload::*keyPath, bool absentValue) {
    auto read = [keyPath, absentValue] {
        return (DevicePreference::shared().payload().*keyPath).value_or(absentValue);
    };
    return Binding<bool>(read, [keyPath, read](const bool& v) {
        if (read() == v)
            return;
        DevicePreference::shared().setValue(std::optional<bool>(v), keyPath);
    });
}

// The callback runs on every set, even when the value is the one already held. Because the wrapped
// binding is written first, a callback that reads it back sees the new value.
Binding<bool> observedBinding(Binding<bool> binding, std::function<void(bool)> onChange) {
    return Binding<bool>([binding] { return binding.get(); },
                         [binding, onChange = std::move(onChange)](const bool& v) {
                             binding.set(v);
                             if (onChange)
                                 onChange(v);
                         });
}

namespace {
// Holds the store weakly so that a binding left in a control does not keep a library open. Once
// the store is gone, reads give the fallback and writes are dropped.
template <class T, class Get, class Set>
Binding<T> libraryBinding(const std::shared_ptr<LvDbStore>& store, Get get, Set set, T fallback) {
    std::weak_ptr<LvDbStore> weak = store;
    return Binding<T>(
        [weak, get, fallback] {
            const auto s = weak.lock();
            // Preferences may be missing even when the store is alive, so both cases end in the
            // null test below.
            const auto prefs = s ? *s->userPreference().snapshot() : nullptr;
            return prefs ? (prefs.get()->*get)() : fallback;
        },
        [weak, get, set](const T& v) {
            const auto s = weak.lock();
            if (!s)
                return;
            // The comparison is made inside the update, so it looks at the same object that the
            // setter would change. Returning false reports that nothing was changed.
            s->userPreference().updateIf([&](std::shared_ptr<UserPreference>& prefs) {
                if (!prefs || (prefs.get()->*get)() == v)
                    return false;
                (prefs.get()->*set)(v);
                return true;
            });
        });
}
} // namespace

Binding<bool> libraryPreferenceBinding(const std::shared_ptr<LvDbStore>& store, LibraryBoolGetter get,
                                       LibraryBoolSetter set) {
    return libraryBinding<bool>(store, get, set, false);
}

Binding<QString> libraryPreferenceBinding(const std::shared_ptr<LvDbStore>& store, LibraryStringGetter get,
                                          LibraryStringSetter set) {
    return libraryBinding<QString>(store, get, set, QString());
}

Binding<ExportationID> libraryPreferenceBinding(const std::shared_ptr<LvDbStore>& store,
                                                ExportationID (UserPreference::*get)() const,
                                                void (UserPreference::*set)(const ExportationID&)) {
    return libraryBinding<ExportationID>(store, get, set, ExportationID());
}

Binding<RuleList> libraryPreferenceBinding(const std::shared_ptr<LvDbStore>& store,
                                           RuleList (UserPreference::*get)() const,
                                           void (UserPreference::*set)(RuleList)) {
    return libraryBinding<RuleList>(store, get, set, RuleList());
}

} // namespace lv
