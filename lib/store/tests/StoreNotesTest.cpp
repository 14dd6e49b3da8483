/*
 * Checks how the store counts, saves, deletes, groups and ticks notes, using real documents and
 * real files in the library's package folder. A test fills the library with openWith, calls the
 * store, and then reads the stored documents as well as published state such as note() and
 * invalidateContext(). File removal and count changes may follow after a call's future has
 * completed, so they are awaited with settle or settleUntil before they are checked.
 */
#include "lib/store/tests/StoreTestSupport.h"

#include <QFile>

namespace lv {
namespace {

using namespace test;

class StoreNotesTest : public StoreFixture {
protected:
    QString packageFile(const QString& relative) const { return QDir(db->userDbUrl()).filePath(relative); }
    QString makeFile(const QString& path) const {
        // Opening a file for writing does not create its parent folders, so they are made first.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        return path;
    }
    static docdb::MutableDocument note(const QString& id, const QString& item,
                                       const QStringList& files = {}) {
        return record(id, "N", {{"item", item}, {"md", "text"}, {"files", docdb::Array::fromStrings(files)}});
    }
};

TEST_F(StoreNotesTest, CountsNotesWithoutAnItemOrOfALiveItem) {
    auto unattached = record("n6", "N");
    // The two that count are n1, whose item is empty, and n2, whose item is live. Notes of an
    // archived, a deleted or an unknown item do not count, and neither does n6, which has no item
    // field at all.
    openWith({record("i", "I"), record("a", "ARC"), record("d", "D_"), note("n1", ""), note("n2", "i"),
              note("n3", "a"), note("n4", "d"), note("n5", "missing"), unattached});
    EXPECT_EQ(store->note().value().count, 2);
    // The same count taken straight from the database has to agree with the one the store
    // publishes.
    EXPECT_EQ(LvDbStore::calcNoteCount(*db->database()), 2);
}

TEST_F(StoreNotesTest, SavingANewNoteCountsItAndKeepsLinkedFiles) {
    openWith({record("i", "I")});
    const QString linked = makeFile(packageFile("ntfiles/my image.png"));
    const QString unused = makeFile(packageFile("ntfiles/unused.png"));
    const QString outside = makeFile(QDir(dir.path()).filePath("outside.png"));
    // The link is percent-encoded while the file on disk has a plain space, so the store must
    // decode it before it can tell that the picture is in use.
    const QString md = QStringLiteral("# Title\n\n![pic](vidur://ntfiles/my%20image.png)\n");
    const auto saved = waitFor(store->saveNote(
        "nope", md, QDateTime::fromMSecsSinceEpoch(1'700'000'000'900), "i",
        {QUrl::fromLocalFile(linked), QUrl::fromLocalFile(unused), QUrl::fromLocalFile(outside)}));
    ASSERT_TRUE(saved.value);
    // An id that names no note is not taken over: the new note gets an id of its own, and the
    // future delivers it.
    EXPECT_NE(*saved.value, "nope");
    // Milliseconds are cut off, not rounded: 1'700'000'000'900 ms is stored as 1'700'000'000 s.
    EXPECT_EQ(document(*saved.value)->integer(u"_mtime"), 1'700'000'000);
    EXPECT_EQ(document(*saved.value)->string(u"item"), "i");
    // Of the three files passed in, only unused goes: it lies in the package and the text does not
    // link it. The outside file is not linked either, but it is not in the package.
    settleUntil([&] { return store->note().value().count == 1 && !QFile::exists(unused); });
    EXPECT_EQ(store->note().value().count, 1);
    EXPECT_FALSE(QFile::exists(unused));
    EXPECT_TRUE(QFile::exists(linked));
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_EQ(store->invalidateContext().value().lastUpdatedItems.items, QSet<QString>{"i"});

    // Saving it again under another item keeps its item and its count.
    ASSERT_TRUE(
        waitFor(store->saveNote(*saved.value, "changed", QDateTime::currentDateTime(), "other", {})).value);
    settle();
    EXPECT_EQ(document(*saved.value)->string(u"item"), "i");
    EXPECT_EQ(store->note().value().count, 1);
}

TEST_F(StoreNotesTest, DeletingTrashesOnlyFilesInsideThePackageAfterTheCommit) {
    // The second path of n1 climbs out of ntfiles and then out of the package, to the file made
    // below as escaped. It has to survive although the note names it.
    openWith({record("i", "I"), note("n1", "i", {"ntfiles/a.png", "ntfiles/../../x", "assets/kept.pdf"}),
              note("n2", ""), record("ast", "AST", {{"item", "i"}, {"path", "assets/kept.pdf"}})});
    const QString a = makeFile(packageFile("ntfiles/a.png"));
    const QString escaped = makeFile(QDir(dir.path()).filePath("x"));
    const QString kept = makeFile(packageFile("assets/kept.pdf"));
    ASSERT_EQ(store->note().value().count, 2);

    // A batch that fails part-way trashes nothing and deletes nothing.
    docdb::Database::setReadFaultForTesting([](const QString&, const QString& id) { return id == "n2"; });
    const auto failed = waitFor(store->deleteNotes({"n1", "n2"}));
    // The fault is set on the class and not on one handle. It is cleared before the first ASSERT,
    // which on failure would return and leave it on for later tests.
    docdb::Database::setReadFaultForTesting({});
    ASSERT_TRUE(failed.error);
    settle();
    EXPECT_EQ(kindOf("n1"), "N");
    EXPECT_TRUE(QFile::exists(a));
    EXPECT_EQ(store->note().value().count, 2);

    // An id of another kind and an id without a document are passed over and do not fail the
    // batch, so the item i stays as it is.
    ASSERT_FALSE(waitFor(store->deleteNotes({"n1", "i", "missing", "n2"})).error);
    EXPECT_EQ(kindOf("n1"), "D_");
    EXPECT_EQ(kindOf("i"), "I");
    settleUntil([&] { return !QFile::exists(a); });
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_TRUE(QFile::exists(escaped));
    EXPECT_TRUE(QFile::exists(kept)); // an attachment record names it
    EXPECT_EQ(store->note().value().count, 0);
    // Only n2, the note without an item, is listed here; n1 belongs to i and is not.
    EXPECT_EQ(store->invalidateContext().value().lastUpdatedNotes.notes, QSet<QString>{"n2"});
}

// A note's text copied into another links the same pictures: deleting the
// first, or dropping the picture from it, leaves the file to the second.
TEST_F(StoreNotesTest, APictureAnotherNoteLinksIsKept) {
    // n1 and n2 name one file in two spellings, with a plain space and with %20, so comparing the
    // stored strings alone would miss that n2 still needs it. In n1 the shared picture comes
    // before own.png, so it has been decided once own.png is gone.
    openWith({record("i", "I"), note("n1", "i", {"ntfiles/shared pic.png", "ntfiles/own.png"}),
              note("n2", "", {"ntfiles/shared%20pic.png"}), note("n3", "", {"ntfiles/dropped.png"}),
              note("n4", "i", {"ntfiles/dropped.png"})});
    const QString shared = makeFile(packageFile("ntfiles/shared pic.png"));
    const QString own = makeFile(packageFile("ntfiles/own.png"));
    const QString dropped = makeFile(packageFile("ntfiles/dropped.png"));
    ASSERT_FALSE(waitFor(store->deleteNotes({"n1"})).error);
    settleUntil([&] { return !QFile::exists(own); });
    EXPECT_FALSE(QFile::exists(own));
    EXPECT_TRUE(QFile::exists(shared));

    // n3 no longer shows either picture; n4 still shows one. The files are
    // swept in order: once the last is gone, the first has been decided.
    const QString alone = makeFile(packageFile("ntfiles/alone.png"));
    ASSERT_TRUE(waitFor(store->saveNote("n3", "text", QDateTime::currentDateTime(), "",
                                        {QUrl::fromLocalFile(dropped), QUrl::fromLocalFile(alone)}))
                    .value);
    settleUntil([&] { return !QFile::exists(alone); });
    EXPECT_FALSE(QFile::exists(alone));
    EXPECT_TRUE(QFile::exists(dropped));
}

TEST_F(StoreNotesTest, ReadsNotesGroupedByItem) {
    auto older = note("n1", "i");
    older.setInt64("_mtime", 100);
    auto newer = note("n2", "i");
    newer.setInt64("_mtime", 200);
    openWith({record("i", "I", {{"title", "Paper"}}), record("a", "ARC"), older, newer, note("n3", "a"),
              note("n4", "")});
    // Groups come back in the order of the ids asked for, and an id without notes yields no group.
    // With "none" left out, i is at index 0 and a at index 1. Within a group the newest note is
    // first, so n2 with 200 precedes n1 with 100.
    const auto of = store->notesOfItems({"i", "none", "a"});
    ASSERT_EQ(of.size(), 2);
    EXPECT_EQ(of[0].itemTitle, "Paper");
    ASSERT_EQ(of[0].notes.size(), 2);
    EXPECT_EQ(of[0].notes[0].id, "n2");
    EXPECT_EQ(of[1].itemID, "a");
    QSet<QString> all;
    for (const auto& g : store->allNotes())
        all.insert(g.itemID);
    // The archived item a is left out here, although notesOfItems returns its note when asked for
    // it by id.
    EXPECT_EQ(all, QSet<QString>({"i", ""}));
    EXPECT_EQ(store->notesByIDs({"n1", "i", "n4"}).size(), 2);
    EXPECT_FALSE(store->noteByID("i"));
}

TEST_F(StoreNotesTest, TickingABoxChangesOneMarkAndOneInputElement) {
    struct Case {
        const char* name;
        QString md;
        QString expectedMd;
        bool checked;
    };
    const QString html = QStringLiteral("<ul><li class=\"task-list-item\" data-sourcepos=\"3:1-3:10\"><input "
                                        "type=\"checkbox\" disabled=\"\" /> "
                                        "task</li></ul>");
    const std::vector<Case> cases{
        {"line feeds", "a\nb\n- [ ] task\n- [ ] other", "a\nb\n- [x] task\n- [ ] other", true},
        {"carriage returns", "a\rb\r- [ ] task\r- [ ] other", "a\rb\r- [x] task\r- [ ] other", true},
        {"both", "a\r\nb\r\n- [ ] task\r\n- [ ] other", "a\r\nb\r\n- [x] task\r\n- [ ] other", true},
        {"upper-case mark cleared", "a\nb\n- [X] task", "a\nb\n- [ ] task", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString start = html;
        if (!c.checked)
            start.replace("type=\"checkbox\"", "type=\"checkbox\" checked=\"\"");
        openWith({record("n", "N", {{"md", c.md}, {"html", start}, {"plainText", "kept"}})});
        ASSERT_FALSE(waitFor(store->updateNoteCheckbox("n", c.checked, {3, 1}, {3, 10})).error);
        EXPECT_EQ(document("n")->string(u"md"), c.expectedMd);
        const QString after = *document("n")->string(u"html");
        EXPECT_EQ(after.count("checked=\"\""), c.checked ? 1 : 0);
        if (!c.checked) {
            // Only the attribute itself is cut out. The spaces on both sides of it stay, which
            // gives two before disabled.
            EXPECT_TRUE(after.contains("type=\"checkbox\"  disabled"));
        }
        EXPECT_EQ(document("n")->string(u"plainText"), "kept");
        // The next case saves a record under the same id, so it needs a new library in an empty
        // folder.
        closeLibrary();
        QDir(folder()).removeRecursively();
    }
}

TEST_F(StoreNotesTest, ABoxThatIsNotThereChangesNothing) {
    const QString html = QStringLiteral("<li data-sourcepos=\"1:1-1:9\"><input type=\"checkbox\"> t</li>");
    openWith({record("n", "N", {{"md", "- [ ] t"}, {"html", html}}),
              record("bad", "N", {{"md", "- [] t"}, {"html", html}})});
    const auto before = document("n")->toDictionary();
    struct Case {
        QString id;
        LvDbStore::SourcePosition start, end;
    };
    // One case for each way to fail: a range that no element in the HTML carries, a text without a
    // mark between its brackets, a line past the end, and an unknown note. In the first the text
    // does hold a box, so the comparison at the end shows that the text is not changed alone.
    for (const Case& c : std::vector<Case>{{"n", {1, 1}, {1, 8}},
                                           {"bad", {1, 1}, {1, 9}},
                                           {"n", {4, 1}, {4, 2}},
                                           {"missing", {1, 1}, {1, 9}}}) {
        const auto outcome = waitFor(store->updateNoteCheckbox(c.id, true, c.start, c.end));
        EXPECT_EQ(dbErrorCode(outcome.error), LvDbError::Code::internalError) << c.id.toStdString();
    }
    EXPECT_EQ(document("n")->toDictionary(), before);
}

} // namespace
} // namespace lv
