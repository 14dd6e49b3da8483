#pragma once

#include <QPointer>
#include <QWidget>

#include <typeindex>
#include <vector>

namespace lv {

// Windows that live in at most one instance (the launch window, ...): a
// process-wide storage keeps each until it closes; singleton<T>() gives the live
// one or makes it. Main thread only.
class SingletonWinControllerStorage {
public:
    static SingletonWinControllerStorage& shared();

    QWidget* find(std::type_index type) const;
    void add(QWidget* window, std::type_index type);
    // Called when a window has closed; windows not stored change nothing.
    void remove(const QWidget* window);
    int count() const;

private:
    struct Entry {
        QPointer<QWidget> window;
        std::type_index type;
    };
    std::vector<Entry> controllers_;
};

// Shows the window a main-queue turn later when `show` is set.
void scheduleShowWindow(QWidget* window);

template <class T> T* singleton(bool show) {
    auto& storage = SingletonWinControllerStorage::shared();
    T* window = static_cast<T*>(storage.find(typeid(T)));
    if (!window) {
        window = new T();
        window->setAttribute(Qt::WA_DeleteOnClose);
        storage.add(window, typeid(T));
    }
    if (show)
        scheduleShowWindow(window);
    return window;
}

// Base of single-instance windows: leaves the storage when it closes.
class SingletonWindow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void closeEvent(QCloseEvent* event) override;
};

} // namespace lv
