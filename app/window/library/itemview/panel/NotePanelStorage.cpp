/*
 * Keeps the notes of the selected items for the notes tab, along with the one note open for quick
 * editing. A new selection, or a change to the notes of a selected item, reads all sections again;
 * a change to single notes reads just those and puts them in place. Reads run on a queue of their
 * own, and their answers are applied on the main thread, where sectionsChanged tells the panel.
 * Add and quick edit arrive as actions and end in setQuickEditNote, which lets one note be open at
 * a time.
 */
#include "app/window/library/itemview/panel/NotePanelStorage.h"

#include "app/component/noteeditor/NoteEditorController.h"
#include "app/util/AppLog.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/itemview/table/ItemSelector.h"
#include "lib/ops/ItemOperationFrame.h"

#include <QWidget>

#include <algorithm>

namespace lv {

// The first load begins in here, but its answer comes through the main queue. The owner therefore
// still has time to set sectionsChanged after construction. Without a store nothing is subscribed,
// and the tab stays at its message for no notes.
NotePanel::Storage::Storage(std::shared_ptr<LvDbStore> store, QWidget* host, ActionRegistry* actionRegistry)
    : store_(store), host_(host), readQueue_(QStringLiteral("NotePanel.reads")) {
    // A member and not a plain call, so that it can be replaced. The completion may come without
    // an item, and then no note is opened.
    chooseItem = [](const std::shared_ptr<LvDbStore>& store, const QStringList& ids, QWidget* window,
                    std::function<void(const std::optional<QString>&)> completion) {
        ItemSelector(store, ids).run(window, std::move(completion));
    };
    if (store) {
        QPointer<Storage> self(this);
        store->invalidateContext()
            .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedNotes; })
            .sink([self](const Void&) {
                if (self)
                    self->notesChanged();
            })
            .store(cancelBag_);
        store->invalidateContext()
            .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedItems; })
            .sink([self](const Void&) {
                if (self)
                    self->itemsChanged();
            })
            .store(cancelBag_);
        // The current selection arrives during the subscription: the first load.
        store->transientUIState()
            .values([](const TransientUIState& s) { return s.selectedItems; })
            .sink([self](const QStringList& ids) {
                if (self)
                    self->fetchNotes(ids);
            })
            .store(cancelBag_);
    }
    if (actionRegistry) {
        cancelBag_.push_back(actionRegistry->registerHandler(this, this, addNoteToItemOnPanelAction));
        cancelBag_.push_back(actionRegistry->registerHandler(this, this, quickEditNoteAction));
    }
}

NotePanel::Storage::~Storage() {
    // A note still open in the sheet is saved as the panel goes.
    if (noteEditor_)
        noteEditor_->commitEditingNote(true);
    // An editor placed in a widget tree is deleted by its parent. Only one without a parent is
    // left for the storage to delete, and only after the commit above.
    if (noteEditor_ && !noteEditor_->parent())
        delete noteEditor_.data();
}

QWidget* NotePanel::Storage::window() const {
    return host_ ? host_->window() : nullptr;
}

void NotePanel::Storage::fetchNotes(const QStringList& itemIDs) {
    const auto store = store_.lock();
    if (!store)
        return;
    // Numbers the reads so that a late answer can be told from the current one. Select A, then B:
    // A's read is 1 and B's is 2, and when A's answer arrives reads_ is already 2, so it is
    // dropped. Only the latest answer ends reading_.
    const quint64 read = ++reads_;
    reading_ = true;
    QPointer<Storage> self(this);
    // A read that waits in the queue doesn't keep the library open.
    std::weak_ptr<LvDbStore> weak = store;
    readQueue_.async([self, weak, itemIDs, read] {
        auto store = weak.lock();
        if (!store)
            return;
        std::optional<Sections> sections;
        QString failure;
        // The exception is caught on the queue and travels to the main thread as text. A failed
        // read leaves the earlier sections and their selection as they are.
        try {
            sections = store->notesOfItems(itemIDs);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        // The store goes back with the answer, so that its last owner lets it go on the main thread.
        dispatch::DispatchQueue::main().async(
            [self, itemIDs, read, failure, sections = std::move(sections), store = std::move(store)] {
                if (!self || read != self->reads_)
                    return;
                self->reading_ = false;
                if (!sections) {
                    AppLog::error(QStringLiteral("[NotePanel] Failed to get notes for items: ") +
                                  ops::frame::idList(itemIDs) + QStringLiteral(". Error: ") + failure);
                    return;
                }
                // The sections and the selection they belong to change together, so message and
                // showsList don't mix new counts with an old selection.
                self->sections_ = *sections;
                self->shownSelection_ = itemIDs;
                if (self->sectionsChanged)
                    self->sectionsChanged();
            });
    });
}

// Reads everything again, because a refresh of single notes can neither add one to a section nor
// take one out. It asks for the store's selection and not shownSelection_, which lags behind while
// a read is running.
void NotePanel::Storage::itemsChanged() {
    const auto store = store_.lock();
    if (!store)
        return;
    const QStringList selected = store->transientUIState().snapshot()->selectedItems;
    const auto context = store->invalidateContext().snapshot();
    if (context->shouldInvalidateItems(selected) && context->shouldInvalidateItemAttribute(DbDocKeyConst::itemNotes))
        fetchNotes(selected);
}

void NotePanel::Storage::notesChanged() {
    const auto store = store_.lock();
    if (!store)
        return;
    const auto context = store->invalidateContext().snapshot();
    QStringList ids;
    if (reading_) {
        // The sections a running read brings are not known yet: the changed notes
        // are read after it, and those it brought are put in place.
        ids = QStringList(context->lastUpdatedNotes.notes.begin(), context->lastUpdatedNotes.notes.end());
    } else {
        // Only changed notes that are on show are read again, so changes to other items cost
        // nothing here.
        for (const auto& section : std::as_const(sections_))
            for (const DbNote& note : section.notes)
                if (context->shouldInvalidateNote(note.id))
                    ids << note.id;
    }
    if (!ids.isEmpty())
        refreshNotes(ids);
}

// Leaves reads_ alone, so a running fetch stays valid. The answer needs no check against the
// selection either, since applyRefresh ignores notes that are not in the sections.
void NotePanel::Storage::refreshNotes(const QStringList& ids) {
    ++refreshes_;
    QPointer<Storage> self(this);
    std::weak_ptr<LvDbStore> weak = store_;
    readQueue_.async([self, weak, ids] {
        auto store = weak.lock();
        if (!store)
            return;
        QList<DbNote> notes;
        try {
            notes = store->notesByIDs(ids);
        } catch (const std::exception&) {
            // The library is closing: the notes stay as they are shown.
            return;
        }
        dispatch::DispatchQueue::main().async([self, notes = std::move(notes), store = std::move(store)] {
            if (self)
                self->applyRefresh(notes);
        });
    });
}

void NotePanel::Storage::applyRefresh(const QList<DbNote>& notes) {
    // Points into the caller's list and must not outlive this call.
    QHash<QString, const DbNote*> byID;
    for (const DbNote& note : notes)
        byID.insert(note.id, &note);
    bool changed = false;
    for (auto& section : sections_) {
        bool replaced = false;
        for (DbNote& note : section.notes) {
            if (const auto* fresh = byID.value(note.id)) {
                note = *fresh;
                replaced = true;
            }
        }
        // A section without a changed note keeps its order and does not count as a change.
        if (!replaced)
            continue;
        // Newest first, and notes of equal time keep their order. With times 10, 8 and 5, a save
        // that sets the last to 12 gives 12, 10, 8.
        std::stable_sort(section.notes.begin(), section.notes.end(),
                         [](const DbNote& a, const DbNote& b) { return a.modifyAt > b.modifyAt; });
        changed = true;
    }
    if (changed && sectionsChanged)
        sectionsChanged();
}

int NotePanel::Storage::totalNoteCount() const {
    int total = 0;
    for (const auto& section : sections_)
        total += int(section.notes.size());
    return total;
}

// Whenever this is true message returns nothing, so the tab has either the list or a text to show.
bool NotePanel::Storage::showsList() const {
    return shownSelection_.size() == 1 && sections_.size() == 1 && !sections_.front().notes.isEmpty();
}

// The total is tested first: three items without notes get the text for no notes, while three
// items with five notes get the one with 3 and 5.
std::optional<QString> NotePanel::Storage::message() const {
    const int total = totalNoteCount();
    if (total == 0)
        return localizedString(QStringLiteral("panel.notes.empty"));
    if (shownSelection_.size() >= 2)
        return localizedFormat(localizedString(QStringLiteral("panel.notes.multipleSelection")),
                               {int(shownSelection_.size()), total});
    return std::nullopt;
}

// The ids come in the order shown, section after section, and cover all selected items, even when
// the tab shows only a count.
QStringList NotePanel::Storage::exportNoteIDs() const {
    QStringList ids;
    for (const auto& section : sections_)
        for (const DbNote& note : section.notes)
            ids << note.id;
    return ids;
}

// The note is set before the call, so the callback finds the new state. An empty value ends the
// edit and lets the next Add or quick edit through.
void NotePanel::Storage::setQuickEditNote(std::optional<DbNote> note) {
    quickEditNote_ = std::move(note);
    if (quickEditNoteChanged)
        quickEditNoteChanged();
}

bool NotePanel::Storage::hasNoteEditor() const {
    return !noteEditor_.isNull();
}

// Made when first asked for and then reused. The pointer is weak, so an editor deleted along with
// its parent is made anew. Returns null once the store is gone.
NoteEditorController* NotePanel::Storage::noteEditor() {
    if (noteEditor_)
        return noteEditor_;
    const auto store = store_.lock();
    if (!store)
        return nullptr;
    auto* editor = NoteEditorController::instantiate(store);
    editor->autoFocus = true;
    // Typing still keeps the crash copy; only Save writes the note.
    editor->autoCommit = false;
    editor->textInset = QSize(12, 12);
    // The inset and the toolbar style are plain fields, so each is followed by the call that
    // applies it.
    editor->updateTextContainerInset();
    editor->toolbarStyle = NoteEditorController::ToolbarStyle::fixed;
    editor->applyToolbarStyle();
    noteEditor_ = editor;
    return editor;
}

// An edit in progress wins: a second Add is ignored and doesn't replace the open note.
void NotePanel::Storage::addNoteToItemOnPanel(const ActionSender&) {
    if (quickEditNote_)
        return;
    const auto store = store_.lock();
    QWidget* window = this->window();
    if (!store || !window)
        return;
    const QStringList selected = store->transientUIState().snapshot()->selectedItems;
    if (selected.isEmpty())
        return;
    QPointer<Storage> self(this);
    // Checks again for an open note, because the user may take a while to choose an item and
    // another edit can start meanwhile. The new note has just its item and is not written to the
    // store here.
    const auto open = [self](const std::optional<QString>& itemID) {
        if (self && itemID && !self->quickEditNote_)
            self->setQuickEditNote(DbNote(*itemID));
    };
    if (selected.size() == 1)
        open(selected.front());
    else if (chooseItem)
        chooseItem(store, selected, window, open);
}

void NotePanel::Storage::quickEditNote(const ActionSender& sender) {
    if (quickEditNote_)
        return;
    const auto* request = sender.request<LibraryActions::NoteActionRequest>();
    const auto store = store_.lock();
    if (!request || !store)
        return;
    // Loaded from the store and not taken from the sections, so the note need not be on show. If
    // it no longer exists, nothing opens.
    if (auto note = store->noteByID(request->noteID))
        setQuickEditNote(std::move(note));
}

// Accepts always; a command that can't be carried out ends in the early returns of the two methods
// below.
bool NotePanel::Storage::validateAction(const Selector&) const {
    return true;
}

void NotePanel::Storage::performAction(const Selector& action, const ActionSender& sender) {
    if (action == addNoteToItemOnPanelAction)
        addNoteToItemOnPanel(sender);
    else if (action == quickEditNoteAction)
        quickEditNote(sender);
}

} // namespace lv
