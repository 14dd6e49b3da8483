/*
 * Stacks the navigation rows over the outline in one column, gives both the same store, and paints
 * the pane's background from the current theme. The factory set by install() builds such a pane
 * from the store and actions it is handed, so panes made through it are of this kind only after
 * install() has run.
 */
#include "app/window/library/sidebar/LibrarySidebar.h"

#include "app/themes/LvTheme.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/LibraryPanes.h"
#include "app/window/library/sidebar/SidebarNavigation.h"
#include "app/window/library/sidebar/SidebarOutlineViewController.h"
#include "lib/prefs/UIThemeUser.h"

#include <QVBoxLayout>

namespace lv {

LibrarySidebar::LibrarySidebar(std::shared_ptr<LvDbStore> store, LibraryActions* actions, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("LibrarySidebar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    navigation_ = new SidebarNavigation(store, this);
    // The navigation copied the store pointer first; moving it any earlier would leave the
    // navigation with a null store.
    outline_ = new SidebarOutlineViewController(std::move(store), actions, nullptr, this);
    column->addWidget(navigation_);
    column->addWidget(outline_, 1);
    setAutoFillBackground(true);
    useUITheme<LvTheme>(this, [](LibrarySidebar* self, const LvTheme& theme) {
        QPalette p = self->palette();
        p.setColor(QPalette::Window, theme.library().sidebar.background);
        self->setPalette(p);
        self->update();
    });
}

void LibrarySidebar::install() {
    LibraryPanes::sidebar() = [](const std::shared_ptr<LvDbStore>& store,
                                 LibraryActions* actions) -> QWidget* {
        return new LibrarySidebar(store, actions);
    };
}

} // namespace lv
