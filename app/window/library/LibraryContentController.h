#pragma once

#include "app/component/cocoa/SplitViews.h"
#include "app/window/library/PaneThicknessWriter.h"
#include "platform/reactive/Cancellable.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>
#include <vector>

namespace lv {

class LibraryActions;
class LibraryMainViewController;
class LvDbStore;

// The split of a library window: the sidebar beside the main view. Whether the
// sidebar shows and how wide the panes are is this computer's state
// (showSidebar, libraryContentThickness), shared by every library window.
class ContentSplitViewController : public LvSplitViewController {
    Q_OBJECT
public:
    static constexpr int sidebarMinimum = 130;
    static constexpr int sidebarMaximum = 500;
    static constexpr int animationMS = 200;

    ContentSplitViewController(std::shared_ptr<LvDbStore> store, LibraryActions* actions,
                               QWidget* parent = nullptr);
    ~ContentSplitViewController() override;

    QWidget* sidebar();
    LibraryMainViewController* mainView();
    bool isSidebarCollapsed() const;
    bool isAnimating() const;
    // The sidebar's width now; 0 while collapsed.
    int sidebarWidth() const;

signals:
    void sidebarWidthChanged(int width);

protected:
    void setUpItems() override;
    std::optional<double> storedThickness(const QString& identifier) const override;
    void itemDidResize(const QString& identifier, double width) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool isPaneCollapsed(QWidget* pane) const override { return pane == sidebar_ && isSidebarCollapsed(); }

private:
    void applySidebarVisibility(bool show);
    void setSidebarCollapsed(bool collapsed, bool animate);
    void storeSidebarVisibility(bool collapsed);
    void observeCollapsed();

    // Weak: the document owns the store, and a window kept past its close
    // must not keep the store alive.
    std::weak_ptr<LvDbStore> store_;
    QPointer<LibraryActions> actions_;
    std::vector<reactive::AnyCancellable> cancelBag_;
    bool toggleSidebarAnimate_ = false;
    QPointer<QWidget> sidebar_;
    QPointer<LibraryMainViewController> mainView_;
    QPointer<QVariantAnimation> animation_;
    std::optional<bool> lastCollapsed_;
    int lastSidebarWidth_ = -1;
    PaneThicknessWriter thickness_;
};

// The root content of a library window: empty until setUp() hands it the store.
class LibraryContentController : public QWidget {
    Q_OBJECT
public:
    explicit LibraryContentController(QWidget* parent = nullptr);
    void setUp(std::shared_ptr<LvDbStore> store, LibraryActions* actions);
    ContentSplitViewController* splitViewController() const { return splitViewController_; }

private:
    QPointer<ContentSplitViewController> splitViewController_;
};

} // namespace lv
