#pragma once

#include <QWidget>

#include <memory>

namespace lv {

class LibraryActions;
class LvDbStore;
class SidebarNavigation;
class SidebarOutlineViewController;

// The left pane of a library window: the navigation entries above the outline of
// groups, smart groups and tags.
class LibrarySidebar : public QWidget {
    Q_OBJECT
public:
    LibrarySidebar(std::shared_ptr<LvDbStore> store, LibraryActions* actions, QWidget* parent = nullptr);

    SidebarNavigation* navigation() const { return navigation_; }
    SidebarOutlineViewController* outline() const { return outline_; }

    // Makes every library window's sidebar pane one of these.
    static void install();

private:
    SidebarNavigation* navigation_;
    SidebarOutlineViewController* outline_;
};

} // namespace lv
