/*
 * Checks how a library keeps track of files outside its package: a bookmark per path goes into a
 * property list, is resolved back to a file URL, and the result is held in a cache in memory.
 * Apart from the encoding test, the tests open a library on a temporary package, drive it through
 * saveLinkedURL, storeSSRBookmark, resolveSSRURL or getFullAssetURL, and mostly judge it by three
 * things: the returned URL, the property list read back with libplist, and the cache. Captured log
 * messages tell a quiet outcome from a reported failure. Closing the library empties the cache,
 * which forces the next resolution back to the disk.
 */
#include "lib/library/LvDbBookmarkEncoding.h"
#include "lib/library/LvDbSSRBookmarks.h"
#include "lib/library/tests/LvDbTestLibrary.h"
#include "lib/records/DbAsset.h"
#include "lib/records/tests/LogCapture.h"
#include "lib/util/tests/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <thread>

namespace lv {
namespace {

using test::readFile;
using test::writeFile;
using testing::closeAndWait;
using testing::TempLibrary;

// Every key of the bookmarks file with its value's bytes (empty for a value
// that is not byte data).
QMap<QString, QByteArray> bookmarkEntries(const QString& fileURL) {
    const QByteArray bytes = readFile(fileURL);
    // Stays null when the bytes cannot be parsed. The result is then an empty map, the same as for
    // a root that is not a dictionary, so callers cannot tell these cases from a file without
    // entries.
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    QMap<QString, QByteArray> entries;
    if (root && plist_get_node_type(root) == PLIST_DICT) {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(root, &it);
        // libplist marks the end of the iteration with a null key. The key is a copy that has to
        // be freed here, while the value still belongs to root and must not be freed.
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(root, it, &key, &value);
            if (!key)
                break;
            QByteArray data;
            if (plist_get_node_type(value) == PLIST_DATA) {
                uint64_t length = 0;
                // The pointer leads into the node's own memory. QByteArray copies the bytes, so
                // the entries remain valid after root is freed below.
                const char* p = plist_get_data_ptr(value, &length);
                data = QByteArray(p, static_cast<qsizetype>(length));
            }
            // QMap orders its keys, so tests can compare keys() with a sorted list whatever the
            // order in the file.
            entries.insert(QString::fromUtf8(key), data);
            free(key);
        }
        free(it);
    }
    plist_free(root);
    return entries;
}

// A library open on a new package, with a folder of linked files beside it.
struct LinkedLibrary {
    // Must be declared before lib, whose initialiser reads t.package. Members are destroyed in
    // reverse order, so this reference to the library is dropped before the temporary folder's
    // owner goes.
    TempLibrary t;
    std::shared_ptr<LvDbLibrary> lib = LvDbLibrary::open(t.package);
    LinkedLibrary() { QDir().mkpath(t.dir.filePath(QStringLiteral("linked"))); }
    QString linked(const QString& name, const QByteArray& bytes = "pdf") {
        const QString path = t.dir.filePath(QStringLiteral("linked/") + name);
        writeFile(path, bytes);
        return path;
    }
    // Puts another file (another inode) at path, as a save by another program does.
    void replace(const QString& path) {
        // The new file is written while the old one still exists, so the two cannot share an inode
        // number. Writing straight to path would keep the old inode, and the bookmark would not
        // become stale.
        writeFile(path + QStringLiteral(".new"), "new");
        // A failed assertion only leaves this helper; the calling test runs on.
        ASSERT_TRUE(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                             QFile::encodeName(path).constData()) == 0);
    }
};

// The bookmark data is written without libplist's tree, and must stay byte for
// byte what libplist writes: stored bookmarks are compared and decoded by it.
TEST(LvDbLinkedFiles, BookmarkDataIsWhatLibplistWrites) {
    // The reference encoding. The keys are set in the order path, dev, ino, which is also their
    // order in the binary output, so the encoder under test has to follow it. The dictionary takes
    // ownership of the three value nodes, and freeing it frees them too.
    const auto libplist = [](const QString& path, quint64 dev, quint64 ino) {
        plist_t dict = plist_new_dict();
        plist_dict_set_item(dict, "path", plist_new_string(path.toUtf8().constData()));
        plist_dict_set_item(dict, "dev", plist_new_uint(dev));
        plist_dict_set_item(dict, "ino", plist_new_uint(ino));
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(dict, &bytes, &length);
        QByteArray out(bytes, static_cast<qsizetype>(length));
        plist_to_bin_free(bytes);
        plist_free(dict);
        return out;
    };
    struct Case {
        QString path;
        quint64 dev;
        quint64 ino;
    };
    const QString shortPath = QStringLiteral("/a/b.pdf");
    // The number pairs straddle the widths a binary property list uses for integers: 255 fits one
    // byte and 256 needs two, 65535 fits two and 65536 needs four, 0xffffffff fits four and
    // 0x100000000 needs eight. The last pair has the top bit set, where a signed reading would
    // turn negative.
    std::vector<Case> cases = {
        {QStringLiteral("/a"), 0, 1},
        {shortPath, 2049, 12345},
        {shortPath, 2049, 2049}, // one object for both values
        {shortPath, 255, 256},
        {shortPath, 65535, 65536},
        {shortPath, 0xffffffffULL, 0x100000000ULL},
        {shortPath, 0x8000000000000000ULL, 0xffffffffffffffffULL},
        {QStringLiteral("/home/ann/Pap\u00e9rs/\u8bba\u6587.pdf"), 66307, 918273}, // not ASCII
    };
    // Path lengths around the short-string limit, the one-byte length and the
    // one-byte offset table.
    for (const int length : {13, 14, 15, 16, 200, 220, 230, 240, 255, 256, 300, 4000})
        cases.push_back({u'/' + QString(length - 1, u'p'), 64769, 131090});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.size());
        const QByteArray data = bookmarkdetail::encode({c.path, c.dev, c.ino});
        // Compared as spaced hex so that a failure prints readable bytes and shows where the two
        // encodings part.
        EXPECT_EQ(data.toHex(' '), libplist(c.path, c.dev, c.ino).toHex(' '));
    }
    // A real file's data names it, and is not stale while the file stays.
    TempLibrary t;
    const QString file = t.dir.filePath(QStringLiteral("paper.pdf"));
    writeFile(file, "pdf");
    // The result of bookmarkData is dereferenced unchecked, so the file has to be on disk before
    // this line.
    const auto resolved = LvDbSSRBookmarks::resolveBookmarkData(*LvDbSSRBookmarks::bookmarkData(file));
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, file);
    EXPECT_FALSE(resolved->isStale);
}

TEST(LvDbLinkedFiles, StoringKeepsOneBookmarkPerPath) {
    LinkedLibrary l;
    EXPECT_EQ(l.lib->ssrBookmarkFileURL(), l.lib->libraryUrl() + QStringLiteral("/file.bookmark.plist"));
    // Opening a library does not create the bookmarks file; the first store does.
    EXPECT_FALSE(QFileInfo::exists(l.lib->ssrBookmarkFileURL()));
    const QString a = l.linked(QStringLiteral("a.pdf"));
    const QString b = l.linked(QStringLiteral("b b.pdf"));

    l.lib->saveLinkedURL(QUrl::fromLocalFile(a));
    const QByteArray first = bookmarkEntries(l.lib->ssrBookmarkFileURL()).value(a);
    EXPECT_FALSE(first.isEmpty());
    // The path stays the same but the inode changes. As the inode is part of the bookmark data,
    // the next store must produce different bytes under the same key.
    l.replace(a);
    l.lib->storeSSRBookmark(QUrl::fromLocalFile(a));
    l.lib->storeSSRBookmark(QUrl::fromLocalFile(b));

    const auto entries = bookmarkEntries(l.lib->ssrBookmarkFileURL());
    // Three stores were made, two of them for a, yet exactly two keys may remain.
    EXPECT_EQ(entries.keys(), (QList<QString>{a, b}));
    EXPECT_FALSE(entries.value(a).isEmpty());
    EXPECT_NE(entries.value(a), first) << "the newer bookmark replaces the older one";
    EXPECT_TRUE(l.lib->ssrBookmarkCache().isEmpty()) << "storing resolves nothing";
}

TEST(LvDbLinkedFiles, ABookmarkIsOnlyStoredForAnExistingFile) {
    LinkedLibrary l;
    const QString kept = l.linked(QStringLiteral("kept.pdf"));
    l.lib->saveLinkedURL(QUrl::fromLocalFile(kept));
    const auto before = bookmarkEntries(l.lib->ssrBookmarkFileURL());
    // Three ways to have no file to bookmark: a local path with nothing there, a URL that is not
    // local, and an empty URL.
    const QUrl refused[] = {QUrl::fromLocalFile(l.t.dir.filePath(QStringLiteral("linked/missing.pdf"))),
                            QUrl(QStringLiteral("https://example.org/a.pdf")), QUrl()};
    for (const QUrl& url : refused) {
        // A new capture for each URL, so a message logged for an earlier one cannot satisfy the
        // check.
        testing::LogCapture log;
        l.lib->saveLinkedURL(url);
        EXPECT_TRUE(log.contains(QStringLiteral("[LvDb] Failed to save SSR URL: ")))
            << url.toString().toStdString();
        // Comparing the whole map shows that a refused store neither adds an entry nor disturbs
        // the one already kept.
        EXPECT_EQ(bookmarkEntries(l.lib->ssrBookmarkFileURL()), before) << url.toString().toStdString();
    }
}

TEST(LvDbLinkedFiles, ResolvingUsesTheCacheTheSecondTime) {
    LinkedLibrary l;
    const QString a = l.linked(QStringLiteral("a.pdf"));
    l.lib->saveLinkedURL(QUrl::fromLocalFile(a));
    // The first resolution reads the bookmark from disk and fills the cache, which the rest of the
    // test depends on.
    EXPECT_EQ(l.lib->resolveSSRURL(a), QUrl::fromLocalFile(a));
    EXPECT_EQ(l.lib->ssrBookmarkCache().value(a), QUrl::fromLocalFile(a));

    // Neither the bookmarks file nor the file itself is looked at again.
    ASSERT_TRUE(QFile::remove(l.lib->ssrBookmarkFileURL()));
    ASSERT_TRUE(QFile::remove(a));
    testing::LogCapture log;
    EXPECT_EQ(l.lib->resolveSSRURL(a), QUrl::fromLocalFile(a));
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST(LvDbLinkedFiles, UnresolvableBookmarksGiveAPlainURLMissingOnesNothing) {
    LinkedLibrary l;
    const QString gone = l.linked(QStringLiteral("gone.pdf"));
    l.lib->saveLinkedURL(QUrl::fromLocalFile(gone));
    // The bookmark is still stored, but the file it names is gone. Resolution then falls back to a
    // URL made from the path and logs the failure, whereas a path that was never stored gives
    // nothing and logs nothing.
    ASSERT_TRUE(QFile::remove(gone));
    {
        testing::LogCapture log;
        EXPECT_EQ(l.lib->resolveSSRURL(gone), QUrl::fromLocalFile(gone));
        EXPECT_TRUE(log.contains(QStringLiteral("[LvDb] Failed to fetch SSR URL: ")));
        EXPECT_FALSE(l.lib->ssrBookmarkCache().contains(gone)) << "a plain URL is not cached";
    }
    {
        testing::LogCapture log;
        EXPECT_EQ(l.lib->resolveSSRURL(QStringLiteral("/never/stored.pdf")), std::nullopt);
        EXPECT_TRUE(log.messages().isEmpty());
    }

    // Bookmarks files as they may be found on disk.
    const QString other = l.linked(QStringLiteral("other.pdf"));
    // The beginning of an XML property list up to the key for other. The cases that use it append
    // a value and the closing tags, so they differ only in what is stored under that key.
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>" +
                            QFile::encodeName(other) + "</key>";
    struct Case {
        const char* what;
        QByteArray content;
        bool plainURL; // else nothing
    };
    // What counts is whether byte data exists under the key. If it does but cannot be decoded, the
    // path still yields a plain URL; in the other cases there is no bookmark at all, hence no URL
    // and no log message.
    const Case cases[] = {
        {"not a property list", "garbage", false},
        {"an array at the root", "<plist version=\"1.0\"><array/></plist>", false},
        {"a text, not byte data", head + "<string>x</string></dict></plist>", false},
        {"damaged byte data", head + "<data>AAECAw==</data></dict></plist>", true},
    };
    for (const auto& c : cases) {
        // The file is changed behind the open library. As other is never cached in this loop, each
        // resolution has to read the new content.
        writeFile(l.lib->ssrBookmarkFileURL(), c.content);
        testing::LogCapture log;
        const auto url = l.lib->resolveSSRURL(other);
        EXPECT_EQ(url, c.plainURL ? std::optional(QUrl::fromLocalFile(other)) : std::nullopt) << c.what;
        EXPECT_EQ(log.contains(QStringLiteral("[LvDb] Failed to fetch SSR URL: ")), c.plainURL) << c.what;
        EXPECT_FALSE(l.lib->ssrBookmarkCache().contains(other)) << c.what;
    }
    // An unreadable file counts as empty: the next store starts a new one.
    l.lib->saveLinkedURL(QUrl::fromLocalFile(other));
    EXPECT_EQ(bookmarkEntries(l.lib->ssrBookmarkFileURL()).keys(), QList<QString>{other});
}

TEST(LvDbLinkedFiles, AStaleBookmarkIsRefreshedOnResolution) {
    LinkedLibrary l;
    const QString a = l.linked(QStringLiteral("a.pdf"));
    const QString b = l.linked(QStringLiteral("b.pdf"));
    l.lib->saveLinkedURL(QUrl::fromLocalFile(a));
    // The second bookmark is a control: refreshing a must rewrite only its own entry and leave the
    // bytes stored for b alone.
    l.lib->saveLinkedURL(QUrl::fromLocalFile(b));
    const auto before = bookmarkEntries(l.lib->ssrBookmarkFileURL());

    l.replace(a);
    testing::LogCapture log;
    EXPECT_EQ(l.lib->resolveSSRURL(a), QUrl::fromLocalFile(a));
    EXPECT_TRUE(log.messages().isEmpty());
    const auto after = bookmarkEntries(l.lib->ssrBookmarkFileURL());
    EXPECT_NE(after.value(a), before.value(a));
    EXPECT_EQ(after.value(b), before.value(b));

    // The refreshed bookmark is current: resolving in a new cache writes nothing.
    ASSERT_FALSE(closeAndWait(l.lib).error);
    // The close has emptied the cache, so the resolution below must go back to the bookmarks file
    // instead of answering from memory.
    const QDateTime written = QFileInfo(l.lib->ssrBookmarkFileURL()).lastModified();
    const QByteArray bytes = readFile(l.lib->ssrBookmarkFileURL());
    EXPECT_EQ(l.lib->resolveSSRURL(a), QUrl::fromLocalFile(a));
    EXPECT_EQ(readFile(l.lib->ssrBookmarkFileURL()), bytes);
    // Equal bytes alone would not reveal a rewrite with the same content; the modification time
    // would.
    EXPECT_EQ(QFileInfo(l.lib->ssrBookmarkFileURL()).lastModified(), written);
}

TEST(LvDbLinkedFiles, TheCloseEmptiesTheCacheAndTheFileStays) {
    LinkedLibrary l;
    const QString a = l.linked(QStringLiteral("a.pdf"));
    l.lib->saveLinkedURL(QUrl::fromLocalFile(a));
    ASSERT_TRUE(l.lib->resolveSSRURL(a));
    ASSERT_EQ(l.lib->ssrBookmarkCache().size(), 1);

    const auto closed = closeAndWait(l.lib);
    ASSERT_TRUE(closed.completed);
    EXPECT_FALSE(closed.error);
    EXPECT_TRUE(l.lib->ssrBookmarkCache().isEmpty());
    // Taken before the reset below, because the path is needed for comparison after the library
    // object is released.
    const QString fileURL = l.lib->ssrBookmarkFileURL();
    l.lib.reset();

    auto again = LvDbLibrary::open(l.t.package);
    EXPECT_EQ(again->ssrBookmarkFileURL(), fileURL);
    // The cache is not saved with the package. The resolution that follows has only the bookmarks
    // file to work from.
    EXPECT_TRUE(again->ssrBookmarkCache().isEmpty());
    EXPECT_EQ(again->resolveSSRURL(a), QUrl::fromLocalFile(a));
    EXPECT_TRUE(again->ssrBookmarkCache().contains(a));
    ASSERT_FALSE(closeAndWait(again).error);
}

TEST(LvDbLinkedFiles, StoresFromManyThreadsAreAllKept) {
    LinkedLibrary l;
    constexpr int threads = 8, perThread = 12;
    QStringList paths;
    for (int i = 0; i < threads * perThread; ++i)
        paths << l.linked(QStringLiteral("f%1.pdf").arg(i));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The worker number is captured by value because the loop goes on changing t. The rest is
        // captured by reference, which holds because the threads are joined before those variables
        // go out of scope.
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // Every worker has its own slice of the list: worker 2 at step 3 takes index 2 *
                // 12 + 3 = 27. No path is stored twice, so all 96 must turn up.
                const QString& path = paths[t * perThread + i];
                // All workers update the same bookmarks file. If two of them read it, each added
                // an entry and both wrote it back unguarded, one entry would be lost and the count
                // below would fall short.
                l.lib->saveLinkedURL(QUrl::fromLocalFile(path));
                l.lib->resolveSSRURL(path);
            }
        });
    }
    for (auto& w : workers)
        w.join();
    const auto entries = bookmarkEntries(l.lib->ssrBookmarkFileURL());
    EXPECT_EQ(entries.size(), paths.size());
    EXPECT_EQ(l.lib->ssrBookmarkCache().size(), paths.size());
}

TEST(LvDbLinkedFiles, AssetPathsInsideThePackageOrThroughABookmark) {
    LinkedLibrary l;
    const QString linked = l.linked(QStringLiteral("paper.pdf"));
    l.lib->saveLinkedURL(QUrl::fromLocalFile(linked));
    // A file name may hold a back-slash on Linux.
    const QString slashed = l.linked(QStringLiteral("a\\b.pdf"));
    l.lib->saveLinkedURL(QUrl::fromLocalFile(slashed));
    const QString pkg = l.lib->userDbUrl();
    struct Case {
        QString stored;
        std::optional<QUrl> expected;
    };
    // Paths under assets map into the package, with back-slashes read as separators, and are
    // refused when ".." leads out of that folder. Other paths need a bookmark. A linked path
    // written with back-slashes still finds its own, but a\b.pdf has a back-slash in its real
    // name, so the path must also be looked up exactly as stored; converting it first would search
    // for a/b.pdf.
    const Case cases[] = {
        {QString(), std::nullopt},
        {QStringLiteral("assets/a b.pdf"), QUrl::fromLocalFile(pkg + QStringLiteral("/assets/a b.pdf"))},
        {QStringLiteral("assets\\x\\y.pdf"), QUrl::fromLocalFile(pkg + QStringLiteral("/assets/x/y.pdf"))},
        // No file test for files kept in the package.
        {QStringLiteral("assets/missing.pdf"),
         QUrl::fromLocalFile(pkg + QStringLiteral("/assets/missing.pdf"))},
        {QStringLiteral("assets/../../../etc/passwd"), std::nullopt},
        {QStringLiteral("assets/../id"), std::nullopt},
        {QStringLiteral("ntfiles/n.png"), std::nullopt},
        {linked, QUrl::fromLocalFile(linked)},
        {QString(linked).replace(u'/', u'\\'), QUrl::fromLocalFile(linked)},
        {QStringLiteral("/not/linked.pdf"), std::nullopt},
        {slashed, QUrl::fromLocalFile(slashed)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(l.lib->getFullAssetURL(c.stored), c.expected) << c.stored.toStdString();

    // The asset view resolves through the open library.
    const DbAsset inside(QStringLiteral("as1"), docdb::Dictionary{{"path", "assets/a.pdf"}, {"item", "i1"}},
                         *l.lib);
    // The view's fileURL comes from the library passed to it, so it follows the same rules as
    // getFullAssetURL: a package path here, a bookmark for the linked file below.
    EXPECT_EQ(inside.fileURL, QUrl::fromLocalFile(pkg + QStringLiteral("/assets/a.pdf")));
    const DbAsset outside(QStringLiteral("as2"), docdb::Dictionary{{"path", linked}, {"item", "i1"}}, *l.lib);
    EXPECT_EQ(outside.fileURL, QUrl::fromLocalFile(linked));
    ASSERT_FALSE(closeAndWait(l.lib).error);
}

} // namespace
} // namespace lv
