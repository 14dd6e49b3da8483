#pragma once

#include "platform/sqlite/Value.h"

#include <QString>

namespace lv {

// Column names of the full-text index's tables, and "snippet", the excerpt
// column that only search queries add.
namespace FTColumn {
inline const QString snippet = QStringLiteral("snippet");
inline const QString fulltext = QStringLiteral("fulltext");
inline const QString docId = QStringLiteral("docId");
inline const QString docType = QStringLiteral("docType");
inline const QString parentId = QStringLiteral("parentId");
inline const QString index = QStringLiteral("index");
inline const QString type = QStringLiteral("type");
inline const QString pageIndex = QStringLiteral("pageIndex");
inline const QString indexInPage = QStringLiteral("indexInPage");
inline const QString mtime = QStringLiteral("mtime");
inline const QString userName = QStringLiteral("userName");
inline const QString contents = QStringLiteral("contents");
inline const QString related = QStringLiteral("related");
inline const QString bounds = QStringLiteral("bounds");
inline const QString color = QStringLiteral("color");
inline const QString rowid = QStringLiteral("rowid");
} // namespace FTColumn

// What both rows of the full-text index carry: the indexed text and, for a row
// that a search fetched, its excerpt.
class FTRecord {
public:
    QString fulltext;
    // Only rows fetched by a search have one; never written.
    QString snippet;

protected:
    FTRecord() = default;
    FTRecord(QString text, QString excerpt) : fulltext(std::move(text)), snippet(std::move(excerpt)) {}
    // A missing column or NULL gives the empty text.
    void decodeBase(const sqlite::Row& row);
    void encodeBase(sqlite::Columns& columns) const;
};

} // namespace lv
