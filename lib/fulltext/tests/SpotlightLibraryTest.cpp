/*
 * Checks that the entries of a search index follow a library's documents through opening, edits,
 * changed settings, refused batches, a close and a killed process. A test usually saves documents
 * with docdb, closes that database, opens the library, waits with settle for the shared
 * SpotlightManager and then compares the index and the library's config with what it expects. The
 * config's ignoredDocumentIds holds what is still owed, such as files waiting for text and
 * documents of failed batches. The manager outlives a single test, so a special index or limit is
 * set on it before the library opens, and libraries are closed at the end.
 */
#include "lib/fulltext/tests/SpotlightTestSupport.h"
#include "lib/records/tests/LogCapture.h"
#include "lib/store/FullTextProvider.h"
#include "lib/util/UserActivity.h"

#include <gtest/gtest.h>

#include <csignal>

namespace lv {
namespace {

using namespace lv::testing;
using searchindex::SearchableItem;

// What an update of ids writes: the notes' entries, then the items' in time order.
void updateEntries(const docdb::Database& db, const QStringList& ids, const LvDbLibrary& library,
                   SpotlightConfig& config, const std::function<bool()>& stop,
                   std::vector<SpotlightEntry>& notes, std::vector<SpotlightEntry>& items) {
    // The notes' entries are complete after collect, while the items' come from the builder, step
    // by step until next returns false. Only collect is given stop, so whatever it has handed over
    // is still built.
    SpotlightEntries::CollectedDocuments collected;
    SpotlightEntries::collect(db, ids, config, true, collected, stop);
    notes = std::move(collected.noteEntries);
    SpotlightEntries::ItemEntryBuilder builder(std::move(collected.items), library, config);
    while (builder.next(items)) {
    }
}

class SpotlightLibrary : public SpotlightFixture {
protected:
    // it1: an item alone; it2: a film with one file; it3: two files; it4: a file
    // that is gone; n1: a note; t1: a tag.
    void writeLibrary() {
        // Only these three files are written; the path of a4 below names one that does not exist.
        // That makes it4 the item whose file is gone.
        writeFile(QStringLiteral("assets/film.mp4"));
        writeFile(QStringLiteral("assets/a.pdf"));
        writeFile(QStringLiteral("assets/b.txt"));
        docdb::Database db(QStringLiteral("db"), t.package);
        docdb::Dictionary it1;
        it1.set(QStringLiteral("title"), QStringLiteral("Plain"));
        it1.set(QStringLiteral("doctype"), QStringLiteral("jour"));
        it1.set(QStringLiteral("au0"), strings({"Ann"}));
        saveDoc(db, QStringLiteral("it1"), QStringLiteral("I"), it1);
        docdb::Dictionary it2;
        it2.set(QStringLiteral("title"), QStringLiteral("Film"));
        it2.set(QStringLiteral("doctype"), QStringLiteral("film"));
        it2.set(QStringLiteral("au0"), strings({"Dir", "Other"}));
        it2.set(QStringLiteral("au2"), strings({"Actor"}));
        it2.set(QStringLiteral("au3"), strings({"Prod"}));
        saveDoc(db, QStringLiteral("it2"), QStringLiteral("I"), it2);
        // The path of a3b is stored with a backslash while the file was written with a slash. The
        // tests still expect it to be found and to wait for its text like a3a.
        for (const auto& [id, item, path] :
             std::vector<std::tuple<QString, QString, QString>>{{"a2", "it2", "assets/film.mp4"},
                                                                {"a3a", "it3", "assets/a.pdf"},
                                                                {"a3b", "it3", "assets\\b.txt"},
                                                                {"a4", "it4", "assets/gone.pdf"}}) {
            docdb::Dictionary asset;
            asset.set(QStringLiteral("item"), item);
            asset.set(QStringLiteral("path"), path);
            saveDoc(db, id, QStringLiteral("AST"), asset);
        }
        // The title is the document's own id, which lets a later test see that a file's entry
        // takes its title from the item.
        for (const QString& id : {QStringLiteral("it3"), QStringLiteral("it4")}) {
            docdb::Dictionary item;
            item.set(QStringLiteral("title"), id);
            saveDoc(db, id, QStringLiteral("I"), item);
        }
        docdb::Dictionary note;
        // The Markdown and the plain text differ on purpose: an entry's text is expected to be the
        // Markdown, and its title the header line without the mark.
        note.set(QStringLiteral("md"), QStringLiteral("# Header line\n\nBody"));
        note.set(QStringLiteral("plainText"), QStringLiteral("Header line Body"));
        saveDoc(db, QStringLiteral("n1"), QStringLiteral("N"), note);
        saveDoc(db, QStringLiteral("t1"), QStringLiteral("T"), {});
        // Closed here so that the tests can open the same package as a library afterwards.
        db.close();
    }
    // The library open, both files of it3 with their text.
    std::shared_ptr<LvDbLibrary> openWithTexts() {
        writeLibrary();
        auto lib = LvDbLibrary::open(t.package);
        // The opening update has to end first, so that both files have been set aside as waiting
        // before their texts arrive.
        settle();
        writeText(*lib, QStringLiteral("a3a"), QStringLiteral("it3"), QStringLiteral("text a"));
        writeText(*lib, QStringLiteral("a3b"), QStringLiteral("it3"), QStringLiteral("text b"));
        return lib;
    }
    void writeText(LvDbLibrary& lib, const QString& id, const QString& item, const QString& text) {
        const auto written = lib.ftsProvider()->submitIndexText(id, DbDocTypeConst::tpAsset, item, text);
        // The assertion ends only this helper and not the test that called it, which goes on with
        // the failure recorded.
        ASSERT_TRUE(eventually([&] { return written.result().has_value(); }));
    }
    void edit(LvDbLibrary& lib, const QString& id, const std::function<void(LvMutableDoc&)>& change) {
        // The lease is held until the function returns, so callers wait for the index only after
        // it is given back. The document must exist, because the result of the read is used
        // without a check.
        auto lease = lib.safeAccess();
        auto db = lease.db();
        LvMutableDoc doc(db.readDocument(id)->toMutable());
        change(doc);
        apSave(db, doc, false);
    }
    QStringList all() const { return identifiers(index->allItems()); }
};

TEST_F(SpotlightLibrary, OpeningWritesAnEntryPerDocumentAndTextsThatArriveLaterFollow) {
    writeLibrary();
    auto lib = LvDbLibrary::open(t.package);
    settle();
    // Files without text wait; the item whose file is gone stands for itself.
    EXPECT_EQ(all(), QStringList({uid("it1"), uid("it4"), uid("n1")}));
    // The manager has a config for a library only while that is open: it is there now, and the
    // check after the close below expects none.
    auto config = SpotlightManager::shared().config(uuid());
    ASSERT_TRUE(config);
    EXPECT_EQ(config->ignoredDocumentIds(), QSet<QString>({"a2", "a3a", "a3b"}));

    writeText(*lib, QStringLiteral("a2"), QStringLiteral("it2"), QStringLiteral("film words"));
    writeText(*lib, QStringLiteral("a3a"), QStringLiteral("it3"), QString());
    // Only two of the three waiting files are asked for. a3b therefore stays in
    // ignoredDocumentIds, both in the check below and in the stored file at the end.
    SpotlightManager::shared().scheduleUpdate({"a2", "a3a"}, lib);
    settle();
    // it2 and it3 have no entry of their own: an item with a file that exists is represented by
    // its files, even while one of them is still waiting.
    EXPECT_EQ(all(), QStringList({uid("a2"), uid("a3a"), uid("it1"), uid("it4"), uid("n1")}));
    EXPECT_EQ(config->ignoredDocumentIds(), QSet<QString>({"a3b"}));

    const auto film = index->item(uid("a2"));
    ASSERT_TRUE(film);
    EXPECT_EQ(film->domainIdentifier, itemsDomain());
    EXPECT_EQ(film->attributeSet.textContent, QStringLiteral("film words"));
    EXPECT_EQ(film->attributeSet.contentType, QStringLiteral("video/mp4"));
    // For the doctype film the names in au0 go to the director, the first name only, and
    // authorNames stays empty. it1 has another doctype, and there the same field gives
    // authorNames, as the last check of this test reads from the database.
    EXPECT_EQ(film->attributeSet.director, QStringLiteral("Dir"));
    EXPECT_EQ(film->attributeSet.performers, QStringList{"Actor"});
    EXPECT_EQ(film->attributeSet.producer, QStringLiteral("Prod"));
    EXPECT_TRUE(film->attributeSet.authorNames.isEmpty());
    EXPECT_FALSE(film->attributeSet.thumbnailData);
    EXPECT_FALSE(film->attributeSet.accountIdentifier);
    // An empty text of a file not being indexed is its text.
    EXPECT_EQ(index->item(uid("a3a"))->attributeSet.textContent, QString());
    const auto alone = index->item(uid("it4"));
    EXPECT_EQ(alone->attributeSet.contentType, QStringLiteral("public.text"));
    EXPECT_FALSE(alone->attributeSet.textContent);
    const auto note = index->item(uid("n1"));
    EXPECT_EQ(note->domainIdentifier, notesDomain());
    EXPECT_EQ(note->attributeSet.contentType, QStringLiteral("public.plain-text"));
    EXPECT_EQ(note->attributeSet.title, QStringLiteral("Header line"));
    EXPECT_EQ(note->attributeSet.textContent, QStringLiteral("# Header line\n\nBody"));

    // The bookmarks went to the state, not the index.
    EXPECT_EQ(config->bookmarks().keys().size(), 2);
    EXPECT_TRUE(config->bookmarks().contains(QStringLiteral("a2")));
    ASSERT_TRUE(closeAndWait(lib).completed);
    EXPECT_FALSE(SpotlightManager::shared().config(uuid()));

    // The config object is gone with the close, so from here on the state is read from the files
    // in the library's folder.
    const QJsonObject stored = readJson(folder() + QStringLiteral("/.spotlight.config"));
    EXPECT_EQ(stored.keys(), QStringList({"ignoredDocumentIds", "latestMTime", "latestNoteMTime",
                                          "libraryUUID", "userLibraryBookmark"}));
    EXPECT_EQ(stored.value("ignoredDocumentIds").toArray(), QJsonArray({"a3b"}));
    EXPECT_EQ(stored.value("libraryUUID").toString(), uuid());
    EXPECT_EQ(readJson(folder() + QStringLiteral("/.spotlight.bookmarks2")).keys(),
              QStringList({"a2", "a3a"}));
    // join puts the number and a line break between the identifiers, so the last one needs its
    // number added by hand. ORDER BY makes the rows come in the order of the list.
    EXPECT_EQ(sqliteShell(indexPath, QStringLiteral("SELECT uniqueIdentifier || '|' || "
                                                    "CAST(expiration AS INTEGER) FROM entry ORDER BY 1")),
              QStringList({uid("a2"), uid("a3a"), uid("it1"), uid("it4"), uid("n1")})
                      .join(QStringLiteral("|94608000000\n")) +
                  QStringLiteral("|94608000000"));
    EXPECT_EQ(
        sqliteShell(indexPath, QStringLiteral("SELECT json_extract(attributes, '$.authorNames[0]') FROM "
                                              "entry WHERE uniqueIdentifier LIKE '%:it1'")),
        QStringLiteral("Ann"));
}

// The query of an update holds the library's lease; it gives way to a close
// that is asked for meanwhile instead of making the close wait for all of it.
TEST_F(SpotlightLibrary, TheUpdateQueryStopsForAClose) {
    writeLibrary();
    auto lib = LvDbLibrary::open(t.package);
    settle();
    auto config = SpotlightManager::shared().config(uuid());
    ASSERT_TRUE(config);
    const QStringList ids{"it1", "it2", "it3", "it4", "n1"};
    const auto query = [&](const std::function<bool()>& stop) {
        std::vector<SpotlightEntry> notes;
        std::vector<SpotlightEntry> items;
        // The lease ends with each call of the lambda. One still held at closeAndWait below would
        // keep the close waiting.
        auto lease = lib->safeAccess();
        updateEntries(lease.db(), ids, *lib, *config, stop, notes, items);
        return notes.size() + items.size();
    };
    // it1, it4 (its file is gone) and n1; the files wait for their text.
    EXPECT_EQ(query([] { return false; }), 3u);
    // The same ids gave three entries a moment ago, so zero can only come from the stop. No close
    // has been asked for yet, which the next check confirms: the query obeys the function it is
    // given.
    EXPECT_EQ(query([] { return true; }), 0u);
    EXPECT_FALSE(lib->isCloseRequested());
    EXPECT_TRUE(closeAndWait(lib).completed);
    EXPECT_TRUE(lib->isCloseRequested());
}

// A file asked for before its item gives its entry once, with its item's; one
// whose item never comes in an update that stops is taken again next time.
TEST_F(SpotlightLibrary, AFileBeforeItsItemGivesOneEntry) {
    auto lib = openWithTexts();
    auto config = SpotlightManager::shared().config(uuid());
    ASSERT_TRUE(config);
    // Returns the ids of the items' entries, sorted because the cases compare which entries were
    // made and not their order. A file given twice would show up as a double id.
    const auto query = [&](const QStringList& ids, const std::function<bool()>& stop) {
        std::vector<SpotlightEntry> notes;
        std::vector<SpotlightEntry> items;
        auto lease = lib->safeAccess();
        updateEntries(lease.db(), ids, *lib, *config, stop, notes, items);
        QStringList written;
        for (const auto& entry : items)
            written << entry.documentId;
        written.sort();
        return written;
    };
    const auto never = [] { return false; };
    struct Case {
        QStringList ids;
        QStringList entries;
    };
    // Whichever way round a3a and it3 are asked for, both files of the item appear once. Asked for
    // alone, a3a gives just itself and does not bring a3b along.
    const std::vector<Case> cases = {
        {{"a3a", "it3"}, {"a3a", "a3b"}},        {{"it3", "a3a"}, {"a3a", "a3b"}},
        {{"a3b", "a3a", "it3"}, {"a3a", "a3b"}}, {{"a3a"}, {"a3a"}},
        {{"a3a", "it1", "a2"}, {"a3a", "it1"}}, // the film has no text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids.join(u',').toStdString());
        EXPECT_EQ(query(c.ids, never), c.entries);
    }
    // Checked before the stopped query, so that finding a3a in the set afterwards can only be that
    // query's doing.
    EXPECT_FALSE(config->ignoredDocumentIds().contains(QStringLiteral("a3a")));
    // The item is in the second read of documents, which the stop comes before.
    QStringList ids{"a3a"};
    // The 300 ids without a document push it3 to place 302 of the list, out of the first group of
    // documents read.
    for (int i = 0; i < 300; ++i)
        ids << QStringLiteral("missing%1").arg(i);
    ids << QStringLiteral("it3");
    int asked = 0;
    // The first question is answered with "go on" and the second with "stop", so a3a has been read
    // and is held for its item when the query ends. It gives no entry then, and must be remembered
    // as ignored or it would be lost.
    EXPECT_EQ(query(ids, [&] { return ++asked > 1; }), QStringList());
    EXPECT_TRUE(config->ignoredDocumentIds().contains(QStringLiteral("a3a")));
    ASSERT_TRUE(closeAndWait(lib).completed);
}

// A file waiting for its text (in ignoredDocumentIds) gets its entry when the
// extraction's text arrives on the content-available subscription alone: no
// document changes and no update is asked for by hand.
TEST_F(SpotlightLibrary, AFileGetsItsEntryOnceItsTextIsExtracted) {
    writeLibrary();
    // Replaces the content from writeLibrary with known words before the library opens, so the
    // text in the entry can be compared exactly.
    writeFile(QStringLiteral("assets/b.txt"), "Words about glaciers and their slow retreat.");
    auto lib = LvDbLibrary::open(t.package);
    settle();
    auto config = SpotlightManager::shared().config(uuid());
    ASSERT_TRUE(config);
    // Both conditions must hold before the extraction starts; otherwise the entry found later
    // could stem from the opening update.
    ASSERT_TRUE(config->ignoredDocumentIds().contains(QStringLiteral("a3b")));
    ASSERT_FALSE(index->item(uid("a3b")));
    lib->ftsProvider()->indexFile(QUrl::fromLocalFile(t.package + QStringLiteral("/assets/b.txt")),
                                  QStringLiteral("a3b"), DbDocTypeConst::tpAsset, QStringLiteral("it3"));
    // Waits for the entry itself and not with settle, because the extraction runs on its own and
    // settle might return before its text has led to an update.
    ASSERT_TRUE(eventually([&] { return index->item(uid("a3b")).has_value(); }));
    settle();
    const auto entry = index->item(uid("a3b"));
    EXPECT_EQ(entry->domainIdentifier, itemsDomain());
    EXPECT_EQ(entry->attributeSet.title, QStringLiteral("it3"));
    EXPECT_EQ(entry->attributeSet.textContent,
              QStringLiteral("Words about glaciers and their slow retreat."));
    EXPECT_FALSE(config->ignoredDocumentIds().contains(QStringLiteral("a3b")));
    ASSERT_TRUE(closeAndWait(lib).completed);
}

TEST_F(SpotlightLibrary, EditsArchivesDeletionsAndBothSettingsChangeTheEntries) {
    auto lib = openWithTexts();
    // The texts were written after the opening update, so this update gives both files their
    // entries, which the archiving below is to take away.
    SpotlightManager::shared().scheduleUpdate({"it3"}, lib);
    settle();
    ASSERT_TRUE(index->item(uid("a3a")) && index->item(uid("a3b")));

    edit(*lib, QStringLiteral("it1"),
         [](LvMutableDoc& d) { d.setString(QStringLiteral("title"), "Renamed"); });
    ASSERT_TRUE(eventually([&] {
        const auto e = index->item(uid("it1"));
        return e && e->attributeSet.title == QStringLiteral("Renamed");
    }));

    // An archived item takes its files' entries with it; its file gives none alone.
    edit(*lib, QStringLiteral("it3"), [](LvMutableDoc& d) { d.setString(QStringLiteral("_t"), "ARC"); });
    ASSERT_TRUE(eventually([&] { return !index->item(uid("a3a")) && !index->item(uid("a3b")); }));
    // The file itself is unchanged and has its text, so a direct request for it is the case in
    // which an entry could come back although its item is archived.
    SpotlightManager::shared().scheduleUpdate({"a3a"}, lib);
    settle();
    EXPECT_FALSE(index->item(uid("a3a")));

    edit(*lib, QStringLiteral("n1"), [](LvMutableDoc& d) { d.setString(QStringLiteral("_t"), "D_"); });
    ASSERT_TRUE(eventually([&] { return !index->item(uid("n1")); }));
    edit(*lib, QStringLiteral("it1"), [](LvMutableDoc& d) { d.setString(QStringLiteral("_t"), "D_"); });
    ASSERT_TRUE(eventually([&] { return !index->item(uid("it1")); }));

    // Notes off: the notes domain goes at the check; on again: written again.
    {
        // The block gives the lease back before the test starts to wait for the note's entry.
        auto lease = lib->safeAccess();
        auto db = lease.db();
        docdb::Dictionary note;
        note.set(QStringLiteral("md"), QStringLiteral("Second"));
        saveDoc(db, QStringLiteral("n2"), QStringLiteral("N"), note);
    }
    // n1 is deleted by now, so n2 must be in the index before notes are switched off; an already
    // empty domain would satisfy the next wait at once.
    ASSERT_TRUE(eventually([&] { return index->item(uid("n2")).has_value(); }));
    prefs(*lib)->setSpotlightForNotes(false);
    ASSERT_TRUE(eventually([&] { return index->items(notesDomain()).empty(); }));
    settle();
    auto config = SpotlightManager::shared().config(uuid());
    // The stored time goes back to 0 with the entries. If it stayed, notes older than it would
    // count as written when the setting is switched on again.
    EXPECT_EQ(config->latestNoteMTime(), 0);

    prefs(*lib)->setSpotlightEnabled(false);
    ASSERT_TRUE(eventually([&] { return index->allItems().empty(); }));
    settle();
    EXPECT_EQ(config->latestMTime(), 0);
    // A missing key would give -1, so 0 shows that the reset value has reached the file.
    EXPECT_EQ(readJson(folder() + QStringLiteral("/.spotlight.config")).value("latestMTime").toInt(-1), 0);

    prefs(*lib)->setSpotlightEnabled(true);
    prefs(*lib)->setSpotlightForNotes(true);
    // One entry of each domain is awaited, n2 for the notes and it4 for the items, because the two
    // settings bring them back separately.
    ASSERT_TRUE(eventually([&] { return index->item(uid("n2")) && index->item(uid("it4")); }));
    settle();
    // The file without text still waits; the archived and deleted stay out.
    EXPECT_EQ(all(), QStringList({uid("it4"), uid("n2")}));
    EXPECT_TRUE(closeAndWait(lib).completed);
}

TEST_F(SpotlightLibrary, ABatchRefusedTwiceIsWrittenByTheNextFullUpdate) {
    {
        docdb::Database db(QStringLiteral("db"), t.package);
        for (int i = 1; i <= 25; ++i) {
            docdb::Dictionary item;
            // Distinct times from 1001 to 1025 fix the order of writing, so it is known which ids
            // fall into which batch.
            item.set(QStringLiteral("_mtime"), qint64(1000 + i));
            saveDoc(db, QStringLiteral("i%1").arg(i), QStringLiteral("I"), item);
        }
        db.close();
    }
    auto scripted = std::make_shared<ScriptedIndex>(index);
    // Batches take ten entries. Call 1 writes i1 to i10, call 2 with i11 to i20 is refused, call 3
    // repeats it and is refused again, and call 4 writes i21 to i25: 15 entries in the index.
    scripted->rule = [](int call, const std::vector<SearchableItem>&) {
        return call == 2 || call == 3 ? ScriptedIndex::Outcome::fail : ScriptedIndex::Outcome::pass;
    };
    // The scripted index passes accepted calls on to the real one, so index still shows what was
    // written. It has to be in place before open, which starts the first update.
    SpotlightManager::shared().setIndex(scripted);
    testing::LogCapture log;
    auto lib = LvDbLibrary::open(t.package);
    settle();
    EXPECT_EQ(index->count(), 15);
    const auto config = SpotlightManager::shared().config(uuid());
    QSet<QString> expected;
    for (int i = 11; i <= 20; ++i)
        expected.insert(QStringLiteral("i%1").arg(i));
    EXPECT_EQ(config->ignoredDocumentIds(), expected);
    // The progress goes on to the last item in spite of the gap. That is sound only because the
    // ten refused ids are kept in ignoredDocumentIds, from where the next check takes them.
    EXPECT_EQ(config->latestMTime(), 1025);
    EXPECT_TRUE(log.contains(QStringLiteral("[SL] Batch failed: refused")));

    SpotlightManager::shared().scheduleCheck(lib);
    settle();
    EXPECT_EQ(index->count(), 25);
    EXPECT_TRUE(config->ignoredDocumentIds().isEmpty());
    EXPECT_TRUE(closeAndWait(lib).completed);
}

TEST_F(SpotlightLibrary, ABatchWhoseHandlerNeverComesCountsAsFailed) {
    {
        docdb::Database db(QStringLiteral("db"), t.package);
        saveDoc(db, QStringLiteral("i1"), QStringLiteral("I"), {});
        db.close();
    }
    auto scripted = std::make_shared<ScriptedIndex>(index);
    scripted->rule = [](int, const std::vector<SearchableItem>&) { return ScriptedIndex::Outcome::silent; };
    SpotlightManager::shared().setIndex(scripted);
    // Set before open, so that the batches of the first update already use the short limit; each
    // silent call costs the test this long.
    SpotlightManager::shared().setBatchWaitLimit(std::chrono::milliseconds(200));
    auto lib = LvDbLibrary::open(t.package);
    settle();
    // The first call and one repetition. A batch without an answer is treated like a refused one:
    // tried twice, then kept in ignoredDocumentIds.
    EXPECT_EQ(scripted->indexCalls.load(), 2);
    EXPECT_TRUE(SpotlightManager::shared().config(uuid())->ignoredDocumentIds().contains("i1"));
    // Put back because the manager is shared with the tests that run after this one in the same
    // process.
    SpotlightManager::shared().setBatchWaitLimit(std::chrono::seconds(60));
    EXPECT_TRUE(closeAndWait(lib).completed);
}

// The child's part of the next test: a full update that dies at its second batch.
TEST_F(SpotlightLibrary, ChildKilledAtTheSecondBatch) {
    const QByteArray working = qgetenv("LV_SPOTLIGHT_CHILD_DIR");
    // The variable is set only by the parent test. In an ordinary run this test skips itself,
    // since the kill would take down the whole test program.
    if (working.isEmpty())
        GTEST_SKIP() << "run by KilledFullUpdateLosesNothing";
    AppGroupContainer::setWorkingDir(QString::fromUtf8(working) + QStringLiteral("/AppSupport"));
    // The child works on the parent's package and index file and not on those of its own fixture,
    // so the parent can examine what is left after the kill.
    auto real = std::make_shared<SearchableIndex>(
        QStringLiteral("test"), QString::fromUtf8(working) + QStringLiteral("/index.sqlite"));
    auto scripted = std::make_shared<ScriptedIndex>(real);
    scripted->rule = [](int call, const std::vector<SearchableItem>&) {
        if (call == 2)
            ::raise(SIGKILL);
        return ScriptedIndex::Outcome::pass;
    };
    SpotlightManager::shared().setIndex(scripted);
    auto lib = LvDbLibrary::open(QString::fromUtf8(working) + QStringLiteral("/Test.lvlib"));
    settle();
    // Reached only if the update ended without a second batch; the parent would then also see a
    // normal exit.
    FAIL() << "not killed";
}

// A first full update gives way while the user types: no entry is written
// while keys keep coming, and it goes on once they stop.
TEST_F(SpotlightLibrary, AFullUpdateWaitsWhileTheUserTypes) {
    writeLibrary();
    // The quiet period is global to the process, so a destructor puts it back, also when an
    // assertion leaves the test early.
    struct Restore {
        ~Restore() { UserActivity::setQuietPeriod(UserActivity::defaultQuietPeriod); }
    } restore;
    // Typing that goes on until the test says it stopped.
    UserActivity::setQuietPeriod(std::chrono::hours(1));
    UserActivity::noteKeyPress();
    auto lib = LvDbLibrary::open(t.package);
    // The empty index proves something only once the update has reached its wait; before that it
    // would be empty anyway.
    EXPECT_TRUE(eventually([] { return UserActivity::waitingCount() > 0; }));
    EXPECT_EQ(index->count(), 0);
    // A quiet period of zero makes the earlier key press count as past, which lets the waiting
    // update go on.
    UserActivity::setQuietPeriod(std::chrono::milliseconds(0));
    settle();
    EXPECT_EQ(UserActivity::waitingCount(), 0);
    EXPECT_EQ(all(), QStringList({uid("it1"), uid("it4"), uid("n1")}));
    EXPECT_TRUE(closeAndWait(lib).completed);
}

// An update goes through a library a slice at a time. Stored in the reverse
// of their times, with a file for every tenth item and notes among them,
// every document still gets its entry, written in ascending time across the
// slices, and the progress ends at the last time.
TEST_F(SpotlightLibrary, AFullUpdateInSlicesWritesEveryEntryInTimeOrder) {
    // Two and a half slices, so there are at least two borders between slices and a last slice
    // that is not full.
    const int items = int(SpotlightManager::updateSliceSize) * 5 / 2;
    writeFile(QStringLiteral("assets/a.pdf"));
    {
        docdb::Database db(QStringLiteral("db"), t.package);
        // One batch for the many saves, which spares a transaction for each document.
        db.inBatch([&] {
            for (int i = 0; i < items; ++i) {
                docdb::Dictionary item;
                item.set(QStringLiteral("title"), QStringLiteral("Item %1").arg(i));
                // Later numbers get earlier times, so the order of storing is the exact reverse of
                // the order in which entries must be written.
                item.set(QStringLiteral("_mtime"), qint64(100000 - i));
                saveDoc(db, QStringLiteral("i%1").arg(i), QStringLiteral("I"), item);
                if (i % 10 == 0) {
                    // The file is younger than its item, so it comes in a later slice.
                    docdb::Dictionary asset;
                    asset.set(QStringLiteral("item"), QStringLiteral("i%1").arg(i));
                    asset.set(QStringLiteral("path"), QStringLiteral("assets/a.pdf"));
                    asset.set(QStringLiteral("_mtime"), qint64(100000 - i + 1500));
                    saveDoc(db, QStringLiteral("a%1").arg(i), QStringLiteral("AST"), asset);
                }
                if (i % 100 == 0) {
                    docdb::Dictionary note;
                    note.set(QStringLiteral("md"), QStringLiteral("Note %1").arg(i));
                    note.set(QStringLiteral("_mtime"), qint64(100000 - i));
                    saveDoc(db, QStringLiteral("n%1").arg(i), QStringLiteral("N"), note);
                }
            }
        });
        db.close();
    }
    auto lib = LvDbLibrary::open(t.package);
    settle();
    // Items with a file wait for its text; the rest and the notes have entries.
    const int withFile = (items + 9) / 10;
    const int notes = (items + 99) / 100;
    EXPECT_EQ(index->count(), items - withFile + notes);
    // New rows get rising rowids, so ordering by rowid shows the order of writing. The notes are
    // left out, as they are written apart from the items and would break the sequence.
    const QStringList written = sqliteShell(indexPath, QStringLiteral("SELECT uniqueIdentifier FROM entry "
                                                                      "WHERE domainIdentifier LIKE '%:item' "
                                                                      "ORDER BY rowid"))
                                    .split(u'\n');
    ASSERT_EQ(written.size(), items - withFile);
    // Ascending time is descending number.
    int previous = items;
    for (const QString& entry : written) {
        // The part after the last colon is the document id: from one ending in ":i37" the letter
        // is dropped and 37 remains. The numbers must strictly fall, which also rules out an item
        // written twice.
        const int n = entry.section(u':', -1).mid(1).toInt();
        ASSERT_LT(n, previous) << entry.toStdString();
        previous = n;
    }
    auto config = SpotlightManager::shared().config(uuid());
    ASSERT_TRUE(config);
    // i0, the latest item, waits for its file's text: i1 is the last written.
    EXPECT_EQ(config->latestMTime(), 99999);
    // Notes keep a time of their own and wait for no file, so n0 with the latest time is already
    // counted.
    EXPECT_EQ(config->latestNoteMTime(), 100000);
    EXPECT_EQ(config->ignoredDocumentIds().size(), withFile);
    EXPECT_TRUE(closeAndWait(lib).completed);
}

TEST_F(SpotlightLibrary, KilledFullUpdateLosesNothing) {
    // The child gets a filter with one other test, and this check keeps it from starting a further
    // child if it ever came here.
    if (!qgetenv("LV_SPOTLIGHT_CHILD_DIR").isEmpty())
        GTEST_SKIP();
    {
        // 1,000 items written in one second.
        docdb::Database db(QStringLiteral("db"), t.package);
        db.inBatch([&] {
            for (int i = 0; i < 1000; ++i) {
                docdb::Dictionary item;
                // All items share one time on purpose. After the first batch the stored time is
                // already 5000, the same as that of the 990 items not yet written, so going on
                // from the time alone would miss them.
                item.set(QStringLiteral("_mtime"), qint64(5000));
                saveDoc(db, QStringLiteral("i%1").arg(i), QStringLiteral("I"), item);
            }
        });
        db.close();
    }
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LV_SPOTLIGHT_CHILD_DIR"), t.dir.path());
    child.setProcessEnvironment(env);
    // /proc/self/exe leads to the running test program, which starts itself again with only the
    // child's test selected.
    child.start(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
                {QStringLiteral("--gtest_filter=SpotlightLibrary.ChildKilledAtTheSecondBatch")});
    ASSERT_TRUE(child.waitForFinished(300000));
    // QProcess reports an end by a signal as CrashExit. A normal exit would mean that the child
    // skipped its test or failed, and its output then tells why.
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();
    // Ten entries are the one batch that went through, and the stored progress says 5000. This is
    // the state from which the reopened library must still reach all 1,000.
    EXPECT_EQ(index->count(), 10);
    EXPECT_EQ(readJson(folder() + QStringLiteral("/.spotlight.config")).value("latestMTime").toInt(), 5000);

    auto lib = LvDbLibrary::open(t.package);
    settle();
    EXPECT_EQ(index->count(), 1000);
    EXPECT_TRUE(closeAndWait(lib).completed);
}

} // namespace
} // namespace lv
