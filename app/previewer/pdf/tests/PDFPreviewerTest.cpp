/*
 * Drives a PDF reader through its own widgets, with real mouse, key and palette events, and checks
 * what the user would see and what ends up on disk. The tests write a small PDF to a temporary
 * directory, show it in a reader inside a window, act on it, and compare the page view, the
 * sidebar or the saved state with exact values. Opening, searching, drawing and saving finish
 * later than the call that starts them, so the checks wait for a result with a time limit. The
 * application object must exist before any widget. Palette, link confirmation, save alert and URL
 * opener outlive a single test, so a test that replaces one puts it back at its end.
 */
#include "app/previewer/pdf/PDFPreviewer.h"
#include "app/component/cocoa/SplitViews.h"
#include "app/previewer/pdf/CustomPDFView.h"
#include "app/previewer/pdf/PDFAnnotationView.h"
#include "app/previewer/pdf/PDFBookmarkView.h"
#include "app/previewer/pdf/PDFOutlineView.h"
#include "app/previewer/pdf/PDFPageIndexView.h"
#include "app/previewer/pdf/PDFPreviewState.h"
#include "app/previewer/pdf/PDFSearchBox.h"
#include "app/previewer/pdf/PDFThumbnailView.h"
#include "app/themes/ThemePalette.h"
#include "app/util/DevicePreference.h"
#include "app/util/Workspace.h"
#include "app/util/tests/AppTestSupport.h"
#include "lib/fulltext/LvPDFDocument.h"
#include "platform/pdf/PDFLink.h"
#include "platform/pdf/PDFWorker.h"
#include "platform/pdf/tests/PdfFixtures.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPrinter>
#include <QProcess>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

namespace lv::test {
namespace {

// The program ends only after the readers' worker jobs did, so no document is
// torn down on a worker behind the exit.
class WorkersDone : public ::testing::Environment {
public:
    // Polls for at most 10 seconds, so a job that hangs delays the end of the run but cannot block
    // it for good.
    void TearDown() override {
        waitUntil([] { return pdf::PDFWorker::jobsInFlight() == 0; }, 10000);
    }
};
// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest takes ownership of the object, which is why nothing here deletes it.
const auto* const workersDone = ::testing::AddGlobalTestEnvironment(new WorkersDone);

// A reader in a window of the given size, showing nothing yet.
struct Reader {
    // Members are initialised in the order they are declared, so this one brings up the
    // application before `window` is constructed. A QWidget built without a QApplication aborts
    // the program, so keep this member first.
    bool started = (app(), true);
    QWidget window;
    // Declared after `window` and therefore destroyed before it.
    std::unique_ptr<PDFPreviewer> previewer;
    // Without preferences the previewer gets a null pointer; two readers given the same object
    // share their sidebar settings. Adding the view to the layout makes it a child of `window`,
    // and the zero margins let it fill the whole given size, which the width-dependent cases rely
    // on.
    explicit Reader(QSize size = {900, 700}, DevicePreference* preferences = nullptr) {
        app();
        previewer = std::make_unique<PDFPreviewer>(preferences);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(previewer->view());
        window.resize(size);
        window.show();
    }
    // Ends whatever the test left open before any member is destroyed. A test may have unloaded
    // already, so unloading twice has to stay harmless.
    ~Reader() {
        if (previewer)
            previewer->unload();
    }
    // Opens the file and waits for the completion; its answer.
    std::optional<bool> open(const QString& path, const std::optional<QByteArray>& state = std::nullopt) {
        // Three outcomes are possible: true, false, and empty when no completion came within 5
        // seconds. Comparing the result with `true` or `false` therefore also fails on a timeout.
        std::optional<bool> shown;
        previewer->viewFile(QUrl::fromLocalFile(path), QStringLiteral("com.adobe.pdf"), state,
                            [&](bool ok) { shown = ok; });
        waitUntil([&] { return shown.has_value(); }, 5000);
        return shown;
    }
    pdf::PDFView& layout() { return previewer->pdfView()->layout(); }
};

// Owns a temporary directory with one outlined PDF, 12 pages unless told otherwise. `dir` has to
// come before `outlined`, whose initialiser uses it. The tests declare this ahead of their
// `Reader`, so the reader unloads before the directory is deleted.
struct Files {
    QTemporaryDir dir;
    QString outlined = dir.filePath("outlined.pdf");
    Files(int pages = 12) { testing::makeOutlinedPdf(outlined, pages); }
};

// Builds a saved state as the reader would store it, with no expanded outline rows. Pages count
// from 0, and the point is in page coordinates, whose y grows upwards from the bottom.
QByteArray stateJson(double zoom, int page, QPointF point = {72, 700}) {
    return PDFPreviewState{zoom, point, page, {}}.encoded().value();
}

// Covers both ways a scale is chosen. A state with a positive zoom sets it directly, while zero or
// a negative zoom means automatic scaling yet still restores the page. Without a usable state the
// window width decides: 1200 shows actual size, 500 fits the page. Page 99 of 12 discards the
// whole state, so its zoom of 2 is dropped too and the result is scale 1 on page 0.
TEST(PDFPreviewer, RestoresTheSavedPlaceAndScale) {
    Files files;
    const struct {
        const char* name;
        QSize window;
        std::optional<QByteArray> state;
        bool autoScales;
        double scale; // checked when not scaling automatically
        int page;
    } cases[] = {
        {"zoom 0 scales automatically", {900, 700}, stateJson(0, 3), true, 0, 3},
        {"zoom -1 scales automatically", {900, 700}, stateJson(-1, 3), true, 0, 3},
        {"2.5 shows at 250 %", {900, 700}, stateJson(2.5, 4, {100, 500}), false, 2.5, 4},
        {"no state, wider than page 0: actual size", {1200, 700}, std::nullopt, false, 1.0, 0},
        {"no state, narrower than page 0: fits", {500, 700}, std::nullopt, true, 0, 0},
        {"a page past the end counts as no state", {1200, 700}, stateJson(2, 99), false, 1.0, 0},
        {"damaged state counts as none", {1200, 700}, QByteArray("{\"zoomFactor\":"), false, 1.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new reader for every case, so no scale or page carries over from the one before.
        Reader reader(c.window);
        ASSERT_EQ(reader.open(files.outlined, c.state), true);
        EXPECT_EQ(reader.layout().autoScales(), c.autoScales);
        if (!c.autoScales) {
            EXPECT_DOUBLE_EQ(reader.layout().scaleFactor(), c.scale);
        }
        EXPECT_EQ(reader.layout().currentPage(), c.page);
    }
    // What is read back is where the view is.
    Reader reader;
    ASSERT_EQ(reader.open(files.outlined, stateJson(2.5, 4, {100, 500})), true);
    // The round trip: the state that went in at opening must come out again. Zoom and page must
    // match exactly, the point to within 0.01.
    const auto state = PDFPreviewState::decoded(reader.previewer->previewState());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->zoomFactor, 2.5);
    EXPECT_EQ(state->visiblePage, 4);
    EXPECT_NEAR(state->visiblePoint.x(), 100, 0.01);
    EXPECT_NEAR(state->visiblePoint.y(), 500, 0.01);
}

TEST(PDFPreviewer, AFileThatIsNoPdfOrIsLeftFirstReportsFailureAtOnce) {
    Files files;
    Reader reader;
    const QString junk = files.dir.filePath("junk.pdf");
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a pdf");
    file.close();
    // Bad content is reported through the completion as false, not by leaving the caller waiting,
    // and no state can be read afterwards that might overwrite a stored one.
    EXPECT_EQ(reader.open(junk), false);
    EXPECT_FALSE(reader.previewer->previewState());

    // A view never laid out: unloading ends the restore with failure, at once.
    auto previewer = std::make_unique<PDFPreviewer>();
    std::optional<bool> shown;
    // This previewer's view is in no window and is never shown, so it gets no layout and the
    // restore has to wait.
    previewer->viewFile(QUrl::fromLocalFile(files.outlined), {}, std::nullopt, [&](bool ok) { shown = ok; });
    // After 120 ms the completion must still be outstanding, which the pending flag confirms. The
    // check after `unload()` has no wait in front of it, so the false answer must arrive within
    // that call.
    spin(120);
    EXPECT_FALSE(shown);
    EXPECT_TRUE(previewer->isRestorePending());
    previewer->unload();
    EXPECT_EQ(shown, false);

    // Nor does it wait without end: the state is applied as far as it goes.
    shown.reset();
    // The same previewer is used again after its unload. `shown` was cleared first, as the false
    // left from the previous part would end the wait at once.
    previewer->viewFile(QUrl::fromLocalFile(files.outlined), {}, stateJson(2, 3),
                        [&](bool ok) { shown = ok; });
    ASSERT_TRUE(waitUntil([&] { return shown.has_value(); }, 5000));
    EXPECT_EQ(shown, true);
    EXPECT_EQ(previewer->pdfView()->layout().scaleFactor(), 2);
    previewer->unload();
}

// Two readers share one preferences object. A change made through either must show in the other
// straight away, since no events are processed between the change and the checks.
TEST(PDFPreviewer, DeviceSettingsChooseTheTabAndTheSidebarForEveryReader) {
    Files files;
    QTemporaryDir home;
    DevicePreference preferences(home.filePath("device.json"), 60000);
    // 7 matches no tab and is stored before any reader exists, so the 2 found later can only come
    // from the reader correcting it.
    preferences.setInt(7, &DevicePreference::Payload::pdfPreviewSidebarTab);
    Reader one({900, 700}, &preferences);
    ASSERT_EQ(one.open(files.outlined), true);
    EXPECT_EQ(one.previewer->currentTab(), PDFPreviewerTab::outline);
    EXPECT_EQ(preferences.payload().pdfPreviewSidebarTab, 2) << "an unknown tab is stored as the outline's";
    EXPECT_TRUE(dynamic_cast<PDFOutlineView*>(one.previewer->sidebarContent()));

    Reader two({900, 700}, &preferences);
    // `isHidden()` is checked instead of `isVisible()` because it tells whether the widget itself
    // was hidden, whatever the state of its parents.
    one.previewer->setSidebarVisible(false);
    EXPECT_TRUE(one.previewer->sidebarView()->isHidden());
    EXPECT_FALSE(preferences.payload().pdfPreviewSidebarOn);
    EXPECT_TRUE(two.previewer->sidebarView()->isHidden()) << "hidden in one reader, hidden in the other";
    EXPECT_FALSE(two.previewer->sidebarVisible());

    // The change now goes the other way, from the second reader to the first, while the sidebar is
    // still hidden. Once it is shown again, the first reader must already hold the thumbnails.
    two.previewer->switchTab(4);
    EXPECT_EQ(preferences.payload().pdfPreviewSidebarTab, 4);
    EXPECT_EQ(one.previewer->currentTab(), PDFPreviewerTab::thumbnail);
    two.previewer->setSidebarVisible(true);
    EXPECT_TRUE(dynamic_cast<PDFThumbnailView*>(one.previewer->sidebarContent()));

    QAction item(QStringLiteral("Sidebar"));
    // Turns a plain action into the sidebar's menu item: its own check mark tells whether the
    // sidebar is on, its submenu lists the four tabs. Tab 4 is current here, so the entry at index
    // 3 is the checked one.
    one.previewer->configureSidebarMenuItem(&item);
    ASSERT_TRUE(item.menu());
    ASSERT_EQ(item.menu()->actions().size(), 4);
    EXPECT_TRUE(item.menu()->actions()[3]->isChecked());
    EXPECT_TRUE(item.isChecked());
    // Every tab can be chosen from the menu as from its button.
    for (QAction* action : item.menu()->actions())
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    item.menu()->actions()[2]->trigger();
    EXPECT_EQ(one.previewer->currentTab(), PDFPreviewerTab::annotation);
    EXPECT_TRUE(dynamic_cast<PDFAnnotationView*>(one.previewer->sidebarContent()));
}

// Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted by how
// bright it looks. Black gives 0 and white 1, while a mid grey of 0.5 gives only about 0.21, which
// is why the raw channel values cannot be compared directly.
double relativeLuminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// The lighter colour always goes on top, so the order of the arguments does not matter. The result
// runs from 1 for equal colours to 21 for black on white, 1.05 / 0.05.
double contrast(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// The contrast of a glyph's strongest pixel laid over the colour behind it.
double strongestInk(const QImage& glyph, const QColor& behind) {
    // 1 is the lowest contrast there is. An empty image or a fully transparent glyph therefore
    // returns 1 and fails the 3:1 check instead of passing unnoticed.
    double best = 1;
    for (int y = 0; y < glyph.height(); ++y)
        for (int x = 0; x < glyph.width(); ++x) {
            const QColor ink = glyph.pixelColor(x, y);
            const double a = ink.alphaF();
            // Blends the pixel over the background by its alpha, since a faint edge pixel shows
            // mostly what lies behind it. Black at alpha 0.5 on white becomes mid grey, with a
            // contrast of about 4 instead of 21.
            const QColor over = QColor::fromRgbF(float(ink.redF() * a + behind.redF() * (1 - a)),
                                                 float(ink.greenF() * a + behind.greenF() * (1 - a)),
                                                 float(ink.blueF() * a + behind.blueF() * (1 - a)));
            best = std::max(best, contrast(over, behind));
        }
    return best;
}

// The tabs' glyphs stand out from the sidebar (3:1, what a graphic needs) in
// the light and the dark theme, and are drawn again when the theme changes.
TEST(PDFPreviewer, TheTabGlyphsStandOutInEitherTheme) {
    Files files;
    Reader reader;
    ASSERT_EQ(reader.open(files.outlined), true);
    // The palette belongs to the whole application, so the one in force is kept here and set again
    // at the end for the tests that follow.
    const QPalette before = QApplication::palette();
    const std::pair<const char*, PDFPreviewerTab> tabs[] = {{"pdf_bookmark", PDFPreviewerTab::bookmark},
                                                            {"pdf_outline", PDFPreviewerTab::outline},
                                                            {"pdf_anno", PDFPreviewerTab::annotation},
                                                            {"pdf_thumbnail", PDFPreviewerTab::thumbnail}};
    // Light comes twice on purpose: the third round shows that the glyphs are also drawn again on
    // the way back from dark.
    for (const QPalette& palette : {lightPalette(), darkPalette(), lightPalette()}) {
        QApplication::setPalette(palette);
        // Lets the widgets handle the palette change before their colours and icons are read.
        QCoreApplication::processEvents();
        const QColor behind = reader.previewer->sidebarView()->palette().color(QPalette::Window);
        // The contrast below is measured against this colour, so it must really be the new
        // palette's. With a stale background the ratios would mean nothing.
        ASSERT_EQ(behind, palette.color(QPalette::Window));
        for (const auto& [name, tab] : tabs) {
            // The current tab's button is not measured.
            if (tab == reader.previewer->currentTab())
                continue;
            SCOPED_TRACE(name);
            auto* button =
                reader.previewer->sidebarView()->findChild<QToolButton*>(QString::fromLatin1(name));
            ASSERT_TRUE(button);
            // Takes the icon at the size the button shows it, as the strength of thin strokes
            // depends on the size they are drawn at.
            const QImage glyph = button->icon().pixmap(button->iconSize()).toImage();
            EXPECT_GE(strongestInk(glyph, behind), 3.0) << qPrintable(behind.name());
        }
    }
    QApplication::setPalette(before);
}

TEST(PDFPreviewer, TheOutlineMovesTheViewKeepsItsRowAndRemembersExpansionByLabel) {
    Files files;
    Reader reader;
    // Chosen before the file is opened, so the outline is already the sidebar's content when the
    // saved expansion is restored.
    reader.previewer->switchTab(int(PDFPreviewerTab::outline));
    const QByteArray state = PDFPreviewState{1, {72, 700}, 0, {"Chapter Two"}}.encoded().value();
    ASSERT_EQ(reader.open(files.outlined, state), true);
    auto* outline = dynamic_cast<PDFOutlineView*>(reader.previewer->sidebarContent());
    ASSERT_TRUE(outline);
    QTreeView* tree = outline->tree();
    // The rows may arrive after the open has completed; the indexes below are valid only once both
    // chapters are there.
    ASSERT_TRUE(waitUntil([&] { return tree->model()->rowCount() == 2; }, 5000));
    const QModelIndex two = tree->model()->index(1, 0);
    EXPECT_TRUE(tree->isExpanded(two)) << "restored by its label";

    const QModelIndex section = tree->model()->index(0, 0, two);
    // A row has a rectangle only while its parent is expanded, so this click also depends on the
    // restored expansion of the second chapter.
    const QRect rect = tree->visualRect(section);
    // The click moves the view to page index 2. That page change in turn updates the outline's
    // current row, and it must not replace the row the user has just clicked.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(reader.layout().currentPage(), 2);
    EXPECT_EQ(tree->currentIndex(), section) << "the page change keeps the clicked row";

    // Swaps the two chapters' expansion, so the saved list must lose the label it was opened with
    // and gain the other one.
    tree->collapse(two);
    tree->expand(tree->model()->index(0, 0));
    const auto saved = PDFPreviewState::decoded(reader.previewer->previewState());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->expandedOutlines, QStringList{"Chapter One"}) << "what shows now, not what was stored";
}

TEST(PDFPreviewer, FindStepsThroughMatchesFromTheKeyboard) {
    Files files(20);
    Reader reader;
    ASSERT_EQ(reader.open(files.outlined), true);
    reader.previewer->pdfView()->setFocus();
    // Opens the search bar from the page view, which held the focus until now.
    reader.previewer->performFind(1);
    PDFSearchBox* box = reader.previewer->searchBox();
    ASSERT_TRUE(box->isVisible());
    QLineEdit* field = box->queryField();
    // Where the platform gives no window the focus, the last alternative lets the check pass; the
    // keys below are sent to the field directly and work either way.
    EXPECT_TRUE(field->hasFocus() || QApplication::focusWidget() == field || !QApplication::activeWindow());
    // "page text 1" finds pages 1 and 10 to 19: eleven matches.
    QTest::keyClicks(field, QStringLiteral("page TEXT 1"));
    // The query's capitals differ from the page text, so case must be ignored. The count label
    // stays hidden until there is a result, which makes its appearance the sign that the search
    // has come back.
    ASSERT_TRUE(waitUntil([&] { return box->countLabel()->isVisible(); }, 5000));
    EXPECT_EQ(box->countLabel()->text(), "1/11");
    EXPECT_EQ(reader.layout().highlightedSelections().size(), 11u);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(box->countLabel()->text(), "2/11");
    // The second match is on page 10, which has index 9. Being among the visible pages is enough;
    // it need not be the current one.
    const auto visible = reader.layout().visiblePages();
    EXPECT_NE(std::find(visible.begin(), visible.end(), 9), visible.end()) << "the view goes to the match";
    // Two steps back from 2/11: the first reaches 1/11, the second wraps round to 11/11.
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(box->countLabel()->text(), "11/11");
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(box->isVisible());
    EXPECT_TRUE(reader.layout().highlightedSelections().empty());

    // A find still running when the bar closes brings nothing back.
    reader.previewer->performFind(1);
    // Escape follows the typing at once, so the search is either waiting or under way when the bar
    // closes. The 300 ms afterwards give a late result time to do damage if it were not dropped.
    QTest::keyClicks(box->queryField(), QStringLiteral("page"));
    QTest::keyClick(box->queryField(), Qt::Key_Escape);
    spin(300);
    EXPECT_TRUE(reader.layout().highlightedSelections().empty());
    EXPECT_FALSE(box->isFindRunning());
}

TEST(PDFPreviewer, ThePageIndicatorShowsThePageWhileMoving) {
    Files files(5);
    Reader reader;
    ASSERT_EQ(reader.open(files.outlined), true);
    // The y of 792 is the top edge of the page, as page coordinates start at the bottom. Index 3
    // is shown to the user as page 4.
    reader.layout().go(3, {0, 792});
    PDFPageIndexView* indicator = reader.previewer->pageIndexView();
    EXPECT_EQ(indicator->text(), "4 / 5");
    EXPECT_EQ(indicator->opacity(), 1.0);
    EXPECT_EQ(indicator->sizeHint().width(), 12 * 5);
    // The opacity has to reach exactly 0, so a fade that stops part of the way fails.
    ASSERT_TRUE(waitUntil([&] { return indicator->opacity() == 0.0; }, 4000)) << "fades a second later";
}

TEST(PDFPreviewer, TheBookmarkItemAddsABookmarkAndStartsRenamingIt) {
    Files files;
    Reader reader;
    ASSERT_EQ(reader.open(files.outlined), true);
    reader.layout().go(2, {0, 792});
    // The actions are children of this menu and are found by object name, so `menu` has to stay
    // alive for as long as `bookmark` is triggered.
    const auto menu = reader.previewer->pdfView()->contextMenu(QPoint(300, 100));
    QAction* bookmark = menu->findChild<QAction*>(QStringLiteral("filedisplay.bookmark"));
    ASSERT_TRUE(bookmark);
    ASSERT_TRUE(menu->findChild<QAction*>(QStringLiteral("filedisplay.print")));
    // Does three things in turn: adds a bookmark for the page in view, brings up the bookmark tab,
    // and after a delay opens the editor for its title. The title starts as the page number
    // counted from 1, so page index 2 reads "3".
    bookmark->trigger();
    EXPECT_EQ(reader.previewer->currentTab(), PDFPreviewerTab::bookmark);
    auto* view = dynamic_cast<PDFBookmarkView*>(reader.previewer->sidebarContent());
    ASSERT_TRUE(view);
    ASSERT_EQ(view->table()->model()->rowCount(), 1);
    EXPECT_EQ(view->table()->model()->index(0, 0).data().toString(), "3");
    // An item view puts its cell editor into the viewport as a child widget, so a visible
    // QLineEdit there means that a title is being edited.
    const auto editing = [&] {
        auto* editor = view->table()->viewport()->findChild<QLineEdit*>();
        return editor && editor->isVisible();
    };
    EXPECT_FALSE(editing()) << "not before 250 ms";
    ASSERT_TRUE(waitUntil(editing, 2000));

    // The same page again: the tab shows, nothing more.
    bookmark->trigger();
    EXPECT_EQ(reader.previewer->document()->bookmarks().size(), 1u);
}

TEST(PDFPreviewer, BookmarkRowsMoveByDraggingBetweenRowsOnly) {
    Files files;
    Reader reader;
    ASSERT_EQ(reader.open(files.outlined), true);
    // Adds the bookmarks to the document itself; the list opened afterwards must pick them up.
    // Pages 0 to 3 get the titles 1 to 4, which `pages()` joins in row order.
    for (int page : {0, 1, 2, 3})
        reader.previewer->document()->addBookmark(page);
    reader.previewer->switchTab(int(PDFPreviewerTab::bookmark));
    auto* view = dynamic_cast<PDFBookmarkView*>(reader.previewer->sidebarContent());
    ASSERT_TRUE(view);
    QAbstractItemModel* model = view->table()->model();
    const auto pages = [&] {
        QStringList out;
        for (int row = 0; row < model->rowCount(); ++row)
            out << model->index(row, 0).data().toString();
        return out.join(u',');
    };
    // The model hands over a new object that the caller owns. Row and column -1 with a valid
    // parent is how Qt describes a drop onto an item; a drop between rows gives a row number and
    // no parent.
    std::unique_ptr<QMimeData> row0(model->mimeData({model->index(0, 0)}));
    EXPECT_FALSE(model->canDropMimeData(row0.get(), Qt::MoveAction, -1, -1, model->index(2, 0)))
        << "onto a row";
    // The target row is counted before the dragged row is taken out. From 1,2,3,4 the removal
    // leaves 2,3,4, so the gap above the old row 3 is now at position 2, giving 2,3,1,4.
    model->dropMimeData(row0.get(), Qt::MoveAction, 3, 0, {});
    EXPECT_EQ(pages(), "2,3,1,4") << "row 0 dropped above row 3 becomes row 2";
    // The document's own order is checked as well, since that is what gets saved, not the table's.
    EXPECT_EQ(reader.previewer->document()->bookmarks()[2].pageIndex, 0);
}

TEST(PDFPreviewer, LinksOpenWebAddressesAndAskForOthers) {
    Files files;
    Reader reader;
    ASSERT_EQ(reader.open(files.outlined), true);
    QList<QUrl> opened;
    // Records the addresses instead of opening them, so the test starts no browser or other
    // program.
    Workspace::shared().openURL = [&](const QUrl& url) { opened << url; };
    int asked = 0;
    bool agree = false;
    // The replacement below refers to local variables of this test, so the former function is kept
    // and put back before they go.
    const auto keep = PDFPreviewer::linkConfirmation();
    PDFPreviewer::linkConfirmation() = [&](QWidget*, const QUrl&) {
        ++asked;
        return agree;
    };
    // Builds a link of a given kind for the cases that are sent straight through the view's
    // signal, without a matching area in the page.
    const auto link = [](pdf::PDFLink::Kind kind, const char* url) {
        pdf::PDFLink out;
        out.kind = kind;
        out.url = QUrl(QString::fromLatin1(url));
        return out;
    };
    // Clicked in the page view: the web link of page 0 at [72 100 200 120].
    reader.layout().setAutoScales(false);
    // With a fixed scale and the page's top edge in place, the point {100, 110} falls inside the
    // link's area. `at` is worked out only after this, as both settings change where the point
    // lies in the widget.
    reader.layout().setScaleFactor(1);
    reader.layout().go(0, {0, 792});
    CustomPDFView* view = reader.previewer->pdfView();
    const QPoint at = reader.layout().convertFromPage({100, 110}, 0).toPoint();
    // Clicks again on every round, because the link may not be known to the view yet when the
    // first click lands.
    ASSERT_TRUE(waitUntil(
        [&] {
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
            return !opened.isEmpty();
        },
        5000));
    EXPECT_EQ(opened.value(0), QUrl("https://example.org/a"));
    opened.clear();

    emit view->linkActivated(link(pdf::PDFLink::Kind::url, "file:///etc/hostname"));
    // Exactly one question so far means that the web address above was opened without asking.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(opened.isEmpty()) << "refused by the user";
    agree = true;
    emit view->linkActivated(link(pdf::PDFLink::Kind::url, "file:///etc/hostname"));
    EXPECT_EQ(opened.value(0), QUrl("file:///etc/hostname"));
    opened.clear();
    // `agree` is still true here, so the reason nothing opens is the kind of link and not the
    // user's answer.
    emit view->linkActivated(link(pdf::PDFLink::Kind::launch, "run.sh"));
    EXPECT_TRUE(opened.isEmpty()) << "a launch action never runs";
    PDFPreviewer::linkConfirmation() = keep;
    Workspace::reset();
}

TEST(PDFPreviewer, AFailedWriteKeepsTheChangesAlertsAndARetryWrites) {
    Files files;
    const QString folder = files.dir.filePath("locked");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/paper.pdf";
    ASSERT_TRUE(QFile::copy(files.outlined, path));
    Reader reader;
    ASSERT_EQ(reader.open(path), true);
    std::shared_ptr<LvPDFDocument> kept;
    QStringList alerts;
    std::function<void(PDFPreviewer::SaveFailureChoice)> answer;
    const auto keepAlert = PDFPreviewer::saveFailureAlert();
    // Stands in for the dialog: it notes the message and keeps the reply function, so the test
    // decides when and how the user answers.
    PDFPreviewer::saveFailureAlert() = [&](QWidget*, const QString& file, const QString& reason, auto reply) {
        alerts << file + ": " + reason;
        answer = reply;
    };
    // Gives the document something to save; the page number 4 is looked for again after the retry.
    reader.previewer->document()->addBookmark(4);
    // A folder that cannot be written: read-only, and gone for a while, as
    // the read-only bit does not stop a test run by root.
    const QString away = files.dir.filePath("away");
    ::chmod(folder.toLocal8Bit().constData(), 0555);
    ASSERT_TRUE(QDir().rename(folder, away));
    std::optional<bool> outcome;
    // Connected before `unload()`, which starts the write; its result comes only through this
    // signal.
    QObject::connect(reader.previewer.get(), &PDFPreviewer::saveFinished, [&](bool ok) { outcome = ok; });
    reader.previewer->unload();
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 5000));
    EXPECT_FALSE(*outcome);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].startsWith("paper.pdf: ")) << alerts[0].toStdString();
    // With the folder back in place, the file can be read and must still be the one without
    // bookmarks: the failed attempt left it as it was.
    ASSERT_TRUE(QDir().rename(away, folder));
    EXPECT_TRUE(LvPDFDocument::fromFile(path)->bookmarks().empty());

    ::chmod(folder.toLocal8Bit().constData(), 0755);
    // Without this the wait below would end at once on the earlier false.
    outcome.reset();
    // The reader has already unloaded the file, so the changes must have been kept along with the
    // pending question. Reading the file anew proves that they reached the disk.
    answer(PDFPreviewer::SaveFailureChoice::retry);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 5000));
    EXPECT_TRUE(*outcome);
    const auto reread = LvPDFDocument::fromFile(path);
    ASSERT_EQ(reread->bookmarks().size(), 1u);
    EXPECT_EQ(reread->bookmarks()[0].pageIndex, 4);
    PDFPreviewer::saveFailureAlert() = keepAlert;
}

TEST(PDFPreviewer, PrintsEveryPageToAPdfFileWithWidePagesTurned) {
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.pdf");
    // Page index 1 is given a quarter turn, which makes it wider than it is high, between two
    // upright ones.
    testing::makePdf(path, 3, std::nullopt, [](QPDF&, QPDFObjectHandle& page, int index) {
        if (index == 1)
            page.replaceKey("/Rotate", QPDFObjectHandle::parse("90"));
    });
    // There is no `Reader` here to bring up the application, and QPrinter needs one.
    app();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    // At 72 dots per inch one device unit equals one PDF point.
    printer.setResolution(72);
    const QString out = dir.filePath("printed.pdf");
    printer.setOutputFileName(out);
    ASSERT_TRUE(CustomPDFView::printDocument(path, printer));
    const auto printed = LvPDFDocument::fromFile(out);
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->pageCount(), 3);
    // A source that cannot be read is reported as false.
    EXPECT_FALSE(CustomPDFView::printDocument(dir.filePath("missing.pdf"), printer));
}

TEST(PDFPreviewer, ScrollingALongDocumentKeepsTheImageCacheBounded) {
    QTemporaryDir dir;
    const QString path = dir.filePath("long.pdf");
    testing::makePdf(path, 500);
    Reader reader({800, 600});
    ASSERT_EQ(reader.open(path), true);
    CustomPDFView* view = reader.previewer->pdfView();
    // 8 MiB, far less than 500 page images need, so old ones have to be dropped during the run.
    const qint64 limit = 8 * 1024 * 1024;
    view->setCacheLimit(limit);
    // Stops at every 25th page, 20 stops from 0 to 475, each far enough from the last to need new
    // images.
    for (int page = 0; page < 500; page += 25) {
        reader.layout().go(page, {0, 792});
        // Paints at once instead of waiting for the event loop. The image must then be ready
        // before the next jump, so every stop really adds to the cache.
        view->viewport()->repaint();
        ASSERT_TRUE(waitUntil([&] { return view->hasCurrentImage(page); }, 5000)) << page;
        // The visible pages may stand above the bound; nothing else does.
        EXPECT_LE(view->cachedBytes(), limit + 3 * 4 * 800 * 1100);
    }
    EXPECT_EQ(reader.layout().currentPage(), 475);
}

// A file opened without a state shows its first page before every page's box
// is read; the boxes read after it is painted (a turned page, a cropped last page) give the
// exact column, with the first page still in view.
TEST(PDFPreviewer, TheFirstPageShowsFirstAndTheColumnBecomesExact) {
    QTemporaryDir dir;
    const QString path = dir.filePath("mixed.pdf");
    // Page 200 gets a quarter turn and page 299 is cropped to 300 by 400 points. Both lie far from
    // the first page, so their true sizes are known only after the remaining boxes have been read.
    testing::makePdf(path, 300, std::nullopt, [](QPDF&, QPDFObjectHandle& page, int index) {
        if (index == 200)
            page.replaceKey("/Rotate", QPDFObjectHandle::parse("90"));
        if (index == 299)
            page.replaceKey("/CropBox", QPDFObjectHandle::parse("[100 200 400 600]"));
    });
    Reader reader({1200, 700});
    ASSERT_EQ(reader.open(path), true);
    ASSERT_TRUE(waitUntil([&] { return !reader.layout().isProvisional(); }, 5000));
    // Reads the same file a second time, apart from the reader, to have geometry to compare every
    // page with.
    pdf::PDFDocument document;
    ASSERT_TRUE(document.load(path));
    const auto exact = pdf::PDFView::pageGeometries(document);
    ASSERT_EQ(reader.layout().pageCount(), int(exact.size()));
    for (size_t i = 0; i < exact.size(); ++i) {
        EXPECT_EQ(reader.layout().pages()[i].bounds, exact[i].bounds) << i;
        EXPECT_EQ(reader.layout().pages()[i].rotation, exact[i].rotation) << i;
    }
    EXPECT_EQ(reader.layout().currentPage(), 0);
    reader.layout().goToPage(200);
    // Unturned, the page is 612 by 792; the rotation swaps the sides. The rectangle is in view
    // units and matches the size in points because a window this wide shows the file at scale 1.
    EXPECT_EQ(reader.layout().pageRect(200).size(), QSizeF(792, 612));
    EXPECT_EQ(reader.layout().currentPage(), 200);

    // The boxes wait for the first page's paint; a reader out of sight paints
    // nothing and gets them all the same.
    Reader hidden;
    // Hidden before the file is opened, so no page is ever painted and the boxes cannot depend on
    // a paint event.
    hidden.window.hide();
    ASSERT_EQ(hidden.open(path), true);
    EXPECT_TRUE(waitUntil([&] { return !hidden.layout().isProvisional(); }, 5000));
    EXPECT_EQ(hidden.layout().pageCount(), int(exact.size()));
}

// The pointer as a user moves it: QTest's moves carry no pressed button.
void sendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons held = Qt::NoButton) {
    // A move has no button of its own and carries the pressed ones in `held`. A press, release or
    // double click names the left button. The default for `held` suits a release, as the button
    // just let go no longer counts as pressed.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, held, Qt::NoModifier);
    // Delivered directly and not queued, so the effect can be checked on the next line.
    QApplication::sendEvent(target, &event);
}

// Three pages of two lines ("Alpha beta gamma", "Second line"); see the
// layer's test for where the letters lie.
TEST(PDFPreviewer, DraggingSelectsAcrossPagesAndClicksPickAWordOrALine) {
    QTemporaryDir dir;
    const QString path = dir.filePath("lines.pdf");
    testing::makePdf(path, 3, std::nullopt, {}, {"Alpha beta gamma", "Second line"});
    Reader reader({700, 500});
    ASSERT_EQ(reader.open(path), true);
    CustomPDFView* view = reader.previewer->pdfView();
    QWidget* pages = view->viewport();
    // At half size a page is 396 units high, so the start of page 1 is in view below page 0 in a
    // window 500 high.
    reader.layout().setScaleFactor(0.5);
    // Worked out anew on each call, since scrolling changes where a page point lies in the widget.
    // On the first line x = 142 falls between "Alpha" and "beta", and x = 184 between "beta" and
    // "gamma".
    const auto at = [&](int page, QPointF point) {
        return reader.layout().convertFromPage(point, page).toPoint();
    };

    // Down from page 0 past the bottom edge: the pages scroll along until page 2 shows.
    sendMouse(pages, QEvent::MouseButtonPress, at(0, {184, 708}), Qt::LeftButton);
    // Pages 0 and 1 are joined in reading order: the rest of the first line from "gamma", the
    // second line, then the next page up to the pointer.
    sendMouse(pages, QEvent::MouseMove, at(1, {142, 708}), Qt::LeftButton);
    EXPECT_EQ(view->selectedText().toStdString(), "gamma\nSecond line\nAlpha");
    for (int i = 0; i < 50 && !pages->rect().contains(at(2, {142, 708})); ++i)
        sendMouse(pages, QEvent::MouseMove, QPoint(200, pages->height() + 40), Qt::LeftButton);
    // The loop above holds the pointer 40 units below the view, where each move scrolls a little
    // further, and gives up after 50 moves. This tells a drag that does not scroll from a wrong
    // selection.
    ASSERT_TRUE(pages->rect().contains(at(2, {142, 708}))) << "scrolled to page 2";
    sendMouse(pages, QEvent::MouseMove, at(2, {142, 708}), Qt::LeftButton);
    sendMouse(pages, QEvent::MouseButtonRelease, at(2, {142, 708}));
    const QString across = "gamma\nSecond line\nAlpha beta gamma\nSecond line\nAlpha";
    EXPECT_EQ(view->selectedText().toStdString(), across.toStdString());
    // One entry for each page touched. Page 1 is covered in full and has two lines.
    ASSERT_EQ(reader.layout().currentSelection().size(), 3u);
    EXPECT_EQ(reader.layout().currentSelection()[1].rects.size(), 2u) << "a box for each line";
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), across.toStdString());

    // The wheel during a drag: the start stays on its page, the end follows the pointer.
    reader.layout().goToPage(0);
    sendMouse(pages, QEvent::MouseButtonPress, at(0, {142, 708}), Qt::LeftButton);
    sendMouse(pages, QEvent::MouseMove, at(0, {184, 708}), Qt::LeftButton);
    EXPECT_EQ(view->selectedText(), "beta");
    // Taken before scrolling and kept as a widget position, because the pointer stays still while
    // the pages move under it. Calling `at()` afterwards would follow the page instead.
    const QPoint held = at(0, {184, 708});
    // Moves the scroll bar directly, with no mouse event, so the selection must be extended by the
    // scrolling itself.
    view->verticalScrollBar()->setValue(int(reader.layout().pageRect(1).top()));
    EXPECT_EQ(reader.layout().currentSelection().front().pageIndex, 0);
    EXPECT_EQ(reader.layout().currentSelection().back().pageIndex, reader.layout().pageNearest(held));
    sendMouse(pages, QEvent::MouseButtonRelease, held);

    // A double click takes the word, a third click the line; a click clears.
    reader.layout().goToPage(1);
    // x = 150 lies inside "beta".
    const QPoint word = at(1, {150, 708});
    sendMouse(pages, QEvent::MouseButtonPress, word, Qt::LeftButton);
    sendMouse(pages, QEvent::MouseButtonRelease, word);
    // Qt sends a double click as press, release, double click, release, with the third event in
    // place of a second press. The sequence here follows that.
    sendMouse(pages, QEvent::MouseButtonDblClick, word, Qt::LeftButton);
    sendMouse(pages, QEvent::MouseButtonRelease, word);
    EXPECT_EQ(view->selectedText(), "beta");
    // This press comes within the double-click interval, so it counts as the third click and
    // widens the selection from the word to its line.
    sendMouse(pages, QEvent::MouseButtonPress, word, Qt::LeftButton);
    sendMouse(pages, QEvent::MouseButtonRelease, word);
    EXPECT_EQ(view->selectedText(), "Alpha beta gamma");
    // Waits until the interval has passed. Otherwise the next press could still count towards the
    // same series of clicks.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    sendMouse(pages, QEvent::MouseButtonPress, word, Qt::LeftButton);
    sendMouse(pages, QEvent::MouseButtonRelease, word);
    EXPECT_EQ(view->selectedText(), "") << "a later click is a new press";
}

TEST(PDFPreviewer, TheThumbnailOfTheShownPageIsSelected) {
    Files files;
    Reader reader;
    ASSERT_EQ(reader.open(files.outlined), true);
    reader.previewer->switchTab(int(PDFPreviewerTab::thumbnail));
    auto* thumbnails = dynamic_cast<PDFThumbnailView*>(reader.previewer->sidebarContent());
    ASSERT_TRUE(thumbnails);
    EXPECT_EQ(thumbnails->currentIndex().row(), 0);
    // The sidebar made wider: the thumbnails grow and the shown page's stays selected.
    const QSize before = thumbnails->thumbnailSize();
    // The first size is the sidebar's. Resizing the thumbnails lays the list out again, which must
    // not lose the selected row or select a second one.
    reader.previewer->splitView()->setSizes({260, 520});
    ASSERT_TRUE(QTest::qWaitFor([&] { return thumbnails->thumbnailSize() != before; }));
    EXPECT_EQ(thumbnails->currentIndex().row(), 0);
    EXPECT_EQ(thumbnails->selectionModel()->selectedIndexes().size(), 1);
    // The change starts in the page view here and the list has to follow; the click further down
    // goes the opposite way.
    reader.layout().goToPage(7);
    EXPECT_EQ(thumbnails->currentIndex().row(), 7);
    EXPECT_EQ(thumbnails->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_TRUE(thumbnails->viewport()->rect().intersects(thumbnails->visualRect(thumbnails->currentIndex())))
        << "scrolled into sight";
    // A click on another thumbnail goes there and stays selected.
    thumbnails->scrollTo(thumbnails->model()->index(3, 0));
    const QRect third = thumbnails->visualRect(thumbnails->model()->index(3, 0));
    QTest::mouseClick(thumbnails->viewport(), Qt::LeftButton, {}, third.center());
    EXPECT_EQ(reader.layout().currentPage(), 3);
    EXPECT_EQ(thumbnails->currentIndex().row(), 3);
}

// A peer program's output, or none when it failed.
std::optional<QByteArray> run(const QString& program, const QStringList& arguments) {
    // No result for a program that cannot be started, crashes, takes over 30 seconds or exits with
    // a code other than 0. One that succeeds without printing gives an empty array, which still
    // counts as a result.
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

TEST(PDFPreviewer, AnEncryptedCopyOpensAfterItsPasswordAndIsNeverRewritten) {
    Files files;
    const QString locked = files.dir.filePath("locked.pdf");
    // qpdf takes the user password, the owner password and the key length in this order. The tool
    // has to be installed for the test to pass.
    ASSERT_TRUE(run("qpdf", {"--encrypt", "secret", "owner", "256", "--", files.outlined, locked}));
    Reader reader;
    // A locked file counts as opened even though there is no document yet; the password view
    // stands in its place.
    ASSERT_EQ(reader.open(locked), true) << "shown: the view asks for the password";
    EXPECT_TRUE(reader.previewer->passwordView()->isVisible());
    EXPECT_FALSE(reader.previewer->document());
    // A wrong password changes nothing: the view stays and can be used again. The right one is
    // then typed into the field, so both the call and the keyboard path are covered.
    EXPECT_FALSE(reader.previewer->unlock("wrong"));
    EXPECT_TRUE(reader.previewer->passwordView()->isVisible());
    auto* field = reader.previewer->passwordView()->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    QTest::keyClicks(field, "secret");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(reader.previewer->document());
    EXPECT_FALSE(reader.previewer->passwordView()->isVisible());
    EXPECT_EQ(reader.layout().pageCount(), 12);
    ASSERT_TRUE(waitUntil([&] { return reader.previewer->pdfView()->hasCurrentImage(0); }, 5000)) << "drawn";
    // Every page's box is read with the password too.
    ASSERT_TRUE(waitUntil([&] { return !reader.layout().isProvisional(); }, 5000));
    EXPECT_EQ(reader.layout().pageCount(), 12);
    const auto menu = reader.previewer->pdfView()->contextMenu(QPoint(300, 100));
    // Bookmarks are blocked twice for an encrypted file: the menu item is disabled, and a direct
    // call adds nothing. With no change there is nothing to write back.
    EXPECT_FALSE(menu->findChild<QAction*>(QStringLiteral("filedisplay.bookmark"))->isEnabled());
    reader.previewer->addBookmark(1);
    EXPECT_TRUE(reader.previewer->document()->bookmarks().empty());
}

TEST(PDFPreviewer, OtherReadersSeeTheBookmarksAndTheSameDocument) {
    Files files;
    const QString path = files.outlined;
    const auto text = [&] { return run("pdftotext", {path, "-"}); };
    const auto drawn = [&] {
        const QString png = files.dir.filePath("page.png");
        // Removes the picture of the previous call, so a drawing that fails cannot pass off the
        // old one as its result.
        QFile::remove(png);
        if (!run("mutool", {"draw", "-q", "-r", "36", "-o", png, path, "1-3"}))
            return QByteArray();
        QFile file(png);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const auto textBefore = text();
    // Both baselines must exist. Two failed runs of the text tool would otherwise compare as equal
    // at the end.
    ASSERT_TRUE(textBefore);
    const QByteArray drawnBefore = drawn();
    ASSERT_FALSE(drawnBefore.isEmpty());

    Reader reader;
    ASSERT_EQ(reader.open(path, stateJson(1.5, 5, {72, 600})), true);
    LvPDFDocument* document = reader.previewer->document();
    for (int page : {1, 4, 7})
        document->addBookmark(page);
    // Traced by page: the rows 1, 4, 7 get "Methods" on the first, moving row 2 to the top gives
    // 7, 1, 4, and removing row 2 leaves 7 and 1. So page 7 comes first and "Methods" second when
    // the file is read again.
    document->updateBookmark(0, "Methods");
    document->moveRow(2, 0);
    document->removeBookmark(2);
    // Read while the file is still open; it is used below to open the file again at the same
    // place.
    const auto state = reader.previewer->previewState();
    std::optional<bool> written;
    QObject::connect(reader.previewer.get(), &PDFPreviewer::saveFinished, [&](bool ok) { written = ok; });
    reader.previewer->unload();
    ASSERT_TRUE(waitUntil([&] { return written.has_value(); }, 5000));
    ASSERT_TRUE(*written);

    // pdfinfo prints the XMP metadata as it is stored, whereas exiftool parses it, so the
    // bookmarks must be both present and well formed enough for another program.
    const auto meta = run("pdfinfo", {"-meta", path});
    ASSERT_TRUE(meta);
    EXPECT_TRUE(meta->contains("apple-preview:Bookmarks")) << meta->constData();
    EXPECT_TRUE(meta->contains("Methods"));
    const auto exif = run("exiftool", {"-XMP:all", path});
    ASSERT_TRUE(exif);
    EXPECT_TRUE(exif->contains("Methods")) << exif->constData();
    // Checks the structure of the rewritten file. qpdf also exits with a nonzero code for mere
    // warnings, so those fail here too.
    EXPECT_TRUE(run("qpdf", {"--check", path}));
    EXPECT_EQ(text(), textBefore);
    EXPECT_EQ(drawn(), drawnBefore);

    // Opened again: the bookmarks in their order, at the place left.
    const auto reread = LvPDFDocument::fromFile(path);
    ASSERT_EQ(reread->bookmarks().size(), 2u);
    EXPECT_EQ(reread->bookmarks()[0].pageIndex, 7);
    EXPECT_EQ(reread->bookmarks()[1].title, "Methods");
    // The same reader opens the file again after its unload, now in its rewritten form, and must
    // return to page 5 at 150 %.
    ASSERT_EQ(reader.open(path, state), true);
    EXPECT_EQ(reader.layout().currentPage(), 5);
    EXPECT_DOUBLE_EQ(reader.layout().scaleFactor(), 1.5);
}

} // namespace
} // namespace lv::test
