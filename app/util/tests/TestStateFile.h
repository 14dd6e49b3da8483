#pragma once

// For the programs that scripts drive on a virtual display: what the
// program's state function describes is written to $LV_TEST_STATE every
// period, whole, so that a script never reads half of it. Nothing without
// that variable. Called from the program's startup function.

#include <QCoreApplication>
#include <QSaveFile>
#include <QString>
#include <QTimer>

#include <functional>

namespace lv::test {

inline void startStateFile(std::function<QString()> state, int periodMs = 150) {
    const QString path = qEnvironmentVariable("LV_TEST_STATE");
    if (path.isEmpty())
        return;
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, [path, state = std::move(state)] {
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(state().toUtf8());
            file.commit();
        }
    });
    timer->start(periodMs);
}

} // namespace lv::test
