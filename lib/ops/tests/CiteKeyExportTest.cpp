// Cite keys and exports of items, on a real library package and the citation
// script bundle.

#include "lib/ops/CiteKeyOperations.h"
#include "lib/ops/ItemExport.h"
#include "lib/ops/tests/ItemOpsFixture.h"
#include "lib/text/citation/LvJSRuntime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace lv {
namespace {

using namespace testing;

// Three items with distinct authors, years and titles, so that their keys differ. i3 alone starts
// with a fixed cite key, kept as a "CiteKey:" line in its "extra" text after an unrelated note.
// Keys are made for loaded items only, so the tests choose with cacheItems which ones take part.
class CiteKeyExport : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        item("i1", {{"title", "Alpha study"},
                    {"doctype", "jour"},
                    {"au0", strings({"Smith, John"})},
                    {"date", "2001"},
                    {"container", "Journal A"}});
        item("i2", {{"title", "Beta study"},
                    {"doctype", "jour"},
                    {"au0", strings({"Jones, Ann"})},
                    {"date", "2002"},
                    {"container", "Journal B"}});
        item("i3", {{"title", "Gamma study"},
                    {"doctype", "bk"},
                    {"au0", strings({"Brown, Eve"})},
                    {"date", "2003"},
                    {"extra", "note\nCiteKey: frozen3"}});
    }
    void setCiteKeyFixed(bool fixed) {
        store->userPreference().update(
            [&](std::shared_ptr<UserPreference>& p) { p->setCiteKeyFixed(fixed); });
    }
    // Gives the generated part of the key whether or not a fixed one exists, and an empty string
    // when the item is not loaded.
    QString generatedKey(const QString& id) {
        const auto keys = ops::generateCiteKeys(store, {id});
        return keys.isEmpty() ? QString() : keys.first().key.generated;
    }
    // A failed export is recorded as a test failure and then returned as empty text, so the caller
    // carries on. Tests that expect an error call exportItems themselves.
    QString exported(const QStringList& ids, const QString& format) {
        const auto outcome = await(ops::exportItems(store, ids, ExportationID(format)));
        EXPECT_TRUE(outcome.isSuccess())
            << (outcome.isFailure() ? outcome.error().description().toStdString() : "");
        return outcome.isSuccess() ? outcome.value() : QString();
    }
};

TEST_F(CiteKeyExport, KeysFollowTheFixedKeyPreference) {
    cacheItems({"i1", "i3"});
    setCiteKeyFixed(true);
    auto keys = ops::generateCiteKeys(store, {"i1", "i2", "i3"});
    ASSERT_EQ(keys.size(), 2); // i2 is not loaded
    EXPECT_EQ(keys[0].itemId, QStringLiteral("i1"));
    EXPECT_FALSE(keys[0].key.fixed);
    EXPECT_EQ(keys[1].itemId, QStringLiteral("i3"));
    EXPECT_EQ(keys[1].key.description(), QStringLiteral("frozen3"));
    // The fixed key wins in the description, but the generated one is still worked out alongside
    // it.
    EXPECT_FALSE(keys[1].key.generated.isEmpty());

    // With the preference off, the "CiteKey:" line of i3 is ignored although it is still stored,
    // and the description falls back to the generated key.
    setCiteKeyFixed(false);
    keys = ops::generateCiteKeys(store, {"i3"});
    ASSERT_EQ(keys.size(), 1);
    EXPECT_FALSE(keys[0].key.fixed);
    EXPECT_EQ(keys[0].key.description(), keys[0].key.generated);
}

TEST_F(CiteKeyExport, KeysFromTheWriteLaneComeInTheOrderAskedAndAfterEarlierWrites) {
    cacheItems({"i1", "i2", "i3"});
    setCiteKeyFixed(true);
    // Asked for in an order that is neither the stored nor the cached one, so a result that was
    // sorted on the way would not match.
    const auto direct = ops::generateCiteKeys(store, {"i3", "i1", "i2"});
    const auto outcome = await(ops::citeKeys(store, {"i3", "i1", "i2"}));
    ASSERT_TRUE(outcome.isSuccess());
    EXPECT_EQ(outcome.value(), direct);
    ASSERT_EQ(outcome.value().size(), 3);
    EXPECT_EQ(outcome.value()[0].itemId, QStringLiteral("i3"));
    EXPECT_EQ(outcome.value()[1].itemId, QStringLiteral("i1"));

    // A freeze asked for first is in the keys read after it.
    ops::setFixedCiteKey(store, {"i1"}, true);
    // The freeze above is not awaited. The key comes back fixed only because this read is queued
    // behind that write.
    const auto after = await(ops::citeKeys(store, {"i1"}));
    ASSERT_TRUE(after.isSuccess());
    ASSERT_EQ(after.value().size(), 1);
    EXPECT_TRUE(after.value()[0].key.fixed);
}

TEST_F(CiteKeyExport, FreezingWritesTheKeyOnceAndUnfreezingRemovesIt) {
    cacheItems({"i1", "i2"});
    const QString key = generatedKey("i1");
    ASSERT_FALSE(key.isEmpty());
    ASSERT_TRUE(await(ops::setFixedCiteKey(store, {"i1", "i2"}, true)).isSuccess());
    EXPECT_EQ(doc("i1")->string(QStringLiteral("extra")), QStringLiteral("CiteKey: ") + key);
    EXPECT_EQ(lastItems().items, (QSet<QString>{"i1", "i2"}));

    // Both items already carry their keys. A second freeze must write nothing, which shows in the
    // last announced invalidation staying the same.
    const auto before = lastItems();
    ASSERT_TRUE(await(ops::setFixedCiteKey(store, {"i1", "i2"}, true)).isSuccess());
    EXPECT_EQ(lastItems(), before);

    ASSERT_TRUE(await(ops::setFixedCiteKey(store, {"i1"}, false)).isSuccess());
    // The key was the only text in "extra", so the field is left holding empty text and is not
    // removed.
    EXPECT_EQ(doc("i1")->string(QStringLiteral("extra")), QString());
    const auto afterRemoval = lastItems();
    // With no key left to remove, unfreezing again announces nothing either.
    ASSERT_TRUE(await(ops::setFixedCiteKey(store, {"i1"}, false)).isSuccess());
    EXPECT_EQ(lastItems(), afterRemoval);
}

TEST_F(CiteKeyExport, EachEntryCarriesItsOwnKeyWhenTheMiddleItemIsNotLoaded) {
    cacheItems({"i1", "i3"});
    setCiteKeyFixed(false);
    const QString key1 = generatedKey("i1");
    const QString key3 = generatedKey("i3");
    ASSERT_NE(key1, key3);
    // Three items are asked for but only two are loaded. Pairing keys with the requested ids by
    // position would shift them: i3 is third in the request and second among the keys.
    const auto csl = QJsonDocument::fromJson(exported({"i1", "i2", "i3"}, "@csl").toUtf8()).array();
    ASSERT_EQ(csl.size(), 2);
    EXPECT_EQ(csl[0].toObject().value("id").toString(), key1);
    EXPECT_EQ(csl[0].toObject().value("title").toString(), QStringLiteral("Alpha study"));
    EXPECT_EQ(csl[1].toObject().value("id").toString(), key3);
    EXPECT_EQ(csl[1].toObject().value("title").toString(), QStringLiteral("Gamma study"));

    // The same export now takes the entry's id from the fixed key, so the preference reaches the
    // exported text and not just the key list.
    setCiteKeyFixed(true);
    const auto fixed = QJsonDocument::fromJson(exported({"i3"}, "@csl").toUtf8()).array();
    ASSERT_EQ(fixed.size(), 1);
    EXPECT_EQ(fixed[0].toObject().value("id").toString(), QStringLiteral("frozen3"));
}

TEST_F(CiteKeyExport, FileFormatsReadBackWithTheSameTitles) {
    cacheItems({"i1", "i2", "i3"});
    for (const QString format : {"@bibtex", "@biblatex", "@ris", "@csl"}) {
        SCOPED_TRACE(format.toStdString());
        const QString text = exported({"i1", "i2", "i3"}, format);
        // Wraps the script call in a future whose error type is AnyError, turning the runtime's
        // own error into it. The lambda refers to the local text, which stays valid because await
        // finishes within this loop pass.
        const auto back = await(EnhancedFuture<QVariantList, AnyError>([&](auto promise) {
            ops::frame::onOutcome(
                LvJSRuntime::shared().callFunctionForImport(QStringLiteral("importItems"), {text, QString()}),
                [promise](const Result<QVariantList, LvJSRuntimeError>& r) {
                    if (r.isFailure())
                        promise(Result<QVariantList, AnyError>::failure(AnyError(r.error())));
                    else
                        promise(Result<QVariantList, AnyError>::success(r.value()));
                });
        }));
        ASSERT_TRUE(back.isSuccess());
        QStringList titles;
        for (const QVariant& record : back.value())
            titles << record.toMap().value("title").toString();
        // Compares the order as well as the titles, so a format that reorders or drops an entry
        // fails.
        EXPECT_EQ(titles, QStringList({"Alpha study", "Beta study", "Gamma study"}));
    }
}

TEST_F(CiteKeyExport, UnknownRuleGivesEmptyTextAndAKnownRuleFormats) {
    cacheItems({"i1"});
    // An unknown rule and an empty one both count as success with empty text; exported() would
    // record a failure otherwise.
    EXPECT_EQ(exported({"i1"}, "#no-such-rule"), QString());
    EXPECT_EQ(exported({"i1"}, ""), QString());
    QString ruleId;
    // The preference is read on the main thread. ruleId is filled by reference, and the next line
    // relies on it being set.
    storedetail::runOnMain(
        [&] { ruleId = store->userPreference().value()->citeStyleRules().first().id().id(); });
    EXPECT_TRUE(exported({"i1"}, ruleId).contains(QStringLiteral("Alpha study")));
}

TEST_F(CiteKeyExport, AClosedLibraryFailsInsteadOfGivingEmptyText) {
    cacheItems({"i1"});
    // The item was loaded before the library closed and the store is kept alive, so missing data
    // cannot be the cause: the export has to report notOpened.
    auto kept = store;
    close();
    const auto outcome = await(ops::exportItems(kept, {"i1"}, ExportationID(QStringLiteral("@bibtex"))));
    ASSERT_TRUE(outcome.isFailure());
    EXPECT_EQ(dbErrorCode(outcome.error()), LvDbError::Code::notOpened);
}

} // namespace
} // namespace lv
