#pragma once

#include "lib/records/DbDocTypeConst.h"
#include "lib/store/FTRecord.h"

namespace lv {

// A row of "document": the text of one attached file or note.
class FTContent : public FTRecord {
public:
    static inline const QString table = QStringLiteral("document");

    QString docId;
    DbDocTypeConst docType;
    QString parentId;
    // Seconds since 1970, with fraction.
    double mtime = 0;

    FTContent(QString docId, DbDocTypeConst docType, QString parentId, QString fulltext, double mtime);

    static QString tableName() { return table; }
    // Throws LvDbError::unexpected for a row without one of the four own columns.
    static FTContent decode(const sqlite::Row& row);
    void encode(sqlite::Columns& columns) const;
};

} // namespace lv
