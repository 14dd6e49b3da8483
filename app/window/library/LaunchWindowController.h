#pragma once

#include "app/util/SingletonWindowController.h"
#include "platform/reactive/Cancellable.h"

#include <memory>

class QLabel;
class QVBoxLayout;

namespace lv {

class LaunchStore;
class UtilWindowButton;
class UtilWindowLoading;
class ViewContentList;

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
    ViewContentList* recentList() const { return list_; }
    // The empty list's text; null until the list was first empty.
    QLabel* emptyLabel() const;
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
    ViewContentList* list_ = nullptr;
    QStringList shown_; // the recents on the list
    UtilWindowButton* openButton_ = nullptr;
    UtilWindowButton* newButton_ = nullptr;
    UtilWindowLoading* loading_ = nullptr;
    QVBoxLayout* buttons_ = nullptr;
    bool isDark_ = false;
};

} // namespace lv
