/*
 * Drives the store's document view: which items a selection shows, where the selection moves when
 * its group, tag or author disappears, and what survives a reopen. Tests change the view through a
 * selection call, through a direct database write followed by an invalidation, or through
 * addDocumentViewItems called inside a database job. Selected items, keywords and type counts live
 * in a separate transient state that has to follow the view. Reactions can arrive after the call
 * that caused them, so such results are read only after settle, settleUntil or waitForSelect.
 */
#include "lib/records/DbItem.h"
#include "lib/store/DocumentViewItems.h"
#include "lib/store/tests/StoreTestSupport.h"

#include <chrono>
#include <thread>

namespace lv {
namespace {

using namespace test;
using Select = DocumentView::Select;
using Filter = Select::Filter;

const DbDocKeyConst au0 = DbDocKeyConst::itemAuthor0;

class StoreSelectionTest : public StoreFixture {
protected:
    // The values are picked to tell close cases apart. i2 sits in g1a, a child of g1, so selecting
    // g1 reaches it only through the sub-group. "AC/DC" holds a slash and "Müller, J." a comma, a
    // space and a non-ASCII letter, which have to survive in paths and links. "Item 10" and "Item
    // 9" sort differently by letters than by number. a1 is archived and d1 deleted, so neither
    // belongs to all items.
    void openLibrary() {
        openWith({
            record("i1", "I",
                   {{"title", "apple"},
                    {"au0", docdb::Array{"Müller, J."}},
                    {"container", "Nature"},
                    {"tags", docdb::Array{"t1"}},
                    {"group", "g1"},
                    {"keywords", docdb::Array{"b", "a"}}}),
            record("i2", "I",
                   {{"title", "Zebra"},
                    {"au0", docdb::Array{"AC/DC"}},
                    {"group", "g1a"},
                    {"keywords", docdb::Array{"a", "c"}}}),
            record("i3", "I", {{"title", "Item 10"}}),
            record("i4", "I", {{"title", "Item 9"}}),
            record("a1", "ARC", {{"title", "old"}}),
            record("d1", "D_"),
            record("g1", "G", {{"name", "G1"}, {"parent", "-1"}, {"index", 1}}),
            record("g1a", "G", {{"name", "G1a"}, {"parent", "g1"}, {"index", 1}}),
            record("g2", "G", {{"name", "G2"}, {"parent", "-1"}, {"index", 2}}),
            record("g3", "G", {{"name", "G3"}, {"parent", "-1"}, {"index", 3}}),
            record("t1", "T", {{"name", "T1"}, {"index", 0}}),
            record("t2", "T", {{"name", "T2"}, {"index", 1}}),
            record("t3", "T", {{"name", "T3"}, {"index", 2}}),
        });
    }
    // A failing ASSERT leaves only this helper. The calling test goes on with the selection it had
    // before.
    void select(const Select& s) { ASSERT_FALSE(waitFor(store->setDocumentViewSelect(s)).error); }
    // This returns a copy, so a set of items kept from it stays as it was when the store changes
    // its view.
    DocumentView view() const { return store->documentView().value(); }
    void waitForSelect(const Select& s) {
        settleUntil([&] { return view().select == s; });
        EXPECT_EQ(view().select.path(), s.path());
    }
};

TEST_F(StoreSelectionTest, EachSelectionStandsForItsItems) {
    openLibrary();
    struct Case {
        const char* name;
        Select select;
        QSet<QString> items;
        // What the view holds afterwards. It equals select except for a group or tag that does not
        // exist, which is replaced by all items.
        Select stored;
    };
    const QSet<QString> all{"i1", "i2", "i3", "i4"};
    const std::vector<Case> cases{
        {"author", Select::author({{au0, {"Müller, J."}}}), {"i1"}, Select::author({{au0, {"Müller, J."}}})},
        {"source",
         Select::source({{DbDocKeyConst::itemContainer, {"Nature"}}}),
         {"i1"},
         Select::source({{DbDocKeyConst::itemContainer, {"Nature"}}})},
        {"author without values", Select::author({{au0, {}}}), {}, Select::author({{au0, {}}})},
        {"advanced search without a rule",
         Select::advanceSearch("", "g"),
         {},
         Select::advanceSearch("", "g")},
        {"group with its sub-group", Select::group("g1"), {"i1", "i2"}, Select::group("g1")},
        {"tag", Select::tag("t1"), {"i1"}, Select::tag("t1")},
        {"notes", Select::notes("x"), {}, Select::notes("x")},
        {"blank", Select::blank(), {}, Select::blank()},
        {"archive", Select::archive(), {"a1"}, Select::archive()},
        {"all items", Select::allItems(), all, Select::allItems()},
        {"unknown group", Select::group("nope"), all, Select::allItems()},
        {"unknown tag", Select::tag("nope"), all, Select::allItems()},
    };
    // All cases run on one open library, so each after the first also starts from the selection
    // left by the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        select(c.select);
        EXPECT_EQ(view().select, c.stored);
        EXPECT_EQ(view().items, c.items);
        for (const QString& id : c.items)
            EXPECT_TRUE(view().itemCache.contains(id));
    }
    // The last case ended at all items, so the cache is checked with the widest selection in
    // place, and the deleted record is still not in it.
    EXPECT_FALSE(view().itemCache.contains("d1"));
    EXPECT_EQ(view().itemCache.value("i1")->title(), "apple");
}

TEST_F(StoreSelectionTest, TheCurrentSelectionAgainStartsNoJob) {
    openLibrary();
    select(Select::tag("t1"));
    // A barrier holds every job: an answer without the main loop came without one.
    auto release = std::make_shared<Gate>();
    db->jobQueue().addBarrierBlock([release] { release->wait(); });
    bool done = false;
    auto sub = store->setDocumentViewSelect(Select::tag("t1"))
                   .sink([&](const reactive::Completion<AnyError>&) { done = true; }, [](const Void&) {});
    // This is an EXPECT because an ASSERT would return on failure, skip release->open() and leave
    // the queue held during the teardown.
    EXPECT_TRUE(done);
    release->open();
}

TEST_F(StoreSelectionTest, AnEmptyAuthorFilterShowsTheRememberedOne) {
    openLibrary();
    // Nothing is remembered yet, so the empty filter shows no items. Once AC/DC has been chosen
    // and left again, the same call brings it back, in the stored selection as well as in the
    // items.
    select(Select::author({}));
    EXPECT_TRUE(view().items.isEmpty());
    select(Select::author({{au0, {"AC/DC"}}}));
    select(Select::allItems());
    select(Select::author({}));
    EXPECT_EQ(view().select, Select::author({{au0, {"AC/DC"}}}));
    EXPECT_EQ(view().items, QSet<QString>{"i2"});
}

TEST_F(StoreSelectionTest, DeletingTheSelectedGroupMovesToItsNeighbour) {
    openLibrary();
    // In outline order the groups are g1, g1a, g2, g3. Deleting g2 selects g3, the one after it.
    // Nothing follows g3, so its deletion goes backwards and lands on the nested g1a, not on its
    // top-level neighbour g1.
    select(Select::group("g2"));
    ASSERT_FALSE(waitFor(store->deleteGroup("g2")).error);
    waitForSelect(Select::group("g3"));
    ASSERT_FALSE(waitFor(store->deleteGroup("g3")).error);
    waitForSelect(Select::group("g1a")); // the one before it in outline order
    EXPECT_EQ(view().items, QSet<QString>{"i2"});
    // The selected group is g1a, not the one deleted here. Deleting its parent takes it along, so
    // the selection has to move although the call names another id.
    ASSERT_FALSE(waitFor(store->deleteGroup("g1")).error);
    waitForSelect(Select::allItems()); // only the root is left
}

TEST_F(StoreSelectionTest, DeletingTheSelectedTagMovesToItsNeighbour) {
    openLibrary();
    // The index fields give the order t1, t2, t3. The selection moves to the following tag, t3,
    // then back to t1 because none follows t3, and to all items when no tag is left.
    select(Select::tag("t2"));
    ASSERT_FALSE(waitFor(store->deleteTag("t2")).error);
    waitForSelect(Select::tag("t3"));
    ASSERT_FALSE(waitFor(store->deleteTag("t3")).error);
    waitForSelect(Select::tag("t1"));
    ASSERT_FALSE(waitFor(store->deleteTag("t1")).error);
    waitForSelect(Select::allItems());
}

TEST_F(StoreSelectionTest, ReopeningRestoresTheSelection) {
    openLibrary();
    EXPECT_EQ(view().select, Select::allItems()); // no local preference yet
    const std::vector<Select> cases{Select::group("g1"), Select::tag("t1"),
                                    Select::author({{au0, {"AC/DC", "Müller, J."}}}), Select::archive()};
    for (const Select& s : cases) {
        SCOPED_TRACE(s.path().toStdString());
        select(s);
        reopen();
        EXPECT_EQ(view().select, s);
        // The restored selection must also be resolved to its items again; the path alone would
        // leave the view empty.
        EXPECT_FALSE(view().items.isEmpty());
    }
    // An advanced search is not restored: the library opens again with all items.
    select(Select::advanceSearch("{}", std::nullopt));
    reopen();
    EXPECT_EQ(view().select, Select::allItems());
}

TEST_F(StoreSelectionTest, AttributeLinksSelectExactlyTheirValue) {
    openLibrary();
    for (const QString& value : {QStringLiteral("AC/DC"), QStringLiteral("Müller, J.")}) {
        SCOPED_TRACE(value.toStdString());
        const auto url = DocumentView::navigationURL(value, au0);
        ASSERT_TRUE(url);
        EXPECT_TRUE(DocumentView::isNavigationURL(*url));
        // The view is read straight after the call, without settling, so an author link has to
        // take effect before the call returns. AC/DC leads to i2 and Müller, J. to i1, hence one
        // item for each.
        store->handleNavigationURL(*url);
        EXPECT_EQ(view().select, Select::author({{au0, {value}}}));
        EXPECT_EQ(view().items.size(), 1);
    }
    // The scheme alone decides. The same text inside the path of an https address does not count,
    // while an unknown target behind the right scheme does.
    EXPECT_FALSE(DocumentView::isNavigationURL(QUrl("https://example.org/app-navigate:")));
    EXPECT_TRUE(DocumentView::isNavigationURL(QUrl("app-navigate:other")));
    const Select before = view().select;
    // A link can be built for a title too, but following it leaves the selection as it was.
    store->handleNavigationURL(*DocumentView::navigationURL("apple", DbDocKeyConst::itemTitle));
    EXPECT_EQ(view().select, before);
}

TEST_F(StoreSelectionTest, KeywordLinksShowTheListAndSelectTheKeyword) {
    openLibrary();
    // g1 shows i1 with the keywords b and a, and i2 with a and c. The list expected below is their
    // union without duplicates, in sorted order: a, b, c.
    select(Select::group("g1"));
    ASSERT_FALSE(store->localPreference().value().tableShowKeyword);
    store->handleNavigationURL(*DocumentView::navigationURL("c", DbDocKeyConst::itemKeywords));
    settle();
    EXPECT_TRUE(store->localPreference().value().tableShowKeyword);
    EXPECT_EQ(store->transientUIState().value().keywords, QStringList({"a", "b", "c"}));
    EXPECT_EQ(store->transientUIState().value().selectedKeywords, QSet<QString>{"c"});
    // No item in the library has this keyword, and following the link leaves g1 for all items.
    store->handleNavigationURL(*DocumentView::navigationURL("zzz", DbDocKeyConst::itemKeywords));
    EXPECT_EQ(view().select, Select::allItems());

    // Hiding the list empties it, also when a link showed it within the same
    // change signal of the store.
    const auto hide = [&] {
        store->localPreference().update([](LocalPreference& p) { p.tableShowKeyword = false; });
    };
    const auto hidden = [&] {
        // The state is copied once, so both fields are judged at the same moment.
        const TransientUIState state = store->transientUIState().value();
        return state.keywords.isEmpty() && state.selectedKeywords.isEmpty();
    };
    hide();
    settleUntil(hidden);
    EXPECT_TRUE(hidden());
    store->handleNavigationURL(*DocumentView::navigationURL("a", DbDocKeyConst::itemKeywords));
    // Nothing has settled since the link, so the hide below follows while the reactions to the
    // show may still be outstanding. Hiding has to win over them.
    ASSERT_EQ(store->transientUIState().value().selectedKeywords, QSet<QString>{"a"});
    hide();
    settleUntil(hidden);
    EXPECT_TRUE(hidden());
}

TEST_F(StoreSelectionTest, SelectedItemsAreInTitleOrderAndFollowTheView) {
    openLibrary();
    // Title order ignores case, or "Zebra" would come before "apple". It compares digits as
    // numbers, so "Item 9" precedes "Item 10" in the next call. An id the store has no item for is
    // kept as given.
    store->setSelectedItems(QStringList{"i2", "i1"});
    EXPECT_EQ(store->transientUIState().value().selectedItems, QStringList({"i1", "i2"}));
    store->setSelectedItems(QStringList{"i3", "i4"});
    EXPECT_EQ(store->transientUIState().value().selectedItems, QStringList({"i4", "i3"}));
    store->setSelectedItems(QStringList{"unknown"});
    EXPECT_EQ(store->transientUIState().value().selectedItems, QStringList({"unknown"}));
    store->setSelectedItems(QStringList{"i1", "i2", "i3"});
    // The group shows i1 and i2, so i3 drops out of the selected items. The shortened list is also
    // what a reopen brings back.
    select(Select::group("g1"));
    settle();
    EXPECT_EQ(store->transientUIState().value().selectedItems, QStringList({"i1", "i2"}));
    reopen();
    EXPECT_EQ(store->transientUIState().value().selectedItems, QStringList({"i1", "i2"}));
}

TEST_F(StoreSelectionTest, TheItemCacheReloadsWhatChanged) {
    openLibrary();
    const auto before = view().itemCache;
    // This writes straight to the database, so the store's cached items stay as they are until
    // invalidateItems names them.
    waitFor(db->futureWriteDb([](docdb::Database& handle) {
        auto doc = handle.document("i1")->toMutable();
        doc.setString("title", "changed");
        handle.save(doc);
        handle.save(record("i2", "D_"));
    }));
    // Cached items and the view's set of ids are separate. Invalidating the title loads i1 again
    // and drops i2 from the cache, but does not resolve the selection, so i2 stays in items. Code
    // that walks items has to expect ids without a cached item. "elsewhere" is in no view and does
    // no harm.
    store->invalidateItems(QSet<QString>{"i1", "i2", "elsewhere"}, DbDocKeyConst::itemTitle);
    settleUntil([&] { return view().itemCache.value("i1")->title() == "changed"; });
    EXPECT_EQ(view().itemCache.value("i3"), before.value("i3")); // untouched
    EXPECT_FALSE(view().itemCache.contains("i2"));               // no longer an item
    EXPECT_TRUE(view().items.contains("i2"));

    EXPECT_TRUE(waitFor(store->setPartialItemAttributes({DbDocKeyConst::itemTitle})).value);
    // The title is accepted but not kept, so the set stays empty. itemSources is kept as the three
    // attributes it stands for, and asking for it a second time reports nothing new.
    EXPECT_TRUE(store->partialItemAttributes.isEmpty());
    store->setPartialItemAttributes({DbDocKeyConst::itemSources});
    EXPECT_EQ(store->partialItemAttributes,
              QSet<DbDocKeyConst>(
                  {DbDocKeyConst::itemContainer, DbDocKeyConst::itemEvent, DbDocKeyConst::itemDistr}));
    EXPECT_TRUE(store->updatePartialItemAttributes({DbDocKeyConst::itemSources}).isEmpty());
}

TEST_F(StoreSelectionTest, AVanishedAuthorMovesTheFilterToANeighbour) {
    openLibrary();
    select(Select::author({{au0, {"AC/DC"}}}));
    // The author statistics are waited for before the write, so that they already hold the authors
    // as they are while i2 still has AC/DC.
    settleUntil([&] { return store->statistics().value().values.contains(au0); });
    waitFor(db->futureWriteDb([](docdb::Database& handle) {
        auto doc = handle.document("i2")->toMutable();
        doc.setArray("au0", docdb::Array{"Zappa"});
        handle.save(doc);
    }));
    // After the write no item carries AC/DC; the authors left are Müller, J. and Zappa. The filter
    // moves to Müller, J. and does not follow i2 to its new author.
    store->invalidateItems(QSet<QString>{"i2"}, au0);
    waitForSelect(Select::author({{au0, {"Müller, J."}}}));
    EXPECT_EQ(view().select, Select::author({{au0, {"Müller, J."}}}));
}

// What an import does after its write: the new item joins its group and tag
// modules, then the view gains it from its document with its counts, or
// resolves a selection it cannot judge again.
TEST_F(StoreSelectionTest, ItemsJustWrittenJoinTheViewThatShowsThem) {
    openLibrary();
    // Counts of attachments and notes are partial attributes, so they are asked for here before
    // the counts of joined items are checked below.
    EXPECT_TRUE(
        waitFor(store->setPartialItemAttributes({DbDocKeyConst::itemAssets, DbDocKeyConst::itemNotes}))
            .value);
    struct Case {
        const char* name;
        Select select;
        bool shown;
    };
    const std::vector<Case> cases{
        {"all items", Select::allItems(), true},
        {"the group's parent", Select::group("g1"), true},
        {"the group", Select::group("g1a"), true},
        {"the tag", Select::tag("t1"), true},
        {"another tag", Select::tag("t2"), false},
        {"another group", Select::group("g2"), false},
        {"the archive", Select::archive(), false},
        {"an author, resolved again", Select::author({{au0, {"New, A."}}}), true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        select(c.select);
        const QString id = QStringLiteral("new%1").arg(++n);
        // This is taken after the selection and before the write. Items added by earlier cases
        // stay in the library, so an expected set fixed in advance would not hold.
        const QSet<QString> before = view().items;
        waitFor(db->futureWriteDb([&](docdb::Database& handle) {
            handle.save(record(id, "I",
                               {{"title", id},
                                {"au0", docdb::Array{"New, A."}},
                                {"group", "g1a"},
                                {"tags", docdb::Array{"t1"}}}));
            handle.save(record(id + "-a", "AST", {{"item", id}, {"path", "assets/x.pdf"}}));
            handle.save(record(id + "-n1", "N", {{"item", id}, {"md", "one"}}));
            handle.save(record(id + "-n2", "N", {{"item", id}, {"md", "two"}}));
        }));
        // Only g1a receives the id. The case that selects g1 therefore shows that a parent group
        // takes in the items of its sub-group.
        store->group().update([&](LvDbModuleData::Group& m) { m.payload.find("g1a")->items.insert(id); });
        store->tag().update([&](LvDbModuleData::Tag& m) {
            for (DbTag& t : m.payload) {
                if (t.id == "t1")
                    t.items.insert(id);
            }
        });
        // Only documents of items join, whatever else was written beside them.
        ASSERT_FALSE(
            waitFor(db->futureAccessDb([&](docdb::Database& handle) {
                addDocumentViewItems(*store, {*handle.document(id), *handle.document(id + "-n1")}, handle);
            })).error);
        EXPECT_EQ(view().select, c.select);
        EXPECT_EQ(view().items, c.shown ? QSet<QString>(before).unite({id}) : before);
        if (!c.shown)
            continue;
        const auto item = view().itemCache.value(id);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->title(), id);
        EXPECT_EQ(item->assetCount(), 1);
        // Only the first note was passed to addDocumentViewItems, yet the count is 2: it comes
        // from the database and not from the list handed over.
        EXPECT_EQ(item->noteCount(), 2);
    }
}

// A large import's items are looked at on several threads: each still joins
// with its own fields and counts, and the other documents written beside them
// stay out.
TEST_F(StoreSelectionTest, ManyItemsJustWrittenJoinWithTheirOwnCounts) {
    openLibrary();
    EXPECT_TRUE(
        waitFor(store->setPartialItemAttributes({DbDocKeyConst::itemAssets, DbDocKeyConst::itemNotes}))
            .value);
    select(Select::allItems());
    const QSet<QString> before = view().items;
    // Items get i % 3 attachments and one note when i is divisible by 5, so neighbours differ and
    // a count given to the wrong item shows. Item 10 has one attachment and one note, item 11 two
    // attachments and no note.
    constexpr int items = 1300;
    const auto id = [](int i) { return QStringLiteral("many%1").arg(i); };
    ASSERT_FALSE(
        waitFor(db->futureAccessDb([&](docdb::Database& handle) {
            QList<docdb::Document> added;
            handle.inBatch([&] {
                for (int i = 0; i < items; ++i) {
                    handle.save(record(id(i), "I", {{"title", id(i)}}));
                    for (int a = 0; a < i % 3; ++a)
                        handle.save(record(id(i) + QStringLiteral("-a%1").arg(a), "AST", {{"item", id(i)}}));
                    if (i % 5 == 0)
                        handle.save(record(id(i) + "-n", "N", {{"item", id(i)}}));
                }
            });
            // The documents are read back after the batch has ended, with notes mixed in between
            // the items, so items have to be picked out along the whole list.
            for (int i = 0; i < items; ++i) {
                added.append(*handle.document(id(i)));
                if (i % 5 == 0)
                    added.append(*handle.document(id(i) + "-n"));
            }
            addDocumentViewItems(*store, added, handle);
        })).error);
    // The library starts with four items, so 1304 are expected. The 260 notes passed along must
    // not add to that number.
    EXPECT_EQ(view().items.size(), before.size() + items);
    for (int i = 0; i < items; ++i) {
        const auto item = view().itemCache.value(id(i));
        ASSERT_TRUE(item) << i;
        EXPECT_EQ(item->title(), id(i));
        EXPECT_EQ(item->assetCount(), i % 3) << i;
        EXPECT_EQ(item->noteCount(), i % 5 == 0 ? 1 : 0) << i;
    }
    EXPECT_FALSE(view().items.contains(id(0) + "-n"));
}

// A group or tag change flushed after another selection has landed, but
// before the old selection's follower is dropped, leaves the new view alone.
TEST_F(StoreSelectionTest, ALateChangeOfTheOldSelectionLeavesTheNewOne) {
    openLibrary();
    struct Case {
        const char* name;
        Select old;
        std::function<void()> change;
    };
    const std::vector<Case> cases{
        {"group", Select::group("g1a"),
         [&] {
             // i3 is not yet in g1a, and likewise i4 not in t1 below, so the update is a real
             // change that the old selection would react to.
             store->group().update(
                 [](LvDbModuleData::Group& m) { m.payload.find("g1a")->items.insert("i3"); });
         }},
        {"tag", Select::tag("t1"),
         [&] {
             store->tag().update([](LvDbModuleData::Tag& m) {
                 for (DbTag& t : m.payload) {
                     if (t.id == "t1")
                         t.items.insert("i4");
                 }
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        select(c.old);
        // The old selection has to be fully in place, with its follower listening, before the
        // change is made.
        settle();
        c.change();
        // This replaces the view directly, with no settling since the change, so the reaction to
        // it is still outstanding. If that reaction wrote the old selection's items, i3 or i4
        // would turn up beside a1.
        store->documentView().update([](DocumentView& v) {
            v.select = Select::archive();
            v.items = {"a1"};
        });
        settle();
        EXPECT_EQ(view().select, Select::archive());
        EXPECT_EQ(view().items, QSet<QString>({"a1"}));
    }
}

TEST_F(StoreSelectionTest, ASelectionChangedMeanwhileGainsNothing) {
    openLibrary();
    select(Select::allItems());
    waitFor(db->futureWriteDb([&](docdb::Database& handle) {
        handle.save(record("new", "I", {{"title", "n"}}));
    }));
    // The job reads the selection, then waits for the main thread, which
    // meanwhile selects a tag the item is not in.
    auto added = db->futureAccessDb(
        [&](docdb::Database& handle) { addDocumentViewItems(*store, {*handle.document("new")}, handle); });
    // The sleep gives the job time to read the old selection and reach its wait. This thread
    // handles no main-loop work meanwhile, so the job's last step runs only inside waitFor, after
    // the tag has been selected.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    store->documentView().update([](DocumentView& v) {
        v.select = Select::tag("t2");
        v.items = {};
    });
    ASSERT_FALSE(waitFor(added).error);
    EXPECT_EQ(view().select, Select::tag("t2"));
    // Under all items, the selection the job first read, "new" would have joined. The item has no
    // tag, so under t2 the view has to stay empty.
    EXPECT_TRUE(view().items.isEmpty());
}

// New items join a copy of the view made ahead when the view is still the
// one copied; a view changed since keeps its change and gains them too.
TEST_F(StoreSelectionTest, NewItemsJoinADraftOfTheViewOnlyWhileItIsCurrent) {
    openLibrary();
    select(Select::allItems());
    const QSet<QString> before = view().items;
    // These writes do not touch the view. An item appears there only once join has run for it,
    // which is why the expected sets below grow by one id at a time.
    waitFor(db->futureWriteDb([&](docdb::Database& handle) {
        handle.save(record("new1", "I", {{"title", "n1"}}));
        handle.save(record("new2", "I", {{"title", "n2"}}));
        handle.save(record("new3", "I", {{"title", "n3"}}));
        handle.save(record("new4", "I", {{"title", "n4"}}));
        handle.save(record("new5", "I", {{"title", "n5"}}));
    }));
    // ahead: the items join the draft first, as they do while their batch commits.
    const auto join = [&](const QString& id, std::optional<DocumentViewDraft> draft, bool ahead = false) {
        // A failing ASSERT returns only from this lambda. Capturing by reference is fine because
        // waitFor does not return before the job is done with draft and id.
        ASSERT_FALSE(waitFor(db->futureAccessDb([&](docdb::Database& handle) {
                         const std::vector<std::shared_ptr<const DbItem>> made{
                             std::make_shared<DbItem>(*handle.document(id))};
                         // The draft gets the items first and is then moved on, so
                         // addDocumentViewItems receives one that already holds them.
                         if (ahead && draft)
                             joinDraft(*draft, made);
                         addDocumentViewItems(*store, made, handle, std::move(draft));
                     })).error);
    };

    auto draft = draftDocumentView(*store);
    ASSERT_TRUE(draft);
    join("new1", std::move(draft));
    EXPECT_EQ(view().items, before + QSet<QString>{"new1"});
    EXPECT_EQ(view().itemCache.value("new1")->title(), "n1");

    auto stale = draftDocumentView(*store);
    // The view changes after the copy was made. Putting the draft in its place would lose
    // "meanwhile", so new2 has to be added to the view as it is now.
    store->documentView().update([](DocumentView& v) { v.items.insert("meanwhile"); });
    join("new2", std::move(stale));
    EXPECT_EQ(view().items, before + QSet<QString>({"new1", "new2", "meanwhile"}));
    EXPECT_EQ(view().select, Select::allItems());

    join("new3", draftDocumentView(*store), true);
    EXPECT_EQ(view().items, before + QSet<QString>({"new1", "new2", "meanwhile", "new3"}));
    EXPECT_EQ(view().itemCache.value("new3")->title(), "n3");
    auto staleAhead = draftDocumentView(*store);
    // The stale draft already holds new4 by the time it is handed over. It still must not replace
    // the view, and new4 must reach the view all the same.
    store->documentView().update([](DocumentView& v) { v.items.insert("meanwhile2"); });
    join("new4", std::move(staleAhead), true);
    EXPECT_EQ(view().items,
              before + QSet<QString>({"new1", "new2", "meanwhile", "new3", "meanwhile2", "new4"}));

    // Only the view of all items takes them ahead: a group's takes only its
    // members, known once the import's group module is updated.
    select(Select::group("g1"));
    auto ofGroup = draftDocumentView(*store);
    ASSERT_TRUE(ofGroup);
    ASSERT_FALSE(waitFor(db->futureAccessDb([&](docdb::Database& handle) {
                     joinDraft(*ofGroup, {std::make_shared<DbItem>(*handle.document("new5"))});
                 })).error);
    // joinDraft leaves a group's draft alone: the flag stays false and the items are still those
    // of the view. new5 has no group, so it would be wrong in g1.
    EXPECT_FALSE(ofGroup->holdsNewItems);
    EXPECT_EQ(ofGroup->view.items, view().items);

    select(Select::archive());
    EXPECT_FALSE(draftDocumentView(*store)); // new items never join it directly
}

// The selection's type counts follow every change against a count made afresh
// from the item views.
TEST_F(StoreSelectionTest, TheSelectedTypeCountsFollowTheItems) {
    const auto item = [](const char* id, const char* title, const char* type, const char* group = "g9") {
        docdb::Dictionary values{{"title", title}, {"group", group}};
        // An empty type leaves the field out altogether. Such an item is counted as "gnrc" below,
        // as n1 shows.
        if (*type)
            values.set("doctype", type);
        return record(id, "I", values);
    };
    openWith({item("b1", "a", "bk", "g1"), item("b2", "b", "bk"), item("j1", "c", "jour", "g1"),
              item("j2", "d", "jour"), item("n1", "e", ""),
              record("g1", "G", {{"name", "G1"}, {"parent", "-1"}, {"index", 1}})});
    select(Select::allItems());
    const auto write = [&](docdb::MutableDocument doc) {
        waitFor(db->futureWriteDb([doc](docdb::Database& handle) { handle.save(doc); }));
    };
    const auto retype = [&](const char* id, const char* type) {
        auto doc = document(id)->toMutable();
        doc.setString("doctype", type);
        write(doc);
    };
    using Counts = QList<std::pair<QString, int>>;
    const auto counts = [&] {
        Counts out;
        for (const auto& c : store->transientUIState().value().selectedDocTypes)
            out.append({c.type.rawValue, c.count});
        return out;
    };
    const auto afresh = [&] {
        QMap<QString, int> byType;
        const auto cache = view().itemCache;
        // Selected ids without a cached item are skipped, just as the published counts are
        // expected to leave them out.
        for (const QString& id : store->transientUIState().value().selectedItems)
            if (const auto found = cache.value(id))
                ++byType[found->docType().rawValue];
        Counts out(byType.keyValueBegin(), byType.keyValueEnd());
        // QMap hands out the types in name order and the stable sort keeps that order among equal
        // counts, so the first step gives bk 2, gnrc 1, jour 1, with the tie settled by name.
        std::stable_sort(out.begin(), out.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        return out;
    };
    const struct {
        const char* name;
        std::function<void()> change;
        Counts expected;
    } steps[] = {
        {"selected, one id unknown",
         [&] {
             // b1 and b2 make bk 2, n1 is gnrc and j1 is jour. "late" has no document yet and
             // counts for nothing, but it stays selected for a later step.
             store->setSelectedItems(QStringList{"j1", "b2", "n1", "b1", "late"});
         },
         {{"bk", 2}, {"gnrc", 1}, {"jour", 1}}},
        {"a selected item changes type",
         [&] {
             retype("j1", "bk");
             store->invalidateItems(QSet<QString>{"j1"}, DbDocKeyConst::itemDocType);
         },
         {{"bk", 3}, {"gnrc", 1}}},
        {"an unselected item changes type",
         [&] {
             // j2 is not selected, so its new type must not show up in the counts.
             retype("j2", "thes");
             store->invalidateItems(QSet<QString>{"j2"}, DbDocKeyConst::itemDocType);
         },
         {{"bk", 3}, {"gnrc", 1}}},
        {"a selected item stops being an item",
         [&] {
             // b2 stays among the selected ids although its document is no longer an item. Its
             // count goes, leaving j1 and b1 as bk, and the next step can bring it back as jour.
             write(record("b2", "D_"));
             store->invalidateItems(QSet<QString>{"b2"}, DbDocKeyConst::itemDocType);
         },
         {{"bk", 2}, {"gnrc", 1}}},
        {"and comes back",
         [&] {
             write(item("b2", "b", "jour"));
             store->reloadDocumentViewItems({"b2"});
         },
         {{"bk", 2}, {"gnrc", 1}, {"jour", 1}}},
        {"the unknown id is loaded",
         [&] {
             // jour now counts b2 and late. With 2 it ties with bk and moves ahead of gnrc, so the
             // order of the list changes and not just a number.
             write(item("late", "f", "jour"));
             store->reloadDocumentViewItems({"late"});
         },
         {{"bk", 2}, {"jour", 2}, {"gnrc", 1}}},
        {"every item changes",
         [&] {
             retype("n1", "bk");
             // With neither ids nor an attribute given, all items are loaded again. n1 turns from
             // gnrc to bk, which makes bk 3 and removes gnrc from the list instead of leaving it
             // at 0.
             store->invalidateItems(std::nullopt, std::nullopt);
         },
         {{"bk", 3}, {"jour", 2}}},
        {"the view drops selected items", [&] { select(Select::group("g1")); }, {{"bk", 2}}},
        {"the views forget a selected item at once",
         [&] {
             // Selecting g1 in the step before left b1 and j1, both bk by now. Removing b1 from
             // the view directly, with no invalidation, has to bring the count down to 1.
             store->documentView().update([](DocumentView& v) {
                 v.itemCache.remove("b1");
                 v.items.remove("b1");
             });
         },
         {{"bk", 1}}},
        {"nothing selected", [&] { store->setSelectedItems(QStringList{}); }, {}},
    };
    // The steps build on one another: each changes the state the previous one left, so they cannot
    // be reordered or run alone.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        settleUntil([&] { return counts() == step.expected; });
        EXPECT_EQ(counts(), step.expected);
        // The fixed list shows that the counts moved as planned; the recount shows that they agree
        // with the cached items at the same point.
        EXPECT_EQ(counts(), afresh());
    }
}

} // namespace
} // namespace lv
