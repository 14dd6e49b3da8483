#pragma once

#include <QMetaObject>
#include <QObject>

#include <utility>

namespace lv {

// Runs `run` on the next turn of the event loop, once however often this is
// called before then; `posted` is the context's own flag, dropped with it.
template <class Run> void runOnceOnNextTurn(QObject* context, bool& posted, Run run) {
    if (std::exchange(posted, true))
        return;
    QMetaObject::invokeMethod(
        context,
        [&posted, run = std::move(run)]() mutable {
            posted = false;
            run();
        },
        Qt::QueuedConnection);
}

} // namespace lv
