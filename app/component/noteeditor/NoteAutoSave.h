#pragma once

// The crash copy of a note's unsaved text: one small JSON record per note in a
// folder of its own library, written after typing pauses and read when the note
// opens again. Everything runs synchronously on the caller's thread.

#include <QDateTime>
#include <QString>

#include <optional>

namespace lv {

class LvDb;

// The record on disk: compact JSON of "id", "modifyTime" (seconds since
// 2001-01-01 00:00 UTC, fraction kept), "content" and "itemID".
struct AutoSavedNote {
    QString id;
    QDateTime modifyTime;
    QString content;
    QString itemID;

    QByteArray encode() const;
    // None when a member is missing or of another type, or the bytes are not JSON.
    static std::optional<AutoSavedNote> decode(const QByteArray& bytes);
};

class NoteAutoSave {
public:
    // "note_autosave/<library uuid>" under the application support folder: each
    // library has its own, so one library never restores another's notes. Empty
    // when the support folder or the uuid is unknown.
    static QString folderFor(const QString& libraryUuid);
    static QString folderFor(const LvDb& library);

    // Makes sure the folder exists (a file in its place is replaced); a failure
    // leaves the object without a folder, and every write then fails.
    explicit NoteAutoSave(QString folder);

    QString folder() const { return folder_; }
    bool isValid() const { return !folder_.isEmpty(); }
    // "<note id>.json"; empty for an ID that is not a plain file name.
    QString fileFor(const QString& noteID) const;

    enum class WriteResult { written, skippedEmpty, failed };
    // An empty text writes nothing and leaves an earlier record alone; the file is
    // replaced whole or not at all.
    WriteResult write(const AutoSavedNote& record) const;

    enum class ReadStatus { missing, damaged, ok };
    struct ReadResult {
        ReadStatus status = ReadStatus::missing;
        std::optional<AutoSavedNote> record;
        QString error; // why a damaged record could not be read
    };
    ReadResult read(const QString& noteID) const;

    // The record to open instead of the stored note: only one strictly newer than
    // the stored modification time. A damaged record is reported and kept.
    ReadResult restorable(const QString& noteID, const QDateTime& storedModifyAt) const;

    enum class AfterSave { nothing, removed, keptNewer, keptDamaged };
    // After a successful save at savedMtime: a record no newer than the save is
    // removed; a newer one stays, and so does a damaged one (reported), since it
    // may hold the only copy of text the save did not carry.
    AfterSave settleAfterSave(const QString& noteID, const QDateTime& savedMtime) const;

    // Errors are ignored: a record left behind is harmless and restores nothing
    // older than the stored note.
    void remove(const QString& noteID) const;

private:
    QString folder_;
};

} // namespace lv
