/*
 * Keeps a copy of a note's text on disk, one JSON file per note in a folder per library, so that
 * edits can be brought back if they were not saved. write() replaces the file while editing goes
 * on, restorable() offers its record when it is newer than the stored note, and settleAfterSave()
 * clears it once the saved note has caught up. An object whose folder is empty stays usable: its
 * writes fail, its reads find nothing and its removals do nothing.
 */
#include "app/component/noteeditor/NoteAutoSave.h"

#include "app/util/AppGlobals.h"
#include "app/util/AppLog.h"
#include "lib/store/LvDb.h"
#include "lib/util/LvUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>

namespace lv {
namespace {

// 2001-01-01 00:00:00 UTC in milliseconds since 1970.
constexpr qint64 referenceDateMs = 978307200000;

// These names are the file format: decode() requires all four, so renaming one makes records
// already on disk count as damaged.
const QString keyID = QStringLiteral("id");
const QString keyModifyTime = QStringLiteral("modifyTime");
const QString keyContent = QStringLiteral("content");
const QString keyItemID = QStringLiteral("itemID");

// A damaged record is never removed here: it may be the only copy of text.
void reportDamaged(const QString& path, const QString& error) {
    AppLog::warn(QStringLiteral("[NoteEditor] AutoSavedNote unreadable, kept: ") + path +
                 QStringLiteral(", ") + error);
}

} // namespace

QByteArray AutoSavedNote::encode() const {
    QJsonObject o;
    o.insert(keyID, id);
    // Stored as seconds since the reference date, with milliseconds as the fraction: 978307201500
    // ms is written as 1.5.
    o.insert(keyModifyTime, double(modifyTime.toMSecsSinceEpoch() - referenceDateMs) / 1000.0);
    o.insert(keyContent, content);
    o.insert(keyItemID, itemID);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Accepts a record whole or not at all. A missing key reads as an undefined value, which fails the
// type checks just as a wrong type does.
std::optional<AutoSavedNote> AutoSavedNote::decode(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue id = o.value(keyID), time = o.value(keyModifyTime), content = o.value(keyContent),
                     item = o.value(keyItemID);
    if (!id.isString() || !time.isDouble() || !content.isString() || !item.isString() ||
        !std::isfinite(time.toDouble()))
        return std::nullopt;
    AutoSavedNote note;
    note.id = id.toString();
    // Rounded, since seconds times 1000 may land just under a whole millisecond and cutting it
    // would make the record look older.
    note.modifyTime =
        QDateTime::fromMSecsSinceEpoch(referenceDateMs + std::llround(time.toDouble() * 1000.0), Qt::UTC);
    note.content = content.toString();
    note.itemID = item.toString();
    return note;
}

// An empty result means no autosave for this library. A uuid of ".." is refused because the path
// would then lead out of note_autosave, to the support folder itself.
QString NoteAutoSave::folderFor(const QString& libraryUuid) {
    const QString support = appSupportDirectory();
    // Without the uuid every library would share one folder again.
    if (support.isEmpty() || libraryUuid.isEmpty() || libraryUuid.contains(u'/') || libraryUuid == u"." ||
        libraryUuid == u"..")
        return {};
    return support + QStringLiteral("/note_autosave/") + libraryUuid;
}

QString NoteAutoSave::folderFor(const LvDb& library) {
    return folderFor(library.uuid());
}

NoteAutoSave::NoteAutoSave(QString folder) : folder_(std::move(folder)) {
    if (folder_.isEmpty())
        return;
    // A result that tests true means failure here. Clearing the folder turns the object off, so
    // later calls stop at fileFor().
    if (LvUtil::ensureDirectory(folder_)) {
        AppLog::error(QStringLiteral("[NoteEditor] No autosave folder: ") + folder_);
        folder_.clear();
    }
}

// An empty path is the common sign for "no file", and write(), read() and remove() each check for
// it before touching the disk.
QString NoteAutoSave::fileFor(const QString& noteID) const {
    // The ID names the file: one that could leave the folder names none.
    if (folder_.isEmpty() || noteID.isEmpty() || noteID.contains(u'/') || noteID.contains(QChar(0)) ||
        noteID == u"." || noteID == u"..")
        return {};
    return folder_ + u'/' + noteID + QStringLiteral(".json");
}

NoteAutoSave::WriteResult NoteAutoSave::write(const AutoSavedNote& record) const {
    // Returns before the file is touched, so an empty text does not overwrite an earlier record.
    if (record.content.isEmpty())
        return WriteResult::skippedEmpty;
    const QString path = fileFor(record.id);
    if (path.isEmpty())
        return WriteResult::failed;
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failure at any
    // of the three steps leaves the previous record as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(record.encode()) < 0 || !file.commit()) {
        AppLog::warn(QStringLiteral("[NoteEditor] Failed to autosave note: ") + record.id +
                     QStringLiteral(", ") + file.errorString());
        return WriteResult::failed;
    }
    return WriteResult::written;
}

NoteAutoSave::ReadResult NoteAutoSave::read(const QString& noteID) const {
    ReadResult result;
    const QString path = fileFor(noteID);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return result;
    QFile file(path);
    // Set ahead of the checks: from here on a file exists, and both early returns below report it
    // as damaged, with the reason in error, instead of missing.
    result.status = ReadStatus::damaged;
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    result.record = AutoSavedNote::decode(file.readAll());
    if (!result.record) {
        result.error = QStringLiteral("not an autosave record");
        return result;
    }
    result.status = ReadStatus::ok;
    return result;
}

// Tells the editor whether there is newer text than the stored note. A damaged record is logged
// and passed on as such, so the caller can tell it from none.
NoteAutoSave::ReadResult NoteAutoSave::restorable(const QString& noteID,
                                                  const QDateTime& storedModifyAt) const {
    ReadResult result = read(noteID);
    if (result.status == ReadStatus::damaged) {
        reportDamaged(fileFor(noteID), result.error);
        return result;
    }
    // The record must be strictly newer: with equal times the stored note wins and the result
    // reads as missing. The file itself stays on disk.
    if (result.status == ReadStatus::ok && !(result.record->modifyTime > storedModifyAt)) {
        result.status = ReadStatus::missing;
        result.record.reset();
        return result;
    }
    if (result.record)
        AppLog::info(QStringLiteral("[NoteEditor] AutoSavedNote restored: ") + noteID +
                     QStringLiteral(", modifyTime: ") +
                     result.record->modifyTime.toString(Qt::ISODateWithMs));
    return result;
}

// Counterpart of restorable(), to be called with the time of the note just saved. A record of the
// same time or older is deleted, as restorable() would turn it down anyway.
NoteAutoSave::AfterSave NoteAutoSave::settleAfterSave(const QString& noteID,
                                                      const QDateTime& savedMtime) const {
    const ReadResult r = read(noteID);
    switch (r.status) {
    case ReadStatus::missing:
        return AfterSave::nothing;
    case ReadStatus::damaged:
        reportDamaged(fileFor(noteID), r.error);
        return AfterSave::keptDamaged;
    case ReadStatus::ok:
        break;
    }
    // Newer text was autosaved after the state that was saved, so deleting it would lose those
    // edits.
    if (r.record->modifyTime > savedMtime) {
        AppLog::info(QStringLiteral("[NoteEditor] AutoSaved is newer than commited."));
        return AfterSave::keptNewer;
    }
    remove(noteID);
    return AfterSave::removed;
}

// Deletes without looking at the record's time or condition; settleAfterSave() makes those checks
// before it calls this.
void NoteAutoSave::remove(const QString& noteID) const {
    const QString path = fileFor(noteID);
    if (!path.isEmpty())
        QFile::remove(path);
}

} // namespace lv
