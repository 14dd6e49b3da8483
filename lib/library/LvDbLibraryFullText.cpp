#include "lib/library/LvDbLibrary.h"

#include "lib/library/LvDbLibraryDetail.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/records/NoteContent.h"
#include "lib/store/DbQuery.h"
#include "lib/store/FullTextProvider.h"
#include "lib/util/LvLibLogger.h"

namespace lv {

using namespace librarydetail;

void LvDbLibrary::openFullTextIndex() {
    if (!ftsProvider_)
        return;
    ftsProvider_->openIndex(libraryUrl_);
    auto db = database();
    if (!db)
        return;
    QStringList ids;
    try {
        ids = DbQuery::executeForSelectOnlyId(
            DbQuery::whereDocumentType(DbQuery::selectOnlyId().from(*db), DbDocTypeConst::tpNote));
    } catch (const std::exception&) {
        return; // a failing query skips the check
    }
    for (const QString& id : ids)
        checkNote(id, *db);
}

void LvDbLibrary::checkNote(const QString& noteId, docdb::Database& db) {
    const auto doc = db.document(noteId);
    if (!doc)
        return;
    const QString item = doc->string(DbDocKeyConst::noteItem.rawValue).value_or(QString());
    const QString plainText = doc->string(DbDocKeyConst::notePlainText.rawValue).value_or(QString());
    if (!plainText.isEmpty()) {
        if (ftsProvider_->readContents(noteId))
            return;
        if (ftsProvider_->dbQueue())
            ftsProvider_->submitIndexText(noteId, DbDocTypeConst::tpNote, item, plainText);
        return;
    }
    logInfo(QStringLiteral("[LvDb] Note(") + noteId + QStringLiteral(") will be upgraded and re-index"));
    const NoteContent content =
        NoteContent::parse(doc->string(DbDocKeyConst::noteMarkdown.rawValue).value_or(QString()));
    LvMutableDoc edit(doc->toMutable());
    content.write(edit);
    try {
        apSave(db, edit, true);
    } catch (const std::exception&) {
        return;
    }
    // Indexed now: the change listener is not installed yet and would not see the save.
    if (ftsProvider_->dbQueue())
        ftsProvider_->submitIndexText(noteId, DbDocTypeConst::tpNote, item,
                                      content.plainText.isEmpty() ? content.md : content.plainText);
}

void LvDbLibrary::updateFullText(const docdb::Database& db, const QStringList& ids) {
    if (!ftsProvider_)
        return;
    QStringList deleted;
    for (const QString& id : ids) {
        std::optional<docdb::Document> doc;
        try {
            doc = db.readDocument(id);
        } catch (const std::exception&) {
            if (!db.isOpen())
                return; // closed meanwhile: nothing to index, nothing to log per id
            continue;
        }
        if (!doc)
            continue;
        const QString kind = doc->string(DbDocKeyConst::type.rawValue).value_or(QString());
        if (kind == DbDocTypeConst::tpNote) {
            const QString item = doc->string(DbDocKeyConst::noteItem.rawValue).value_or(QString());
            QString text = doc->string(DbDocKeyConst::notePlainText.rawValue).value_or(QString());
            if (text.isEmpty())
                text = doc->string(DbDocKeyConst::noteMarkdown.rawValue).value_or(QString());
            ftsProvider_->submitIndexText(id, DbDocTypeConst::tpNote, item, text);
        } else if (kind == DbDocTypeConst::tpDeleted) {
            deleted << id;
        }
    }
    if (!deleted.isEmpty())
        ftsProvider_->deleteContent(deleted);
}

} // namespace lv
