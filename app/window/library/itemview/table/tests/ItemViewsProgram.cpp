// The real program (runLorvane, the item pane installed as in Lorvane) with
// what a script on a virtual display needs to drive it:
//  - every 150 ms $LV_TEST_STATE gets where the table's rows, the file
//    display's buttons and path segments and the toolbar's display toggle are
//    on screen, the selected rows, what the display shows, the columns, the
//    sort, any open menu and what the preview panel shows;
//  - the import, whose issue has not landed, is a recorder: each hand-over is
//    a line "IMPORT op=<code> <paths>" in $LV_TEST_IMPORTS;
//  - a line "dialog" in $LV_TEST_COMMANDS opens a window-modal dialog on the
//    library window (standing for the import panel), "close" closes it.
// With "--make <package>" it writes the test library instead.
#include "app/app/AppMain.h"
#include "app/component/cocoa/PreviewPanel.h"
#include "app/component/cocoa/SplitViews.h"
#include "app/window/library/LibraryToolbar.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/itemview/table/FileImportHook.h"
#include "app/window/library/itemview/table/ItemTable.h"
#include "app/window/library/itemview/table/ItemTableCoordinator.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "app/window/library/itemview/table/filedisplay/FileDisplayController.h"
#include "app/window/library/itemview/table/filedisplay/PathControl.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "app/util/tests/TestStateFile.h"
#include "lib/store/LvDbStore.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

using namespace lv;

// Gives the widget's centre in screen coordinates, where a script can click. A null or invisible
// widget gives "-", so the field keeps its place in the line.
QString at(QWidget* w) {
    if (!w || !w->isVisible())
        return QStringLiteral("-");
    const QPoint c = w->mapToGlobal(w->rect().center());
    return QStringLiteral("%1,%2").arg(c.x()).arg(c.y());
}

// Builds the whole report afresh on each call, one fact per line with a keyword in front. It only
// reads the widgets, so running it on a timer does not disturb what the script is driving. Each
// visible library window that has an item table adds its own block, beginning with WINDOW; the
// preview panel and an open menu follow once at the end.
QString state() {
    QString out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<LibraryWindow*>(top);
        if (!window || !window->isVisible() || !window->controller())
            continue;
        auto* pane = window->findChild<ItemTable*>();
        if (!pane)
            continue;
        ItemTableCoordinator* c = pane->coordinator();
        ItemTableView* table = c->tableView();
        FileDisplayController* display = c->fileDisplayController();
        out += QStringLiteral("WINDOW %1\n").arg(window->windowTitle());
        // The origin is that of the viewport, without the headers, so it shares its frame with the
        // row points below.
        const QPoint origin = table->viewport()->mapToGlobal(QPoint(0, 0));
        out += QStringLiteral("TABLE %1 %2 %3 %4\n")
                   .arg(origin.x())
                   .arg(origin.y())
                   .arg(table->viewport()->width())
                   .arg(table->viewport()->height());
        out += QStringLiteral("HSCROLL %1 %2\n")
                   .arg(table->horizontalScrollBar()->value())
                   .arg(table->horizontalScrollBar()->maximum());
        // Position in this list is the row number, and both the ROW lines and the selection lookup
        // below rely on that.
        const QStringList ids = c->itemListDisplay();
        for (int r = 0; r < ids.size(); ++r) {
            // The title column is looked up by key, not by a fixed number. Rows scrolled out of
            // view are listed too, with points outside the TABLE rectangle, so a script has to
            // compare the two before it clicks.
            const QRect rect =
                table->visualRect(c->dataSource()->index(r, table->columnOfKey(QStringLiteral("title"))));
            const QPoint p = table->viewport()->mapToGlobal(rect.center());
            out += QStringLiteral("ROW %1 %2 %3,%4\n").arg(r).arg(ids[r]).arg(p.x()).arg(p.y());
        }
        QStringList selected;
        // value() gives an empty id for a row beyond the list instead of failing.
        for (int r : table->selectedRowList())
            selected << ids.value(r);
        // The SELECTED line carries two lists: what the view shows as selected and what the store
        // holds. A script can compare them to see whether a selection has been written. Without a
        // store the second list is empty.
        QStringList stored;
        if (const auto store = c->store())
            stored = store->transientUIState().snapshot()->selectedItems;
        stored.sort();
        out += QStringLiteral("SELECTED %1 %2\n").arg(selected.join(u','), stored.join(u','));
        const int title = table->columnOfKey(QStringLiteral("title"));
        // Without a title column there is no HEADER line at all. The point is 40 pixels into the
        // section, clear of its left edge, where a press would resize.
        if (title >= 0) {
            const QHeaderView* header = table->horizontalHeader();
            const QPoint h = header->mapToGlobal(
                QPoint(header->sectionViewportPosition(title) + 40, header->height() / 2));
            out += QStringLiteral("HEADER title %1,%2\n").arg(h.x()).arg(h.y());
        }
        // Keys are listed by priority with their direction attached, for example "rating+,title-".
        QStringList sort;
        for (const auto& d : table->sortDescriptors())
            sort << d.key + (d.ascending ? QStringLiteral("+") : QStringLiteral("-"));
        out += QStringLiteral("SORT %1\n").arg(sort.join(u','));
        // Goes by visual order, so a column dragged elsewhere changes the line even though its
        // logical index stays the same.
        QStringList columns;
        for (const QString& key : table->visualColumnKeys())
            columns << QStringLiteral("%1:%2").arg(key).arg(
                table->horizontalHeader()->sectionSize(table->columnOfKey(key)));
        out += QStringLiteral("COLUMNS %1\n").arg(columns.join(u','));
        const bool shown = !display->view()->isHidden() && display->view()->isVisible();
        out +=
            QStringLiteral("DISPLAY %1 %2\n").arg(shown ? 1 : 0).arg(shown ? display->view()->height() : 0);
        QString asset;
        // The index may lie outside the list, for instance when no file is displayed; the asset
        // name then stays empty.
        const int i = display->displayingAssetIndex();
        if (i >= 0 && i < display->displayingAssets().size())
            asset = display->displayingAssets()[i].name;
        // One arg() call with several strings fills the places in a single pass, so a "%1" inside
        // a file name is not taken for a place.
        out += QStringLiteral("SHOWN %1:%2 %3\n")
                   .arg(display->displayingItem().value_or(QString()), asset,
                        display->displayingPreviewer() ? display->displayingPreviewer()->view()->objectName()
                                                       : QStringLiteral("placeholder"));
        for (const char* action : {"selectNextFile:", "selectPreviousFile:"})
            out += QStringLiteral("BUTTON %1 %2\n")
                       .arg(QString::fromLatin1(action), at(display->toolbarButton(action)));
        if (PathControl* path = display->pathControl(); path && path->isVisible()) {
            const QList<QRect> rects = path->segmentRects();
            for (int s = 0; s < rects.size(); ++s) {
                const QPoint p = path->mapToGlobal(rects[s].center());
                // The title comes last because it may contain spaces: a reader can take the rest
                // of the line as the title.
                out += QStringLiteral("SEGMENT %1 %2,%3 %4\n")
                           .arg(s)
                           .arg(p.x())
                           .arg(p.y())
                           .arg(path->segments()[s].title);
            }
        }
        out += QStringLiteral("TOGGLE %1\n").arg(at(window->controller()->toolbar()->panelSegment(0)));
    }
    // Asked first, so that shared() is called only when a panel is already there and reporting
    // does not bring one into being.
    if (PreviewPanel::sharedPreviewPanelExists()) {
        PreviewPanel* panel = PreviewPanel::shared();
        out += QStringLiteral("PREVIEW %1 %2 %3\n")
                   .arg(panel->isVisible() ? 1 : 0)
                   .arg(panel->isVisible() ? panel->displayKind() : QStringLiteral("-"),
                        panel->isVisible() ? panel->shownTitle() : QString());
    }
    // The cast gives null both when nothing is open and when the popup is not a menu, and the MENU
    // line is then left out.
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        QStringList titles;
        for (QAction* a : menu->actions())
            titles << a->text();
        out += QStringLiteral("MENU %1\n").arg(titles.join(u'|'));
    }
    return out;
}

// Runs on each timer tick and reads the whole file again. The static count of handled lines is
// what makes each command act once, so a script must append to the file and not rewrite it.
void followCommands() {
    // A QPointer turns null by itself when the dialog is deleted, including when its parent window
    // goes, so a later "dialog" can open a new one.
    static QPointer<QDialog> dialog;
    static qint64 done = 0;
    QFile file(qEnvironmentVariable("LV_TEST_COMMANDS"));
    // The script may not have written the file yet; the next tick tries again.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qint64 n = done; n < lines.size(); ++n) {
        const QByteArray line = lines[n].trimmed();
        // Blank lines do not advance the count. "dialog\n" splits into "dialog" and an empty
        // piece; that piece is the slot the next command will fill, so it must stay unhandled.
        if (line.isEmpty())
            continue;
        // Counted before acting, so a command that does not apply, such as "close" with no dialog
        // open, is dropped and not retried.
        done = n + 1;
        if (line == "dialog" && !dialog) {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* window = qobject_cast<LibraryWindow*>(top); window && window->isVisible()) {
                    // The parent is what ties the window-modal dialog to this library window; the
                    // loop stops at the first visible one.
                    dialog = new QDialog(window);
                    dialog->setWindowTitle(QStringLiteral("Import Panel"));
                    dialog->setWindowModality(Qt::WindowModal);
                    dialog->resize(420, 340);
                    new QLabel(QStringLiteral("A window-modal dialog (the import panel)"), dialog);
                    // open() returns at once, unlike exec(), so this function ends and the timers
                    // go on reporting while the dialog is up.
                    dialog->open();
                    break;
                }
        } else if (line == "close" && dialog) {
            dialog->close();
            // Deletion waits for the event loop, and the pointer stays set until then. A "dialog"
            // line should therefore come in a later tick than the "close" before it.
            dialog->deleteLater();
        }
    }
}

void start() {
    lv::test::startStateFile(state);
    // The application object owns the timer, so nothing else has to delete it.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, followCommands);
    timer->start(150);
}
// Qt calls start() while the application object is being constructed, which hooks the reporting in
// without any change to runLorvane.
Q_COREAPP_STARTUP_FUNCTION(start)

bool closeAndWait(const std::shared_ptr<LvDbLibrary>& lib) {
    // Closes the library and blocks until the close has completed; returns whether it succeeded.
    // The completion may arrive on another thread, so the flags are guarded by the mutex and the
    // wait goes through the condition variable.
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false, failed = false;
    // Subscribed before close() is called, so a quick completion is not missed. The handler refers
    // to locals, and the subscription has to last until the wait is over.
    auto sub = lib->closeSubject().sink(
        [&](const reactive::Completion<AnyError>& c) {
            std::lock_guard lock(mutex);
            done = true;
            failed = c.isFailure();
            cv.notify_all();
        },
        [](LvDbShutDownState) {});
    lib->close();
    std::unique_lock lock(mutex);
    // The predicate covers a completion that came before the wait began; the wait then returns
    // immediately.
    cv.wait(lock, [&] { return done; });
    return !failed;
}

// Four items: A with a PDF and an image, B without files, C with a file
// without extension, D with a PDF; the files inside the package.
int makeLibrary(const QString& package) {
    // The result is the exit code of the process: 1 when the library cannot be created or does not
    // close properly, 0 otherwise.
    if (!LvDbLibrary::createLibrary(package))
        return 1;
    auto lib = LvDbLibrary::open(package);
    struct Item {
        const char* id;
        const char* title;
        std::vector<const char*> files;
    };
    const std::vector<Item> items{{"A", "Attention is a paper", {"attention.pdf", "figure.png"}},
                                  {"B", "Blank item", {}},
                                  {"C", "Circuit notes", {"circuit"}},
                                  {"D", "Deep learning", {"deep.pdf"}}};
    // QFile::copy does not create folders, so this one must exist before the first file is copied.
    QDir().mkpath(package + QStringLiteral("/assets"));
    {
        // The block ends the lease and the database handle before closeAndWait starts closing the
        // library.
        auto lease = lib->safeAccess();
        auto db = lease.db();
        for (const Item& item : items) {
            docdb::Dictionary data{{"doctype", "jour"}, {"title", QString::fromUtf8(item.title)}};
            auto doc = LvMutableDoc::withData(QString::fromLatin1(item.id), QStringLiteral("I"), data);
            apSave(db, doc, false);
            int index = 0;
            for (const char* name : item.files) {
                const QString file = QString::fromLatin1(name);
                // A name ending in ".png" is copied from $LV_TEST_PNG, any other name from
                // $LV_TEST_PDF.
                QFile::copy(qEnvironmentVariable(file.endsWith(QStringLiteral(".png")) ? "LV_TEST_PNG"
                                                                                       : "LV_TEST_PDF"),
                            package + QStringLiteral("/assets/") + file);
                QFile f(package + QStringLiteral("/assets/") + file);
                // Plain text is written only where the copy left no file, for example because the
                // variable is not set.
                if (!f.exists() && f.open(QIODevice::WriteOnly))
                    f.write("circuit notes\n");
                // The path is relative to the package. The index restarts at 0 for each item, so A
                // has attention.pdf at 0 and figure.png at 1.
                docdb::Dictionary asset{{"item", QString::fromLatin1(item.id)},
                                        {"path", QStringLiteral("assets/") + file},
                                        {"pathname", file},
                                        {"index", index++}};
                // The id joins item and file name, as in "Ddeep.pdf", and is unique as long as an
                // item does not list a name twice.
                auto a =
                    LvMutableDoc::withData(QString::fromLatin1(item.id) + file, QStringLiteral("AST"), asset);
                apSave(db, a, false);
            }
        }
    }
    return closeAndWait(lib) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // This branch needs no display and makes do with a QCoreApplication. It has to return before
    // runLorvane is reached.
    if (argc > 2 && qstrcmp(argv[1], "--make") == 0) {
        QCoreApplication app(argc, argv);
        return makeLibrary(QString::fromLocal8Bit(argv[2]));
    }
    // Set before the program starts, so that imports reach the recorder from the first one on.
    FileImportHook::importFiles() = [](LibraryWindowController*, const QList<QUrl>& urls, DragOperation op) {
        QFile file(qEnvironmentVariable("LV_TEST_IMPORTS"));
        // Appending keeps the earlier hand-overs, so the script can count lines. The file is
        // opened anew for each one and closed when the lambda returns.
        if (!file.open(QIODevice::Append))
            return;
        QStringList paths;
        for (const QUrl& url : urls)
            paths << url.toLocalFile();
        file.write(QStringLiteral("IMPORT op=%1 %2\n").arg(int(op)).arg(paths.join(u' ')).toUtf8());
    };
    return runLorvane(argc, argv);
}
