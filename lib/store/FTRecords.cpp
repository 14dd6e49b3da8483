/*
 * Maps the two kinds of full-text index rows to and from database columns. Each encode appends its
 * own columns and then the shared text through encodeBase; each decode checks the required
 * columns, throwing when one is absent, and then fills the shared text through decodeBase.
 * Rectangles and colours travel as text, through helpers that write and read the same form.
 * Optional or unreadable values fall back to empty ones instead of failing the row.
 */
#include "lib/store/FTAnnotation.h"
#include "lib/store/FTContent.h"
#include "lib/store/LvDbError.h"

#include <charconv>
#include <cmath>

namespace lv {

namespace {

// Only an absent value throws; an empty string is present and passes. The message names the
// column, which tells a reader of the log which one the query left out.
QString required(const sqlite::Row& row, const QString& column) {
    auto value = row.string(column);
    if (!value)
        throw LvDbError::unexpected(QStringLiteral("[FTS] Row without ") + column);
    return *value;
}

qint64 requiredInt(const sqlite::Row& row, const QString& column) {
    auto value = row.int64(column);
    if (!value)
        throw LvDbError::unexpected(QStringLiteral("[FTS] Row without ") + column);
    return *value;
}

// Absent text is stored as NULL and empty text as an empty string, so decode can tell the two
// apart.
sqlite::Value optionalText(const std::optional<QString>& text) {
    return text ? sqlite::Value(*text) : sqlite::Value(std::monostate{});
}

// Plain decimal, at most four fraction digits (rounded half to even on the exact
// binary value), no trailing zeros, "." whatever LC_NUMERIC says.
QString number(double value) {
    // Infinity and NaN would print as words, which have no place in a stored rectangle, so they
    // become 0.
    if (!std::isfinite(value))
        return QStringLiteral("0");
    // The largest double has 309 digits before the point; with a sign, the point and four fraction
    // digits that makes 315 characters, so the buffer holds any finite value.
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    if (ec != std::errc())
        return QStringLiteral("0");
    std::string text(buffer, end);
    // Zeros are stripped only behind a point, since "100" would otherwise shrink to "1". 12.5
    // prints as "12.5000" and ends as "12.5"; 3 prints as "3.0000", becomes "3." and ends as "3".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    // A tiny negative such as -0.00001 rounds to "-0.0000" and is stripped to "-0"; it is stored
    // like any other zero.
    if (text == "-0")
        text = "0";
    return QString::fromStdString(text);
}

// The inverse of number(), also independent of the locale. The whole piece must parse: "12x" gives
// 0, not 12.
double numberFrom(const QString& piece) {
    const QByteArray bytes = piece.toUtf8();
    double value = 0;
    const auto [end, ec] = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value);
    if (ec != std::errc() || end != bytes.constData() + bytes.size())
        return 0;
    return value;
}

} // namespace

void FTRecord::decodeBase(const sqlite::Row& row) {
    snippet = row.string(FTColumn::snippet).value_or(QString());
    fulltext = row.string(FTColumn::fulltext).value_or(QString());
}

// Both encode methods call this last, after their own columns.
void FTRecord::encodeBase(sqlite::Columns& columns) const {
    columns.emplace_back(FTColumn::fulltext, fulltext);
}

FTContent::FTContent(QString id, DbDocTypeConst kind, QString parent, QString text, double time)
    : FTRecord(std::move(text), QString()), docId(std::move(id)), docType(std::move(kind)),
      parentId(std::move(parent)), mtime(time) {}

FTContent FTContent::decode(const sqlite::Row& row) {
    const auto time = row.real(FTColumn::mtime);
    if (!time)
        throw LvDbError::unexpected(QStringLiteral("[FTS] Row without ") + FTColumn::mtime);
    // The text starts empty and decodeBase fills it in, so a row without text still decodes, while
    // a missing id, type or parent throws.
    FTContent content(required(row, FTColumn::docId), DbDocTypeConst(required(row, FTColumn::docType)),
                      required(row, FTColumn::parentId), QString(), *time);
    content.decodeBase(row);
    return content;
}

void FTContent::encode(sqlite::Columns& columns) const {
    columns.emplace_back(FTColumn::docId, docId);
    columns.emplace_back(FTColumn::docType, docType.rawValue);
    columns.emplace_back(FTColumn::parentId, parentId);
    columns.emplace_back(FTColumn::mtime, mtime);
    encodeBase(columns);
}

// docId, parentId and index keep their defaults here; they have to be set before the row is
// encoded if it is to belong to a document.
FTAnnotation::FTAnnotation(QString type_, qint64 pageIndex_, qint64 indexInPage_,
                           std::optional<QDateTime> mtime_, std::optional<QString> userName_, QRectF bounds_,
                           std::optional<QString> contents_, std::optional<QString> related_, DbColor color_)
    : type(std::move(type_)), mtime(std::move(mtime_)), userName(std::move(userName_)),
      contents(std::move(contents_)), related(std::move(related_)), bounds(bounds_), color(color_) {
    pageIndex = pageIndex_;
    indexInPage = indexInPage_;
    // Composed from the members, not the parameters, whose strings have already been moved away.
    // Later changes to the author, note or marked text don't update it.
    fulltext = composeFulltext(userName, contents, related);
}

// Author "Ann", note "See p. 3" and marked text "abc" give four lines: "Ann:", "See p. 3", the
// dashes and "abc". Each separator is added only when something precedes it, so marked text alone
// stands without dashes.
QString FTAnnotation::composeFulltext(const std::optional<QString>& userName,
                                      const std::optional<QString>& contents,
                                      const std::optional<QString>& related) {
    QString text;
    // Unlike the other two parts, a name that is present but empty still counts and leaves a lone
    // ":".
    if (userName)
        text += *userName + u':';
    if (contents && !contents->isEmpty()) {
        if (!text.isEmpty())
            text += u'\n';
        text += *contents;
    }
    if (related && !related->isEmpty()) {
        if (!text.isEmpty())
            text += QStringLiteral("\n----------\n");
        text += *related;
    }
    return text;
}

FTAnnotation FTAnnotation::decode(const sqlite::Row& row) {
    FTAnnotation a;
    // Not required: a query that doesn't select the rowid leaves it unset.
    a.rowId = row.int64(FTColumn::rowid);
    a.docId = required(row, FTColumn::docId);
    a.parentId = required(row, FTColumn::parentId);
    a.index = requiredInt(row, FTColumn::index);
    a.type = required(row, FTColumn::type);
    a.pageIndex = requiredInt(row, FTColumn::pageIndex);
    a.indexInPage = requiredInt(row, FTColumn::indexInPage);
    // -1 is the mark encode writes for no date. A missing column also leaves the date unset.
    if (const auto seconds = row.int64(FTColumn::mtime); seconds && *seconds != -1)
        a.mtime = QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC);
    a.userName = row.string(FTColumn::userName);
    a.contents = row.string(FTColumn::contents);
    a.related = row.string(FTColumn::related);
    const sqlite::Value* bounds = row.value(FTColumn::bounds);
    // A missing or malformed rectangle becomes an empty one, and likewise a colour the default
    // one, so damaged decoration doesn't make the annotation unreadable.
    a.bounds = bounds ? FTColumnForm::rectFromValue(*bounds).value_or(QRectF()) : QRectF();
    const sqlite::Value* color = row.value(FTColumn::color);
    a.color = color ? FTColumnForm::colorFromValue(*color).value_or(DbColor{}) : DbColor{};
    // The stored text is taken as it is, not composed again from the parts.
    a.decodeBase(row);
    return a;
}

// The row id is left out; didInsert records it once the database has assigned one.
void FTAnnotation::encode(sqlite::Columns& columns) const {
    columns.emplace_back(FTColumn::docId, docId);
    columns.emplace_back(FTColumn::parentId, parentId);
    columns.emplace_back(FTColumn::index, index);
    columns.emplace_back(FTColumn::type, type);
    columns.emplace_back(FTColumn::pageIndex, pageIndex);
    columns.emplace_back(FTColumn::indexInPage, indexInPage);
    // Whole seconds, truncated toward zero; -1 for no date.
    columns.emplace_back(FTColumn::mtime, mtime ? mtime->toMSecsSinceEpoch() / 1000 : qint64(-1));
    columns.emplace_back(FTColumn::userName, optionalText(userName));
    columns.emplace_back(FTColumn::contents, optionalText(contents));
    columns.emplace_back(FTColumn::related, optionalText(related));
    columns.emplace_back(FTColumn::bounds, FTColumnForm::rectText(bounds));
    columns.emplace_back(FTColumn::color, FTColumnForm::colorText(color));
    encodeBase(columns);
}

namespace FTColumnForm {

QString rectText(const QRectF& rect) {
    // Normalizing makes width and height non-negative while covering the same area: x 10 with
    // width -4 is written as x 6 with width 4.
    const QRectF r = rect.normalized();
    return number(r.x()) + u' ' + number(r.y()) + u' ' + number(r.width()) + u' ' + number(r.height());
}

std::optional<QRectF> rectFromValue(const sqlite::Value& value) {
    const auto* text = std::get_if<QString>(&value);
    if (!text)
        return std::nullopt;
    const QStringList pieces = text->split(u' ', Qt::SkipEmptyParts);
    // A wrong number of pieces rejects the whole text, but a piece that isn't a number only turns
    // that one field into 0. Repeated spaces are ignored.
    if (pieces.size() != 4)
        return std::nullopt;
    return QRectF(numberFrom(pieces[0]), numberFrom(pieces[1]), numberFrom(pieces[2]), numberFrom(pieces[3]));
}

QString colorText(const DbColor& color) {
    return color.hexString();
}

// Anything but text, NULL included, gives no colour; decode then uses the default.
std::optional<DbColor> colorFromValue(const sqlite::Value& value) {
    const auto* text = std::get_if<QString>(&value);
    if (!text)
        return std::nullopt;
    return DbColor::fromHexString(*text);
}

} // namespace FTColumnForm

} // namespace lv
