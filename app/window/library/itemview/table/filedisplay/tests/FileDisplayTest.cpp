#include "app/previewer/AudioPreviewer.h"
#include "app/previewer/MoviePreviewer.h"
#include "app/previewer/QuickLookPreviewer.h"
#include "app/previewer/tests/MediaFiles.h"
#include "app/window/library/itemview/table/filedisplay/PathControl.h"
#include "app/window/library/itemview/table/filedisplay/PreviewStateFile.h"
#include "app/window/library/itemview/table/tests/CoordinatorTestSupport.h"
#include "cmake/support/ReadFaults.h"
#include "lib/store/LvDbStore.h"

#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include <cstdio>

namespace lv::test {
namespace {

// The item table as the display sees it: ids in row order, and the rows it
// was asked to select.
class FakeTable : public QObject, public FileDisplayDelegate {
public:
    QStringList itemListDisplay() const override { return ids; }
    void selectItemRow(const QString& id) override { selected << id; }
    QStringList ids;
    QStringList selected;
};

class FileDisplayTest : public CoordinatorFixture {
protected:
    void makeDisplay(const QStringList& ids = {"A", "B", "C", "D", "E"}) {
        table.ids = ids;
        controller = std::make_unique<FileDisplayController>(store, &actions);
        controller->setDelegate(&table, &table);
        controller->view()->resize(700, 500);
        controller->view()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->view()));
        spin(20);
    }
    void TearDown() override {
        controller.reset();
        CoordinatorFixture::TearDown();
    }
    QString shownName() const {
        const auto& assets = controller->displayingAssets();
        const int i = controller->displayingAssetIndex();
        return i >= 0 && i < assets.size() ? assets[i].name : QString();
    }
    QString shown() const { return controller->displayingItem().value_or(QString()) + u':' + shownName(); }
    TestPreviewer* testPreviewer() const {
        return dynamic_cast<TestPreviewer*>(controller->displayingPreviewer());
    }

    FakeTable table;
    std::unique_ptr<FileDisplayController> controller;
};

TEST_F(FileDisplayTest, AnItemOpensAtItsFirstExistingFileInThePreviewerOfItsType) {
    openLibrary();
    makeDisplay();
    EXPECT_TRUE(controller->placeholder()->isVisible());
    EXPECT_EQ(controller->placeholder()->text(), QStringLiteral("No item selected"));
    struct Case {
        const char* item;
        std::optional<QString> asset;
        QString shown;
        const char* previewer; // none: the placeholder
    };
    const std::vector<Case> cases{
        {"A", std::nullopt, "A:a.pdf", "TestPreviewer"},
        {"B", std::nullopt, "B:", nullptr},
        {"E", std::nullopt, "E:e.png", "QuickLookPreviewer"},          // no image previewer installed
        {"E", QStringLiteral("e2"), "E:e", nullptr},                   // no extension, no type
        {"E", QStringLiteral("e3"), "E:e.zzqx", "QuickLookPreviewer"}, // unknown type
        {"A", QStringLiteral("a2"), "A:b.pdf", "QuickLookPreviewer"},  // missing file
    };
    for (const Case& c : cases) {
        controller->display(QString::fromLatin1(c.item), c.asset);
        EXPECT_EQ(shown(), c.shown) << c.item;
        if (c.previewer) {
            ASSERT_TRUE(controller->displayingPreviewer()) << c.item;
            EXPECT_EQ(controller->displayingPreviewer()->view()->objectName(),
                      QString::fromLatin1(c.previewer));
            EXPECT_FALSE(controller->placeholder()->isVisible());
        } else {
            EXPECT_FALSE(controller->displayingPreviewer()) << c.item;
            EXPECT_EQ(controller->placeholder()->text(), QStringLiteral("This item has no attached file"));
        }
        // Only the shown previewer's view is up; none over the placeholder.
        int up = 0;
        for (QWidget* w : controller->displayContainer()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisible() && w->objectName().endsWith(QStringLiteral("Previewer")))
                ++up;
        EXPECT_EQ(up, c.previewer ? 1 : 0) << c.item;
    }
    // The same item again without an asset leaves everything as it is.
    controller->display(QStringLiteral("B"));
    controller->display(QStringLiteral("A"));
    auto* previewer = testPreviewer();
    ASSERT_TRUE(previewer);
    const int views = previewer->views;
    controller->display(QStringLiteral("A"));
    EXPECT_EQ(previewer->views, views);
    controller->display(std::nullopt);
    EXPECT_EQ(shown(), QStringLiteral(":"));
}

TEST_F(FileDisplayTest, MediaPlayInTheirPreviewersAndADamagedFileShowsWhy) {
    AudioPreviewer::install();
    MoviePreviewer::install();
    std::vector<docdb::MutableDocument> records{
        itemRecord(QStringLiteral("M"), {{"title", "M title"}}), asset("m1", "M", "song.wav", 0),
        asset("m2", "M", "clip.avi", 1), asset("m3", "M", "damaged.mp4", 2)};
    const QDir assets(assetsFolder());
    ASSERT_TRUE(lv::testing::writeWav(assets.filePath(QStringLiteral("song.wav")), 1));
    ASSERT_TRUE(lv::testing::writeMjpegAvi(assets.filePath(QStringLiteral("clip.avi")), {160, 120}, 5, 10));
    openWith(records);
    selectAll();
    makeDisplay({"M"});
    struct Case {
        const char* asset;
        const char* previewer;
        bool problem;
    };
    for (const Case& c : std::vector<Case>{{"m1", "AudioPreviewer", false},
                                           {"m2", "MoviePreviewer", false},
                                           {"m3", "QuickLookPreviewer", true},
                                           {"m1", "AudioPreviewer", false}}) {
        controller->display(QStringLiteral("M"), QString::fromLatin1(c.asset));
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return controller->previewerLoaded() &&
                       controller->displayingPreviewer()->view()->objectName() == QLatin1String(c.previewer);
            },
            20000))
            << c.asset;
        // The toolbar follows on the next turn.
        EXPECT_TRUE(test::waitUntil(
            [&] { return controller->toolbarButton("zoomIn:")->isVisible() == !c.problem; }, 5000))
            << c.asset;
        auto* plain = qobject_cast<QuickLookPreviewer*>(controller->displayingPreviewer());
        if (c.problem) {
            ASSERT_TRUE(plain);
            EXPECT_TRUE(plain->shownProblem().startsWith(QStringLiteral("This file cannot be shown: ")))
                << plain->shownProblem().toStdString();
            EXPECT_EQ(plain->shownName(), QStringLiteral("damaged.mp4"));
        }
    }
    FilePreviewers::factory(PreviewerKind::audio) = {};
    FilePreviewers::factory(PreviewerKind::movie) = {};
}

TEST_F(FileDisplayTest, ToolbarShowsWhatTheLoadedPreviewerSupports) {
    openLibrary();
    makeDisplay();
    const auto visible = [&](const Selector& action) {
        return controller->toolbarButton(action)->isVisible();
    };
    // The toolbar follows on the next turn, before the window paints.
    controller->display(QStringLiteral("A"));
    EXPECT_TRUE(waitUntil([&] { return visible("zoomIn:"); }));
    EXPECT_TRUE(visible("togglePreviewSidebar:"));
    EXPECT_TRUE(visible("editPreview:"));
    controller->display(QStringLiteral("E"));
    EXPECT_TRUE(waitUntil([&] { return !visible("togglePreviewSidebar:"); }));
    EXPECT_FALSE(visible("zoomIn:"));
    EXPECT_FALSE(visible("togglePreviewSidebar:"));
    EXPECT_FALSE(visible("editPreview:"));
    EXPECT_TRUE(visible("selectNextFile:"));
    EXPECT_TRUE(controller->pathControl()->isVisible());
    // The sidebar menu item is off without a loaded previewer that has one.
    QAction item;
    item.setCheckable(true);
    item.setChecked(true);
    controller->validateUserInterfaceItem({"togglePreviewSidebar:", 1005, {}, &item, true});
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(item.isChecked());
    // Back to a previewer with everything, then to no item: the buttons follow.
    controller->display(QStringLiteral("A"));
    EXPECT_TRUE(waitUntil([&] { return visible("zoomIn:"); }));
    EXPECT_TRUE(visible("togglePreviewSidebar:"));
    EXPECT_TRUE(visible("editPreview:"));
    controller->display(std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return !visible("togglePreviewSidebar:"); }));
    EXPECT_FALSE(visible("zoomIn:"));
    EXPECT_FALSE(visible("togglePreviewSidebar:"));
    EXPECT_FALSE(visible("editPreview:"));
}

// The sidebar and edit buttons are tinted while the shown previewer has its
// sidebar open or is in edit mode, whichever file came before.
TEST_F(FileDisplayTest, TheSidebarAndEditButtonsShowTheShownPreviewersState) {
    openLibrary();
    makeDisplay();
    const auto tinted = [&](const Selector& action) {
        const QToolButton* button = controller->toolbarButton(action);
        const bool on = !button->autoRaise();
        EXPECT_EQ(on, button->property("tinted").toBool()) << action.data();
        return on;
    };
    controller->display(QStringLiteral("A"));
    EXPECT_FALSE(tinted("togglePreviewSidebar:"));
    controller->performAction("togglePreviewSidebar:", ActionSender());
    EXPECT_TRUE(tinted("togglePreviewSidebar:"));
    controller->performAction("editPreview:", ActionSender());
    EXPECT_TRUE(tinted("editPreview:"));
    // The next file in the same previewer: still open, edit mode left.
    controller->display(QStringLiteral("C"));
    EXPECT_TRUE(tinted("togglePreviewSidebar:"));
    EXPECT_FALSE(tinted("editPreview:"));
    // The plain previewer has no sidebar; back at A, its previewer has.
    controller->display(QStringLiteral("E"));
    EXPECT_FALSE(tinted("togglePreviewSidebar:"));
    controller->display(QStringLiteral("A"));
    EXPECT_TRUE(tinted("togglePreviewSidebar:"));
    controller->performAction("togglePreviewSidebar:", ActionSender());
    EXPECT_FALSE(tinted("togglePreviewSidebar:"));
}

TEST_F(FileDisplayTest, ALateCompletionCountsOnlyForItsOwnLoad) {
    openLibrary();
    // C and A both hold PDFs: the one pooled previewer is reused.
    makeDisplay();
    TestPreviewer::completeAtOnce = false;
    controller->display(QStringLiteral("C"));
    auto* previewer = testPreviewer();
    ASSERT_TRUE(previewer);
    auto firstLoad = std::exchange(previewer->pending, nullptr);
    EXPECT_FALSE(controller->displayContainer()->allowInteraction());
    controller->display(QStringLiteral("A"));
    ASSERT_EQ(testPreviewer(), previewer);
    EXPECT_EQ(controller->pooledPreviewerCount(), 1u);
    // C's completion arrives now: the same previewer, but not its load.
    firstLoad(true);
    EXPECT_FALSE(controller->previewerLoaded());
    EXPECT_FALSE(controller->displayContainer()->allowInteraction());
    EXPECT_FALSE(previewer->isContentShown());
    previewer->complete(true);
    EXPECT_TRUE(controller->previewerLoaded());
    EXPECT_TRUE(controller->displayContainer()->allowInteraction());
    EXPECT_TRUE(previewer->isContentShown());
    // A failure falls back to the plain previewer for the same file.
    controller->display(QStringLiteral("C"));
    testPreviewer()->complete(false);
    ASSERT_TRUE(controller->displayingPreviewer());
    EXPECT_EQ(controller->displayingPreviewer()->view()->objectName(), QStringLiteral("QuickLookPreviewer"));
    EXPECT_EQ(shown(), QStringLiteral("C:c.pdf"));
    EXPECT_FALSE(controller->toolbarButton("zoomIn:")->isVisible());
}

TEST_F(FileDisplayTest, ClicksWhileLoadingReachNothing) {
    openLibrary();
    makeDisplay();
    controller->display(QStringLiteral("C"));
    auto* previewer = testPreviewer();
    ASSERT_TRUE(previewer);
    QWidget* pv = previewer->view();
    int presses = 0;
    struct Counter : QObject {
        int* n;
        explicit Counter(int* count) : n(count) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::Wheel)
                ++*n;
            return false;
        }
    } counter(&presses);
    pv->installEventFilter(&counter);
    const auto press = [&] {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(5, 5), pv->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, {});
        QApplication::sendEvent(pv, &e);
    };
    press();
    EXPECT_EQ(presses, 1);
    // The same previewer loads A: nothing reaches it until A is shown.
    TestPreviewer::completeAtOnce = false;
    controller->display(QStringLiteral("A"));
    ASSERT_EQ(testPreviewer(), previewer);
    press();
    EXPECT_EQ(presses, 1);
    previewer->complete(true);
    press();
    EXPECT_EQ(presses, 2);
    pv->removeEventFilter(&counter);
}

TEST_F(FileDisplayTest, ALoadCutShortByTheNextOneLeavesTheNextOneLive) {
    openLibrary();
    makeDisplay();
    // C's load is still running when A is chosen; the previewer ends it as
    // failed while it unloads, as the PDF reader does.
    TestPreviewer::completeAtOnce = false;
    TestPreviewer::failsLoadOnUnload = true;
    controller->display(QStringLiteral("C"));
    auto* previewer = testPreviewer();
    ASSERT_TRUE(previewer);
    controller->display(QStringLiteral("A"));
    ASSERT_EQ(testPreviewer(), previewer);
    EXPECT_EQ(shown(), QStringLiteral("A:a.pdf"));
    previewer->complete(true);
    EXPECT_TRUE(controller->previewerLoaded());
    EXPECT_TRUE(controller->displayContainer()->allowInteraction());
    // Nothing of C's failure stays: no plain previewer over the pages.
    for (QWidget* child :
         controller->displayContainer()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->objectName() == QStringLiteral("QuickLookPreviewer")) {
            EXPECT_FALSE(child->isVisible());
        }
    }
    QWidget* pv = previewer->view();
    EXPECT_TRUE(pv->isVisible());
    // The page's menu is the view's: it takes the event.
    int menus = 0;
    struct Counter : QObject {
        int* n;
        explicit Counter(int* count) : n(count) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() != QEvent::ContextMenu)
                return false;
            ++*n;
            return true;
        }
    } counter(&menus);
    pv->installEventFilter(&counter);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), pv->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(pv, &menu);
    EXPECT_EQ(menus, 1);
    pv->removeEventFilter(&counter);
}

TEST_F(FileDisplayTest, SteppingFilesAndItemsWraps) {
    openLibrary();
    makeDisplay();
    struct Step {
        const char* name;
        std::function<void()> act;
        QString shown;
    };
    const std::vector<Step> steps{
        {"show A", [&] { controller->display(QStringLiteral("A")); }, "A:a.pdf"},
        {"next file in A", [&] { controller->stepFile(1); }, "A:b.pdf"},
        {"next file: C (B has none)", [&] { controller->stepFile(1); }, "C:c.pdf"},
        {"next file: E", [&] { controller->stepFile(1); }, "E:e.png"},
        {"previous file from E's first: C's last", [&] { controller->stepFile(-1); }, "C:c.pdf"},
        {"previous file: A's last", [&] { controller->stepFile(-1); }, "A:b.pdf"},
        {"to E's last", [&] { controller->display(QStringLiteral("E"), QStringLiteral("e3")); }, "E:e.zzqx"},
        {"next file wraps to A", [&] { controller->stepFile(1); }, "A:a.pdf"},
        {"next item", [&] { controller->stepItem(1); }, "B:"},
        {"previous item twice wraps to E",
         [&] {
             controller->stepItem(-1);
             controller->stepItem(-1);
         },
         "E:e.png"},
        {"next item wraps to A", [&] { controller->stepItem(1); }, "A:a.pdf"},
    };
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(shown(), s.shown) << s.name;
    }
    EXPECT_EQ(table.selected.first(), QStringLiteral("C"));
    // With no item shown, next item selects the first row and previous the last.
    controller->display(std::nullopt);
    table.selected.clear();
    controller->stepItem(-1);
    EXPECT_EQ(table.selected, QStringList{"E"});
}

TEST_F(FileDisplayTest, BatchedSteppingFindsWhatOneByOneFinds) {
    // 600 items, files only on the last: a step crosses several batches.
    QStringList ids;
    std::vector<docdb::MutableDocument> records = numberedItems(600, ids);
    records.push_back(asset("last1", ids.last(), "last.pdf", 0));
    records.push_back(asset("last2", ids.last(), "last2.pdf", 1));
    // An asset record without its id is not listed: its item has no files.
    records.push_back(asset("noid", ids[400], "noid.pdf", 0).removeValue(u"id"));
    openWith(records);
    selectAll();
    makeDisplay(ids);
    controller->display(ids.first());
    controller->stepFile(1);
    EXPECT_EQ(shown(), ids.last() + QStringLiteral(":last.pdf"));
    controller->stepFile(1);
    controller->stepFile(1); // only one item has files: back to its first
    EXPECT_EQ(shown(), ids.last() + QStringLiteral(":last.pdf"));
    controller->display(ids[1]);
    controller->stepFile(-1);
    EXPECT_EQ(shown(), ids.last() + QStringLiteral(":last2.pdf"));

    // Files that come and go between steps, each step reading them anew.
    changeAssets(ids[300], [&](docdb::Database& d) { d.save(asset("mid", ids[300], "mid.pdf", 0)); });
    controller->display(ids.first());
    controller->stepFile(1);
    EXPECT_EQ(shown(), ids[300] + QStringLiteral(":mid.pdf"));
    controller->stepFile(1);
    EXPECT_EQ(shown(), ids.last() + QStringLiteral(":last.pdf"));
    changeAssets(ids.last(), [](docdb::Database& d) {
        d.deleteDocument(QStringLiteral("last1"));
        d.deleteDocument(QStringLiteral("last2"));
    });
    struct Step {
        QString from;
        int step;
        QString shown;
    };
    const std::vector<Step> steps{
        {ids[301], 1, ids[300] + QStringLiteral(":mid.pdf")},  // round the end to the one left
        {ids[299], -1, ids[300] + QStringLiteral(":mid.pdf")}, // round the start
        {ids.last(), 1, ids[300] + QStringLiteral(":mid.pdf")},
    };
    for (const Step& s : steps) {
        controller->display(s.from);
        controller->stepFile(s.step);
        EXPECT_EQ(shown(), s.shown) << s.from.toStdString() << " " << s.step;
    }
}

TEST_F(FileDisplayTest, PathMenusListAssetsAndItems) {
    openLibrary();
    makeDisplay({"A", "ghost", "C"});
    QStringList titles;
    QString positioned;
    int runs = 0;
    int boxes = 0; // entries a style would draw with a check box
    PathControl::menuRunnerForTesting() = [&](QMenu* menu, const QPoint&, QAction* at) {
        ++runs;
        titles.clear();
        boxes = 0;
        for (QAction* a : menu->actions()) {
            titles << a->text() + (a->isChecked() ? QStringLiteral("*") : QString());
            boxes += a->isCheckable() ? 1 : 0;
        }
        positioned = at->text();
    };
    PathControl* path = controller->pathControl();
    // No item: one segment whose menu lists the items of the table.
    ASSERT_EQ(path->segments().size(), 1);
    EXPECT_TRUE(path->popUpMenu(0));
    EXPECT_EQ(titles, (QStringList{"A title", "C title"})); // "ghost" is not in the store
    controller->display(QStringLiteral("A"));
    ASSERT_TRUE(waitUntil([&] { return path->segments().size() == 2; }));
    EXPECT_EQ(path->segments()[1].title, QStringLiteral("a.pdf"));
    EXPECT_TRUE(path->popUpMenu(1));
    EXPECT_EQ(titles, (QStringList{"a.pdf", "b.pdf"})); // positioned on a.pdf, its mark removed
    EXPECT_EQ(positioned, QStringLiteral("a.pdf"));
    EXPECT_EQ(boxes, 0);
    EXPECT_TRUE(path->popUpMenu(0));
    EXPECT_EQ(positioned, QStringLiteral("A title"));
    EXPECT_EQ(boxes, 0);
    // Built, the menus mark the shown entry only.
    for (int segment : {0, 1}) {
        std::unique_ptr<QMenu> menu(controller->pathMenu(segment));
        QStringList checkable;
        for (QAction* a : menu->actions())
            if (a->isCheckable())
                checkable << a->text() + (a->isChecked() ? QStringLiteral("*") : QString());
        EXPECT_EQ(checkable,
                  QStringList{segment == 0 ? QStringLiteral("A title*") : QStringLiteral("a.pdf*")});
    }
    // Choosing entries: the asset, then another item (selected in the table).
    QMenu* assets = controller->pathMenu(1);
    assets->actions()[1]->trigger();
    EXPECT_EQ(shown(), QStringLiteral("A:b.pdf"));
    delete assets;
    QMenu* items = controller->pathMenu(0);
    items->actions()[1]->trigger();
    EXPECT_EQ(shown(), QStringLiteral("C:c.pdf"));
    EXPECT_EQ(table.selected, QStringList{"C"});
    delete items;
    // An item without files: the empty asset menu shows nothing.
    table.ids = {"B"};
    controller->display(QStringLiteral("B"));
    EXPECT_TRUE(waitUntil([&] { return path->segments()[1].title == QStringLiteral("No File"); }));
    const int before = runs;
    EXPECT_FALSE(path->popUpMenu(1));
    EXPECT_EQ(runs, before);
    PathControl::menuRunnerForTesting() = {};
}

TEST_F(FileDisplayTest, StatesComeBackFromTheCacheAndTheFile) {
    openLibrary();
    makeDisplay();
    controller->display(QStringLiteral("A"));
    testPreviewer()->zoom = 4;
    controller->display(QStringLiteral("C"));
    controller->display(QStringLiteral("A"));
    EXPECT_EQ(testPreviewer()->zoom, 4);
    // The plain previewer never replaces an entry.
    controller->display(QStringLiteral("A"), QStringLiteral("a2"));
    EXPECT_EQ(controller->previewStates().state("a1"), QByteArray("zoom=4"));
    EXPECT_FALSE(controller->previewStates().state("a2"));
    // Collapsing the pane writes the file and remembers what was shown.
    controller->display(QStringLiteral("A"), QStringLiteral("a1"));
    ASSERT_TRUE(testPreviewer());
    testPreviewer()->zoom = 6;
    controller->view()->hide();
    const QString file = QDir(controller->stateFolder()).filePath(PreviewStateFile::fileName);
    EXPECT_EQ(PreviewStateFile::read(file).value("a1"), QByteArray("zoom=6"));
    EXPECT_FALSE(controller->displayingItem());
    controller->view()->show();
    spin(20);
    EXPECT_EQ(shown(), QStringLiteral("A:a.pdf"));
    ASSERT_TRUE(testPreviewer());
    EXPECT_EQ(testPreviewer()->zoom, 6);
    // A new display reads the file.
    controller.reset();
    makeDisplay();
    controller->display(QStringLiteral("A"));
    ASSERT_TRUE(testPreviewer());
    EXPECT_EQ(testPreviewer()->zoom, 6);
}

TEST_F(FileDisplayTest, AFailedWriteKeepsTheCache) {
    openLibrary();
    makeDisplay();
    controller->display(QStringLiteral("A"));
    testPreviewer()->zoom = 3;
    // A folder where the file should be: the write fails.
    const QString file = QDir(controller->stateFolder()).filePath(PreviewStateFile::fileName);
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file));
    controller->view()->hide();
    EXPECT_EQ(controller->previewStates().state("a1"), QByteArray("zoom=3"));
    ASSERT_TRUE(QDir(file).removeRecursively());
    EXPECT_TRUE(controller->previewStates().save());
    EXPECT_EQ(PreviewStateFile::read(file).value("a1"), QByteArray("zoom=3"));
}

TEST(PreviewStateFileTest, MigrationAndBothPlistForms) {
    app();
    QTemporaryDir dir;
    const QString oldPath = dir.filePath(PreviewStateFile::oldFileName);
    const QString newPath = dir.filePath(PreviewStateFile::fileName);
    struct Case {
        const char* name;
        bool oldExists, newExists;
        QByteArray expected; // the state of "x" in the end
    };
    const std::vector<Case> cases{
        {"only old: moved", true, false, "old"},
        {"both: old removed", true, true, "new"},
        {"only new: kept", false, true, "new"},
        {"none", false, false, {}},
    };
    for (const Case& c : cases) {
        QFile::remove(oldPath);
        QFile::remove(newPath);
        if (c.oldExists) {
            ASSERT_TRUE(PreviewStateFile::write(oldPath, {{"x", "old"}}));
        }
        if (c.newExists) {
            ASSERT_TRUE(PreviewStateFile::write(newPath, {{"x", "new"}}));
        }
        PreviewStateFile::migrate(dir.path());
        EXPECT_FALSE(QFile::exists(oldPath)) << c.name;
        EXPECT_EQ(PreviewStateFile::read(newPath).value("x"), c.expected) << c.name;
    }
    // An XML property list reads as well; anything else is an empty cache.
    QFile xml(newPath);
    ASSERT_TRUE(xml.open(QIODevice::WriteOnly | QIODevice::Truncate));
    xml.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>k</key>"
              "<data>aGVsbG8=</data><key>n</key><integer>3</integer></dict></plist>");
    xml.close();
    const auto read = PreviewStateFile::read(newPath);
    EXPECT_EQ(read.value("k"), QByteArray("hello"));
    EXPECT_FALSE(read.contains("n"));
    ASSERT_TRUE(xml.open(QIODevice::WriteOnly | QIODevice::Truncate));
    xml.write("not a plist");
    xml.close();
    EXPECT_TRUE(PreviewStateFile::read(newPath).isEmpty());
}

// The child of the next test: stores a new state in LV_STATE_FOLDER while
// reads of its file fail.
TEST(PreviewStateFileReadFaultChild, SetAndSave) {
    if (!isReadFaultChild())
        GTEST_SKIP() << "runs only as the child of the read-error tests";
    PreviewStateFile states(qEnvironmentVariable("LV_STATE_FOLDER"));
    states.setState(QStringLiteral("new"), "zoom=2");
    std::printf("SAVED %s\n", states.save() ? "yes" : "no");
    std::printf("KNOWN %s\n", states.state(QStringLiteral("new")) ? "yes" : "no");
}

// A file that fails to read is not taken for an empty one: writing the one new
// state over it would lose every other.
TEST(PreviewStateFileTest, AFileThatFailsToReadIsNotWrittenOver) {
    QTemporaryDir dir;
    const QString path = dir.filePath(PreviewStateFile::fileName);
    ASSERT_TRUE(PreviewStateFile::write(path, {{"a1", "zoom=6"}, {"b1", "page=3"}}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    const QByteArray out = runWithReadFaults(QStringLiteral("PreviewStateFileReadFaultChild.SetAndSave"),
                                             {path}, {{QStringLiteral("LV_STATE_FOLDER"), dir.path()}});
    EXPECT_EQ(printedValue(out, "SAVED"), QStringLiteral("no")) << out.constData();
    EXPECT_EQ(printedValue(out, "KNOWN"), QStringLiteral("yes")) << "kept in memory";
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    bool failed = true;
    EXPECT_EQ(PreviewStateFile::read(path, &failed).size(), 2);
    EXPECT_FALSE(failed);
}

} // namespace
} // namespace lv::test
