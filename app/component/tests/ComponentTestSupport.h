#pragma once

// Shared by the kit's tests: a wait that runs the event loop (and with it the
// main queue) until a condition holds, and theme switching.
#include "lib/prefs/UIThemeManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace lv::test {

// Runs events until `done` holds or `ms` passed; the result is done()'s last value.
inline bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Runs events for `ms` whatever happens.
inline void runFor(int ms) {
    waitUntil([] { return false; }, ms);
}

inline void useDarkTheme(bool dark) {
    UIThemeManager::shared().setAppearance(dark ? UIThemeManager::Appearance::dark
                                                : UIThemeManager::Appearance::light);
}

} // namespace lv::test
