// The real program (runLorvane, with the library's own import and share
// packages as Lorvane installs them) with what a script on a virtual display
// needs to drive it: every 150 ms $LV_TEST_STATE gets, for each library window
// (only the one titled $LV_TEST_WINDOW when that is set), its row count, its
// first and last rows, how many are selected, where the menu bar's titles are,
// the empty state's place, the sidebar's selection, groups and name editor,
// the import sheet's face (0 hint, 1 progress, 2 result), drop zone and
// result, the entries of an open menu and the file name field of an open file
// dialog.
#include "app/app/AppMain.h"
#include "app/component/declarative/Droppable.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/import/ImportPanel.h"
#include "app/window/library/itemview/table/ItemTable.h"
#include "app/window/library/itemview/table/ItemTableCoordinator.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "app/window/library/sidebar/LibrarySidebar.h"
#include "app/window/library/sidebar/SidebarNode.h"
#include "app/window/library/sidebar/SidebarOutlineModel.h"
#include "app/window/library/sidebar/SidebarOutlineView.h"
#include "app/window/library/sidebar/SidebarOutlineViewController.h"
#include "lib/store/LvDbStore.h"
#include "app/util/tests/TestStateFile.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStackedWidget>

namespace {

using namespace lv;

QString at(const QWidget* w, QPoint local) {
    const QPoint p = w->mapToGlobal(local);
    return QStringLiteral("%1,%2").arg(p.x()).arg(p.y());
}
QString centre(const QWidget* w) {
    return at(w, w->rect().center());
}

QString state() {
    QString out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        // Only the library window asked for: the program may reopen others.
        const QString only = qEnvironmentVariable("LV_TEST_WINDOW");
        if (auto* window = qobject_cast<LibraryWindow*>(top);
            window && !only.isEmpty() && window->windowTitle() != only)
            continue;
        if (auto* window = qobject_cast<LibraryWindow*>(top); window && window->controller()) {
            out += QStringLiteral("WINDOW %1\n").arg(window->windowTitle());
            if (auto* pane = window->findChild<ItemTable*>()) {
                ItemTableCoordinator* c = pane->coordinator();
                ItemTableView* table = c->tableView();
                const QStringList ids = c->itemListDisplay();
                out += QStringLiteral("ROWS %1\n").arg(ids.size());
                const int title = table->columnOfKey(QStringLiteral("title"));
                if (!ids.isEmpty() && title >= 0)
                    for (int row : {0, int(ids.size()) - 1}) {
                        const QRect rect = table->visualRect(c->dataSource()->index(row, title));
                        out += QStringLiteral("ROW%1 %2\n")
                                   .arg(row ? QStringLiteral("LAST") : QStringLiteral("0"),
                                        at(table->viewport(), QPoint(rect.left() + 20, rect.center().y())));
                    }
                out += QStringLiteral("SELECTED %1\n").arg(table->selectedRowList().size());
                // The empty state while it shows: its centre, whether it takes
                // drops and whether a drag over it shows the hint now.
                if (QWidget* empty = pane->emptyStateView())
                    out += QStringLiteral("EMPTY %1 %2 %3\n")
                               .arg(centre(empty))
                               .arg(pane->dropZone() ? 1 : 0)
                               .arg(pane->dropZone() && pane->dropZone()->isDropping() ? 1 : 0);
            }
            // The sidebar's selection, the Groups header's add button, the
            // groups' rows and whether a name is being typed.
            if (auto* sidebar = window->findChild<LibrarySidebar*>(); sidebar && sidebar->isVisible()) {
                SidebarOutlineViewController* outline = sidebar->outline();
                SidebarOutlineView* view = outline->outlineView();
                SidebarOutlineModel* model = outline->model();
                out += QStringLiteral("SELECT %1\n").arg(outline->store().documentView().snapshot()->select.path());
                for (int r = 0; r < model->rowCount({}); ++r) {
                    const QModelIndex root = model->index(r, 0, {});
                    const SidebarNode* node = model->nodeOf(root);
                    if (!node || node->type != SidebarNode::NodeType::rootGroup)
                        continue;
                    out += QStringLiteral("GROUPS %1 %2\n")
                               .arg(at(view->viewport(), view->headerRect(root).center()),
                                    at(view->viewport(), view->addButtonRect(root).center()));
                    for (int g = 0; g < model->rowCount(root); ++g) {
                        const QModelIndex index = model->index(g, 0, root);
                        if (const SidebarNode* group = model->nodeOf(index))
                            out += QStringLiteral("GROUP %1|%2\n")
                                       .arg(group->title, at(view->viewport(), view->cellRect(index).center()));
                    }
                }
                bool editing = false;
                for (auto* e : view->findChildren<QLineEdit*>())
                    editing = editing || e->isVisible();
                out += QStringLiteral("EDITOR %1\n").arg(editing ? 1 : 0);
            }
            const QMenuBar* bar = window->menuBar();
            for (QAction* a : bar->actions())
                out += QStringLiteral("MENUBAR %1 %2\n")
                           .arg(QString(a->text()).remove(u'&'), at(bar, bar->actionGeometry(a).center()));
        }
        if (auto* panel = top->findChild<ImportPanel*>(); panel && panel->isVisible()) {
            out += QStringLiteral("SHEET %1 %2\n")
                       .arg(int(panel->model()->face()))
                       .arg(centre(panel->dropZone()));
            out += QStringLiteral("RESULT %1\n").arg(panel->resultTexts().join(u'|'));
        }
        QList<QFileDialog*> dialogs = top->findChildren<QFileDialog*>();
        if (auto* self = qobject_cast<QFileDialog*>(top))
            dialogs << self;
        for (auto* dialog : dialogs)
            if (dialog->isVisible())
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    out += QStringLiteral("FILEDIALOG %1\n").arg(centre(name));
        QList<QMessageBox*> boxes = top->findChildren<QMessageBox*>();
        if (auto* self = qobject_cast<QMessageBox*>(top))
            boxes << self;
        for (auto* box : boxes)
            if (box->isVisible())
                out += QStringLiteral("ALERT %1\n").arg(box->text());
    }
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                out += QStringLiteral("ENTRY %1|%2|%3\n")
                           .arg(a->text(), a->isEnabled() ? QStringLiteral("on") : QStringLiteral("off"),
                                at(menu, menu->actionGeometry(a).center()));
    return out;
}

void start() {
    lv::test::startStateFile(state);
}
Q_COREAPP_STARTUP_FUNCTION(start)

} // namespace

int main(int argc, char** argv) {
    return runLorvane(argc, argv);
}
