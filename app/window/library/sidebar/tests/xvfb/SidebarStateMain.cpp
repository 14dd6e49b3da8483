// The program itself, with one addition for the script that drives it on a
// virtual display: every 150 ms it writes to $LV_TEST_STATE where the sidebar's
// rows, header buttons and entries are on screen, and what the library's
// selection, open menu and alert are.
#include "app/app/AppMain.h"
#include "app/window/library/sidebar/LibrarySidebar.h"
#include "app/window/library/sidebar/SidebarNavigation.h"
#include "app/window/library/sidebar/SidebarOutlineModel.h"
#include "app/window/library/sidebar/SidebarOutlineView.h"
#include "app/window/library/sidebar/SidebarOutlineViewController.h"
#include "lib/store/LvDbStore.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QTimer>

namespace {

using namespace lv;

QString at(QWidget* widget, const QPoint& local) {
    const QPoint g = widget->mapToGlobal(local);
    return QStringLiteral("%1,%2").arg(g.x()).arg(g.y());
}

void writeState() {
    const QString path = qEnvironmentVariable("LV_TEST_STATE");
    if (path.isEmpty())
        return;
    QString out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        for (auto* sidebar : top->findChildren<LibrarySidebar*>()) {
            if (!sidebar->isVisible())
                continue;
            out += QStringLiteral("WINDOW %1\n").arg(top->windowTitle());
            auto* outline = sidebar->outline();
            out +=
                QStringLiteral("SELECT %1\n").arg(outline->store().documentView().snapshot()->select.path());
            auto* view = outline->outlineView();
            auto* model = outline->model();
            QWidget* port = view->viewport();
            std::function<void(const QModelIndex&)> rows = [&](const QModelIndex& parent) {
                for (int r = 0; r < model->rowCount(parent); ++r) {
                    const QModelIndex index = model->index(r, 0, parent);
                    SidebarNode* node = model->nodeOf(index);
                    const QRect rect = view->visualRect(index);
                    if (!node || rect.isEmpty())
                        continue;
                    if (node->isRoot()) {
                        if (node->type != SidebarNode::NodeType::rootBottomPadding) {
                            out += QStringLiteral("HEADER %1=%2\n").arg(node->title, at(port, rect.center()));
                            out += QStringLiteral("ADD %1=%2\n")
                                       .arg(node->title, at(port, view->addButtonRect(index).center()));
                            out += QStringLiteral("HIDE %1=%2,%3\n")
                                       .arg(node->title, at(port, view->expandButtonRect(index).center()))
                                       .arg(outline->isExpanded(node) ? 1 : 0);
                        }
                    } else {
                        out += QStringLiteral("ROW %1=%2,%3,%4,%5\n")
                                   .arg(node->title, at(port, view->cellRect(index).center()))
                                   .arg(view->selectionModel()->isSelected(index) ? 1 : 0)
                                   .arg(node->badge)
                                   .arg(outline->isExpanded(node) ? 1 : 0);
                    }
                    rows(index);
                }
            };
            rows({});
            auto* nav = sidebar->navigation();
            for (const auto& item : nav->model().items())
                out += QStringLiteral("NAV %1=%2,%3,%4\n")
                           .arg(item.titleKey, at(nav, nav->rowRect(item.entry).center()))
                           .arg(item.selected ? 1 : 0)
                           .arg(item.enabled ? 1 : 0);
            bool editing = false;
            for (auto* e : view->findChildren<QLineEdit*>())
                editing = editing || e->isVisible();
            out += QStringLiteral("EDITOR %1\n").arg(editing ? 1 : 0);
            out += QStringLiteral("RING %1\n").arg(view->temporaryHightlightRect().isEmpty() ? 0 : 1);
        }
    }
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                out += QStringLiteral("MENU %1=%2,%3\n")
                           .arg(a->objectName(), at(menu, menu->actionGeometry(a).center()))
                           .arg(a->isEnabled() ? 1 : 0);
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
            out += QStringLiteral("ALERT %1\n").arg(box->text());
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(out.toUtf8());
        file.commit();
    }
}

void startStateWriter() {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, writeState);
    timer->start(150);
}
Q_COREAPP_STARTUP_FUNCTION(startStateWriter)

} // namespace

int main(int argc, char** argv) {
    return lv::runLorvane(argc, argv);
}
