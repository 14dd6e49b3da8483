// A test window around the PDF reader, driven under Xvfb by pdfreader_drive.sh
// and pdfedit_drive.sh:
// two readers sharing one device-settings file, a menu bar with the reader's
// commands, and a stand-in desktop that prints the addresses it is asked to open.
#include "app/component/cocoa/ColorPopover.h"
#include "app/previewer/pdf/CustomPDFView.h"
#include "app/previewer/pdf/PDFAnnotationWidgets.h"
#include "app/previewer/pdf/PDFPreviewer.h"
#include "app/previewer/pdf/PDFSearchBox.h"
#include "app/util/DevicePreference.h"
#include "app/util/Workspace.h"
#include "lib/fulltext/LvPDFDocument.h"
#include "platform/pdf/tests/PdfFixtures.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPalette>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

namespace {

// Each setColor call here covers the active, inactive and disabled groups alike, so disabled text
// gets the same colour as enabled text. Roles not named here are not given a dark value.
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(40, 40, 42));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 32));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(50, 50, 52));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    return p;
}

} // namespace

// The two sample-making modes need exactly three arguments, write their file and return before a
// QApplication exists. Any other command line opens the reader windows and runs until the event
// loop ends.
int main(int argc, char** argv) {
    if (argc == 3 && QByteArray(argv[1]) == "--make-sample") {
        lv::testing::makeOutlinedPdf(QString::fromLocal8Bit(argv[2]), 40);
        return 0;
    }
    if (argc == 3 && QByteArray(argv[1]) == "--make-lines") {
        lv::testing::makePdf(QString::fromLocal8Bit(argv[2]), 2, std::nullopt, {},
                             {"Alpha beta gamma", "Delta epsilon zeta", "Eta theta iota", "Kappa lambda mu"});
        return 0;
    }
    QApplication app(argc, argv);
    // Fusion draws from the palette, so the dark colours below take effect whatever style the
    // platform would have picked.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QStringList args = QApplication::arguments();
    if (args.contains(QStringLiteral("--dark")))
        QApplication::setPalette(darkPalette());
    // The file has to be the first argument, whereas the switches are looked for anywhere. With no
    // argument at all, value(1) gives an empty string instead of failing.
    const QString file = args.value(1);
    // Locals are destroyed in reverse order, so the readers go before the preferences they point
    // to, and the directory is removed last, after the preferences that use a file in it.
    QTemporaryDir home;
    lv::DevicePreference preferences(home.filePath(QStringLiteral("device.json")), 60000);
    // Replaces the shared handler before a reader exists, so a followed link becomes an OPEN line
    // instead of starting a browser. The flush matters because stdout is block-buffered when it
    // goes to a pipe or file, and a waiting script would not see the line.
    lv::Workspace::shared().openURL = [](const QUrl& url) {
        std::printf("OPEN %s\n", url.toString().toUtf8().constData());
        std::fflush(stdout);
    };
    std::vector<std::unique_ptr<lv::PDFPreviewer>> readers;
    // Declared after the readers and so destroyed first: the menu actions, which hold raw reader
    // pointers, are gone before the readers are.
    std::vector<std::unique_ptr<QMainWindow>> windows;
    const int count = args.contains(QStringLiteral("--two")) ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        // Each reader gets the same preferences object, which is how two windows come to share
        // settings within one process.
        auto reader = std::make_unique<lv::PDFPreviewer>(&preferences);
        auto window = std::make_unique<QMainWindow>();
        window->setWindowTitle(QStringLiteral("Reader %1").arg(i + 1));
        // The main window takes ownership of the view, so the view is deleted with its window.
        window->setCentralWidget(reader->view());
        // The menu lambdas keep this raw pointer. It stays valid when the unique_ptr is moved into
        // the vector below, because the move hands over ownership and leaves the reader at its
        // address.
        lv::PDFPreviewer* r = reader.get();
        QMenu* view = window->menuBar()->addMenu(QStringLiteral("View"));
        view->addAction(QStringLiteral("Zoom In"), QKeySequence::ZoomIn, [r] { r->zoomIn(); });
        view->addAction(QStringLiteral("Zoom Out"), QKeySequence::ZoomOut, [r] { r->zoomOut(); });
        view->addAction(QStringLiteral("Actual Size"), [r] { r->zoomToActualSize(); });
        view->addAction(QStringLiteral("Zoom to Fit"), [r] { r->zoomToFit(); });
        view->addAction(QStringLiteral("Sidebar"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S),
                        [r] { r->setSidebarVisible(!r->sidebarVisible()); });
        // The host's tab submenu, by key.
        view->addAction(QStringLiteral("Thumbnails"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T),
                        [r] { r->switchTab(int(lv::PDFPreviewerTab::thumbnail)); });
        QMenu* edit = window->menuBar()->addMenu(QStringLiteral("Edit"));
        // The three find commands share one entry point, and the number tells them apart: 1 for
        // Find, 2 for the next match, 3 for the previous one.
        edit->addAction(QStringLiteral("Find"), QKeySequence(Qt::CTRL | Qt::Key_F),
                        [r] { r->performFind(1); });
        edit->addAction(QStringLiteral("Find Next"), QKeySequence(Qt::CTRL | Qt::Key_G),
                        [r] { r->performFind(2); });
        edit->addAction(QStringLiteral("Find Previous"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G),
                        [r] { r->performFind(3); });
        edit->addAction(QStringLiteral("Annotate"), QKeySequence(Qt::CTRL | Qt::Key_E),
                        [r] { r->setInEditMode(!r->inEditMode()); });
        // Undo and redo go to the PDF view, unlike the other commands, which go through the
        // reader.
        edit->addAction(QStringLiteral("Undo"), QKeySequence::Undo, [r] { r->pdfView()->undo(); });
        edit->addAction(QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                        [r] { r->pdfView()->redo(); });
        // Side by side: no window manager places them under Xvfb.
        window->resize(count == 2 ? 620 : 900, 700);
        // Window 0 starts at x = 10 and, when there are two, is 620 wide, so it ends at 630.
        // Window 1 starts at 645, which leaves 15 pixels between them, not counting any frame.
        window->move(10 + 635 * i, 20);
        window->show();
        // The callback takes i by value, since it may run after the loop has moved on. Its SHOWN
        // line gives the reader's index and then 1 or 0 for whether the file was shown.
        reader->viewFile(QUrl::fromLocalFile(file), QStringLiteral("com.adobe.pdf"), std::nullopt,
                         [i](bool shown) {
                             std::printf("SHOWN %d %d\n", i, shown ? 1 : 0);
                             std::fflush(stdout);
                         });
        // The local reader is null after this move, so it has to come after the last use of it.
        readers.push_back(std::move(reader));
        windows.push_back(std::move(window));
    }
    // What the driver waits for: each reader's page, find count and sidebar, printed on change.
    QTimer report;
    // Holds the last printed line. It starts empty, and a report is never empty, so the first tick
    // prints.
    QString last;
    // Captures main's locals by reference, which holds because the timer fires only while main is
    // running an event loop. Each reader adds one part to the line, and with --edit and an open
    // document three more.
    QObject::connect(&report, &QTimer::timeout, [&] {
        QStringList parts;
        for (size_t i = 0; i < readers.size(); ++i) {
            lv::PDFPreviewer* r = readers[i].get();
            // This count is the reader's find label and hides the outer number of windows.
            const QLabel* count = r->searchBox()->countLabel();
            // The find text counts only if the label and its parents are really on screen, hence
            // isVisible(). The sidebar's isHidden() asks only whether the sidebar itself was
            // hidden, so it reads 1 even if a parent is not shown.
            parts << QStringLiteral("r%1 page=%2 scale=%3 find=%4 sidebar=%5")
                         .arg(i)
                         .arg(r->pdfView()->layout().currentPage())
                         .arg(r->pdfView()->layout().scaleFactor(), 0, 'f', 2)
                         .arg(count->isVisible() ? count->text() : QStringLiteral("-"))
                         .arg(r->sidebarView()->isHidden() ? 0 : 1);
            lv::CustomPDFView* v = r->pdfView();
            // Reading: the selected text (line breaks as "/", spaces as "_"), the
            // selected thumbnail, the thumbnails' and their view's widths, the
            // screen point of page 0's web link, and that of each visible page's
            // text line ("page@x,y", ";" between).
            const auto* thumbnails = dynamic_cast<const QAbstractItemView*>(r->sidebarContent());
            // Goes from page coordinates to the viewport's, rounds to whole pixels, then maps to
            // the screen, where the driver's pointer works. The result is right only until the
            // view scrolls or zooms, so it is worked out anew on each tick.
            const auto screen = [&](int page, QPointF point) {
                const QPoint at =
                    v->viewport()->mapToGlobal(v->layout().convertFromPage(point, page).toPoint());
                return QStringLiteral("%1,%2").arg(at.x()).arg(at.y());
            };
            // One fixed page point serves each visible page. With pages 3 and 4 in view the field
            // reads "3@x,y;4@x,y", and with none it reads "-".
            QStringList lines;
            for (int page : v->layout().visiblePages())
                lines << QStringLiteral("%1@%2").arg(page).arg(screen(page, {76, 708}));
            // Appended to the reader's existing part, so no " | " comes between. Replacing spaces
            // in the selection keeps it a single word, so the line can still be split at spaces.
            // When the sidebar's content is not an item view the cast gives null, and both
            // thumbnail fields read "-".
            parts.last() += QStringLiteral(" sel=%1 thumb=%2 thumbw=%3 link=%4 at=%5")
                                .arg(v->selectedText().isEmpty()
                                         ? QStringLiteral("-")
                                         : v->selectedText().replace(u'\n', u'/').replace(u' ', u'_'))
                                .arg(thumbnails && thumbnails->currentIndex().isValid()
                                         ? QString::number(thumbnails->currentIndex().row())
                                         : QStringLiteral("-"))
                                .arg(thumbnails ? QStringLiteral("%1/%2")
                                                      .arg(thumbnails->iconSize().width())
                                                      .arg(thumbnails->width())
                                                : QStringLiteral("-"))
                                .arg(screen(0, {100, 110}))
                                .arg(lines.isEmpty() ? QStringLiteral("-") : lines.join(u';'));
            // Editing: where page 0's origin shows on the screen, what is active and open.
            if (!args.contains(QStringLiteral("--edit")) || !r->document())
                continue;
            // Past the check above, the document is known to exist, which the page(0) call below
            // relies on.
            const QPoint origin =
                v->viewport()->mapToGlobal(v->layout().convertFromPage({0, 0}, 0).toPoint());
            const auto& active = v->editor().activeAnnotation();
            QStringList types;
            // Popups are left out, as mutool lists them.
            for (const auto& a : r->document()->page(0)->annotations())
                if (a.type() != QStringLiteral("Popup"))
                    types << a.type().value_or(QStringLiteral("?"));
            // Screen points the driver presses: the first kind button and the active note's corner.
            QPoint kind, corner, well, html;
            // The points start as null QPoints, so one whose control is not on screen is reported
            // as 0,0. The popover is asked for only after hasHighlightPopover() says there is one.
            if (v->hasHighlightPopover() && v->highlightPopover().isShown()) {
                // Measured from the button's own top left corner, while the colour well below is
                // taken at its centre.
                kind = v->highlightPopover().kindButton(0)->mapToGlobal(QPoint(16, 16));
                QWidget* w = v->highlightPopover().colorWell();
                well = w->mapToGlobal(w->rect().center());
            }
            // The picker's hex field, where the driver types a colour.
            const bool picking = lv::ColorPopover::shared().isVisible();
            // The picker holds several line edits, and the hex field is recognised by its text
            // starting with "#". There is no break, so if more than one matched, the last would
            // win.
            if (picking)
                for (QLineEdit* edit : lv::ColorPopover::shared().picker()->findChildren<QLineEdit*>())
                    if (edit->text().startsWith(u'#'))
                        html = edit->mapToGlobal(edit->rect().center());
            // An annotation may be active without a page, and then corner stays 0,0. Its own
            // page's index is used here, not page 0, because the active one can lie elsewhere.
            if (active && active->page())
                corner = v->viewport()->mapToGlobal(
                    v->layout()
                        .convertRectFromPage(active->bounds(), active->page()->index())
                        .bottomRight()
                        .toPoint());
            // A field is reported even when it has no value, so the number and order of the parts
            // stay the same from tick to tick while editing.
            parts << QStringLiteral("well=%1,%2 cp=%3 html=%4,%5")
                         .arg(well.x())
                         .arg(well.y())
                         .arg(picking ? 1 : 0)
                         .arg(html.x())
                         .arg(html.y());
            // Four decimals here against two in the scale field: over 700 page units an error of
            // 0.005 grows to 3.5 pixels, one of 0.00005 only to 0.035. The saving field is 1 for
            // unsaved changes as well as for a running write, so 0 means neither is left.
            parts << QStringLiteral("ppt=%1 kind=%2,%3 corner=%4,%5 saving=%6")
                         .arg(v->layout().scaleFactor(), 0, 'f', 4)
                         .arg(kind.x())
                         .arg(kind.y())
                         .arg(corner.x())
                         .arg(corner.y())
                         .arg(v->isSaving() || v->isDirty() ? 1 : 0);
            // The drawn field is the reverse of isRedrawPending(), so 1 means the screen has
            // caught up. An active annotation without a type reads "?", which keeps it apart from
            // "-" for none active.
            parts << QStringLiteral("edit=%1 origin=%2,%3 active=%4 hp=%5 tp=%6 drawn=%7 undo=%8 annots=%9")
                         .arg(v->inEditMode() ? 1 : 0)
                         .arg(origin.x())
                         .arg(origin.y())
                         .arg(active ? active->type().value_or(QStringLiteral("?")) : QStringLiteral("-"))
                         .arg(v->hasHighlightPopover() && v->highlightPopover().isShown() ? 1 : 0)
                         .arg(v->hasTextPopover() && v->textPopover().isShown() ? 1 : 0)
                         .arg(v->isRedrawPending() ? 0 : 1)
                         .arg(v->editor().undoStack().count())
                         .arg(types.join(u','));
        }
        const QString line = parts.join(QStringLiteral(" | "));
        // The whole line is compared, so a change in one field of one reader prints the state of
        // both again.
        if (line != last) {
            last = line;
            std::printf("STATE %s\n", line.toUtf8().constData());
            std::fflush(stdout);
        }
    });
    // Started after the readers are in the vector. A state that comes and goes between two ticks,
    // 50 milliseconds apart, is not reported.
    report.start(50);
    const int status = QApplication::exec();
    // Unloading happens while the windows, preferences and temporary directory still exist, and
    // before the wait below.
    for (auto& reader : readers)
        reader->unload();
    // Let the last write end before the program does.
    for (int i = 0; i < 400 && readers.front()->pdfView()->isSaving(); ++i) {
        // exec() has returned, so events for this thread are delivered only by this call. The wait
        // is bounded: 400 rounds of 10 milliseconds make about 4 seconds of sleep at most, and a
        // stuck write cannot hang the program.
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    // The event loop's exit code is kept from before the clean-up, so waiting does not change what
    // the caller sees.
    return status;
}
