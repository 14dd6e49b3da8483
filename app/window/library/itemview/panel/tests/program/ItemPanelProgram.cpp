// The real program (runLorvane, every pane installed as in Lorvane) with what a
// script on a virtual display needs to drive the item panel and the author and
// source lists: every 200 ms $LV_TEST_STATE gets the places to click (sidebar
// entries, table rows, list values, tabs, toolbar, note tasks, attached
// files, menu entries) and what the library holds now (selection filter, item
// type, note text, author values, attached files, the notes view's open note). With "--make <package>" it writes the
// test library instead: three items with authors and sources, two files and a
// note with two tasks on the first (and with "--math" after it, a note with
// formulas on the third).
#include "app/app/AppMain.h"
#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/import/ImportPanel.h"
#include "app/window/library/itemview/panel/AssetPanel.h"
#include "app/window/library/itemview/panel/AttributeEditorView.h"
#include "app/window/library/itemview/panel/AttributeFilterList.h"
#include "app/window/library/itemview/panel/DetailEditorCoordinator.h"
#include "app/window/library/itemview/panel/DetailPanel.h"
#include "app/window/library/itemview/panel/DetailToolbar.h"
#include "app/window/library/itemview/panel/ItemPanel.h"
#include "app/window/library/itemview/panel/ItemPanelToolbarButton.h"
#include "app/window/library/itemview/panel/NotePanel.h"
#include "app/window/library/itemview/panel/NotePanelList.h"
#include "app/component/noteeditor/NoteLayout.h"
#include "app/component/noteeditor/text/ImageAttachmentCell.h"
#include "app/window/library/itemview/panel/OverviewPanel.h"
#include "app/component/cocoa/TrackingRatingView.h"
#include "app/window/library/itemview/panel/GroupTagMenus.h"
#include "app/window/library/itemview/panel/QuickNoteSheet.h"
#include "app/window/library/itemview/table/ItemTable.h"
#include "app/window/library/itemview/table/ItemTableCoordinator.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "app/component/noteeditor/NoteEditorController.h"
#include "app/window/library/noteview/LibraryNoteViewController.h"
#include "app/window/library/sidebar/SidebarNavigation.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/ops/AssetModule.h"
#include "lib/ops/tests/OpsTestSupport.h"
#include "lib/records/DbItem.h"
#include "lib/store/LvDbError.h"
#include "lib/store/LvDbStore.h"
#include "platform/dispatch/MainLoop.h"
#include "app/util/tests/TestStateFile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QScrollBar>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTextCursor>
#include <QToolButton>
#include <QWidgetAction>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using namespace lv;

// Gives "x y" on the screen, or a single "-" for a widget that is null or hidden, so callers can
// pass what they found without checking. A local point is in w's own coordinates; without one the
// centre is used.
QString at(QWidget* w, std::optional<QPoint> local = std::nullopt) {
    if (!w || !w->isVisible())
        return QStringLiteral("-");
    const QPoint c = w->mapToGlobal(local.value_or(w->rect().center()));
    return QStringLiteral("%1 %2").arg(c.x()).arg(c.y());
}

// Sorting a copy keeps the text stable between two readings when the values come from a set
// without a fixed order.
QString sorted(QStringList values) {
    values.sort();
    return values.join(u',');
}

// Builds the whole text from the live widgets and the store at each call and keeps nothing between
// calls. It runs at any moment of the program's life, so each part checks that its widget exists
// and writes no lines if not. The parts for each window come first, then the popups, which are
// top-level widgets of their own.
QString state() {
    QString out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<LibraryWindow*>(top);
        if (!window || !window->isVisible())
            continue;
        out += QStringLiteral("WINDOW %1\n").arg(window->windowTitle());
        if (auto* nav = window->findChild<SidebarNavigation*>()) {
            using E = SidebarNavigationModel::Entry;
            // An entry without a row has an empty rectangle and gets no NAV line, rather than a
            // place that would click something else.
            for (const auto& [entry, name] : {std::pair{E::allItems, "allItems"}, std::pair{E::author, "author"},
                                              std::pair{E::source, "source"}})
                if (const QRect r = nav->rowRect(entry); !r.isEmpty())
                    out += QStringLiteral("NAV %1 %2\n").arg(QLatin1String(name), at(nav, r.center()));
        }
        if (auto* notesView = window->findChild<LibraryNoteViewController*>();
            notesView && notesView->isVisible() && notesView->noteEditor()) {
            // The note's line breaks become "|" because a state entry is one line. "-" means the
            // editor has no note open.
            const auto& open = notesView->noteEditor()->editingNote();
            out += QStringLiteral("NOTESVIEW %1\n")
                       .arg(open ? QString(open->content).replace(u'\n', u'|') : QStringLiteral("-"));
        }
        // Filled from the item table. A window without one leaves it null and skips the store's
        // lines further down. The shared pointer keeps the store alive while this window is being
        // described.
        std::shared_ptr<LvDbStore> store;
        if (auto* pane = window->findChild<ItemTable*>()) {
            ItemTableCoordinator* c = pane->coordinator();
            store = c->store();
            ItemTableView* table = c->tableView();
            // The ids come in display order, so ids[r] belongs to row r of the data source.
            const QStringList ids = c->itemListDisplay();
            const int title = table->columnOfKey(QStringLiteral("title"));
            const int date = table->columnOfKey(QStringLiteral("date"));
            // A negative column means that the table doesn't have it. Without a title column no
            // rows are written; without a date column only the year stays empty.
            for (int r = 0; r < ids.size() && title >= 0; ++r) {
                const QModelIndex cell = c->dataSource()->index(r, title);
                const QRect rect = table->visualRect(cell);
                out += QStringLiteral("ROW %1 %2\n").arg(ids[r], at(table->viewport(), rect.center()));
                // Rows of imported items, whose ids nobody knows, by title and year.
                out += QStringLiteral("TITLEROW %1|%2 %3\n")
                           .arg(cell.data().toString(),
                                date >= 0 ? c->dataSource()->index(r, date).data().toString() : QString(),
                                at(table->viewport(), rect.center()));
            }
        }
        QMenuBar* bar = window->menuBar();
        // Menu titles are written without the "&" of their shortcut letter, so "&File" is found as
        // "File".
        for (QAction* a : bar->actions())
            out += QStringLiteral("MENUBAR %1 %2\n")
                       .arg(QString(a->text()).remove(u'&'), at(bar, bar->actionGeometry(a).center()));
        // The import sheet: its face (0 hint, 1 progress, 2 result), the place of
        // its "Choose Files…" button, its result rows; an open file dialog's name field.
        if (auto* sheet = window->findChild<ImportPanel*>(); sheet && sheet->isVisible()) {
            // Two dashes stand in for x and y, so the IMPORT line keeps its number of words while
            // no button shows. The button is found by its localized text, which works in whatever
            // language the program runs.
            QString choose = QStringLiteral("- -");
            for (auto* button : sheet->findChildren<QPushButton*>())
                if (button->isVisible() && button->text() == localizedString(QStringLiteral("Choose Files…")))
                    choose = at(button);
            out += QStringLiteral("IMPORT %1 %2\n").arg(int(sheet->model()->face())).arg(choose);
            out += QStringLiteral("IMPORTRESULT %1\n").arg(sheet->resultTexts().join(u'|'));
        }
        // "fileNameEdit" is the object name in Qt's own file dialog. A dialog drawn by the desktop
        // has no such child and gives no line.
        for (auto* dialog : window->findChildren<QFileDialog*>())
            if (dialog->isVisible())
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    out += QStringLiteral("FILEDIALOG %1\n").arg(at(name));
        if (auto* list = window->findChild<AttributeFilterList*>(); list && list->isVisible()) {
            auto& c = list->list().coordinator();
            auto* view = c.collectionView();
            for (int s = 0; s < c.dataSource()->numberOfSections(); ++s)
                for (int i = 0; i < c.dataSource()->numberOfItems(s); ++i) {
                    const QModelIndex index = c.dataSource()->indexFor({s, i});
                    // A value can itself contain spaces, so the place is what ends the line. Both
                    // parts are filled in by one arg call: a "%2" inside a value is then left as
                    // it is, where chained calls would replace it.
                    out += QStringLiteral("VALUE %1 %2\n")
                               .arg(index.data().toString(), at(view->viewport(), view->visualRect(index).center()));
                }
        }
        if (auto* panel = window->findChild<ItemPanel*>()) {
            // State and tab are written as the numbers of their enum values, so reordering either
            // enum changes what a script reads here.
            out += QStringLiteral("PANEL %1 %2\n").arg(int(panel->shownState())).arg(int(panel->shownTab()));
            out += QStringLiteral("PANELWIDTH %1\n").arg(panel->width());
            out += QStringLiteral("READONLY %1\n").arg(DevicePreference::shared().payload().readOnlyDetailPanel);
            // The second number tells whether the tab can be clicked; a tab without a button is
            // passed over.
            for (const ItemPanel::Tab tab : ItemPanel::tabs())
                if (ItemPanelToolbarButton* b = panel->tabButton(tab))
                    out += QStringLiteral("TAB %1 %2 %3\n").arg(int(tab)).arg(b->isEnabled() ? 1 : 0).arg(at(b));
            // The casts of tabView() here and below choose the lines by the panel now shown, so a
            // script sees the controls of the current tab only.
            if (auto* detail = qobject_cast<DetailPanel*>(panel->tabView())) {
                DetailToolbar* toolbar = detail->toolbar();
                // This is the text on screen. DOCTYPE further down gives the type that the store's
                // view holds, so the two can be compared after a change.
                out += QStringLiteral("TYPE %1\n").arg(toolbar->typeLabel()->text());
                out += QStringLiteral("TYPEAREA %1\n").arg(at(toolbar->typeLabel()));
                out += QStringLiteral("READMODE %1\n").arg(at(toolbar->readModeButton()));
                // The detail editor's rows: whether each is edited, where its text is.
                if (auto* editor = detail->findChild<DetailEditorCoordinator*>()) {
                    // The outer loops run over the editor's keys, which puts the lines in the
                    // order of its sections; the widgets are then searched for the visible row of
                    // each key.
                    for (const auto& section : editor->sections())
                        for (const auto& key : section)
                            for (auto* row : detail->findChildren<AttributeEditorView*>())
                                if (row->attribute() == key && row->isVisible()) {
                                    // The cast gives both branches one type: two pointers to
                                    // different widget classes have no common type for "?:".
                                    QWidget* text = row->multilineText() ? static_cast<QWidget*>(row->multilineText())
                                                                         : row->singlelineText();
                                    // The point 12,10 lies near the text's top left corner, so a
                                    // click lands on the first line even when the field is tall.
                                    // The number before it is 1 while the row is being edited.
                                    out += QStringLiteral("EDITROW %1 %2 %3\n")
                                               .arg(key.rawValue)
                                               .arg(row->isEditing() ? 1 : 0)
                                               .arg(at(text, QPoint(12, 10)));
                                    // Just the rows that have a resizer get these lines. The
                                    // height lets a script check what dragging the resizer did.
                                    if (row->resizer()) {
                                        out += QStringLiteral("RESIZER %1 %2\n").arg(key.rawValue, at(row->resizer()));
                                        out += QStringLiteral("ROWHEIGHT %1 %2\n").arg(key.rawValue).arg(row->height());
                                    }
                                }
                }
            }
            // The overview: what its rows show, where its controls are.
            if (auto* overview = qobject_cast<OverviewPanel*>(panel->tabView())) {
                // Tags keep the order in which the view shows them, unlike the sorted lists
                // elsewhere in this text.
                QStringList tags;
                for (const DbTag& tag : overview->tagView()->tags())
                    tags << tag.name;
                // Fields are parted by "|" since names and citations contain spaces. The three
                // texts go in with one arg call, so a "%" sign in a citation can't be taken for a
                // placeholder.
                out += QStringLiteral("OVERVIEW %1|%2|%3|%4|%5\n")
                           .arg(int(overview->currentFlagState()))
                           .arg(overview->ratingView()->value())
                           .arg(overview->groupLabel()->text(), tags.join(u','),
                                overview->citationLabel()->front()->text());
                out += QStringLiteral("OVFLAGAT %1\n").arg(at(overview->flagButton()));
                TrackingRatingView* stars = overview->ratingView();
                // Aims at the middle of the fourth star, counted from the left edge: with a
                // contentSize of 16, x is 56, halfway between 48 and 64.
                out += QStringLiteral("OVSTAR4AT %1\n")
                           .arg(at(stars, QPoint(int(3.5 * stars->contentSize()), stars->height() / 2)));
                // Six pixels from the left edge rather than the centre, because the label can be
                // much wider than its text. The tag view's point below is near its top left corner
                // for the same reason.
                out += QStringLiteral("OVGROUPAT %1\n").arg(at(overview->groupLabel(), QPoint(6, overview->groupLabel()->height() / 2)));
                out += QStringLiteral("OVTAGSAT %1\n").arg(at(overview->tagView(), QPoint(6, 8)));
            }
            if (auto* notes = qobject_cast<NotePanel*>(panel->tabView())) {
                out += QStringLiteral("NOTEADD %1\n").arg(at(notes->addButton()));
                // The label may keep an old text while hidden, so the text counts only when it is
                // visible.
                out += QStringLiteral("NOTEMESSAGE %1\n")
                           .arg(notes->messageLabel()->isVisible() ? notes->messageLabel()->text() : QStringLiteral("-"));
                const QuickNoteSheet* sheet = notes->sheet();
                // The sheet counts as open only when it is visible and has reached 0,0 in its
                // parent. One that is visible at 0,40, for example, still reads as closed, and its
                // save button gets no place yet.
                const bool open = sheet && sheet->isVisible() && sheet->pos() == QPoint(0, 0);
                // The second number tells whether typing would go into the sheet's editor. Testing
                // "open" first also guards against a null sheet.
                out += QStringLiteral("SHEET %1 %2\n")
                           .arg(open ? 1 : 0)
                           .arg(open && sheet->noteEditor()->editor()->hasFocus() ? 1 : 0);
                if (open)
                    out += QStringLiteral("NOTESAVE %1\n").arg(at(sheet->saveButton()));
                // n is the note's position in the list and joins the TASK, NOTE... lines that
                // belong to one card.
                const auto items = notes->list()->items();
                for (int n = 0; n < items.size(); ++n) {
                    NoteEditorTextView* editor = items[n]->editor();
                    int t = 0;
                    for (const auto& task : editor->tasks()) {
                        // The click goes to the middle of the task's box. If the editor has no
                        // rectangle for the box, the cursor's rectangle at the task's mark is used
                        // instead. Both are in viewport coordinates, hence the mapping through the
                        // viewport. t starts again at 0 for each note.
                        out += QStringLiteral("TASK %1 %2 %3\n")
                                   .arg(n)
                                   .arg(t++)
                                   .arg(at(editor->viewport(),
                                           editor->taskBoxRect(task)
                                               .value_or(QRectF(editor->cursorRect(task.mark)))
                                               .center()
                                               .toPoint()));
                    }
                    // The strip is written before the buttons so that a script can move the
                    // pointer there and then look at NOTEBUTTONS, which is 1 while the delete
                    // button is visible.
                    out += QStringLiteral("NOTESTRIP %1 %2\n").arg(n).arg(at(items[n]->toolbarBg()));
                    out += QStringLiteral("NOTEBUTTONS %1 %2\n").arg(n).arg(items[n]->deleteButton()->isVisible());
                    out += QStringLiteral("NOTEEDIT %1 %2\n").arg(n).arg(items[n]->editButton()->isEnabled());
                    out += QStringLiteral("NOTETEXT %1 %2\n").arg(n).arg(at(editor->viewport()));
                    // Each formula on the card: its place on the screen and whether its picture came.
                    NoteLayout& layout = editor->noteLayout();
                    int f = 0;
                    // Cell frames are in the layout's coordinates. Adding the text container's
                    // origin and taking off the scrolled distance gives viewport coordinates: a
                    // frame at y 300 with an origin of 8, scrolled by 120, lies at y 188.
                    const QPointF origin(editor->textContainerOrigin().x(),
                                         editor->textContainerOrigin().y() - editor->verticalScrollBar()->value());
                    // Cells of other kinds, such as pictures, are passed over by the scheme of
                    // their url. f counts on across the blocks, so it numbers the formulas of the
                    // whole card.
                    for (qsizetype b = 0; b < layout.blockCount(); ++b)
                        for (const NoteLayout::CellPlacement& placed : layout.cells(b))
                            if (placed.cell && placed.cell->url && placed.cell->url->scheme() == QLatin1String("math")) {
                                // Rounds outwards to whole pixels, so no edge of the formula is
                                // cut off: from x 10.4 to 20.2 becomes 10 to 21, a width of 11.
                                const QRect r = placed.frame.translated(origin).toAlignedRect();
                                const QPoint corner = editor->viewport()->mapToGlobal(r.topLeft());
                                // Gives the top left corner and the size instead of a centre,
                                // enough to cut the formula out of a screenshot. Nothing is
                                // clipped, so a formula scrolled out of view is still listed, at a
                                // place outside the card. The last number is 0 while the cell has
                                // no image.
                                out += QStringLiteral("NOTEMATH %1 %2 %3 %4 %5 %6 %7\n")
                                           .arg(n)
                                           .arg(f++)
                                           .arg(corner.x())
                                           .arg(corner.y())
                                           .arg(r.width())
                                           .arg(r.height())
                                           .arg(placed.cell->image.isNull() ? 0 : 1);
                            }
                }
            }
            // Asked of the panel itself and not of the current tab, so these lines don't depend on
            // which tab is shown.
            if (AssetPanel* assets = panel->assetPanel()) {
                out += QStringLiteral("ASSETHEADER %1 %2\n")
                           .arg(assets->countLabel()->text(), at(assets->header()));
                QStringList names;
                for (const DbAsset& asset : assets->assets())
                    names << asset.name;
                // The names come from the panel's data and the ASSET places below from the list's
                // rows, so a list that lags behind its data shows up as a difference between the
                // two.
                out += QStringLiteral("ASSETS %1\n").arg(names.join(u','));
                auto& list = assets->list()->coordinator();
                for (int i = 0; i < list.dataSource()->numberOfItems(0); ++i)
                    out += QStringLiteral("ASSET %1 %2\n")
                               .arg(i)
                               .arg(at(list.collectionView()->viewport(), list.collectionView()->rowRect(i).center()));
            }
        }
        if (store) {
            // A copy of the selection, because the snapshot it is taken from is a temporary that
            // may be gone after this statement. The loop below walks through the copy.
            const auto select = store->documentView().snapshot()->select;
            QStringList parts;
            // Keys with no values are left out, so with no filter the SELECT line ends after the
            // number of its kind.
            for (auto it = select.filter.cbegin(); it != select.filter.cend(); ++it)
                if (!it->isEmpty())
                    parts << it.key().rawValue + u'=' + sorted(QStringList(it->begin(), it->end()));
            out += QStringLiteral("SELECT %1 %2\n").arg(int(select.kind)).arg(sorted(parts));
            out += QStringLiteral("SELECTED %1\n")
                       .arg(store->transientUIState().snapshot()->selectedItems.join(u','));
            // Held in a local because the iterators found below point into its cache. One snapshot
            // also means that the DOCTYPE and ITEM lines describe the same moment.
            const auto view = store->documentView().snapshot();
            // The cache may have no entry for the id, or an entry with a null pointer; either way
            // the line is left out.
            if (const auto found = view->itemCache.constFind(QStringLiteral("i1")); found != view->itemCache.constEnd() && *found)
                out += QStringLiteral("DOCTYPE i1 %1\n").arg((*found)->docType().rawValue);
            for (const QString& id : {QStringLiteral("i1"), QStringLiteral("i2"), QStringLiteral("i3")})
                if (const auto found = view->itemCache.constFind(id); found != view->itemCache.constEnd() && *found)
                    out += QStringLiteral("ITEM %1|%2|%3|%4\n")
                               .arg(id, (*found)->title(), (*found)->stringArray(DbDocKeyConst::itemAuthor0).join(u';'),
                                    (*found)->keywords().join(u';'));
            // A library that is closing refuses reads; its state then has no notes.
            try {
                // Reads the notes of i1 only. "# Reading list", an empty line and "Some" come out
                // as "# Reading list||Some", so each note stays on one line.
                for (const auto& group : store->notesOfItems({QStringLiteral("i1")}))
                    for (const DbNote& note : group.notes)
                        out += QStringLiteral("NOTE %1\n").arg(QString(note.markdown).replace(u'\n', u'|'));
            } catch (const LvDbError&) {
            }
            // With no author values in the statistics this is empty, and AUTHORS has nothing after
            // it.
            const auto values = store->statistics().snapshot()->values.value(DbDocKeyConst::itemAuthor0);
            out += QStringLiteral("AUTHORS %1\n").arg(sorted(QStringList(values.begin(), values.end())));
        }
    }
    // The completion list is a top-level widget and no child of a LibraryWindow, so it is looked
    // up by its object name. Its height shows how much it has unfolded.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QStringLiteral("AutoCompletePopover") && top->isVisible())
            out += QStringLiteral("COMPLETIONS %1\n").arg(top->height());
    // This is the popup opened last: while a submenu is open, its entries are listed and not those
    // of the menu below it.
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) {
                QString text = QString(a->text()).remove(u'&');
                // An entry that is drawn by a widget of its own shows that widget's title, so the
                // title is what gets written in place of the action's text.
                if (auto* widget = qobject_cast<QWidgetAction*>(a))
                    if (auto* row = qobject_cast<TagMenuItemView*>(widget->defaultWidget()))
                        text = row->title();
                // Disabled entries are listed too, with 0 as the second field, so a script can
                // check that an entry is greyed out. Only separators are left out.
                out += QStringLiteral("MENU %1|%2|%3\n")
                           .arg(text)
                           .arg(a->isEnabled() ? 1 : 0)
                           .arg(at(menu, menu->actionGeometry(a).center()));
            }
    return out;
}

void start() {
    // The library writer runs with a plain QCoreApplication and has no widgets for state() to look
    // at, so it must not start the state file.
    if (!QCoreApplication::arguments().contains(QStringLiteral("--make")))
        lv::test::startStateFile(state, 200);
}
// Qt calls start() while the application object is being constructed. That hooks the state file in
// although runLorvane creates the application itself and knows nothing of it.
Q_COREAPP_STARTUP_FUNCTION(start)

int makeLibrary(const QString& package, bool withMath) {
    // Any early failure here ends the process with exit code 1, so the calling script can stop.
    if (!LvDbLibrary::createLibrary(package))
        return 1;
    // Replaces only the hooks that make and stop a store and keeps the rest. They are in place
    // before open(), because everything after it needs lib->store().
    LvDbHooks hooks = LvDbLibrary::hooks();
    hooks.makeStore = LvDbLibrary::defaultHooks().makeStore;
    hooks.stopStore = LvDbLibrary::defaultHooks().stopStore;
    LvDbLibrary::setHooks(hooks);
    auto lib = LvDbLibrary::open(package);
    if (!lib || !lib->store())
        return 1;
    QDir().mkpath(lib->userDbUrl() + QStringLiteral("/assets"));
    // Only the names matter to the panel's list; both files get the same short content so that
    // they exist on disk.
    for (const char* name : {"paper.pdf", "figure.png"}) {
        QFile f(lib->userDbUrl() + QStringLiteral("/assets/") + QLatin1String(name));
        if (f.open(QIODevice::WriteOnly))
            f.write("data\n");
    }
    {
        // The lease ends with these braces, before the notes are saved through the store.
        auto lease = lib->safeAccess();
        auto db = lease.db();
        db.inBatch([&] {
            using testing::strings;
            // i1 carries everything the state text asks for by id: it gets both files and the note
            // with tasks.
            testing::saveRecord(db, "i1", "I",
                                {{"title", "Cell Atlas"},
                                 {"doctype", "jour"},
                                 {"au0", strings({"Lee", "Wu"})},
                                 {"container", "Cell"},
                                 {"issue", "4"},
                                 {"keywords", strings({"cells"})}});
            // Shares Lee with i1 but not Wu, while i3 has Wu alone, so each author's filter gives
            // another pair of items: Lee i1 and i2, Wu i1 and i3.
            testing::saveRecord(db, "i2", "I",
                                {{"title", "Maps"}, {"doctype", "jour"}, {"au0", strings({"Smith", "Lee"})},
                                 {"container", "Nature"}, {"keywords", strings({"maps", "imaging"})}});
            testing::saveRecord(db, "i3", "I",
                                {{"title", "Field Notes"}, {"doctype", "bk"}, {"au0", strings({"Wu"})},
                                 {"distr", "Penguin"}});
            // A group and a tag for the overview's menus; nothing is in them.
            testing::saveRecord(db, "g1", "G", {{"name", "Reading"}, {"parent", ""}, {"index", qint64(1)}});
            testing::saveRecord(db, "t1", "T", {{"name", "biology"}, {"color", "#66bb6a"}, {"index", qint64(1)}});
            int index = 0;
            for (const char* name : {"paper.pdf", "figure.png"})
                testing::saveRecord(db, QStringLiteral("a%1").arg(index), "AST",
                                    {{"item", "i1"},
                                     {"path", QString(QStringLiteral("assets/") + QString::fromLatin1(name))},
                                     {"pathname", QString::fromLatin1(name)},
                                     {"index", qint64(index++)}});
        });
    }
    // Set by the save's completion. It is atomic, so the completion may come on another thread
    // while the main loop reads it.
    std::atomic<bool> saved = false;
    auto keep = lib->store()
                    ->saveNote(QString(), QStringLiteral("# Reading list\n\nSome **bold** words.\n\n- [ ] first task\n- [ ] second task\n"),
                               QDateTime::currentDateTime(), QStringLiteral("i1"), {})
                    .sink([&](const reactive::Completion<AnyError>&) { saved = true; }, [](const QString&) {});
    // Keeps the main loop running while the save is under way; simply blocking here would hold up
    // work that needs this loop. After 60 seconds it gives up, the flag stays false and the
    // function returns 1.
    dispatch::MainLoop::runUntil([&] { return saved.load(); }, std::chrono::seconds(60));
    // A second item with a note, for the notes tab's count of several items.
    std::atomic<bool> second = false;
    // Begun only after the wait for the first note, so the saves don't overlap.
    auto keepSecond = lib->store()
                          ->saveNote(QString(), QStringLiteral("Map projections to compare."),
                                     QDateTime::currentDateTime(), QStringLiteral("i2"), {})
                          .sink([&](const reactive::Completion<AnyError>&) { second = true; }, [](const QString&) {});
    dispatch::MainLoop::runUntil([&] { return second.load(); }, std::chrono::seconds(60));
    // With "--math", a note with an inline and a display formula, a long heading
    // and a twelve-item list on the third item.
    std::atomic<bool> third = !withMath;
    // Without "--math" third is already true, so the wait below ends at once and the exit code
    // isn't affected. The empty object has keepSecond's type because both branches of "?:" must
    // agree on one.
    auto keepThird = withMath ? lib->store()
                                    ->saveNote(QString(),
                                               QStringLiteral("Inline $x^2 + y^2$ here.\n\n$$\n\\int_0^1 x\\,dx = "
                                                              "\\frac{1}{2}\n$$\n\nAfter the formula.\n\n"
                                                              "# Reproducibility of the results\n\n1. one\n2. two\n"
                                                              "3. three\n4. four\n5. five\n6. six\n7. seven\n"
                                                              "8. eight\n9. nine\n10. ten\n11. eleven\n12. twelve\n"),
                                               QDateTime::currentDateTime(), QStringLiteral("i3"), {})
                                    .sink([&](const reactive::Completion<AnyError>&) { third = true; },
                                          [](const QString&) {})
                              : decltype(keepSecond){};
    dispatch::MainLoop::runUntil([&] { return third.load(); }, std::chrono::seconds(60));
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    // Subscribed before close() is called, so a completion that comes at once isn't missed. The
    // mutex guards done, which the completion may set from another thread.
    auto sub = lib->closeSubject().sink(
        [&](const reactive::Completion<AnyError>&) {
            std::lock_guard lock(mutex);
            done = true;
            cv.notify_all();
        },
        [](LvDbShutDownState) {});
    lib->close();
    // Waits for the library to finish closing before the process exits, again with the main loop
    // running and for 60 seconds at most. The lock is held only for the moment of reading done.
    dispatch::MainLoop::runUntil(
        [&] {
            std::lock_guard lock(mutex);
            return done;
        },
        std::chrono::seconds(60));
    // 0 needs all three flags, so a note whose save didn't complete in time makes the run fail.
    return saved && second && third ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // The position counts: "--make" must be the first argument and the package the second, and
    // "--math" is seen only as the third. With "--make" alone argc is 2 and this branch isn't
    // taken.
    if (argc > 2 && qstrcmp(argv[1], "--make") == 0) {
        // Writing the library needs no widgets, so a QCoreApplication is enough and this mode also
        // runs without a display.
        QCoreApplication app(argc, argv);
        return makeLibrary(QString::fromLocal8Bit(argv[2]), argc > 3 && qstrcmp(argv[3], "--math") == 0);
    }
    return runLorvane(argc, argv);
}
