/*
 * Pins down the field tables of DbItemAttributes and the text clean-up that goes with them. A
 * table of expected keys per document type drives the first test, which rebuilds each type's valid
 * set from its parts; the next tests cover sizes, unknown types and the names shown for one type
 * or a pair. The later tests feed dates, lists and author names through the normalizers, mostly as
 * maps from input to expected output, with the input printed on failure.
 */
#include "lib/records/DbItemAttributes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace lv {
namespace {

using K = DbDocKeyConst;
using T = DbItemDocType;

// Turns keys into their stored texts, in the same order, so that a comparison also checks order
// and a failure prints readable lists.
QStringList texts(const std::vector<DbDocKeyConst>& keys) {
    QStringList out;
    for (const auto& k : keys)
        out << k.rawValue;
    return out;
}

// One row of expectations. The key lists are compared as ordered lists, so a change of order in
// the library's tables fails the test just as a missing key does.
struct TypeCase {
    const char* code;
    const char* specific; // space separated, in order
    const char* authors;
};

// Every document type with its specific fields and author keys.
const TypeCase kTypes[] = {
    {"aw", "medium size", "au0 au4"},
    {"au", "genre medium duration series volume place isbn", "au0 au1 au2 au4"},
    {"bk", "edition distr series seriesno volumecnt volume pagecnt place isbn", "au0 au1 au2 au3 au4"},
    {"bks", "container edition distr series seriesno volumecnt volume page place isbn",
     "au0 au1 au2 au3 au4"},
    {"cs", "auth no container volume history", "au0 au2 au4"},
    {"cp", "container event volume page series place doi isbn", "au0 au1 au2 au3 au4"},
    {"doc", "distr", "au0 au1 au2 au3 au4"},
    {"film", "distr genre medium duration", "au0 au1 au2 au3 au4"},
    {"hear", "distr section no volumecnt page auth sssn history place", "au0 au4"},
    {"jour", "container jrnl series volume issue page doi issn", "au0 au1 au2 au3 au4"},
    {"lt", "genre", "au0 au2 au4"},
    {"mgza", "container section edition volume issue page doi issn", "au0 au2 au3 au4"},
    {"ms", "genre pagecnt place", "au0 au3 au4"},
    {"npa", "container section page doi issn", "au0 au2 au3 au4"},
    {"pt", "cntry assgn auth no page appno issue filedate history status place", "au0 au2 au4"},
    {"pc", "series no medium duration", "au0 au4"},
    {"ps", "genre event place", "au0 au4"},
    {"rb", "distr container no medium duration place", "au0 au1 au2 au3 au4"},
    {"rt", "distr no genre series page place", "au0 au2 au3 au4"},
    {"st", "no container volume history page section sssn", "au0 au4"},
    {"ts", "genre distr pagecnt place", "au0 au1 au4"},
    {"vd", "distr series volumecnt volume medium duration place isbn", "au0 au1 au2 au3 au4"},
    {"gnrc", "", "au0 au4"},
};

TEST(DbItemAttributes, EveryTypeHasItsFieldsAndAuthors) {
    // Must stop the test on a mismatch, since the loop uses the same index for both tables.
    ASSERT_EQ(T::all().size(), std::size(kTypes));
    for (size_t i = 0; i < std::size(kTypes); ++i) {
        const auto& c = kTypes[i];
        SCOPED_TRACE(c.code);
        const T type = T::fromRawValue(QString::fromLatin1(c.code));
        EXPECT_EQ(T::all()[i], type) << "order of DocType::all";
        // Skipping empty parts matters for "gnrc": splitting its empty text would otherwise give
        // one empty key instead of none.
        const QStringList specific = QString::fromLatin1(c.specific).split(' ', Qt::SkipEmptyParts);
        const QStringList authors = QString::fromLatin1(c.authors).split(' ', Qt::SkipEmptyParts);
        EXPECT_EQ(texts(DbItemAttributes::specificAttributes(type)), specific);
        EXPECT_EQ(texts(DbItemAttributes::authorAttributes(type)), authors);
        // The valid keys are the union of common, specific and author keys. Being a set, it
        // ignores order and counts a key found in two of the lists once.
        QSet<DbDocKeyConst> valid;
        for (const auto& k : DbItemAttributes::commonAttributes())
            valid.insert(k);
        for (const auto& k : specific + authors)
            valid.insert(K(k));
        EXPECT_EQ(DbItemAttributes::validAttributes(type), valid);
        EXPECT_NE(type.localizedName(), QStringLiteral("UndefinedType"));
        for (const auto& k : valid)
            EXPECT_TRUE(DbItemAttributes::all().contains(k)) << qPrintable(k.rawValue);
    }
}

TEST(DbItemAttributes, TablesHoldTheStoredKeys) {
    EXPECT_EQ(DbItemAttributes::all().size(), 57);
    EXPECT_EQ(DbItemAttributes::commonAttributes().size(), 19u);
    EXPECT_EQ(texts(DbItemAttributes::authors()), QStringList({"au0", "au1", "au2", "au3", "au4"}));
    EXPECT_EQ(texts(DbItemAttributes::editors()), QStringList({"au1", "au2"}));
    EXPECT_EQ(texts(DbItemAttributes::sources()), QStringList({"container", "event", "distr"}));
    EXPECT_EQ(
        texts(DbItemAttributes::tableDisplayDefault()),
        QStringList({"assets", "marked", "notes", "tags", "date", "title", "au0", "rating", "doctype"}));
    EXPECT_EQ(DbItemAttributes::dates(), (QSet<K>{K::itemDate, K::itemFileDate, K::itemAccessDate}));
    // With 19 common keys, 23 leaves four that the type adds itself. A key listed both as common
    // and as the type's own would make the set smaller than that sum.
    EXPECT_EQ(DbItemAttributes::validAttributes(T::ART).size(), 23);
}

TEST(DbItemAttributes, UnknownAndAbsentTypes) {
    // An absent type becomes the generic "gnrc", but an unknown text is kept as it stands. The two
    // differ in fields too: "gnrc" has the author keys au0 and au4, while "xyz" has none and is
    // left with the common keys.
    EXPECT_EQ(T(std::nullopt).rawValue, QStringLiteral("gnrc"));
    const T xyz = T::fromRawValue(QStringLiteral("xyz"));
    EXPECT_EQ(xyz.rawValue, QStringLiteral("xyz"));
    EXPECT_TRUE(DbItemAttributes::specificAttributes(xyz).empty());
    EXPECT_TRUE(DbItemAttributes::authorAttributes(xyz).empty());
    QSet<K> common;
    for (const auto& k : DbItemAttributes::commonAttributes())
        common.insert(k);
    EXPECT_EQ(DbItemAttributes::validAttributes(xyz), common);
    EXPECT_EQ(xyz.localizedName(), QStringLiteral("UndefinedType"));
    // The empty optional is typed because attrName also takes an optional pair; a bare nullopt
    // would not say which overload is meant.
    EXPECT_EQ(DbItemAttributes::attrName(K(QStringLiteral("nokey")), std::optional<T>()),
              QStringLiteral("Undefined"));
}

TEST(DbItemAttributes, ArrayTypes) {
    for (const char* k : {"tags", "keywords", "au0", "au1", "au2", "au3", "au4"})
        EXPECT_TRUE(DbItemAttributes::isArrayType(K(QString::fromLatin1(k)))) << k;
    for (const char* k : {"group", "date", "notes", "title"})
        EXPECT_FALSE(DbItemAttributes::isArrayType(K(QString::fromLatin1(k)))) << k;
}

TEST(DbItemAttributes, FieldNames) {
    const std::optional<T> jour = T::JOUR;
    EXPECT_EQ(DbItemAttributes::attrName(K::itemContainer, jour), QStringLiteral("Publication"));
    EXPECT_EQ(DbItemAttributes::attrName(K::itemContainer, std::optional<T>(T::GNRC)),
              QStringLiteral("Container Title"));
    EXPECT_EQ(DbItemAttributes::attrName(K::itemTitle, jour), QStringLiteral("Title"));
    // A pair takes the first type-specific name it finds.
    const DbItemDocTypePair bookJour(T::BOOK, T::JOUR);
    // The first type gives no name of its own for this field, so the search goes on to the second
    // and finds "Publication".
    EXPECT_EQ(DbItemAttributes::attrName(K::itemContainer, std::optional(bookJour)),
              QStringLiteral("Publication"));
    EXPECT_EQ(DbItemAttributes::attrName(K::itemContainer, std::optional<DbItemDocTypePair>()),
              QStringLiteral("Container Title"));
    // A first type that has the field under its common name keeps that name:
    // articles with a patent second read "Author" and "Date".
    const struct {
        DbItemDocTypePair pair;
        K key;
        const char* name;
    } pairs[] = {
        {DbItemDocTypePair(T::JOUR, T::PTNT), K::itemAuthor0, "Author"},
        {DbItemDocTypePair(T::JOUR, T::PTNT), K::itemDate, "Date"},
        {DbItemDocTypePair(T::PTNT, T::JOUR), K::itemAuthor0, "Inventor"},
        {DbItemDocTypePair(T::GNRC, T::PTNT), K::itemAuthor0, "Inventor"},
    };
    // Order decides: a patent placed first gives "Inventor", placed second after an article it
    // does not. The generic type does not hold the common name back in this way, so GNRC with PTNT
    // still reads "Inventor" although "gnrc" lists au0.
    for (const auto& c : pairs)
        EXPECT_EQ(DbItemAttributes::attrName(c.key, std::optional(c.pair)), QLatin1String(c.name)) << c.name;
}

TEST(DbItemAttributes, CombinedNames) {
    const QString sep = QStringLiteral(" / ");
    // Fixes the key and separator so that the cases differ only in the pair. Names are joined in
    // pair order, equal names appear once, and a half that is absent adds nothing. When neither
    // half has a name of its own, as with BOOK and GNRC, the common name is used once.
    auto combined = [&](std::optional<DbItemDocTypePair> pair) {
        return DbItemAttributes::combinedAttrName(K::itemContainer, pair, sep);
    };
    EXPECT_EQ(combined(std::nullopt), QStringLiteral("Container Title"));
    EXPECT_EQ(combined(DbItemDocTypePair(std::nullopt, T::JOUR)), QStringLiteral("Publication"));
    EXPECT_EQ(combined(DbItemDocTypePair(T::MAGA, std::nullopt)), QStringLiteral("Magazine"));
    EXPECT_EQ(combined(DbItemDocTypePair(T::MAGA, T::JOUR)), QStringLiteral("Magazine / Publication"));
    EXPECT_EQ(combined(DbItemDocTypePair(T::JOUR, T::JOUR)), QStringLiteral("Publication"));
    EXPECT_EQ(combined(DbItemDocTypePair(T::BOOK, T::GNRC)), QStringLiteral("Container Title"));
}

TEST(DbItemAttributes, DocTypePairs) {
    // An absent list and an empty one both give the default pair. One type fills the first half
    // only, and types after the second are dropped, so BOOK, JOUR, FILM equals BOOK, JOUR.
    EXPECT_EQ(DbItemDocTypePair(std::optional<std::vector<T>>()), DbItemDocTypePair());
    EXPECT_EQ(DbItemDocTypePair(std::optional(std::vector<T>{})), DbItemDocTypePair());
    const DbItemDocTypePair one(std::optional(std::vector<T>{T::BOOK}));
    EXPECT_EQ(one, DbItemDocTypePair(T::BOOK, std::nullopt));
    const DbItemDocTypePair three(std::optional(std::vector<T>{T::BOOK, T::JOUR, T::FILM}));
    EXPECT_EQ(three, DbItemDocTypePair(T::BOOK, T::JOUR));
    EXPECT_FALSE(three == DbItemDocTypePair(T::BOOK, std::nullopt));
}

TEST(DbItemAttributes, AllSortedOrdersByName) {
    const auto sorted = T::allSorted();
    ASSERT_EQ(sorted.size(), 23u);
    // Strictly below zero, so two types with the same name would fail as well as a wrong order.
    // The size check above keeps front() from being called on an empty list.
    for (size_t i = 1; i < sorted.size(); ++i)
        EXPECT_LT(QString::localeAwareCompare(sorted[i - 1].name, sorted[i].name), 0)
            << qPrintable(sorted[i - 1].name) << " " << qPrintable(sorted[i].name);
    EXPECT_EQ(sorted.front().name, QStringLiteral("Artwork"));
}

TEST(DbItemAttributes, DateStrings) {
    // A zero month and day are dropped, so "2020/00/00" becomes "2020", but a zero month before a
    // real day becomes 01. Month-first dates with slashes are turned to year first. Texts with
    // single-digit parts, mixed separators or spaces come back unchanged, as do plain words and
    // the empty text.
    const std::map<QString, QString> cases{
        {"2020/00/00", "2020"},
        {"2020-00-15", "2020-01-15"},
        {"1999", "1999"},
        {"2020-5-3", "2020-5-3"},
        {"2020-05-00", "2020-05"},
        {"12/25/2020", "2020-12-25"},
        {"hello", "hello"},
        {"2020/5-3", "2020/5-3"},
        {"2020 05 07", "2020 05 07"},
        {"2021-03-04", "2021-03-04"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(DbItemAttributes::normalizeDateString(in), out) << qPrintable(in);
}

TEST(DbItemAttributes, ListTexts) {
    // Commas, fullwidth commas (U+FF0C) and lone line feeds separate; parts are trimmed, and empty
    // or repeated ones dropped. In the first case "a" occurs twice and is kept at its first place,
    // giving a, b, c.
    const std::map<QString, QStringList> cases{
        {QString::fromUtf8(" a, b\uFF0Ca\nc "), {"a", "b", "c"}},
        {", ,", {}},
        {"one", {"one"}},
        {"x\r\ny", {"x\r\ny"}}, // CR LF is one character, no separator
        {"\tp\t,\tq", {"p", "q"}},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(DbItemAttributes::splitListText(in), out) << qPrintable(in);
}

TEST(DbItemAttributes, CjkAuthorNames) {
    // A name is turned round only when it has two parts with a plain space between them and the
    // second is a listed name. The parts are then joined without the space, and a listed name may
    // have two characters, as 欧阳 does.
    const std::map<QString, QString> cases{
        {QString::fromUtf8("明 李"), QString::fromUtf8("李明")},
        {QString::fromUtf8("小龙 欧阳"), QString::fromUtf8("欧阳小龙")},
        {QString::fromUtf8("明\u3000李"), QString::fromUtf8("明\u3000李")}, // fullwidth space
        {QString::fromUtf8("明 李 王"), QString::fromUtf8("明 李 王")},     // three parts
        {QString::fromUtf8("李 明"), QString::fromUtf8("李 明")},           // already family first
        {QStringLiteral("Ming Li"), QStringLiteral("Ming Li")},
        {QString::fromUtf8("明-李"), QString::fromUtf8("明-李")},
        {QString::fromUtf8("민준 김"), QString::fromUtf8("민준 김")}, // Korean, not in the list
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(DbItemAttributes::normalizeAuthorName(in), out) << qPrintable(in);
}

TEST(DbItemAttributes, FirstNamesFile) {
    QTemporaryDir dir;
    // A file that cannot be found gives an empty set, not a failure.
    EXPECT_TRUE(DbItemAttributes::loadFirstNames(dir.filePath("missing.txt")).isEmpty());
    QFile f(dir.filePath("names.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Four lines in UTF-8: a name, a blank line, a name after a space, and the first name again.
    f.write("\xE6\x9D\x8E\n\n \xE7\x8E\x8B\n\xE6\x9D\x8E\n");
    // Closing flushes the buffered bytes to disk; the loader opens the file by its name and could
    // otherwise find it empty.
    f.close();
    const QSet<QString> names = DbItemAttributes::loadFirstNames(f.fileName());
    // The blank line is skipped and the repeat merges into the set, but the leading space stays
    // part of the second name.
    EXPECT_EQ(names, (QSet<QString>{QString::fromUtf8("李"), QString::fromUtf8(" 王")}));
    // With no names at all nothing is rewritten.
    EXPECT_EQ(DbItemAttributes::normalizeAuthorName(QString::fromUtf8("明 李"), {}),
              QString::fromUtf8("明 李"));
    // The default list must hold names, since an empty list turns no author name round.
    EXPECT_FALSE(DbItemAttributes::firstNames().isEmpty());
}

} // namespace
} // namespace lv
