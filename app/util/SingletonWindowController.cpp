/*
 * Holds the process-wide list behind singleton<T>(), where a window is found by its type and stays
 * until its close is accepted, while a QPointer makes one destroyed without closing count as gone.
 */
#include "app/util/SingletonWindowController.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QCloseEvent>

#include <algorithm>

namespace lv {

SingletonWinControllerStorage& SingletonWinControllerStorage::shared() {
    static SingletonWinControllerStorage storage;
    return storage;
}

QWidget* SingletonWinControllerStorage::find(std::type_index type) const {
    for (const auto& entry : controllers_)
        if (entry.window && entry.type == type)
            return entry.window;
    return nullptr;
}

void SingletonWinControllerStorage::add(QWidget* window, std::type_index type) {
    controllers_.push_back(Entry{window, type});
}

void SingletonWinControllerStorage::remove(const QWidget* window) {
    // Entries whose window was destroyed without closing go on the same pass.
    std::erase_if(controllers_, [&](const Entry& e) { return !e.window || e.window == window; });
}

int SingletonWinControllerStorage::count() const {
    return static_cast<int>(std::count_if(controllers_.begin(), controllers_.end(),
                                          [](const Entry& e) { return !e.window.isNull(); }));
}

void scheduleShowWindow(QWidget* window) {
    // The window may be destroyed before the queued block runs; the guard is then null and nothing
    // is shown.
    QPointer<QWidget> guard(window);
    dispatch::DispatchQueue::main().async([guard] {
        if (!guard)
            return;
        guard->show();
        guard->raise();
        guard->activateWindow();
    });
}

void SingletonWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // An ignored close leaves the window open, and it must then stay findable.
    if (event->isAccepted())
        SingletonWinControllerStorage::shared().remove(this);
}

} // namespace lv
