#pragma once

#include "lib/ops/tests/ItemOpsFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace lv::prefstest {

// Runs the main queue and the event loop until `done` or the time is up.
inline bool settle(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        testing::pump(std::chrono::milliseconds(5));
        QCoreApplication::processEvents();
    }
    return true;
}

} // namespace lv::prefstest
