#pragma once

#include <QObject>

#include <functional>
#include <utility>

namespace lv {

namespace detail {
void queueForNextTurn(QObject* context, std::function<void()> job);
}

// Runs `run` on the next turn of the event loop, before the window paints
// what this turn changed, once however often this is called before then;
// `posted` is the context's own flag, dropped with it.
template <class Run> void runOnceOnNextTurn(QObject* context, bool& posted, Run run) {
    if (std::exchange(posted, true))
        return;
    detail::queueForNextTurn(context, [&posted, run = std::move(run)]() mutable {
        posted = false;
        run();
    });
}

} // namespace lv
