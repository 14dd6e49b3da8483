// The annotation panel over a real library with its full-text index: the
// entries and messages as the selection, the index and the settings change;
// the export text and its atomic write; the settings menu and a failed export.
#include "app/window/library/itemview/panel/AnnotationPanel.h"
#include "app/previewer/annotation/AnnotationListCoordinator.h"
#include "app/previewer/annotation/tests/AnnotationFixtures.h"
#include "app/util/DevicePreference.h"
#include "app/util/Workspace.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/itemview/panel/AnnotationExport.h"
#include "app/window/library/itemview/panel/ItemPanelToolbarButton.h"
#include "lib/fulltext/FullTextIndex.h"
#include "lib/ops/tests/ItemOpsFixture.h"
#include "platform/sqlite/Record.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace lv {
namespace {

using namespace testing;
using annotest::Anno;

// One file with two annotations: a note by an author with two lines of marked text, so that the
// quote mark must appear on each line, and a plain note after it.
AnnotationDataList paperEntry(bool showShape = true) {
    std::vector<FTAnnotation> list{
        annotest::make(
            {.page = 0, .index = 0, .user = "Ann", .note = "First note", .marked = "line one\nline two"}),
        annotest::make({.type = "Text", .page = 1, .index = 1, .note = "Second note"}),
    };
    return {AnnotationData::make(annotest::asset("a1", "paper.pdf"), list, showShape)};
}

// The extension is compared exactly: "md" gives Markdown, while "MD" and "mdx" fall back to plain
// text. Turning the title off drops the author line and keeps the file name. An empty line parts
// two annotations, and the text ends with a single line break.
TEST(AnnotationExportText, TheSevenLinesInMarkdownAndText) {
    struct Case {
        QString extension;
        bool showTitle;
        QString expected;
    };
    const std::vector<Case> cases{
        {"md", true, "##paper.pdf\n_Ann_\nFirst note\n> line one\n> line two\n\nSecond note\n"},
        {"txt", true, "paper.pdf\nAnn\nFirst note\nline one\nline two\n\nSecond note\n"},
        {"MD", true, "paper.pdf\nAnn\nFirst note\nline one\nline two\n\nSecond note\n"},
        {"mdx", false, "paper.pdf\nFirst note\nline one\nline two\n\nSecond note\n"},
        {"md", false, "##paper.pdf\nFirst note\n> line one\n> line two\n\nSecond note\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnnotationExport::document(paperEntry(), c.showTitle, c.extension), c.expected)
            << c.extension.toStdString();

    // No entries give an empty text, without even a line break.
    EXPECT_EQ(AnnotationExport::document({}, true, "md"), "");
    // Empty author and marked text keep their marks in Markdown and vanish in text.
    const AnnotationDataList marksOnly{AnnotationData::make(
        std::nullopt, std::vector<FTAnnotation>{annotest::make({.user = "", .marked = ""})}, true)};
    // With no file the heading is its two marks alone, followed by the underscores around an empty
    // author and a quote mark with its space.
    EXPECT_EQ(AnnotationExport::document(marksOnly, true, "md"), "##\n__\n> \n");
    EXPECT_EQ(AnnotationExport::document(marksOnly, true, "txt"), "\n\n");
    // A note's own line breaks stay without a prefix; two files an empty line apart.
    AnnotationDataList two{
        AnnotationData::make(annotest::asset("a1", "a.pdf"),
                             std::vector<FTAnnotation>{annotest::make({.note = "x\ny", .marked = "m"})},
                             true),
        AnnotationData::make(annotest::asset("a2", "b.pdf"),
                             std::vector<FTAnnotation>{annotest::make({.note = "z"})}, true)};
    EXPECT_EQ(AnnotationExport::document(two, false, "md"), "##a.pdf\nx\ny\n> m\n\n##b.pdf\nz\n");
}

TEST(AnnotationExportText, WritesWholeOrLeavesTheEarlierFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.md");
    // The result of write is set on failure, so false here means the file was written.
    ASSERT_FALSE(AnnotationExport::write(path, QStringLiteral("first é\n")));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("first \xc3\xa9\n")); // UTF-8, no byte-order mark
    // The same QFile is opened again below to read what the second write left.
    f.close();
    // A folder that does not exist: an error, nothing written.
    const auto error = AnnotationExport::write(dir.filePath("missing/out.md"), "x");
    ASSERT_TRUE(error);
    EXPECT_FALSE(QFile::exists(dir.filePath("missing/out.md")));
    // A read-only folder keeps the earlier file as it was (unless root ignores the mode).
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const auto denied = AnnotationExport::write(path, "second");
    // The mode is put back before any assertion, since a failing ASSERT leaves the test at once
    // and the temporary folder could then not be emptied.
    QFile::setPermissions(dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Either outcome of the second write is accepted, but not a mixture: an error must leave the
    // first text, a success must leave the whole second one.
    EXPECT_EQ(f.readAll(), denied ? QByteArray("first \xc3\xa9\n") : QByteArray("second"));
}

// A library with its index open, an item "I1" with the file "A1", "I2" with "A2".
class AnnotationPanelTest : public ItemOpsTest {
protected:
    // The index is installed before the base set-up, and TearDown clears the factory after the
    // base tear-down, so it is in place for the whole life of the library.
    void SetUp() override {
        FullTextIndex::install();
        ItemOpsTest::SetUp();
        item("I1", {{"title", "One"}});
        item("I2", {{"title", "Two"}});
        item("A1", {{"item", "I1"}, {"path", "assets/paper.pdf"}, {"pathname", "paper.pdf"}, {"index", 0}},
             "AST");
        item("A2", {{"item", "I2"}, {"path", "assets/plain.pdf"}, {"pathname", "plain.pdf"}, {"index", 0}},
             "AST");
        // The preferences are shared by the whole process and the tests switch them off, so each
        // test starts by turning both on.
        auto& prefs = DevicePreference::shared();
        prefs.setBool(true, &DevicePreference::Payload::showAnnotationTitle);
        prefs.setBool(true, &DevicePreference::Payload::showAnnotationShape);
    }
    void TearDown() override {
        ItemOpsTest::TearDown();
        FullTextProvider::setFactory(nullptr);
    }
    void select(const QStringList& ids) {
        store->transientUIState().update([&](TransientUIState& s) { s.selectedItems = ids; });
    }
    // Writes the row straight into the index database, so the model has to notice the change there
    // by itself. The parent is always "I1", so the asset passed should be a file of that item.
    void addRow(const QString& asset, Anno a) {
        a.docId = asset;
        FTAnnotation row = annotest::make(a);
        row.parentId = QStringLiteral("I1");
        lib->ftsProvider()->dbQueue()->write([&](sqlite::Database& db) { sqlite::record::insert(db, row); });
    }
    // The model catches up while the main loop runs, so a test has to spin the loop instead of
    // checking at once. The result is false if the condition still fails after ten seconds.
    bool waitFor(const std::function<bool()>& condition) {
        return dispatch::MainLoop::runUntil(condition, std::chrono::seconds(10));
    }
};

TEST_F(AnnotationPanelTest, FollowsSelectionIndexAndShapeSetting) {
    AnnotationPanelModel model(store);
    // Waiting for the first fetch makes the empty message below a result for the selection, not
    // just a starting value.
    ASSERT_TRUE(waitFor([&] { return model.dataFetched(); }));
    EXPECT_EQ(model.message(), AnnotationPanelModel::Message::empty); // nothing selected
    EXPECT_FALSE(model.canExport());

    select({"I2"});
    // The file list has to hold "A2" before it is marked as being indexed, so that the message
    // checked next concerns a selected file.
    ASSERT_TRUE(waitFor([&] { return model.assets().size() == 1; }));
    store->asset().update([](LvDbModuleData::Asset& m) { m.indexingAssets = {"A2"}; });
    EXPECT_TRUE(waitFor([&] { return model.message() == AnnotationPanelModel::Message::indexing; }));
    store->asset().update([](LvDbModuleData::Asset& m) { m.indexingAssets = {}; });
    EXPECT_TRUE(waitFor([&] { return model.message() == AnnotationPanelModel::Message::empty; }));

    addRow("A1", {.type = "Square", .page = 0, .index = 0, .note = "box"});
    select({"I1", "I2"});
    // Two files are selected, but only "A1" has a row, and a file without annotations gets no
    // entry.
    ASSERT_TRUE(waitFor([&] { return model.annotations().size() == 1; }));
    EXPECT_EQ(model.annotations()[0]->assetFileName(), "paper.pdf");

    // Shapes off: the file with only a shape leaves the list.
    DevicePreference::shared().setBool(false, &DevicePreference::Payload::showAnnotationShape);
    EXPECT_TRUE(waitFor([&] { return model.annotations().empty(); }));
    addRow("A1", {.page = 2, .index = 1, .note = "later", .marked = "text"});
    ASSERT_TRUE(waitFor([&] { return model.annotations().size() == 1; }));
    // The file is back for its new text annotation alone; the square added earlier is still
    // filtered out. Turning shapes on again below brings the count to two without any new row.
    EXPECT_EQ(model.annotations()[0]->annotations().size(), 1u);
    DevicePreference::shared().setBool(true, &DevicePreference::Payload::showAnnotationShape);
    EXPECT_TRUE(waitFor([&] { return model.annotations()[0]->annotations().size() == 2u; }));

    // A new file list: rows of a file no longer listed never show again.
    select({"I2"});
    ASSERT_TRUE(waitFor([&] { return model.annotations().empty(); }));
    addRow("A1", {.page = 3, .index = 2, .note = "after"});
    // A change that must not come cannot be waited for, so the condition is never true and the
    // loop runs for the full 300 ms, giving a wrong update time to arrive.
    dispatch::MainLoop::runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(model.annotations().empty());
}

TEST_F(AnnotationPanelTest, ConfigMenuAndExport) {
    LibraryActions actions;
    auto* panel = new AnnotationPanel(store, &actions);
    panel->resize(320, 480);
    // The panel has to be shown, because isVisible is false for every child of a hidden window.
    panel->show();
    addRow("A1", {.page = 0, .index = 0, .user = "Ann", .note = "First note", .marked = "line one"});
    select({"I1"});
    ASSERT_TRUE(waitFor([&] { return panel->list()->sections().size() == 1; }));
    EXPECT_TRUE(panel->exportButton()->isVisible());
    EXPECT_FALSE(panel->exportButton()->isEnabled()); // until the export panel is there
    EXPECT_FALSE(panel->messageLabel()->isVisible());

    AnnoConfigMenu menu;
    EXPECT_TRUE(menu.titleAction()->isChecked());
    EXPECT_TRUE(menu.shapeAction()->isChecked());
    menu.titleAction()->trigger();
    EXPECT_FALSE(DevicePreference::shared().payload().showAnnotationTitle);
    // A menu reads the setting when it is built, so a new one must come up unchecked after the
    // first has switched it off.
    EXPECT_FALSE(AnnoConfigMenu().titleAction()->isChecked());
    // The panel's list learns of the setting through the main loop, hence a wait and not a direct
    // check.
    EXPECT_TRUE(waitFor([&] { return !panel->list()->showTitle(); }));

    // A failed export alerts and reveals nothing; a good one reveals the file.
    QStringList revealed;
    // A recorder stands in for the desktop's file manager during the test; the earlier function is
    // put back at the end, before the local list it writes to goes away.
    auto previous = Workspace::shared().revealFiles;
    Workspace::shared().revealFiles = [&](const QStringList& files) { revealed << files; };
    bool alerted = false;
    // The alert is modal and holds exportAnnotations in its own event loop. The timer is queued
    // before the call, so it fires inside that loop, notes the box and closes it; otherwise the
    // test would wait for someone to press the button.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            alerted = true;
            box->accept();
        }
    });
    QTemporaryDir dir;
    EXPECT_FALSE(panel->exportAnnotations(dir.filePath("missing/out.md")));
    EXPECT_TRUE(alerted);
    EXPECT_TRUE(revealed.isEmpty());
    EXPECT_TRUE(panel->exportAnnotations(dir.filePath("out.txt")));
    EXPECT_EQ(revealed, QStringList{dir.filePath("out.txt")});
    QFile out(dir.filePath("out.txt"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    // The author line "Ann" is missing because the menu turned the title off above, and the txt
    // extension leaves out the Markdown marks.
    EXPECT_EQ(out.readAll(), QByteArray("paper.pdf\nFirst note\nline one\n"));
    Workspace::shared().revealFiles = previous;
    // Restores the shared setting for tests that do not go through this fixture's SetUp.
    DevicePreference::shared().setBool(true, &DevicePreference::Payload::showAnnotationTitle);
    delete panel;
}

} // namespace
} // namespace lv
