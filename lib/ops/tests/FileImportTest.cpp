/*
 * Drives file imports from dropped paths to stored documents and checks what lands in the
 * database, the asset folder and the in-memory modules. Most tests write real files to a drop
 * folder, run an import to its end, then read the new items and their asset documents back by id.
 * A few go straight to the rules or to the record writer, without the publisher. The write-fault
 * hook is static state of the database class, so a test that sets it clears it again before it
 * goes on.
 */
#include "lib/ops/FileImport.h"
#include "lib/ops/ImportRecords.h"
#include "lib/ops/tests/ImportTestSupport.h"
#include "lib/records/DbItemCiteKey.h"
#include "lib/store/DbQuery.h"
#include "platform/docdb/DocDbError.h"

#include <atomic>
#include <cmath>

using namespace lv;
using namespace lv::testing;

namespace {

// The library and store come from the base fixture. The helpers here wrap the import itself and
// read back through the database, so that a check does not depend on what the modules hold in
// memory.
class FileImport : public AssetOpsTest {
protected:
    // A sibling of the library at the same directory level, so dropped files never start out
    // inside the library's own folder.
    QString dropFolder() { return QFileInfo(lib->userDbUrl()).absolutePath() + QStringLiteral("/drop"); }
    // Overwrites a file of the same name, which lets one test reuse a name for several drops. The
    // check is EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    QString dropFile(const QString& name, const QByteArray& bytes) {
        const QString path = dropFolder() + u'/' + name;
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }
    // Blocks until the publisher completes or fails, and returns the events seen on the way. With
    // `skip` true, a file whose title is already taken is left out.
    ImportRun import(const QStringList& paths, ops::ImportOperation operation = ops::ImportOperation::copy,
                     bool skip = true) {
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        return awaitImport(ops::importFiles(store, urls, operation, skip));
    }
    // The new items, each as its stored document.
    std::vector<docdb::Document> items(const ImportRun& run) {
        // Relies on at least one event, since last() reads the final one, and on each listed id
        // having a stored document, since the result is dereferenced unchecked.
        std::vector<docdb::Document> out;
        for (const QString& id : run.last().itemIDs)
            out.push_back(*doc(id));
        // Sorting by title gives the tests a fixed order to compare with. The comparison is by
        // code unit, so capitals come first: "Deep Nets" sorts before "broken".
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
            return a.string(QStringLiteral("title")) < b.string(QStringLiteral("title"));
        });
        return out;
    }
    // Finds assets from their side of the relation: asset documents whose item key equals the
    // given id. An item without files gives an empty list.
    QList<docdb::Dictionary> assetsOf(const QString& itemID) {
        // The lease is held for the whole function because the query runs on the database it hands
        // out.
        auto lease = lib->safeAccess();
        return DbQuery::executeForSelectAll(
            DbQuery::selectAll()
                .from(lease.db())
                .where(DbQuery::documentType(DbDocTypeConst::tpAsset, DbDocKeyConst::assetItem,
                                             QStringList{itemID})),
            LvDb::DBNAME);
    }
    // Counts item documents in the database, so it also sees items that an import wrote but did
    // not report.
    qint64 itemCount() {
        auto lease = lib->safeAccess();
        return DbQuery::executeForSelectOnlyId(
                   DbQuery::whereDocumentType(DbQuery::selectOnlyId().from(lease.db()),
                                              DbDocTypeConst::tpItem))
            .size();
    }
};

TEST(FileImportRules, DocumentTypesComeFromTheFirstRowHoldingTheExtension) {
    // The lookup ignores case, as "pdf" and "PDF" agree. An extension without a type of its own,
    // and a name without any extension, both give "gnrc".
    const std::vector<std::pair<QString, QString>> cases{
        {"txt", "doc"},  {"html", "doc"}, {"htm", "doc"},   {"mov", "vd"}, {"epub", "bk"}, {"pdf", "jour"},
        {"PDF", "jour"}, {"zip", "gnrc"}, {"json", "gnrc"}, {"", "gnrc"},  {"tif", "aw"},  {"ai", "aw"},
        {"mp", "aw"},    {"bib", "gnrc"}, {"LVSP", "gnrc"}, {"key", "ps"}, {"m4a", "au"},
    };
    for (const auto& [ext, type] : cases)
        EXPECT_EQ(ops::docTypeForExtension(ext).rawValue, type) << ext.toStdString();
}

TEST(FileImportRules, AuthorAndKeywordAttributesSplitAtCommas) {
    // The fullwidth comma U+FF0C separates like the ASCII one. Empty pieces vanish but blank ones
    // stay as empty strings: "Ann, , Bob" splits into "Ann", " " and " Bob", and trimming then
    // leaves "" in the middle, while ",Ann,,Bob," keeps just the two names.
    const std::vector<std::pair<QString, QStringList>> cases{
        {QStringLiteral("Ann\uFF0CBob"), {"Ann", "Bob"}},
        {"Ann, , Bob", {"Ann", "", "Bob"}},
        {",Ann,,Bob,", {"Ann", "Bob"}},
        {"  single  ", {"single"}},
        {"", {}},
    };
    for (const auto& [text, list] : cases)
        EXPECT_EQ(ops::splitAttributeList(text), list) << text.toStdString();
}

TEST_F(FileImport, AnEmptyDropCompletesWithNothing) {
    const ImportRun run = import({});
    ASSERT_TRUE(run.finished);
    // The completion event is the single one sent. This must be an ASSERT, as last() on an empty
    // list is not allowed.
    ASSERT_EQ(run.events.size(), 1);
    EXPECT_TRUE(run.last().isCompletion());
    EXPECT_EQ(run.last().importedCount, 0);
    EXPECT_TRUE(run.last().imported.isEmpty() && run.last().skipped.isEmpty() &&
                run.last().itemIDs.isEmpty());
}

TEST_F(FileImport, OrdinaryFilesBecomeItemsWithTheirFilesCopied) {
    // Occupies the name in the library beforehand, so the dropped clash.pdf has to be stored as
    // clash1.pdf.
    packageFile(QStringLiteral("assets/clash.pdf"), "old");
    const QByteArray described = makePdf({{"Title", "Deep Nets"},
                                          {"Author", QStringLiteral("Ann Lee\uFF0CBob Ray")},
                                          {"Subject", "About nets"},
                                          {"Keywords", "ml, , ai"}});
    const QString pdf = dropFile("described.pdf", described);
    // Has no information dictionary, so its title comes from the file name: "clash".
    const QString bare = dropFile("clash.pdf", makePdf({}));
    const QString text = dropFile("notes.txt", "plain");
    const QString video = dropFile("clip.mov", "movie");
    const QString book = dropFile("novel.epub", "epub");
    const QString upper = dropFile("pack.LVSP", "not a package");
    // Carries a PDF header but no objects. It must still be imported with the file name as title,
    // not fail the drop.
    const QString broken = dropFile("broken.pdf", "%PDF-1.4 nothing else");

    // The order matters: the progress check below finds the expected name by position in this
    // list.
    const QStringList dropped{pdf, bare, text, video, book, upper, broken};
    const ImportRun run = import(dropped);
    ASSERT_TRUE(run.finished) << run.failureText().toStdString();
    // The stream holds its latest value: a late subscriber starts at a later file.
    for (const ops::ImportProgress& p : run.events) {
        if (!p.isCompletion()) {
            // `processed` counts from one and already includes the file being named, so the first
            // file reports 1 and sits at index 0. The completion event is left out because it
            // belongs to no single file.
            EXPECT_EQ(p.processing, QFileInfo(dropped[p.processed - 1]).fileName());
        }
    }
    EXPECT_EQ(run.last().importedCount, 7);

    struct Expect {
        QString title;
        QString doctype;
        QString stored;
        QByteArray bytes;
    };
    // Listed in the order items() sorts by, since the loop below pairs the two lists by index.
    const std::vector<Expect> expected{
        {"Deep Nets", "jour", "assets/described.pdf", described},
        {"broken", "jour", "assets/broken.pdf", "%PDF-1.4 nothing else"},
        {"clash", "jour", "assets/clash1.pdf", makePdf({})},
        {"clip", "vd", "assets/clip.mov", "movie"},
        {"notes", "doc", "assets/notes.txt", "plain"},
        {"novel", "bk", "assets/novel.epub", "epub"},
        {"pack", "gnrc", "assets/pack.LVSP", "not a package"},
    };
    const auto made = items(run);
    // Stops the test on a mismatch, as the loop indexes `expected` by the size of `made`.
    ASSERT_EQ(made.size(), expected.size());
    // Read after the import, in whole seconds, so the stored times may lie somewhat before it.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (size_t i = 0; i < made.size(); ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE(e.title.toStdString());
        EXPECT_EQ(made[i].string(QStringLiteral("title")), e.title);
        EXPECT_EQ(made[i].string(QStringLiteral("doctype")), e.doctype);
        const auto assets = assetsOf(made[i].id());
        ASSERT_EQ(assets.size(), 1);
        // A copied file is recorded relative to the library folder, which is why the byte check
        // below puts the library path in front.
        EXPECT_EQ(assets[0].string(QStringLiteral("path")), e.stored);
        EXPECT_EQ(assets[0].string(QStringLiteral("pathname")), QFileInfo(e.stored).fileName());
        EXPECT_EQ(assets[0].int64(QStringLiteral("index")), 1);
        EXPECT_LE(std::abs(assets[0].int64(QStringLiteral("filemtime")) - now), 60);
        EXPECT_EQ(bytes(lib->userDbUrl() + u'/' + e.stored), e.bytes);
    }
    EXPECT_EQ(made[0].string(QStringLiteral("abstr")), QStringLiteral("About nets"));
    EXPECT_EQ(made[0].stringArray(QStringLiteral("au0")), (QStringList{"Ann Lee", "Bob Ray"}));
    // The blank keyword between the two commas survives as an empty string, by the same splitting
    // rule as above.
    EXPECT_EQ(made[0].stringArray(QStringLiteral("keywords")), (QStringList{"ml", "", "ai"}));
    // Copies leave the dropped files where they were; the old file keeps its bytes.
    EXPECT_EQ(bytes(pdf), described);
    EXPECT_EQ(bytes(lib->userDbUrl() + QStringLiteral("/assets/clash.pdf")), QByteArray("old"));
    // The item module has to follow the import too, not just the database.
    EXPECT_EQ(store->item().snapshot()->count, 7);
}

TEST_F(FileImport, DuplicateTitlesFollowTheSkipFlag) {
    const QString a = dropFile("a.pdf", makePdf({{"Title", "Same"}}));
    const QString b = dropFile("b.pdf", makePdf({{"Title", "Same"}}));
    // The title entry is present but empty, which differs from having none: the file name does not
    // replace it.
    const QString empty = dropFile("empty.pdf", makePdf({{"Title", ""}}));

    ImportRun run = import({a, b, empty}, ops::ImportOperation::copy, true);
    ASSERT_TRUE(run.finished) << run.failureText().toStdString();
    EXPECT_EQ(run.last().importedCount, 1);
    EXPECT_EQ(run.last().imported, QStringList{"Same"});
    // The second file repeats the title of the first in the same batch, and the empty title counts
    // as skipped as well. The list is not in drop order: the empty title came last but stands
    // first.
    EXPECT_EQ(run.last().skipped, (QStringList{"", "Same"}));

    // With skipping off, both files are taken although the first run already stored an item of
    // that title.
    run = import({a, b}, ops::ImportOperation::copy, false);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.last().importedCount, 2);
    // Titles are listed once each while importedCount counts items, so two items named "Same" give
    // one entry here.
    EXPECT_EQ(run.last().imported, QStringList{"Same"});
    // One item from the first run and two from the second.
    EXPECT_EQ(itemCount(), 3);
}

TEST_F(FileImport, LinkedFilesStayWhereTheyAre) {
    const QString pdf = dropFile("linked.pdf", makePdf({{"Title", "Linked"}}));
    const ImportRun run = import({pdf}, ops::ImportOperation::link);
    ASSERT_TRUE(run.finished);
    const auto made = items(run);
    ASSERT_EQ(made.size(), 1u);
    const auto assets = assetsOf(made[0].id());
    ASSERT_EQ(assets.size(), 1);
    // A link records the absolute path, unlike a copy, whose path is relative to the library.
    EXPECT_EQ(assets[0].string(QStringLiteral("path")), QFileInfo(pdf).absoluteFilePath());
    EXPECT_TRUE(assetFolder().isEmpty());
    EXPECT_TRUE(QFile::exists(pdf));
    EXPECT_TRUE(lib->resolveSSRURL(QFileInfo(pdf).absoluteFilePath()).has_value());
}

TEST_F(FileImport, MovedFilesGoBackWhenTheBatchFails) {
    const QString moved = dropFile("moved.pdf", "moved bytes");
    const QString other = dropFile("other.txt", "other bytes");
    // No companion can be written: the first save fails and so does the batch.
    docdb::Database::setWriteFaultForTesting(
        [](const QString&, const QString& id) { return id.endsWith(QStringLiteral("_meta")); });
    const ImportRun run = import({moved, other}, ops::ImportOperation::move);
    // An empty function removes the fault. It has to go before the second import, which would
    // otherwise fail in the same way.
    docdb::Database::setWriteFaultForTesting({});
    EXPECT_TRUE(run.failure.has_value());
    // The batch runs in move mode, so both files must be back under their old paths with unchanged
    // bytes, including the one whose own save was not the first to fail.
    EXPECT_EQ(bytes(moved), QByteArray("moved bytes"));
    EXPECT_EQ(bytes(other), QByteArray("other bytes"));
    EXPECT_TRUE(assetFolder().isEmpty());
    EXPECT_EQ(itemCount(), 0);

    // Without the fault the move takes the files.
    const ImportRun again = import({moved}, ops::ImportOperation::move);
    ASSERT_TRUE(again.finished);
    EXPECT_FALSE(QFile::exists(moved));
    EXPECT_EQ(assetFolder(), QStringList{"moved.pdf"});
}

TEST_F(FileImport, OnlyADropWhereEveryFileFailsFails) {
    // Only the path is built and no file is written, so reading it has to fail.
    const QString gone1 = dropFolder() + QStringLiteral("/gone1.pdf");
    const QString gone2 = dropFolder() + QStringLiteral("/gone2.pdf");
    const QString real = dropFile("real.txt", "real");
    ImportRun run = import({gone1, gone2});
    ASSERT_TRUE(run.failure.has_value());
    EXPECT_EQ(itemCount(), 0);
    EXPECT_FALSE(LogCapture::installed().take().filter(QStringLiteral("[ImportFile] Error: ")).isEmpty());

    // The good file stands between two missing ones, which shows that a failure neither stops the
    // files after it nor undoes those before it.
    run = import({gone1, real, gone2});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.last().importedCount, 1);
}

TEST_F(FileImport, NewItemsJoinTheSelectedTagOrGroupAndTheView) {
    // The view shows a new item with its counts, which no query has read.
    const auto expectShown = [&](const QString& id) {
        // Lets queued main-loop work run first, so that the view snapshot includes the import.
        pump();
        const auto view = store->documentView().snapshot();
        EXPECT_TRUE(view->items.contains(id));
        const auto item = view->itemCache.value(id);
        // Guards the dereferences below: an item can be listed in the view and still be missing
        // from its cache.
        ASSERT_TRUE(item);
        EXPECT_EQ(item->assetCount(), 1);
        EXPECT_EQ(item->noteCount(), 0);
    };
    select(DocumentView::Select::allItems());
    ImportRun run = import({dropFile("a.txt", "a")});
    ASSERT_TRUE(run.finished);
    expectShown(run.last().itemIDs.first());

    const QString tagID = await(store->addTag(QStringLiteral("Read"), DbColor(), 1)).value();
    select(DocumentView::Select::tag(tagID));
    run = import({dropFile("t.txt", "t")});
    ASSERT_TRUE(run.finished);
    const QString tagged = run.last().itemIDs.first();
    EXPECT_EQ(doc(tagged)->stringArray(QStringLiteral("tags")), QStringList{tagID});
    bool inModule = false;
    // Membership is kept on two sides: the item's document lists the tag, checked above, and the
    // tag module lists the item, checked here.
    for (const DbTag& t : store->tag().snapshot()->payload)
        inModule = inModule || (t.id == tagID && t.items.contains(tagged));
    EXPECT_TRUE(inModule);
    expectShown(tagged);

    const QString groupID = await(store->addGroup(QStringLiteral("Box"), QString(), std::nullopt)).value();
    // Runs the queued work left by creating the group before the group is selected.
    pump();
    select(DocumentView::Select::group(groupID));
    run = import({dropFile("g.txt", "g")});
    ASSERT_TRUE(run.finished);
    const QString grouped = run.last().itemIDs.first();
    EXPECT_EQ(doc(grouped)->string(QStringLiteral("group")), groupID);
    EXPECT_TRUE(groupMembers(groupID).contains(grouped));
    expectShown(grouped);
}

TEST_F(FileImport, ReferenceFileEntriesBecomeItemsOnce) {
    // Title, year and type equal those of entry b below, which makes that entry a duplicate of a
    // library item.
    item("old", {{"title", "Known Title"}, {"date", "2021"}, {"doctype", "jour"}});
    item("quoted", {{"title", "A \"Quoted\" Title"}, {"doctype", "jour"}}); // stored escaped
    const QString bib =
        dropFile("refs.bib", "@article{a, title={First Paper}, author={Lee, Ann}, year={2020}}\n"
                             "@article{b, title={Known Title}, year={2021}}\n"
                             "@book{c, title={Second Book}, year={2019}}\n"
                             "@misc{d, author={Nobody}}\n");
    // The two "Twice" entries have no cite key to tell them apart, so the first is imported and
    // the second skipped. That puts the title in both result lists.
    const QString ris =
        dropFile("refs.ris", "TY  - JOUR\nTI  - Twice\nER  - \n\nTY  - JOUR\nTI  - Twice\nER  - \n\n"
                             "TY  - JOUR\nTI  - A \"Quoted\" Title\nER  - \n");
    // Entries the library knows are skipped even when duplicates are allowed.
    const ImportRun run = import({bib, ris}, ops::ImportOperation::copy, false);
    ASSERT_TRUE(run.finished) << run.failureText().toStdString();
    EXPECT_EQ(run.last().imported, (QStringList{"First Paper", "Second Book", "Twice"}));
    EXPECT_EQ(run.last().skipped, (QStringList{"A \"Quoted\" Title", "Known Title", "Twice"}));
    // The entry without a title is left out too, and named by its key.
    EXPECT_EQ(run.last().untitled, QStringList{"d"});
    // "Known Title", the second "Twice", the quoted title and the untitled entry d.
    EXPECT_EQ(run.last().skippedCount, 4);
    for (const auto& d : items(run)) {
        // An item made from an entry has no file, and the reference file itself is not attached to
        // it either.
        EXPECT_TRUE(assetsOf(d.id()).isEmpty());
        if (d.string(QStringLiteral("title")) == u"First Paper") {
            EXPECT_EQ(d.string(QStringLiteral("doctype")), QStringLiteral("jour"));
        }
    }
}

// Other editions, years, types and keys of one title are other works: only
// true duplicates are left out, each counted.
TEST_F(FileImport, ReferenceEntriesAreSkippedOnlyAsTrueDuplicates) {
    item("lib", {{"title", "Climate"},
                 {"date", "2019"},
                 {"doctype", "bk"},
                 {"au0", docdb::Array::fromStrings({QStringLiteral("Ann Lee")})}});
    struct Case {
        const char* entries; // BibTeX
        QStringList imported;
        int skipped;
    };
    // Entries two to five each change one thing against the library's item: year, edition, type,
    // then author. One difference is enough to make another work.
    const std::vector<Case> cases{
        // The library's item again, its author written the other way round.
        {"@book{k1, title={Climate}, author={Lee, Ann}, year={2019}}", {}, 1},
        {"@book{k1, title={Climate}, author={Lee, Ann}, year={2020}}", {"Climate"}, 0},
        {"@book{k1, title={Climate}, author={Lee, Ann}, year={2019}, edition={2}}", {"Climate"}, 0},
        {"@article{k1, title={Climate}, author={Lee, Ann}, year={2019}}", {"Climate"}, 0},
        {"@book{k1, title={Climate}, author={Roe, Bo}, year={2019}}", {"Climate"}, 0},
        // Two editions in one file, then one entry twice under one key.
        {"@book{e1, title={Oceans}, year={2001}}\n@book{e2, title={Oceans}, year={2001}, edition={2}}",
         {"Oceans"},
         0},
        {"@book{d, title={Oceans}, year={2001}}\n@book{d, title={Oceans}, year={2001}}", {"Oceans"}, 1},
        // Alike entries under different keys stay two; a keyless one like them is a duplicate.
        {"@book{a, title={Oceans}, year={2001}}\n@book{b, title={Oceans}, year={2001}}", {"Oceans"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        const qint64 before = itemCount();
        const ImportRun run = import({dropFile("refs.bib", c.entries)}, ops::ImportOperation::copy, false);
        ASSERT_TRUE(run.finished) << run.failureText().toStdString();
        EXPECT_EQ(run.last().imported, c.imported);
        EXPECT_EQ(run.last().skippedCount, c.skipped);
        // Counts stored items, because `imported` names a title once: the two editions of "Oceans"
        // make two items but one list entry.
        const qint64 made = itemCount() - before;
        EXPECT_EQ(made, run.last().importedCount);
        // Each case starts from the one library item.
        write([&](docdb::Database& db) {
            // An "Oceans" item left over from one case would turn the same entry in a later case
            // into a duplicate of the library.
            for (const QString& id : run.last().itemIDs)
                db.deleteDocument(id);
        });
    }
    // Two keyed entries alike make two items; a keyless one like them then is left out.
    const ImportRun run = import({dropFile("refs.bib", "@book{a, title={Seas}, year={2001}}\n"
                                                       "@book{b, title={Seas}, year={2001}}\n"),
                                  dropFile("refs.ris", "TY  - BOOK\nTI  - Seas\nPY  - 2001\nER  - \n")},
                                 ops::ImportOperation::copy, false);
    ASSERT_TRUE(run.finished) << run.failureText().toStdString();
    EXPECT_EQ(run.last().importedCount, 2);
    EXPECT_EQ(run.last().skipped, QStringList{"Seas"});
    EXPECT_EQ(run.last().skippedCount, 1);
}

// The file's cite key is what the user's documents cite: the item keeps it as
// its fixed key, which an edit of its fields does not change.
TEST_F(FileImport, ABibTeXEntryKeepsItsCiteKeyAsTheFixedKey) {
    const ImportRun run =
        import({dropFile("refs.bib", "@article{knuth84, title={Keyed}, year={1984}, note={N}}\n")});
    ASSERT_TRUE(run.finished) << run.failureText().toStdString();
    ASSERT_EQ(run.last().itemIDs.size(), 1);
    const auto stored = doc(run.last().itemIDs.first());
    ASSERT_TRUE(stored);
    // The entry's own note comes first and the key follows on a line of its own, so neither
    // displaces the other.
    EXPECT_EQ(stored->string(QStringLiteral("extra")), QStringLiteral("N\nCiteKey: knuth84"));
    EXPECT_EQ(DbItemCiteKey::fixedKey(*stored->string(QStringLiteral("extra"))), QStringLiteral("knuth84"));
}

// citation.js writes LaTeX emphasis as rich-text tags: a title shows none of them.
TEST_F(FileImport, ReferenceTitlesKeepNoMarkup) {
    const ImportRun run = import(
        {dropFile("refs.bib",
                  "@article{k, title={A \\textit{Study} of \\textbf{Rain} and \\textsc{Snow} in {NASA}}}")});
    ASSERT_TRUE(run.finished) << run.failureText().toStdString();
    // The braces around NASA go as well, while the text inside them keeps its capitals.
    EXPECT_EQ(run.last().imported, QStringList{"A Study of Rain and Snow in NASA"});
}

TEST_F(FileImport, ReferenceFilesTheScriptRejects) {
    // A "json" file that is no reference list becomes a generic item with its file.
    const QString json = dropFile("data.json", "{\"broken\": ");
    const QString bib = dropFile("broken.bib", "this is not a bibliography at all");
    ImportRun run = import({json, bib});
    ASSERT_TRUE(run.finished) << run.failureText().toStdString();
    // Guards the access to the first item below.
    ASSERT_EQ(run.last().importedCount, 1);
    const auto made = items(run);
    EXPECT_EQ(made[0].string(QStringLiteral("doctype")), QStringLiteral("gnrc"));
    EXPECT_EQ(assetsOf(made[0].id())[0].string(QStringLiteral("path")), QStringLiteral("assets/data.json"));
    // A file that could not be read as references is not a duplicate, so it must not show up among
    // the skipped titles.
    EXPECT_TRUE(run.last().skipped.isEmpty());
    // The rejected BibTeX file is said, not swallowed.
    EXPECT_FALSE(LogCapture::installed().take().filter(QStringLiteral("[ImportFile] ")).isEmpty());

    // Alone it fails the drop, as any file that gave nothing.
    run = import({bib});
    EXPECT_TRUE(run.failure.has_value());
}

TEST_F(FileImport, ReferenceTextsInOtherEncodings) {
    // These bytes are not valid UTF-8: E9 would open a three-byte sequence, but in the first word
    // a space follows it. The reader therefore has to fall back to a single-byte encoding.
    const QString latin1 =
        dropFile("latin1.bib", QByteArray("@article{a, title={Caf\xE9 Cr\xE8me \xE0 la mode na\xEFve "
                                          "r\xE9sum\xE9 d\xE9j\xE0 vu}, year={2020}}\n"));
    // The literal is split after \x9C because "b" and "e" are hex digits and would be read as part
    // of the escape.
    const QString bom = dropFile("bom.ris", QByteArray("\xEF\xBB\xBFTY  - JOUR\nTI  - \xC3\x9C"
                                                       "ber\nER  - \n"));
    // The byte-order mark must be gone from the text, or the first line would not begin with its
    // TY tag.
    EXPECT_EQ(ops::readReferenceText(bom), QStringLiteral("TY  - JOUR\nTI  - \u00DCber\nER  - \n"));
    const ImportRun run = import({latin1, bom});
    ASSERT_TRUE(run.finished) << run.failureText().toStdString();
    EXPECT_EQ(run.last().imported,
              (QStringList{QStringLiteral("Caf\u00E9 Cr\u00E8me \u00E0 la mode na\u00EFve r\u00E9sum\u00E9 "
                                          "d\u00E9j\u00E0 vu"),
                           QStringLiteral("\u00DCber")}));
}

TEST_F(FileImport, PathsFromReferenceFilesAreStoredAbsolute) {
    ops::ImportJobSets sets;
    const QString folder = dropFolder();
    QList<ops::PreparedRecord> records;
    // Covers a relative path, an absolute one and one with a parent step. With the record's folder
    // as base they become folder/assets/x.pdf, an unchanged /abs/y.pdf and folder/z.pdf.
    docdb::Dictionary record{
        {"title", "Scripted"},
        {"assets", docdb::Array::fromStrings({"assets/x.pdf", "/abs/y.pdf", "sub/../z.pdf"})}};
    records.append({record, folder});
    QStringList linked;
    write([&](docdb::Database& db) {
        linked = ops::writeImportRecords(db, records, std::nullopt, {}, 5, sets);
    });
    // Guards the dereference of begin() in the loop below.
    ASSERT_EQ(sets.newItemIDs.size(), 1);
    QStringList paths;
    for (const auto& a : assetsOf(*sets.newItemIDs.begin()))
        paths << a.string(QStringLiteral("path")).value_or(QString());
    // The query asks for no order, so both sides are compared sorted.
    paths.sort();
    const QStringList expected{"/abs/y.pdf", folder + QStringLiteral("/assets/x.pdf"),
                               folder + QStringLiteral("/z.pdf")};
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(linked.size(), 3);
}

TEST_F(FileImport, ManyRecordsAreWrittenInTheirOrderOrNotAtAll) {
    // Enough records for their documents to be built on several threads.
    const int count = 700;
    QList<ops::PreparedRecord> records;
    for (int i = 0; i < count; ++i)
        records.append(
            {docdb::Dictionary{{"title", QStringLiteral("Entry %1").arg(i)},
                               {"assets", docdb::Array::fromStrings({QStringLiteral("f%1.pdf").arg(i)})}},
             dropFolder()});
    // Writes the whole list inside a single call of `write`, so an exception has to undo all of it
    // together.
    const auto writeAll = [&](const QList<ops::PreparedRecord>& all, ops::ImportJobSets& sets) {
        write([&](docdb::Database& db) { ops::writeImportRecords(db, all, std::nullopt, {}, 5, sets); });
    };

    // A late record that cannot be stored, and a save failing midway: nothing stays.
    QList<ops::PreparedRecord> unstorable = records;
    // NaN cannot be stored in a document. It sits at index 690 of 700, so a writer that saved as
    // it went would leave many items behind.
    unstorable[count - 10].data.set(QStringLiteral("abstr"), std::nan(""));
    ops::ImportJobSets failed;
    EXPECT_THROW(writeAll(unstorable, failed), docdb::DocDbError);
    EXPECT_EQ(itemCount(), 0);
    // Atomic, so the count stays exact if the hook is called from more than one thread.
    std::atomic<int> companions = 0;
    docdb::Database::setWriteFaultForTesting([&](const QString&, const QString& id) {
        // The && adds to the counter just for ids ending in _meta, and the equality makes the
        // 400th such save alone fail.
        return id.endsWith(QStringLiteral("_meta")) && ++companions == 400;
    });
    EXPECT_THROW(writeAll(records, failed), docdb::DocDbError);
    docdb::Database::setWriteFaultForTesting({});
    EXPECT_EQ(itemCount(), 0);

    // A fresh set, apart from the one handed to the two failed writes.
    ops::ImportJobSets sets;
    writeAll(records, sets);
    ASSERT_EQ(sets.newItems.size(), count);
    EXPECT_EQ(itemCount(), count);
    // Samples 22 records, from index 0 to 693, to keep the number of queries small.
    for (int i = 0; i < count; i += 33) {
        EXPECT_EQ(sets.newItems[size_t(i)]->assetCount(), 1);
        EXPECT_EQ(sets.newItems[size_t(i)]->noteCount(), 0);
        const docdb::Document& item = sets.newItems[size_t(i)]->storage();
        // Position i holds "Entry i", so building on several threads must not change the order of
        // the records.
        EXPECT_EQ(item.string(QStringLiteral("title")), QStringLiteral("Entry %1").arg(i));
        const auto assets = assetsOf(item.id());
        ASSERT_EQ(assets.size(), 1);
        EXPECT_EQ(assets.first().string(QStringLiteral("path")),
                  dropFolder() + QStringLiteral("/f%1.pdf").arg(i));
    }
}

TEST_F(FileImport, ALockedPdfKeepsItsFileName) {
    const QString plain = dropFile("plain.pdf", makePdf({{"Title", "Secret Title"}}));
    const QString locked = dropFolder() + QStringLiteral("/locked.pdf");
    // Runs the external qpdf tool to write an encrypted copy that needs a password to open.
    const int status = QProcess::execute(
        QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QStringLiteral("user"), QStringLiteral("owner"),
                                 QStringLiteral("256"), QStringLiteral("--"), plain, locked});
    // Also stops the test where qpdf is not installed, as QProcess::execute then returns -2.
    ASSERT_EQ(status, 0);
    const auto record = ops::ordinaryFileRecord(locked);
    // The title inside cannot be read without the password, so the file name stands in and "Secret
    // Title" does not appear. The type still comes from the extension.
    EXPECT_EQ(record.string(QStringLiteral("title")), QStringLiteral("locked"));
    EXPECT_EQ(record.string(QStringLiteral("doctype")), QStringLiteral("jour"));
    EXPECT_FALSE(record.find(QStringLiteral("au0")));
}

} // namespace
