/*
 * Pins down the column forms of the full-text records: how rectangles, colours, times and absent
 * values are written to SQLite columns and read back. The tests work on rows and column lists
 * built in memory, so no database is opened. Text forms are checked first, then decoding and
 * encoding of annotations, the composed full text, and a round trip of a content record.
 */
#include "lib/store/FTAnnotation.h"
#include "lib/store/FTContent.h"
#include "lib/store/LvDbError.h"

#include <gtest/gtest.h>

#include <clocale>

namespace lv {
namespace {

using sqlite::Row;
using sqlite::Value;

// Builds a full annotation row in which only the three columns with special missing forms vary. It
// has no "related" or "snippet" column, so decoding it also shows that those two may be absent.
Row annotationRow(Value bounds, Value color, Value mtime) {
    std::vector<std::pair<QString, Value>> v{{QStringLiteral("rowid"), qint64(7)},
                                             {QStringLiteral("docId"), QStringLiteral("pdf")},
                                             {QStringLiteral("parentId"), QStringLiteral("it")},
                                             {QStringLiteral("fulltext"), QStringLiteral("x")},
                                             {QStringLiteral("index"), qint64(2)},
                                             {QStringLiteral("pageIndex"), qint64(3)},
                                             {QStringLiteral("indexInPage"), qint64(1)},
                                             {QStringLiteral("type"), QStringLiteral("Highlight")},
                                             {QStringLiteral("mtime"), mtime},
                                             {QStringLiteral("userName"), std::monostate{}},
                                             {QStringLiteral("contents"), QStringLiteral("note")},
                                             {QStringLiteral("bounds"), bounds},
                                             {QStringLiteral("color"), color}};
    return Row(std::move(v));
}

TEST(FTColumnForm, RectangleTextWhateverTheLocale) {
    // A locale with a decimal comma must not leak into the stored form.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // Numbers are rounded to four decimals without trailing zeros, so 0.123456 gives 0.1235 and
    // -0.00004 gives 0, not -0. A negative width is normalised: x 10 with width -4 becomes x 6
    // with width 4. NaN is written as 0.
    const std::pair<QRectF, const char*> cases[] = {
        {QRectF(10, 20.5, 100.25, 12), "10 20.5 100.25 12"}, {QRectF(0.123456, -1, 0, 0), "0.1235 -1 0 0"},
        {QRectF(0, 0, 1234.5, 1), "0 0 1234.5 1"},           {QRectF(10, 0, -4, 1), "6 0 4 1"},
        {QRectF(0.00004, -0.00004, 1e-9, 2), "0 0 0 2"},     {QRectF(std::nan(""), 1, 2, 3), "0 1 2 3"},
    };
    for (const auto& [rect, text] : cases)
        EXPECT_EQ(FTColumnForm::rectText(rect), QString::fromUtf8(text)) << text;
    // The locale belongs to the whole process, so it is put back before other tests run.
    std::setlocale(LC_NUMERIC, "C");

    // Reading needs text with exactly four fields, where repeated spaces count as one. A field
    // that is no number reads as 0 without spoiling the others, and "2,5" is such a field because
    // only a point is a decimal mark.
    const std::pair<Value, std::optional<QRectF>> reads[] = {
        {QStringLiteral("1  2 3 4"), QRectF(1, 2, 3, 4)}, {QStringLiteral("10 20 30"), std::nullopt},
        {QStringLiteral("1 x 3 4"), QRectF(1, 0, 3, 4)},  {QStringLiteral("1 2,5 3 4"), QRectF(1, 0, 3, 4)},
        {QStringLiteral("1 2 3 4 5"), std::nullopt},      {qint64(5), std::nullopt},
    };
    for (const auto& [value, rect] : reads)
        EXPECT_EQ(FTColumnForm::rectFromValue(value), rect);
}

TEST(FTColumnForm, ColourText) {
    // An opaque colour is written without its alpha digits.
    EXPECT_EQ(FTColumnForm::colorText(DbColor{1, 0, 0, 1}), QStringLiteral("#ff0000"));
    // Alpha 0.5 times 255 is 127.5, which is cut to 127, or 7f. Reading it back therefore gives
    // 127/255 and not exactly 0.5.
    EXPECT_EQ(FTColumnForm::colorText(DbColor{1, 0, 0, 0.5}), QStringLiteral("#ff00007f"));
    const auto half = FTColumnForm::colorFromValue(QStringLiteral("#ff00007f"));
    ASSERT_TRUE(half);
    EXPECT_DOUBLE_EQ(half->alpha, 127 / 255.0);
    // Colour names are not understood, and like NULL they give no colour, leaving the default to
    // the caller.
    EXPECT_FALSE(FTColumnForm::colorFromValue(QStringLiteral("red")));
    EXPECT_FALSE(FTColumnForm::colorFromValue(std::monostate{}));
}

TEST(FTAnnotation, DecodesMissingAndNullFormsToTheirDefaults) {
    // NULL bounds become an empty rectangle, a NULL colour opaque black, and an mtime of -1 means
    // that no time is known.
    const FTAnnotation a =
        FTAnnotation::decode(annotationRow(std::monostate{}, std::monostate{}, qint64(-1)));
    EXPECT_EQ(a.rowId, 7);
    EXPECT_EQ(a.bounds, QRectF());
    EXPECT_EQ(a.color, (DbColor{0, 0, 0, 1}));
    EXPECT_FALSE(a.mtime);
    EXPECT_FALSE(a.userName);
    EXPECT_EQ(a.contents, QStringLiteral("note"));
    EXPECT_EQ(a.snippet, QString());

    const FTAnnotation b = FTAnnotation::decode(
        annotationRow(QStringLiteral("1 2 3 4"), QStringLiteral("#00ff00"), qint64(1700000000)));
    EXPECT_EQ(b.bounds, QRectF(1, 2, 3, 4));
    EXPECT_EQ(b.color, (DbColor{0, 1, 0, 1}));
    EXPECT_EQ(b.mtime->toSecsSinceEpoch(), 1700000000);

    // NULL in a column has a default, but a row without the needed columns is an error and throws.
    EXPECT_THROW(FTAnnotation::decode(Row({{QStringLiteral("docId"), QStringLiteral("x")}})), LvDbError);
}

TEST(FTAnnotation, EncodesColumnsByNameWithMtimeInWholeSeconds) {
    FTAnnotation a(QStringLiteral("Text"), 1, 2, QDateTime::fromMSecsSinceEpoch(1700000000900), std::nullopt,
                   QRectF(0, 0, 1, 1), QStringLiteral("c"), std::nullopt, DbColor{});
    sqlite::Columns columns;
    a.encode(columns);
    QStringList names;
    for (const auto& [name, value] : columns)
        names << name;
    // The order matters to the checks below, which reach mtime as column 6 and userName as column
    // 7. The snippet is not among the written columns.
    EXPECT_EQ(names.join(u' '),
              QStringLiteral("docId parentId index type pageIndex indexInPage mtime userName "
                             "contents related bounds color fulltext"));
    // The 900 milliseconds are cut off, not rounded up to the next second.
    EXPECT_EQ(std::get<qint64>(columns[6].second), 1700000000);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(columns[7].second));
    a.mtime.reset();
    // Emptied so that column 6 below can only come from the second encode.
    columns.clear();
    a.encode(columns);
    // A missing time is written as -1, the same mark that decode turns back into no time.
    EXPECT_EQ(std::get<qint64>(columns[6].second), -1);
}

TEST(FTAnnotation, ComposedFulltext) {
    const std::optional<QString> none;
    struct Case {
        std::optional<QString> user, contents, related;
        const char* expected;
    };
    // A user name gives a line ending in a colon, even when it is empty, whereas empty contents
    // count as absent. The dashes appear only when something stands before the related text, so a
    // mark without user or contents is the bare text.
    const Case cases[] = {
        {QStringLiteral("Ann"), QStringLiteral("check this"), QStringLiteral("Quantum effects"),
         "Ann:\ncheck this\n----------\nQuantum effects"},
        {none, none, QStringLiteral("only marked"), "only marked"},
        {QString(), none, none, ":"},
        {none, QString(), QStringLiteral("x"), "x"},
        {QStringLiteral("Bo"), none, QStringLiteral("y"), "Bo:\n----------\ny"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FTAnnotation::composeFulltext(c.user, c.contents, c.related), QString::fromUtf8(c.expected))
            << c.expected;
}

TEST(FTContent, RoundTripThroughColumns) {
    FTContent c(QStringLiteral("n1"), DbDocTypeConst::tpNote, QString(), QStringLiteral("text"), 1.5);
    sqlite::Columns columns;
    c.encode(columns);
    std::vector<std::pair<QString, Value>> values(columns.begin(), columns.end());
    // The snippet is added by hand because encode does not write it, as the loop at the end
    // confirms; decode takes it from the row when it is there.
    values.emplace_back(QStringLiteral("snippet"), QStringLiteral("<b>text</b>"));
    const FTContent back = FTContent::decode(Row(values));
    EXPECT_EQ(back.docId, QStringLiteral("n1"));
    EXPECT_EQ(back.docType, DbDocTypeConst::tpNote);
    EXPECT_EQ(back.parentId, QString());
    // Here mtime is a fractional number that survives unchanged, unlike the whole seconds of an
    // annotation.
    EXPECT_EQ(back.mtime, 1.5);
    EXPECT_EQ(back.fulltext, QStringLiteral("text"));
    EXPECT_EQ(back.snippet, QStringLiteral("<b>text</b>"));
    for (const auto& [name, value] : columns)
        EXPECT_NE(name, QStringLiteral("snippet"));
}

} // namespace
} // namespace lv
