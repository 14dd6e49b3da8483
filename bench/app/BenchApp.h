#pragma once

// The application object of the interface benchmarks: offscreen, with its data
// and settings in a scratch home, and any alert ending the run (a benchmark
// that shows one measures nothing).

#include "app/util/Alerts.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace lv::bench {

inline std::unique_ptr<QApplication> makeOffscreenApp(const QTemporaryDir& home, const QString& applicationName) {
    static int argc = 1;
    static char name[] = "lorvane_bench";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const QByteArray path = home.path().toUtf8();
    setenv("XDG_DATA_HOME", path.constData(), 1);
    setenv("XDG_CONFIG_HOME", path.constData(), 1);
    auto app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Lorvane"));
    QCoreApplication::setApplicationName(applicationName);
    setAlertPresenter([](QWidget*, const QString& title, const QString& text) {
        qFatal("alert: %s %s", qPrintable(title), qPrintable(text));
    });
    return app;
}

} // namespace lv::bench
