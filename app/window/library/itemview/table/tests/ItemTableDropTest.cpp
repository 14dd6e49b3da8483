/*
 * Sends drag-enter, drag-move and drop events to widgets of a real library window and checks what
 * reaches the import hook and what Qt is answered. SetUp puts a recorder in the process-wide hook,
 * so a drop adds an entry to imports instead of importing. A test opens the window, picks a
 * sidebar selection, calls drag() and then compares the returned Answer with imports, which has to
 * be cleared before each new drag. For the empty state's drop zone the held keys are also set
 * through a static override on Droppable, to be lifted after the drag. The last test stands apart
 * and compares pixels of the drop overlay at several sizes.
 */
#include "app/component/declarative/Droppable.h"
#include "app/window/library/LibraryPanes.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/itemview/table/FileImportHook.h"
#include "app/window/library/itemview/table/ItemTable.h"
#include "app/window/library/itemview/table/ItemTableController.h"
#include "app/window/library/itemview/table/ItemTableCoordinator.h"
#include "app/window/library/itemview/table/ItemTableView.h"
#include "app/window/library/itemview/table/tests/ItemPaneTestSupport.h"
#include "lib/store/LvDbStore.h"

#include <QDialog>
#include <QMimeData>
#include <QTest>

namespace lv::test {
namespace {

// The real library window with the item pane: drags sent to the table's
// wrapper and to the empty state, as Qt delivers them.
class ItemTableDropTest : public ItemPaneFixture {
protected:
    void SetUp() override {
        ItemPaneFixture::SetUp();
        LibraryPanes::itemView() = {};
        ItemTable::install();
        // Set after install(), so the recorder is the hook in place whatever install() registers.
        // It captures this and lives in a static, so it must be emptied before the fixture is
        // gone.
        FileImportHook::importFiles() = [this](LibraryWindowController* w, const QList<QUrl>& urls,
                                               DragOperation op) {
            imports.append({w, urls, op});
        };
        // An empty file is enough: the drags carry its URL and the recorder never reads it. The
        // local QFile closes when SetUp returns.
        QFile f(dir.filePath(QStringLiteral("paper.pdf")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    void TearDown() override {
        // Goes first, since the recorder points into this fixture and the window is still up until
        // the base TearDown has run.
        FileImportHook::importFiles() = {};
        ItemPaneFixture::TearDown();
        LibraryPanes::itemView() = {};
        ItemTableCoordinator::commandHooks() = {};
    }
    void openWindow() { openItemPane(QStringLiteral("Drops.lvlib")); }
    // Changes the sidebar selection through the store and waits for the completion. The callback
    // writes to a local by reference, so the subscription and the wait belong in the same scope. A
    // completion with an error sets done as well, so a failed selection shows up only in the
    // checks that follow. A timeout returns from this helper alone; the calling test goes on.
    void select(const DocumentView::Select& s) {
        bool done = false;
        auto sub = store->setDocumentViewSelect(s).sink(
            [&](const reactive::Completion<AnyError>&) { done = true; }, [](const Void&) {});
        ASSERT_TRUE(waitUntil([&] { return done; }));
        // The completion comes from the store; the pane gets these 30 ms of event loop to follow
        // it.
        spin(30);
    }
    std::unique_ptr<QMimeData> files() const {
        auto mime = std::make_unique<QMimeData>();
        mime->setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("paper.pdf")))});
        return mime;
    }
    std::unique_ptr<QMimeData> text() const {
        auto mime = std::make_unique<QMimeData>();
        mime->setText(QStringLiteral("just text"));
        return mime;
    }
    // What one drag left behind. The defaults are those of a refused drag. indicator and blurred
    // are taken between the move and the drop, because the drop ends both.
    struct Answer {
        bool enterAccepted = false;
        Qt::DropAction action = Qt::IgnoreAction;
        bool indicator = false;
        bool blurred = false;
        bool dropAccepted = false;
    };
    // Enter, move and drop with the keys held, on any widget.
    Answer drag(QWidget* target, const QMimeData* mime, Qt::KeyboardModifiers keys) {
        Answer a;
        const QPoint at = target->rect().center();
        // All three actions are offered, so the action in the answer is the target's choice and
        // not a limit set by the source.
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
        QDragEnterEvent enter(at, offered, mime, Qt::LeftButton, keys);
        // Has to come before the others: QApplication hands a move and a drop to the widget that
        // accepted the enter.
        QApplication::sendEvent(target, &enter);
        a.enterAccepted = enter.isAccepted();
        QDragMoveEvent move(at, offered, mime, Qt::LeftButton, keys);
        QApplication::sendEvent(target, &move);
        // An event that was not accepted can still carry a proposed action, so the action counts
        // only after acceptance.
        a.action = move.isAccepted() ? move.dropAction() : Qt::IgnoreAction;
        // Read from the table's wrapper whatever the target is. For a drag on the empty state's
        // zone, indicator and blurred therefore tell nothing about the zone.
        ItemTableController* wrapper = pane->coordinator()->tableViewWrapper();
        a.indicator = wrapper->dropIndicator()->isVisible();
        a.blurred = wrapper->isBlurred();
        QDropEvent drop(at, offered, mime, Qt::LeftButton, keys);
        QApplication::sendEvent(target, &drop);
        a.dropAccepted = drop.isAccepted();
        return a;
    }

    // The keys held over a drop and what they give: the import's operation and
    // Qt's answer (a move is answered as a copy: the import moves, never the source).
    struct KeyCase {
        const char* name;
        Qt::KeyboardModifiers keys;
        DragOperation operation;
        Qt::DropAction action;
    };
    // Shared by the table and the empty state, which holds both to the same rules. The operation
    // and Qt's action differ for a move: Shift gives the import DragOperation::move while the
    // source is told Qt::CopyAction, so it does not remove its file. Copy and link are the same on
    // both sides.
    static std::vector<KeyCase> keyCases() {
        return {
            {"no key: move", {}, DragOperation::move, Qt::CopyAction},
            {"Ctrl: copy", Qt::ControlModifier, DragOperation::copy, Qt::CopyAction},
            {"Ctrl+Shift: link", Qt::ControlModifier | Qt::ShiftModifier, DragOperation::link, Qt::LinkAction},
            {"Shift: move", Qt::ShiftModifier, DragOperation::move, Qt::CopyAction},
        };
    }

    // One call of the import hook. The window pointer is kept for comparison and is not owned.
    struct Import {
        LibraryWindowController* window;
        QList<QUrl> urls;
        DragOperation operation;
    };
    QList<Import> imports;
};

// The four key cases run on one window and one wrapper, so each later case also shows that the
// drop before it left the table ready for another drag.
TEST_F(ItemTableDropTest, FilesDroppedOnTheTableReachTheImportWithTheKeysOperation) {
    openWindow();
    ItemTableController* wrapper = pane->coordinator()->tableViewWrapper();
    const auto mime = files();
    for (const KeyCase& c : keyCases()) {
        imports.clear();
        const Answer a = drag(wrapper, mime.get(), c.keys);
        EXPECT_TRUE(a.enterAccepted) << c.name;
        EXPECT_EQ(a.action, c.action) << c.name;
        EXPECT_TRUE(a.indicator) << c.name;
        EXPECT_TRUE(a.blurred) << c.name;
        EXPECT_TRUE(a.dropAccepted) << c.name;
        // Stops the test here, since the next lines read imports[0]. A size of 2 would mean that
        // one drop was imported twice.
        ASSERT_EQ(imports.size(), 1) << c.name;
        EXPECT_EQ(imports[0].window, controller);
        EXPECT_EQ(imports[0].urls, mime->urls());
        EXPECT_EQ(imports[0].operation, c.operation) << c.name;
        // The drop ends the overlay and the blur.
        EXPECT_FALSE(wrapper->dropIndicator()->isVisible());
        EXPECT_FALSE(wrapper->isBlurred());
    }
    // The overlay lets the mouse through.
    EXPECT_TRUE(wrapper->dropIndicator()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(ItemTableDropTest, TheTableRefusesWhatItCannotImport) {
    openWindow();
    ItemTableController* wrapper = pane->coordinator()->tableViewWrapper();
    // Drags without keys, which for files on an accepting selection would be a move. The answer to
    // the enter is left unchecked; what counts is that the move gives no action, the overlay and
    // blur stay off and the drop imports nothing.
    const auto refused = [&](const char* name, const QMimeData* mime) {
        imports.clear();
        const Answer a = drag(wrapper, mime, {});
        EXPECT_EQ(a.action, Qt::IgnoreAction) << name;
        EXPECT_FALSE(a.indicator) << name;
        EXPECT_FALSE(a.blurred) << name;
        EXPECT_FALSE(a.dropAccepted) << name;
        EXPECT_TRUE(imports.isEmpty()) << name;
    };
    const auto mime = files();
    const auto plain = text();
    refused("text", plain.get());
    // The same files the table takes under all items are refused here because of the selection
    // alone. Blank is refused by the table but accepted by the empty state's drop zone, which a
    // later test covers.
    for (const auto& [name, s] : std::vector<std::pair<const char*, DocumentView::Select>>{
             {"smart group",
              DocumentView::Select::advanceSearch(QStringLiteral("title contains x"), std::nullopt)},
             {"archive", DocumentView::Select::archive()},
             {"blank", DocumentView::Select::blank()}}) {
        select(s);
        refused(name, mime.get());
    }
    // Back to a selection that accepts files, so the next two refusals can come only from the
    // dialog and from the missing import.
    select(DocumentView::Select::allItems());
    // Under a window-modal dialog (the import panel, say).
    auto* dialog = new QDialog(controller->window());
    // Qt's modal blocking stops input from the window system, not events passed to sendEvent. The
    // refusal has to come from the table's own handling.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    refused("under a dialog", mime.get());
    dialog->close();
    // Removed before the next case, which would otherwise be refused because of the dialog.
    delete dialog;
    // Without an import installed, file drags are refused, not swallowed.
    FileImportHook::importFiles() = {};
    refused("no import yet", mime.get());
}

TEST_F(ItemTableDropTest, AnEmptyLibraryShowsTheEmptyStateAsADropZoneExceptInTheArchive) {
    openWindow();
    ASSERT_TRUE(waitUntil([&] { return pane->emptyStateView() != nullptr; }));
    Droppable* zone = pane->dropZone();
    ASSERT_TRUE(zone);
    const auto mime = files();
    // An empty set of keys is a value of its own here, "no key held"; nullopt afterwards lifts the
    // override so it does not reach later drags.
    Droppable::setModifiersForTesting(Qt::KeyboardModifiers{});
    const Answer a = drag(zone, mime.get(), {});
    Droppable::setModifiersForTesting(std::nullopt);
    EXPECT_TRUE(a.dropAccepted);
    ASSERT_EQ(imports.size(), 1);
    EXPECT_EQ(imports[0].operation, DragOperation::move);
    // A text drag is not taken.
    imports.clear();
    const auto plain = text();
    EXPECT_FALSE(drag(zone, plain.get(), {}).dropAccepted);
    EXPECT_TRUE(imports.isEmpty());
    // The archive: the empty state without a drop zone.
    select(DocumentView::Select::archive());
    ASSERT_TRUE(pane->emptyStateView());
    EXPECT_FALSE(pane->dropZone());
    // A smart group: no empty state at all.
    select(DocumentView::Select::advanceSearch(QStringLiteral("title contains x"), std::nullopt));
    EXPECT_FALSE(pane->emptyStateView());
}

// Files dropped on the empty state of an empty library, an empty group and
// the blank selection reach the import with the operation of the keys held;
// under a window-modal dialog the zone offers nothing and imports nothing.
TEST_F(ItemTableDropTest, FilesDroppedOnTheEmptyStateReachTheImportWithTheKeysOperation) {
    openWindow();
    QString group;
    bool added = false;
    // The id comes through the value callback and the end through the completion. After an error
    // added is true but group stays empty, which the second assertion catches.
    auto sub = store->addGroup(QStringLiteral("Inbox"), QString(), std::nullopt)
                   .sink([&](const reactive::Completion<AnyError>&) { added = true; },
                         [&](const QString& id) { group = id; });
    ASSERT_TRUE(waitUntil([&] { return added; }));
    ASSERT_FALSE(group.isEmpty());
    const auto mime = files();
    for (const auto& [where, s] : std::vector<std::pair<const char*, DocumentView::Select>>{
             {"empty library", DocumentView::Select::allItems()},
             {"empty group", DocumentView::Select::group(group)},
             {"blank", DocumentView::Select::blank()}}) {
        select(s);
        // Waits for both, since the archive shows an empty state without a zone.
        ASSERT_TRUE(waitUntil([&] { return pane->emptyStateView() && pane->dropZone(); })) << where;
        for (const KeyCase& k : keyCases()) {
            imports.clear();
            Droppable::setModifiersForTesting(k.keys);
            // The zone is asked for at each drag and not kept, as a change of selection can take
            // it away. The keys go in twice, in the event and in the override, and must agree.
            const Answer a = drag(pane->dropZone(), mime.get(), k.keys);
            Droppable::setModifiersForTesting(std::nullopt);
            EXPECT_EQ(a.action, k.action) << where << ", " << k.name;
            EXPECT_TRUE(a.dropAccepted) << where << ", " << k.name;
            ASSERT_EQ(imports.size(), 1) << where << ", " << k.name;
            EXPECT_EQ(imports[0].window, controller);
            EXPECT_EQ(imports[0].urls, mime->urls());
            EXPECT_EQ(imports[0].operation, k.operation) << where << ", " << k.name;
        }
    }
    // The loop ended on blank. The group accepted files a moment ago, so a refusal now is due to
    // the dialog.
    select(DocumentView::Select::group(group));
    ASSERT_TRUE(waitUntil([&] { return pane->dropZone() != nullptr; }));
    auto* dialog = new QDialog(controller->window());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    imports.clear();
    Droppable::setModifiersForTesting(Qt::KeyboardModifiers{});
    const Answer a = drag(pane->dropZone(), mime.get(), {});
    Droppable::setModifiersForTesting(std::nullopt);
    EXPECT_EQ(a.action, Qt::IgnoreAction);
    EXPECT_FALSE(a.dropAccepted);
    EXPECT_TRUE(imports.isEmpty());
    dialog->close();
    delete dialog;
}

// The box is kept between frames and drawn again for a new size: one kept from
// an older size would leave the grown strip without its fill and border.
TEST(DropIndicatorTest, TheBoxCoversEachNewSize) {
    // This test has no fixture to start the application, and a widget needs one.
    app();
    DropIndicator indicator;
    // Grows first, then shrinks below the first size, with the same indicator throughout.
    for (const QSize size : {QSize(200, 100), QSize(320, 160), QSize(120, 60)}) {
        indicator.resize(size);
        const QImage shot = indicator.grab().toImage();
        const int w = size.width(), h = size.height();
        // At 320x160 this compares (312, 152) with (8, 8). A box kept from 200x100 would end
        // before the first point. pixel() counts image pixels, so the positions assume a device
        // pixel ratio of 1.
        EXPECT_EQ(shot.pixel(w - 8, h - 8), shot.pixel(8, 8)) << w << "x" << h << ": fill";
        EXPECT_EQ(shot.pixel(w - 1, h / 4), shot.pixel(0, h / 4)) << w << "x" << h << ": border";
        // Without this, an image of a single colour would pass the two checks above.
        EXPECT_NE(shot.pixel(w - 1, h / 4), shot.pixel(8, 8)) << w << "x" << h << ": border against fill";
    }
}

} // namespace
} // namespace lv::test
