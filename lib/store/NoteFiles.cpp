/*
 * Queries the note documents for their linked files and gathers the paths in a set, so a file
 * linked by several notes appears once.
 */
#include "lib/store/NoteFiles.h"

#include "lib/store/DbQuery.h"
#include "lib/util/PathText.h"

#include <QUrl>

namespace lv {

QString comparableNoteFilePath(const QString& path) {
    // Decoding comes first, so that a%2Fb is already a/b when normalizedPath sees it.
    return normalizedPath(QUrl::fromPercentEncoding(path.toUtf8()));
}

QSet<QString> filesLinkedByNotes(const docdb::Database& db) {
    QSet<QString> linked;
    const auto query = DbQuery::select(DbDocKeyConst::noteFiles)
                           .from(db)
                           .where(DbQuery::documentType(DbDocTypeConst::tpNote));
    for (const docdb::Result& row : query.execute())
        for (const QString& path : DbQuery::stringArray(row, 0))
            linked.insert(comparableNoteFilePath(path));
    return linked;
}

} // namespace lv
