#pragma once

#include "lib/prefs/UITheme.h"

#include <QObject>

#include <deque>
#include <functional>

namespace lv {

// The re-apply handlers of one theme user. A child of its user named
// "UIThemeNotifier", so it goes when the user goes, and its connection to the
// manager with it.
class UIThemeNotifier : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const UITheme&)>;
    static inline const QString notifierName = QStringLiteral("UIThemeNotifier");

    // The user's notifier, made on first use.
    static UIThemeNotifier& of(QObject* user);

    void addHandler(Handler handler) { handlers_.push_back(std::move(handler)); }

private:
    explicit UIThemeNotifier(QObject* user);
    void notify();

    // A deque: a handler may register another one on the same user while it runs.
    std::deque<Handler> handlers_;
};

} // namespace lv
