#pragma once

// The note editor's state and its commits to the library, without widgets: the
// note being edited, whether it holds unsaved text, its crash copy, and the saves
// and deletions in flight, merged per note.

#include "app/component/noteeditor/NoteAutoSave.h"
#include "lib/store/AnyError.h"
#include "lib/util/EnhancedFuture.h"
#include "lib/util/Result.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lv {

class LvDbStore;
struct DbNote;

// Receives what happens to the edited note; the notes list is one.
class NoteEditorDelegate {
public:
    virtual ~NoteEditorDelegate() = default;
    virtual void noteSaved(const QString& id, const QString& content, const std::optional<QUrl>& firstImage,
                           const QDateTime& modifyAt) = 0;
    virtual void noteRemoved(const QString& id) = 0;
    virtual void noteIDChanged(const QString& from, const QString& to) = 0;
    virtual bool containsNote(const QString& id) const = 0;
    // After a failed save: select the note's row and scroll to it, when listed.
    virtual void revealNote(const QString& id) = 0;
};

class NoteEditorModel : public std::enable_shared_from_this<NoteEditorModel> {
public:
    struct NoteObject {
        QString id;
        QString content;
        QDateTime modifyAt;
        QString itemID;
        QStringList attachments;
        static std::optional<NoteObject> from(const std::optional<DbNote>& note);
    };
    using Commit = EnhancedFuture<Void, AnyError>;

    // The store is held weakly: once the library closes, commits fail and keep
    // the note dirty.
    static std::shared_ptr<NoteEditorModel> create(const std::shared_ptr<LvDbStore>& store);
    // For a store that is gone already, and for tests of that case.
    NoteEditorModel(std::weak_ptr<LvDbStore> store, NoteAutoSave autoSave, QString attachmentDir);

    void setDelegate(NoteEditorDelegate* delegate) { delegate_ = delegate; }

    // Opens a note (or none): the editor is clean unless a newer autosaved text
    // replaces the stored one.
    void open(std::optional<NoteObject> note);
    // The text the view shows now, typed at the given time.
    void textDidChange(const QString& text, const QDateTime& now = QDateTime::currentDateTimeUtc());
    // Writes the crash copy of the editing note, stamped with the given time.
    NoteAutoSave::WriteResult autoSave(const QDateTime& now = QDateTime::currentDateTimeUtc());

    // Saves the editing note when it holds unsaved text; a final commit deletes
    // an emptied note and lets the store drop unlinked attachments. Completes on
    // the main queue.
    Commit commitEditingNote(bool isFinal);
    // The quit's last word: every editor with a note open writes its crash copy
    // and commits finally; `done` runs on the main queue once all have answered.
    static void commitEveryEditorFinally(std::function<void()> done);
    void discardChanges();
    // A file copied into the attachment folder for the editing note: kept while
    // its text links to it, removed by the final commit or a discard otherwise.
    void addAttachment(const QUrl& file) { attachments_.append(file); }
    const QList<QUrl>& attachments() const { return attachments_; }

    const std::optional<NoteObject>& editingNote() const { return editingNote_; }
    QString text() const { return text_; }
    bool isDirty() const { return isDirty_; }
    bool isCommitting(const QString& id) const { return commitments_.contains(id); }
    // The commit of the note in flight, if any.
    std::optional<Commit> commitment(const QString& id) const;
    const NoteAutoSave& autoSaves() const { return autoSave_; }
    QString attachmentDir() const { return attachmentDir_; }

private:
    struct Commitment;
    std::optional<QUrl> firstImage(const QString& markdown) const;
    void updateEditingNote(const QString& content, const QDateTime& modifyAt);
    void commitNote(const std::shared_ptr<Commitment>& commitment);
    void saveDone(const std::shared_ptr<Commitment>& commitment, const QString& id, const QString& content,
                  const QDateTime& mtime, const Result<QString, AnyError>& outcome);
    void reidentify(const std::shared_ptr<Commitment>& commitment, const QString& savedID);
    void complete(const std::shared_ptr<Commitment>& commitment, const std::optional<AnyError>& error);
    void releaseAttachments();
    // Editors with a note open, for the quit; main thread only.
    static std::vector<std::weak_ptr<NoteEditorModel>>& liveEditors();

    std::weak_ptr<LvDbStore> store_;
    NoteAutoSave autoSave_;
    QString attachmentDir_;
    NoteEditorDelegate* delegate_ = nullptr;
    std::optional<NoteObject> editingNote_;
    QString text_;
    bool isDirty_ = false;
    QList<QUrl> attachments_;
    QHash<QString, std::shared_ptr<Commitment>> commitments_;
};

} // namespace lv
