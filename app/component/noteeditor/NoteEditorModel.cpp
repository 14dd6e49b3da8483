/*
 * Carries a note's text from typing to the library and guards it on the way. Opening a note loads
 * its text, or a newer crash copy, and each change then marks it dirty. A commit turns the dirty
 * text into one in-flight entry per note ID, and the store's answer comes back on the main queue
 * to settle the crash copy, the dirty flag and the ID. The commitment table is what joins these
 * steps: commits of a note already in flight share one entry and one answer. Opening replaces the
 * editing state without committing it, so the previous note has to be committed first.
 */
#include "app/component/noteeditor/NoteEditorModel.h"

#include "app/util/AppLog.h"
#include "lib/records/DbNote.h"
#include "lib/store/LvDbError.h"
#include "lib/store/LvDbStore.h"
#include "lib/text/markdown/CMDocument.h"
#include "lib/util/PublisherSinks.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QFileInfo>

#include <algorithm>

namespace lv {

// One save or deletion of one note in flight; later commits of the same note
// merge into it, the latest text winning.
struct NoteEditorModel::Commitment {
    QString id;
    QString itemID;
    QString content;
    QDateTime mtime;
    bool isFinal = false;
    // Set when a final commit arrives while a non-final save is in flight; complete() then runs a
    // second, final round before answering.
    bool needFinalCommit = false;
    // True once the promise has been answered, which keeps the destructor from answering it again.
    bool completed = false;
    Commit::Promise promise;
    std::optional<Commit> publisher;

    ~Commitment() {
        // Released unanswered (the controller went first): the caller still hears.
        if (!completed && promise)
            promise(Commit::Outcome::failure(AnyError(LvDbError::cancelled())));
    }
};

std::optional<NoteEditorModel::NoteObject>
NoteEditorModel::NoteObject::from(const std::optional<DbNote>& note) {
    if (!note)
        return std::nullopt;
    return NoteObject{note->id, note->markdown, note->modifyAt, note->itemID, note->files};
}

// Without a store or database the model still works, with empty paths for the crash copies and the
// attachments.
std::shared_ptr<NoteEditorModel> NoteEditorModel::create(const std::shared_ptr<LvDbStore>& store) {
    const auto db = store ? store->database() : nullptr;
    return std::make_shared<NoteEditorModel>(store,
                                             NoteAutoSave(db ? NoteAutoSave::folderFor(*db) : QString()),
                                             db ? db->noteFileLocation() : QString());
}

// Returns the first image that has a URL; an image without one is passed over and the search goes
// on. The check of found at the top keeps a later node from replacing the first hit.
std::optional<QUrl> NoteEditorModel::firstImage(const QString& markdown) const {
    std::optional<QUrl> found;
    CMDocument document(markdown);
    document.node()->traverse(true, [&](const CMNode::Ptr& node) {
        if (found)
            return false;
        if (node->type() == CMNodeType::image)
            if (const auto url = node->linkUrl()) {
                // An attachment link names a file of the library's note folder.
                const QString link = url->toString();
                found = link.startsWith(QStringLiteral("vidur://"))
                            ? QUrl::fromLocalFile(attachmentDir_ + u'/' + link.section(u'/', -1))
                            : *url;
            }
        return !found;
    });
    return found;
}

NoteEditorModel::NoteEditorModel(std::weak_ptr<LvDbStore> store, NoteAutoSave autoSave, QString attachmentDir)
    : store_(std::move(store)), autoSave_(std::move(autoSave)), attachmentDir_(std::move(attachmentDir)) {}

// The entries are weak, so being listed here doesn't keep an editor alive; expired ones stay until
// the next commitEveryEditorFinally().
std::vector<std::weak_ptr<NoteEditorModel>>& NoteEditorModel::liveEditors() {
    static std::vector<std::weak_ptr<NoteEditorModel>> editors;
    return editors;
}

void NoteEditorModel::commitEveryEditorFinally(std::function<void()> done) {
    auto& editors = liveEditors();
    std::erase_if(editors, [](const std::weak_ptr<NoteEditorModel>& editor) { return editor.expired(); });
    std::vector<Commit> commits;
    for (const auto& weak : editors) {
        const auto editor = weak.lock();
        if (!editor || !editor->editingNote_)
            continue;
        // Should the library not answer in time, the next start offers this copy.
        // Stamped with the text's own time: once saved, it is no newer and goes.
        if (editor->isDirty_)
            editor->autoSave(editor->editingNote_->modifyAt);
        commits.push_back(editor->commitEditingNote(true));
    }
    if (commits.empty()) {
        done();
        return;
    }
    // The count is fixed before the first sink is attached, so a commit that is already resolved
    // can't bring it to zero while others are still waiting. A failed commit counts as an answer
    // too.
    auto remaining = std::make_shared<std::size_t>(commits.size());
    auto finish = std::make_shared<std::function<void()>>(std::move(done));
    for (const Commit& commit : commits)
        oneshotSink(commit, [remaining, finish](const std::optional<Void>&, const std::optional<AnyError>&) {
            if (--*remaining == 0)
                (*finish)();
        });
}

void NoteEditorModel::open(std::optional<NoteObject> note) {
    // Only a model owned by a shared_ptr can be listed for the quit. Opening a second note finds
    // the model already there and adds nothing.
    if (const auto self = weak_from_this().lock()) {
        auto& editors = liveEditors();
        if (std::none_of(editors.begin(), editors.end(),
                         [&](const std::weak_ptr<NoteEditorModel>& e) { return e.lock() == self; }))
            editors.push_back(self);
    }
    editingNote_ = std::move(note);
    attachments_.clear();
    if (editingNote_)
        for (const QString& name : editingNote_->attachments)
            attachments_.append(QUrl::fromLocalFile(attachmentDir_ + u'/' + QFileInfo(name).fileName()));
    // Cleared before the restore below, because updateEditingNote() sets it again when a crash
    // copy takes over: restored text is unsaved text.
    isDirty_ = false;
    text_ = editingNote_ ? editingNote_->content : QString();
    if (!editingNote_)
        return;
    const auto restored = autoSave_.restorable(editingNote_->id, editingNote_->modifyAt);
    if (restored.record) {
        text_ = restored.record->content;
        updateEditingNote(restored.record->content, restored.record->modifyTime);
    }
}

void NoteEditorModel::textDidChange(const QString& text, const QDateTime& now) {
    text_ = text;
    updateEditingNote(text, now);
}

// Leaves text_ alone, so callers set it to the same text first; commits read text_, while the
// crash copy is written from the note's content.
void NoteEditorModel::updateEditingNote(const QString& content, const QDateTime& modifyAt) {
    if (!editingNote_)
        return;
    isDirty_ = true;
    editingNote_->content = content;
    editingNote_->modifyAt = modifyAt;
    if (delegate_)
        delegate_->noteSaved(editingNote_->id, content, firstImage(content), modifyAt);
}

NoteAutoSave::WriteResult NoteEditorModel::autoSave(const QDateTime& now) {
    if (!editingNote_)
        return NoteAutoSave::WriteResult::skippedEmpty;
    return autoSave_.write(AutoSavedNote{editingNote_->id, now, editingNote_->content, editingNote_->itemID});
}

// A dirty, listed note starts a commitment or joins the one in flight. Otherwise there is nothing
// to save: the crash copy goes, a final commit also releases the attachments, and the result is
// already resolved.
NoteEditorModel::Commit NoteEditorModel::commitEditingNote(bool isFinal) {
    const QString id = editingNote_ ? editingNote_->id : QString();
    AppLog::info(QStringLiteral("[NoteEditor] Will commit note\"") + id + QStringLiteral("\", final: ") +
                 (isFinal ? QStringLiteral("true") : QStringLiteral("false")));
    if (editingNote_) {
        // A note the list no longer shows was deleted there: saving would revive it.
        const bool listed = !delegate_ || delegate_->containsNote(id);
        if (listed && isDirty_) {
            if (const auto inFlight = commitments_.value(id)) {
                AppLog::info(QStringLiteral("[NoteEditor] Note is already committing"));
                // The save under way has its own copy of the text, so this changes only what a
                // following final round writes. After a merged non-final commit the note stays
                // dirty, since its text differs from the text sent, and a later commit picks it
                // up.
                inFlight->content = text_;
                inFlight->mtime = editingNote_->modifyAt;
                if (isFinal && !inFlight->isFinal)
                    inFlight->needFinalCommit = true;
                return *inFlight->publisher;
            }
            auto commitment = std::make_shared<Commitment>();
            commitment->id = id;
            commitment->itemID = editingNote_->itemID;
            commitment->content = text_;
            commitment->mtime = editingNote_->modifyAt;
            commitment->isFinal = isFinal;
            commitment->publisher = Commit([&](const Commit::Promise& p) { commitment->promise = p; });
            // Entered before commitNote(), which can complete within the call, for example when
            // the store is gone. Entered afterwards, the finished commitment would stay in the
            // table and swallow later commits.
            commitments_.insert(id, commitment);
            const Commit publisher = *commitment->publisher;
            commitNote(commitment);
            return publisher;
        }
        if (!isDirty_)
            AppLog::info(QStringLiteral("[NoteEditor] Skip commit for non-dirty note: ") + id);
        autoSave_.remove(id);
    }
    if (isFinal)
        releaseAttachments();
    return Commit::resolved(Void());
}

// Runs one round for the commitment: text is saved, and an empty note is deleted if the commit is
// final. Every path that ends the round goes through complete(), unless the model is gone when a
// deletion answers.
void NoteEditorModel::commitNote(const std::shared_ptr<Commitment>& commitment) {
    const auto store = store_.lock();
    if (!store) {
        // Nothing reached the library: the note stays dirty and keeps its crash copy.
        complete(commitment, AnyError(LvDbError::cancelled()));
        return;
    }
    // Copied because a merged commit may replace the commitment's text during the save; saveDone()
    // needs to know what was really sent.
    const QString id = commitment->id, content = commitment->content;
    const QDateTime mtime = commitment->mtime;
    if (const auto db = store->database(); db && db->isClosing()) {
        // Too late for the library (a quit that could not wait): the crash copy
        // keeps the text for the next start.
        AppLog::info(QStringLiteral("[NoteEditor] Library is closing, note kept for restore: ") + id);
        complete(commitment, AnyError(LvDbError::notOpened()));
        return;
    }
    if (!content.isEmpty()) {
        // The attachments go along only with a final commit; while editing continues, a file not
        // linked now may still be linked later.
        const QList<QUrl> files = commitment->isFinal ? attachments_ : QList<QUrl>();
        auto self = shared_from_this(); // a save holds the controller till it answers
        oneshotSink(store->saveNote(id, content, mtime, commitment->itemID, files)
                        .receiveOn(dispatch::DispatchQueue::main()),
                    [self, commitment, id, content, mtime](const std::optional<QString>& saved,
                                                           const std::optional<AnyError>& error) {
                        self->saveDone(commitment, id, content, mtime,
                                       saved ? Result<QString, AnyError>::success(*saved)
                                             : Result<QString, AnyError>::failure(*error));
                    });
        return;
    }
    if (!commitment->isFinal) {
        // Typing pauses never delete a note; only the end of editing does.
        complete(commitment, std::nullopt);
        return;
    }
    autoSave_.remove(id);
    // Unlike a save, a deletion doesn't keep the model alive. If the model is gone by the time of
    // the answer, releasing the commitment answers its caller with a cancellation.
    std::weak_ptr<NoteEditorModel> weak = weak_from_this();
    oneshotSink(store->deleteNotes({id}).receiveOn(dispatch::DispatchQueue::main()),
                [weak, commitment, id](const std::optional<Void>&, const std::optional<AnyError>& error) {
                    const auto self = weak.lock();
                    if (error)
                        AppLog::error(QStringLiteral("[NoteEditor] Failed to delete empty note: ") + id +
                                      QStringLiteral(", ") + error->description());
                    else if (self && self->delegate_)
                        self->delegate_->noteRemoved(id);
                    if (self)
                        self->complete(commitment, error);
                });
}

void NoteEditorModel::saveDone(const std::shared_ptr<Commitment>& commitment, const QString& id,
                               const QString& content, const QDateTime& mtime,
                               const Result<QString, AnyError>& outcome) {
    if (outcome.isSuccess()) {
        // Takes the time of the text sent, not the note's current one, so that text typed during
        // the save isn't taken for stored.
        autoSave_.settleAfterSave(id, mtime);
        const QString savedID = outcome.value();
        // Must come before complete(), which may start the final round at once and would use the
        // old ID.
        if (!savedID.isEmpty() && savedID != id)
            reidentify(commitment, savedID);
        // Another note may be open by now, so the editing state changes only if it still belongs
        // to the saved note. If "ab" was sent and "abc" is shown when the answer comes, the note
        // stays dirty.
        if (editingNote_ && editingNote_->id == id && !savedID.isEmpty() && savedID != id) {
            editingNote_->id = savedID;
            if (delegate_)
                delegate_->noteIDChanged(id, savedID);
        } else if (editingNote_ && editingNote_->id == id && text_ == content) {
            isDirty_ = false;
        }
        complete(commitment, std::nullopt);
        return;
    }
    AppLog::error(QStringLiteral("[NoteEditor] Failed to save note: ") + id + QStringLiteral(", error: ") +
                  outcome.error().description());
    // The dirty flag and the crash copy are left as they are, so the text can be committed again
    // or restored.
    complete(commitment, outcome.error());
}

// A final commit merged into a new note's first save goes on under the stored
// ID: under the old one the store would make a second note.
void NoteEditorModel::reidentify(const std::shared_ptr<Commitment>& commitment, const QString& savedID) {
    if (commitments_.value(commitment->id) == commitment)
        commitments_.remove(commitment->id);
    commitment->id = savedID;
    // An entry already under the stored ID is kept; complete() compares entries before removing,
    // so it won't drop that one by mistake.
    if (!commitments_.contains(savedID))
        commitments_.insert(savedID, commitment);
}

void NoteEditorModel::complete(const std::shared_ptr<Commitment>& commitment,
                               const std::optional<AnyError>& error) {
    // Example: "ab" is being saved when a final commit brings "abc". Once "ab" is stored, the flag
    // is cleared so this happens once, "abc" is saved as final, and only then do both callers
    // hear. After an error there is no second round.
    if (!error && commitment->needFinalCommit) {
        commitment->needFinalCommit = false;
        commitment->isFinal = true;
        commitNote(commitment);
        return;
    }
    commitment->completed = true;
    // Removed before the promise is answered, so a commit made from the answer starts afresh
    // instead of joining a finished one.
    if (commitments_.value(commitment->id) == commitment)
        commitments_.remove(commitment->id);
    commitment->promise(error ? Commit::Outcome::failure(*error) : Commit::Outcome::success(Void()));
}

std::optional<NoteEditorModel::Commit> NoteEditorModel::commitment(const QString& id) const {
    const auto inFlight = commitments_.value(id);
    return inFlight ? inFlight->publisher : std::nullopt;
}

// With the dirty flag cleared, a following commit has nothing to save. A save already in flight
// isn't stopped.
void NoteEditorModel::discardChanges() {
    isDirty_ = false;
    if (editingNote_)
        autoSave_.remove(editingNote_->id);
    releaseAttachments();
}

// The list is emptied even when no store could be asked, so a second call does nothing.
void NoteEditorModel::releaseAttachments() {
    if (attachments_.isEmpty())
        return;
    // Only the store knows which files the stored note links to; without it every
    // file stays, as one of them may be the only copy of an attachment still linked.
    const auto store = store_.lock();
    if (editingNote_ && store)
        store->removeUnusedAttachments(attachments_, editingNote_->id);
    attachments_.clear();
}

} // namespace lv
