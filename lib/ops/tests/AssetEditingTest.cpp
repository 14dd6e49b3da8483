/*
 * Checks renaming assets, making one the default and deleting them, and expects the document, the
 * file on disk and the store's cached lists to agree afterwards. Tests set up assets through the
 * fixture, await an ops call and read the results back. Some disturb the call with a read fault, a
 * closed library or a long job that holds the writer. The cache hears of changes through the main
 * loop, so a test runs that loop between a write and its look at the cache.
 */
#include "lib/ops/AssetEditing.h"
#include "lib/ops/tests/AssetOpsFixture.h"

#include <QThreadPool>

#include <latch>
#include <thread>

namespace lv::testing {
namespace {

using AssetEditing = AssetOpsTest;
using ops::AssetRenames;

// Expects the call as a whole to succeed even if pairs were refused; a refused pair is just absent
// from the returned map of id to new name. A test that expects the whole batch to fail calls
// ops::renameAsset directly.
ops::RenamedAssets rename(const ops::StorePtr& store, const AssetRenames& pairs, bool appendExtension) {
    const auto outcome = await(ops::renameAsset(store, pairs, appendExtension));
    EXPECT_TRUE(outcome.isSuccess());
    return outcome.isSuccess() ? outcome.value() : ops::RenamedAssets();
}

TEST_F(AssetEditing, RenamesGiveTheFileItsNewNameAndKeepItsExtension) {
    struct Case {
        const char* name;
        QStringList files; // one asset each, in the call's order
        QStringList names;
        bool appendExtension;
        QStringList expected; // stored names afterwards
        // Number of entries in the result; an asset that already has its name is not among them.
        int renamed;
    };
    // With appendExtension the file's own extension follows whatever name is given, so Jones.pdf
    // becomes Jones.pdf.pdf and a file without one ends in a bare dot. Names repeated within a
    // call are numbered before the extension. In the last case the first asset already is
    // Jones.pdf, which reserves that name and sends the second to Jones-1.pdf.
    const std::vector<Case> cases{
        {"extension replaced", {"paper.pdf"}, {"Jones.pdf"}, false, {"Jones.pdf"}, 1},
        {"extension appended", {"paper.pdf"}, {"Jones.pdf"}, true, {"Jones.pdf.pdf"}, 1},
        {"three alike",
         {"a.pdf", "b.pdf", "c.pdf"},
         {"Jones", "Jones", "Jones"},
         true,
         {"Jones.pdf", "Jones-1.pdf", "Jones-2.pdf"},
         3},
        {"no extension", {"draft"}, {"notes"}, true, {"notes."}, 1},
        {"unchanged name still counts as chosen",
         {"Jones.pdf", "x.pdf"},
         {"Jones", "Jones"},
         true,
         {"Jones.pdf", "Jones-1.pdf"},
         1},
    };
    int round = 0;
    for (const Case& c : cases) {
        AssetRenames pairs;
        QStringList assetIds;
        for (int i = 0; i < c.files.size(); ++i) {
            const QString id = QStringLiteral("r%1_%2").arg(round).arg(i);
            // A subfolder for each case keeps its files from clashing with names left by earlier
            // cases.
            const QString file = QStringLiteral("c%1/").arg(round) + c.files[i];
            storedAsset(id, "I", file);
            pairs.append({id, c.names[i]});
            assetIds << id;
        }
        const auto result = rename(store, pairs, c.appendExtension);
        EXPECT_EQ(result.size(), c.renamed) << c.name;
        for (int i = 0; i < assetIds.size(); ++i) {
            const QString expectedPath = QStringLiteral("assets/c%1/").arg(round) + c.expected[i];
            EXPECT_EQ(field(assetIds[i], "pathname"), c.expected[i]) << c.name;
            EXPECT_EQ(field(assetIds[i], "path"), expectedPath) << c.name;
            EXPECT_TRUE(QFile::exists(lib->userDbUrl() + u'/' + expectedPath)) << c.name;
        }
        ++round;
    }
}

TEST_F(AssetEditing, ARenameNeverReplacesOrLeavesItsFolder) {
    const QString paper = storedAsset("p", "I", "paper.pdf", 1, "paper");
    // This file has no asset document, so the clash shows up on disk alone. The pair is then
    // refused, unlike names repeated within one call, which are numbered.
    const QString other = packageFile("assets/Smith.pdf", "someone else's");
    const QString victim = outside("victim", "victim bytes");
    // Both paths start with a folder of the package but climb two levels, which leads to a file
    // beside the library folder. A test of the prefix alone would let them through.
    assetDoc("up", "I", "assets/../../victim");
    assetDoc("nup", "I", "ntfiles/../../victim");
    const QString linked = outside("linked/own.pdf", "linked");
    assetDoc("ln", "I", linked);

    const auto result = rename(store, {{"p", "Smith"}, {"up", "x"}, {"nup", "x"}, {"ln", "y"}}, true);
    // All four pairs are refused, yet the call itself succeeds, as rename() checks.
    EXPECT_TRUE(result.isEmpty());
    EXPECT_EQ(bytes(other), QByteArray("someone else's"));
    EXPECT_EQ(bytes(paper), QByteArray("paper"));
    EXPECT_EQ(field("p", "path"), QStringLiteral("assets/paper.pdf"));
    EXPECT_EQ(bytes(victim), QByteArray("victim bytes"));
    EXPECT_EQ(bytes(linked), QByteArray("linked"));
    EXPECT_EQ(field("ln", "path"), linked);
    EXPECT_TRUE(
        LogCapture::installed().take().join(u'\n').contains(QStringLiteral("Failed to rename asset")));

    // Covers path separators, an empty name, the two dot entries and an embedded null character,
    // at which a C file call would stop reading.
    const QStringList hostile{"../x", "a/b", "", ".", "..", QStringLiteral("a") + QChar(0) + u'b'};
    for (const QString& name : hostile) {
        // The extension is appended here, so "." would give "..pdf", a usable file name. That it
        // is refused shows that the name is judged as given.
        EXPECT_TRUE(rename(store, {{"p", name}}, true).isEmpty()) << name.toStdString();
        EXPECT_EQ(bytes(paper), QByteArray("paper"));
        EXPECT_EQ(field("p", "pathname"), QStringLiteral("paper.pdf"));
    }
    EXPECT_EQ(assetFolder(), (QStringList{"Smith.pdf", "paper.pdf"}));
}

// Just the last component changes; the stored path keeps its subfolder and stays relative to the
// library folder.
TEST_F(AssetEditing, ANoteFolderFileKeepsAPackagePath) {
    packageFile("ntfiles/sub/scan.png", "png");
    assetDoc("n", "I", "ntfiles/sub/scan.png");
    EXPECT_EQ(rename(store, {{"n", "Figure"}}, true).value("n"), QStringLiteral("Figure.png"));
    EXPECT_EQ(field("n", "path"), QStringLiteral("ntfiles/sub/Figure.png"));
    EXPECT_TRUE(QFile::exists(lib->userDbUrl() + QStringLiteral("/ntfiles/sub/Figure.png")));
}

TEST_F(AssetEditing, FailuresPutRenamedFilesBack) {
    storedAsset("p1", "I", "one.pdf", 1, "one");
    storedAsset("p2", "I", "two.pdf", 2, "two");
    storedAsset("p3", "I", "three.pdf", 3, "three");
    // Fills the cache, so the last check can show that the rename dropped the list.
    ops::assets(*store, {"I"});

    // The batch fails on its second pair, after the first file was moved.
    docdb::Database::setReadFaultForTesting([](const QString&, const QString& id) { return id == u"p2"; });
    auto outcome = await(ops::renameAsset(store, {{"p1", "A"}, {"p2", "B"}}, true));
    docdb::Database::setReadFaultForTesting({});
    EXPECT_TRUE(outcome.isFailure());
    EXPECT_EQ(assetFolder(), (QStringList{"one.pdf", "three.pdf", "two.pdf"}));
    EXPECT_EQ(field("p1", "path"), QStringLiteral("assets/one.pdf"));
    EXPECT_EQ(field("p1", "pathname"), QStringLiteral("one.pdf"));

    // One document cannot be saved: its file alone goes back.
    docdb::Database::setReadFaultForTesting(
        [](const QString&, const QString& id) { return id == u"p2_meta"; });
    // This time p2 itself can be read and just its companion cannot, so the fault strikes when the
    // document is saved. The call still succeeds and leaves p2 out of the result.
    const auto result = rename(store, {{"p1", "A"}, {"p2", "B"}, {"p3", "C"}}, true);
    docdb::Database::setReadFaultForTesting({});
    EXPECT_EQ(result, (ops::RenamedAssets{{"p1", "A.pdf"}, {"p3", "C.pdf"}}));
    EXPECT_EQ(assetFolder(), (QStringList{"A.pdf", "C.pdf", "two.pdf"}));
    EXPECT_EQ(field("p2", "path"), QStringLiteral("assets/two.pdf"));
    EXPECT_EQ(bytes(lib->userDbUrl() + QStringLiteral("/assets/two.pdf")), QByteArray("two"));
    EXPECT_EQ(field("p3", "path"), QStringLiteral("assets/C.pdf"));
    // The renamed assets were recorded: the item's list is read again.
    pump(50ms);
    EXPECT_FALSE(store->assetsCache.contains("I"));
}

// The new index is one below the item's lowest. A lone asset at 0 goes to -1, and c goes to 0
// because the lowest of 1, 2 and 3 is 1.
TEST_F(AssetEditing, MakeAssetDefaultPutsTheAssetFirst) {
    storedAsset("only", "solo", "only.pdf", 0);
    EXPECT_TRUE(await(ops::makeAssetDefault(store, *ops::asset(*store, "only"))).isSuccess());
    EXPECT_EQ(doc("only")->int64(QStringLiteral("index")), -1);

    storedAsset("a", "I", "a.pdf", 1);
    storedAsset("b", "I", "b.pdf", 2);
    storedAsset("c", "I", "c.pdf", 3);
    // This read also fills the cached list that the call is expected to replace.
    ASSERT_EQ(ids(ops::assets(*store, {"I"})), (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(await(ops::makeAssetDefault(store, *ops::asset(*store, "c"))).isSuccess());
    EXPECT_EQ(doc("c")->int64(QStringLiteral("index")), 0);
    // The cached list was replaced, and the item invalidation it recorded leaves it.
    pump(50ms);
    ASSERT_TRUE(store->assetsCache.contains("I"));
    EXPECT_EQ(ids(store->assetsCache.value("I")), (QStringList{"c", "a", "b"}));
    EXPECT_TRUE(lastItems().items && lastItems().items->contains("I"));
    EXPECT_FALSE(store->assetUpdateIgnoreItemInvalidation);
    // With the cache cleared the next read must use the stored indexes, which proves the order
    // there as well.
    store->assetsCache.clear();
    EXPECT_EQ(ids(ops::assets(*store, {"I"})), (QStringList{"c", "a", "b"}));
}

TEST_F(AssetEditing, MakeAssetDefaultErrors) {
    // Saved without an item, so there is no list of assets in which it could come first.
    write([](docdb::Database& db) {
        saveRecord(db, "orphan", "AST", {{"path", "assets/o.pdf"}, {"index", 4}});
    });
    item("i1", {{"title", "Item"}});
    const DbAsset orphan = *ops::asset(*store, "orphan");
    struct Case {
        QString id;
        LvDbError::Code code;
        QString reason;
    };
    // i1 exists, but as an item and not as an asset, and is reported in the same way as an id that
    // is not stored.
    const std::vector<Case> cases{
        {"orphan", LvDbError::Code::unexpected, "Item is null"},
        {"i1", LvDbError::Code::documentNotExist, "i1"},
        {"gone", LvDbError::Code::documentNotExist, "gone"},
    };
    for (const Case& c : cases) {
        // Only the id differs from a stored asset, so the call has to look the id up instead of
        // relying on the value it was given.
        DbAsset a = orphan;
        a.id = c.id;
        const auto outcome = await(ops::makeAssetDefault(store, a));
        ASSERT_TRUE(outcome.isFailure()) << c.id.toStdString();
        EXPECT_EQ(dbErrorCode(outcome.error()), c.code) << c.id.toStdString();
        EXPECT_TRUE(outcome.error().description().contains(c.reason))
            << outcome.error().description().toStdString();
    }
    EXPECT_EQ(doc("orphan")->int64(QStringLiteral("index")), 4);
    // The store is held separately so that the call can be made after the library has closed. It
    // is let go before the fixture's own close().
    auto kept = store;
    lib->close();
    const auto outcome = await(ops::makeAssetDefault(kept, orphan));
    ASSERT_TRUE(outcome.isFailure());
    EXPECT_EQ(dbErrorCode(outcome.error()), LvDbError::Code::notOpened);
    kept.reset();
    close();
}

TEST_F(AssetEditing, DeleteTrashesOnlyAPackageFileNoOtherAssetNames) {
    const QString stored = storedAsset("s", "I", "stored-only.pdf", 1);
    const QString linked = outside("elsewhere/linked-file.pdf", "linked");
    assetDoc("l", "I", linked, 2);
    const QString shared = storedAsset("s1", "J", "shared.pdf", 1);
    // Two items share one file, so deleting s1 must leave it for s2.
    assetDoc("s2", "K", "assets/shared.pdf", 1);
    const QString victim = outside("victim", "victim bytes");
    assetDoc("h1", "I", "assets/../../victim");
    assetDoc("h2", "I", "ntfiles/../../victim");
    ASSERT_EQ(ops::assets(*store, {"I", "J"}).size(), 5);

    for (const QString id : {"s", "l", "s1", "h1", "h2"}) {
        const auto a = ops::asset(*store, id);
        ASSERT_TRUE(a) << id.toStdString();
        EXPECT_TRUE(await(ops::deleteAsset(store, *a)).isSuccess()) << id.toStdString();
        // The document stays under the kind D_ instead of being removed, whatever happens to its
        // file.
        EXPECT_EQ(kind(id), QStringLiteral("D_")) << id.toStdString();
    }
    // An id that is not stored counts as success. This asset still carries the path of s2, so the
    // check of the shared file covers this call too.
    DbAsset unknown = *ops::asset(*store, "s2");
    unknown.id = QStringLiteral("unknown");
    EXPECT_TRUE(await(ops::deleteAsset(store, unknown)).isSuccess());

    const QStringList trash = trashed();
    EXPECT_TRUE(trash.contains("stored-only.pdf"));
    EXPECT_FALSE(QFile::exists(stored));
    // Still named by "s2", outside the package, or leaving its folder: untouched.
    EXPECT_TRUE(QFile::exists(shared));
    EXPECT_EQ(bytes(linked), QByteArray("linked"));
    EXPECT_EQ(bytes(victim), QByteArray("victim bytes"));
    EXPECT_FALSE(trash.contains("victim"));
    EXPECT_EQ(trash.size(), 1);
    pump(50ms);
    EXPECT_FALSE(store->assetsCache.contains("I"));
    EXPECT_FALSE(store->assetsCache.contains("J"));
}

// A panel reads an item's files as soon as it hears of the change, whichever
// listener is told first: it must get the new list, never the cached one.
TEST_F(AssetEditing, AListenerReadsTheChangedFilesAsItHearsOfThem) {
    storedAsset("a", "I", "a.pdf", 1);
    storedAsset("b", "I", "b.pdf", 2);
    const auto names = [&] {
        QStringList list;
        for (const DbAsset& asset : ops::assets(*store, {"I"}))
            list << asset.name;
        return list;
    };
    ASSERT_EQ(names(), (QStringList{"a.pdf", "b.pdf"}));
    QList<QStringList> heard;
    auto& context = store->invalidateContext();
    // Both listeners capture names and heard by reference. They are declared later and so are
    // destroyed first.
    auto items = context.publisher([](const InvalidateContextModule& c) { return c.lastUpdatedItems; })
                     .sink([&](const Void&) { heard << names(); });
    auto assets = context.publisher([](const InvalidateContextModule& c) { return c.lastUpdatedAssets; })
                      .sink([&](const Void&) { heard << names(); });

    struct Case {
        const char* name;
        std::function<bool()> write;
        QStringList expected;
    };
    // The cases build on one another: a becomes Jones.pdf, then b moves ahead of it, then a is
    // deleted. Changing their order changes the expected lists.
    const std::vector<Case> cases{
        {"renamed",
         [&] {
             return rename(store, {{"a", "Jones"}}, false).size() == 1;
         },
         {"Jones.pdf", "b.pdf"}},
        {"made default",
         [&] { return await(ops::makeAssetDefault(store, *ops::asset(*store, "b"))).isSuccess(); },
         {"b.pdf", "Jones.pdf"}},
        {"deleted",
         [&] { return await(ops::deleteAsset(store, *ops::asset(*store, "a"))).isSuccess(); },
         {"b.pdf"}},
    };
    for (const Case& c : cases) {
        // Forgets what the previous case heard, so the wait and the first reading belong to this
        // write.
        heard.clear();
        ASSERT_TRUE(c.write()) << c.name;
        ASSERT_TRUE(waitFor([&] { return !heard.isEmpty(); })) << c.name;
        // The first reading comes from whichever listener ran first, and a stale cached list would
        // show up there.
        EXPECT_EQ(heard.first(), c.expected) << c.name;
    }
}

// Both calls must queue their work and return instead of blocking their thread until the writer is
// free.
TEST_F(AssetEditing, DefaultAndDeleteReturnAtOnceWhileAnotherJobWrites) {
    storedAsset("a", "I", "a.pdf", 1);
    storedAsset("b", "I", "b.pdf", 2);
    const QString file = storedAsset("d", "J", "gone.pdf", 1);
    const DbAsset b = *ops::asset(*store, "b");
    const DbAsset d = *ops::asset(*store, "d");

    // Another job's long batch holds the library's writer.
    std::latch started(1);
    // Shared ownership, because the detached guard thread can outlive this test by up to 30
    // seconds and still sets the flag.
    const auto released = std::make_shared<std::atomic<bool>>(false);
    auto batch = lib->futureWriteDb([&started, released](docdb::Database& db) {
        started.count_down();
        while (!*released)
            std::this_thread::sleep_for(1ms);
        db.inBatch([&] {
            // Keeps the writer busy for a while after the release too. bulk9999 is the last
            // record, so finding it at the end shows that the batch ran through.
            for (int i = 0; i < 10000; ++i)
                saveRecord(db, QStringLiteral("bulk%1").arg(i), "I", {{"title", "bulk"}});
        });
    });
    // The calls below must not start until the batch really holds the writer, or they could finish
    // before it.
    started.wait();
    // Should a call wait for the writer, this thread lets it go after a while and
    // the checks below fail instead of hanging.
    std::thread guard([released] {
        std::this_thread::sleep_for(30s);
        *released = true;
    });
    guard.detach();
    auto madeDefault = ops::makeAssetDefault(store, b);
    auto deleted = ops::deleteAsset(store, d);
    // The writer is still held here, so neither call can have a result and b must still have index
    // 2.
    EXPECT_FALSE(madeDefault.result());
    EXPECT_FALSE(deleted.result());
    EXPECT_EQ(doc("b")->int64(QStringLiteral("index")), 2);
    *released = true;

    EXPECT_TRUE(await(batch).isSuccess());
    EXPECT_TRUE(await(madeDefault).isSuccess());
    EXPECT_TRUE(await(deleted).isSuccess());
    // One below the 1 of asset a, so the queued call did its full work once the writer was free.
    EXPECT_EQ(doc("b")->int64(QStringLiteral("index")), 0);
    EXPECT_EQ(kind("d"), QStringLiteral("D_"));
    EXPECT_EQ(kind("bulk9999"), QStringLiteral("I"));
    EXPECT_TRUE(trashed().contains("gone.pdf"));
    EXPECT_FALSE(QFile::exists(file));
}

} // namespace
} // namespace lv::testing
