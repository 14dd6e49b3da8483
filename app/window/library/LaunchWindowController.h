#pragma once

#include "app/util/SingletonWindowController.h"
#include "platform/reactive/Cancellable.h"

#include <memory>

class QLabel;
class QListWidget;
class QVBoxLayout;

namespace lv {

class LaunchStore;
class UtilWindowButton;
class UtilWindowLoading;

// The window shown while no library is open: the recent libraries, and buttons
// to open one from disk or create a new one. One at a time (singleton<>()).
class LaunchWindowController final : public SingletonWindow {
    Q_OBJECT
public:
    static inline const QString frameAutosaveName = QStringLiteral("LaunchWin");

    LaunchWindowController();
    ~LaunchWindowController() override;

    LaunchStore& store() const { return *store_; }
    // What the window shows, for tests.
    QListWidget* recentList() const { return list_; }
    QLabel* emptyLabel() const { return empty_; }
    bool isShowingLoading() const;

    void clickRecent(int row);
    void clickOpenLibrary();
    void clickNewLibrary();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void saveFrame();

    std::shared_ptr<LaunchStore> store_;
    reactive::AnyCancellable storeSub_;
    QLabel* empty_ = nullptr;
    QListWidget* list_ = nullptr;
    UtilWindowButton* openButton_ = nullptr;
    UtilWindowButton* newButton_ = nullptr;
    UtilWindowLoading* loading_ = nullptr;
    QVBoxLayout* buttons_ = nullptr;
    bool isDark_ = false;
};

} // namespace lv
