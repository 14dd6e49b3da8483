#pragma once

#include "lib/records/DbColor.h"
#include "lib/store/FTRecord.h"

#include <QDateTime>
#include <QRectF>

#include <optional>

namespace lv {

// A row of "annotation": the indexed form of one PDF annotation.
class FTAnnotation : public FTRecord {
public:
    static inline const QString table = QStringLiteral("annotation");

    std::optional<qint64> rowId;
    QString docId;
    QString parentId;
    qint64 index = 0;
    qint64 pageIndex = 0;
    qint64 indexInPage = 0;
    QString type;
    std::optional<QDateTime> mtime;
    std::optional<QString> userName;
    std::optional<QString> contents;
    std::optional<QString> related;
    QRectF bounds;
    DbColor color;

    // From a parsed annotation: ids empty, index 0, the full text composed of
    // author, note and marked text.
    FTAnnotation(QString type, qint64 pageIndex, qint64 indexInPage, std::optional<QDateTime> mtime,
                 std::optional<QString> userName, QRectF bounds, std::optional<QString> contents,
                 std::optional<QString> related, DbColor color);

    bool isType(const QString& typeName) const { return type == typeName; }

    static QString tableName() { return table; }
    // Throws LvDbError::unexpected for a row without one of the required columns.
    static FTAnnotation decode(const sqlite::Row& row);
    void encode(sqlite::Columns& columns) const;
    void didInsert(qint64 rowid) { rowId = rowid; }

    // "userName:" then the note, then "----------" and the marked text, each part
    // on its own line.
    static QString composeFulltext(const std::optional<QString>& userName,
                                   const std::optional<QString>& contents,
                                   const std::optional<QString>& related);

private:
    FTAnnotation() = default;
};

// The column forms of a rectangle ("x y width height", at most four fraction
// digits, whatever the locale) and of a colour (DbColor's hex text).
namespace FTColumnForm {
QString rectText(const QRectF& rect);
std::optional<QRectF> rectFromValue(const sqlite::Value& value);
QString colorText(const DbColor& color);
std::optional<DbColor> colorFromValue(const sqlite::Value& value);
} // namespace FTColumnForm

} // namespace lv
