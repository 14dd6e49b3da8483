/*
 * Pins down the key, kind and id constants that name stored fields and records, and the dictionary
 * helpers that accept them. The first tests compare constants with plain text and check exact
 * spelling, printed forms and hashing. The last one runs reads, writes and key lookups on one
 * small dictionary, where later steps rely on earlier ones, so their order matters.
 */
#include "lib/records/DbDocIdConst.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbDocKeyOps.h"
#include "lib/records/DbDocTypeConst.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace lv {
namespace {

TEST(DbVocabulary, KeysCompareWithTextsEitherWay) {
    const DbDocKeyConst title(QStringLiteral("title"));
    EXPECT_EQ(title, DbDocKeyConst::itemTitle);
    EXPECT_TRUE(QStringLiteral("title") == DbDocKeyConst::itemTitle);
    EXPECT_TRUE(DbDocKeyConst::itemTitle == QStringLiteral("title"));
    // Two constants with the same text, here "_mtime", are equal: the text is compared, not which
    // constant was named.
    EXPECT_EQ(DbDocKeyConst::itemModifyTime, DbDocKeyConst::modifyTime);
    EXPECT_TRUE(DbDocKeyConst::itemTitle != DbDocKeyConst::itemSubtitle);
    // An equal key and text must hash alike, or a hashed lookup by one could miss an entry stored
    // under the other.
    EXPECT_EQ(qHash(title), qHash(QStringLiteral("title")));
}

TEST(DbVocabulary, StoredTextsAreExact) {
    // The texts are spelled out instead of being read from the constants, so an edit to a constant
    // fails here. A changed text would no longer find values stored under the old one.
    const std::vector<std::pair<DbDocKeyConst, const char*>> cases{
        {DbDocKeyConst::id, "id"},
        {DbDocKeyConst::type, "_t"},
        {DbDocKeyConst::typeOfPropertyMeta, "_tt"},
        {DbDocKeyConst::modifyTime, "_mtime"},
        {DbDocKeyConst::userPrefData, "upd"},
        {DbDocKeyConst::versionId, "versionid"},
        {DbDocKeyConst::versionHistory, "verhistory"},
        {DbDocKeyConst::versionTime, "vermtime"},
        {DbDocKeyConst::itemSources, "source"},
        {DbDocKeyConst::itemAbstract, "abstr"},
        {DbDocKeyConst::itemSession, "sssn"},
        {DbDocKeyConst::itemJournal, "jrnl"},
        {DbDocKeyConst::itemAccessDate, "accessd"},
        {DbDocKeyConst::itemArchiveLoc, "archloc"},
    };
    for (const auto& [key, text] : cases)
        EXPECT_EQ(key.rawValue, QString::fromLatin1(text));
    EXPECT_EQ(DbDocIdConst::rootGroup, QStringLiteral("ap_rg_"));
    EXPECT_EQ(DbDocIdConst::userPreference, QStringLiteral("ap_up_"));
    EXPECT_EQ(DbDocIdConst::versions, QStringLiteral("ap_vh_"));
    const std::vector<std::pair<DbDocTypeConst, const char*>> kinds{
        {DbDocTypeConst::tpItem, "I"},     {DbDocTypeConst::tpNote, "N"},
        {DbDocTypeConst::tpTag, "T"},      {DbDocTypeConst::tpGroup, "G"},
        {DbDocTypeConst::tpAsset, "AST"},  {DbDocTypeConst::tpArchive, "ARC"},
        {DbDocTypeConst::tpDeleted, "D_"},
    };
    for (const auto& [kind, text] : kinds)
        EXPECT_EQ(kind.rawValue, QString::fromLatin1(text));
    EXPECT_EQ(DbDocTypeConst::userPreferenceKind, QStringLiteral("UP"));
    EXPECT_EQ(DbDocTypeConst::versionsKind, QStringLiteral("HV"));
    EXPECT_EQ(DbDocTypeConst::propertyMetaKind, QStringLiteral("P"));
}

TEST(DbVocabulary, DescriptionsAndCase) {
    const DbDocKeyConst x(QStringLiteral("x"));
    EXPECT_EQ(x.description(), QStringLiteral("x"));
    EXPECT_EQ(DbDocKeyConst::itemTitle.debugDescription(), QStringLiteral("DocKey(title)"));
    EXPECT_FALSE(DbDocTypeConst(QStringLiteral("i")) == DbDocTypeConst::tpItem);
}

TEST(DbVocabulary, UsableInSetsAndMaps) {
    // Both elements carry the text "title", so the set keeps one; this needs std::hash and
    // equality to agree.
    std::unordered_set<DbDocKeyConst> keys{DbDocKeyConst::itemTitle, DbDocKeyConst(QStringLiteral("title"))};
    EXPECT_EQ(keys.size(), 1u);
    QSet<DbDocTypeConst> kinds{DbDocTypeConst::tpItem, DbDocTypeConst::tpArchive};
    EXPECT_TRUE(kinds.contains(DbDocTypeConst(QStringLiteral("ARC"))));
}

TEST(DbVocabulary, KeyedDictionaryOperations) {
    docdb::Dictionary d{{"rating", "5"}, {"title", "T"}, {"tags", docdb::Array{"a", 3, "b"}}};
    int calls = 0;
    auto fallback = [&] {
        ++calls;
        return 7;
    };
    EXPECT_EQ(valueOr<int>(d, DbDocKeyConst::itemRating, fallback), 7); // text is no integer
    EXPECT_EQ(valueOr<QString>(d, DbDocKeyConst::itemTitle, [] { return QStringLiteral("x"); }), "T");
    // Only the rating read uses the counting fallback, so 1 means it ran once, when that read
    // failed.
    EXPECT_EQ(calls, 1);
    // Text elements keep their order and the 3 is dropped; a key that holds a text instead of an
    // array reads as an empty list.
    EXPECT_EQ(d.stringArray(DbDocKeyConst::itemTags), QStringList({"a", "b"}));
    EXPECT_EQ(d.stringArray(DbDocKeyConst::itemTitle), QStringList());
    EXPECT_EQ(d.stringArray(DbDocKeyConst::itemKeywords), QStringList());
    EXPECT_EQ(d.string(DbDocKeyConst::itemTitle), QStringLiteral("T"));

    // An empty optional removes the key here, whereas LvMutableDoc::setString stores a null for
    // it.
    setValue(d, DbDocKeyConst::itemTitle, std::nullopt);
    EXPECT_FALSE(d.contains(DbDocKeyConst::itemTitle));
    setValue(d, DbDocKeyConst::itemGroup, docdb::Value(QStringLiteral("g")));
    EXPECT_EQ(d.string(u"group"), QStringLiteral("g"));
    d[DbDocKeyConst::itemMarked] = true;
    EXPECT_TRUE(d.boolean(u"marked"));

    const docdb::Dictionary keyed =
        keyedByString({{DbDocKeyConst::itemTitle, 1}, {DbDocKeyConst::itemDate, 2}});
    // The keys come back as date, title although title was given first.
    EXPECT_EQ(keyed.keys(), QStringList({"date", "title"}));
    EXPECT_TRUE(containsKeyText(std::vector{DbDocKeyConst::itemTitle}, QStringLiteral("title")));
    EXPECT_FALSE(containsKeyText(std::vector{DbDocKeyConst::itemTitle}, QStringLiteral("Title")));
    EXPECT_TRUE((QSet<QString>{"title"}).contains(DbDocKeyConst::itemTitle));
}

} // namespace
} // namespace lv
