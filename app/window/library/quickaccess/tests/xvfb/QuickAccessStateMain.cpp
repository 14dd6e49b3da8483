// The program itself, with one addition for the script that drives it on a
// virtual display: every 150 ms it writes to $LV_TEST_STATE where the toolbar's
// quick-access button is, the palette's field, query, loaded sections and the
// rows on screen, the library's selection and recent picks, the table's
// selected items and what its file display shows, the keyword list, the
// preferences window's tabs and pattern rows, the pattern help's rows, and
// which widget has the keyboard. Only what the quick-access run reads: a
// library of 100,000 items would make a fuller state too slow to write.
#include "app/app/AppMain.h"
#include "app/component/cocoa/CollectionViewKit.h"
#include "app/preferences/JabrefHelpWindowController.h"
#include "app/preferences/JabrefRule.h"
#include "app/preferences/LibraryPreferenceView.h"
#include "app/util/tests/TestStateFile.h"
#include "app/window/library/LibraryToolbar.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/filter/KeywordFilterList.h"
#include "app/window/library/itemview/table/ItemTable.h"
#include "app/window/library/itemview/table/ItemTableCoordinator.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "app/window/library/itemview/table/filedisplay/FileDisplayController.h"
#include "app/window/library/quickaccess/QuickAccessWindowController.h"
#include "lib/store/LvDbStore.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace {

using namespace lv;

// A point inside a widget as "x,y" in screen coordinates, which is what a script needs to move the
// pointer there.
QString at(QWidget* widget, const QPoint& local) {
    const QPoint g = widget->mapToGlobal(local);
    return QStringLiteral("%1,%2").arg(g.x()).arg(g.y());
}
QString centre(QWidget* widget) { return at(widget, widget->rect().center()); }

// Writes one library window's lines. It stops early when no store is bound or the table is not
// there yet, so the later lines are then absent rather than empty, and a reader has to allow for
// that.
void libraryWindow(LibraryWindow* window, QString& out) {
    out += QStringLiteral("WINDOW %1\n").arg(window->windowTitle());
    if (QWidget* button = window->controller()->toolbar()->itemView(QStringLiteral("toolbar.quickAccess"));
        button && button->isVisible())
        out += QStringLiteral("TOOL quickAccess=%1,%2\n").arg(centre(button)).arg(button->isEnabled() ? 1 : 0);
    const auto store = window->controller()->boundStore();
    if (!store)
        return;
    const auto view = store->documentView().snapshot();
    out += QStringLiteral("SELECT %1\n").arg(view->select.path());
    // The values of all filtered fields are merged into one list. An author is filtered under
    // several fields, so the name would repeat without removeDuplicates(). Sorting is needed
    // because a QSet has no stable order.
    QStringList filter;
    for (const QSet<QString>& values : view->select.filter)
        for (const QString& v : values)
            filter << v;
    filter.removeDuplicates();
    filter.sort();
    out += QStringLiteral("FILTER %1\n").arg(filter.join(u'|'));
    QStringList keywords(store->transientUIState().snapshot()->selectedKeywords.cbegin(),
                         store->transientUIState().snapshot()->selectedKeywords.cend());
    keywords.sort();
    out += QStringLiteral("KEYWORDS %1\n").arg(keywords.join(u'|'));
    out += QStringLiteral("SHOWKEYWORD %1\n").arg(store->localPreference().snapshot()->tableShowKeyword ? 1 : 0);
    // Numbered from 0, the newest pick first, as the list is stored.
    int n = 0;
    for (const QString& recent : store->localPreference().snapshot()->recentQuickAccess)
        out += QStringLiteral("RECENT %1=%2\n").arg(n++).arg(recent);
    bool keywordList = false;
    // The window may hold more than one such list; a single visible one is enough to report 1.
    for (auto* list : window->findChildren<KeywordFilterList*>())
        keywordList = keywordList || list->isVisible();
    out += QStringLiteral("KEYWORDLIST %1\n").arg(keywordList ? 1 : 0);
    auto* pane = window->findChild<ItemTable*>();
    if (!pane || !pane->coordinator())
        return;
    ItemTableCoordinator* c = pane->coordinator();
    const QStringList& ids = c->itemListDisplay();
    out += QStringLiteral("TABLE count=%1\n").arg(ids.size());
    QStringList selected;
    for (int r : c->tableView()->selectedRowList())
        selected << ids.value(r);
    out += QStringLiteral("SELECTED %1\n").arg(selected.join(u','));
    FileDisplayController* display = c->fileDisplayController();
    const bool shown = display && !display->view()->isHidden() && display->view()->isVisible();
    QString asset;
    if (display) {
        const int i = display->displayingAssetIndex();
        // An index outside the list means that no asset is displayed, and the name after the colon
        // stays empty.
        if (i >= 0 && i < display->displayingAssets().size())
            asset = display->displayingAssets()[i].name;
    }
    out += QStringLiteral("SHOWN %1 %2:%3\n")
               .arg(shown ? 1 : 0)
               .arg(display ? display->displayingItem().value_or(QString()) : QString(), asset);
}

void palette(QuickAccessWindowController* palette, QString& out) {
    out += QStringLiteral("PALETTE field=%1\n").arg(centre(palette->textInput()));
    out += QStringLiteral("PALETTE query=%1\n").arg(palette->textInput()->text());
    const auto& all = palette->model().allData();
    // The count of titles is given only once all seven sections exist, the last being the items.
    // Until then it is -1, which a script can tell apart from a library with 0 titles.
    out += QStringLiteral("PALETTE items=%1\n")
               .arg(all.size() == 7 ? qsizetype(all.back().values.size()) : qsizetype(-1));
    LvCollectionView* list = palette->collectionView();
    const auto& data = palette->model().filteredData();
    std::optional<IndexPath> selected;
    if (const auto paths = list->selectionIndexPaths(); !paths.empty())
        selected = paths.front();
    for (int s = 0; s < int(data.size()); ++s)
        for (int i = 0; i < int(data[s].values.size()); ++i) {
            const QRect cell = list->visualRect(list->dataSource()->indexFor({s, i}));
            // A row counts as on screen when its centre lies inside the viewport, because the
            // centre is the point reported for clicking. Rows scrolled away are left out, which
            // also keeps the state short for a large library.
            if (cell.isEmpty() || !list->viewport()->rect().contains(cell.center()))
                continue;
            // The number before the bar is the section type, as in the recent entries, so a title
            // row begins with "QAROW 6|". The last field is 1 for the selected row.
            out += QStringLiteral("QAROW %1|%2=%3,%4\n")
                       .arg(int(data[s].id))
                       .arg(data[s].values[i]->display, at(list->viewport(), cell.center()))
                       .arg(selected && selected->section == s && selected->item == i ? 1 : 0);
        }
}

void preferences(QWidget* window, QString& out) {
    out += QStringLiteral("PREFS 1\n");
    for (auto* tab : window->findChildren<PrefTabRow*>())
        if (tab->isVisible())
            out += QStringLiteral("PREFTAB %1=%2\n").arg(int(tab->tab())).arg(centre(tab));
    // Counts visible rows only, so the numbers run from 0 without gaps.
    int n = 0;
    for (auto* row : window->findChildren<JabrefRule*>()) {
        if (!row->isVisible())
            continue;
        // The pattern text comes last because it may contain commas itself; the four coordinates
        // before it can still be split off.
        out += QStringLiteral("PATTERN %1=%2,%3,%4\n")
                   .arg(n++)
                   .arg(centre(row->field()), centre(row->helpButton()), row->field()->text());
    }
}

void help(JabrefHelpWindowController* help, QString& out) {
    out += QStringLiteral("HELP 1\n");
    // Its frame and the screen's, as left,top,right,bottom.
    const auto edges = [](const QRect& r) {
        // QRect's right and bottom are the last pixels inside, so a frame from 0 with width 100
        // ends at 99.
        return QStringLiteral("%1,%2,%3,%4").arg(r.left()).arg(r.top()).arg(r.right()).arg(r.bottom());
    };
    out += QStringLiteral("HELPFRAME %1=%2\n")
               .arg(edges(help->frameGeometry()), help->screen() ? edges(help->screen()->geometry()) : QString());
    for (JabrefHelpRow* row : help->rows())
        if (!row->visibleRegion().isEmpty())
            out += QStringLiteral("HELPROW %1=%2\n").arg(row->token(), centre(row));
}

// Builds the whole state anew on each call. Visible top-level windows are told apart by class, the
// preferences window by its object name, and other windows are passed over.
QString state() {
    QString out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        if (auto* window = qobject_cast<LibraryWindow*>(top); window && window->controller())
            libraryWindow(window, out);
        else if (auto* p = qobject_cast<QuickAccessWindowController*>(top))
            palette(p, out);
        else if (auto* h = qobject_cast<JabrefHelpWindowController*>(top))
            help(h, out);
        else if (top->objectName() == u"PreferenceWindow")
            preferences(top, out);
    }
    // The class name of the focused widget, or "none" when the program has no keyboard focus.
    QWidget* focus = QApplication::focusWidget();
    out += QStringLiteral("FOCUS %1\n")
               .arg(focus ? QString::fromLatin1(focus->metaObject()->className()) : QStringLiteral("none"));
    return out;
}

void startStateWriter() {
    test::startStateFile(state);
}
// Qt runs this function when the application object is constructed, so the writer starts from
// inside the program and main() needs no change for it.
Q_COREAPP_STARTUP_FUNCTION(startStateWriter)

} // namespace

// Enters through the same run function as the program, so the script drives its real startup and
// windows.
int main(int argc, char** argv) {
    return lv::runLorvane(argc, argv);
}
