/*
 * Checks the grouping, title sorting and lookup helpers of DbGroupings on small inputs built in
 * place, where order counts as much as content. Only the title sort needs stored documents: it
 * saves them, reads them back into a cache and passes that in. It also changes ICU's default
 * locale, which the whole process shares, so it restores the earlier one at its end.
 */
#include "lib/records/DbGroupings.h"

#include "lib/records/DbAttachmentResolver.h"

#include "lib/records/tests/TestDatabase.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>

namespace lv {
namespace {

TEST(DbGroupings, GroupParentMap) {
    // A row is a parent, then a group id. The parents "-1", empty and absent all fall under
    // "ap_rg_", so g1, g2 and g3 share one list in row order; the row without an id adds an empty
    // text to g1.
    const std::vector<DbGroupings::GroupRow> rows{
        {QStringLiteral("-1"), QStringLiteral("g1")}, {QString(), QStringLiteral("g2")},
        {std::nullopt, QStringLiteral("g3")},         {QStringLiteral("g1"), QStringLiteral("g4")},
        {QStringLiteral("g1"), std::nullopt},
    };
    const auto map = DbGroupings::groupParentMap(rows);
    EXPECT_EQ(map.value(QStringLiteral("ap_rg_")), QStringList({"g1", "g2", "g3"}));
    EXPECT_EQ(map.value(QStringLiteral("g1")), QStringList({"g4", ""}));
    EXPECT_EQ(map.size(), 2);
}

TEST(DbGroupings, NotesByItemKeepInputOrder) {
    struct NullResolver : DbAttachmentResolver {
        std::optional<QUrl> expandAttachmentURL(const QString&, bool) const override { return std::nullopt; }
        std::optional<QUrl> getFullAssetURL(const QString&) const override { return std::nullopt; }
    } db;
    std::vector<DbNote> notes;
    for (const auto& [id, item] : {std::pair{"n1", "i1"}, {"n2", "i2"}, {"n3", "i1"}})
        notes.emplace_back(QString::fromLatin1(id), docdb::Dictionary{{"item", item}}, db);
    const auto byItem = DbGroupings::notesByItem(notes);
    ASSERT_EQ(byItem.value(QStringLiteral("i1")).size(), 2u);
    EXPECT_EQ(byItem.value(QStringLiteral("i1"))[0].id, QStringLiteral("n1"));
    EXPECT_EQ(byItem.value(QStringLiteral("i1"))[1].id, QStringLiteral("n3"));
    EXPECT_EQ(byItem.value(QStringLiteral("i2")).size(), 1u);
}

TEST(DbGroupings, SelectedItemsByTitle) {
    // The order is the user's; the C locale of a test run would sort by code point.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale previous = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    testing::TestDatabase db;
    QHash<QString, std::shared_ptr<DbItem>> cache;
    for (const auto& [id, title] :
         {std::pair{"a", "Beta"}, {"b", "alpha"}, {"c", "Item 10"}, {"d", "Item 9"}}) {
        db->save(docdb::MutableDocument(QString::fromLatin1(id), {{"title", title}}));
        cache.insert(QString::fromLatin1(id),
                     std::make_shared<DbItem>(*db->document(QString::fromLatin1(id))));
    }
    // An id missing from the cache comes first. Then "alpha" precedes "Beta", which code point
    // order would reverse: B is 66, a is 97.
    EXPECT_EQ(DbGroupings::itemIdsByTitle({"x", "a", "b"}, &cache), QStringList({"x", "b", "a"}));
    // Digits compare as numbers, so 9 precedes 10.
    EXPECT_EQ(DbGroupings::itemIdsByTitle({"c", "d"}, &cache), QStringList({"d", "c"}));
    EXPECT_EQ(DbGroupings::itemIdsByTitle({"a", "b"}, nullptr), QStringList({"a", "b"}));
    const auto titles = DbGroupings::titlesSorted({{"1", "b"}, {"2", "A"}, {"3", "b"}});
    EXPECT_EQ(titles[0].first, QStringLiteral("2"));
    EXPECT_EQ(titles[1].first, QStringLiteral("1"));
    EXPECT_EQ(titles[2].first, QStringLiteral("3"));
    icu::Locale::setDefault(previous, status);
}

struct Style {
    QString id;
    QString name;
};

TEST(DbGroupings, StyleLookups) {
    const std::vector<Style> styles{
        {"apa", QString::fromUtf8("Caf\u00e9")}, {"apa", "second"}, {"mla", "MLA"}};
    // Two styles share the id "apa"; comparing addresses proves that the first one is returned.
    EXPECT_EQ(DbGroupings::firstById(styles, QStringLiteral("apa")), &styles[0]);
    EXPECT_EQ(DbGroupings::firstById(styles, QStringLiteral("APA")), nullptr);
    EXPECT_EQ(DbGroupings::firstById(std::vector<Style>{}, QStringLiteral("apa")), nullptr);
    // An e followed by a combining accent must match the stored single character é.
    EXPECT_EQ(DbGroupings::firstByName(styles, QString::fromUtf8("Cafe\u0301")), &styles[0]);
    EXPECT_EQ(DbGroupings::firstByName(styles, QStringLiteral("MLA ")), nullptr);
}

} // namespace
} // namespace lv
