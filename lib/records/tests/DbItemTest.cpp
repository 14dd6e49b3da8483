/*
 * Checks what a read view of a library item answers for stored data, and how a fixed cite key is
 * written into and taken out of an item's extra text. Most tests pass a dictionary through
 * stored(), which saves it and reads it back, so a DbItem is built from what the database returns.
 * The cite key tests at the end need no database, since they work on values in memory.
 */
#include "lib/records/DbItem.h"

#include "lib/records/tests/TestDatabase.h"
#include "lib/records/LvMutableDoc.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

using docdb::Array;
using docdb::Dictionary;
using K = DbDocKeyConst;

// Takes data by value, so one dictionary can be passed under several ids and the caller's copy
// stays unchanged. The dereference at the end is unchecked and counts on the save just before it.
docdb::Document stored(docdb::Database& db, const QString& id, Dictionary data) {
    data.set(QStringLiteral("id"), id);
    data.set(QStringLiteral("_t"), QStringLiteral("I"));
    db.save(docdb::MutableDocument(id, std::move(data)));
    return *db.document(id);
}

// The raw type also serves as the document id, so it must be unique in the table. For fixedKey,
// nullptr and an empty text differ: row ts has only blanks after its colon and expects a key that
// is present but empty.
struct ItemCase {
    const char* type;
    const char* date;
    const char* year;
    const char* source; // nullptr: none
    const char* extra;
    const char* fixedKey; // nullptr: none
};

// One item of every document type: derived values from stored documents.
const ItemCase kItems[] = {
    {"aw", "2019-05-03", "2019", nullptr, "", nullptr},
    {"au", "1999", "1999", nullptr, "CiteKey: smith1999", "smith1999"},
    {"bk", "2001-02", "2001", "Penguin", "note\nciteKEY:   knuth  \nmore", "knuth"},
    {"bks", "2020-12-31", "2020", "Collected Works", "", nullptr},
    {"cs", "12/25/2020", "2020", "Reporter", "", nullptr},
    {"cp", "2018-07-01T10:00:00Z", "2018", "Proc. X", "", nullptr},
    {"doc", "", "", "Acme", "", nullptr},
    {"film", "1977", "1977", "Studio", "", nullptr},
    {"hear", "2003-03-03", "2003", "Congress", "", nullptr},
    {"jour", "2019-01-15", "2019", "Nature", "CiteKey: a\nCiteKey: b", "a"},
    {"lt", "1850", "1850", nullptr, "", nullptr},
    {"mgza", "2010-10-10", "2010", "Wired", "", nullptr},
    {"ms", "hello", "1970", nullptr, "", nullptr},
    {"npa", "2021-06-30", "2021", "Times", "", nullptr},
    {"pt", "2015-01-01", "2015", nullptr, "", nullptr},
    {"pc", "2022-02-22", "2022", nullptr, "", nullptr},
    {"ps", "2016-08-08", "2016", "Meeting", "", nullptr},
    {"rb", "2014-04-04", "2014", "Network", "", nullptr},
    {"rt", "2012-12-12", "2012", "Institute", "", nullptr},
    {"st", "1964-07-02", "1964", "Code", "", nullptr},
    {"ts", "2011-05-20", "2011", "University", "CiteKey:   ", ""},
    {"vd", "2008-08-08", "2008", "Studio", "", nullptr},
    {"gnrc", "2000-01-01", "2000", nullptr, "", nullptr},
};

// The date 12/25/2020 gives the year 2020, the unreadable date hello gives 1970, and an empty date
// an empty year. The cite key label is matched in any letter case and its value trimmed, so row bk
// gives knuth; of the two lines in row jour the first counts.
TEST(DbItem, DerivedValuesOfEveryType) {
    testing::TestDatabase db;
    for (const auto& c : kItems) {
        SCOPED_TRACE(c.type);
        const DbItemDocType type = DbItemDocType::fromRawValue(QString::fromLatin1(c.type));
        Dictionary data{{"doctype", c.type}, {"title", "T"}, {"date", c.date}, {"extra", c.extra}};
        // The source lives in whichever source key the type has.
        if (c.source) {
            // Fills the first source key that belongs to this type and stops, so source() has just
            // one value to find.
            for (const auto& key : DbItemAttributes::sources()) {
                const auto& specific = DbItemAttributes::specificAttributes(type);
                if (std::find(specific.begin(), specific.end(), key) != specific.end()) {
                    data.set(key, QString::fromUtf8(c.source));
                    break;
                }
            }
        }
        const DbItem item(stored(*db, QString::fromLatin1(c.type), data));
        EXPECT_EQ(item.docType(), type);
        EXPECT_EQ(item.docTypeName(), type.localizedName());
        EXPECT_EQ(item.date(), QString::fromUtf8(c.date));
        EXPECT_EQ(item.dateYear(), QString::fromUtf8(c.year));
        EXPECT_EQ(item.source(), c.source ? std::optional(QString::fromUtf8(c.source)) : std::nullopt);
        EXPECT_EQ(item.fixedCiteKey(),
                  c.fixedKey ? std::optional(QString::fromUtf8(c.fixedKey)) : std::nullopt);
    }
}

TEST(DbItem, TypedFields) {
    testing::TestDatabase db;
    const DbItem item(stored(*db, QStringLiteral("i1"),
                             {{"keywords", Array{"zeta", 3, "Alpha", "item 10", "item 9"}},
                              {"tags", Array::fromStrings({"t1", "t2", "t1"})},
                              {"group", "g"},
                              {"rating", 4},
                              {"marked", true},
                              {"openat", 0},
                              {"importat", 1.5e9},
                              {"_mtime", 1600000000},
                              {"duration", 90.0},
                              {"au0", Array::fromStrings({"Ann", "Bob"})}}));
    EXPECT_EQ(item.docType(), DbItemDocType::GNRC);
    EXPECT_EQ(item.title(), QString());
    EXPECT_EQ(item.keywords(), QStringList({"zeta", "Alpha", "item 10", "item 9"}));
    // Sorted with digits compared as numbers: item 9 comes before item 10, which a plain character
    // comparison would turn round.
    EXPECT_EQ(item.keywordsDisplay(), QStringLiteral("Alpha, item 9, item 10, zeta"));
    EXPECT_EQ(item.tags(), (QSet<QString>{"t1", "t2"}));
    EXPECT_EQ(item.group(), QStringLiteral("g"));
    EXPECT_EQ(item.rating(), 4);
    EXPECT_TRUE(item.marked());
    EXPECT_FALSE(item.isRead());
    EXPECT_EQ(item.importAt(), QDateTime::fromSecsSinceEpoch(1500000000, Qt::UTC));
    EXPECT_EQ(item.modifyAt(), QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC));
    EXPECT_EQ(item.duration(), QStringLiteral("01:30"));
    EXPECT_EQ(item.noteCount(), 0);
    EXPECT_EQ(item.assetCount(), 0);
    EXPECT_EQ(item.string(K::itemAuthor0), QStringLiteral("Ann, Bob"));
    EXPECT_EQ(item.string(K::itemAuthor0), QStringLiteral("Ann, Bob"));
    EXPECT_EQ(item.string(K::itemRating), QString()); // a number is no text
    EXPECT_EQ(item.string(K::itemGroup), QStringLiteral("g"));
    // Joined in stored order, unlike keywordsDisplay(), and without the number 3.
    EXPECT_EQ(item.string(K::itemKeywords), QStringLiteral("zeta, Alpha, item 10, item 9"));
    EXPECT_EQ(item.stringArray(K::itemKeywords), item.keywords());
    EXPECT_TRUE(DbItem::fieldKeys().contains(K::itemDate));
    EXPECT_EQ(DbItem::fieldKeys().size(), 11);
}

// A library's views share their repeated texts (date, year, group, type and its name)
// instead of holding a copy each, and a copy of a view answers as the view,
// before and after its later-read fields are read.
TEST(DbItem, ViewsShareRepeatedTextsAndCopiesAnswerAlike) {
    testing::TestDatabase db;
    const Dictionary data{{"doctype", "jour"},    {"title", "T"},
                          {"date", "2020-05-17"}, {"keywords", Array::fromStrings({"b", "a"})},
                          {"duration", 90.0},     {"group", "g1"},
                          {"container", "Nature"}};
    const DbItem a(stored(*db, QStringLiteral("a"), data));
    const DbItem b(stored(*db, QStringLiteral("b"), data));
    // constData() gives the address of the characters, so this compares storage, not content. Both
    // documents were read separately, and the addresses match only when the views share one
    // buffer.
    EXPECT_EQ(a.date().constData(), b.date().constData());
    EXPECT_EQ(a.docType().rawValue.constData(), b.docType().rawValue.constData());
    EXPECT_EQ(a.group().constData(), b.group().constData());
    // Both views must refer to one string object here, so these two getters have to return
    // references.
    EXPECT_EQ(&a.dateYear(), &b.dateYear());
    EXPECT_EQ(&a.docTypeName(), &b.docTypeName());
    EXPECT_EQ(a.dateYear(), QStringLiteral("2020"));
    EXPECT_EQ(a.docTypeName(), DbItemDocType::JOUR.localizedName());

    // Reads the later-read fields on both sides, so the first call below also reads them on a;
    // early is copied before that and late after it.
    const auto same = [](const DbItem& x, const DbItem& y) {
        EXPECT_EQ(x.id(), y.id());
        EXPECT_EQ(x.date(), y.date());
        EXPECT_EQ(x.dateYear(), y.dateYear());
        EXPECT_EQ(x.group(), y.group());
        EXPECT_EQ(x.duration(), y.duration());
        EXPECT_EQ(x.keywords(), y.keywords());
        EXPECT_EQ(x.keywordsDisplay(), y.keywordsDisplay());
        EXPECT_EQ(x.source(), y.source());
        EXPECT_EQ(x.string(K::itemContainer), y.string(K::itemContainer));
    };
    const DbItem early = a;
    same(early, a);
    const DbItem late = a;
    same(late, a);
    DbItem copy(a);
    DbItem moved(std::move(copy));
    same(moved, a);
    // Overwrites a view that was copied from a. The reads of a below must still give its own
    // values.
    moved = b;
    EXPECT_EQ(moved.id(), QStringLiteral("b"));
    EXPECT_EQ(a.duration(), QStringLiteral("01:30"));
    EXPECT_EQ(a.keywordsDisplay(), QStringLiteral("a, b"));
    EXPECT_EQ(a.source(), QStringLiteral("Nature"));
}

// A value of the wrong type gives the field's default, not an error, but numbers are used where
// they can serve: 4.7 is cut to 4, and 1 counts as true for marked. The text 1:30 is not parsed on
// reading, so the duration stays empty.
TEST(DbItem, MistypedFieldsReadAsTheirDefaults) {
    testing::TestDatabase db;
    const DbItem item(stored(*db, QStringLiteral("i"),
                             {{"title", 5},
                              {"rating", 4.7},
                              {"marked", 1},
                              {"openat", "x"},
                              {"doctype", 3},
                              {"date", Array()},
                              {"duration", "1:30"}}));
    EXPECT_EQ(item.title(), QString());
    EXPECT_EQ(item.rating(), 4);
    EXPECT_TRUE(item.marked());
    EXPECT_FALSE(item.isRead());
    EXPECT_EQ(item.docType(), DbItemDocType::GNRC);
    EXPECT_EQ(item.date(), QString());
    EXPECT_EQ(item.dateYear(), QString());
    EXPECT_EQ(item.duration(), QString());
}

// An empty container counts as no source, so event answers, ahead of distr. With nothing left to
// try, the result is no value rather than an empty text.
TEST(DbItem, SourceFallsThroughEmptyValues) {
    testing::TestDatabase db;
    const DbItem item(
        stored(*db, QStringLiteral("i"), {{"container", ""}, {"event", "Conf"}, {"distr", "P"}}));
    EXPECT_EQ(item.source(), QStringLiteral("Conf"));
    const DbItem none(stored(*db, QStringLiteral("j"), {{"container", ""}}));
    EXPECT_EQ(none.source(), std::nullopt);
}

// An extra of nullopt leaves the key out of the document. changed is expected twice: as the return
// value of storeFixed() and as the document's own record for extra.
struct StoreCase {
    const char* name;
    std::optional<const char*> extra;
    const char* key;
    bool changed;
    const char* result;
};

// The first cite key line is rewritten. A later one loses its text but keeps the line break before
// it, which is why the two-line case ends in a newline. A key already in place must leave the
// document unmarked.
TEST(DbItem, StoreAndRemoveFixedCiteKeys) {
    const std::vector<StoreCase> cases{
        {"no extra", std::nullopt, "k1", true, "CiteKey: k1"},
        {"appended to text", "note", "k1", true, "note\nCiteKey: k1"},
        {"two lines: first rewritten, second emptied", "CiteKey: a\nx\nCiteKey: b", "k", true,
         "CiteKey: k\nx\n"},
        {"same key already there", "CiteKey: k1", "k1", false, "CiteKey: k1"},
        {"other letter case rewritten", "citekey: old\nrest", "new", true, "CiteKey: new\nrest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dictionary data{{"id", "i"}, {"_t", "I"}};
        if (c.extra)
            data.set(QStringLiteral("extra"), QString::fromUtf8(*c.extra));
        LvMutableDoc doc(docdb::MutableDocument(QStringLiteral("i"), data));
        EXPECT_EQ(DbItemCiteKey::storeFixed(QString::fromUtf8(c.key), doc), c.changed);
        EXPECT_EQ(doc.string(K::itemExtra).value_or(QString()), QString::fromUtf8(c.result));
        EXPECT_EQ(doc.isValueChanged(K::itemExtra), c.changed);
    }
    // Removal takes a line break along with the line, so no blank line is left between a and b. A
    // second call finds nothing and returns false.
    LvMutableDoc doc(docdb::MutableDocument(QStringLiteral("i"), {{"extra", "a\nCiteKey: x\nb"}}));
    EXPECT_TRUE(DbItemCiteKey::removeFixed(doc));
    EXPECT_EQ(doc.string(K::itemExtra), QStringLiteral("a\nb"));
    EXPECT_FALSE(DbItemCiteKey::removeFixed(doc));
}

// A fixed key that is present wins even when empty; the generated one is used only when there is
// no fixed key.
TEST(DbItem, CiteKeyDescription) {
    EXPECT_EQ((DbItemCiteKey{std::nullopt, QStringLiteral("gen")}).description(), QStringLiteral("gen"));
    EXPECT_EQ((DbItemCiteKey{QString(), QStringLiteral("gen")}).description(), QString());
    EXPECT_EQ((DbItemCiteKey{QStringLiteral("f"), QStringLiteral("gen")}).description(), QStringLiteral("f"));
}

} // namespace
} // namespace lv
