// The item panel over a real library: its three states, the tabs, the count
// line and the attached-file panel's folding.
#include "app/window/library/itemview/panel/ItemPanel.h"
#include "app/component/declarative/Droppable.h"
#include "app/component/declarative/Spinner.h"
#include "app/component/tests/ComponentTestSupport.h"
#include "app/util/ChooseFiles.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/itemview/panel/AnnotationPanel.h"
#include "app/window/library/itemview/panel/AssetList.h"
#include "app/window/library/itemview/panel/AssetPanel.h"
#include "app/window/library/itemview/panel/DetailPanel.h"
#include "app/window/library/itemview/panel/ItemPanelToolbarButton.h"
#include "app/window/library/itemview/panel/NotePanel.h"
#include "app/window/library/itemview/panel/OverviewPanel.h"
#include "app/window/library/itemview/panel/ReadonlyItemAttributesView.h"
#include "lib/ops/tests/ItemOpsFixture.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace lv {
namespace {

using namespace testing;
using Tab = ItemPanel::Tab;
using State = ItemPanel::State;
using Select = DocumentView::Select;

// Drives a real panel through the store, the shared preferences and synthetic mouse and drag
// events, then reads back the widgets it shows. The rules that need no panel are checked first, as
// plain functions. Each fixture test begins with nothing selected on the detail tab and selects
// items through the store. The panel follows a selection on a later turn of the event loop, so
// tests wait on the panel itself before they check it, and ask it for its asset panel again after
// the selection changes.
TEST(ItemPanelRules, StateByTheSelection) {
    struct Case {
        QStringList selected;
        Select select;
        State state;
    };
    // The order of the rules shows here: an empty selection wins even in the archive, the archive
    // wins over any number of items, and whatever is left gets the tabs.
    const std::vector<Case> cases{
        {{}, Select::allItems(), State::nothingSelected}, {{}, Select::archive(), State::nothingSelected},
        {{"a"}, Select::archive(), State::archive},       {{"a", "b"}, Select::archive(), State::archive},
        {{"a"}, Select::allItems(), State::tabs},         {{"a"}, Select::tag("t"), State::tabs},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ItemPanel::state(c.selected, c.select), c.state);
    EXPECT_EQ(ItemPanel::iconName(Tab::note, true), ":/lv/images/panel/panel_note_select.svg");
    EXPECT_EQ(ItemPanel::iconName(Tab::pdf, false), ":/lv/images/panel/panel_pdf.svg");
    // A tab without an entry shows its list.
    EXPECT_TRUE(AssetPanel::isShowing({}, Tab::note));
    // The keys are the tabs' numeric values. 2 is the note tab, so false folds the list there,
    // while the detail tab has no entry and stays open.
    EXPECT_FALSE(AssetPanel::isShowing({{2, false}}, Tab::note));
    EXPECT_TRUE(AssetPanel::isShowing({{2, false}}, Tab::detail));
}

class ItemPanelTest : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        OverviewPanel::install();
        ReadonlyItemAttributesView::install();
        item("i1", {{"doctype", "jour"}, {"title", "Paper"}});
        item("i2", {{"doctype", "bk"}, {"title", "Book"}});
        cacheItems({"i1", "i2"});
        // The preferences are one shared object, and these tests click tabs and fold lists.
        // Without this reset, a test would start from the tab and folds left by the one before.
        DevicePreference::shared().setByteEnum(Tab::detail, &DevicePreference::Payload::tablePanelTab);
        DevicePreference::shared().setValue(QMap<int, bool>(),
                                            &DevicePreference::Payload::assetShowingPanels);
        // The panel is given a bare pointer to the actions, so they are made before it and have to
        // outlive it.
        actions = std::make_unique<LibraryActions>();
        panel = std::make_unique<ItemPanel>(store, actions.get());
        panel->resize(300, 500);
        panel->show();
        // Later checks use isVisible, which is true only for widgets whose window is shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    void TearDown() override {
        // Reset by hand, panel first: the members' own destructors would run only after the base
        // TearDown, when the fixture has already been taken down.
        panel.reset();
        actions.reset();
        ItemOpsTest::TearDown();
    }
    // Waits for the store, comparing only the number of selected ids, then gives the panel one
    // round of events. That doesn't prove the panel has caught up, so callers wait for the panel's
    // own state as well.
    void selectItems(const QStringList& ids) {
        store->setSelectedItems(ids);
        ASSERT_TRUE(test::waitUntil(
            [&] { return store->transientUIState().snapshot()->selectedItems.size() == ids.size(); }, 10000));
        QCoreApplication::processEvents();
    }
    std::unique_ptr<LibraryActions> actions;
    std::unique_ptr<ItemPanel> panel;
};

// One panel goes through all states in turn, each step starting from what the last one left:
// nothing selected, one item across the four tabs, two items, then the archive.
TEST_F(ItemPanelTest, FollowsTheSelectionAndTheTab) {
    EXPECT_EQ(panel->shownState(), State::nothingSelected);
    EXPECT_TRUE(panel->findChild<QLabel*>("ItemPanelPlaceholder"));
    EXPECT_FALSE(panel->assetPanel());

    selectItems({"i1"});
    ASSERT_TRUE(test::waitUntil([&] { return panel->shownState() == State::tabs; }));
    EXPECT_TRUE(qobject_cast<DetailPanel*>(panel->tabView()));
    EXPECT_TRUE(panel->assetPanel());
    // With one item the count line exists but is hidden. In the archive there is no such line at
    // all, which is why it is tested for null there.
    EXPECT_TRUE(panel->countLine()->isHidden());
    EXPECT_TRUE(panel->tabButton(Tab::overview)->isEnabled());
    EXPECT_TRUE(panel->tabButton(Tab::pdf)->isEnabled());
    EXPECT_TRUE(panel->tabButton(Tab::detail)->isSelected());
    EXPECT_EQ(panel->tabButton(Tab::detail)->name(), ItemPanel::iconName(Tab::detail, true));
    EXPECT_EQ(panel->tabButton(Tab::note)->name(), ItemPanel::iconName(Tab::note, false));

    QTest::mouseClick(panel->tabButton(Tab::note), Qt::LeftButton);
    // Checked without waiting: the click writes the preference at once, and the shown tab follows
    // it later.
    EXPECT_EQ(DevicePreference::shared().payload().tablePanelTab, Tab::note);
    ASSERT_TRUE(test::waitUntil([&] { return panel->shownTab() == Tab::note; }));
    EXPECT_TRUE(qobject_cast<NotePanel*>(panel->tabView()));
    QTest::mouseClick(panel->tabButton(Tab::pdf), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return panel->shownTab() == Tab::pdf; }));
    EXPECT_TRUE(qobject_cast<AnnotationPanel*>(panel->tabView()));
    QTest::mouseClick(panel->tabButton(Tab::overview), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return panel->shownTab() == Tab::overview; }));
    EXPECT_TRUE(qobject_cast<OverviewPanel*>(panel->tabView()));
    QTest::mouseClick(panel->tabButton(Tab::note), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return panel->shownTab() == Tab::note; }));

    selectItems({"i1", "i2"});
    ASSERT_TRUE(test::waitUntil([&] { return panel->countLine() && !panel->countLine()->isHidden(); }));
    EXPECT_EQ(panel->countLine()->text(), "2 items selected");

    // The items have to stay selected for this step, as an empty selection would give
    // nothingSelected in the archive too.
    select(Select::archive());
    ASSERT_TRUE(test::waitUntil([&] { return panel->shownState() == State::archive; }));
    EXPECT_FALSE(panel->findChild<QWidget*>("ItemPanelTabbar"));
    EXPECT_FALSE(panel->countLine());
    EXPECT_TRUE(panel->assetPanel());
    EXPECT_TRUE(panel->findChild<ReadonlyItemAttributesView*>());
}

TEST_F(ItemPanelTest, TheFileListFoldsPerTab) {
    selectItems({"i1"});
    ASSERT_TRUE(test::waitUntil([&] { return panel->assetPanel() != nullptr; }));
    AssetPanel* assets = panel->assetPanel();
    ASSERT_TRUE(assets);
    EXPECT_EQ(assets->countLabel()->text(), "(0)");
    EXPECT_FALSE(assets->list()->isHidden());
    EXPECT_EQ(assets->dropZone()->margin(), 6);
    QTest::mouseClick(assets->header(), Qt::LeftButton);
    // 1 is the detail tab's value. Comparing the whole map also shows that folding here writes no
    // entry for another tab.
    EXPECT_EQ(DevicePreference::shared().payload().assetShowingPanels, (QMap<int, bool>{{1, false}}));
    EXPECT_TRUE(assets->list()->isHidden());
    EXPECT_EQ(assets->dropZone()->margin(), 2); // the folded zone's highlight keeps to the header

    // The tab is changed through the preference, without a click, so this also shows that the
    // panel follows the preference whoever sets it.
    DevicePreference::shared().setByteEnum(Tab::note, &DevicePreference::Payload::tablePanelTab);
    ASSERT_TRUE(test::waitUntil([&] { return panel->shownTab() == Tab::note; }));
    // The fold was stored under 1 only. The note tab has no entry, so its list is open.
    EXPECT_FALSE(panel->assetPanel()->list()->isHidden());
}

TEST_F(ItemPanelTest, TheDropTextFollowsTheNumberOfSelectedItems) {
    selectItems({"i1"});
    ASSERT_TRUE(test::waitUntil([&] { return panel->assetPanel() != nullptr; }));
    EXPECT_EQ(panel->assetPanel()->dropZone()->dropDisplay(), "Drop to attach the files.");
    selectItems({"i1", "i2"});
    // The asset panel is fetched and tested for null on each poll, because a pointer from before
    // the selection change may no longer be the current one.
    ASSERT_TRUE(test::waitUntil([&] {
        return panel->assetPanel() &&
               panel->assetPanel()->dropZone()->dropDisplay().startsWith("Can't drop on multiple items.");
    }));
    selectItems({"i2"});
    ASSERT_TRUE(test::waitUntil([&] {
        return panel->assetPanel() &&
               panel->assetPanel()->dropZone()->dropDisplay() == "Drop to attach the files.";
    }));
}

// A drag of the file at `path` over the panel's drop zone, then a drop when asked.
Qt::DropAction dragFile(Droppable* zone, const QString& path, Qt::KeyboardModifiers modifiers, bool drop) {
    // The events keep only a pointer to this data, so it has to live until the last of them has
    // been sent.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    // The keys are given twice, to the zone's override and in the events. The override is static
    // and outlasts this call, so it is cleared before returning; otherwise the next drag would run
    // with these keys.
    Droppable::setModifiersForTesting(modifiers);
    const QPoint at(20, 20);
    // All three actions are offered, which leaves the choice to the zone and the keys.
    const auto all = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, all, &mime, Qt::LeftButton, modifiers);
    QApplication::sendEvent(zone, &enter);
    // An event left unaccepted counts as IgnoreAction, so callers have a single value for a
    // refusal, whether it comes on entering or on dropping.
    Qt::DropAction answer = enter.isAccepted() ? enter.dropAction() : Qt::IgnoreAction;
    if (drop && answer != Qt::IgnoreAction) {
        QDropEvent event(QPointF(at), all, &mime, Qt::LeftButton, modifiers);
        QApplication::sendEvent(zone, &event);
        answer = event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
    } else {
        // Ends the drag that the enter event began, so that a hover or a refusal doesn't leave the
        // zone in the middle of one.
        QDragLeaveEvent leave;
        QApplication::sendEvent(zone, &leave);
    }
    Droppable::setModifiersForTesting(std::nullopt);
    return answer;
}

TEST_F(ItemPanelTest, DroppedFilesAreMovedCopiedOrLinkedByTheKeysHeld) {
    QTemporaryDir dir;
    // Uses EXPECT because ASSERT can't be used in a function that returns a value. The file closes
    // when the lambda returns, so its text is written before the drag starts.
    const auto make = [&](const QString& name) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("text");
        return path;
    };
    selectItems({"i1"});
    ASSERT_TRUE(test::waitUntil([&] { return panel->assetPanel() != nullptr; }));
    AssetPanel* assets = panel->assetPanel();
    // Looks the name up in the panel's current list and gives an empty string until the file is
    // attached, which is what the wait below polls for.
    const auto assetPath = [&](const QString& name) {
        for (const DbAsset& asset : assets->assets())
            if (asset.fileURL.fileName() == name)
                return asset.fileURL.toLocalFile();
        return QString();
    };
    struct Case {
        const char* name;
        Qt::KeyboardModifiers keys;
        bool sourceStays;
        bool linked;
    };
    // Read the two flags together: source gone is a move, source kept with another asset path is a
    // copy, and source kept as the asset path itself is a link. The names differ because all the
    // files go to the same item and stay there.
    const Case cases[] = {
        {"none.txt", Qt::NoModifier, false, false},
        {"ctrl.txt", Qt::ControlModifier, true, false},
        {"ctrlshift.txt", Qt::ControlModifier | Qt::ShiftModifier, true, true},
        {"shift.txt", Qt::ShiftModifier, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = make(c.name);
        // Only a refusal is ruled out here; what was really done is read from the disk below.
        EXPECT_NE(dragFile(assets->dropZone(), source, c.keys, true), Qt::IgnoreAction);
        ASSERT_TRUE(test::waitUntil([&] { return !assetPath(c.name).isEmpty(); }, 10000));
        // Not waited for: once the asset is listed, a moved file must already have left its place.
        EXPECT_EQ(QFile::exists(source), c.sourceStays);
        EXPECT_EQ(assetPath(c.name) == source, c.linked);
        EXPECT_TRUE(QFile::exists(assetPath(c.name)));
    }
    // A file the item already has is refused, and so is any drop on two items.
    EXPECT_EQ(dragFile(assets->dropZone(), dir.filePath("ctrlshift.txt"), Qt::ControlModifier, false),
              Qt::IgnoreAction);
    // A file the item doesn't have yet, so that the refusals below can only come from the two
    // selected items.
    const QString other = make("other.txt");
    selectItems({"i1", "i2"});
    ASSERT_TRUE(test::waitUntil([&] { return panel->assetPanel() != nullptr; }));
    // The panel hears of the new selection on its own turn.
    ASSERT_TRUE(test::waitUntil([&] {
        // Polls with a hover only. A real drop sent before the panel knew of the second item would
        // attach the file; the drop follows once a hover has been refused.
        return dragFile(panel->assetPanel()->dropZone(), other, Qt::NoModifier, false) == Qt::IgnoreAction;
    }));
    EXPECT_EQ(dragFile(panel->assetPanel()->dropZone(), other, Qt::NoModifier, true), Qt::IgnoreAction);
    // With no key held, an accepted drop would have moved the file away.
    EXPECT_TRUE(QFile::exists(other));
}

TEST_F(ItemPanelTest, AttachFilesAttachesTheChosenFilesAsADropWould) {
    QTemporaryDir dir;
    const QString paper = dir.filePath(QStringLiteral("paper.txt"));
    {
        // The inner scope closes the file, so its text is on disk before it is attached.
        QFile file(paper);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("text");
    }
    QStringList answer;
    int asked = 0;
    // Stands in for the file dialog and hands back whatever answer holds at the time of the click;
    // an empty list means cancelled. It refers to locals of this test, so it has to be cleared
    // before they go.
    fileChooserOverride() = [&](QWidget*, const QString&, const QString&) {
        ++asked;
        return answer;
    };
    selectItems({"i1", "i2"});
    ASSERT_TRUE(test::waitUntil([&] { return panel->assetPanel() != nullptr; }));
    // Two items: nothing to attach to.
    EXPECT_FALSE(panel->assetPanel()->attachButton()->isEnabled());
    selectItems({"i1"});
    // The enabled button is the sign that the panel has followed the change from two items to one.
    ASSERT_TRUE(test::waitUntil(
        [&] { return panel->assetPanel() && panel->assetPanel()->attachButton()->isEnabled(); }));
    AssetPanel* assets = panel->assetPanel();
    assets->attachButton()->click(); // cancelled
    EXPECT_EQ(asked, 1);
    answer = {paper};
    assets->attachButton()->click();
    ASSERT_TRUE(test::waitUntil(
        [&] { return panel->assetPanel() && panel->assetPanel()->assets().size() == 1; }, 10000));
    EXPECT_EQ(panel->assetPanel()->countLabel()->text(), "(1)");
    // A chosen file is attached as a copy: the user's file stays in its folder.
    EXPECT_TRUE(QFile::exists(paper));
    // One file fits its list: no scroll bar.
    auto* rows = panel->assetPanel()->findChild<AssetListCollectionView*>();
    ASSERT_TRUE(rows);
    // A scroll bar in a hidden list is never visible, so without this wait the next check would
    // pass without proving anything.
    ASSERT_TRUE(test::waitUntil([&] { return rows->isVisible(); }));
    EXPECT_FALSE(rows->verticalScrollBar()->isVisible());
    fileChooserOverride() = {};
}

TEST_F(ItemPanelTest, TheSpinnerStandsForTheCountWhileFilesAreAdded) {
    selectItems({"i1"});
    ASSERT_TRUE(test::waitUntil([&] { return panel->assetPanel() != nullptr; }));
    AssetPanel* assets = panel->assetPanel();
    ASSERT_TRUE(assets->spinner());
    // Marks i1 in the store as having files added, without adding one, so the test decides when
    // the add begins and ends.
    const auto adding = [&](bool on) {
        store->asset().update([&](LvDbModuleData::Asset& m) {
            if (on)
                m.addingAssetItems.insert("i1");
            else
                m.addingAssetItems.remove("i1");
        });
    };
    // Needs all three at once, as does its counterpart below, so a moment with both the spinner
    // and the count on view satisfies neither.
    const auto spinnerShown = [&] {
        return assets->isLoading() && assets->spinner()->isVisible() && !assets->countLabel()->isVisible();
    };
    const auto countShown = [&] {
        return !assets->isLoading() && !assets->spinner()->isVisible() && assets->countLabel()->isVisible();
    };

    // Files reaching the item by another route show the spinner at once.
    adding(true);
    // The flag turns in the same call as the store update; the widgets are given time to follow.
    EXPECT_TRUE(assets->isLoading());
    ASSERT_TRUE(test::waitUntil(spinnerShown));
    adding(false);
    ASSERT_TRUE(test::waitUntil(countShown));

    // The panel's own add holds it back for 200 ms, then shows it while the add lasts.
    assets->delayLoadingIndicator("i1");
    adding(true);
    EXPECT_FALSE(assets->isLoading()); // no event has run: the 200 ms cannot have passed
    ASSERT_TRUE(test::waitUntil(spinnerShown));
    adding(false);
    ASSERT_TRUE(test::waitUntil(countShown));

    // An add that ends within the grace never shows it.
    assets->delayLoadingIndicator("i1");
    adding(true);
    adding(false);
    // Both changes were made with no event in between, so the add is over before the delay can run
    // out.
    EXPECT_FALSE(assets->isLoading());

    // Two selected items: no spinner, whatever is added.
    adding(true);
    selectItems({"i1", "i2"});
    // i1 is still marked as being added at this point, so only the second selected item can be
    // what turns the loading state off.
    ASSERT_TRUE(test::waitUntil([&] { return panel->assetPanel() && !panel->assetPanel()->isLoading(); }));
    EXPECT_TRUE(panel->assetPanel()->countLabel()->isVisible());
    adding(false);
}

} // namespace
} // namespace lv
