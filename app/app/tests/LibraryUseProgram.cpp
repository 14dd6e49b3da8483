// The real program (runLorvane, with the library's own import and search) with
// what library_use_xvfb.sh needs to drive it as a new user would: every 150 ms
// $LV_TEST_STATE gets the table's rows, columns, selection and first dates,
// what the item panel shows and where its "Attach Files…" button is, the
// import sheet's face and "Choose Files…" button, the menu bar and an open
// menu, an open file dialog's name field, the toolbar search field and its
// hits with the marked words in brackets, the filter bar's field, the
// sidebar's navigation rows, the advanced search's field list and date, and
// the preferences window's year row.
#include "app/app/AppMain.h"
#include "app/component/declarative/CustomTextField.h"
#include "app/util/tests/TestStateFile.h"
#include "app/window/library/LibraryToolbar.h"
#include "app/window/library/LibraryToolbarSearchField.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/filter/ItemTableFilterbar.h"
#include "app/window/library/import/ImportPanel.h"
#include "app/window/library/itemview/panel/AssetPanel.h"
#include "app/window/library/itemview/panel/ItemPanel.h"
#include "app/window/library/itemview/table/ItemTable.h"
#include "app/window/library/itemview/table/ItemTableCoordinator.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "app/window/library/sidebar/LibrarySidebar.h"
#include "app/window/library/sidebar/SidebarNavigation.h"
#include "lib/store/LvDbStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

namespace {

using namespace lv;

// Maps to global screen coordinates, since a script on the display moves the pointer there and
// knows nothing of widgets. The two numbers are split by a space: a widget whose corner is at
// 100,50 and a local point of 12,8 give "112 58".
QString at(const QWidget* w, QPoint local) {
    const QPoint p = w->mapToGlobal(local);
    return QStringLiteral("%1 %2").arg(p.x()).arg(p.y());
}
// QRect::center rounds down, so a widget 100 pixels wide gives x 49, which still lies inside it.
QString centre(const QWidget* w) {
    return at(w, w->rect().center());
}

// The display text with its marked runs in brackets.
QString marked(const SearchDisplay& display) {
    // Works on a copy of the text, because the format ranges are offsets into the unchanged
    // display text.
    QString out = display.text;
    QList<QTextLayout::FormatRange> ranges = display.formats;
    // Sorted from the last start to the first, so that an insertion never moves a range still to
    // be handled. With "deep sea fish" marked at 0 and 9, four characters each, the text becomes
    // "deep sea [fish]" and then "[deep] sea [fish]".
    std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.start > b.start; });
    // A range counts as marked when it has a background brush; formats that change only the font
    // or the text colour leave no brackets. The closing bracket goes in first, as the opening one
    // would push the end of the range along by one.
    for (const auto& r : ranges)
        if (r.format.background().style() != Qt::NoBrush) {
            out.insert(r.start + r.length, u']');
            out.insert(r.start, u'[');
        }
    return out;
}

// Reads what the table displays now, in display order. Without a table in the window it gives an
// empty string, so the caller can append the result unchecked.
QString tableState(LibraryWindow* window) {
    QString out;
    auto* pane = window->findChild<ItemTable*>();
    if (!pane)
        return out;
    ItemTableCoordinator* c = pane->coordinator();
    ItemTableView* table = c->tableView();
    ItemTableDataSource* source = c->dataSource();
    const QStringList ids = c->itemListDisplay();
    out += QStringLiteral("ROWS %1\n").arg(ids.size());
    const int title = table->columnOfKey(QStringLiteral("title"));
    const int date = table->columnOfKey(QStringLiteral("date"));
    // At most the first 12 rows get a place, which keeps the text short, while ROWS above still
    // gives the full count. The title column is part of the condition, so a table without it
    // writes no ROW lines at all.
    for (int row = 0; row < std::min<int>(int(ids.size()), 12) && title >= 0; ++row) {
        const QRect rect = table->visualRect(source->index(row, title));
        out += QStringLiteral("ROW%1 %2 %3\n").arg(row).arg(ids[row], at(table->viewport(), rect.center()));
    }
    // The text comes from the data source's cell, that is as the table formats the date. Row 0
    // must exist, hence the check for an empty list.
    if (date >= 0 && !ids.isEmpty())
        out += QStringLiteral("DATE0 %1\n").arg(source->cellView(date, 0).text);
    // Columns are written in the data source's order. value() gives an empty key instead of
    // failing if there are fewer keys than columns.
    for (int column = 0; column < source->columnCount({}); ++column)
        out += QStringLiteral("HEADER %1 %2\n")
                   .arg(source->columnKeys().value(column),
                        source->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    QStringList selected;
    // value() again: a selected row beyond the end of the list adds an empty ID and does not crash
    // the program under test.
    for (int row : table->selectedRowList())
        selected << ids.value(row);
    out += QStringLiteral("SELECTED %1\n").arg(selected.join(u','));
    // The store's own selection stands beside the table's, so that a script can tell whether a
    // selection made in the view has reached the store.
    out += QStringLiteral("STORESELECTED %1\n")
               .arg(c->store()->transientUIState().snapshot()->selectedItems.join(u','));
    if (auto* bar = window->findChild<ItemTableFilterbar*>(); bar && bar->isVisible())
        out += QStringLiteral("FILTER %1\n").arg(centre(bar->textField()));
    return out;
}

// Gives nothing while the panel is hidden, so a missing PANE line means that no item panel is on
// screen. The asset panel may be null; the list of IDs is then left empty.
QString panelState(LibraryWindow* window) {
    auto* panel = window->findChild<ItemPanel*>();
    if (!panel || !panel->isVisible())
        return {};
    QString out =
        QStringLiteral("PANE %1 %2\n")
            .arg(int(panel->shownState()))
            .arg(panel->assetPanel() ? panel->assetPanel()->selectedItemIDs().join(u',') : QString());
    // The cite key's own text, from its left: where a pointer shows its tool tip.
    if (auto* key = panel->findChild<QWidget*>(QStringLiteral("OverviewCiteKey")); key && key->isVisible())
        out += QStringLiteral("CITEKEY %1\n").arg(at(key, QPoint(12, key->height() / 2)));
    // The enabled flag comes before the place, since the button can be visible and still not take
    // a click.
    if (AssetPanel* assets = panel->assetPanel(); assets && assets->attachButton()->isVisible())
        out += QStringLiteral("ATTACH %1 %2\n")
                   .arg(assets->attachButton()->isEnabled() ? 1 : 0)
                   .arg(centre(assets->attachButton()));
    return out;
}

// The title line comes first because the lines after it do not name their window: a reader assigns
// them to the last WINDOW line above.
QString windowState(LibraryWindow* window) {
    QString out = QStringLiteral("WINDOW %1\n").arg(window->windowTitle());
    out += tableState(window) + panelState(window);
    if (auto* sidebar = window->findChild<LibrarySidebar*>(); sidebar && sidebar->isVisible()) {
        SidebarNavigation* nav = sidebar->navigation();
        for (const auto& item : nav->model().items())
            out +=
                QStringLiteral("NAV %1 %2\n").arg(item.titleKey, at(nav, nav->rowRect(item.entry).center()));
    }
    // The toolbar hands out its search field as a general widget, so the cast decides whether
    // there are results to read. Hits are written section by section, with a bar after the title
    // because titles contain spaces.
    if (auto* toolbar = window->findChild<LibraryToolbar*>())
        if (auto* field = qobject_cast<LibraryToolbar::SearchField*>(toolbar->searchField());
            field && field->isVisible()) {
            out += QStringLiteral("SEARCH %1\n").arg(centre(field));
            for (const auto& section : field->results())
                for (const auto& hit : section.values)
                    out += QStringLiteral("HIT %1|%2\n").arg(hit.title, marked(hit.display));
        }
    // Several rules can each have a picker with this object name, so all are searched and the
    // visible ones written.
    for (auto* picker : window->findChildren<QDateEdit*>(QStringLiteral("RuleDatePicker")))
        if (picker->isVisible())
            out += QStringLiteral("DATEPICKER %1 %2\n")
                       .arg(picker->date().toString(Qt::ISODate), centre(picker));
    // Popups of different kinds share this object name. The one listing the fields is told apart
    // by its length: more than 20 entries, so a popup with exactly 20 is passed over.
    for (auto* popup : window->findChildren<QComboBox*>(QStringLiteral("RulePopup")))
        if (popup->isVisible() && popup->count() > 20) {
            QStringList names;
            for (int i = 0; i < popup->count(); ++i)
                names << popup->itemText(i);
            out += QStringLiteral("FIELDS %1 %2\n").arg(names.join(u','), centre(popup));
        }
    const QMenuBar* bar = window->menuBar();
    // The ampersand marks the keyboard shortcut in a Qt menu title, so "&File" is written as
    // "File".
    for (QAction* a : bar->actions())
        out += QStringLiteral("MENUBAR %1 %2\n")
                   .arg(QString(a->text()).remove(u'&'), at(bar, bar->actionGeometry(a).center()));
    return out;
}

// Keeps nothing between calls: each one walks the top-level widgets afresh, so a window that was
// closed or hidden drops out of the next text.
QString state() {
    QString out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        if (auto* window = qobject_cast<LibraryWindow*>(top); window && window->controller())
            out += windowState(window);
        // Searched below each top-level widget, not just library windows, so the panel is found
        // wherever the sheet is hosted.
        if (auto* panel = top->findChild<ImportPanel*>(); panel && panel->isVisible()) {
            out += QStringLiteral("SHEET %1\n").arg(int(panel->model()->face()));
            if (auto* choose = panel->findChild<QPushButton*>(QStringLiteral("chooseFiles"));
                choose && choose->isVisible())
                out += QStringLiteral("CHOOSE %1\n").arg(centre(choose));
        }
        // findChildren does not return the object it is called on, so a file dialog that is itself
        // the top-level widget is added by hand.
        QList<QFileDialog*> dialogs = top->findChildren<QFileDialog*>();
        if (auto* self = qobject_cast<QFileDialog*>(top))
            dialogs << self;
        // The name field is a child of Qt's own file dialog; a native one has no such child and
        // writes no line. The window colour shows which palette the dialog took.
        for (auto* dialog : dialogs)
            if (dialog->isVisible())
                if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    out += QStringLiteral("FILEDIALOG %1 %2\n")
                               .arg(dialog->palette().color(QPalette::Window).name(), centre(name));
        // A tool tip: its colour and its first line.
        if (top->inherits("QTipLabel"))
            if (auto* tip = qobject_cast<QLabel*>(top))
                out += QStringLiteral("TOOLTIP %1 %2\n")
                           .arg(tip->palette().color(QPalette::ToolTipBase).name(),
                                tip->text().section(u'\n', 0, 0));
        // The place is 8 pixels from the left, on the box itself, because the middle of a wide
        // check box can be empty space.
        if (auto* year = top->findChild<QCheckBox*>(QStringLiteral("pref.interface.table.yearOnly"));
            year && year->isVisible())
            out += QStringLiteral("PREFYEAR %1 %2 %3\n")
                       .arg(year->isChecked() ? 1 : 0)
                       .arg(year->isEnabled() ? 1 : 0)
                       .arg(at(year, QPoint(8, year->height() / 2)));
    }
    // Qt returns the innermost open popup, so with a submenu open its entries are listed and not
    // its parent's. A popup that is not a menu, such as a combo box list, fails the cast.
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                out += QStringLiteral("ENTRY %1|%2|%3\n")
                           .arg(QString(a->text()).remove(u'&'),
                                a->isEnabled() ? QStringLiteral("on") : QStringLiteral("off"),
                                at(menu, menu->actionGeometry(a).center()));
    return out;
}

void start() {
    lv::test::startStateFile(state);
}
// Qt runs this function while the application object is being constructed. That is how the
// reporter gets in although runLorvane creates the application and main has no chance to act in
// between.
Q_COREAPP_STARTUP_FUNCTION(start)

} // namespace

int main(int argc, char** argv) {
    return runLorvane(argc, argv);
}
