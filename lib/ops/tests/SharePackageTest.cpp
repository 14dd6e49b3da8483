/*
 * Runs exports and imports of share packages against libraries on disk and checks the resulting
 * files, documents and log lines. A test fills a library through the fixture and writes a package
 * with exported(), or builds one byte by byte with zipArchive, then reads it with importPackages.
 * The helpers all(), byField() and unpackFolders() look into whichever library is open, so their
 * answers change after openSecondLibrary(). Some tests count lines in the shared LogCapture, which
 * is why tests that provoke messages empty it at their end.
 */
#include "lib/ops/SharePackageExport.h"
#include "lib/ops/SharePackageImport.h"
#include "lib/ops/tests/ImportTestSupport.h"
#include "lib/ops/tests/RealisticLibJson.h"
#include "lib/store/DbQuery.h"

#include <QStorageInfo>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace lv;
using namespace lv::testing;

namespace {

// The least content that gives one item. Another test cuts off the last byte to add a further key,
// so the text must end with its closing brace.
const QByteArray kLibJson =
    R"({"groups":[],"tags":[],"items":[{"id":"p1","_t":"I","title":"Hostile"}],"assets":[],"notes":[]})";

// Works on the lib and store members of the base class, which openSecondLibrary replaces. Anything
// needed from the first library has to be read before that call.
class SharePackages : public AssetOpsTest {
protected:
    // Gives a path in the folder that contains the library's folder, so packages and the files to
    // be protected lie outside the library itself.
    QString beside(const QString& name) { return QFileInfo(lib->userDbUrl()).absolutePath() + u'/' + name; }

    // Imports by copying and waits until the run has ended. With skip set, items the library
    // already has are listed as skipped instead of being made again.
    ImportRun importPackages(const QStringList& paths, bool skip = false) {
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        return awaitImport(ops::importFiles(store, urls, ops::ImportOperation::copy, skip));
    }
    // The lease is kept in a variable so that it outlives the query, which works on the database
    // it gives.
    QList<docdb::Dictionary> all(const DbDocTypeConst& kind) {
        auto lease = lib->safeAccess();
        return DbQuery::executeForSelectAll(
            DbQuery::whereDocumentType(DbQuery::selectAll().from(lease.db()), kind), LvDb::DBNAME);
    }
    // Returns the first match in the order of the query, so it suits values that occur once.
    // Without a match the result is empty.
    std::optional<docdb::Dictionary> byField(const DbDocTypeConst& kind, const QString& key,
                                             const QString& value) {
        for (const auto& d : all(kind)) {
            if (d.string(key) == value)
                return d;
        }
        return std::nullopt;
    }
    // Import folders begin with a dot, so QDir lists them only with the Hidden flag. Tests expect
    // an empty list after finished and refused imports alike, which shows that the import has
    // cleaned up.
    QStringList unpackFolders() {
        return QDir(lib->userDbUrl())
            .entryList({QStringLiteral(".import-*")}, QDir::AllEntries | QDir::Hidden);
    }
    // Keeps only whether the export succeeded. Tests that expect a failure call shareItems
    // themselves.
    bool exported(const QStringList& ids, const QString& path) {
        const auto outcome = await(ops::shareItems(store, ids, path));
        return outcome.isSuccess();
    }
    // Switches to a new, empty library beside the first one.
    void openSecondLibrary(const QString& name) {
        // The first library is closed before lib and store are replaced. A failed ASSERT in this
        // helper leaves the helper, not the test that called it, so the test would go on.
        close();
        const QString path = temp.dir.filePath(name);
        ASSERT_TRUE(LvDbLibrary::createLibrary(path));
        lib = LvDbLibrary::open(path);
        ASSERT_TRUE(lib);
        store = lib->store();
        pump();
    }

    // Library A: two items of different types, C inside B, coloured tags, an
    // archived item, notes with images, and a stored and a linked PDF per item.
    void fillLibraryA() {
        // i1 is in C, and no item is in B. Sharing items therefore reaches B merely as C's parent,
        // which lets the tests see what becomes of a parent left out of the package.
        item("gB", {{"name", "B"}, {"parent", "-1"}, {"rule", ""}, {"index", 1}}, "G");
        item("gC", {{"name", "C"}, {"parent", "gB"}, {"rule", ""}, {"index", 1}}, "G");
        // The index runs against the order of creation: red is made first but has 2, blue has 1. A
        // list sorted by index begins with blue.
        item("tRed", {{"name", "red"}, {"color", "#FF0000"}, {"index", 2}}, "T");
        item("tBlue", {{"name", "blue"}, {"color", "#0000FF"}, {"index", 1}}, "T");
        item(
            "i1",
            {{"title", "Alpha"}, {"doctype", "jour"}, {"group", "gC"}, {"tags", strings({"tRed", "tBlue"})}});
        item("i2", {{"title", "Beta"}, {"doctype", "book"}, {"group", ""}, {"tags", strings({"tBlue"})}});
        item("a1", {{"title", "Gamma"}, {"group", ""}}, "ARC");
        storedAsset("s1", "i1", "x.pdf", 1, makePdf({{"Title", "X"}}));
        storedAsset("s2", "i2", "y.pdf", 1, makePdf({{"Title", "Y"}}));
        // Both items link this one file outside the library. Its asset documents go into a
        // package, the file itself does not.
        linkedA = outside("linked/l.pdf", makePdf({{"Title", "L"}}));
        assetDoc("l1", "i1", linkedA, 2);
        assetDoc("l2", "i2", linkedA, 2);
        // Each note names its picture twice, in the link of its text and in its list of files. An
        // import that renames the picture has to change both.
        packageFile("ntfiles/pic.png", "picture of alpha");
        packageFile("ntfiles/other.png", "picture of beta");
        item("n1",
             {{"item", "i1"},
              {"md", "Alpha note ![p](vidur://ntfiles/pic.png) end"},
              {"files", strings({"ntfiles/pic.png"})},
              {"plainText", "Alpha note p end"}},
             "N");
        item("n2",
             {{"item", "i2"},
              {"md", "Beta note ![o](vidur://ntfiles/other.png)"},
              {"files", strings({"ntfiles/other.png"})},
              {"plainText", "Beta note o"}},
             "N");
    }
    QString linkedA;
};

TEST_F(SharePackages, ExportWritesStoredEntriesAndReplacesAnOlderPackage) {
    fillLibraryA();
    const QString pkg = beside("Share.lvsp");
    // The archived a1 and the id "missing", which belongs to no document, must not make the export
    // fail.
    ASSERT_TRUE(exported({"i1", "i2", "a1", "missing"}, pkg));
    QString listing = unzipListing(pkg);
    // The leading space ties the match to the start of the entry's name, so a longer name ending
    // in "lib.json" is not counted.
    EXPECT_EQ(listing.count(QStringLiteral(" lib.json")), 1) << listing.toStdString();
    for (const char* name : {"assets/x.pdf", "assets/y.pdf", "ntfiles/pic.png", "ntfiles/other.png"})
        EXPECT_TRUE(listing.contains(QLatin1String(name))) << name;
    // The listing marks compressed entries with "Defl". None may appear, since entries are stored
    // as they are.
    EXPECT_FALSE(listing.contains(QStringLiteral("Defl"))) << listing.toStdString();
    EXPECT_FALSE(listing.contains(QStringLiteral("l.pdf")));

    // Over an existing package: replaced whole, no second "lib.json".
    ASSERT_TRUE(exported({"i2"}, pkg));
    listing = unzipListing(pkg);
    EXPECT_EQ(listing.count(QStringLiteral(" lib.json")), 1) << listing.toStdString();
    // The second export holds i2 alone. x.pdf belongs to i1 and would still be listed if the old
    // package had been added to instead of replaced.
    EXPECT_FALSE(listing.contains(QStringLiteral("assets/x.pdf")));
    // Looks for hidden files named after the package, so a working file left beside the target
    // fails the test.
    EXPECT_TRUE(QDir(QFileInfo(pkg).absolutePath())
                    .entryList({QStringLiteral(".Share.lvsp*")}, QDir::Hidden | QDir::Files)
                    .isEmpty());

    // The document objects keep their integers as integers.
    QByteArray json;
    const QString folder = temp.dir.filePath(QStringLiteral("look"));
    QDir().mkpath(folder);
    // unpackSharePackage returns a failure or nothing, so an empty result means success. The text
    // of lib.json comes back through the third argument.
    ASSERT_FALSE(ops::unpackSharePackage(pkg, folder, json).has_value());
    // Both endings are accepted because index may be the last key of its object or be followed by
    // another.
    EXPECT_TRUE(json.contains("\"index\":1,") || json.contains("\"index\":1}")) << json.toStdString();
    EXPECT_FALSE(json.contains("\"index\":1.0"));
}

// The export holds what it replaces until it has reported: a link or a pipe at
// the target is replaced as a name, neither followed nor waited on.
TEST_F(SharePackages, ExportReplacesALinkOrPipeAtTheTargetAsAName) {
    item("i1", {{"title", "Alpha"}});
    storedAsset("s1", "i1", "x.pdf", 1, "pdf bytes");
    const QString userFile = outside("mine.txt", "mine");
    // Each maker puts its kind of entry at the target path and returns whether the system call
    // worked. Opening a pipe for writing blocks until a reader comes, so an export that opened the
    // target itself would hang here.
    const std::vector<std::pair<const char*, std::function<bool(const QByteArray&)>>> targets{
        {"Link.lvsp",
         [&](const QByteArray& path) { return ::symlink(QFile::encodeName(userFile), path) == 0; }},
        {"Pipe.lvsp", [](const QByteArray& path) { return ::mkfifo(path, 0600) == 0; }},
    };
    for (const auto& [name, make] : targets) {
        SCOPED_TRACE(name);
        const QString pkg = beside(QString::fromLatin1(name));
        ASSERT_TRUE(make(QFile::encodeName(pkg)));
        ASSERT_TRUE(exported({"i1"}, pkg));
        const QFileInfo info(pkg);
        // isFile() follows links and is also true for a link to a regular file, so the link has to
        // be ruled out separately.
        EXPECT_TRUE(info.isFile() && !info.isSymLink());
        EXPECT_EQ(unzipListing(pkg).count(QStringLiteral(" lib.json")), 1);
        EXPECT_TRUE(unzipListing(pkg).contains(QStringLiteral("assets/x.pdf")));
    }
    // The link pointed at this file. Unchanged bytes show that nothing was written through it.
    EXPECT_EQ(bytes(userFile), QByteArray("mine"));
    EXPECT_TRUE(QDir(QFileInfo(beside("x")).absolutePath())
                    .entryList({QStringLiteral(".*.lvsp.*")}, QDir::Hidden | QDir::Files)
                    .isEmpty());
}

// The package is written in large blocks with headers rewritten behind the
// data: files larger than a block, and of odd sizes, come out whole.
TEST_F(SharePackages, LargeFilesComeOutOfThePackageWhole) {
    item("i1", {{"title", "Large"}});
    struct File {
        const char* name;
        qint64 size;
    };
    // The two large sizes are 9 MiB plus 1 byte and 3 MiB plus 7 bytes, so neither ends on a round
    // boundary. The empty file checks that an entry without data is written too.
    const std::vector<File> files{{"big.pdf", (qint64(9) << 20) + 1},
                                  {"mid.pdf", (qint64(3) << 20) + 7},
                                  {"empty.pdf", 0},
                                  {"small.pdf", 5}};
    // A fixed seed gives the same bytes in every run. The multiplication wraps at 32 bits, which
    // is defined for unsigned numbers.
    quint32 seed = 7;
    QHash<QString, QByteArray> contents;
    qint64 index = 0;
    for (const File& f : files) {
        QByteArray content(f.size, Qt::Uninitialized);
        for (char& c : content) {
            seed = seed * 1664525u + 1013904223u;
            // Takes the top byte, because the low bits of such a generator repeat after short
            // periods.
            c = char(seed >> 24);
        }
        storedAsset(QStringLiteral("s%1").arg(++index), "i1", f.name, index, content);
        contents.insert(f.name, content);
    }
    const QString pkg = beside("Large.lvsp");
    ASSERT_TRUE(exported({"i1"}, pkg));
    QByteArray json;
    const QString folder = temp.dir.filePath(QStringLiteral("large"));
    QDir().mkpath(folder);
    // Unpacking checks every entry's size and CRC.
    ASSERT_FALSE(ops::unpackSharePackage(pkg, folder, json).has_value());
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        // Compares inside EXPECT_TRUE, which keeps a failure from printing megabytes of content.
        EXPECT_TRUE(bytes(folder + QStringLiteral("/assets/") + f.name) == contents.value(f.name));
    }
}

TEST_F(SharePackages, AnExportThatCannotStartLeavesNothing) {
    item("i1", {{"title", "Nowhere"}});
    const QString missing = beside("no-such-folder/Share.lvsp");
    const auto outcome = await(ops::shareItems(store, {"i1"}, missing));
    EXPECT_TRUE(outcome.isFailure());
    // The export must not create the missing parent folder on its way to failing.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(missing).absolutePath()));
}

TEST_F(SharePackages, ExportCollectsGroupsTagsAndNotesAsThePreferencesSay) {
    fillLibraryA();
    const QString folder = temp.dir.filePath(QStringLiteral("look"));
    // Empties the folder before each unpacking, so files of the package read before cannot be
    // mistaken for those of this one. Returns the top-level object of lib.json.
    const auto read = [&](const QString& pkg) {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        QByteArray json;
        EXPECT_FALSE(ops::unpackSharePackage(pkg, folder, json).has_value());
        return *docdb::Value::fromJSON(json)->asDictionary();
    };
    // Collects one field from each entry of a list, in the package's order, with empty text for a
    // missing field. The comparisons below therefore check order as well as content.
    const auto names = [](const docdb::Dictionary& lib, const QString& key, const QString& field) {
        QStringList out;
        for (const auto& v : *lib.find(key)->arrayPtr())
            out << v.dictionaryPtr()->string(field).value_or(QString());
        return out;
    };
    const QString pkg = beside("Meta.lvsp");
    ASSERT_TRUE(exported({"i1", "i2", "a1"}, pkg));
    auto lib1 = read(pkg);
    // Only the group that holds a shared item is written. B is left out, while C still names B's
    // id as its parent.
    EXPECT_EQ(names(lib1, "groups", "name"), QStringList{"C"});
    EXPECT_EQ(names(lib1, "groups", "parent"), QStringList{"gB"});
    // Blue has index 1 and red has 2, so the tags come in the order of their index, not of the
    // item's own list.
    EXPECT_EQ(names(lib1, "tags", "name"), (QStringList{"blue", "red"}));
    // Gamma was asked for as a1, but is archived and does not appear among the items.
    EXPECT_EQ(names(lib1, "items", "title"), (QStringList{"Alpha", "Beta"}));
    // Two stored and two linked assets: the linked ones keep their documents although their file
    // is not packed.
    EXPECT_EQ(names(lib1, "assets", "id").size(), 4);
    EXPECT_EQ(names(lib1, "notes", "id").size(), 2);

    // The setters act on the object the store itself uses, so the next export sees the change
    // without a further step.
    auto preference = *store->userPreference().snapshot();
    preference->setExportMeta(false);
    preference->setExportNote(false);
    ASSERT_TRUE(exported({"i1"}, pkg));
    auto lib2 = read(pkg);
    EXPECT_TRUE(lib2.find(u"groups")->arrayPtr()->isEmpty());
    EXPECT_TRUE(lib2.find(u"tags")->arrayPtr()->isEmpty());
    EXPECT_TRUE(lib2.find(u"notes")->arrayPtr()->isEmpty());
    // With groups and tags left out, the item must not carry ids that the package does not
    // explain: gC gives way to "ap_rg_", and the list of tags is emptied.
    EXPECT_EQ(names(lib2, "items", "group"), QStringList{"ap_rg_"});
    EXPECT_TRUE(lib2.find(u"items")
                    ->arrayPtr()
                    ->at(0)
                    .dictionaryPtr()
                    ->stringArray(QStringLiteral("tags"))
                    .isEmpty());
    EXPECT_FALSE(unzipListing(pkg).contains(QStringLiteral("ntfiles/")));
    preference->setExportMeta(true);
    preference->setExportNote(true);
}

// Paths in the documents that lead out of the library are left out one by one. The export itself
// still succeeds, and each path left out leaves a log line.
TEST_F(SharePackages, PathsLeavingThePackageFoldersStayOut) {
    const QString secret = outside("secret.txt", "secret");
    item("i1", {{"title", "Leaky"}});
    // Begins with the permitted folder "assets/", so a look at the start of the path would not be
    // enough to reject it.
    assetDoc("s1", "i1", QStringLiteral("assets/../../secret.txt"), 1);
    item("n1",
         {{"item", "i1"}, {"md", "x"}, {"files", strings({"ntfiles/../../secret.txt", "../secret.txt"})}},
         "N");
    const QString pkg = beside("Leaky.lvsp");
    ASSERT_TRUE(exported({"i1"}, pkg));
    EXPECT_FALSE(unzipListing(pkg).contains(QStringLiteral("secret")));
    // One line for the asset and one for each of the note's two files.
    EXPECT_EQ(LogCapture::installed().take().filter(QStringLiteral("share items add file error")).size(), 3);
    EXPECT_EQ(bytes(secret), QByteArray("secret"));
}

TEST_F(SharePackages, AFailedExportLeavesTheTargetAlone) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "skipped as root: root writes into every folder";
    item("i1", {{"title", "Kept"}});
    const QString userFile = beside("keep.lvsp");
    writeFile(userFile, "user data");
    // Without write permission on the folder nothing can be created or renamed in it, so the
    // export cannot put a new package in place.
    QFile::setPermissions(QFileInfo(userFile).absolutePath(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const auto outcome = await(ops::shareItems(store, {"i1"}, userFile));
    // The permission comes back before the checks, because files in a folder without write
    // permission cannot be removed afterwards.
    QFile::setPermissions(QFileInfo(userFile).absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(outcome.isFailure());
    EXPECT_EQ(bytes(userFile), QByteArray("user data"));
}

// Carries library A into a library B that already has a tag "red", an x.pdf and a pic.png. Each
// clash is settled in its own way: the tag is reused by name, the files get free names, and the
// references to them are rewritten.
TEST_F(SharePackages, RoundTripIntoALibraryWithClashes) {
    fillLibraryA();
    // Has to be read now: after openSecondLibrary, lib leads to library B.
    const QByteArray xBytes = bytes(lib->userDbUrl() + QStringLiteral("/assets/x.pdf"));
    const QString pkg = beside("RoundTrip.lvsp");
    ASSERT_TRUE(exported({"i1", "i2", "a1"}, pkg));

    openSecondLibrary(QStringLiteral("B.lvlib"));
    // Shares nothing but the name with A's red; id, colour and index differ. Reusing it proves
    // that tags are matched by name.
    item("tRedB", {{"name", "red"}, {"color", "#00FF00"}, {"index", 5}}, "T");
    packageFile("assets/x.pdf", "B's own x");
    packageFile("ntfiles/pic.png", "B's own picture");
    pump();

    // No file is written for the PDF path. Next to a package it neither fails the run nor shows up
    // in the lists of imported and skipped titles.
    const ImportRun run = importPackages({pkg, beside("ignored.pdf")});
    ASSERT_TRUE(run.finished) << run.failureText().toStdString();
    EXPECT_EQ(run.last().imported, (QStringList{"Alpha", "Beta"}));
    EXPECT_TRUE(run.last().skipped.isEmpty());
    EXPECT_TRUE(unpackFolders().isEmpty());
    // The list of every item shows the new ones.
    pump();
    for (const QString& id : run.last().itemIDs) {
        EXPECT_TRUE(store->documentView().snapshot()->items.contains(id)) << id.toStdString();
        EXPECT_TRUE(store->documentView().snapshot()->itemCache.contains(id)) << id.toStdString();
    }

    // Tags reused by name, the missing one made after the largest index.
    const auto tags = all(DbDocTypeConst::tpTag);
    // B's own red and the new blue: A's red must not come in as a second tag.
    ASSERT_EQ(tags.size(), 2);
    const auto blue = byField(DbDocTypeConst::tpTag, "name", "blue");
    ASSERT_TRUE(blue);
    // B's largest index is 5, so blue gets 6 in place of the 1 it had in A.
    EXPECT_EQ(blue->int64(QStringLiteral("index")), 6);
    EXPECT_EQ(blue->string(QStringLiteral("color")), QStringLiteral("#0000FF"));
    // C's parent was not shared: it becomes a top-level group.
    const auto c = byField(DbDocTypeConst::tpGroup, "name", "C");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->string(QStringLiteral("parent")), QStringLiteral("-1"));

    const auto alpha = byField(DbDocTypeConst::tpItem, "title", "Alpha");
    ASSERT_TRUE(alpha);
    const QString alphaID = *alpha->string(QStringLiteral("id"));
    EXPECT_EQ(alpha->string(QStringLiteral("group")), c->string(QStringLiteral("id")));
    // The ids tRed and tBlue of library A are translated, the first to B's existing tag and the
    // second to the new one. The order of the item's list is kept.
    EXPECT_EQ(alpha->stringArray(QStringLiteral("tags")),
              (QStringList{"tRedB", *blue->string(QStringLiteral("id"))}));
    EXPECT_TRUE(groupMembers(*c->string(QStringLiteral("id"))).contains(alphaID));
    EXPECT_EQ(store->item().snapshot()->count, 2);

    // The stored PDF moved in under a free name, byte for byte, with a normal mode.
    const auto stored = byField(DbDocTypeConst::tpAsset, "path", "assets/x1.pdf");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->string(QStringLiteral("item")), alphaID);
    EXPECT_EQ(bytes(lib->userDbUrl() + QStringLiteral("/assets/x1.pdf")), xBytes);
    // B's own file must keep its name and bytes, which is why the newcomer is the one renamed.
    EXPECT_EQ(bytes(lib->userDbUrl() + QStringLiteral("/assets/x.pdf")), QByteArray("B's own x"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(lib->userDbUrl() + QStringLiteral("/assets/x1.pdf")).constData(), &st),
              0);
    EXPECT_NE(st.st_mode & 0777, 0777u);

    // The clashing note file is renamed, and the note links the new name alike.
    const auto note = byField(DbDocTypeConst::tpNote, "item", alphaID);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->stringArray(QStringLiteral("files")), QStringList{"ntfiles/pic1.png"});
    EXPECT_TRUE(note->string(QStringLiteral("md"))->contains(QStringLiteral("vidur://ntfiles/pic1.png")));
    EXPECT_FALSE(note->string(QStringLiteral("md"))->contains(QStringLiteral("vidur://ntfiles/pic.png")));
    // fillLibraryA sets no imagePath. The imported note has one, and it names the picture after
    // the renaming.
    EXPECT_EQ(note->string(QStringLiteral("imagePath")), QStringLiteral("ntfiles/pic1.png"));
    EXPECT_EQ(bytes(lib->userDbUrl() + QStringLiteral("/ntfiles/pic1.png")), QByteArray("picture of alpha"));
    EXPECT_EQ(bytes(lib->userDbUrl() + QStringLiteral("/ntfiles/pic.png")), QByteArray("B's own picture"));
    const auto beta = byField(DbDocTypeConst::tpItem, "title", "Beta");
    const auto betaNote = byField(DbDocTypeConst::tpNote, "item", *beta->string(QStringLiteral("id")));
    ASSERT_TRUE(betaNote);
    // The name other.png is free in B, so this note keeps its file name.
    EXPECT_EQ(betaNote->stringArray(QStringLiteral("files")), QStringList{"ntfiles/other.png"});
    EXPECT_EQ(bytes(lib->userDbUrl() + QStringLiteral("/ntfiles/other.png")), QByteArray("picture of beta"));

    // Again with duplicates skipped: nothing new.
    const ImportRun again = importPackages({pkg}, true);
    ASSERT_TRUE(again.finished);
    EXPECT_TRUE(again.last().imported.isEmpty());
    EXPECT_EQ(again.last().skipped, (QStringList{"Alpha", "Beta"}));
    // The count is still the two items from the first import.
    EXPECT_EQ(all(DbDocTypeConst::tpItem).size(), 2);
    EXPECT_TRUE(unpackFolders().isEmpty());
}

// Each row is a package that must be refused as a whole: the run fails with the row's reason and
// leaves no item, asset file or unpacking folder. Most rows put one bad entry next to a proper
// lib.json, so nothing but that entry can cause the refusal.
TEST_F(SharePackages, HostilePackagesAreRefusedWhole) {
    const QString victim = beside("victim");
    writeFile(victim, "victim bytes");
    const QByteArray absoluteEvil = QFile::encodeName(temp.dir.filePath(QStringLiteral("abs-evil")));
    // The brackets balance, so this is well-formed JSON, and its depth is the one thing to refuse.
    QByteArray deep(100000, '[');
    deep += QByteArray(100000, ']');
    const QByteArray big(100000, 'z');
    // One bit is changed after the entry has been built, so its size still agrees and its checksum
    // no longer does.
    RawZipEntry flipped = RawZipEntry::file("assets/a.pdf", "some pdf bytes");
    flipped.stored[3] = char(flipped.stored[3] ^ 0x01);
    RawZipEntry symlink = RawZipEntry::file("assets/link.pdf", "../../victim");
    // In a Unix mode the leading digits give the file type: 0120000 is a symbolic link, and
    // 0020000 in the next entry is a character device. The remaining digits are the permissions.
    symlink.unixMode = 0120777;
    RawZipEntry device = RawZipEntry::file("assets/dev", "");
    device.unixMode = 0020644;
    RawZipEntry shortEntry = RawZipEntry::deflated("assets/short.pdf", "ten bytes!");
    // The content has 10 bytes and the header promises 20, so reading ends before the declared
    // size is reached.
    shortEntry.declaredSize = 20;
    RawZipEntry inflating = RawZipEntry::deflated("assets/bomb.pdf", big);
    // The checksum is that of the first 1,000 bytes. A reader that stopped at the declared size
    // would find size and checksum in order, so it has to notice that more data follows.
    inflating.declaredSize = 1000;
    inflating.crc = crcOf(big.left(1000));
    RawZipEntry huge = RawZipEntry::deflated("assets/huge.pdf", "tiny");
    // 1 TiB, or more on a volume with that much free.
    const qint64 free = QStorageInfo(lib->userDbUrl()).bytesAvailable();
    huge.declaredSize = std::max(quint64(1) << 40, quint64(free) * 2);
    RawZipEntry bigJson = RawZipEntry::deflated("lib.json", "{}");
    // The real content is two bytes, so the refusal must go by the declared size, not by the bytes
    // read.
    bigJson.declaredSize = quint64(2) << 30;
    // A real one of this size needs gigabytes to read.
    RawZipEntry thousandMiBJson = RawZipEntry::deflated("lib.json", "{}");
    thousandMiBJson.declaredSize = quint64(1000) << 20;

    // Small on disk and within the size cap, but gigabytes once read.
    QByteArray tinyValues = R"({"groups":[],"tags":[],"items":[)";
    // The text holds one zero more than maxLibJsonValues, so it passes the bound even if the
    // arrays and the object around the zeros are not counted.
    tinyValues += QByteArray("0,").repeated(ops::maxLibJsonValues) + "0]}";
    const RawZipEntry manyValues = RawZipEntry::deflated("lib.json", tinyValues);
    // Releases about 32 MiB, two bytes for each zero, once the entry has been made.
    tinyValues.clear();

    // A few hundred KiB on disk; a text of the file's whole size took gigabytes.
    QByteArray longTitle = R"({"items":[{"id":"p1","_t":"I","title":")";
    // One byte more than the bound on a text, so the check has to be exact to catch it.
    longTitle += QByteArray(ops::maxLibJsonTextSize + 1, 'z') + R"("}]})";
    const RawZipEntry longText = RawZipEntry::deflated("lib.json", longTitle);
    longTitle.clear();

    const RawZipEntry json = RawZipEntry::file("lib.json", kLibJson);
    // The reason is a part of the failure text, so a package refused on other grounds fails its
    // row. The paths in mustNotExist must be absent after the import.
    struct Row {
        const char* what;
        const char* reason;
        QList<RawZipEntry> entries;
        QStringList mustNotExist;
    };
    const std::vector<Row> rows{
        {"parent name",
         "entry \"../evil\": a name leaving",
         {json, RawZipEntry::file("../evil", "x")},
         {beside("evil")}},
        {"absolute name",
         "an absolute name",
         {json, RawZipEntry::file(absoluteEvil, "x")},
         {QFile::decodeName(absoluteEvil)}},
        {"backslash name", "a backslash", {json, RawZipEntry::file("..\\evil", "x")}, {beside("evil")}},
        {"assets parent",
         "a name leaving",
         {json, RawZipEntry::file("assets/../../evil", "x")},
         {beside("evil")}},
        {"symlink", "assets/link.pdf\": a link or special file", {json, symlink}, {}},
        {"device", "assets/dev\": a link or special file", {json, device}, {}},
        {"flipped byte", "assets/a.pdf\": CRC", {json, flipped}, {}},
        {"two lib.json", "Refused package", {json, json}, {}},
        {"short entry", "yields less", {json, shortEntry}, {}},
        {"inflates past its size", "yields more", {json, inflating}, {}},
        {"declares 1 TiB", "free on the volume", {json, huge}, {}},
        {"lib.json declares 2 GiB", "larger than 256 MiB", {bigJson}, {}},
        {"lib.json declares 1,000 MiB", "larger than 256 MiB", {thousandMiBJson}, {}},
        {"lib.json nested deep", "Failed to read lib.json", {RawZipEntry::file("lib.json", deep)}, {}},
        {"lib.json of 16 million zeros", "lib.json holds more than 16777216 values", {manyValues}, {}},
        {"a title past the bound on a text", "lib.json holds a text longer than 16 MiB", {longText}, {}},
        {"no lib.json", "lib.json\": missing", {RawZipEntry::file("assets/a.pdf", "a")}, {}},
        {"not a zip", "not a readable package", {}, {}},
    };
    // All rows use one package name and one library. Something left behind by one row would
    // therefore also show in the checks of the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString pkg = beside(QStringLiteral("hostile.lvsp"));
        // A row without entries stands for a file that starts with the zip signature and is no
        // archive.
        writeFile(pkg, row.entries.isEmpty() ? QByteArray("PK\x03\x04 not really") : zipArchive(row.entries));
        const ImportRun run = importPackages({pkg});
        EXPECT_TRUE(run.failure.has_value());
        EXPECT_FALSE(run.finished);
        EXPECT_TRUE(run.failureText().contains(QLatin1String(row.reason))) << run.failureText().toStdString();
        EXPECT_EQ(bytes(victim), QByteArray("victim bytes"));
        for (const QString& path : row.mustNotExist)
            EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
        EXPECT_TRUE(unpackFolders().isEmpty());
        EXPECT_TRUE(all(DbDocTypeConst::tpItem).isEmpty());
        EXPECT_TRUE(assetFolder().isEmpty());
        // Empties the shared log, so messages about refused packages do not count in later tests.
        LogCapture::installed().take();
    }
}

// The bound on values leaves a real library's export alone: this one's kind,
// at 100,000 items, holds about half of it (the share benchmark counts).
TEST_F(SharePackages, ARealisticPackageIsImportedWhole) {
    const QString pkg = beside(QStringLiteral("real.lvsp"));
    // The second argument asks for no attached files, so the package needs no entry besides
    // lib.json.
    writeFile(pkg, zipArchive({RawZipEntry::deflated("lib.json", realisticLibJson(400, false))}));
    const ImportRun run = importPackages({pkg});
    ASSERT_TRUE(run.finished) << run.failureText().toStdString();
    EXPECT_EQ(all(DbDocTypeConst::tpItem).size(), 400);
    // The generated text gives every fourth item a note: 400 / 4 = 100.
    EXPECT_EQ(all(DbDocTypeConst::tpNote).size(), 100);
    // The items name only T1 and T3, yet all five tags of the package are made.
    EXPECT_EQ(all(DbDocTypeConst::tpTag).size(), 5);
    EXPECT_TRUE(unpackFolders().isEmpty());
}

// A bad path inside lib.json is treated more mildly than a bad entry name: the move is skipped and
// logged, and the rest of the package is imported.
TEST_F(SharePackages, MovesNamingFilesOutsideThePackageAreRefused) {
    const QString victim = beside("victim");
    writeFile(victim, "victim bytes");
    // Three paths lead outside: one asset and both files of the note. The second asset is proper,
    // so the test also sees that a skipped move does not stop the following one.
    const QByteArray json =
        R"({"groups":[],"tags":[],"items":[{"id":"p1","_t":"I","title":"Mover"}],)"
        R"("assets":[{"id":"s1","_t":"AST","item":"p1","path":"../../victim","index":1},)"
        R"({"id":"s2","_t":"AST","item":"p1","path":"assets/ok.pdf","index":2}],)"
        R"("notes":[{"id":"n1","_t":"N","item":"p1","md":"m","files":["../../victim","ntfiles/../../../victim"]}]})";
    const QString pkg = beside(QStringLiteral("mover.lvsp"));
    writeFile(pkg,
              zipArchive({RawZipEntry::file("lib.json", json), RawZipEntry::file("assets/ok.pdf", "ok")}));
    const ImportRun run = importPackages({pkg});
    ASSERT_TRUE(run.finished) << run.failureText().toStdString();
    EXPECT_EQ(bytes(victim), QByteArray("victim bytes"));
    EXPECT_EQ(bytes(lib->userDbUrl() + QStringLiteral("/assets/ok.pdf")), QByteArray("ok"));
    // Looks for the file under its bare name as well, in case the import had cut the path down to
    // its last part.
    EXPECT_FALSE(QFile::exists(lib->userDbUrl() + QStringLiteral("/assets/victim")));
    EXPECT_FALSE(QFile::exists(lib->userDbUrl() + QStringLiteral("/ntfiles/victim")));
    EXPECT_EQ(LogCapture::installed().take().filter(QStringLiteral("[ImportShare] move file error: ")).size(),
              3);
    EXPECT_TRUE(unpackFolders().isEmpty());
}

TEST_F(SharePackages, APackageWhoseTopLevelIsNotAnObjectIsSkipped) {
    const QString array = beside("array.lvsp");
    writeFile(array, zipArchive({RawZipEntry::file("lib.json", "[1,2]")}));
    const QString good = beside("good.lvsp");
    QByteArray withArchive = kLibJson;
    // Takes off the closing brace so that "archives" can follow as one more key. The added text
    // brings its own brace.
    withArchive.chop(1);
    withArchive += R"(,"archives":[{"id":"r1","_t":"ARC","title":"Old","extra":""},)"
                   R"({"id":"r2","_t":"ARC","title":"Note","extra":"Zotero Type: Note"}]})";
    writeFile(good, zipArchive({RawZipEntry::file("lib.json", withArchive)}));
    // The array comes first, so the run must get past it to reach the good package. It ends as
    // finished, with a warning in the log in place of a failure.
    const ImportRun run = importPackages({array, good});
    ASSERT_TRUE(run.finished) << run.failureText().toStdString();
    EXPECT_EQ(run.last().imported, QStringList{"Hostile"});
    // Archived items are made, but not listed.
    EXPECT_EQ(all(DbDocTypeConst::tpArchive).size(), 1);
    EXPECT_EQ(store->archive().snapshot()->count, 1);
    EXPECT_FALSE(LogCapture::installed()
                     .take()
                     .filter(QStringLiteral("[ImportShare] Failed to read lib.json"))
                     .isEmpty());

    // A refused package after a good one: the good one stays.
    const QString bad = beside("bad.lvsp");
    writeFile(bad, zipArchive({RawZipEntry::file("lib.json", kLibJson), RawZipEntry::file("../evil", "x")}));
    // Without skip set, the good package makes its item a second time before the bad one ends the
    // run. That gives 1 + 1 = 2 items, so a late failure does not undo earlier packages.
    const ImportRun mixed = importPackages({good, bad});
    EXPECT_TRUE(mixed.failure.has_value());
    EXPECT_EQ(all(DbDocTypeConst::tpItem).size(), 2);
    EXPECT_TRUE(unpackFolders().isEmpty());
}

// A missing index and an index that is text both count as 0. So none1, z0, text and none2 are
// equal and must keep the order they were given in, which takes a stable sort; a1 with 1 and b2
// with 2 follow.
TEST(SharePackageTags, TagsSortByIndexWithAMissingOneAsZero) {
    const auto tag = [](const char* name, std::optional<docdb::Value> index) {
        docdb::Dictionary d{{"name", name}};
        if (index)
            d.set("index", *index);
        return d;
    };
    QList<docdb::Dictionary> tags{tag("b2", 2), tag("none1", std::nullopt),     tag("z0", 0),
                                  tag("a1", 1), tag("text", docdb::Value("3")), tag("none2", std::nullopt)};
    ops::sortTagsByIndex(tags);
    QStringList names;
    for (const auto& t : tags)
        names << t.string(u"name").value_or(QString());
    EXPECT_EQ(names, (QStringList{"none1", "z0", "text", "none2", "a1", "b2"}));
}

// Both files are called a.png in different folders of the package, and both land directly in
// ntfiles. The first keeps its name, the second becomes a1.png, and the link in its note follows.
TEST_F(SharePackages, NoteFilesOfOneNameGetDistinctNamesAndLinks) {
    // The raw strings need the delimiter j: a note's link ends with a bracket followed by a
    // quotation mark, which would close a plain raw string.
    const QByteArray json =
        R"j({"items":[{"id":"p1","_t":"I","title":"One"},{"id":"p2","_t":"I","title":"Two"}],)j"
        R"j("notes":[{"id":"n1","_t":"N","item":"p1","md":"![a](vidur://ntfiles/a.png)",)j"
        R"j("files":["ntfiles/a.png"],"plainText":"a"},)j"
        R"j({"id":"n2","_t":"N","item":"p2",)j"
        R"j("md":"![b](vidur://ntfiles/sub/a.png) and [c](vidur://ntfiles/sub/a.png.txt)",)j"
        R"j("files":["ntfiles/sub/a.png"],"plainText":"b"}]})j";
    const QString pkg = beside(QStringLiteral("notes.lvsp"));
    writeFile(pkg,
              zipArchive({RawZipEntry::file("lib.json", json), RawZipEntry::file("ntfiles/a.png", "first"),
                          RawZipEntry::file("ntfiles/sub/a.png", "second")}));
    // Gives the same package twice in one run, so the search for duplicates must also see items
    // made earlier in that run.
    const ImportRun run = importPackages({pkg, pkg}, true);
    ASSERT_TRUE(run.finished) << run.failureText().toStdString();
    // The second copy of the package finds both titles in the library.
    EXPECT_EQ(run.last().imported, (QStringList{"One", "Two"}));
    EXPECT_EQ(run.last().skipped, (QStringList{"One", "Two"}));
    const auto one = byField(DbDocTypeConst::tpItem, "title", "One");
    const auto two = byField(DbDocTypeConst::tpItem, "title", "Two");
    const auto first = byField(DbDocTypeConst::tpNote, "item", *one->string(u"id"));
    const auto second = byField(DbDocTypeConst::tpNote, "item", *two->string(u"id"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->stringArray(u"files"), QStringList{"ntfiles/a.png"});
    EXPECT_EQ(second->stringArray(u"files"), QStringList{"ntfiles/a1.png"});
    // The second link merely begins with the path of the renamed file. It must stay as it is, so
    // the rewriting has to compare whole paths.
    EXPECT_EQ(second->string(u"md"),
              QStringLiteral("![b](vidur://ntfiles/a1.png) and [c](vidur://ntfiles/sub/a.png.txt)"));
    EXPECT_EQ(bytes(lib->userDbUrl() + QStringLiteral("/ntfiles/a.png")), QByteArray("first"));
    EXPECT_EQ(bytes(lib->userDbUrl() + QStringLiteral("/ntfiles/a1.png")), QByteArray("second"));
}

// Files of one name, among them one the library holds already, each come in
// under a name of its own with their bytes, and nothing is left out.
TEST_F(SharePackages, AHundredFilesOfOneNameAreEachImported) {
    // Takes the name paper.pdf before the import, so none of the hundred files can have it.
    storedAsset("old", "i0", "paper.pdf", 1, "the library's own");
    QByteArray json = R"({"items":[)";
    QByteArray assets;
    QList<RawZipEntry> entries;
    // Each file has a folder of its own in the package, from assets/0/paper.pdf to
    // assets/99/paper.pdf, so the entries differ while the file names agree. The bytes carry the
    // number and tell the files apart later.
    for (int i = 0; i < 100; ++i) {
        const QByteArray n = QByteArray::number(i);
        json += QByteArray(i ? "," : "") + R"({"id":"p)" + n + R"(","_t":"I","title":"Paper )" + n + R"("})";
        assets += QByteArray(i ? "," : "") + R"({"id":"a)" + n + R"(","_t":"AST","item":"p)" + n +
                  R"(","path":"assets/)" + n + R"(/paper.pdf","index":1})";
        entries << RawZipEntry::file("assets/" + n + "/paper.pdf", "paper " + n);
    }
    json += R"(],"assets":[)" + assets + "]}";
    // lib.json goes to the front afterwards, because its text is complete only when the loop has
    // ended.
    entries.prepend(RawZipEntry::file("lib.json", json));
    const QString pkg = beside(QStringLiteral("papers.lvsp"));
    writeFile(pkg, zipArchive(entries));
    const ImportRun run = importPackages({pkg});
    ASSERT_TRUE(run.finished) << run.failureText().toStdString();

    // Sets drop duplicates, so two assets sharing a path or the same bytes would bring a count
    // below 100.
    QSet<QString> paths;
    QSet<QByteArray> contents;
    for (const auto& asset : all(DbDocTypeConst::tpAsset)) {
        const QString path = asset.string(u"path").value_or(QString());
        // Passes over the library's own asset, which is checked by itself below.
        if (path == u"assets/paper.pdf")
            continue;
        paths << path;
        contents << bytes(lib->userDbUrl() + u'/' + path);
    }
    EXPECT_EQ(paths.size(), 100);
    EXPECT_EQ(contents.size(), 100);
    EXPECT_FALSE(contents.contains(QByteArray("<missing>")));
    // The hundred imported files and the one that was there before.
    EXPECT_EQ(assetFolder().size(), 101);
    EXPECT_EQ(bytes(lib->userDbUrl() + QStringLiteral("/assets/paper.pdf")), QByteArray("the library's own"));
    EXPECT_TRUE(LogCapture::installed().take().filter(QStringLiteral("[ImportShare]")).isEmpty());
}

// A note listing 50,000 files of one name (one of them in the package): each
// is named once, not by scanning every name taken before it, and the note's
// link stays with the file its first listing names.
TEST_F(SharePackages, ANoteListingFiftyThousandFilesOfOneNameIsNamedAtOnce) {
    // Each listing takes 20 bytes, quotes and comma included, so the list alone makes about 1 MB
    // of JSON. That is why this lib.json is packed deflated.
    constexpr int kListed = 50000;
    QByteArray files;
    for (int i = 0; i < kListed; ++i)
        files += QByteArray(i ? "," : "") + R"("ntfiles/paper.png")";
    const QByteArray json =
        R"({"items":[{"id":"p1","_t":"I","title":"Lister"}],)"
        R"j("notes":[{"id":"n1","_t":"N","item":"p1","md":"![a](vidur://ntfiles/paper.png)",)j"
        R"("files":[)" +
        files + "]}]}";
    const QString pkg = beside(QStringLiteral("lister.lvsp"));
    writeFile(pkg, zipArchive({RawZipEntry::deflated("lib.json", json),
                               RawZipEntry::file("ntfiles/paper.png", "picture")}));
    const ImportRun run = importPackages({pkg});
    ASSERT_TRUE(run.finished) << run.failureText().toStdString();
    const auto notes = all(DbDocTypeConst::tpNote);
    ASSERT_EQ(notes.size(), 1);
    const QStringList named = notes.first().stringArray(u"files");
    ASSERT_EQ(named.size(), kListed);
    // As many distinct names as listings: no name is given twice, even though a single file stands
    // behind them.
    EXPECT_EQ(QSet<QString>(named.begin(), named.end()).size(), kListed);
    EXPECT_EQ(named.first(), QStringLiteral("ntfiles/paper.png"));
    // The first listing keeps the plain name and the others are numbered from 1, so the last of
    // 50,000 is paper49999.png.
    EXPECT_EQ(named.last(), QStringLiteral("ntfiles/paper%1.png").arg(kListed - 1));
    EXPECT_EQ(notes.first().string(u"md"), QStringLiteral("![a](vidur://ntfiles/paper.png)"));
    EXPECT_EQ(bytes(lib->userDbUrl() + QStringLiteral("/ntfiles/paper.png")), QByteArray("picture"));
    // Leaves the shared log empty for the tests that count its lines.
    LogCapture::installed().take();
}

} // namespace
