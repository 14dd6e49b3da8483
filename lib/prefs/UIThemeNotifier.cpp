/*
 * Relays the manager's change signal to the handlers registered on one user: of() finds or creates
 * the child object, its constructor subscribes, and notify() runs the handlers in the order they
 * were added.
 */
#include "lib/prefs/UIThemeNotifier.h"

#include "lib/prefs/UIThemeManager.h"

#include <QPointer>

namespace lv {

UIThemeNotifier& UIThemeNotifier::of(QObject* user) {
    if (auto* found = user->findChild<UIThemeNotifier*>(notifierName, Qt::FindDirectChildrenOnly)) {
        return *found;
    }
    return *new UIThemeNotifier(user);
}

UIThemeNotifier::UIThemeNotifier(QObject* user) : QObject(user) {
    // of() looks the notifier up by this name; without it, each call would create another one.
    setObjectName(notifierName);
    connect(&UIThemeManager::shared(), &UIThemeManager::UIThemeDidChange, this, &UIThemeNotifier::notify);
}

void UIThemeNotifier::notify() {
    const UITheme& theme = UIThemeManager::shared().currentTheme();
    const QPointer<UIThemeNotifier> self(this);
    // Handlers added meanwhile wait for the next change.
    const std::size_t count = handlers_.size();
    for (std::size_t i = 0; i < count; ++i) {
        handlers_[i](theme);
        if (!self) {
            return; // a handler deleted the user
        }
    }
}

} // namespace lv
