/*
 * Runs the full-text index against real library packages, from a saved asset record to the text
 * that can be read back. Each test opens a library, saves asset records that name files, and polls
 * until the index holds the expected text, since indexing goes on in the background. The main
 * queue has to run during that wait. Both tests end by closing the library and waiting for the
 * close to complete.
 */
#include "lib/fulltext/FullTextIndex.h"
#include "lib/fulltext/tests/ExtractionFixtures.h"
#include "lib/library/tests/LvDbTestLibrary.h"
#include "lib/records/tests/LogCapture.h"
#include "lib/store/FTContent.h"
#include "lib/util/tests/QtPrinters.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/pdf/tests/PdfFixtures.h"
#include "platform/sqlite/Record.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>

#include <thread>

namespace lv {
namespace {

using namespace std::chrono_literals;
using testing::closeAndWait;
using testing::TempLibrary;

// The provider factory is static state shared by the whole process, so it is cleared after each
// test and does not carry over into the next.
class AssetIndexing : public ::testing::Test {
protected:
    void SetUp() override { FullTextIndex::install(); }
    void TearDown() override { FullTextProvider::setFactory(nullptr); }
};

// Stores an attachment record of type AST. The path may be relative to the package, as for copied
// files, or absolute, as for a linked one; pathname keeps only the file name. The lease stays in
// scope until the save is done, because the database is reached through it.
void saveAsset(LvDbLibrary& lib, const QString& id, const QString& item, const QString& path) {
    auto lease = lib.safeAccess();
    auto db = lease.db();
    docdb::Dictionary data;
    data.set(QStringLiteral("item"), item);
    data.set(QStringLiteral("path"), path);
    data.set(QStringLiteral("pathname"), QFileInfo(path).fileName());
    auto doc = LvMutableDoc::withData(id, QStringLiteral("AST"), data);
    apSave(db, doc, false);
}

// Runs the main queue meanwhile: the assets watcher starts and gathers there.
bool eventually(const std::function<bool()>& condition) {
    return dispatch::MainLoop::runUntil(condition, 30s);
}

// The marker tells an asset with no indexed contents from one whose contents are empty.
QString text(FullTextProvider& index, const QString& id) {
    return index.readContents(id).value_or(QStringLiteral("<none>"));
}


TEST_F(AssetIndexing, AttachedFilesOfARealLibraryAreIndexedAndFollowTheirFiles) {
    TempLibrary t;
    auto lib = LvDbLibrary::open(t.package);
    auto index = lib->ftsProvider();
    ASSERT_TRUE(index && index->dbQueue());
    const QString assets = lib->assetLocation();

    // Each fixture in a folder of its own, as attachments are stored.
    const QStringList names{"writer.docx", "writer.rtf", "writer.doc",
                            "writer.epub", "sheet.xlsx", "slides.pptx"};
    for (int i = 0; i < names.size(); ++i) {
        const QString relative = QStringLiteral("assets/f%1/").arg(i) + names[i];
        ASSERT_TRUE(
            testing::writeBytes(t.package + u'/' + relative, testing::readBytes(testing::fixture(names[i]))));
        saveAsset(*lib, QStringLiteral("a%1").arg(i), QStringLiteral("item%1").arg(i), relative);
    }
    const QString pdf = assets + QStringLiteral("/p/paper.pdf");
    QDir().mkpath(QFileInfo(pdf).path());
    // Each of the two pages gets one text annotation, numbered by its page, so two notes are
    // expected later.
    testing::makePdf(pdf, 2, std::nullopt, [](QPDF& doc, QPDFObjectHandle& page, int index) {
        QPDFObjectHandle annots = QPDFObjectHandle::newArray();
        annots.appendItem(doc.makeIndirectObject(QPDFObjectHandle::parse(
            "<< /Type /Annot /Subtype /Text /Rect [100 600 120 620] /Contents (margin note " +
            std::to_string(index) + ") >>")));
        page.replaceKey("/Annots", annots);
    });
    saveAsset(*lib, QStringLiteral("pdf"), QStringLiteral("itemP"), QStringLiteral("assets/p/paper.pdf"));

    // The byte order mark is removed, or it would stick to the first word and spoil the
    // comparison.
    const QStringList exported = testing::words(
        QString::fromUtf8(testing::readBytes(testing::fixture("writer.txt"))).remove(QChar(0xFEFF)));
    for (const char* id : {"a0", "a1", "a2"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(eventually(
            [&] { return text(*index, id) != QStringLiteral("<none>") && !text(*index, id).isEmpty(); }));
        EXPECT_EQ(testing::words(text(*index, id).remove(u'|')), exported);
    }
    ASSERT_TRUE(eventually([&] { return text(*index, "a3").contains(QStringLiteral("lighthouse keeper")); }));
    ASSERT_TRUE(eventually([&] { return text(*index, "a4").contains(QStringLiteral("Otter,3,river")); }));
    ASSERT_TRUE(
        eventually([&] { return text(*index, "a5").contains(QStringLiteral("Second slide about tides")); }));
    // Text starting with "<" is the marker for no contents, so this waits for real text.
    ASSERT_TRUE(
        eventually([&] { return !text(*index, "pdf").startsWith(u'<') && !text(*index, "pdf").isEmpty(); }));
    EXPECT_EQ(testing::words(text(*index, "pdf")), testing::words(testing::pdftotext(pdf)));
    std::vector<FTAnnotation> notes;
    ASSERT_TRUE(eventually([&] {
        // SQLite leaves an implicit rowid out of "*", so the query names it. Each poll replaces
        // the earlier result, until the notes of both pages are there.
        index->dbQueue()->read([&](sqlite::Database& db) {
            notes = sqlite::record::fetchAll<FTAnnotation>(
                db, R"(SELECT rowid, * FROM "annotation" WHERE docId = 'pdf')");
        });
        return notes.size() == 2;
    }));
    EXPECT_EQ(notes[0].parentId, QStringLiteral("itemP"));
    EXPECT_TRUE(notes[0].fulltext.contains(QStringLiteral("margin note")));

    // A file changed in "assets" while the library is open is read again.
    const QString rtf = t.package + QStringLiteral("/assets/f1/writer.rtf");
    testing::writeBytes(rtf, "{\\rtf1\\ansi Rewritten by hand\\par}");
    {
        QFile f(rtf);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Five seconds ahead of now is later than the first copy's time, so the change shows in
        // the modification time even if the file system keeps coarse times.
        f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    }
    ASSERT_TRUE(eventually([&] { return text(*index, "a1") == QStringLiteral("Rewritten by hand\n"); }));

    const auto closed = closeAndWait(lib);
    ASSERT_TRUE(closed.completed);
    EXPECT_FALSE(closed.error);
}

TEST_F(AssetIndexing, ALinkedFileReachesARebuiltIndexAtOpening) {
    TempLibrary t;
    const QString linked = t.dir.filePath(QStringLiteral("elsewhere/linked notes.txt"));
    ASSERT_TRUE(testing::writeBytes(linked, "kingfisher sightings"));
    auto lib = LvDbLibrary::open(t.package);
    lib->saveLinkedURL(QUrl::fromLocalFile(linked));
    saveAsset(*lib, QStringLiteral("ln"), QStringLiteral("item1"), linked);
    // Asked for while the library is open; the folder itself is deleted only after the close
    // below.
    const QString folder = lib->libraryUrl() + QStringLiteral("/fts_core");
    ASSERT_TRUE(closeAndWait(lib).completed);
    // A new index: nothing changed the asset, yet its text is wanted.
    QDir(folder).removeRecursively();
    lib = LvDbLibrary::open(t.package);
    auto index = lib->ftsProvider();
    // No record is saved after reopening, so the text can only come from the library noticing that
    // the new index lacks it.
    ASSERT_TRUE(eventually([&] { return text(*index, "ln") == QStringLiteral("kingfisher sightings"); }));
    ASSERT_TRUE(closeAndWait(lib).completed);
}

} // namespace
} // namespace lv
