/*
 * Keeps the rows of a note list in step with the store, the note editor and the library's
 * selection. Notes live in per-item sections in rawData_; buildRows flattens these, together with
 * the unsaved temporaryNote_, into data_, reloadTable restores the selection by note id, and
 * applySelection opens the chosen note. A full read on a background queue fills the sections
 * first, and later store invalidations patch them in place or replace them. Answers that arrive
 * later test a weak alive_ before touching the list. viewDidLoad starts all this, so the action
 * registry must be set before it runs.
 */
#include "app/window/library/noteview/NoteViewListController.h"

#include "app/component/cocoa/ConfirmAlert.h"
#include "app/component/noteeditor/NoteExporter.h"
#include "app/util/AppLog.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/itemview/table/ItemSelector.h"
#include "lib/store/LvDbStore.h"
#include "lib/text/markdown/CMDocument.h"
#include "lib/util/LocalizedCompare.h"
#include "lib/util/PublisherSinks.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <utility>

namespace lv {

namespace {

// The sort is stable, so notes with the same modify time keep the order they had.
void sortNewestFirst(QList<DbNote>& notes) {
    std::stable_sort(notes.begin(), notes.end(),
                     [](const DbNote& a, const DbNote& b) { return a.modifyAt > b.modifyAt; });
}

// Each call makes a new section holding its own list of notes. The section is then shared by
// pointer, so an edit made through one holder of the pointer is seen by the others.
NoteListSectionRef sectionOf(const LvDbStore::GroupedNotes& group) {
    return std::make_shared<NoteListSection>(NoteListSection{group.itemID, group.itemTitle, group.notes});
}

} // namespace

// Only the title, the note ids and their html count, in order. Two sections whose notes differ
// just in modify time compare equal.
bool NoteListSection::operator==(const NoteListSection& other) const {
    return itemTitle == other.itemTitle &&
           std::equal(
               notes.begin(), notes.end(), other.notes.begin(), other.notes.end(),
               [](const DbNote& a, const DbNote& b) { return a.itemID == b.itemID && a.html == b.html; });
}

QString NoteListSection::debugDescription() const {
    QStringList texts;
    for (const DbNote& note : notes)
        texts << u'"' + note.markdown + u'"';
    return u'[' + itemTitle + QStringLiteral("] Notes: [") + texts.join(QStringLiteral(", ")) + u']';
}

// Ties the list to the editor's model in both directions: the list holds the model weakly, and the
// model calls the list as its delegate. The path for the temporary note's id is set only when the
// model has a valid auto-save folder; an empty path turns off both recording and restoring that
// id.
std::unique_ptr<NoteViewListController>
NoteViewListController::instantiate(const std::shared_ptr<LvDbStore>& store, LibraryActions* actionRegistry,
                                    const std::shared_ptr<NoteEditorModel>& noteEditor) {
    QString newIdFile;
    if (noteEditor && noteEditor->autoSaves().isValid())
        newIdFile = noteEditor->autoSaves().folder() + QStringLiteral("/new_id");
    auto controller = std::make_unique<NoteViewListController>(store, noteEditor, newIdFile);
    if (noteEditor)
        noteEditor->setDelegate(controller.get());
    controller->actionRegistry_ = actionRegistry;
    return controller;
}

// Store and model are held weakly, so the list prolongs the life of neither. The zero-delay
// trailing debouncer folds a burst of row rebuilds into one table reload on the main queue.
NoteViewListController::NoteViewListController(std::weak_ptr<LvDbStore> store,
                                               std::weak_ptr<NoteEditorModel> noteEditor,
                                               QString autoSaveNewIdFile)
    : store_(std::move(store)), noteEditor_(std::move(noteEditor)),
      autoSaveNewIdFile_(std::move(autoSaveNewIdFile)),
      scheduleUpdateDebouncer_(
          Debouncer::milliseconds(0, Debouncer::Mode::trailing, dispatch::DispatchQueue::main())) {
    std::weak_ptr<NoteEditorModel> weak = noteEditor_;
    // Default editor hook, working straight on the model. It captures only the weak model, not the
    // list. Passing no note commits the open one and leaves nothing open.
    editor_.edit = [weak](std::optional<NoteEditorModel::NoteObject> note) {
        const auto editor = weak.lock();
        if (!editor)
            return;
        const auto& open = editor->editingNote();
        // Reopening the open note would throw away what is typed and not yet saved.
        if (open && note && open->id == note->id)
            return;
        // Switching notes ends the old one with a final commit, and this must come before open()
        // replaces it as the editing note.
        if (open)
            editor->commitEditingNote(true);
        editor->open(std::move(note));
    };
    editor_.focusEditor = [] {};
    // The dialogs are reached through function members, so the deletion and export logic does not
    // depend on how they are shown. Without a window_ they get a null parent.
    confirmDeleteNote = [this](const QString& question, const QString& message,
                               std::function<void(bool)> answer) {
        showConfirmAlert(question, message, window_ ? window_->window() : nullptr, std::move(answer));
    };
    beginExport = [this](const QStringList& ids) {
        if (const auto store = store_.lock())
            std::make_shared<NoteExporter>(store, ids)->begin(window_ ? window_->window() : nullptr);
    };
    presentDeleteError = [this](const QString& error) {
        AppLog::error(QStringLiteral("[NoteViewList] Failed to delete notes: ") + error);
        showConfirmAlert(localizedString(QStringLiteral("noteEditor.error.deleteNote.title")), std::nullopt,
                         window_ ? window_->window() : nullptr, [](bool) {});
    };
}

// The model is shared and may outlive the list, so it must not keep a pointer to it as delegate.
// The debouncer is cancelled for the same reason: its pending reload would run on a destroyed
// list.
NoteViewListController::~NoteViewListController() {
    scheduleUpdateDebouncer_.cancel();
    if (const auto editor = noteEditor_.lock())
        editor->setDelegate(nullptr);
}

// Gives the seconds since the epoch as the shortest decimal text that reads back to the same
// double, independent of the locale. For example 1700000000123 ms becomes "1700000000.123". The id
// stands in until noteIDChanged reports the stored one.
QString NoteViewListController::temporaryNoteID(const QDateTime& now) {
    const double seconds = double(now.toMSecsSinceEpoch()) / 1000.0;
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, seconds).ptr;
    return QString::fromLatin1(buffer, end - buffer);
}

// ---- start-up

void NoteViewListController::viewDidLoad() {
    // The order matters. Watching starts before the read, so a change during the read is noticed
    // and causes another one. The temporary note is restored before the read as well, so that the
    // first rows already contain it.
    watchDependencies();
    registerActions();
    restoreTemporaryNote();
    if (const auto store = store_.lock()) {
        const auto select = store->documentView().snapshot()->select;
        // A note selected in the library wins over the restored one, whose id restoreTemporaryNote
        // may just have put here. The restored note still gets its row.
        if (select.kind == DocumentView::Select::Kind::notes)
            selectionBeforeReload_ = QSet<QString>{select.id};
    }
    fetchAllNotes(true);
}

// Brings back a new note that was not yet stored when the last run ended. The file holds only the
// note's id; the text, the item and the time come from the auto-save record of that id, and
// without a readable record nothing is restored.
void NoteViewListController::restoreTemporaryNote() {
    if (autoSaveNewIdFile_.isEmpty())
        return;
    QFile file(autoSaveNewIdFile_);
    if (!file.exists())
        return;
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        // Names a crash copy we could not read: writing a new id over it would
        // lose the way back to that note, so this run does not record one.
        AppLog::error(QStringLiteral("[NoteViewList] Could not read ") + autoSaveNewIdFile_ +
                      QStringLiteral(": ") + file.errorString());
        autoSaveNewIdFile_.clear();
        return;
    }
    const QString id = QString::fromUtf8(bytes);
    const NoteAutoSave autoSave(QFileInfo(autoSaveNewIdFile_).path());
    const auto read = autoSave.read(id);
    if (read.status != NoteAutoSave::ReadStatus::ok || !read.record)
        return;
    // The list needs a complete row before the editor has opened the note, so header and excerpt
    // are worked out here from the saved text.
    DbNote note(read.record->itemID);
    note.id = read.record->id;
    note.markdown = read.record->content;
    std::tie(note.header, note.excerpt) = CMDocument::createExcerpt(note.markdown);
    // Just before its crash copy: whenever the editor opens it, the copy is the
    // newer text, unsaved. Stamped later, it opened clean, and a commit then
    // removed the copy, the only place the text was.
    note.modifyAt = read.record->modifyTime.addMSecs(-1);
    temporaryNote_ = note;
    saveTempNoteID();
    selectionBeforeReload_ = QSet<QString>{note.id};
    AppLog::info(QStringLiteral("[NoteViewList] Restored autosaved new note: ") + note.id);
    // Committed 30 ms after the first rows are shown (read off the main thread).
    restoredNoteID_ = note.id;
}

// Stores the restored note as if the user had just finished it. It depends on the first reload
// having opened the note in the editor, which is why it runs after the rows are shown.
void NoteViewListController::commitRestored(const QString& id) {
    const auto editor = noteEditor_.lock();
    if (!editor)
        return;
    // Another note may be open by now (the library's selection chose it); a
    // final commit of that one would delete it when its text is empty.
    if (!editor->editingNote() || editor->editingNote()->id != id) {
        AppLog::info(QStringLiteral("[NoteViewList] Restored note not open, not committed: ") + id);
        return;
    }
    // The unchanged text is reported as an edit before the commit, with the note's own modify time
    // rather than the present one.
    editor->textDidChange(editor->text(), editor->editingNote()->modifyAt);
    editor->commitEditingNote(true);
}

// Reads all notes on a background queue and replaces the sections on the main queue. atStartUp
// only picks the wording of the logged error.
void NoteViewListController::fetchAllNotes(bool atStartUp) {
    const auto store = store_.lock();
    if (!store)
        return;
    // Numbers the reads so that only the newest answer is used. With reads 4 and 5 under way, the
    // answer to 4 finds fullReads_ at 5 and is dropped, leaving fullReadPending_ set until 5
    // arrives.
    const quint64 read = ++fullReads_;
    fullReadPending_ = true;
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<LvDbStore> weak = store;
    dispatch::DispatchQueue::global().async([this, alive, weak, read, atStartUp] {
        auto store = weak.lock();
        if (!store)
            return;
        std::optional<QList<LvDbStore::GroupedNotes>> groups;
        QString error;
        // The exception is turned into text here, because the answer is handled in another task on
        // the main queue.
        try {
            groups = store->allNotes();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        // The store goes back with the answer, so that its last owner lets it go on the main thread.
        dispatch::DispatchQueue::main().async([this, alive, read, atStartUp, groups = std::move(groups),
                                               error, store = std::move(store)] {
            if (!alive.lock() || read != fullReads_)
                return;
            fullReadPending_ = false;
            // A failed read keeps the rows as they are. If it was the first one, loaded_ stays
            // false, and the next relevant invalidation reads everything again.
            if (!groups) {
                AppLog::error((atStartUp ? QStringLiteral("[NoteViewList] Failed to fetch notes: ")
                                         : QStringLiteral(
                                               "[NoteViewList] Failed to apply full notes update. Error: ")) +
                              error);
                return;
            }
            QList<NoteListSectionRef> sections;
            for (const auto& group : *groups)
                sections.append(sectionOf(group));
            // The first rows are shown at once, since the selection and the commit of the restored
            // note follow from them. Later full reads go through the debouncer.
            const bool first = !loaded_;
            loaded_ = true;
            applySections(sections, first);
            if (first) {
                applySelection(selection_);
                if (!restoredNoteID_.isEmpty())
                    dispatch::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(30),
                                                               [this, alive, id = restoredNoteID_] {
                                                                   if (alive.lock())
                                                                       commitRestored(id);
                                                               });
                // Cleared after the first successful read, so a later full read does not commit
                // the note again. The delayed task holds its own copy of the id.
                restoredNoteID_.clear();
            }
        });
    });
}

// ---- rows and selection

void NoteViewListController::applySections(const QList<NoteListSectionRef>& sections, bool immediately) {
    // Sections are keyed by item id, so of two with the same id the later one stays.
    QHash<QString, NoteListSectionRef> rawData;
    for (const auto& section : sections)
        rawData.insert(section->itemID, section);
    buildRows(rawData, immediately);
}

// Replaces data_ right away but may leave the table's reload to the debouncer. For item A with two
// stored notes and the temporary note, and item B with one, the rows are: header A, temporary
// note, two notes, header B, one note; six in all.
void NoteViewListController::buildRows(const QHash<QString, NoteListSectionRef>& rawData, bool immediately) {
    // The selection is remembered by note id, because row numbers change below. Ids already set
    // are kept: either a caller chose them, as addNote does, or an earlier rebuild is still
    // waiting for its reload, and selection_ no longer matches data_.
    if (!selectionBeforeReload_) {
        const QStringList ids = selectedNoteIDs();
        selectionBeforeReload_ = QSet<QString>(ids.begin(), ids.end());
    }
    // A hash has no useful order, so the sections are sorted by title on every build.
    QList<NoteListSectionRef> ordered(rawData.begin(), rawData.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return localizedStandardCompare(a->itemTitle, b->itemTitle) < 0;
    });
    QList<NoteListRow> rows;
    // A new note of an item that has no notes yet has no section to go under:
    // it goes first, rather than nowhere.
    if (temporaryNote_ && (temporaryNote_->itemID.isEmpty() || !rawData.contains(temporaryNote_->itemID)))
        rows.append({QString(), temporaryNote_});
    for (const auto& section : ordered) {
        // A row without a note is a header. Untitled sections, such as the notes that belong to no
        // item, get none, so code reading data_ must test note before using it.
        if (!section->itemTitle.isEmpty())
            rows.append({section->itemTitle, std::nullopt});
        // The temporary note is not part of rawData_. It is put in on each build, directly under
        // its item's header and above the stored notes.
        if (temporaryNote_ && !temporaryNote_->itemID.isEmpty() && temporaryNote_->itemID == section->itemID)
            rows.append({QString(), temporaryNote_});
        for (const DbNote& note : section->notes)
            rows.append({QString(), note});
    }
    data_ = std::move(rows);
    rawData_ = rawData;
    if (immediately) {
        reloadTable();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    scheduleUpdateDebouncer_.run([this, alive] {
        if (alive.lock())
            reloadTable();
    });
}

// Tells the table to start over, then finds the remembered notes again at their new rows. While
// the flag is up, a select() the table makes in response does not reach the editor; the selection
// is applied explicitly instead.
void NoteViewListController::reloadTable() {
    ignoreSelectionChangeNotification_ = true;
    emit rowsReset();
    QList<int> toSelect;
    if (selectionBeforeReload_)
        for (int row = 0; row < data_.size(); ++row)
            if (data_[row].note && selectionBeforeReload_->contains(data_[row].note->id))
                toSelect.append(row);
    selectionBeforeReload_.reset();
    // When none of the remembered notes is left, the first note is chosen. With a header in row 0
    // that is row 1.
    if (toSelect.isEmpty())
        for (int row = 0; row < data_.size(); ++row)
            if (data_[row].note) {
                toSelect.append(row);
                break;
            }
    setSelection(toSelect);
    // Called even if the row numbers did not change, because the same row may now hold another
    // note and setSelection would have emitted nothing.
    applySelection(selection_);
    ignoreSelectionChangeNotification_ = false;
    emit emptyChanged(data_.isEmpty());
    if (data_.isEmpty())
        applySelection({});
    else if (!toSelect.isEmpty())
        emit scrollToRow(toSelect.first());
    // Asked before the first read: the note is chosen and takes the keyboard now.
    if (!pendingEdit_.isEmpty()) {
        // This has to wait until the flag is down, since revealNoteRow goes through select(),
        // which would otherwise skip the editor. The request is taken out first, so it is tried
        // once, whether or not the note is listed.
        const QString id = std::exchange(pendingEdit_, QString());
        if (revealNoteRow(id) && editor_.focusEditor)
            editor_.focusEditor();
    }
}

// Brings the rows into the form the rest relies on: ascending, without duplicates and within
// data_. With six rows, {5, 2, 2, 9} becomes {2, 5}. It emits only on a real change and does not
// tell the editor; select() does that.
void NoteViewListController::setSelection(const QList<int>& rows) {
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    sorted.erase(
        std::remove_if(sorted.begin(), sorted.end(), [&](int r) { return r < 0 || r >= data_.size(); }),
        sorted.end());
    if (sorted == selection_)
        return;
    selection_ = sorted;
    emit selectionChanged();
}

void NoteViewListController::select(const QList<int>& rows) {
    setSelection(rows);
    if (!ignoreSelectionChangeNotification_)
        applySelection(selection_);
}

QStringList NoteViewListController::selectedNoteIDs() const {
    QStringList ids;
    for (int row : selection_)
        if (row >= 0 && row < data_.size() && data_[row].note)
            ids.append(data_[row].note->id);
    return ids;
}

// Passes the selection on to the library and the editor. With two or more rows it does nothing, so
// the note already open stays open.
void NoteViewListController::applySelection(const QList<int>& rows) {
    if (rows.size() >= 2)
        return;
    const QStringList ids = selectedNoteIDs();
    if (!ids.isEmpty())
        if (const auto store = store_.lock()) {
            const auto current = store->documentView().snapshot()->select;
            // The snapshot can lag behind the requests. If it still says A while B has been
            // requested and the user returns to A, A must be requested again, or B would arrive
            // last and win.
            const bool already =
                current.kind == DocumentView::Select::Kind::notes && current.id == ids.first();
            // The store answers later; by then the user may have moved on. An
            // unchanged selection is not published, so it is not waited for.
            if (!already || !requestedSelects_.isEmpty()) {
                // Noted before the request goes out, so that documentSelectionChanged recognises
                // the echo however soon it comes. A repeat of the last id is not added, because it
                // would bring no second echo.
                if (requestedSelects_.isEmpty() || requestedSelects_.last() != ids.first())
                    requestedSelects_.append(ids.first());
                // Bounds the list in case echoes do not come; the oldest ids go first.
                if (requestedSelects_.size() > 16)
                    requestedSelects_.removeFirst();
                store->setDocumentViewSelect(DocumentView::Select::notes(ids.first()));
            }
        }
    // A header row or an empty selection leaves this unset, and the editor is then asked to close
    // its note.
    std::optional<DbNote> first;
    for (int row : rows)
        if (row >= 0 && row < data_.size() && data_[row].note) {
            first = data_[row].note;
            break;
        }
    if (editor_.edit)
        editor_.edit(NoteEditorModel::NoteObject::from(first));
    // An empty note gets the keyboard at once, so a note just made by addNote can be typed into
    // without a click.
    if (first && first->markdown.isEmpty() && editor_.focusEditor)
        editor_.focusEditor();
}

int NoteViewListController::rowOf(const QString& noteID) const {
    for (int row = 0; row < data_.size(); ++row)
        if (data_[row].note && data_[row].note->id == noteID)
            return row;
    return -1;
}

// Returns false, changing nothing, when the note has no row. performAction uses that to decide
// whether to keep an edit request for later.
bool NoteViewListController::revealNoteRow(const QString& id) {
    const int row = rowOf(id);
    if (row < 0)
        return false;
    select({row});
    emit scrollToRow(row);
    return true;
}

// The temporary note counts even before it has a row, as between its restoring and the first read.
bool NoteViewListController::containsNote(const QString& id) const {
    return (temporaryNote_ && temporaryNote_->id == id) || rowOf(id) >= 0;
}

// ---- the unsaved new note

void NoteViewListController::saveTempNoteID() {
    const QString id = temporaryNote_ ? temporaryNote_->id : QString();
    if (id == savedTempNoteID_)
        return;
    savedTempNoteID_ = id;
    if (autoSaveNewIdFile_.isEmpty())
        return;
    // Read after a crash: a torn file would name no note.
    QSaveFile file(autoSaveNewIdFile_);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(id.toUtf8());
        if (!file.commit())
            AppLog::error(QStringLiteral("[NoteViewList] Could not write ") + autoSaveNewIdFile_);
    }
}

void NoteViewListController::addNote(const QString& itemID) {
    // One empty new note is enough: while it exists, further requests do nothing, whichever item
    // they name.
    if (temporaryNote_ && temporaryNote_->markdown.isEmpty())
        return;
    // The open note is closed before temporaryNote_ is replaced. It may be the previous temporary
    // note, and the editor's callbacks about it are matched against the id held there.
    if (editor_.edit)
        editor_.edit(std::nullopt);
    DbNote note(itemID);
    note.id = temporaryNoteID(QDateTime::currentDateTimeUtc());
    note.modifyAt = QDateTime::currentDateTimeUtc();
    temporaryNote_ = note;
    saveTempNoteID();
    // Set before buildRows, which would otherwise remember the old selection. The immediate reload
    // then selects the new note, and applySelection gives it the keyboard because it is empty.
    selectionBeforeReload_ = QSet<QString>{note.id};
    buildRows(rawData_, true);
}

// ---- commands

namespace {
const Selector addNoteAction = "addNote:";
const Selector addNoteToItemAction = "addNoteToItem:";
const Selector exportSelectedItemsAction = "exportSelectedItems:";
const Selector editNoteAction = "editNote:";
const Selector locateNoteAction = "locateNote:";
const Selector locateItemAction = "locateItem:";
const Selector deleteAction = "delete:";
} // namespace

void NoteViewListController::registerActions() {
    if (!actionRegistry_)
        return;
    // The registrations live as long as cancelBag_. The one for locating an item is kept apart,
    // because locateItem has to release it on its own.
    for (const Selector& action :
         {addNoteAction, addNoteToItemAction, exportSelectedItemsAction, editNoteAction, locateNoteAction})
        cancelBag_.push_back(actionRegistry_->registerHandler(this, this, action));
    locateItemSub_ = actionRegistry_->registerHandler(this, this, locateItemAction);
}

bool NoteViewListController::validateAction(const Selector&) const {
    return true;
}

// Says whether a menu item is enabled; no value means the list has no opinion on that action.
// Adding to an item needs a selected note that belongs to one, while deleting and exporting need
// only a selected row.
std::optional<bool> NoteViewListController::validateUserInterfaceItem(const UserInterfaceItem& item) const {
    if (item.action == addNoteToItemAction)
        return !itemIDs(selection_).isEmpty();
    if (item.action == deleteAction || item.action == exportSelectedItemsAction)
        return !selection_.isEmpty();
    return std::nullopt;
}

void NoteViewListController::performAction(const Selector& action, const ActionSender& sender) {
    if (action == addNoteAction) {
        addNote(QString());
    } else if (action == addNoteToItemAction) {
        addNoteToItems(itemIDs(selection_));
    } else if (action == exportSelectedItemsAction) {
        exportNotes(selectedNoteIDs());
    } else if (action == deleteAction) {
        deleteNotes(selection_);
    } else if (action == editNoteAction || action == locateNoteAction) {
        const auto* request = sender.request<LibraryActions::NoteActionRequest>();
        if (!request)
            return;
        if (revealNoteRow(request->noteID)) {
            if (action == editNoteAction && editor_.focusEditor)
                editor_.focusEditor();
        } else if (action == editNoteAction && !loaded()) {
            // Before the first read a missing row does not mean a missing note, so the edit
            // request is kept for reloadTable; a later request replaces it. A locate request is
            // not kept.
            pendingEdit_ = request->noteID;
        }
    } else if (action == locateItemAction) {
        locateItem(sender);
    }
}

// A note list cannot show an item, so it switches the library to all items and, once that has
// succeeded, sends the same request through the registry again. Its own registration is released
// before that, or the request could come straight back here. The sender is captured by value
// because the answer comes later.
void NoteViewListController::locateItem(const ActionSender& sender) {
    const auto store = store_.lock();
    if (!store || !sender.request<LibraryActions::LocateItemRequest>())
        return;
    std::weak_ptr<bool> alive = alive_;
    oneshotSink(store->setDocumentViewSelect(DocumentView::Select::allItems())
                    .receiveOn(dispatch::DispatchQueue::main()),
                [this, alive, sender](const std::optional<Void>&, const std::optional<AnyError>& error) {
                    if (!alive.lock())
                        return;
                    if (error) {
                        AppLog::error(QStringLiteral("[NoteList] Locate item failed: ") +
                                      error->description());
                        return;
                    }
                    // The item view the new selection brings up takes the request.
                    locateItemSub_.reset();
                    if (actionRegistry_)
                        actionRegistry_->handleAction(locateItemAction, sender);
                });
}

// Picks the rows a click acts on. With rows 2 and 4 selected, a click on 4 gives both, a click on
// a note in row 5 gives just 5, and a click on an unselected header or outside the rows gives
// none.
QList<int> NoteViewListController::clickedRows(int clicked) const {
    if (clicked < 0 || clicked >= data_.size())
        return {};
    if (selection_.contains(clicked))
        return selection_;
    return data_[clicked].note ? QList<int>{clicked} : QList<int>();
}

QStringList NoteViewListController::noteIDs(const QList<int>& rows) const {
    QStringList ids;
    for (int row : rows)
        if (row >= 0 && row < data_.size() && data_[row].note)
            ids.append(data_[row].note->id);
    return ids;
}

// Each item appears once, in row order, and notes without an item are skipped: rows of items A, A,
// none and B give A and B.
QStringList NoteViewListController::itemIDs(const QList<int>& rows) const {
    QStringList ids;
    for (int row : rows)
        if (row >= 0 && row < data_.size() && data_[row].note && !data_[row].note->itemID.isEmpty() &&
            !ids.contains(data_[row].note->itemID))
            ids.append(data_[row].note->itemID);
    return ids;
}

void NoteViewListController::addNoteToItems(const QStringList& itemIDs) {
    const auto store = store_.lock();
    if (!store || itemIDs.isEmpty())
        return;
    // With a single item there is nothing to choose. With several the user picks one, and an
    // answer without an id adds no note.
    if (itemIDs.size() == 1) {
        addNote(itemIDs.first());
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    ItemSelector(store, itemIDs)
        .run(window_ ? window_->window() : nullptr, [this, alive](const std::optional<QString>& id) {
            if (alive.lock() && id)
                addNote(*id);
        });
}

void NoteViewListController::exportNotes(const QStringList& ids) {
    const auto editor = noteEditor_.lock();
    if (ids.isEmpty() || store_.expired() || !editor)
        return;
    std::weak_ptr<bool> alive = alive_;
    // The open note is committed first, so that the export can include what was just typed. The
    // export goes ahead whatever the outcome of the commit.
    oneshotSink(editor->commitEditingNote(false),
                [this, alive, ids](const std::optional<Void>&, const std::optional<AnyError>&) {
                    if (alive.lock() && !store_.expired() && beginExport)
                        beginExport(ids);
                });
}

// ---- deletion

void NoteViewListController::deleteNotes(const QList<int>& rows) {
    // Works out which notes need a question and asks once for all of them. The notes are copied,
    // because the rows may change while the question is open.
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    QList<DbNote> notes;
    // This test has a side effect: an empty temporary note among the rows is dropped without a
    // question. If nothing else was selected, the method ends without asking.
    for (int row : sorted)
        if (shouldConfirmDeletion(row, sorted))
            notes.append(*data_[row].note);
    if (notes.isEmpty())
        return;
    const QString question =
        notes.size() == 1
            ? localizedFormat(localizedString(QStringLiteral("Confirm to delete the note \"%@\" ?")),
                              {notes.first().header})
            : localizedFormat(localizedString(QStringLiteral("Confirm to delete the selected %d notes?")),
                              {int(notes.size())});
    std::weak_ptr<bool> alive = alive_;
    confirmDeleteNote(question, localizedString(QStringLiteral("noteEditor.deleteNote.confirm.message")),
                      [this, alive, notes](bool ok) {
                          if (alive.lock())
                              deleteNotesConfirmed(ok, notes);
                      });
}

bool NoteViewListController::shouldConfirmDeletion(int row, const QList<int>& rows) {
    if (row < 0 || row >= data_.size() || !data_[row].note)
        return false;
    if (!temporaryNote_ || data_[row].note->id != temporaryNote_->id)
        return true;
    if (!temporaryNote_->markdown.isEmpty())
        return true;
    // Rebuilding replaces data_, whose row numbers deleteNotes is still going through. It is
    // therefore allowed only when this is the single row.
    dropTemporaryNote(rows.size() == 1);
    return false;
}

// Requires temporaryNote_ to be set. It is reset before the editor is touched, so a noteRemoved
// for the same id during the closing finds nothing to do.
void NoteViewListController::dropTemporaryNote(bool rebuild) {
    const QString id = temporaryNote_->id;
    temporaryNote_.reset();
    saveTempNoteID();
    if (const auto editor = noteEditor_.lock()) {
        if (editor->editingNote() && editor->editingNote()->id == id) {
            // Nothing of it is kept: neither a save nor its crash copy.
            editor->discardChanges();
            if (editor_.edit)
                editor_.edit(std::nullopt);
        }
        // The crash copy is removed even if the note is not the one open in the editor.
        editor->autoSaves().remove(id);
    }
    if (rebuild)
        buildRows(rawData_, false);
}

void NoteViewListController::deleteNotesConfirmed(bool ok, const QList<DbNote>& notes) {
    const auto store = store_.lock();
    if (!ok || !store)
        return;
    // The new note is not in the library: confirmed, it is dropped here, not
    // handed to the store, which would leave its row behind.
    QStringList ids;
    for (const DbNote& note : notes) {
        if (temporaryNote_ && note.id == temporaryNote_->id)
            dropTemporaryNote(true);
        else
            ids.append(note.id);
    }
    if (ids.isEmpty())
        return;
    std::weak_ptr<bool> alive = alive_;
    // The rows are not touched here. They go when the store's change reaches notesInvalidated, so
    // after a failure the list still shows the notes.
    oneshotSink(store->deleteNotes(ids).receiveOn(dispatch::DispatchQueue::main()),
                [this, alive](const std::optional<Void>&, const std::optional<AnyError>& error) {
                    if (error && alive.lock() && presentDeleteError)
                        presentDeleteError(error->description());
                });
}

// ---- editor callbacks

void NoteViewListController::noteSaved(const QString& id, const QString& content,
                                       const std::optional<QUrl>& firstImage, const QDateTime& modifyAt) {
    // The saved note is most likely selected, so the selection is searched before all the rows.
    int row = -1;
    for (int r : selection_)
        if (r >= 0 && r < data_.size() && data_[r].note && data_[r].note->id == id) {
            row = r;
            break;
        }
    if (row < 0)
        row = rowOf(id);
    if (row < 0)
        return;
    const auto [header, excerpt] = CMDocument::createExcerpt(content);
    // A reference into data_, valid only until the row is moved further down.
    DbNote& rowNote = *data_[row].note;
    rowNote.modifyAt = modifyAt;
    rowNote.markdown = content;
    // Only what the row shows decides whether it is redrawn; text and time are updated either way.
    const bool changed =
        header != rowNote.header || excerpt != rowNote.excerpt || firstImage != rowNote.image;
    if (changed) {
        rowNote.header = header;
        rowNote.excerpt = excerpt;
        rowNote.image = firstImage;
        emit rowChanged(row);
    }
    // The temporary note has no entry in rawData_. Its own copy must be updated, because buildRows
    // makes the row from it and would otherwise bring back the old text.
    if (temporaryNote_ && temporaryNote_->id == id) {
        temporaryNote_->markdown = content;
        if (changed) {
            temporaryNote_->header = header;
            temporaryNote_->excerpt = excerpt;
        }
        saveTempNoteID();
        return;
    }
    const auto section = rawData_.value(rowNote.itemID);
    if (!section)
        return;
    const auto j = std::find_if(section->notes.begin(), section->notes.end(),
                                [&](const DbNote& n) { return n.id == id; }) -
                   section->notes.begin();
    if (j >= section->notes.size())
        return;
    // The section is updated along with the row, or the next build would undo the change.
    DbNote& stored = section->notes[j];
    stored.modifyAt = modifyAt;
    stored.markdown = content;
    if (changed) {
        stored.header = header;
        stored.excerpt = excerpt;
    }
    // The note itself already carries the new time, so the search stops at its own place j at the
    // latest and a note only moves up. With times 50, 40, 30, saving the last one at 45 gives n =
    // 1.
    const auto n = std::find_if(section->notes.begin(), section->notes.end(),
                                [&](const DbNote& other) { return other.modifyAt <= modifyAt; }) -
                   section->notes.begin();
    if (n >= section->notes.size() || n == j)
        return;
    section->notes.move(j, n);
    // Row and section index differ by a fixed offset within a section: row 6 with j = 2 and n = 0
    // moves to row 4.
    const int to = row - int(j) + int(n);
    if (to < 0)
        return;
    data_.move(row, to);
    // The table's selection travels with the moved row.
    QList<int> moved;
    // Rows from the target up to the old place slip down by one. For a move from 6 to 4, a
    // selection of {4, 6} becomes {5, 4}, which setSelection sorts. The editor is not told, since
    // the selected notes stay the same.
    for (int r : selection_)
        moved.append(r == row ? to : (r >= to && r < row ? r + 1 : r));
    emit rowMoved(row, to);
    setSelection(moved);
    emit scrollToRow(to);
}

// Handles only the temporary note; stored notes leave through notesInvalidated.
void NoteViewListController::noteRemoved(const QString& id) {
    if (!temporaryNote_ || temporaryNote_->id != id)
        return;
    AppLog::info(QStringLiteral("[NoteViewList] Temp note removed: ") + id);
    temporaryNote_.reset();
    saveTempNoteID();
    const int row = rowOf(id);
    if (row < 0)
        return;
    // If no other row is selected, the next note below is chosen while the row numbers still hold.
    // With the removed note in row 0, a header in 1 and a note in 2, row 2 is selected and becomes
    // row 1 after the removal.
    if (selection_.isEmpty() || selection_ == QList<int>{row}) {
        for (int next = row + 1; next < data_.size(); ++next)
            if (data_[next].note) {
                select({next});
                break;
            }
    }
    data_.removeAt(row);
    QList<int> shifted;
    for (int r : selection_)
        if (r != row)
            shifted.append(r > row ? r - 1 : r);
    // Assigned directly, so that selection_ already has the new numbering when rowRemoved goes out
    // and selectionChanged follows it.
    selection_ = shifted;
    emit rowRemoved(row);
    emit selectionChanged();
}

// The temporary note has been stored under a real id. It stops being temporary, its recorded id is
// cleared, and it moves into rawData_ as an ordinary note of its item.
void NoteViewListController::noteIDChanged(const QString& from, const QString& to) {
    if (!temporaryNote_ || temporaryNote_->id != from)
        return;
    DbNote note = *temporaryNote_;
    note.id = to;
    temporaryNote_.reset();
    saveTempNoteID();
    // The selection follows the note to its stored id.
    QStringList selected = selectedNoteIDs();
    if (selected.contains(from)) {
        for (QString& id : selected)
            if (id == from)
                id = to;
        selectionBeforeReload_ = QSet<QString>(selected.begin(), selected.end());
    }
    auto section = rawData_.value(note.itemID);
    // No title is at hand here for an item's first note, so the section gets an empty one and
    // buildRows shows it without a header.
    if (!section) {
        section = std::make_shared<NoteListSection>(NoteListSection{note.itemID, QString(), {}});
        rawData_.insert(note.itemID, section);
    }
    // The store's change may have brought the stored note in already.
    const bool listed = std::any_of(section->notes.cbegin(), section->notes.cend(),
                                    [&](const DbNote& n) { return n.id == to; });
    // A note just stored goes to the top, in line with the newest-first order.
    if (!listed)
        section->notes.prepend(note);
    buildRows(rawData_, true);
}

// ---- live updates

void NoteViewListController::watchDependencies() {
    const auto store = store_.lock();
    if (!store)
        return;
    std::weak_ptr<bool> alive = alive_;
    // Wraps each handler so that it runs only while both the list and the store exist. The
    // handlers rely on this and use the locked store without testing it.
    const auto on = [this, alive](void (NoteViewListController::*handler)()) {
        return [this, alive, handler](const Void&) {
            if (alive.lock() && !store_.expired())
                (this->*handler)();
        };
    };
    store->invalidateContext()
        .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedNotes; })
        .sink(on(&NoteViewListController::notesInvalidated))
        .store(cancelBag_);
    store->invalidateContext()
        .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedItems; })
        .sink(on(&NoteViewListController::itemsInvalidated))
        .store(cancelBag_);
    store->documentView()
        .publisher([](const DocumentView& v) { return v.select; })
        .sink(on(&NoteViewListController::documentSelectionChanged))
        .store(cancelBag_);
}

void NoteViewListController::notesInvalidated() {
    const auto store = store_.lock();
    if (!loaded_ || fullReadPending_) {
        // A read under way may have missed this change: read again.
        fetchAllNotes(!loaded_);
        return;
    }
    const auto context = store->invalidateContext().snapshot();
    QSet<QString> handled;
    bool changed = false;
    for (const auto& section : std::as_const(rawData_)) {
        bool replaced = false;
        // Goes backwards, so that removing a note leaves the indexes still to be visited valid. A
        // note the store no longer finds counts as deleted.
        for (qsizetype i = section->notes.size() - 1; i >= 0; --i) {
            const QString id = section->notes[i].id;
            if (!context->shouldInvalidateNote(id))
                continue;
            if (const auto fresh = store->noteByID(id)) {
                section->notes[i] = *fresh;
                replaced = true;
            } else {
                section->notes.removeAt(i);
            }
            handled.insert(id);
            changed = true;
        }
        // Only a replaced note can have a new time; removals leave the order intact.
        if (replaced)
            sortNewestFirst(section->notes);
    }
    // What no section contained is new to the list. The temporary note is left out, as it already
    // has its own row.
    QStringList newIDs;
    for (const QString& id : context->lastUpdatedNotes.notes)
        if (!handled.contains(id) && !(temporaryNote_ && temporaryNote_->id == id))
            newIDs.append(id);
    const QList<DbNote> added = newIDs.isEmpty() ? QList<DbNote>() : store->notesByIDs(newIDs);
    if (added.isEmpty() && !changed)
        return;
    QStringList untitledItems;
    for (const DbNote& note : added) {
        if (const auto section = rawData_.value(note.itemID)) {
            // Goes in before the first older note and so after those of the same time: a note of
            // 40 among 50, 40, 40, 30 lands at index 3.
            const auto at = std::find_if(section->notes.begin(), section->notes.end(),
                                         [&](const DbNote& n) { return n.modifyAt < note.modifyAt; });
            section->notes.insert(at - section->notes.begin(), note);
        } else if (note.itemID.isEmpty()) {
            // Notes without an item share one untitled section under the empty key; further ones
            // in this loop find it above.
            rawData_.insert(QString(),
                            std::make_shared<NoteListSection>(NoteListSection{QString(), QString(), {note}}));
        } else if (!untitledItems.contains(note.itemID)) {
            untitledItems.append(note.itemID);
        }
    }
    // A new item's section comes whole from the store, with the item's title.
    if (!untitledItems.isEmpty()) {
        try {
            for (const auto& group : store->notesOfItems(untitledItems))
                rawData_.insert(group.itemID, sectionOf(group));
        } catch (const std::exception&) {
            AppLog::error(QStringLiteral("[NoteViewList] Failed to apply partial notes update."));
        }
    }
    // Not immediate, so several invalidations close together end in one reload.
    applySections(rawData_.values(), false);
}

void NoteViewListController::itemsInvalidated() {
    const auto store = store_.lock();
    const auto context = store->invalidateContext().snapshot();
    if (!context->shouldInvalidateItemAttribute(DbDocKeyConst::itemNotes))
        return;
    // Without a set of item ids it is not known which sections changed, and before the first read
    // there is nothing to patch. Both need a full read, as does a read under way, which may have
    // missed this change.
    if (!context->lastUpdatedItems.items || !loaded_ || fullReadPending_) {
        fetchAllNotes(!loaded_);
        return;
    }
    const QSet<QString>& items = *context->lastUpdatedItems.items;
    QList<LvDbStore::GroupedNotes> groups;
    try {
        groups = store->notesOfItems(QStringList(items.begin(), items.end()));
    } catch (const std::exception&) {
        AppLog::error(QStringLiteral("[NoteViewList] Failed to apply partial notes update."));
        return;
    }
    // Sections of unaffected items are carried over. For the affected ones only what the store
    // returned is used, so an item without a group in the answer loses its section and header.
    QList<NoteListSectionRef> sections;
    for (const auto& section : std::as_const(rawData_))
        if (!items.contains(section->itemID))
            sections.append(section);
    for (const auto& group : groups)
        sections.append(sectionOf(group));
    applySections(sections, false);
}

void NoteViewListController::documentSelectionChanged() {
    const auto store = store_.lock();
    const auto selection = store->documentView().snapshot()->select;
    if (selection.kind != DocumentView::Select::Kind::notes)
        return;
    // The echo of a selection this list made is no request to go back to it.
    if (const auto at = requestedSelects_.indexOf(selection.id); at >= 0) {
        // Earlier requests are dropped along with the echoed one, as a later request has overtaken
        // them: with A, B and C waiting, the echo of B leaves C.
        requestedSelects_.remove(0, at + 1);
        return;
    }
    if (selectedNoteIDs() == QStringList{selection.id})
        return;
    // A note that has no row is ignored, and the list keeps its selection.
    const int row = rowOf(selection.id);
    if (row < 0)
        return;
    select({row});
    emit scrollToRow(row);
}

} // namespace lv
