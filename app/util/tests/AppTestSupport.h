#pragma once

// Shared by the application's widget tests: one QApplication on the offscreen
// platform, settings and data in a temporary home, alerts collected instead of
// shown, and a wait that runs the event loop.
#include "app/util/Alerts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <functional>

namespace lv::test {

inline QStringList& shownAlerts() {
    static QStringList alerts;
    return alerts;
}

inline const QString& testHome() {
    static QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "lorvane-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        const QByteArray home = testHome().toUtf8();
        setenv("HOME", home.constData(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").constData(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").constData(), 1);
        setenv("XDG_RUNTIME_DIR", home.constData(), 1);
        auto* a = new QApplication(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Lorvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Lorvane"));
        QApplication::setQuitOnLastWindowClosed(false);
        setAlertPresenter([](QWidget*, const QString& title, const QString& text) {
            shownAlerts() << title + QStringLiteral(": ") + text;
        });
        return a;
    }();
    return *instance;
}

// Runs the event loop until the predicate holds (true) or the time is up (false).
inline bool waitUntil(const std::function<bool()>& predicate, int timeoutMS = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeoutMS)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

// Runs the event loop for a while.
inline void spin(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
}

} // namespace lv::test
