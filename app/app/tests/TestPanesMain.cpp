// The program with stand-in panes, for driving the library window on a
// virtual display before the real panes exist: a sidebar that selects all
// items or the notes, labelled item and notes views, and two preference tabs.
#include "app/app/AppMain.h"
#include "app/app/PreferenceWindow.h"
#include "app/component/cocoa/Popovers.h"
#include "app/window/library/LibraryContentController.h"
#include "app/window/library/LibraryPanes.h"
#include "app/window/library/LibraryToolbar.h"
#include "app/window/library/LibraryToolbarDocumentName.h"
#include "app/window/library/LibraryToolbarSearchField.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/itemview/table/ItemTable.h"
#include "app/window/library/itemview/table/ItemTableCoordinator.h"
#include "app/window/library/itemview/table/filedisplay/FileDisplayController.h"
#include "lib/store/LvDbStore.h"
#include "app/util/tests/TestStateFile.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QWidget* label(const QString& text) {
    auto* view = new QLabel(text);
    view->setObjectName(text);
    view->setAlignment(Qt::AlignCenter);
    return view;
}

// Where things are and how they show, written to $LV_TEST_STATE every 150 ms
// for the script that drives the program: one line per library window with
// its sidebar width, whether its preferences window shows, and each toolbar
// item and menu title at its centre on screen, enabled (1/0) and checked (1/0),
// and with the real item area the table's selection and file display.
QString state() {
    QString out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<lv::LibraryWindow*>(top);
        if (!window || !window->isVisible() || !window->controller())
            continue;
        auto* controller = window->controller();
        auto* split = controller->contentController()->splitViewController();
        QWidget* prefs = controller->preferenceWindow();
        out += QStringLiteral("WINDOW %1|sidebar=%2|prefs=%3|maximized=%4")
                   .arg(window->windowTitle())
                   .arg(split ? split->sidebarWidth() : -1)
                   .arg(prefs && prefs->isVisible() ? 1 : 0)
                   .arg(window->isMaximized() ? 1 : 0);
        const auto place = [&](const QString& id, QWidget* view) {
            if (!view || !view->isVisible())
                return;
            const QPoint c = view->mapToGlobal(view->rect().center());
            auto* button = qobject_cast<QToolButton*>(view);
            out += QStringLiteral("|%1=%2,%3,%4,%5")
                       .arg(id)
                       .arg(c.x())
                       .arg(c.y())
                       .arg(view->isEnabled() ? 1 : 0)
                       .arg(button && button->isChecked() ? 1 : 0);
        };
        auto* toolbar = controller->toolbar();
        for (const QString& id : lv::LibraryToolbar::defaultItemIdentifiers())
            place(id, toolbar->itemView(id));
        place(QStringLiteral("toolbar.panels.0"), toolbar->panelSegment(0));
        place(QStringLiteral("toolbar.panels.1"), toolbar->panelSegment(1));
        if (split && split->splitView()->count() > 1)
            place(QStringLiteral("divider"), split->splitView()->handle(1));
        // The overflow button, the items it holds, its menu (shown, entries)
        // and the panels control's entry there (enabled, checked).
        place(QStringLiteral("overflow"), toolbar->overflowButton());
        out += QStringLiteral("|overflowed=%1").arg(toolbar->overflowedItems().join(u';'));
        QMenu* overflowMenu = toolbar->overflowMenu();
        out += QStringLiteral("|overflowmenu=%1,%2")
                   .arg(overflowMenu && overflowMenu->isVisible() ? 1 : 0)
                   .arg(overflowMenu ? overflowMenu->actions().size() : 0);
        if (QAction* form = toolbar->menuFormRepresentation(QStringLiteral("toolbar.panels")))
            out += QStringLiteral("|panelsform=%1,%2").arg(form->isEnabled() ? 1 : 0).arg(form->isChecked() ? 1 : 0);
        // The search popover: shown, height, sections, hits, selected hit;
        // the name's path menu: shown, entries.
        if (auto* field = qobject_cast<lv::LibraryToolbar::SearchField*>(toolbar->searchField())) {
            int hits = 0;
            for (const auto& section : field->results())
                hits += int(section.values.size());
            const auto selected = field->selectedResult();
            out += QStringLiteral("|search=%1,%2,%3,%4,%5")
                       .arg(field->popover()->isVisible() ? 1 : 0)
                       .arg(field->popover()->height())
                       .arg(field->results().size())
                       .arg(hits)
                       .arg(selected ? QStringLiteral("%1.%2").arg(selected->section).arg(selected->item)
                                     : QStringLiteral("-"));
        }
        if (auto* holder = toolbar->itemView(QStringLiteral("toolbar.documentName")))
            if (auto* name = holder->findChild<lv::LibraryToolbar::DocumentName*>()) {
                QMenu* menu = name->pathMenu();
                out += QStringLiteral("|namemenu=%1,%2")
                           .arg(menu && menu->isVisible() ? 1 : 0)
                           .arg(menu ? menu->actions().size() : 0);
            }
        // The real item table: its selected items, the file display's file and
        // whether the display shows.
        if (auto* pane = window->findChild<lv::ItemTable*>()) {
            lv::ItemTableCoordinator* coordinator = pane->coordinator();
            lv::FileDisplayController* display = coordinator->fileDisplayController();
            const auto& assets = display->displayingAssets();
            const int at = display->displayingAssetIndex();
            out += QStringLiteral("|table=%1,%2,%3")
                       .arg(coordinator->selectedItemIDs().join(u';'))
                       .arg(at >= 0 && at < assets.size() ? assets[at].fileURL.fileName() : QStringLiteral("-"))
                       .arg(display->view()->isVisible() ? 1 : 0);
        }
        for (QAction* menu : window->menuBar()->actions()) {
            const QPoint c = window->menuBar()->mapToGlobal(window->menuBar()->actionGeometry(menu).center());
            out += QStringLiteral("|menu.%1=%2,%3,1,0").arg(menu->text()).arg(c.x()).arg(c.y());
        }
        out += QLatin1Char('\n');
    }
    return out;
}

void startStateWriter() {
    lv::test::startStateFile(state);
}
Q_COREAPP_STARTUP_FUNCTION(startStateWriter)

} // namespace

int main(int argc, char** argv) {
    using namespace lv;
    LibraryPanes::sidebar() = [](const std::shared_ptr<LvDbStore>& store, LibraryActions*) -> QWidget* {
        auto* list = new QListWidget;
        list->setObjectName(QStringLiteral("TestSidebar"));
        list->setFrameShape(QFrame::NoFrame);
        list->addItems({QStringLiteral("All Items"), QStringLiteral("Notes")});
        std::weak_ptr<LvDbStore> weak = store;
        QObject::connect(list, &QListWidget::currentRowChanged, list, [weak](int row) {
            if (auto s = weak.lock())
                s->documentView().update([row](DocumentView& view) {
                    view.select =
                        row == 1 ? DocumentView::Select::notes(QString()) : DocumentView::Select::allItems();
                });
        });
        return list;
    };
    // LV_TEST_REAL_ITEM_VIEW keeps the program's own item area.
    if (qEnvironmentVariableIsEmpty("LV_TEST_REAL_ITEM_VIEW"))
        LibraryPanes::itemView() = [](const std::shared_ptr<LvDbStore>&, LibraryActions*) {
            return label(QStringLiteral("Item view (test pane)"));
        };
    LibraryPanes::notesView() = [](const std::shared_ptr<LvDbStore>&, LibraryActions*) {
        return label(QStringLiteral("Notes view (test pane)"));
    };
    PreferenceWindow::installContentFactory([](const std::shared_ptr<LvDbStore>&) -> QWidget* {
        auto* tabs = new QTabWidget;
        tabs->addTab(label(QStringLiteral("General preferences (test pane)")), QStringLiteral("General"));
        tabs->addTab(label(QStringLiteral("Appearance preferences (test pane)")),
                     QStringLiteral("Appearance"));
        return tabs;
    });
    return runLorvane(argc, argv);
}
