/*
 * Drives the import sheet of a library window with the import itself replaced by a recorder, so
 * that each test decides what a run reports. The fixture fills the panel model's importer slot
 * with a function that notes the paths, operation and skip flag and returns a fresh subject. A
 * test starts a run through the model, the panel or the window controller, then plays it by
 * sending progress, a completion value and the finished or failed signal through that subject. The
 * importer, the preferences and the alert presenter are shared by the whole process, so TearDown()
 * puts them back; tests that override the file chooser clear it themselves.
 */
#include "app/window/library/import/ImportPanel.h"
#include "app/component/declarative/Droppable.h"
#include "app/util/ChooseFiles.h"
#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/tests/LibraryTestSupport.h"
#include "lib/ops/FileImport.h"
#include "lib/store/LvDb.h"
#include "lib/store/LvDbError.h"
#include "platform/reactive/Subjects.h"

#include <QDir>
#include <QFile>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTest>

namespace lv::test {
namespace {

// Records what the panel asked to import and lets the test answer.
struct FakeImport {
    struct Call {
        // Local paths in the order in which the URLs were handed over.
        QStringList paths;
        ops::ImportOperation operation;
        bool skip;
    };
    QList<Call> calls;
    // The latest run only: each importer call replaces it, so a send after a second start no
    // longer reaches the first run. Null until a run has started.
    std::shared_ptr<reactive::PassthroughSubject<ops::ImportProgress, AnyError>> subject;
};

// A performer of locateItem: that notes the requests.
class LocateSpy : public QObject, public ActionHandler {
public:
    // Accepts every selector, so validation by this handler never stops the request under test.
    bool validateAction(const Selector&) const override { return true; }
    void performAction(const Selector& action, const ActionSender& sender) override {
        // Without a locate request in the sender nothing is listed, though the time is still
        // stamped. With item i1 the entry reads "locateItem: i1".
        if (const auto* r = sender.request<LibraryActions::LocateItemRequest>())
            located << action + ' ' + r->itemID.toUtf8();
        when = QDateTime::currentMSecsSinceEpoch();
    }
    QList<QByteArray> located;
    qint64 when = 0;
};

class ImportPanelTest : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        ImportPanel::install();
        // The function captures the fixture, so it must not outlive it; TearDown() empties the
        // slot.
        ImportPanelModel::importer() = [this](const ops::StorePtr&, const QList<QUrl>& urls,
                                              ops::ImportOperation op, bool skip) {
            QStringList paths;
            for (const QUrl& url : urls)
                paths << url.toLocalFile();
            fake.calls << FakeImport::Call{paths, op, skip};
            // A subject that has finished cannot be used for another run, hence a new one for each
            // call.
            fake.subject = std::make_shared<reactive::PassthroughSubject<ops::ImportProgress, AnyError>>();
            return fake.subject->eraseToAnyPublisher();
        };
        auto& prefs = DevicePreference::shared().mutablePayload();
        // The values are kept and then unset, so every test starts from the defaults, whatever
        // this computer has stored. An empty optional is kept as such and restored as unset.
        savedSkip = prefs._skipItemWithIdenticalTitle;
        savedAuto = prefs._autoCloseAfterImport;
        prefs._skipItemWithIdenticalTitle.reset();
        prefs._autoCloseAfterImport.reset();
        // Only the title of an alert is noted; its parent and text are dropped.
        setAlertPresenter([this](QWidget*, const QString& title, const QString&) { alerts << title; });
    }
    // The hooks that refer to this fixture are cleared before the base class takes down its
    // library.
    void TearDown() override {
        auto& prefs = DevicePreference::shared().mutablePayload();
        prefs._skipItemWithIdenticalTitle = savedSkip;
        prefs._autoCloseAfterImport = savedAuto;
        ImportPanelModel::importer() = {};
        LibraryWindowController::importPanelFactory() = {};
        LibraryWindowController::importAvailable() = {};
        setAlertPresenter({});
        LibraryFixture::TearDown();
    }
    LibraryWindowController* openWindow() {
        LibraryDocument* doc = open(createLibrary(QStringLiteral("Imports.lvlib")));
        // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that
        // returns void.
        EXPECT_TRUE(doc && doc->windowController());
        auto* controller = doc->windowController();
        controller->showWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        return controller;
    }
    // Null both when no sheet is open and when the open dialog is not an ImportPanel.
    ImportPanel* panelOf(LibraryWindowController* c) { return qobject_cast<ImportPanel*>(c->importPanel()); }
    // Needs a started run, since the subject is null before that. The pause lets the receiver
    // handle the value before the test looks at it.
    void send(const ops::ImportProgress& p) {
        fake.subject->send(p);
        spin(20);
    }
    static ops::ImportProgress processing(const QString& name, int n, int total) {
        return ops::ImportProgress::makeProcessing(name, n, total);
    }
    // The count is set apart from the title list, so a test can report 7 imported items with one
    // title. A skippedCount of -1 gives no count of its own, and the result face is then expected
    // to count the skipped titles.
    static ops::ImportProgress completion(int count, QStringList imported, QStringList skipped,
                                          QStringList ids, int skippedCount = -1) {
        ops::ImportProgress p = ops::ImportProgress::makeCompletion(imported, skipped, ids, skippedCount);
        p.importedCount = count;
        return p;
    }

    FakeImport fake;
    QStringList alerts;
    std::optional<bool> savedSkip, savedAuto;
};

// Tests the model without a panel: the face goes from hint to progress when files arrive and to
// result once the run has finished.
TEST_F(ImportPanelTest, ModelFacesOperationsAndSettings) {
    struct Case {
        int drag;
        ops::ImportOperation op;
    };
    // The last case checks the fallback: 0 names no operation and must give a copy.
    for (const Case& c : {Case{1, ops::ImportOperation::copy}, Case{2, ops::ImportOperation::link},
                          Case{16, ops::ImportOperation::move}, Case{0, ops::ImportOperation::copy}})
        EXPECT_EQ(ops::importOperationForDrag(c.drag), c.op) << c.drag;
    auto* controller = openWindow();
    ImportPanelModel model(controller->boundStore());
    EXPECT_EQ(model.face(), ImportPanelModel::Face::hint);
    model.handleDroppedFiles({"/tmp/a.bib"}, 2);
    EXPECT_EQ(model.face(), ImportPanelModel::Face::progress);
    // The progress face is up before the first report, so the line has to be empty until one
    // arrives.
    EXPECT_TRUE(model.progressLine().isEmpty());
    ASSERT_EQ(fake.calls.size(), 1);
    EXPECT_EQ(fake.calls[0].operation, ops::ImportOperation::link);
    EXPECT_TRUE(fake.calls[0].skip); // unset: skip duplicates
    // A second batch during a run is ignored.
    model.handleDroppedFiles({"/tmp/b.bib"}, 1);
    EXPECT_EQ(fake.calls.size(), 1);
    send(processing("a.bib", 1, 3));
    EXPECT_EQ(model.progressLine(), QStringLiteral("Processing \"a.bib\" (1/3)"));
    // Seven items against one title and two ids: importedCount() must repeat the reported number
    // and not the length of a list.
    send(completion(7, {"One"}, {}, {"i1", "i2"}));
    // The completion value and the end of the stream are separate signals; the result face is
    // checked after both.
    fake.subject->send(reactive::Completion<AnyError>::finished());
    spin(20);
    EXPECT_EQ(model.face(), ImportPanelModel::Face::result);
    EXPECT_EQ(model.importedCount(), 7);
    DevicePreference::shared().mutablePayload()._skipItemWithIdenticalTitle = false;
    ImportPanelModel second(controller->boundStore());
    // An empty batch must reach the importer too. Otherwise back() would still be the first call,
    // whose skip flag is true.
    second.handleDroppedFiles({}, 16);
    EXPECT_FALSE(fake.calls.back().skip);
}

// What was left out stands first, with its count, entries without a title
// among it by their keys; the imported titles follow.
TEST_F(ImportPanelTest, TheResultFaceListsSkippedThenImportedTitles) {
    auto* controller = openWindow();
    // One reported result and the exact rows it must give. The untitled keys are set on the
    // progress value separately, as completion() does not take them.
    struct Case {
        int count;
        QStringList imported, skipped;
        int skippedCount;
        QStringList untitled;
        QStringList texts;
    };
    // The reason is looked up as the panel's text would be, while the headings below are compared
    // as literal English.
    const QString why = localizedString(QStringLiteral("import.skipped.reason"));
    // The third case reports 5 items with two titles: the heading must say 5 and the list still
    // ends after T1 and T2. The last has 3 skipped entries: S1 and the two keys.
    const QList<Case> cases{
        {0, {}, {}, -1, {}, {"No item imported."}},
        {0, {}, {"S1"}, -1, {}, {"Skipped 1 items:", why, "S1"}},
        {5, {"T1", "T2"}, {"S1"}, -1, {}, {"Skipped 1 items:", why, "S1", "Imported 5 items:", "T1", "T2"}},
        // One title left out three times counts three.
        {0, {}, {"S1"}, 3, {}, {"Skipped 3 items:", why, "S1"}},
        {1,
         {"T1"},
         {"S1"},
         3,
         {"set1", "set2"},
         {"Skipped 3 items:", why, "S1", "set1 (no title)", "set2 (no title)", "Imported 1 items:", "T1"}},
    };
    for (const Case& c : cases) {
        // A panel built with files starts its run straight away, so fake.subject already belongs
        // to this case when the result is sent.
        ImportPanel panel(controller->boundStore(), {"/tmp/x.ris"}, 1, false, controller->window());
        ops::ImportProgress done = completion(c.count, c.imported, c.skipped, {}, c.skippedCount);
        done.untitled = c.untitled;
        send(done);
        fake.subject->send(reactive::Completion<AnyError>::finished());
        spin(20);
        EXPECT_EQ(panel.faces()->currentWidget(), panel.resultView());
        // Whole lists are compared, so a wrong order or an extra row fails as well as a wrong
        // text.
        EXPECT_EQ(panel.resultTexts(), c.texts);
    }
}

// Guards row heights against shortcuts such as one height for all rows: a title with a line break
// or in another script may need more room than a plain one.
TEST_F(ImportPanelTest, EachResultRowIsAsHighAsItsTitleNeeds) {
    auto* controller = openWindow();
    const QStringList titles{
        "A short title",
        "A title far too long for the sheet, which goes on and on until it must be cut off",
        "Ünïcödé – “quoted” café",
        "Two\nlines",
        "漢字のタイトル",
        "Tab\there",
        "x"};
    ImportPanel panel(controller->boundStore(), {"/tmp/x.ris"}, 1, false, controller->window());
    // The count equals the number of titles and nothing is skipped, so the list holds one header,
    // one space and then the titles.
    send(completion(int(titles.size()), titles, {}, {}));
    fake.subject->send(reactive::Completion<AnyError>::finished());
    spin(20);
    auto* list = panel.resultView()->findChild<QListView*>();
    ASSERT_NE(list, nullptr);
    // The same titles measured one by one in a plain list of the same font.
    QListView reference;
    // Size hints depend on the font, so the two lists can only be compared when they share it.
    reference.setFont(list->font());
    QStringListModel plain(titles);
    reference.setModel(&plain);
    const int firstTitle = 2; // the header and the space under it
    // titles[0] is compared with row 2 of the panel's list, and titles[6] with row 8.
    for (int i = 0; i < titles.size(); ++i)
        EXPECT_EQ(list->visualRect(list->model()->index(firstTitle + i, 0)).height(),
                  reference.sizeHintForRow(i))
            << titles[i].toStdString();
}

// Follows one sheet from the menu action through a drop to Escape, then opens a second one for a
// drop that carries no files.
TEST_F(ImportPanelTest, ADropOnTheHintShowsProgressAtOnceAndEscapeLeavesTheRunGoing) {
    auto* controller = openWindow();
    ASSERT_TRUE(controller->validateUserInterfaceItem({"showImportPanel:", 0, {}, nullptr, true}).enabled);
    controller->tryToPerform("showImportPanel:");
    ImportPanel* panel = panelOf(controller);
    ASSERT_NE(panel, nullptr);
    // A child widget counts as visible only while its ancestors are shown, so the label checks
    // below need the panel on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    EXPECT_EQ(panel->size(), QSize(420, 340));
    EXPECT_EQ(panel->faces()->currentWidget(), panel->dropZone());
    // A second request while it is open does nothing; a drop batch is refused.
    controller->tryToPerform("showImportPanel:");
    // The same pointer shows that the open sheet was kept and not replaced.
    EXPECT_EQ(panelOf(controller), panel);
    EXPECT_FALSE(controller->importFiles({"/tmp/z.pdf"}, 16));
    // The drop: Ctrl copies.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/a.pdf"), QUrl::fromLocalFile("/tmp/b.ris")});
    EnhancedDropTarget::DropInfo info{&data, panel, Qt::ControlModifier};
    EXPECT_TRUE(panel->dropZone()->target()->performDrop(info));
    // Checked with no pause after the drop: the face has to change within performDrop() itself.
    EXPECT_EQ(panel->faces()->currentIndex(), 0);
    // The label stays hidden until the first report gives it something to show.
    EXPECT_FALSE(panel->progressLabel()->isVisible());
    ASSERT_EQ(fake.calls.size(), 1);
    EXPECT_EQ(fake.calls[0].operation, ops::ImportOperation::copy);
    EXPECT_EQ(fake.calls[0].paths, QStringList({"/tmp/a.pdf", "/tmp/b.ris"}));
    send(
        processing("a-very-long-file-name-that-goes-on-and-on-and-on-and-on-and-on-and-on-and-on.pdf", 1, 2));
    EXPECT_TRUE(panel->progressLabel()->isVisible());
    // The name is too long for a sheet 420 wide, so the shown text must be cut with an ellipsis.
    EXPECT_TRUE(panel->progressLabel()->shownText().contains(QStringLiteral("…")));
    // Escape ends the sheet; what the run sends later is ignored.
    QPointer<ImportPanel> weak(panel);
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !weak; }));
    EXPECT_EQ(controller->importPanel(), nullptr);
    // The fake still holds the subject, so these late signals are really sent after the panel has
    // gone; they must raise no alert.
    send(completion(1, {"A"}, {}, {"i1"}));
    fake.subject->send(reactive::Completion<AnyError>::finished());
    spin(20);
    EXPECT_TRUE(alerts.isEmpty());
    // A drop without files runs with none and reports the drop as not taken.
    controller->tryToPerform("showImportPanel:");
    panel = panelOf(controller);
    QMimeData text;
    text.setText(QStringLiteral("just text"));
    EnhancedDropTarget::DropInfo textInfo{&text, panel, {}};
    EXPECT_FALSE(panel->dropZone()->target()->performDrop(textInfo));
    // No modifier key was given, so the operation is a move, even though the drop itself is
    // reported as not taken.
    EXPECT_EQ(fake.calls.back().operation, ops::ImportOperation::move);
    panel->reject();
}

// Compares the button with a drop by starting one run each way and setting the two recorded calls
// side by side.
TEST_F(ImportPanelTest, ChooseFilesStartsTheImportADropStarts) {
    QTemporaryDir files;
    const QStringList chosen{files.filePath("one.bib"), files.filePath("two.bib")};
    for (const QString& path : chosen) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("@article{k, title={T}}\n");
    }
    // The chooser returns whatever this holds at the time: empty plays a cancelled dialog, and it
    // is filled later for the second click.
    QStringList answer;
    QString filters;
    // The lambda refers to locals of this test, so the override is cleared at the end, before they
    // go out of scope.
    fileChooserOverride() = [&](QWidget*, const QString&, const QString& f) {
        filters = f;
        return answer;
    };
    auto* controller = openWindow();
    controller->tryToPerform("showImportPanel:");
    ImportPanel* panel = panelOf(controller);
    ASSERT_TRUE(panel);
    auto* choose = panel->hintView()->findChild<QPushButton*>(QStringLiteral("chooseFiles"));
    ASSERT_TRUE(choose);
    // Cancelled: nothing starts.
    choose->click();
    EXPECT_TRUE(fake.calls.isEmpty());
    for (const char* pattern : {"*.bib", "*.ris", "*.json", "*.lvsp", "*.pdf"})
        EXPECT_TRUE(filters.contains(QLatin1String(pattern))) << pattern;
    // Two files: one run with both, as a drop without modifier keys starts it.
    answer = chosen;
    QTest::mouseClick(choose, Qt::LeftButton);
    ASSERT_EQ(fake.calls.size(), 1);
    EXPECT_EQ(panel->faces()->currentIndex(), 0);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(chosen[0]), QUrl::fromLocalFile(chosen[1])});
    EnhancedDropTarget::DropInfo info{&data, panel, {}};
    panel->dropZone()->target()->performDrop(info); // refused while the run goes on
    ASSERT_EQ(fake.calls.size(), 1);
    // The first run is finished and its sheet closed, because a second request while a sheet is
    // open would only keep the old one.
    send(completion(2, {"One", "Two"}, {}, {"i1", "i2"}));
    fake.subject->send(reactive::Completion<AnyError>::finished());
    spin(20);
    panel->reject();
    controller->tryToPerform("showImportPanel:");
    panel = panelOf(controller);
    ASSERT_TRUE(panel);
    // The same drop that was refused during the run is taken by a fresh sheet, which makes it the
    // second recorded call.
    EXPECT_TRUE(panel->dropZone()->target()->performDrop(info));
    ASSERT_EQ(fake.calls.size(), 2);
    EXPECT_EQ(fake.calls[0].paths, chosen);
    EXPECT_EQ(fake.calls[0].paths, fake.calls[1].paths);
    // A chosen file is copied; only a drag moves it.
    EXPECT_EQ(fake.calls[0].operation, ops::ImportOperation::copy);
    EXPECT_EQ(fake.calls[1].operation, ops::ImportOperation::move);
    EXPECT_EQ(fake.calls[0].skip, fake.calls[1].skip);
    panel->reject();
    fileChooserOverride() = {};
}

// The one test here that runs the library's own import, to see on disk that choosing a file leaves
// the original in place.
TEST_F(ImportPanelTest, ChosenFilesAreImportedAsCopiesAndStayInTheirFolder) {
    // Replaces the recorder from SetUp(), so fake.calls and fake.subject stay unused in this test.
    ImportPanelModel::importer() = ops::importFiles;
    QTemporaryDir files;
    const QString chosen = files.filePath(QStringLiteral("manual.txt"));
    {
        // The inner block closes the file at its end, so the text is on disk before the import
        // reads it.
        QFile file(chosen);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's own copy");
    }
    fileChooserOverride() = [&](QWidget*, const QString&, const QString&) { return QStringList{chosen}; };
    auto* controller = openWindow();
    controller->tryToPerform("showImportPanel:");
    ImportPanel* panel = panelOf(controller);
    ASSERT_TRUE(panel);
    panel->chooseFiles();
    const QDir assets(controller->boundStore()->database()->userDbUrl() + QStringLiteral("/assets"));
    // The import goes on after chooseFiles() returns, so the folder is polled for up to ten
    // seconds.
    ASSERT_TRUE(waitUntil([&] { return !assets.entryList(QDir::Files).isEmpty(); }, 10000));
    EXPECT_EQ(assets.entryList(QDir::Files), QStringList{QStringLiteral("manual.txt")});
    // The file is now in both places, which tells a copy from a move.
    EXPECT_TRUE(QFile::exists(chosen));
    panel->reject();
    fileChooserOverride() = {};
}

TEST_F(ImportPanelTest, AutoCloseLocatesTheFirstAddedItemLater) {
    auto* controller = openWindow();
    LocateSpy spy;
    // Declared after the spy, so it is destroyed before the handler it refers to.
    auto registration = controller->actionRegistry()->registerHandler(&spy, &spy, "locateItem:");
    DevicePreference::shared().mutablePayload()._autoCloseAfterImport = true;
    // Files handed to the controller open the sheet with its run already started; there is no hint
    // face to pass.
    ASSERT_TRUE(controller->importFiles({"/tmp/a.pdf"}, 16));
    QPointer<QDialog> panel = controller->importPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(fake.calls.back().operation, ops::ImportOperation::move);
    send(completion(2, {"A", "B"}, {}, {"i1", "i2"}));
    // Taken before the finished signal goes out, so the difference below covers the whole wait
    // from the end of the run to the locate request.
    const qint64 end = QDateTime::currentMSecsSinceEpoch();
    fake.subject->send(reactive::Completion<AnyError>::finished());
    EXPECT_TRUE(waitUntil([&] { return !panel; }));
    EXPECT_TRUE(waitUntil([&] { return !spy.located.isEmpty(); }));
    // Two ids were reported, but just one request is expected, for the first of them.
    EXPECT_EQ(spy.located, QList<QByteArray>{"locateItem: i1"});
    // A lower bound in milliseconds: the item must not be located as soon as the run ends.
    EXPECT_GE(spy.when - end, 290);
}

TEST_F(ImportPanelTest, AFailedRunEndsTheSheetAndWarnsOnTheWindow) {
    auto* controller = openWindow();
    ASSERT_TRUE(controller->importFiles({"/tmp/a.bib"}, 1));
    QPointer<QDialog> panel = controller->importPanel();
    // Fails before any progress was sent, so the sheet has to close without ever having shown a
    // result.
    fake.subject->send(reactive::Completion<AnyError>::failure(
        AnyError(LvDbError::unexpected(QStringLiteral("broken file")))));
    EXPECT_TRUE(waitUntil([&] { return !panel; }));
    // Comparing the whole list also proves that the warning came once.
    EXPECT_EQ(alerts, QStringList{localizedString(QStringLiteral("import.error.title"))});
}

TEST_F(ImportPanelTest, ImportingIsOffWithoutTheLibrarysImport) {
    auto* controller = openWindow();
    // Emptied after the window has opened, so the checks below pass only if availability is asked
    // for at each request and not remembered.
    ImportPanelModel::importer() = {};
    EXPECT_FALSE(controller->validateUserInterfaceItem({"showImportPanel:", 0, {}, nullptr, true}).enabled);
    controller->tryToPerform("showImportPanel:");
    EXPECT_EQ(controller->importPanel(), nullptr);
    EXPECT_FALSE(controller->importFiles({"/tmp/a.bib"}, 1));
}

} // namespace
} // namespace lv::test
