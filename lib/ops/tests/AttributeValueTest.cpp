// Removing, renaming and listing field values across a library.

#include "lib/ops/AttributeValueOperations.h"
#include "lib/ops/StoreOpsState.h"
#include "lib/ops/tests/ItemOpsFixture.h"

namespace lv {
namespace {

using namespace testing;

// Three items and one archived record that share authors and containers. The archived a1 holds
// "Smith" and "Nature" too, so a test can tell whether an operation strays beyond the items.
class AttributeValues : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        // "Smith" stands twice in this list, which separates removing every occurrence from
        // renaming the first one.
        item("i1", {{"au0", strings({"Smith", "Lee", "Smith"})},
                    {"container", "Nature"},
                    {"keywords", strings({"ml", "ai"})}});
        item("i2",
             {{"au0", docdb::Array({docdb::Value("Smith"), docdb::Value(7)})}, {"container", "Science"}});
        item("i3", {{"au0", strings({"Lee"})}, {"container", "Cell"}, {"keywords", strings({"bio"})}});
        item("a1", {{"au0", strings({"Smith"})}, {"container", "Nature"}}, QStringLiteral("ARC"));
        // The statistics are filled by hand, so the tests can see how an operation changes sets
        // that are already cached.
        store->statistics().update([](ItemStatistics& s) {
            s.values.insert(DbDocKeyConst::itemAuthor0, {"Smith", "Lee"});
            s.values.insert(DbDocKeyConst::itemContainer, {"Nature", "Science", "Cell"});
            s.values.insert(DbDocKeyConst::itemKeywords, {"ml", "ai", "bio"});
        });
    }
    QStringList au0(const QString& id) { return doc(id)->stringArray(QStringLiteral("au0")); }
    QSet<QString> statValues(const DbDocKeyConst& key) {
        return store->statistics().snapshot()->values.value(key);
    }
};

TEST_F(AttributeValues, DeleteRemovesEveryOccurrenceAndEmptiesSingleFields) {
    ASSERT_TRUE(await(ops::deleteItemAttributes(store, {{DbDocKeyConst::itemAuthor0, {"Smith"}},
                                                        {DbDocKeyConst::itemContainer, {"Nature", "Cell"}}}))
                    .isSuccess());
    EXPECT_EQ(au0("i1"), QStringList({"Lee"}));
    // A list that holds a number is left as it is, and the item still saved.
    EXPECT_EQ(doc("i2")->array(QStringLiteral("au0"))->count(), 2);
    EXPECT_GT(mtime("i2"), 1000);
    // The field stays and holds empty text. A missing field would give an empty optional, which
    // does not equal QString().
    EXPECT_EQ(doc("i1")->string(QStringLiteral("container")), QString());
    EXPECT_EQ(doc("i3")->string(QStringLiteral("container")), QString());
    EXPECT_EQ(doc("a1")->string(QStringLiteral("container")), QStringLiteral("Nature"));
    // "Smith" leaves the cached set although i2 and a1 still hold it, and "Nature" leaves the
    // container set although a1 does. The sets lose just the values named in the call: {Nature,
    // Science, Cell} without Nature and Cell is {Science}.
    EXPECT_EQ(statValues(DbDocKeyConst::itemAuthor0), QSet<QString>{"Lee"});
    EXPECT_EQ(statValues(DbDocKeyConst::itemContainer), QSet<QString>{"Science"});
    // i2 is reported although its author list was left alone, because it was saved.
    EXPECT_EQ(lastItems().items, (QSet<QString>{"i1", "i2", "i3"}));
}

TEST_F(AttributeValues, DeleteWithoutValuesIsAnInternalError) {
    // A map without keys and a key without values both count as nothing to delete, and both must
    // fail instead of succeeding without effect.
    for (const ops::AttributeValues& values :
         {ops::AttributeValues{}, ops::AttributeValues{{DbDocKeyConst::itemAuthor0, {}}}}) {
        const auto outcome = await(ops::deleteItemAttributes(store, values));
        ASSERT_TRUE(outcome.isFailure());
        EXPECT_EQ(dbErrorCode(outcome.error()), LvDbError::Code::internalError);
    }
}

TEST_F(AttributeValues, EditRejectsEmptyValues) {
    struct Case {
        const char* from;
        const char* to;
        const char* argument;
    };
    // The old value is checked first: with both empty, the error names fromValue.
    for (const Case& c :
         {Case{"", "", "fromValue"}, Case{"", "x", "fromValue"}, Case{"Lee", "", "toValue"}}) {
        const auto outcome = await(ops::editItemAttribute(store, DbDocKeyConst::itemAuthor0, c.from, c.to));
        ASSERT_TRUE(outcome.isFailure());
        const auto* error = outcome.error().as<LvDbError>();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), LvDbError::Code::invalidArgument);
        EXPECT_EQ(error->text(), QString::fromUtf8(c.argument));
    }
}

TEST_F(AttributeValues, RenameChangesTheFirstOccurrenceAndPatchesTheSelection) {
    // "Other" is selected along with the renamed author, to show that the rename swaps one entry
    // of the filter and keeps the rest.
    select(DocumentView::Select::author({{DbDocKeyConst::itemAuthor0, {"Smith", "Other"}}}));
    ASSERT_TRUE(await(ops::editItemAttribute(store, DbDocKeyConst::itemAuthor0, "Smith", "Lee")).isSuccess());
    // {Smith, Lee, Smith} becomes {Lee, Lee, Smith}: the first match is replaced, the second
    // stays, and the resulting duplicate of "Lee" is not merged.
    EXPECT_EQ(au0("i1"), QStringList({"Lee", "Lee", "Smith"}));
    EXPECT_EQ(au0("a1"), QStringList({"Smith"}));
    // The cached set swaps "Smith" for "Lee", which it already had, so one value remains even
    // though i1 still holds a "Smith".
    EXPECT_EQ(statValues(DbDocKeyConst::itemAuthor0), QSet<QString>{"Lee"});
    const auto selection = store->documentView().snapshot()->select;
    EXPECT_EQ(selection.kind, DocumentView::Select::Kind::author);
    EXPECT_EQ(selection.filter.value(DbDocKeyConst::itemAuthor0), (QSet<QString>{"Lee", "Other"}));
}

TEST_F(AttributeValues, RenamingAKeywordKeepsTheListSortedAndTheSelection) {
    store->transientUIState().update([](TransientUIState& s) {
        s.keywords = {"ai", "bio", "ml"};
        s.selectedKeywords = {"ml"};
    });
    ASSERT_TRUE(await(ops::editItemAttribute(store, DbDocKeyConst::itemKeywords, "ml", "AAA")).isSuccess());
    EXPECT_EQ(doc("i1")->stringArray(QStringLiteral("keywords")), QStringList({"AAA", "ai"}));
    const auto state = store->transientUIState().value();
    // "ml" was last in the list. Replacing it in place would give {ai, bio, AAA}, so this order
    // shows that the list is sorted again after the change.
    EXPECT_EQ(state.keywords, QStringList({"AAA", "ai", "bio"}));
    EXPECT_EQ(state.selectedKeywords, QSet<QString>{"AAA"});
}

TEST_F(AttributeValues, RenamingAValueNoItemHoldsChangesNothing) {
    // "zzz" exists in the interface state alone. The rename succeeds, but with no item changed it
    // must neither patch this list nor announce an item invalidation.
    store->transientUIState().update([](TransientUIState& s) { s.keywords = {"zzz"}; });
    const auto before = lastItems();
    ASSERT_TRUE(await(ops::editItemAttribute(store, DbDocKeyConst::itemKeywords, "zzz", "yyy")).isSuccess());
    EXPECT_EQ(store->transientUIState().value().keywords, QStringList({"zzz"}));
    EXPECT_EQ(lastItems(), before);
}

TEST_F(AttributeValues, TheFlagsStayRaisedUntilTheFlushThatCarriesTheInvalidation) {
    // One pair per signal, with the statistics flag first and the keyword flag second, read while
    // the signal is being delivered.
    std::vector<std::pair<bool, bool>> seen;
    auto sub = store->invalidateContext().didChange().sink([&](const Void&) {
        seen.emplace_back(store->statisticsIgnoreItemInvalidation.load(),
                          store->keywordUpdateIgnoreItemInvalidation.load());
    });
    ASSERT_TRUE(
        await(ops::editItemAttribute(store, DbDocKeyConst::itemContainer, "Cell", "Tissue")).isSuccess());
    EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return !seen.empty(); }, 10s));
    // The flags may drop only after the signal has been delivered, so this needs a wait of its
    // own.
    EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return !store->statisticsIgnoreItemInvalidation; }, 10s));
    ASSERT_FALSE(seen.empty());
    // Both flags are up at the first signal, even though the renamed field is the container and
    // not the keywords.
    EXPECT_EQ(seen.front(), std::make_pair(true, true));
    // Checked without another wait: the keyword flag has to be down by the time the statistics
    // flag is.
    EXPECT_FALSE(store->keywordUpdateIgnoreItemInvalidation);
}

} // namespace
} // namespace lv

namespace lv {
namespace {

using namespace testing;

// Records with an empty keyword, an empty title and an archived entry, which decide what counts as
// a value. The statistics are not filled here, so a test that wants a cached key must set it.
class ProvideValues : public ItemOpsTest {
protected:
    void SetUp() override {
        ItemOpsTest::SetUp();
        item("i1", {{"title", "First"}, {"keywords", strings({"ml", ""})}});
        item("i2", {{"title", ""}, {"keywords", strings({"bio"})}});
        item("a1", {{"title", "Archived"}, {"keywords", strings({"old"})}}, QStringLiteral("ARC"));
    }
};

TEST_F(ProvideValues, CachedKeysAnswerAtOnce) {
    // No item has the title "cached", so getting it back proves that the answer came from the
    // statistics and not from a query.
    store->statistics().update(
        [](ItemStatistics& s) { s.values.insert(DbDocKeyConst::itemTitle, {"cached"}); });
    const auto future = ops::provideValues(store, {DbDocKeyConst::itemTitle});
    // The result is read without awaiting: for cached keys, and for an empty key list, the future
    // must already be fulfilled when the call returns.
    ASSERT_TRUE(future.result());
    EXPECT_EQ(future.result()->value(), QList<QSet<QString>>({{"cached"}}));
    const auto none = ops::provideValues(store, {});
    ASSERT_TRUE(none.result());
    EXPECT_TRUE(none.result()->value().isEmpty());
}

TEST_F(ProvideValues, MissingKeysAreReadOnceAndKept) {
    // Keywords are asked for twice, around the title. The answer holds one set per requested key
    // in the order given, so the repeated key yields the same set again.
    const auto outcome = await(ops::provideValues(
        store, {DbDocKeyConst::itemKeywords, DbDocKeyConst::itemTitle, DbDocKeyConst::itemKeywords}));
    ASSERT_TRUE(outcome.isSuccess());
    // The empty keyword of i1 is kept, while "old" is missing because it belongs to the archived
    // a1. The title set below does leave out i2's empty title.
    const QSet<QString> keywords{"ml", "", "bio"};
    EXPECT_EQ(outcome.value(), QList<QSet<QString>>({keywords, {"First"}, keywords}));
    EXPECT_EQ(store->statistics().snapshot()->values.value(DbDocKeyConst::itemKeywords), keywords);
}

} // namespace
} // namespace lv

namespace lv {
namespace {

using namespace testing;

// The store's own follow-ups of an item invalidation (statistics refresh, keyword
// reload) would drop values no item holds; the patched ones must survive them.
TEST_F(AttributeValues, ARenameOfManyItemsIsPatchedNotQueriedAgain) {
    write([](docdb::Database& db) {
        for (int i = 0; i < 5000; ++i)
            saveRecord(db, QStringLiteral("m%1").arg(i), "I",
                       {{"au0", strings({"Many, Author"})}, {"keywords", strings({"kw"})}});
    });
    // No item has the author "Ghost". It is the marker: a fresh query would lose it, and a patch
    // of the cached set keeps it.
    store->statistics().update([](ItemStatistics& s) {
        s.values.insert(DbDocKeyConst::itemAuthor0, {"Many, Author", "Ghost"});
    });
    store->transientUIState().update([](TransientUIState& s) {
        s.keywords = {"Ghost", "kw"};
        s.selectedKeywords = {"kw"};
    });
    select(DocumentView::Select::author({{DbDocKeyConst::itemAuthor0, {"Many, Author"}}}));
    // Lets work queued by the setup run first, so that it cannot disturb the patched values later.
    pump(200ms);

    ASSERT_TRUE(await(ops::editItemAttribute(store, DbDocKeyConst::itemAuthor0, "Many, Author", "Renamed, A"))
                    .isSuccess());
    ASSERT_TRUE(await(ops::editItemAttribute(store, DbDocKeyConst::itemKeywords, "kw", "word")).isSuccess());
    // Long enough for a refresh or reload set off by the renames to run and show itself by
    // dropping "Ghost".
    pump(1500ms);

    // The last of the 5000 records, m0 to m4999, so the rename has to have reached the end of the
    // set.
    EXPECT_EQ(doc("m4999")->stringArray(QStringLiteral("au0")), QStringList{"Renamed, A"});
    EXPECT_EQ(statValues(DbDocKeyConst::itemAuthor0), (QSet<QString>{"Renamed, A", "Ghost"}));
    EXPECT_EQ(store->documentView().snapshot()->select.filter.value(DbDocKeyConst::itemAuthor0),
              QSet<QString>{"Renamed, A"});
    const auto state = store->transientUIState().value();
    EXPECT_EQ(state.keywords, QStringList({"Ghost", "word"}));
    EXPECT_EQ(state.selectedKeywords, QSet<QString>{"word"});
    EXPECT_FALSE(store->statisticsIgnoreItemInvalidation);
    EXPECT_FALSE(store->keywordUpdateIgnoreItemInvalidation);
}

} // namespace
} // namespace lv

namespace lv {
namespace {

using namespace testing;

// Values that LIKE reads as wildcards or folds, and values the stored JSON escapes,
// rename exactly the items holding them.
TEST_F(AttributeValues, RenamesMatchValuesExactly) {
    // Under LIKE, "a_b" would also match "axb", where the underscore stands for any character, and
    // "A_B", where case is folded. In the same way "100%" would match "1000". The values sit in
    // au1, away from the au0 lists of the other items.
    const std::pair<const char*, QString> stored[] = {
        {"w1", "axb"},        {"w2", "A_B"},      {"w3", "a_b"},  {"w4", "LEE"},
        {"w5", "Müller, J."}, {"w6", "O\"Brien"}, {"w7", "100%"}, {"w8", "1000"}};
    for (const auto& [id, name] : stored)
        item(id, {{"au1", strings({name})}});
    struct Case {
        QString from;
        QStringList renamed;
    };
    // "Lee" must rename nothing: the stored "LEE" differs in case, and the items that do hold
    // "Lee" have it in au0.
    const Case cases[] = {
        {"a_b", {"w3"}}, {"Lee", {}}, {"Müller, J.", {"w5"}}, {"O\"Brien", {"w6"}}, {"100%", {"w7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from.toStdString());
        ASSERT_TRUE(
            await(ops::editItemAttribute(store, DbDocKeyConst::itemAuthor1, c.from, "Renamed")).isSuccess());
        QStringList renamed;
        for (const auto& [id, name] : stored) {
            // A renamed record gets its old value back at once, so that each case starts from the
            // same eight values.
            if (doc(id)->stringArray(QStringLiteral("au1")) == QStringList{"Renamed"}) {
                renamed << id;
                item(id, {{"au1", strings({name})}});
            }
        }
        EXPECT_EQ(renamed, c.renamed);
    }
}

// A store closed before the signal a hold waits for lets the hold go, and what
// it holds, once the next store's state is asked for: the waiting subscription
// held itself and stayed for good.
TEST_F(AttributeValues, AHoldOnAClosedStoreIsLetGo) {
    // Stands for whatever a waiting callback holds. After held.reset() the callback's copy is the
    // sole owner, so the weak pointer expires exactly when the callback is destroyed.
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = held;
    StoreOpsState::afterNextInvalidationSignal(store, [held](const std::shared_ptr<LvDbStore>&) {});
    held.reset();
    // Closes before any invalidation was made, so the signal the callback waits for has not been
    // sent.
    close();
    lib = LvDbLibrary::open(temp.package);
    ASSERT_TRUE(lib);
    store = lib->store();
    ASSERT_TRUE(store);
    // Called for its side effect: asking for the new store's state is what releases the hold left
    // by the closed one.
    StoreOpsState::of(store);
    EXPECT_TRUE(watched.expired());
}

} // namespace
} // namespace lv
