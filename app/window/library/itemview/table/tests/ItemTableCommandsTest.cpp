/*
 * Runs the item table's commands and its context menu against a store and a bare host, then checks
 * what was written, shown or revealed. The fixture replaces the workspace hooks and the alert
 * presenter with recorders, so a test can read which paths were revealed, which names were
 * proposed and which alerts came up. Commands are driven by selector, by direct calls, or by mouse
 * events on the table and the star control. Store writes land on a later turn, so results are
 * polled for with a time limit.
 */
#include "app/component/cocoa/ConfirmAlert.h"
#include "app/util/Alerts.h"
#include "app/component/noteeditor/ExportPanel.h"
#include "app/util/DevicePreference.h"
#include "app/util/Workspace.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/itemview/table/ItemTableCommands.h"
#include "app/window/library/itemview/table/ItemTableContextMenu.h"
#include "app/window/library/itemview/table/tests/ItemCommandTestSupport.h"
#include "app/window/library/itemview/table/tests/ItemTableTestSupport.h"
#include "lib/ops/ItemFieldUpdates.h"
#include "lib/prefs/UserPreference.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/PublisherSinks.h"

#include "app/util/LocalizedString.h"

#include <QAbstractButton>
#include <QAction>
#include <QSignalSpy>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <QWidgetAction>

namespace lv::test {
namespace {

class ItemTableCommandsTest : public ItemTableFixture {
protected:
    void SetUp() override {
        ItemTableFixture::SetUp();
        Workspace::shared().revealFiles = [this](const QStringList& paths) { revealed << paths; };
        Workspace::shared().openURL = [this](const QUrl& url) { opened << url; };
        Workspace::shared().chooseSaveFile = [this](QWidget*, const QString& name, const QString& ext,
                                                    std::function<void(const std::optional<QString>&)> done) {
            // Answers within the same call with saveAnswer, which a test sets before exporting;
            // left unset, it hands over no path.
            proposed << name + u'.' + ext;
            done(saveAnswer);
        };
        setAlertPresenter([this](QWidget*, const QString& title, const QString&) { alerts << title; });
    }
    void TearDown() override {
        // Taken down against the order of creation: the menu was built on a pointer to the
        // commands, and the commands on a pointer to the host.
        menu.reset();
        commands.reset();
        host.reset();
        // The presenter and the workspace hooks capture this fixture, so both are put back before
        // it goes away.
        setAlertPresenter({});
        Workspace::reset();
        ItemTableFixture::TearDown();
    }

    // Three items in a window: "a" read, flagged, rated 3; "b" unread, rated 5;
    // "c" unread; and "g" inside a group only.
    void openThree() {
        // An item counts as read through its openat time; "b" and "c" have none.
        openWith({itemRecord("a", {{"title", "Alpha"}, {"openat", 1700000000.0}, {"marked", true}, {"rating", 3}}),
                  itemRecord("b", {{"title", "Beta"}, {"rating", 5}}),
                  itemRecord("c", {{"title", "Gamma"}})});
        // Sorted by title ascending, so the row numbers used in the tests follow from the titles.
        makeTable({"title", "rating"}, {{"title", true}});
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        settle();
        host = std::make_unique<BareTableHost>(view.get(), source.get());
        commands = std::make_unique<ItemTableCommands>(host.get());
        menu = std::make_unique<ItemTableContextMenu>(commands.get());
        view->setRowMenu(menu->makeContextMenu(view.get()));
        view->setPrepareContextMenu(
            [this](QMenu*, const QList<int>& rows, int clicked) { menu->prepareContextMenu(rows, clicked); });
    }
    void selectRows(const QList<int>& rows) {
        view->selectRows(rows);
        // Delivers the pending selection change now, so that a command called next acts on these
        // rows.
        view->flushSelectionChange();
        settle();
    }
    std::optional<docdb::Value> stored(const QString& id, const char* key) {
        const auto doc = document(id);
        // A missing document and a missing key both give nullopt; callers that need to tell them
        // apart have to ask document() themselves.
        if (!doc || !doc->contains(QString::fromLatin1(key)))
            return std::nullopt;
        return doc->value(QString::fromLatin1(key));
    }
    bool waitStored(const QString& id, const char* key, std::function<bool(const docdb::Value&)> test) {
        // Reads the document anew at each poll. A missing key counts as not yet written, and the
        // given test is not called for it.
        return waitUntil([&] {
            const auto v = stored(id, key);
            return v && test(*v);
        });
    }
    // In viewport coordinates, the ones that menuForEvent and the viewport's mouse events work
    // with.
    QPoint cellCenter(int row) const { return view->visualRect(source->index(row, 0)).center(); }

    std::unique_ptr<BareTableHost> host;
    std::unique_ptr<ItemTableCommands> commands;
    std::unique_ptr<ItemTableContextMenu> menu;
    QStringList revealed, proposed, alerts;
    QList<QUrl> opened;
    std::optional<QString> saveAnswer;
};

TEST_F(ItemTableCommandsTest, SelectorsNeedASelectionExactlyWhereTheyShould) {
    openThree();
    // Guards the loop below: a selector that is added or dropped has to be taken up here, and in
    // missingParts if its part is not there.
    ASSERT_EQ(ItemTableCommands::selectors().size(), 26);
    // Off whatever the selection while their part is missing.
    const QSet<Selector> missingParts{"quickLookAsset:",       "toggleFilePreview:", "quickLookSelecedItems:",
                                      "openFirstSelectedItem:", "shareSelectedItems:",
                                      "addNoteToItem:"};
    for (const QList<int>& rows : {QList<int>{}, QList<int>{1}, QList<int>{0, 1, 2}}) {
        // No row, one row and all three: the rule asks only whether the selection is empty, so one
        // and three must answer alike.
        selectRows(rows);
        for (const Selector& s : ItemTableCommands::selectors()) {
            // A selector is on when its part is there and it either needs no selection or has one.
            // With no rows, that leaves only the selectors that need none.
            const bool expected =
                !missingParts.contains(s) && (!ItemTableCommands::needsSelection(s) || !rows.isEmpty());
            EXPECT_EQ(commands->validateAction(s), expected) << s.constData() << " rows " << rows.size();
        }
    }
}

TEST_F(ItemTableCommandsTest, ReadAndFlagEntriesShowTheStateOfTheSelection) {
    openThree();
    QAction read(QStringLiteral("read"));
    QAction flag(QStringLiteral("flag"));
    auto validate = [&](QAction& entry, const Selector& action) {
        // Validation does two things: it returns whether the entry is enabled and it sets the
        // check state on the action passed in. The state is therefore read after this call.
        return commands->validateUserInterfaceItem({action, 0, {}, &entry, true});
    };
    struct Case {
        QList<int> rows;
        MenuState read;
        bool enabled;
    };
    // Rows by title: 0 Alpha (read), 1 Beta, 2 Gamma.
    for (const Case& c : {Case{{}, MenuState::off, false}, Case{{0}, MenuState::on, true},
                          Case{{0, 1, 2}, MenuState::mixed, true}, Case{{1, 2}, MenuState::off, true}}) {
        // Off when nothing read is selected, on when every selected row is read, mixed in between:
        // rows 0, 1 and 2 hold one read item out of three.
        selectRows(c.rows);
        EXPECT_EQ(validate(read, "toggleReadForSelectedItems:"), std::optional(c.enabled));
        EXPECT_EQ(menuStateOfEntry(&read), c.read) << c.rows.size();
        validate(flag, "toggleFlagForSelectedItems:");
        EXPECT_EQ(menuStateOfEntry(&flag), c.read); // "a" is the only flagged one as well
    }
    // From mixed every selected item becomes read; a toolbar button does nothing.
    selectRows({0, 1, 2});
    // The loop ended on rows 1 and 2 with the entry off. Validating again brings it to mixed
    // before it goes to the command as its sender.
    validate(read, "toggleReadForSelectedItems:");
    commands->performAction("toggleReadForSelectedItems:", ActionSender(&read));
    // Beta and Gamma started without an openat, so a value above zero can only come from this
    // command.
    EXPECT_TRUE(waitStored("c", "openat", [](const docdb::Value& v) { return v.asDouble().value_or(0) > 0; }));
    EXPECT_TRUE(waitStored("b", "openat", [](const docdb::Value& v) { return v.asDouble().value_or(0) > 0; }));
    // The entry follows the items once the store has them, not the marks it counted before.
    EXPECT_TRUE(waitUntil([&] {
        validate(read, "toggleReadForSelectedItems:");
        return menuStateOfEntry(&read) == MenuState::on;
    }));
    // This sender carries no entry. There should be no write to wait for, hence a settle instead
    // of a poll.
    commands->performAction("toggleFlagForSelectedItems:", ActionSender());
    settle();
    // A missing key and a stored false both count as not flagged.
    EXPECT_FALSE(stored("b", "marked").has_value() && stored("b", "marked")->asBool().value_or(false));
}

TEST_F(ItemTableCommandsTest, MarksFollowEachChangedItemAndEachNewRowOrder) {
    openThree();
    QAction read(QStringLiteral("read"));
    QAction flag(QStringLiteral("flag"));
    using States = std::pair<MenuState, MenuState>;
    // Selects the rows, validates both entries and returns the read state first, the flag state
    // second. The rows stay selected afterwards, which the flag command below relies on.
    auto states = [&](const QList<int>& rows) {
        selectRows(rows);
        commands->validateUserInterfaceItem({"toggleReadForSelectedItems:", 0, {}, &read, true});
        commands->validateUserInterfaceItem({"toggleFlagForSelectedItems:", 0, {}, &flag, true});
        return States(menuStateOfEntry(&read), menuStateOfEntry(&flag));
    };
    const States on{MenuState::on, MenuState::on}, off{MenuState::off, MenuState::off};
    // Counted once over every row; then Beta (row 1) alone is flagged, and
    // only its row is read again: the rows around it keep their marks.
    EXPECT_EQ(states({0, 1, 2}), States(MenuState::mixed, MenuState::mixed));
    // Leaves Beta selected and the flag entry off, so the toggle turns the flag on for row 1
    // alone.
    states({1});
    commands->performAction("toggleFlagForSelectedItems:", ActionSender(&flag));
    // Beta has not been opened, so only the second state of the pair changes.
    EXPECT_TRUE(waitUntil([&] { return states({1}) == States(MenuState::off, MenuState::on); }));
    EXPECT_EQ(states({0}), on);
    EXPECT_EQ(states({2}), off);
    // Now one of three is read and two of three are flagged: both are still mixed.
    EXPECT_EQ(states({0, 1, 2}), States(MenuState::mixed, MenuState::mixed));
    // Gamma read from outside the table's commands.
    bool written = false;
    // Written straight to the store, so the marks have to follow a change that no command
    // announced. The flag turns true only when the write completes without an error.
    sinkUntilCompletion(ops::updateItems(store, {QStringLiteral("c")},
                                         {{DbDocKeyConst::itemOpenAt, docdb::Value(1700000001.0)}}),
                        [&](const std::optional<AnyError>& error) { written = !error; });
    ASSERT_TRUE(waitUntil([&] { return written; }));
    EXPECT_TRUE(waitUntil([&] { return states({2}) == States(MenuState::on, MenuState::off); }));
    // A new order of the rows: Gamma, Beta, Alpha.
    view->setSortDescriptors({{"title", false}});
    settle();
    ASSERT_EQ(source->itemListDisplay(), (QStringList{"c", "b", "a"}));
    // Marks belong to items, not to row numbers: row 0 now answers for Gamma, read but not
    // flagged, where it answered for Alpha before.
    EXPECT_EQ(states({0}), States(MenuState::on, MenuState::off));
    EXPECT_EQ(states({1}), States(MenuState::off, MenuState::on));
    EXPECT_EQ(states({2}), on);
}

TEST_F(ItemTableCommandsTest, RatingAndArchiveAskAndWrite) {
    openThree();
    selectRows({1, 2});
    QAction sender;
    commands->performAction("rateSelectedItems4:", ActionSender(&sender));
    // Beta goes from 5 to 4 and Gamma gets its first rating, so both replacing and adding a value
    // are covered.
    EXPECT_TRUE(waitStored("b", "rating", [](const docdb::Value& v) { return v.asInt64() == 4; }));
    EXPECT_TRUE(waitStored("c", "rating", [](const docdb::Value& v) { return v.asInt64() == 4; }));
    // One item not in the item cache: the "selected 1 items" message.
    commands->archiveItemsWithConfirmation({QStringLiteral("zz")});
    QMessageBox* box = confirmAlertOf(view->window());
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains(QStringLiteral("1"))) << box->text().toStdString();
    // Closes the first alert and lets it go, so that the next lookup on the same window finds the
    // new one.
    box->reject();
    settle();
    // Gamma is in the item cache, so the message for a single item carries its title.
    commands->archiveItemsWithConfirmation({QStringLiteral("c")});
    box = confirmAlertOf(view->window());
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains(QStringLiteral("Gamma")));
    box->buttons().front()->click(); // OK, added first
    // The archiving is judged by the row leaving the table, once the store's change has come
    // through.
    EXPECT_TRUE(waitUntil([&] { return !rows().contains(QStringLiteral("c")); }));
}

TEST_F(ItemTableCommandsTest, FormatMenusGiveTheFirstTenRulesTheirKeys) {
    openThree();
    UserPreference::RuleList rules;
    const auto base = CitationStyleRule::defaultRules();
    ASSERT_FALSE(base.isEmpty());
    // Twelve rules are two more than there are digit keys, so the last two have to come out
    // without a shortcut.
    for (int i = 0; i < 12; ++i) {
        CitationStyleRule rule = base.front();
        rule.setName(QStringLiteral("Rule %1").arg(i));
        rules << rule;
    }
    store->userPreference().update([&](std::shared_ptr<UserPreference>& p) { p->setCiteStyleRules(rules); });
    // The menu comes back owned by the caller, hence the unique_ptr.
    std::unique_ptr<QMenu> keyed(commands->makeExportFormatMenu("copySelectedItems:", true, QStringLiteral("T")));
    QStringList keys;
    for (QAction* a : keyed->actions())
        if (!a->isSeparator())
            keys << a->shortcut().toString();
    // Five entries come before the rules, the first without a key and four with letters. Then Rule
    // 0 gets 1, Rule 8 gets 9, Rule 9 gets 0, and Rules 10 and 11 get nothing: 5 + 12 = 17
    // entries.
    EXPECT_EQ(keys, QStringList({"", "L", "B", "C", "R", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "", ""}));
    std::unique_ptr<QMenu> plain(commands->makeExportFormatMenu("copySelectedItems:", false, std::nullopt));
    for (QAction* a : plain->actions())
        EXPECT_TRUE(a->shortcut().isEmpty());
    // Near the left or bottom edge, never a negative place.
    EXPECT_EQ(ItemTableCommands::popUpLocation({-30, 900}, {400, 300}), QPoint(0, 300));
    // Each coordinate is clamped on its own, to 0..400 and 0..300: 500 becomes 400 and -2 becomes
    // 0.
    EXPECT_EQ(ItemTableCommands::popUpLocation({500, -2}, {400, 300}), QPoint(400, 0));
}

TEST_F(ItemTableCommandsTest, ExportWritesOverAFileAndShowsAFailedWrite) {
    openThree();
    selectRows({0});
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.bib"));
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // This has to be gone afterwards: the export replaces the file and does not add to it.
    old.write("old content that is longer than nothing");
    old.close();
    saveAnswer = target;
    // Set up before the export starts, so that an early finish signal is counted too.
    QSignalSpy done(commands.get(), &ItemTableCommands::exportFinished);
    commands->exportItems({QStringLiteral("a")}, ExportationID::bibtex(), false);
    ASSERT_TRUE(waitUntil([&] { return !done.isEmpty(); }, 60000));
    // The signal's first argument tells whether the export succeeded.
    EXPECT_TRUE(done.front().front().toBool());
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(written.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Alpha"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("old content")));
    EXPECT_EQ(revealed, QStringList{target});
    // The recorder joined name and extension with a dot; one entry also means the panel was asked
    // once.
    EXPECT_EQ(proposed, QStringList{QStringLiteral("ExportedItems.bib")});
    // A folder that does not exist: the failure shows, nothing is revealed.
    revealed.clear();
    saveAnswer = dir.filePath(QStringLiteral("missing/out.bib"));
    // The spy still holds the first export's signal. Without clearing it, the next wait would end
    // at once on the old result.
    done.clear();
    commands->exportItems({QStringLiteral("a")}, ExportationID::bibtex(), false);
    ASSERT_TRUE(waitUntil([&] { return !done.isEmpty(); }, 60000));
    EXPECT_FALSE(done.front().front().toBool());
    EXPECT_TRUE(revealed.isEmpty());
    EXPECT_EQ(alerts, QStringList{localizedString(QStringLiteral("export.toFile.error.title"))});
    // Copying without a format uses the library's fast copy format.
    done.clear();
    commands->performAction("copySelectedItems:", ActionSender());
    ASSERT_TRUE(waitUntil([&] { return !done.isEmpty(); }, 60000));
    EXPECT_FALSE(QGuiApplication::clipboard()->text().isEmpty());
}

TEST_F(ItemTableCommandsTest, LocatingAnItemOutsideTheGroupShowsAllItemsFirst) {
    openThree();
    // A blank sidebar selection empties the table, so Beta cannot be selected until the command
    // has changed the view.
    selectSidebar(DocumentView::Select::blank());
    ASSERT_TRUE(rows().isEmpty());
    // The request travels inside the sender: the item to locate comes from there and not from the
    // table's selection.
    auto request = std::make_shared<LibraryActions::LocateItemRequest>();
    request->itemID = QStringLiteral("b");
    request->annotationIndex = 2; // without a file: no tab change
    const auto tab = DevicePreference::shared().payload().tablePanelTab;
    commands->performAction("locateItem:", ActionSender(std::shared_ptr<const ActionRequest>(request)));
    // Both conditions share one wait, because the row has to appear before it can be selected.
    ASSERT_TRUE(waitUntil([&] { return rows().contains(QStringLiteral("b")) && host->selectedItemIDs() ==
                                                                                  QStringList{"b"}; }));
    EXPECT_EQ(DevicePreference::shared().payload().tablePanelTab, tab);
    // A note without an item: the notes view, and nothing selected or opened
    // for an item; the view's switch alone empties the table.
    auto note = std::make_shared<LibraryActions::NoteActionRequest>();
    note->noteID = QStringLiteral("n1");
    commands->performAction("locateNote:", ActionSender(std::shared_ptr<const ActionRequest>(note)));
    // Read with no wait in between, while the rows of the old view are still there. Once the table
    // is empty, the selection would say nothing about the request itself.
    EXPECT_EQ(host->selectedItemIDs(), QStringList{"b"});
    EXPECT_TRUE(waitUntil(
        [&] { return store->documentView().value().select.kind == DocumentView::Select::Kind::notes; }));
    EXPECT_TRUE(waitUntil([&] { return rows().isEmpty(); }));
    EXPECT_EQ(DevicePreference::shared().payload().tablePanelTab, tab);
}

TEST_F(ItemTableCommandsTest, ContextMenuActsOnTheRowsItWasOpenedFor) {
    openThree();
    selectRows({0, 1, 2});
    QWidget* vp = view->viewport();
    // Row 1 is part of the selection, so the menu is for all three rows and not just the clicked
    // one.
    ASSERT_EQ(view->menuForEvent(cellCenter(1)), menu->menu());
    EXPECT_EQ(menu->menuItemIDs(), QStringList({"a", "b", "c"}));
    // Alpha 3 and Beta 5 (Gamma unrated, 0) -> the lowest: 0; then only a and b.
    EXPECT_EQ(menu->ratingControl()->value(), 0);
    selectRows({0, 1});
    view->menuForEvent(cellCenter(0));
    EXPECT_EQ(menu->ratingControl()->value(), 3);
    // An unselected row: only it, and the selection stays.
    view->menuForEvent(cellCenter(2));
    EXPECT_EQ(menu->menuItemIDs(), QStringList({"c"}));
    EXPECT_EQ(host->selectedItemIDs(), QStringList({"a", "b"}));
    Q_UNUSED(vp)
    // Ids missing from the item cache count in neither direction: none found, both on.
    std::unique_ptr<QMenu> flags(menu->makeReadFlagMenu({QStringLiteral("zz")}));
    EXPECT_EQ(menuStateOfEntry(flags->actions().at(0)), MenuState::on);
    EXPECT_EQ(menuStateOfEntry(flags->actions().at(1)), MenuState::on);
    std::unique_ptr<QMenu> some(menu->makeReadFlagMenu({QStringLiteral("a"), QStringLiteral("zz")}));
    // "zz" is skipped, so Alpha alone decides, and Alpha is read.
    EXPECT_EQ(menuStateOfEntry(some->actions().at(0)), MenuState::on);
}

TEST_F(ItemTableCommandsTest, AMouseRequestOpensTheMenuForTheRowUnderThePointer) {
    openThree();
    // Beta is selected and neither clicked row is, so each opening has to act on the clicked row
    // alone and leave Beta selected.
    selectRows({1});
    // As the window system sends it: to the viewport, in its coordinates.
    for (int row : {0, 2}) {
        const QPoint at = cellCenter(row);
        // The viewport position picks the row; the global position is the same point on the
        // screen.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
        ASSERT_TRUE(waitUntil([&] { return menu->menu()->isVisible(); })) << "row " << row;
        EXPECT_EQ(menu->menuItemIDs(), QStringList{source->itemListDisplay().at(row)});
        menu->menu()->close();
        // The next pass waits for the menu to become visible, so it has to be seen hidden first or
        // that wait would pass on the old opening.
        ASSERT_TRUE(waitUntil([&] { return !menu->menu()->isVisible(); }));
    }
    EXPECT_EQ(host->selectedItemIDs(), QStringList{"b"});
}

TEST_F(ItemTableCommandsTest, ChoosingAStarClosesTheMenuAndRatesEveryItem) {
    openThree();
    selectRows({0, 1, 2});
    QMenu* shown = view->menuForEvent(cellCenter(0));
    ASSERT_NE(shown, nullptr);
    // popup returns at once, unlike exec, so the test can go on and click into the open menu.
    shown->popup(view->mapToGlobal(cellCenter(0)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    TrackingRatingView* stars = menu->ratingControl();
    ASSERT_TRUE(stars->isVisible());
    const double size = stars->contentSize();
    // The middle of the fourth star, which reaches from 3 to 4 star sizes: at a size of 20, x is
    // 70, between 60 and 80.
    const QPoint fourth(int(size * 3.5), stars->height() / 2);
    // The pointer arrives before the button goes down, as with a real mouse.
    QTest::mouseMove(stars, fourth);
    QTest::mousePress(stars, Qt::LeftButton, {}, fourth);
    QTest::mouseRelease(stars, Qt::LeftButton, {}, fourth);
    EXPECT_TRUE(waitUntil([&] { return !shown->isVisible(); }));
    // The menu was opened for three selected rows, so one click rates them all, the unrated Gamma
    // included.
    for (const char* id : {"a", "b", "c"})
        EXPECT_TRUE(waitStored(QString::fromLatin1(id), "rating", [](const docdb::Value& v) { return v.asInt64() == 4; }))
            << id;
}

TEST_F(ItemTableCommandsTest, TheArchiveShowsItsTwoEntriesAndNoStars) {
    openThree();
    selectSidebar(DocumentView::Select::archive());
    // The menu opens on rows only; the archive's rows come from archived items.
    menu->prepareContextMenu({}, -1);
    QStringList visible;
    // Entries are hidden rather than removed, so hidden ones are passed over. An action can be
    // visible in this sense while its menu is closed.
    for (QAction* a : menu->menu()->actions())
        if (a->isVisible())
            visible << a->text();
    EXPECT_EQ(visible, QStringList({localizedString(QStringLiteral("table.menu.unarchive")),
                                    localizedString(QStringLiteral("table.menu.delete"))}));
    // The stars are taken out by giving their widget no height; preparing the menu in the
    // all-items view below gives it 150 by 20 back.
    EXPECT_EQ(menu->ratingEntry()->defaultWidget()->height(), 0);
    selectSidebar(DocumentView::Select::allItems());
    menu->prepareContextMenu({0}, 0);
    EXPECT_EQ(menu->ratingEntry()->defaultWidget()->size(), QSize(150, 20));
}

// A host whose items carry the given files.
class HostWithFiles : public BareTableHost {
public:
    using BareTableHost::BareTableHost;
    // Hands out the test's list whatever ids are asked for, so the files need not belong to items
    // in the store.
    QStringList assetFilePaths(const QStringList&) const override { return files; }
    QStringList files;
};

TEST_F(ItemTableCommandsTest, AttachedFilesExportIntoTheChosenFolderUnderFreeNames) {
    openThree();
    QTemporaryDir dir;
    const auto write = [](const QString& path, const QByteArray& bytes) {
        // Opening a file for writing does not create its folders, and lib/a, lib/b and out do not
        // exist yet.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // The two sources share one name and the target folder already holds it, so both copies need a
    // new name.
    write(dir.filePath(QStringLiteral("lib/a/paper.pdf")), "pdf");
    write(dir.filePath(QStringLiteral("lib/b/paper.pdf")), "other pdf");
    write(dir.filePath(QStringLiteral("out/paper.pdf")), "already there");
    HostWithFiles files(view.get(), source.get());
    files.files = {dir.filePath(QStringLiteral("lib/a/paper.pdf")),
                   dir.filePath(QStringLiteral("lib/b/paper.pdf"))};
    // Declared after the host it points to, so it is destroyed first.
    ItemTableCommands exporter(&files);
    ASSERT_TRUE(exporter.validateAction("exportAssetForSelectedItems:") || view->selectedRowList().isEmpty());

    // The dialog may come up on a later turn, so it is polled for. If it never does, null is
    // returned and the caller's assertion stops the test.
    const auto openDialog = [&] {
        exporter.exportAssets({QStringLiteral("a"), QStringLiteral("b")});
        QFileDialog* dialog = nullptr;
        EXPECT_TRUE(
            waitUntil([&] { return (dialog = view->window()->findChild<QFileDialog*>()) != nullptr; }));
        return dialog;
    };
    // A cancel copies nothing.
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    dialog->reject();
    // The next openDialog searches the same window, so the cancelled dialog has to be gone or it
    // would be found again.
    EXPECT_TRUE(waitUntil([&] { return view->window()->findChild<QFileDialog*>() == nullptr; }));
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files), QStringList{"paper.pdf"});
    EXPECT_TRUE(revealed.isEmpty());

    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // With the temporary folder as the starting place, the typed "out" means its subfolder of that
    // name.
    dialog->setDirectory(dir.path());
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("out"));
    // QFileDialog makes accept protected, while it is a public slot of QDialog. The call is
    // virtual, so it still runs the file dialog's own version.
    static_cast<QDialog*>(dialog)->accept();
    const QString out = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(waitUntil([&] { return revealed.size() == 2; }));
    // The number counts up until a name is free: paper.pdf is there, so the first copy becomes
    // paper1.pdf, and with that taken the second becomes paper2.pdf.
    EXPECT_EQ(revealed, QStringList({out + "/paper1.pdf", out + "/paper2.pdf"}));
    QFile first(out + "/paper1.pdf"), second(out + "/paper2.pdf"), kept(out + "/paper.pdf");
    ASSERT_TRUE(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly) &&
                kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), "pdf");
    EXPECT_EQ(second.readAll(), "other pdf");
    EXPECT_EQ(kept.readAll(), "already there");
    // What is remembered is the folder the dialog was showing, not the "out" folder chosen inside
    // it.
    EXPECT_EQ(QSettings().value(QStringLiteral("lastExportPathFor_ExportAsset")).toString(),
              QDir(dir.path()).absolutePath());
    // Settings outlive the test, so the key is removed to keep the remembered folder out of later
    // tests and runs.
    QSettings().remove(QStringLiteral("lastExportPathFor_ExportAsset"));

    // Items without files ask nothing.
    files.files.clear();
    exporter.exportAssets({QStringLiteral("c")});
    // Gives a dialog the chance to appear before the search for one.
    QCoreApplication::processEvents();
    EXPECT_EQ(view->window()->findChild<QFileDialog*>(), nullptr);
}

} // namespace
} // namespace lv::test
