// The note list of the notes tab over a real library: the update rules, the
// saved place after a ticked task, the commands and the note text styling.
#include "app/window/library/itemview/panel/NotePanelList.h"
#include "app/component/cocoa/BackgroundView.h"
#include "app/component/cocoa/ConfirmAlert.h"
#include "app/component/noteeditor/text/ImageAttachmentCell.h"
#include "app/component/tests/ComponentTestSupport.h"
#include "app/util/DevicePreference.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/itemview/panel/NotePanel.h"
#include "app/window/library/itemview/panel/NotePanelStorage.h"
#include "lib/ops/tests/ItemOpsFixture.h"
#include "lib/prefs/UIThemeManager.h"

#include <QAbstractTextDocumentLayout>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

namespace lv {
namespace {

using namespace testing;
// The boxes the formatter marks are the tasks the list ticks; code is no task.
TEST(NoteEditorTextViewTasks, FindsTheTasksOfItsNote) {
    NoteEditorTextView view(false, false);
    view.setString("- [ ] one\n- [x] two\n- three\n\n```\n- [ ] code\n```\n");
    const auto tasks = view.tasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0], (NoteEditorTextView::Task{{0, 5}, 3, false}));
    EXPECT_EQ(tasks[1], (NoteEditorTextView::Task{{10, 5}, 13, true}));
}

class NotePanelListTest : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        item("i1", {{"doctype", "jour"}, {"title", "Paper"}});
        item("i2", {{"doctype", "jour"}});
        cacheItems({"i1", "i2"});
        DevicePreference::shared().setBool(false, &DevicePreference::Payload::notePanelHideControlChars);
        actions = std::make_unique<LibraryActions>();
    }
    void TearDown() override {
        panel.reset();
        coordinator.reset();
        actions.reset();
        ItemOpsTest::TearDown();
    }
    QString addNote(const QString& itemID, const QString& markdown) {
        std::optional<QString> id;
        ops::frame::onOutcome(store->saveNote(QString(), markdown, QDateTime::currentDateTime(), itemID, {}),
                              [&](const Result<QString, AnyError>& r) {
                                  if (r.isSuccess())
                                      id = r.value();
                              });
        EXPECT_TRUE(test::waitUntil([&] { return id.has_value(); }, 20000));
        return id.value_or(QString());
    }
    DbNote note(const QString& id, const QString& markdown, const QString& itemID = "i1") {
        DbNote n(itemID);
        n.id = id;
        n.markdown = markdown;
        n.modifyAt = QDateTime(QDate(2024, 3, 5), QTime(10, 0));
        return n;
    }
    void makeList() {
        coordinator = std::make_unique<NotePanelListCoordinator>(store, actions.get());
        coordinator->scrollView()->resize(300, 400);
        coordinator->scrollRectToVisible = [this](QWidget* view, const QRect& rect) {
            scrolls << QStringLiteral("rect %1 %2")
                           .arg(view->parentWidget()->property("noteID").toString(),
                                QString::number(rect.top()));
        };
        coordinator->scrollToTop = [this] { scrolls << QStringLiteral("top"); };
    }
    void update(const QList<DbNote>& notes) {
        coordinator->updateNotes(notes);
        for (NotePanelListItem* item : coordinator->items())
            item->setProperty("noteID", item->note().id);
    }

    std::unique_ptr<LibraryActions> actions;
    std::unique_ptr<NotePanelListCoordinator> coordinator;
    std::unique_ptr<NotePanel> panel;
    QStringList scrolls;
};

TEST_F(NotePanelListTest, UpdatesReuseItemsReplaceOnlyChangedTextsAndScroll) {
    makeList();
    update({note("n1", "one"), note("n2", "two")});
    const auto first = coordinator->items();
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0]->separator()->height(), 0.0);
    EXPECT_EQ(first[1]->separator()->height(), 1.0);
    EXPECT_EQ(first[0]->timeLabel()->text(), NotePanelListItem::dateText(note("n1", "").modifyAt));
    EXPECT_EQ(scrolls, QStringList{"top"});

    // Identical data: nothing at all.
    const int count = coordinator->updateCount();
    update({note("n1", "one"), note("n2", "two")});
    EXPECT_EQ(coordinator->updateCount(), count);
    EXPECT_EQ(scrolls.size(), 1);

    // Same ids, one text changed, a new date: items kept in place.
    int untouchedChanges = 0;
    QObject::connect(first[0]->editor(), &NoteEditorTextView::textChanged, [&] { ++untouchedChanges; });
    DbNote changed = note("n2", "two changed");
    changed.modifyAt = QDateTime(QDate(2025, 1, 2), QTime(9, 0));
    update({note("n1", "one"), changed});
    EXPECT_EQ(coordinator->items(), first);
    EXPECT_EQ(untouchedChanges, 0);
    EXPECT_EQ(first[1]->editor()->string(), "two changed");
    EXPECT_EQ(first[1]->timeLabel()->text(), NotePanelListItem::dateText(changed.modifyAt));
    EXPECT_EQ(scrolls.last(), "top");

    // A new note first: a new item, the old ones kept and their separators set.
    update({note("n0", "zero"), note("n1", "one"), changed});
    const auto now = coordinator->items();
    ASSERT_EQ(now.size(), 3);
    EXPECT_FALSE(first.contains(now[0]));
    EXPECT_EQ(now[1], first[0]);
    EXPECT_EQ(now[0]->separator()->height(), 0.0);
    EXPECT_EQ(now[1]->separator()->height(), 1.0);

    // Two saved places: the later note decides, both are forgotten.
    coordinator->saveNote(note("n0", "zero"), "zero", QRect(0, 5, 10, 10));
    coordinator->saveNote(note("n1", "one"), "one", QRect(0, 7, 10, 10));
    scrolls.clear();
    update({note("n0", "zero!"), note("n1", "one!"), changed});
    EXPECT_EQ(scrolls, QStringList{"rect n1 7"});
    EXPECT_TRUE(coordinator->editingNotes().isEmpty());
}

TEST_F(NotePanelListTest, ATickedTaskIsSavedAtOnceAndThePlaceComesBack) {
    const QString id = addNote("i1", "- [ ] buy milk\n- [ ] write");
    store->setSelectedItems(QStringList{"i1"});
    ASSERT_TRUE(test::waitUntil(
        [&] { return store->transientUIState().snapshot()->selectedItems == QStringList{"i1"}; }));
    panel = std::make_unique<NotePanel>(store, actions.get());
    panel->resize(300, 300);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    QStringList scrolled;
    panel->list()->scrollRectToVisible = [&](QWidget*, const QRect& rect) {
        scrolled << QString::number(rect.height());
    };
    ASSERT_TRUE(test::waitUntil([&] { return panel->list()->items().size() == 1; }));
    NoteEditorTextView* editor = panel->list()->items().front()->editor();
    const auto task = editor->tasks().at(1);
    // The notes arrive after the panel is shown: click once the new row is laid out.
    const auto box = [&] { return editor->taskBoxRect(task).value_or(QRectF()).center().toPoint(); };
    ASSERT_TRUE(test::waitUntil([&] {
        return editor->isVisible() && editor->taskBoxRect(task) && editor->viewport()->rect().contains(box());
    }));
    const QPoint at = box();
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(editor->string(), "- [ ] buy milk\n- [x] write");
    ASSERT_TRUE(test::waitUntil(
        [&] { return store->noteByID(id) && store->noteByID(id)->markdown == "- [ ] buy milk\n- [x] write"; },
        20000));
    // The saved note comes back through the panel: the list goes back to the saved place.
    ASSERT_TRUE(test::waitUntil([&] { return !scrolled.isEmpty(); }, 20000));
    EXPECT_TRUE(panel->list()->editingNotes().isEmpty());
    EXPECT_GT(scrolled.front().toInt(), 0);
}

// The tab reads the notes again when the selection or the notes of a selected
// item change, a shown note alone by its id, and for nothing else.
TEST_F(NotePanelListTest, TheTabReadsAgainOnlyWhenWhatItShowsChanged) {
    const QString shown = addNote("i1", "mine");
    const QString other = addNote("i2", "elsewhere");
    store->setSelectedItems(QStringList{"i1"});
    test::runFor(300); // the saves' change notices come shortly after the saves
    panel = std::make_unique<NotePanel>(store, actions.get());
    const auto texts = [&] {
        QStringList out;
        for (NotePanelListItem* item : panel->list()->items())
            out << item->editor()->string();
        out.sort();
        return out;
    };
    ASSERT_TRUE(test::waitUntil([&] { return texts() == QStringList{"mine"}; }));
    const auto edit = [&](const QString& id, const QString& itemID, const QString& markdown) {
        bool saved = false;
        ops::frame::onOutcome(store->saveNote(id, markdown, QDateTime::currentDateTime(), itemID, {}),
                              [&](const Result<QString, AnyError>&) { saved = true; });
        ASSERT_TRUE(test::waitUntil([&] { return saved; }, 20000));
    };
    const struct {
        const char* name;
        std::function<void()> change;
        bool reads;
        bool readsByID;
        QStringList texts;
    } steps[] = {
        {"another item's note is edited", [&] { edit(other, "i2", "changed"); }, false, false, {"mine"}},
        {"another item gains a note", [&] { addNote("i2", "more"); }, false, false, {"mine"}},
        {"the selected item's title changes",
         [&] { store->invalidateItems(QSet<QString>{"i1"}, DbDocKeyConst::itemTitle); },
         false,
         false,
         {"mine"}},
        {"the shown note is edited",
         [&] { edit(shown, "i1", "mine, edited"); },
         false,
         true,
         {"mine, edited"}},
        {"the selected item gains a note",
         [&] { addNote("i1", "second"); },
         true,
         false,
         {"mine, edited", "second"}},
        {"another item is selected",
         [&] { store->setSelectedItems(QStringList{"i2"}); },
         true,
         false,
         {"changed", "more"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const quint64 before = panel->storage().readCount();
        const quint64 beforeByID = panel->storage().refreshCount();
        step.change();
        if (step.reads || step.readsByID) {
            ASSERT_TRUE(test::waitUntil([&] { return texts() == step.texts; }, 20000));
        }
        test::runFor(300);
        EXPECT_EQ(panel->storage().readCount() > before, step.reads);
        EXPECT_EQ(panel->storage().refreshCount() > beforeByID, step.readsByID);
        EXPECT_EQ(texts(), step.texts);
    }
}

// A change that arrives while the library closes (a quit right after an edit)
// must not throw out of the event loop, which would end the program.
TEST_F(NotePanelListTest, AChangeWhileTheLibraryClosesKeepsTheShownNotes) {
    addNote("i1", "kept");
    store->setSelectedItems(QStringList{"i1"});
    panel = std::make_unique<NotePanel>(store, actions.get());
    ASSERT_TRUE(test::waitUntil([&] { return panel->list()->items().size() == 1; }));
    auto closed = std::make_shared<std::atomic<bool>>(false);
    auto sub = lib->closeSubject().sink([closed](const auto&) { *closed = true; }, [](auto) {});
    lib->close();
    EXPECT_NO_THROW(panel->storage().fetchNotes({"i1"}));
    EXPECT_NO_THROW(store->setSelectedItems(QStringList{"i2"}));
    EXPECT_NO_THROW(ASSERT_TRUE(test::waitUntil([&] { return closed->load(); }, 60000)));
    EXPECT_NO_THROW(panel->storage().fetchNotes({"i2"}));
    test::runFor(100);
    EXPECT_EQ(panel->list()->items().size(), 1);
    panel.reset();
    store.reset();
    lib.reset();
}

TEST_F(NotePanelListTest, CommandsLinksAndHover) {
    makeList();
    update({note("n1", "text", "i1")});
    NotePanelListItem* item = coordinator->items().front();

    // Links: "vidur://" paths resolve in the library whether or not the file exists.
    const auto url = item->fileURL("vidur://ntfiles/a b.png");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->toLocalFile(), lib->userDbUrl() + "/ntfiles/a b.png");
    EXPECT_FALSE(item->fileURL("https://example.org/a.png"));

    // The menu: quick edit waits for the notes tab; edit for nothing, as the
    // window keeps editNote: until the notes view's list takes it.
    std::unique_ptr<QMenu> menu(item->makeMenu());
    QStringList entries;
    for (QAction* a : menu->actions())
        entries << (a->isSeparator() ? "-" : a->text() + (a->isEnabled() ? "" : " (off)"));
    EXPECT_EQ(entries, (QStringList{"Quick Edit (off)", "Edit", "Delete", "-", "Export…"}));
    // Export asks where to save the note; one missing from the store is "note.md".
    menu->actions().last()->trigger();
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(
        test::waitUntil([&] { return (dialog = item->window()->findChild<QFileDialog*>()) != nullptr; }));
    EXPECT_EQ(dialog->selectedFiles().value(0).section(u'/', -1), QStringLiteral("note.md"));
    dialog->reject();

    // With a taker, quick edit sends the note's request.
    struct Taker : QObject, ActionHandler {
        QStringList got;
        bool validateAction(const Selector&) const override { return true; }
        void performAction(const Selector&, const ActionSender& sender) override {
            if (const auto* r = sender.request<LibraryActions::NoteActionRequest>())
                got << r->itemID + "/" + r->noteID;
        }
    } taker;
    const auto registration =
        actions->registerHandler(&taker, &taker, NotePanelListCoordinator::quickEditNoteAction);
    // Away from the pointer: the buttons show only once it comes over the strip.
    QCursor::setPos(0, 0);
    coordinator->scrollView()->move(400, 400);
    coordinator->scrollView()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(coordinator->scrollView()));
    EXPECT_TRUE(item->editButton()->isHidden());
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(item->toolbarBg(), &enter);
    EXPECT_FALSE(item->editButton()->isHidden());
    EXPECT_FALSE(item->deleteButton()->isHidden());
    item->editButton()->click();
    EXPECT_EQ(taker.got, QStringList{"i1/n1"});

    // Edit switches the library to its notes view on the note, and the
    // request waits there for the list that view makes.
    menu->actions().at(1)->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return actions->hasPendingStickyAction("editNote:"); }));
    EXPECT_TRUE(test::waitUntil(
        [&] { return store->documentView().snapshot()->select == DocumentView::Select::notes("n1"); }));
    Taker notesView;
    const auto viewRegistration = actions->registerHandler(&notesView, &notesView, "editNote:");
    ASSERT_TRUE(test::waitUntil([&] { return !notesView.got.isEmpty(); }));
    EXPECT_EQ(notesView.got, QStringList{"i1/n1"});
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(item->toolbarBg(), &leave);
    EXPECT_TRUE(item->editButton()->isHidden());

    // Reveal: only a note request for a listed note does anything.
    coordinator->revealNote(ActionSender());
    auto request = std::make_shared<LibraryActions::NoteActionRequest>();
    request->noteID = "missing";
    coordinator->revealNote(ActionSender(std::shared_ptr<const ActionRequest>(request)));
}

TEST_F(NotePanelListTest, DeletingAsksFirst) {
    const QString id = addNote("i1", "to go");
    makeList();
    coordinator->scrollView()->show();
    update({*store->noteByID(id)});
    for (const char* button : {"cancel", "ok"}) {
        coordinator->deleteNote(id, "i1");
        ASSERT_TRUE(
            test::waitUntil([&] { return confirmAlertOf(coordinator->scrollView()->window()); }, 20000));
        QMessageBox* box = confirmAlertOf(coordinator->scrollView()->window());
        EXPECT_EQ(box->text(), "Delete the selected note of “Paper”?");
        box->findChild<QPushButton*>(button)->click();
        if (QByteArray(button) == "cancel") {
            QTest::qWait(200);
            EXPECT_TRUE(store->noteByID(id));
        }
    }
    EXPECT_TRUE(test::waitUntil([&] { return !store->noteByID(id); }, 20000));
}

TEST_F(NotePanelListTest, HidingControlCharactersRestylesEveryNote) {
    makeList();
    update({note("n1", "*Head*"), note("n2", "**bold**")});
    // A hidden character is laid out as a word joiner, which takes no room.
    const auto hiddenAt = [](NotePanelListItem* item, int position) {
        return item->editor()->noteLayout().displayText(0).at(position) == QChar(0x2060);
    };
    const auto items = coordinator->items();
    EXPECT_FALSE(hiddenAt(items[0], 0));
    DevicePreference::shared().setBool(true, &DevicePreference::Payload::notePanelHideControlChars);
    EXPECT_TRUE(hiddenAt(items[0], 0));
    EXPECT_TRUE(hiddenAt(items[1], 0));
    EXPECT_FALSE(hiddenAt(items[1], 3)); // the word stays
    DevicePreference::shared().setBool(false, &DevicePreference::Payload::notePanelHideControlChars);
    EXPECT_FALSE(hiddenAt(items[0], 0));
}

// A restyle makes new picture cells; the card must load them, or the card
// shows the text around a formula or a picture and a gap where it stood.
TEST_F(NotePanelListTest, ACardShowsItsPicturesAgainAfterEveryRestyle) {
    QTemporaryDir pictures;
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString path = pictures.filePath(QStringLiteral("pic.png"));
    ASSERT_TRUE(picture.save(path));
    const QString text = "Before\n\n![a](" + QUrl::fromLocalFile(path).toString() + ")\n\nAfter";
    makeList();
    update({note("n1", text)});
    NotePanelListItem* item = coordinator->items().value(0);
    ASSERT_TRUE(item);
    const qsizetype at = text.indexOf(u'!');
    const auto shownImage = [&] {
        const auto attachment = item->editor()->textStorage().attributesAt(at).overlayAttachment();
        const auto* cell =
            attachment ? dynamic_cast<const ImageAttachmentCell*>(attachment->cell().get()) : nullptr;
        return cell ? cell->image : QImage();
    };
    ASSERT_TRUE(test::waitUntil([&] { return !shownImage().isNull(); }));

    auto& themes = UIThemeManager::shared();
    const std::vector<std::function<void()>> restyles = {
        [] {
            DevicePreference::shared().setBool(true, &DevicePreference::Payload::notePanelHideControlChars);
        },
        [] {
            DevicePreference::shared().setBool(false, &DevicePreference::Payload::notePanelHideControlChars);
        },
        [&] { themes.setAppearance(UIThemeManager::Appearance::dark); },
        [&] { themes.setAppearance(UIThemeManager::Appearance::light); },
    };
    for (std::size_t i = 0; i < restyles.size(); ++i) {
        restyles[i]();
        EXPECT_TRUE(test::waitUntil([&] { return !shownImage().isNull(); })) << "restyle " << i;
        EXPECT_TRUE(item->editor()->formatter().loadImageRequests.empty()) << "restyle " << i;
    }
}

} // namespace
} // namespace lv
