/*
 * Checks how dropped files, texts, images and promised files become stored assets of an item, and
 * how the annotations of an added PDF reach a subscriber. A test builds its drops with the small
 * factories, hands them to ops::addAssets and lets added() run the main loop until the future
 * delivers its list. It then compares the document fields, the files on disk and the set of items
 * marked as adding. The write fault is set on the database class, not on one library, so the test
 * that sets it clears it before going on.
 */
#include "lib/ops/AssetAdding.h"
#include "lib/fulltext/FullTextIndex.h"
#include "lib/ops/AssetAnnotations.h"
#include "lib/ops/tests/AssetOpsFixture.h"
#include "platform/pdf/tests/PdfFixtures.h"
#include "platform/sqlite/Record.h"

#include <QFileDevice>
#include <QRegularExpression>

#include <sys/stat.h>

namespace lv::testing {
namespace {

// A drop whose answers are plain fields, so a test fills in just the kind it wants. Left untouched
// it offers no name, image, text, URL or promise and an empty extension; the failure test uses it
// that way as a drop without content.
struct Drop final : AssetFileData {
    std::optional<QString> name_;
    QString ext_;
    std::optional<QByteArray> image_;
    std::optional<QString> text_;
    std::optional<QUrl> url_;
    std::shared_ptr<AssetFilePromise> promise_;

    std::optional<QString> name() const override { return name_; }
    QString ext() const override { return ext_; }
    std::optional<QByteArray> image() const override { return image_; }
    std::optional<QString> text() const override { return text_; }
    std::optional<QUrl> url() const override { return url_; }
    std::shared_ptr<AssetFilePromise> filePromise() const override { return promise_; }
};

// A file promise that the test settles by hand. The semaphore starts at 0, so a waiter blocks
// until release(). Set url before that call, because the waiter may read it right after waking;
// left unset, it stands for a promise that ended without a file.
struct Promised final : AssetFilePromise {
    std::counting_semaphore<> signal{0};
    std::optional<QUrl> url;
    std::counting_semaphore<>& semaphore() override { return signal; }
    std::optional<QUrl> fileURL() const override { return url; }
};

// Name and extension stay unset, so the stored name has to come from the path: a file at
// drop/copied.pdf is expected as copied.pdf.
std::shared_ptr<const AssetFileData> fileDrop(const QString& path) {
    auto d = std::make_shared<Drop>();
    d->url_ = QUrl::fromLocalFile(path);
    return d;
}
// The extension is given without its dot: "note" and "txt" are stored as note.txt.
std::shared_ptr<const AssetFileData> textDrop(const std::optional<QString>& name, const QString& ext,
                                              const QString& text) {
    auto d = std::make_shared<Drop>();
    d->name_ = name;
    d->ext_ = ext;
    d->text_ = text;
    return d;
}
// With no name the file is expected under a new UUID, and ext still supplies the ending.
std::shared_ptr<const AssetFileData> imageDrop(const std::optional<QString>& name, const QString& ext,
                                               const QByteArray& bytes) {
    auto d = std::make_shared<Drop>();
    d->name_ = name;
    d->ext_ = ext;
    d->image_ = bytes;
    return d;
}
// The caller keeps its own pointer to the promise, so it can release it after the drop was handed
// over.
std::shared_ptr<const AssetFileData> promisedDrop(const std::shared_ptr<Promised>& promise) {
    auto d = std::make_shared<Drop>();
    d->promise_ = promise;
    return d;
}

// Waits by running the main loop, so call it from the thread that owns that loop. If the time
// limit passes without a value the list is empty, which looks the same as a call that added
// nothing.
QList<DbAsset> added(const ops::AddedAssets& future) {
    auto result = std::make_shared<std::optional<QList<DbAsset>>>();
    // Held in a variable so that the subscription lives through the wait below.
    auto keep = future.sink([](const auto&) {}, [result](const QList<DbAsset>& v) { *result = v; });
    dispatch::MainLoop::runUntil([&] { return result->has_value(); }, 120s);
    return result->value_or(QList<DbAsset>());
}

class AddingAssets : public AssetOpsTest {
protected:
    QSet<QString> adding() const { return store->asset().snapshot()->addingAssetItems; }
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type. The
    // struct starts zeroed, so a failed stat gives 0 instead of stray bits.
    int mode(const QString& path) {
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        return int(info.st_mode & 07777);
    }
    // Needs a stored document with this id, as the result of doc(id) is dereferenced directly.
    qint64 index(const QString& id) { return doc(id)->int64(QStringLiteral("index")); }
};

// The item already holds indexes 1 and 2, so case i must get index 3 + i: 3 for the first copy, 8
// for the last. The order of the cases matters, since the last one drops the first one's source
// again and counts on its name being taken by then.
TEST_F(AddingAssets, EachKindOfDropBecomesAnAssetAfterTheExistingOnes) {
    storedAsset("e1", "I", "first.pdf", 1);
    storedAsset("e2", "I", "report.pdf", 2);
    const QString copied = outside("drop/copied.pdf", "copy me");
    const QString moved = outside("drop/report.pdf", "move me");
    const QString linked = outside("drop/linked.pdf", "link me");
    ::chmod(QFile::encodeName(linked).constData(), 0640);
    // Noted before the add, so the end of the test can tell that linking left the file's time
    // alone.
    const qint64 linkedTime = QFileInfo(linked).lastModified().toSecsSinceEpoch();

    struct Case {
        const char* name;
        std::shared_ptr<const AssetFileData> drop;
        // 1 copies, 2 links and 16 moves; another number, such as 7, is expected to copy.
        int operation;
        QString path; // "" for a UUID-named file
        QString pathname;
    };
    const QString assets = lib->userDbUrl() + QStringLiteral("/assets");
    // A taken name gets a number before its extension. The file report.pdf belongs to e2, so the
    // moved one lands as report1.pdf, and the second copy of copied.pdf becomes copied1.pdf.
    const std::vector<Case> cases{
        {"copy", fileDrop(copied), 1, "assets/copied.pdf", "copied.pdf"},
        {"move onto a taken name", fileDrop(moved), 16, "assets/report1.pdf", "report1.pdf"},
        {"link", fileDrop(linked), 2, linked, "linked.pdf"},
        {"text", textDrop(QStringLiteral("note"), "txt", QStringLiteral("héllo")), 1, "assets/note.txt",
         "note.txt"},
        {"image without name", imageDrop(std::nullopt, "png", "\x89PNG bytes"), 1, "", ""},
        {"any other code copies", fileDrop(copied), 7, "assets/copied1.pdf", "copied1.pdf"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const auto list = added(ops::addAssets(store, {c.drop}, "I", c.operation));
        // Stops the test when nothing was added, because list[0] needs an element.
        ASSERT_EQ(list.size(), 1) << c.name;
        const QString id = list[0].id;
        EXPECT_EQ(index(id), qint64(3 + i)) << c.name;
        EXPECT_EQ(field(id, "item"), QStringLiteral("I"));
        EXPECT_EQ(kind(id), QStringLiteral("AST"));
        EXPECT_GT(doc(id)->int64(QStringLiteral("filemtime")), 0);
        // The UUID cannot be known beforehand. The name is read back from the document, checked
        // for its form (groups of 8, 4, 4, 4 and 12 upper-case hex digits, then .png) and used to
        // find the file.
        if (c.path.isEmpty()) {
            const QString name = field(id, "pathname");
            EXPECT_TRUE(
                QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.png$"))
                    .match(name)
                    .hasMatch())
                << name.toStdString();
            EXPECT_EQ(field(id, "path"), QStringLiteral("assets/") + name);
            EXPECT_EQ(bytes(assets + u'/' + name), QByteArray("\x89PNG bytes"));
        } else {
            EXPECT_EQ(field(id, "path"), c.path) << c.name;
            EXPECT_EQ(field(id, "pathname"), c.pathname) << c.name;
        }
        // Placed files carry the time they were added.
        if (field(id, "path").startsWith(QStringLiteral("assets/"))) {
            // Compared in whole seconds, the unit filemtime has here. The linked file is skipped
            // by the prefix test, since its stored path is the outside one.
            EXPECT_EQ(
                QFileInfo(lib->userDbUrl() + u'/' + field(id, "path")).lastModified().toSecsSinceEpoch(),
                doc(id)->int64(QStringLiteral("filemtime")))
                << c.name;
        }
    }
    EXPECT_EQ(bytes(assets + QStringLiteral("/copied.pdf")), QByteArray("copy me"));
    EXPECT_TRUE(QFile::exists(copied));
    EXPECT_EQ(bytes(assets + QStringLiteral("/report1.pdf")), QByteArray("move me"));
    // The file of e2 still has its own bytes, so the move took a free name instead of replacing
    // it.
    EXPECT_EQ(bytes(assets + QStringLiteral("/report.pdf")), QByteArray("data"));
    EXPECT_FALSE(QFile::exists(moved));
    EXPECT_EQ(bytes(assets + QStringLiteral("/note.txt")), QStringLiteral("héllo").toUtf8());
    // Placed files keep the normal mode; a linked file is not touched at all.
    EXPECT_EQ(mode(assets + QStringLiteral("/copied.pdf")) & 0111, 0);
    // 0002 is the write bit for others. This file is written from a string, with no source whose
    // mode it could take, so it is checked apart from the copy.
    EXPECT_EQ(mode(assets + QStringLiteral("/note.txt")) & 0002, 0);
    EXPECT_EQ(mode(linked), 0640);
    EXPECT_EQ(QFileInfo(linked).lastModified().toSecsSinceEpoch(), linkedTime);
    EXPECT_TRUE(adding().isEmpty());
    pump(50ms);
    // Two assets from the start plus the six added.
    EXPECT_EQ(ops::assets(*store, {"I"}).size(), 8);
}

// One call gets six drops that yield no file: a missing source, two names with path separators, an
// empty image, a promise without a URL and a drop without content. The call must still end, and
// the item must not stay marked as adding.
TEST_F(AddingAssets, DropsThatCannotBePlacedAddNothing) {
    auto noURL = std::make_shared<Promised>();
    // Released beforehand, so the wait on the promise ends at once and the absent URL decides the
    // outcome.
    noURL->signal.release();
    const std::vector<std::shared_ptr<const AssetFileData>> drops{
        fileDrop(lib->userDbUrl() + QStringLiteral("/missing.pdf")),
        textDrop(QStringLiteral("../escape"), "txt", "x"),
        textDrop(QStringLiteral("a/b"), "txt", "x"),
        imageDrop(QStringLiteral("empty"), "png", QByteArray()),
        promisedDrop(noURL),
        std::make_shared<Drop>(),
    };
    const auto list = added(ops::addAssets(store, ops::AssetFiles(drops.begin(), drops.end()), "I", 1));
    EXPECT_TRUE(list.isEmpty());
    EXPECT_TRUE(adding().isEmpty());
    EXPECT_TRUE(assetFolder().isEmpty());
    EXPECT_FALSE(QFile::exists(QFileInfo(lib->userDbUrl()).absolutePath() + QStringLiteral("/escape.txt")));
    // A lower bound, since not every refused drop has to log this message.
    EXPECT_GE(LogCapture::installed().take().filter(QStringLiteral("[A] add asset failed with: ")).size(), 3);
}

// Covers two ways an add can fail once files are involved: the documents cannot be saved, or the
// library closes in the middle. Both must leave the sources in place and the asset folder empty.
TEST_F(AddingAssets, FilesOfDocumentsNotSavedGoBack) {
    const QString moved = outside("drop/moved.pdf", "moved");
    const QString copied = outside("drop/copied.pdf", "copied");
    // No companion can be written: every document fails to save.
    docdb::Database::setWriteFaultForTesting(
        [](const QString&, const QString& id) { return id.endsWith(QStringLiteral("_meta")); });
    // Operation 16 applies to both drops, so copied.pdf is moved as well and has to come back just
    // like moved.pdf.
    const auto list = added(ops::addAssets(store, {fileDrop(moved), fileDrop(copied)}, "I", 16));
    docdb::Database::setWriteFaultForTesting({});
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(bytes(moved), QByteArray("moved"));
    EXPECT_EQ(bytes(copied), QByteArray("copied"));
    EXPECT_TRUE(assetFolder().isEmpty());
    EXPECT_TRUE(ops::assets(*store, {"I"}).isEmpty());
    EXPECT_EQ(
        LogCapture::installed().take().filter(QStringLiteral("[A] Failed to save asset into db ")).size(), 2);

    // The library closes while a promised file is awaited: no lease, nothing kept.
    auto promise = std::make_shared<Promised>();
    const QString promisedFile = outside("drop/promised.pdf", "promised");
    // The promise does carry a URL, so what ends this add is the closed library and not a missing
    // file.
    promise->url = QUrl::fromLocalFile(promisedFile);
    auto future = ops::addAssets(store, {fileDrop(copied), promisedDrop(promise)}, "I", 1);
    auto kept = store;
    // Closing has to come before the release; the other way round the add could finish while the
    // library is still open.
    lib->close();
    promise->signal.release();
    EXPECT_TRUE(added(future).isEmpty());
    EXPECT_EQ(bytes(promisedFile), QByteArray("promised"));
    EXPECT_TRUE(assetFolder().isEmpty());
    EXPECT_TRUE(kept->asset().snapshot()->addingAssetItems.isEmpty());
    EXPECT_FALSE(LogCapture::installed().take().filter(QStringLiteral("[A] Failed to add assets")).isEmpty());
    // Let go before close(), so the test holds no extra reference to the store when the fixture
    // shuts down.
    kept.reset();
    close();
}

// The item has to stay marked until its last call ends. Simply removing the mark when the first
// call finishes would fail the middle check.
TEST_F(AddingAssets, TwoCallsForOneItemKeepItAddingUntilBothEnd) {
    auto first = std::make_shared<Promised>();
    auto second = std::make_shared<Promised>();
    first->url = QUrl::fromLocalFile(outside("drop/one.pdf"));
    second->url = QUrl::fromLocalFile(outside("drop/two.pdf"));
    auto a = ops::addAssets(store, {promisedDrop(first)}, "I", 1);
    auto b = ops::addAssets(store, {promisedDrop(second)}, "I", 1);
    // Read without running the main loop, so the mark must be set before addAssets returns.
    EXPECT_EQ(adding(), QSet<QString>{"I"});
    first->signal.release();
    EXPECT_EQ(added(a).size(), 1);
    // Gives a wrongly queued removal time to happen, so that the next check would catch it.
    pump(50ms);
    EXPECT_EQ(adding(), QSet<QString>{"I"});
    second->signal.release();
    EXPECT_EQ(added(b).size(), 1);
    EXPECT_TRUE(adding().isEmpty());
    EXPECT_EQ(assetFolder(), (QStringList{"one.pdf", "two.pdf"}));
    EXPECT_EQ(ids(ops::assets(*store, {"I"})).size(), 2);
}

// A library opened with its full-text index.
class AssetAnnotations : public AddingAssets {
protected:
    // The factory must be installed before the base class opens the library, or the library would
    // open without the index. TearDown undoes the two steps in reverse order.
    void SetUp() override {
        FullTextIndex::install();
        AddingAssets::SetUp();
    }
    void TearDown() override {
        AddingAssets::TearDown();
        FullTextProvider::setFactory(nullptr);
    }
};

TEST_F(AssetAnnotations, AHighlightAndANoteAreDeliveredAndFollowed) {
    const QString pdf = outside("drop/marked.pdf");
    makePdf(pdf, 1, std::nullopt,
            [](QPDF& doc, QPDFObjectHandle& page, int) {
                QPDFObjectHandle annots = QPDFObjectHandle::newArray();
                // The quad lists its corners as top left, top right, bottom left, bottom right and
                // spans the same box as the rectangle. This annotation has no contents, so "margin
                // note" has to come from the second one.
                annots.appendItem(doc.makeIndirectObject(
                    QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Highlight /Rect [72 695 300 722] "
                                            "/QuadPoints [72 722 300 722 72 695 300 695] >>")));
                annots.appendItem(doc.makeIndirectObject(QPDFObjectHandle::parse(
                    "<< /Type /Annot /Subtype /Text /Rect [100 600 120 620] /Contents (margin note) >>")));
                page.replaceKey("/Annots", annots);
            },
            {"Alpha beta gamma"});
    const auto list = added(ops::addAssets(store, {fileDrop(pdf)}, "I", 1));
    ASSERT_EQ(list.size(), 1);
    const QString id = list[0].id;

    std::vector<FullTextProvider::AnnotationMap> seen;
    // Stays unset while the stream runs. The completion handler stores the error text, or an empty
    // string for a normal end, so the later EXPECT_FALSE fails on either kind of end.
    std::optional<QString> failure;
    auto sub =
        ops::annotations(*store, {id, QStringLiteral("other")})
            .sink([&](const auto& c) { failure = c.isFailure() ? c.error().description() : QString(); },
                  [&](const FullTextProvider::AnnotationMap& map) { seen.push_back(map); });
    // Earlier maps may lack the asset or hold fewer records, so just the latest one is looked at.
    ASSERT_TRUE(waitFor([&] { return !seen.empty() && seen.back().value(id).size() == 2; }));
    const auto& records = seen.back().value(id);
    QStringList types{records[0].type, records[1].type};
    // Sorted, because the order of the records is not part of what is checked.
    types.sort();
    EXPECT_EQ(types, (QStringList{"Highlight", "Text"}));
    // An asset that was asked for but has no records gets no key at all.
    EXPECT_FALSE(seen.back().contains("other"));
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const FTAnnotation& a) {
        return a.contents.value_or(QString()).contains(QStringLiteral("margin note"));
    }));

    // A new record of a listed asset gives a new dictionary.
    const size_t before = seen.size();
    const auto index = lib->ftsProvider();
    index->dbQueue()->write([&](sqlite::Database& db) {
        // Inserted straight into the index database, past the PDF indexing, so the change in that
        // database alone must bring the new map. docId ties the record to the followed asset.
        FTAnnotation a(QStringLiteral("Underline"), 0, 5, std::nullopt, std::nullopt, QRectF(1, 2, 3, 4),
                       QStringLiteral("added"), std::nullopt, DbColor{1, 0, 0, 1});
        a.docId = id;
        a.parentId = QStringLiteral("I");
        sqlite::record::insert(db, a);
    });
    ASSERT_TRUE(waitFor([&] { return seen.size() > before && seen.back().value(id).size() == 3; }));
    EXPECT_FALSE(failure);
    // Cancelled before the index closes, so the closing does not reach these handlers.
    sub.cancel();

    // An index that is not open fails at once.
    index->close();
    std::optional<QString> closed;
    auto again =
        ops::annotations(*store, {id})
            .sink([&](const auto& c) { closed = c.isFailure() ? c.error().description() : QString(); },
                  [&](const auto&) { ADD_FAILURE() << "delivered"; });
    // There is no wait before this check, so the failure has to arrive while sink is being called.
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, LvDbError::notOpened().description());
}

} // namespace
} // namespace lv::testing
