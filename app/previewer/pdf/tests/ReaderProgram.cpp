// The real program (runLorvane) with what pdfreader_program_xvfb.sh needs to
// drive its PDF reader: every 150 ms $LV_TEST_STATE gets "KEY value" lines
// with the item rows, the file display's toggle, the file shown, and the
// reader's page, scale, find count, sidebar, tab, selected thumbnail, drawn
// thumbnails, tab buttons, sidebar width and the screen points of the visible
// pages' text lines, page 0's links, the scroll, the selection, an open menu,
// the menu bar and a question's buttons; for editing, the edit button, page 0's origin and
// scale, the view's top and bottom, what is active and open, the first kind button, the active mark's
// bottom-right corner, the colour well and the picker's hex field, the undo count and
// page 0's annotations with the first note's text. With "--make <package> <pdf>" it writes the test library:
// item A with the PDF, item B without files. Links go to a stand-in desktop
// that prints "OPEN <address>".
#include "app/app/AppMain.h"
#include "app/component/cocoa/ColorPopover.h"
#include "app/component/cocoa/SplitViews.h"
#include "app/previewer/pdf/CustomPDFView.h"
#include "app/previewer/pdf/PDFAnnotationWidgets.h"
#include "app/previewer/pdf/PDFPreviewer.h"
#include "app/previewer/pdf/PDFSearchBox.h"
#include "app/util/Workspace.h"
#include "app/util/tests/TestStateFile.h"
#include "app/window/library/LibraryToolbar.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/itemview/table/ItemTable.h"
#include "app/window/library/itemview/table/ItemTableCoordinator.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "app/window/library/itemview/table/filedisplay/FileDisplayController.h"
#include "lib/fulltext/LvPDFDocument.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/library/tests/LvDbTestLibrary.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollBar>
#include <QToolButton>

#include <cstdio>

namespace {

using namespace lv;

QString point(QWidget* w, QPoint at) {
    const QPoint p = w->mapToGlobal(at);
    return QStringLiteral("%1,%2").arg(p.x()).arg(p.y());
}

QString editState(PDFPreviewer* r) {
    CustomPDFView* v = r->pdfView();
    const QPoint origin = v->viewport()->mapToGlobal(v->layout().convertFromPage({0, 0}, 0).toPoint());
    QStringList types;
    QString note = QStringLiteral("-");
    // Popups are left out, as mutool lists them.
    if (auto page = r->document()->page(0))
        for (const auto& a : page->annotations()) {
            const QString type = a.type().value_or(QStringLiteral("?"));
            if (type == QStringLiteral("Popup"))
                continue;
            types << type;
            if (type == QStringLiteral("Text") && note == QStringLiteral("-"))
                note = a.contents().value_or(QString());
        }
    const bool highlightShown = v->hasHighlightPopover() && v->highlightPopover().isShown();
    QString kind = QStringLiteral("-"), well = QStringLiteral("-"), hex = QStringLiteral("-");
    if (highlightShown) {
        kind = point(v->highlightPopover().kindButton(0), QPoint(16, 16));
        QWidget* w = v->highlightPopover().colorWell();
        well = point(w, w->rect().center());
    }
    // The colour picker's "#rrggbb" field, where a colour is typed.
    if (ColorPopover::shared().isVisible())
        for (auto* field : ColorPopover::shared().picker()->findChildren<QLineEdit*>())
            if (field->isVisible() && field->text().startsWith(u'#'))
                hex = point(field, field->rect().center());
    const auto& active = v->editor().activeAnnotation();
    // Where a resize drag starts: the active mark's bottom-right knob.
    QString corner = QStringLiteral("-");
    if (active && active->page())
        corner = point(v->viewport(), v->layout()
                                          .convertRectFromPage(active->bounds(), active->page()->index())
                                          .bottomRight()
                                          .toPoint());
    const QRect view(v->viewport()->mapToGlobal(QPoint(0, 0)), v->viewport()->size());
    QString out = QStringLiteral("VIEWSPAN %1,%2\n").arg(view.top()).arg(view.bottom());
    out += QStringLiteral("EDIT %1\nORIGIN %2,%3\nPPT %4\nACTIVE %5\nHP %6\nTP %7\nKIND %8\n")
               .arg(v->inEditMode() ? 1 : 0)
               .arg(origin.x())
               .arg(origin.y())
               .arg(v->layout().scaleFactor(), 0, 'f', 4)
               .arg(active ? active->type().value_or(QStringLiteral("?")) : QStringLiteral("-"))
               .arg(highlightShown ? 1 : 0)
               .arg(v->hasTextPopover() && v->textPopover().isShown() ? 1 : 0)
               .arg(kind);
    out += QStringLiteral("CORNER %1\nWELL %2\nHEX %3\n").arg(corner, well, hex);
    out += QStringLiteral("UNDO %1\nSAVING %2\nANNOTS %3\nNOTE %4\n")
               .arg(v->editor().undoStack().count())
               .arg(v->isSaving() || v->isDirty() ? 1 : 0)
               .arg(types.isEmpty() ? QStringLiteral("-") : types.join(u','), note);
    return out;
}

QString readerState(PDFPreviewer* r) {
    QString out;
    CustomPDFView* v = r->pdfView();
    const pdf::PDFView& layout = v->layout();
    const QLabel* count = r->searchBox()->countLabel();
    out += QStringLiteral("PAGE %1\nSCALE %2\nFIND %3\nSIDEBAR %4\nTAB %5\n")
               .arg(layout.currentPage())
               .arg(layout.scaleFactor(), 0, 'f', 2)
               .arg(count->isVisible() ? count->text() : QStringLiteral("-"))
               .arg(r->sidebarView()->isHidden() ? 0 : 1)
               .arg(int(r->currentTab()));
    const auto* list = dynamic_cast<const QAbstractItemView*>(r->sidebarContent());
    int drawn = 0;
    QStringList rows;
    if (list && list->model())
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            // Where a click reaches the row: the middle of its part in sight.
            const QRect rect = list->visualRect(index) & list->viewport()->rect();
            if (rect.height() < 8)
                continue;
            rows << QStringLiteral("%1@%2").arg(row).arg(point(list->viewport(), rect.center()));
            // A drawn thumbnail is no longer plain white paper.
            const QImage image = index.data(Qt::DecorationRole).value<QImage>();
            bool marked = false;
            for (int y = 0; y < image.height() && !marked; y += 2)
                for (int x = 0; x < image.width() && !marked; x += 2)
                    marked = image.pixelColor(x, y) != QColor(Qt::white);
            drawn += marked ? 1 : 0;
        }
    out += QStringLiteral("THUMB %1\nDRAWN %2\nTHUMBROWS %3\n")
               .arg(list && list->currentIndex().isValid() ? QString::number(list->currentIndex().row())
                                                           : QStringLiteral("-"))
               .arg(drawn)
               .arg(rows.join(u';'));
    for (QToolButton* button : r->sidebarView()->findChildren<QToolButton*>())
        if (button->property("tag").isValid() && button->isVisible())
            out += QStringLiteral("TABBUTTON%1 %2\n")
                       .arg(button->property("tag").toInt())
                       .arg(point(button, button->rect().center()));
    out += QStringLiteral("SPLIT %1\n").arg(r->splitView()->sizes().value(0));
    // The sidebar's divider, where a drag moves it.
    if (r->splitView()->count() > 1 && !r->sidebarView()->isHidden()) {
        QWidget* handle = r->splitView()->handle(1);
        out += QStringLiteral("DIVIDER %1\n").arg(point(handle, handle->rect().center()));
    }
    QStringList lines;
    for (int page : layout.visiblePages()) {
        const QPoint at = v->viewport()->mapToGlobal(layout.convertFromPage({76, 708}, page).toPoint());
        lines << QStringLiteral("%1@%2,%3").arg(page).arg(at.x()).arg(at.y());
    }
    out += QStringLiteral("LINES %1\nPAGES %2\n")
               .arg(lines.join(u';'), point(v->viewport(), v->viewport()->rect().center()));
    // Page 0's links in the file's order, where a click reaches them ("-" out of sight).
    QStringList links;
    if (auto page = r->document()->page(0))
        for (const auto& a : page->annotations())
            if (a.type() == QStringLiteral("Link")) {
                const QPoint at = layout.convertRectFromPage(a.bounds(), 0).center().toPoint();
                links << (v->viewport()->rect().contains(at) ? point(v->viewport(), at)
                                                             : QStringLiteral("-"));
            }
    // How far the pages are scrolled, and the first and last page of the selection.
    const auto& selected = layout.currentSelection();
    out +=
        QStringLiteral("LINKS %1\nSCROLLY %2\nSELPAGES %3\n")
            .arg(links.join(u';'))
            .arg(v->verticalScrollBar()->value())
            .arg(
                selected.empty()
                    ? QStringLiteral("-")
                    : QStringLiteral("%1-%2").arg(selected.front().pageIndex).arg(selected.back().pageIndex));
    return out + editState(r);
}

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
        const QStringList ids = c->itemListDisplay();
        for (int r = 0; r < ids.size(); ++r) {
            const QRect rect =
                table->visualRect(c->dataSource()->index(r, table->columnOfKey(QStringLiteral("title"))));
            out += QStringLiteral("ROW %1 %2\n").arg(ids[r], point(table->viewport(), rect.center()));
        }
        QWidget* toggle = window->controller()->toolbar()->panelSegment(0);
        if (toggle && toggle->isVisible())
            out += QStringLiteral("TOGGLE %1\n").arg(point(toggle, toggle->rect().center()));
        FileDisplayController* display = c->fileDisplayController();
        const bool shown = !display->view()->isHidden() && display->view()->isVisible();
        out += QStringLiteral("DISPLAY %1\n").arg(shown ? 1 : 0);
        if (auto* edit = display->view()->findChild<QToolButton*>(QStringLiteral("editPreview:"));
            edit && edit->isVisible())
            out += QStringLiteral("EDITBUTTON %1\n").arg(point(edit, edit->rect().center()));
        QString asset;
        const int i = display->displayingAssetIndex();
        if (i >= 0 && i < display->displayingAssets().size())
            asset = display->displayingAssets()[i].name;
        out += QStringLiteral("SHOWN %1:%2\n").arg(display->displayingItem().value_or(QString()), asset);
        if (auto* reader = qobject_cast<PDFPreviewer*>(display->displayingPreviewer());
            reader && reader->document())
            out += readerState(reader);
        break;
    }
    return out;
}

// The open menu's entries ("MENU text|enabled|checked|x,y"), the window's
// menu bar titles, and a question's buttons, where clicks reach them.
QString menusAndDialogs() {
    QString out;
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && a->isVisible())
                out += QStringLiteral("MENU %1|%2|%3|%4\n")
                           .arg(a->text().remove(u'&'))
                           .arg(a->isEnabled() ? 1 : 0)
                           .arg(a->isChecked() ? 1 : 0)
                           .arg(point(menu, menu->actionGeometry(a).center()));
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<LibraryWindow*>(top); window && window->isVisible())
            for (QAction* a : window->menuBar()->actions())
                out += QStringLiteral("MENUBAR %1 %2\n")
                           .arg(a->text().remove(u'&'),
                                point(window->menuBar(), window->menuBar()->actionGeometry(a).center()));
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        out += QStringLiteral("DIALOG %1\n").arg(box->text());
        for (QAbstractButton* button : box->buttons())
            out += QStringLiteral("DIALOGBUTTON %1 %2\n")
                       .arg(button->text().remove(u'&'), point(button, button->rect().center()));
    }
    return out;
}

void start() {
    lv::test::startStateFile([] { return state() + menusAndDialogs(); });
    // A stand-in desktop: the addresses the reader hands on are printed, not opened.
    Workspace::shared().openURL = [](const QUrl& url) {
        std::printf("OPEN %s\n", url.toString().toUtf8().constData());
        std::fflush(stdout);
    };
}
Q_COREAPP_STARTUP_FUNCTION(start)

int makeLibrary(const QString& package, const QString& pdf) {
    if (!LvDbLibrary::createLibrary(package))
        return 1;
    auto lib = LvDbLibrary::open(package);
    QDir().mkpath(package + QStringLiteral("/assets"));
    if (!QFile::copy(pdf, package + QStringLiteral("/assets/paper.pdf")))
        return 1;
    {
        auto lease = lib->safeAccess();
        auto db = lease.db();
        for (const auto& [id, title] : {std::pair{"A", "A paper to read"}, std::pair{"B", "Blank item"}}) {
            docdb::Dictionary data{{"doctype", "jour"}, {"title", QString::fromUtf8(title)}};
            auto doc = LvMutableDoc::withData(QString::fromLatin1(id), QStringLiteral("I"), data);
            apSave(db, doc, false);
        }
        docdb::Dictionary asset{{"item", QStringLiteral("A")},
                                {"path", QStringLiteral("assets/paper.pdf")},
                                {"pathname", QStringLiteral("paper.pdf")},
                                {"index", 0}};
        auto doc = LvMutableDoc::withData(QStringLiteral("Apaper"), QStringLiteral("AST"), asset);
        apSave(db, doc, false);
    }
    const auto closed = testing::closeAndWait(lib);
    return closed.completed && !closed.error ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 3 && qstrcmp(argv[1], "--make") == 0) {
        QCoreApplication app(argc, argv);
        return makeLibrary(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    return runLorvane(argc, argv);
}
