/*
 * Checks the rules that bring loose input into the stored form of an item, and the query condition
 * that finds items by field values. Normalising works in place, first on a map of single values
 * and on author lists, then as part of sanitising a whole document, which also adds missing fields
 * and drops those its type does not have. The query test saves a few items and compares the ids
 * that a condition selects.
 */
#include "lib/records/DbItemAttributes.h"
#include "lib/records/DbItemSanitizer.h"
#include "lib/records/tests/TestDatabase.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/util/LvUtil.h"
#include "platform/docdb/Query.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

using docdb::Array;
using docdb::Dictionary;
using docdb::Value;
using K = DbDocKeyConst;

// Each non-empty or empty date in the map gains a companion under its own key plus an underscore,
// holding seconds. Values that already have their stored form, such as lists and numbers, pass
// through.
TEST(DbItemValues, NormalizeValues) {
    QHash<K, Value> v{
        {K::itemTitle, QStringLiteral(" \tTitle \n")},
        {K::itemKeywords, QString::fromUtf8(" a, b\uFF0Ca\nc ")},
        {K::itemTags, QStringLiteral(", ,")},
        {K::itemAuthor0, Array::fromStrings({"kept"})},
        {K::itemRating, 5},
        {K::itemDate, QStringLiteral("2020-05-00")},
        {K::itemFileDate, QString()},
        {K::itemDuration, QStringLiteral("1:30")},
    };
    DbItemAttributes::normalizeValues(v);
    // Only leading white space is cut; the blank and newline at the end stay.
    EXPECT_EQ(v[K::itemTitle], Value(QStringLiteral("Title \n")));
    // The text is split at commas, full-width commas and newlines, giving a, b, a and c once
    // trimmed; the repeated a is then dropped.
    EXPECT_EQ(v[K::itemKeywords], Value(Array::fromStrings({"a", "b", "c"})));
    EXPECT_EQ(v[K::itemTags], Value(Array()));
    EXPECT_EQ(v[K::itemAuthor0], Value(Array::fromStrings({"kept"})));
    EXPECT_EQ(v[K::itemRating], Value(5));
    // A day of 00 is cut off, and the companion seconds below are those of the shortened text.
    EXPECT_EQ(v[K::itemDate], Value(QStringLiteral("2020-05")));
    EXPECT_EQ(v[K(QStringLiteral("date_"))], Value(LvUtil::parseDateString(QStringLiteral("2020-05"))));
    EXPECT_EQ(v[K::itemFileDate], Value(QString()));
    EXPECT_EQ(v[K(QStringLiteral("filedate_"))], Value(0));
    // Asked with contains(), because the [] operator of a non-const QHash would insert the missing
    // key.
    EXPECT_FALSE(v.contains(K(QStringLiteral("accessd_"))));
    EXPECT_EQ(v[K::itemDuration], Value(90.0));

    QHash<K, Value> empty{{K::itemDuration, QString()}, {K::itemAccessDate, QStringLiteral("2021-03-04")}};
    DbItemAttributes::normalizeValues(empty);
    // An empty duration stays an empty text and does not become 0, unlike the seconds of an empty
    // date.
    EXPECT_EQ(empty[K::itemDuration], Value(QString()));
    EXPECT_EQ(empty[K(QStringLiteral("accessd_"))], Value(qint64(1614816000)));
}

// A Chinese name written with a space is turned round and joined, and the Latin name is left
// alone. This happens only in author fields whose value is a list made up of texts: one number in
// au1 leaves that whole list as it was.
TEST(DbItemValues, NormalizeAuthorNames) {
    Dictionary d{
        {"au0", Array::fromStrings({QString::fromUtf8("明 李"), "Ming Li"})},
        {"au1", Array{QString::fromUtf8("明 李"), 3}}, // not a list of texts
        {"au2", QString::fromUtf8("明 李")},           // a single text
        {"title", QString::fromUtf8("明 李")},
    };
    DbItemAttributes::normalizeAuthorNames(d);
    EXPECT_EQ(d.stringArray(u"au0"), QStringList({QString::fromUtf8("李明"), "Ming Li"}));
    EXPECT_EQ(*d.find(u"au1"), Value(Array{QString::fromUtf8("明 李"), 3}));
    EXPECT_EQ(d.string(u"au2"), QString::fromUtf8("明 李"));
    EXPECT_EQ(d.string(u"title"), QString::fromUtf8("明 李"));
}

// Returns an empty list both when there is no condition and when nothing matches, so the test
// checks the missing condition directly. Sorting makes the result independent of the order of the
// rows.
QStringList matchingIds(docdb::Database& db, const QHash<K, QSet<QString>>& values) {
    const auto condition = DbItemAttributes::valuesMatchExpression(values);
    if (!condition)
        return {};
    const auto rows =
        docdb::QueryBuilder::select({docdb::SelectResult::id()}).from(db).where(*condition).execute();
    QStringList ids;
    for (const auto& row : rows)
        ids << *row.string(0);
    ids.sort();
    return ids;
}

TEST(DbItemValues, ValuesMatchExpression) {
    testing::TestDatabase db;
    const std::vector<std::pair<const char*, Dictionary>> items{
        {"i1", {{"au0", Array::fromStrings({"Ann", "Bob"})}, {"container", "Nature"}}},
        {"i2", {{"au0", Array::fromStrings({"Cy"})}, {"container", "Science"}}},
        {"i3", {{"au1", Array::fromStrings({"Ann"})}, {"event", "Conf"}}},
    };
    for (const auto& [id, data] : items)
        db->save(docdb::MutableDocument(QString::fromLatin1(id), data));

    EXPECT_FALSE(DbItemAttributes::valuesMatchExpression({}));
    EXPECT_FALSE(DbItemAttributes::valuesMatchExpression({{K::itemAuthor0, {}}}));
    EXPECT_EQ(matchingIds(*db, {{K::itemAuthor0, {"Ann"}}}), QStringList({"i1"}));
    EXPECT_EQ(matchingIds(*db, {{K::itemAuthor0, {"Ann", "Cy"}}}), QStringList({"i1", "i2"}));
    EXPECT_EQ(matchingIds(*db, {{K::itemContainer, {"Science"}}}), QStringList({"i2"}));
    EXPECT_EQ(matchingIds(*db, {{K::itemContainer, {"Science", "Nature"}}}), QStringList({"i1", "i2"}));
    // The item matches through two keys but is listed once, and the empty set for itemDistr adds
    // no condition.
    EXPECT_EQ(
        matchingIds(*db, {{K::itemAuthor1, {"Ann"}}, {K::itemEvent, {"Conf", "x"}}, {K::itemDistr, {}}}),
        QStringList({"i3"}));
    // Keys are joined by "or" too: Bob selects i1 and Science selects i2, though neither item has
    // both.
    EXPECT_EQ(matchingIds(*db, {{K::itemAuthor0, {"Bob"}}, {K::itemContainer, {"Science"}}}),
              QStringList({"i1", "i2"}));
}

struct SanitizeCase {
    const char* name;
    Dictionary data;
    std::function<void(const docdb::MutableDocument&)> check;
};

TEST(DbItemSanitizer, BringsItemsIntoTheirTypeShape) {
    const std::vector<SanitizeCase> cases{
        {"generic item loses isbn",
         {{"doctype", "gnrc"}, {"isbn", "123"}},
         [](const auto& d) { EXPECT_FALSE(d.contains(u"isbn")); }},
        {"no doctype becomes generic",
         {},
         [](const auto& d) {
             EXPECT_EQ(d.string(u"doctype"), QStringLiteral("gnrc"));
             for (const auto& k : DbItemAttributes::validAttributes(DbItemDocType::GNRC))
                 EXPECT_TRUE(d.contains(k)) << qPrintable(k.rawValue);
         }},
        {"book gets its missing fields",
         {{"doctype", "bk"}},
         [](const auto& d) {
             // Missing fields are filled with an empty value of their own kind: text, list, 0 or
             // false. The exception is importat, which gets a recent time as a floating-point
             // number.
             EXPECT_EQ(d.value(u"edition"), Value(QString()));
             EXPECT_EQ(d.value(u"tags"), Value(Array()));
             EXPECT_EQ(d.value(u"au3"), Value(Array()));
             EXPECT_EQ(d.value(u"rating"), Value(0));
             EXPECT_EQ(d.value(u"openat"), Value(0));
             EXPECT_EQ(d.value(u"marked"), Value(false));
             EXPECT_EQ(d.value(u"importat")->type(), Value::Type::Double);
             EXPECT_GT(d.doubleValue(u"importat"), 1.6e9);
             EXPECT_EQ(d.value(u"date_"), Value(0));
             EXPECT_FALSE(d.contains(u"filedate"));
         }},
        {"dates normalised with seconds",
         {{"doctype", "pt"}, {"date", "2020-00-15"}, {"filedate", ""}, {"date_", 77}},
         [](const auto& d) {
             // A month of 00 becomes January, whereas a day of 00 is cut off. The seconds are
             // midnight UTC of that date and replace the stale 77.
             EXPECT_EQ(d.string(u"date"), QStringLiteral("2020-01-15"));
             EXPECT_EQ(d.int64(u"date_"), 1579046400);
             EXPECT_EQ(d.value(u"filedate_"), Value(0));
         }},
        {"duration text becomes seconds",
         {{"doctype", "film"}, {"duration", "1:30"}},
         [](const auto& d) { EXPECT_EQ(d.value(u"duration"), Value(90.0)); }},
        {"id and kind always stay",
         {{"doctype", "xyz"}, {"_t", "I"}, {"id", "i"}, {"foreign", 1}},
         [](const auto& d) {
             EXPECT_EQ(d.string(u"_t"), QStringLiteral("I"));
             EXPECT_EQ(d.string(u"id"), QStringLiteral("i"));
             EXPECT_FALSE(d.contains(u"foreign"));
             EXPECT_EQ(d.count(), 19 + 4); // the common keys, id, _t, date_ and accessd_
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        docdb::MutableDocument plain(QStringLiteral("i"), c.data);
        sanitizeItemFields(plain);
        c.check(plain);

        // The wrapper form changes the same keys and records every one of them.
        LvMutableDoc wrapped{docdb::MutableDocument(QStringLiteral("i"), c.data)};
        wrapped.sanitizeItemFields();
        c.check(wrapped.entity());
        QSet<QString> changed;
        // Keys from before and after are joined, so a removed key is looked at as well as an added
        // one; a key found on one side only counts as changed.
        for (const QString& k : c.data.keys() + wrapped.keys()) {
            const auto before = c.data.find(k);
            const auto after = wrapped.entity().find(k);
            const bool same = before && after && *before == *after;
            if (!same && k != QStringLiteral("id"))
                changed.insert(k);
        }
        // A one-way check: the wrapper may record more keys than really differ, but must not miss
        // one.
        EXPECT_TRUE(wrapped.modifiedKeys().contains(changed));
    }
}

} // namespace
} // namespace lv
