// The program itself, with one addition for the script that drives it on a
// virtual display: every 150 ms it writes to $LV_TEST_STATE where the sidebar's
// rows, header buttons and entries and the item table's rows are on screen,
// what the library's selection, open menu, alert and colour popover are, which
// items the store has in each group and tag and the tags' stored colours,
// where the outline's last drop came from, the keyword list's values and the
// items' stored keywords, and the query editor's rows: their pop-ups, value
// fields and add buttons.
#include "app/app/AppMain.h"
#include "app/component/declarative/CustomTextField.h"
#include "app/util/tests/TestStateFile.h"
#include "app/window/library/filter/FilterList.h"
#include "app/window/library/filter/ItemTableFilterbar.h"
#include "app/window/library/filter/KeywordFilterList.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "app/window/library/itemview/table/queryeditor/QueryEditor.h"
#include "app/window/library/itemview/table/queryeditor/QueryEditorModel.h"
#include "app/window/library/itemview/table/queryeditor/QueryRuleEditorNS.h"
#include "app/window/library/itemview/table/queryeditor/RuleEditorView.h"
#include "app/window/library/sidebar/LibrarySidebar.h"
#include "app/window/library/sidebar/SidebarNavigation.h"
#include "app/window/library/sidebar/SidebarOutlineModel.h"
#include "app/window/library/sidebar/SidebarOutlineView.h"
#include "app/window/library/sidebar/SidebarOutlineViewController.h"
#include "lib/records/DbItem.h"
#include "lib/store/LvDbStore.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDateEdit>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QToolButton>

namespace {

using namespace lv;

// Turns a point inside a widget into screen coordinates written as "x,y". For a widget whose
// corner is at 100,50 on screen, the local point 5,6 becomes "105,56". The comma matters to the
// reader: in a line such as ROW the first two values are the point and the flags come after it.
QString at(QWidget* widget, const QPoint& local) {
    const QPoint g = widget->mapToGlobal(local);
    return QStringLiteral("%1,%2").arg(g.x()).arg(g.y());
}

// The source and the formats of the outline's last drop.
QString lastDrop;

// Event filter for an outline's viewport. It notes each drop in lastDrop before the viewport gets
// the event.
class DropWatcher : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            // Qt gives a null source when the drag began in another application, and that is
            // written as "outside". Otherwise the class name of the widget that started the drag
            // is kept.
            const QObject* source = drop->source();
            lastDrop = QStringLiteral("%1 %2").arg(
                source ? QString::fromLatin1(source->metaObject()->className()) : QStringLiteral("outside"),
                drop->mimeData()->formats().join(u' '));
        }
        // The base filter returns false, so the drop still reaches the viewport and is handled as
        // usual.
        return QObject::eventFilter(watched, event);
    }
};

// The channels are fractions from 0 to 1, and the result has the form "#rrggbb": red 1, green 0,
// blue 0 gives "#ff0000".
QString colorName(const DbColor& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue)).name();
}

// Builds the whole text anew on each call, one fact per line: a keyword, mostly followed by a
// name, "=" and the values. It only reads widgets and store, apart from the drop watcher it
// installs. What can't be found or isn't visible is mostly left out, so a missing line carries
// meaning too.
QString state() {
    QString out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        for (auto* sidebar : top->findChildren<LibrarySidebar*>()) {
            if (!sidebar->isVisible())
                continue;
            // Lines from here up to the next WINDOW belong to this sidebar's window. MENU, ALERT,
            // POPOVER and DIALOG are written after all windows and are tied to none.
            out += QStringLiteral("WINDOW %1\n").arg(top->windowTitle());
            auto* outline = sidebar->outline();
            out +=
                QStringLiteral("SELECT %1\n").arg(outline->store().documentView().snapshot()->select.path());
            auto* view = outline->outlineView();
            auto* model = outline->model();
            QWidget* port = view->viewport();
            // The property marks a viewport that already has its watcher. Since this code runs
            // again and again, each pass would otherwise add one more filter. The watcher is a
            // child of the viewport and is deleted with it.
            if (!port->property("lvWatched").toBool()) {
                port->setProperty("lvWatched", true);
                port->installEventFilter(new DropWatcher(port));
            }
            // Empty until the first drop. The value is shared, so with several windows each one
            // repeats the latest drop on any of them.
            out += QStringLiteral("LASTDROP %1\n").arg(lastDrop);
            // A point below the rows, where a click selects nothing.
            out += QStringLiteral("OUTLINE empty=%1\n")
                       .arg(at(port, QPoint(port->width() / 2, port->height() - 4)));
            // What the store holds, whatever the outline shows.
            auto& store = outline->store();
            for (const DbGroup& g : store.group().snapshot()->payload) {
                // Sorted, so that the same members always give the same line and two states can be
                // compared as text.
                QStringList ids(g.items.cbegin(), g.items.cend());
                ids.sort();
                out += QStringLiteral("GROUPITEMS %1=%2\n").arg(g.name, ids.join(u' '));
            }
            for (const DbTag& t : store.tag().snapshot()->payload) {
                QStringList ids(t.items.cbegin(), t.items.cend());
                ids.sort();
                out += QStringLiteral("TAGITEMS %1=%2\n").arg(t.name, ids.join(u' '));
                out += QStringLiteral("TAGCOLOR %1=%2\n").arg(t.name, colorName(t.color));
            }
            const QModelIndex pinnedRoot = view->pinnedRoot();
            // No PINNED line means that no header is pinned at the moment.
            if (pinnedRoot.isValid())
                out += QStringLiteral("PINNED %1=%2\n")
                           .arg(model->nodeOf(pinnedRoot)->title,
                                at(port, view->headerRect(pinnedRoot).center()));
            // Walks the tree depth first, each parent before its children. It is a std::function
            // because the lambda has to call itself by name.
            std::function<void(const QModelIndex&)> rows = [&](const QModelIndex& parent) {
                for (int r = 0; r < model->rowCount(parent); ++r) {
                    const QModelIndex index = model->index(r, 0, parent);
                    SidebarNode* node = model->nodeOf(index);
                    const QRect rect = view->visualRect(index);
                    // Leaving here skips the children as well, since the recursive call stands at
                    // the end of the loop body. Unlike the item table below, only an empty
                    // rectangle is left out; there is no test that the point lies inside the
                    // viewport.
                    if (!node || rect.isEmpty())
                        continue;
                    if (node->isRoot()) {
                        // The padding root at the bottom has no header or buttons to report.
                        if (node->type != SidebarNode::NodeType::rootBottomPadding) {
                            // Taken from headerRect() and not from the row's own rectangle,
                            // because a pinned header is drawn at the top of the viewport while
                            // its row has scrolled away.
                            out += QStringLiteral("HEADER %1=%2\n")
                                       .arg(node->title, at(port, view->headerRect(index).center()));
                            // The point is written whether or not the button is showing. The view
                            // ties its header buttons to hovering, so a script should move the
                            // mouse onto the header before it clicks.
                            out += QStringLiteral("ADD %1=%2\n")
                                       .arg(node->title, at(port, view->addButtonRect(index).center()));
                            out += QStringLiteral("HIDE %1=%2,%3\n")
                                       .arg(node->title, at(port, view->expandButtonRect(index).center()))
                                       .arg(outline->isExpanded(node) ? 1 : 0);
                        }
                    } else {
                        // The values are x, y, selected, badge and expanded. "ROW
                        // Reading=120,84,1,3,0" is a selected, collapsed row with badge 3 whose
                        // cell is centred on 120,84.
                        out += QStringLiteral("ROW %1=%2,%3,%4,%5\n")
                                   .arg(node->title, at(port, view->cellRect(index).center()))
                                   .arg(view->selectionModel()->isSelected(index) ? 1 : 0)
                                   .arg(node->badge)
                                   .arg(outline->isExpanded(node) ? 1 : 0);
                        // The colour the outline holds for the node, in the same "#rrggbb" form as
                        // TAGCOLOR from the store, so the two can be compared directly.
                        if (node->color)
                            out += QStringLiteral("DOT %1=%2\n").arg(node->title, node->color->name());
                    }
                    rows(index);
                }
            };
            // An invalid index stands for the invisible root, so the walk starts at the top-level
            // rows.
            rows({});
            auto* nav = sidebar->navigation();
            // Entries are named by their title key, not by the text on screen. The two flags are
            // selected and enabled.
            for (const auto& item : nav->model().items())
                out += QStringLiteral("NAV %1=%2,%3,%4\n")
                           .arg(item.titleKey, at(nav, nav->rowRect(item.entry).center()))
                           .arg(item.selected ? 1 : 0)
                           .arg(item.enabled ? 1 : 0);
            // The item table's rows on screen, by item id: title cell, selected.
            for (auto* table : top->findChildren<ItemTableView*>()) {
                if (!table->isVisible() || !table->dataSource())
                    continue;
                const QStringList& ids = table->dataSource()->itemListDisplay();
                // The count covers the whole displayed list, while TABLEROW lines are written just
                // for rows that can be clicked now.
                out += QStringLiteral("TABLE count=%1\n").arg(ids.size());
                // If there is no title column, a negative answer becomes 0 and the first column is
                // used.
                const int title = std::max(0, table->columnOfKey(QStringLiteral("title")));
                for (int r = 0; r < ids.size(); ++r) {
                    const QRect cell = table->visualRect(table->model()->index(r, title));
                    // The centre is where a script would click, so a row cut off at the edge
                    // counts only while its centre shows. In a viewport 200 high, a row 24 high
                    // starting at 190 has its centre at 201 and is left out.
                    if (cell.isEmpty() || !table->viewport()->rect().contains(cell.center()))
                        continue;
                    out += QStringLiteral("TABLEROW %1=%2,%3\n")
                               .arg(ids[r], at(table->viewport(), cell.center()))
                               .arg(table->selectedRowList().contains(r) ? 1 : 0);
                }
            }
            // The query editor: row count, then per row its pop-ups (row.n),
            // its value field and its add button; Save and Search.
            for (auto* panel : top->findChildren<QueryEditor*>()) {
                if (!panel->isVisible())
                    continue;
                auto& rows = panel->model().ruleEditor().editor();
                // Counted by the editor's model, so it includes rows whose line is hidden and
                // which get no lines of their own below.
                out += QStringLiteral("QUERY rows=%1\n").arg(rows.numberOfRows());
                out += QStringLiteral("QUERY shrunk=%1\n").arg(panel->isShrunk() ? 1 : 0);
                for (int r = 0; r < rows.numberOfRows(); ++r) {
                    QWidget* line = panel->rulesView()->lineOfRow(r);
                    if (!line || !line->isVisible())
                        continue;
                    // Numbers the pop-ups within one row, both from 0: "QPOP 2.1" is the second
                    // pop-up of the third row.
                    int n = 0;
                    for (auto* popup : line->findChildren<QComboBox*>(QStringLiteral("RulePopup")))
                        out += QStringLiteral("QPOP %1.%2=%3,%4\n")
                                   .arg(r)
                                   .arg(n++)
                                   .arg(at(popup, popup->rect().center()), popup->currentText());
                    // The date field has to be tried first. A QDateEdit contains a QLineEdit of
                    // its own, which the text search would otherwise find. Dates are written year
                    // first, as in 2024-03-05. A row with neither field visible has no QFIELD
                    // line.
                    if (auto* date = line->findChild<QDateEdit*>(); date && date->isVisible())
                        out += QStringLiteral("QFIELD %1=%2,%3\n")
                                   .arg(r)
                                   .arg(at(date, date->rect().center()),
                                        date->date().toString(QStringLiteral("yyyy-MM-dd")));
                    else if (auto* text = line->findChild<QLineEdit*>(); text && text->isVisible())
                        out += QStringLiteral("QFIELD %1=%2,%3\n")
                                   .arg(r)
                                   .arg(at(text, text->rect().center()), text->text());
                    if (auto* add = line->findChild<QToolButton*>(QStringLiteral("RuleAdd")))
                        out += QStringLiteral("QADD %1=%2\n").arg(r).arg(at(add, add->rect().center()));
                }
                // These are object names. A button that isn't found is left out, but one that is
                // found is written without a check that it is visible.
                for (const char* button : {"QueryEditorSave", "QueryEditorSearch", "QueryEditorHeader"})
                    if (auto* b = panel->findChild<QWidget*>(QLatin1String(button)))
                        out += QStringLiteral("QBUTTON %1=%2\n")
                                   .arg(QLatin1String(button), at(b, b->rect().center()));
            }
            // The toolbar's filter toggle, the filter bar and what it wrote.
            if (auto* toggle = top->findChild<QWidget*>(QStringLiteral("toolbar.filterItem"));
                toggle && toggle->isVisible())
                out += QStringLiteral("TOOL filter=%1\n").arg(at(toggle, toggle->rect().center()));
            if (auto* toggle = top->findChild<QWidget*>(QStringLiteral("toolbar.itemKeyword"));
                toggle && toggle->isVisible())
                out += QStringLiteral("TOOL keyword=%1\n").arg(at(toggle, toggle->rect().center()));
            // The keyword list's values on screen, whether one is being
            // renamed, and each loaded item's keywords in the store.
            for (auto* keywords : top->findChildren<KeywordFilterList*>()) {
                if (!keywords->isVisible())
                    continue;
                auto& list = keywords->list().coordinator();
                auto* collection = list.collectionView();
                auto* data = list.dataSource();
                for (int s = 0; s < data->numberOfSections(); ++s)
                    for (int i = 0; i < data->numberOfItems(s); ++i) {
                        // The data source counts by section and item, so the pair is turned into a
                        // model index before the view is asked for its place. As with the table,
                        // only a cell whose centre is in the viewport is listed.
                        const QRect cell = collection->visualRect(data->indexFor({s, i}));
                        if (!cell.isEmpty() && collection->viewport()->rect().contains(cell.center()))
                            out += QStringLiteral("KEYWORD %1=%2\n")
                                       .arg(data->getSafeValue({s, i}).value_or(QString()),
                                            at(collection->viewport(), cell.center()));
                    }
                bool renaming = false;
                for (auto* e : collection->findChildren<QLineEdit*>())
                    renaming = renaming || e->isVisible();
                out += QStringLiteral("KEYEDITOR %1\n").arg(renaming ? 1 : 0);
            }
            {
                // One snapshot serves the whole loop, so both iterators belong to the same cache
                // even if the store publishes a new one. The block around it keeps this name apart
                // from the outline view, which is used again below.
                const auto view = outline->store().documentView().snapshot();
                for (auto it = view->itemCache.cbegin(); it != view->itemCache.cend(); ++it)
                    if (it.value())
                        out += QStringLiteral("ITEMKEYWORDS %1=%2\n")
                                   .arg(it.key(), it.value()->keywords().join(u','));
            }
            for (auto* bar : top->findChildren<ItemTableFilterbar*>()) {
                if (!bar->isVisible())
                    continue;
                QWidget* field = bar->textField();
                out += QStringLiteral("FILTER text=%1\n").arg(at(field, field->rect().center()));
                // The three day buttons by position, each with its point and whether it looks
                // selected. What was stored is written separately in the STORED lines, so a script
                // can tell the button's state from the store's.
                for (int i = 0; i < 3; ++i)
                    out += QStringLiteral("FILTER day%1=%2,%3\n")
                               .arg(i)
                               .arg(at(bar->button(i), bar->button(i)->rect().center()))
                               .arg(bar->button(i)->isSelected() ? 1 : 0);
            }
            const auto transient = outline->store().transientUIState().snapshot();
            out += QStringLiteral("STORED show=%1\n").arg(transient->tableShowFilter ? 1 : 0);
            out += QStringLiteral("STORED text=%1\n").arg(transient->tableTextFilter);
            // "none" means that no day filter is set, which differs from a stored 0. Numbers are
            // written without decimals, so 7.0 becomes "7".
            out += QStringLiteral("STORED days=%1\n")
                       .arg(transient->tableDayFilter ? QString::number(*transient->tableDayFilter, 'f', 0)
                                                      : QStringLiteral("none"));
            // Visibility decides, because a closed title editor remains a child of the view until
            // its deferred deletion.
            bool editing = false;
            for (auto* e : view->findChildren<QLineEdit*>())
                editing = editing || e->isVisible();
            out += QStringLiteral("EDITOR %1\n").arg(editing ? 1 : 0);
            out += QStringLiteral("RING %1\n").arg(view->temporaryHightlightRect().isEmpty() ? 0 : 1);
        }
    }
    // Only the active popup is looked at: with a submenu open, that is the submenu and not its
    // parent. The cast drops popups that aren't menus, such as a combo box's list. Actions are
    // named by object name, with their enabled flag last.
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                out += QStringLiteral("MENU %1=%2,%3\n")
                           .arg(a->objectName(), at(menu, menu->actionGeometry(a).center()))
                           .arg(a->isEnabled() ? 1 : 0);
    // Alerts, popovers and dialogs are windows of their own, so they are looked for among the
    // top-level widgets and not inside a library window.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // A notice (the share's reveal finding no file manager) asks nothing.
        if (auto* box = qobject_cast<QMessageBox*>(top);
            box && box->isVisible() && box->windowModality() != Qt::NonModal)
            out += QStringLiteral("ALERT %1\n").arg(box->text());
        // The colour popover and its wells of colours (basic, then custom).
        if (top->objectName() == QStringLiteral("ColorPopover") && top->isVisible()) {
            out += QStringLiteral("POPOVER %1\n").arg(at(top, top->rect().center()));
            // The picker is searched for as a child of the popover, and PICKED gives its current
            // colour as "#rrggbb".
            if (auto* picker = top->findChild<QColorDialog*>())
                out += QStringLiteral("PICKED %1\n").arg(picker->currentColor().name());
            int n = 0;
            // The wells are a private Qt class without a public header, so they are recognised by
            // class name, with or without the namespace. Hidden wells don't use up a number. The
            // values are the top left corner, width and height, from which a script can work out
            // the place of a single colour.
            for (QWidget* well : top->findChildren<QWidget*>())
                if ((well->inherits("QWellArray") || well->inherits("QtPrivate::QWellArray")) &&
                    well->isVisible())
                    out += QStringLiteral("WELL %1=%2,%3,%4\n")
                               .arg(n++)
                               .arg(at(well, QPoint(0, 0)))
                               .arg(well->width())
                               .arg(well->height());
        }
        // Message boxes are kept out because the blocking ones are written as ALERT. The class
        // name tells a script which dialog is open.
        if (auto* dialog = qobject_cast<QDialog*>(top);
            dialog && dialog->isVisible() && !qobject_cast<QMessageBox*>(top))
            out += QStringLiteral("DIALOG %1\n").arg(QString::fromLatin1(top->metaObject()->className()));
    }
    return out;
}

// Hands state() over as the function that supplies the file's text; nothing is collected here.
void startStateWriter() {
    test::startStateFile(state);
}
// Qt runs this while the application object is being constructed, before any widget can exist.
// That is how the writer gets started without a call in main().
Q_COREAPP_STARTUP_FUNCTION(startStateWriter)

} // namespace

// Adds nothing of its own: the arguments go through unchanged, and the program's result becomes
// the exit code.
int main(int argc, char** argv) {
    return lv::runLorvane(argc, argv);
}
