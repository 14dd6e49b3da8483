/*
 * Tests how a file on disk becomes rows in the full-text index, from the request through
 * extraction to the database write. File times are set by hand, because the stored time decides
 * whether a file is read again. Named pipes hold an extraction at a chosen point, so that tests
 * can look at the rows, send more requests, delete or close while it runs. Futures are polled from
 * the test thread, but the published set of files in progress changes in the tests only when the
 * main loop is run.
 */
#include "lib/fulltext/FullTextIndex.h"
#include "lib/fulltext/tests/ExtractionFixtures.h"
#include "lib/records/tests/LogCapture.h"
#include "lib/store/FTContent.h"
#include "lib/store/LvDbError.h"
#include "lib/util/tests/QtPrinters.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/pdf/tests/PdfFixtures.h"
#include "platform/sqlite/Record.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

namespace lv {
namespace {

using namespace std::chrono_literals;
using Future = EnhancedFuture<Void, AnyError>;
using testing::writeBytes;

// Waits up to 3000 x 10 ms, about 30 seconds, without running the main loop. An empty result means
// the future was still pending.
std::optional<Result<Void, AnyError>> waitFor(const Future& future) {
    for (int i = 0; i < 3000 && !future.result(); ++i)
        std::this_thread::sleep_for(10ms);
    return future.result();
}

// A future that is still pending after the wait counts as not succeeded, so a hang shows up as a
// failed assertion.
bool succeeded(const Future& future) {
    const auto r = waitFor(future);
    return r && r->isSuccess();
}

// Empty for a pending future, a success and an error of another type alike. Comparing with an
// expected code therefore fails in all three cases.
std::optional<LvDbError::Code> failureCode(const Future& future) {
    const auto r = waitFor(future);
    if (!r || r->isSuccess())
        return std::nullopt;
    if (const auto* e = r->error().as<LvDbError>())
        return e->code();
    return std::nullopt;
}

// By path: opening a FIFO to set its time would let its reader through.
void setMTime(const QString& path, double seconds) {
    // Leaves the access time as it is and splits the seconds for the other: 100.2 becomes 100
    // seconds and about 200000000 nanoseconds.
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = long((seconds - double(time_t(seconds))) * 1e9);
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// A one-page PDF with notes "remark 0", "remark 1", ...
void makePdfWithNotes(const QString& path, int notes, const std::vector<std::string>& lines = {}) {
    // The callback adds the notes to the page while the PDF is built; the lines, if given, become
    // page text, so a test can tell one edition from another.
    testing::makePdf(
        path, 1, std::nullopt,
        [&](QPDF& pdf, QPDFObjectHandle& page, int) {
            QPDFObjectHandle annots = QPDFObjectHandle::newArray();
            // Each note gets its own left value, 100, 140, 180 and so on, and its number in the
            // text, so the rows made from them can be told apart.
            for (int i = 0; i < notes; ++i)
                annots.appendItem(pdf.makeIndirectObject(QPDFObjectHandle::parse(
                    "<< /Type /Annot /Subtype /Text /Rect [" + std::to_string(100 + 40 * i) +
                    " 600 120 620] /Contents (remark " + std::to_string(i) + ") >>")));
            page.replaceKey("/Annots", annots);
        },
        lines);
}

// An opened index in its own folder, with the latest set of files in progress. Members are
// destroyed in reverse order: the subscription goes first, so its callback cannot write to a
// destroyed set, and the folder goes last, after the index has let go of its files.
struct Index {
    QTemporaryDir dir;
    std::shared_ptr<FullTextIndex> index = std::make_shared<FullTextIndex>();
    QSet<QString> published;
    reactive::AnyCancellable subscription;

    Index() {
        index->openIndex(dir.path());
        // The callback captures this, so the object must stay where it was built. The set is
        // replaced on each delivery and not merged.
        subscription =
            index->indexingFilesPublisher().sink([this](const QSet<QString>& ids) { published = ids; });
    }
    QString file(const QString& name) const { return dir.filePath(name); }
    Future indexFile(const QString& path, const QString& id, const QString& owner = QStringLiteral("item1")) {
        return index->indexFile(QUrl::fromLocalFile(path), id, DbDocTypeConst::tpAsset, owner);
    }
    // Reads the table directly, so it also shows the row of a file still being indexed, which
    // readContents holds back.
    std::optional<FTContent> row(const QString& id) {
        std::optional<FTContent> out;
        index->dbQueue()->read([&](sqlite::Database& db) {
            out = sqlite::record::fetchByKey<FTContent>(db, FTColumn::docId, id);
        });
        return out;
    }
    std::vector<FTAnnotation> annotations(const QString& id) {
        std::vector<FTAnnotation> out;
        index->dbQueue()->read([&](sqlite::Database& db) {
            // The table declares no integer key, so rowid is not part of * and has to be named.
            // "index" is quoted because it is an SQL keyword.
            out = sqlite::record::fetchAll<FTAnnotation>(
                db, R"(SELECT rowid, * FROM "annotation" WHERE docId = ?1 ORDER BY "index")", {id});
        });
        return out;
    }
    // The set is delivered through the main loop, so this runs the loop until the set matches, for
    // at most 20 seconds.
    bool publishedBecomes(const QSet<QString>& ids) {
        return dispatch::MainLoop::runUntil([&] { return published == ids; }, 20s);
    }
};

TEST(IndexFile, NewFileIsReadAndTouchesWithinHalfASecondAreNot) {
    Index t;
    QStringList available;
    // Collects the id of each file whose content became available, so a request that reads nothing
    // can be recognised by the list not growing.
    auto sub = t.index->contentAvailablePublisher().sink([&](const QString& id) { available << id; });
    const QString path = t.file(QStringLiteral("notes.txt"));
    writeBytes(path, "otters at dawn");
    setMTime(path, 100.0);
    ASSERT_TRUE(succeeded(t.indexFile(path, QStringLiteral("a1"))));
    EXPECT_EQ(t.row(QStringLiteral("a1"))->fulltext, QStringLiteral("otters at dawn"));
    EXPECT_EQ(t.row(QStringLiteral("a1"))->mtime, 100.0);
    EXPECT_EQ(t.row(QStringLiteral("a1"))->parentId, QStringLiteral("item1"));
    // waitFor does not run the main loop, so the id has arrived here by the time the future is
    // done, without any help from the loop.
    EXPECT_EQ(available, QStringList{"a1"});
    EXPECT_TRUE(t.publishedBecomes({}));

    // 100.2: the same file; nothing is read.
    writeBytes(path, "changed but not later");
    // The difference from the stored 100.0 is 0.2 seconds, below the half second that counts as a
    // change, so the new bytes go unnoticed.
    setMTime(path, 100.2);
    ASSERT_TRUE(succeeded(t.indexFile(path, QStringLiteral("a1"))));
    EXPECT_EQ(t.row(QStringLiteral("a1"))->fulltext, QStringLiteral("otters at dawn"));
    EXPECT_EQ(available.size(), 1);
    // 100.5: read again.
    setMTime(path, 100.5);
    // The skipped request left the stored time at 100.0. The difference is now exactly 0.5 and
    // counts as changed; had 100.2 been stored, it would be 0.3 and the file would be skipped
    // again.
    ASSERT_TRUE(succeeded(t.indexFile(path, QStringLiteral("a1"))));
    EXPECT_EQ(t.row(QStringLiteral("a1"))->fulltext, QStringLiteral("changed but not later"));
    // Replaced by an older file (a restored backup): read again.
    writeBytes(path, "restored from backup");
    // An earlier time counts as a change just like a later one: what matters is the distance from
    // the stored time, here 50.5 seconds.
    setMTime(path, 50.0);
    ASSERT_TRUE(succeeded(t.indexFile(path, QStringLiteral("a1"))));
    EXPECT_EQ(t.row(QStringLiteral("a1"))->fulltext, QStringLiteral("restored from backup"));
    EXPECT_EQ(t.row(QStringLiteral("a1"))->mtime, 50.0);
}

TEST(IndexFile, FailuresOfTheRequest) {
    Index t;
    testing::LogCapture log;
    // The file's time is needed before anything else can be decided, so a missing file fails the
    // request with an I/O error.
    EXPECT_EQ(failureCode(t.indexFile(t.file(QStringLiteral("gone.txt")), QStringLiteral("a1"))),
              LvDbError::Code::fileIO);
    EXPECT_TRUE(log.contains(QStringLiteral("[FTS] Failed to get resource mtime, id: a1")));

    auto closed = std::make_shared<FullTextIndex>();
    const QString path = t.file(QStringLiteral("x.txt"));
    writeBytes(path, "x");
    EXPECT_EQ(failureCode(closed->indexFile(QUrl::fromLocalFile(path), QStringLiteral("a1"),
                                            DbDocTypeConst::tpAsset, QStringLiteral("i"))),
              LvDbError::Code::notOpened);
    // Starts with a marker that the index would not send, so the empty set checked below must have
    // come from a delivery.
    QSet<QString> seen{QStringLiteral("<none>")};
    auto sub = closed->indexingFilesPublisher().sink([&](const QSet<QString>& ids) { seen = ids; });
    // The condition is never true, so this simply runs the main loop for the full 50 ms.
    dispatch::MainLoop::runUntil([] { return false; }, 50ms);
    EXPECT_TRUE(seen.isEmpty());
}

// A FIFO holds the plain-text reader until the test writes to it.
struct HeldFile {
    QString path;
    explicit HeldFile(const QString& p) : path(p) {
        EXPECT_EQ(mkfifo(QFile::encodeName(p).constData(), 0600), 0);
    }
    // Opening a pipe for writing blocks until a reader has it open, so tests call this from a
    // thread of its own. Leaving the function closes the pipe, and that is the end of file the
    // reader waits for.
    void release(const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
};

TEST(IndexFile, InProgressSetAndRequestsWhileExtracting) {
    Index t;
    testing::LogCapture log;
    HeldFile held(t.file(QStringLiteral("held.txt")));
    setMTime(held.path, 10.0);
    auto first = t.indexFile(held.path, QStringLiteral("a1"));
    // Being in the published set does not mean the row is written yet, hence the separate wait for
    // the row below.
    ASSERT_TRUE(t.publishedBecomes({QStringLiteral("a1")}));
    // A new row holds no text yet, and reads give nothing while it is indexed.
    for (int i = 0; i < 500 && !t.row(QStringLiteral("a1")); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(t.row(QStringLiteral("a1")));
    // Time 0 marks a row whose file has not been read, so it cannot be mistaken for the file's
    // real time, 10.0 here.
    EXPECT_EQ(t.row(QStringLiteral("a1"))->mtime, 0.0);
    EXPECT_FALSE(t.index->readContents(QStringLiteral("a1")));
    EXPECT_TRUE(t.index->readContentsOf({QStringLiteral("a1")}).isEmpty());
    // A second request for the same file fails at once and waits in the table.
    EXPECT_EQ(failureCode(t.indexFile(held.path, QStringLiteral("a1"))), LvDbError::Code::alreadyInProgress);
    // The refused request neither adds an entry nor ends the one of the running extraction.
    EXPECT_EQ(t.published, QSet<QString>{QStringLiteral("a1")});
    std::thread writer([&] { held.release("first text"); });
    ASSERT_TRUE(succeeded(first));
    writer.join();
    EXPECT_EQ(t.index->readContents(QStringLiteral("a1")), QStringLiteral("first text"));
    // Same file time: no further run.
    EXPECT_TRUE(t.publishedBecomes({}));
    // The waiting request had the same time, 10.0, as the one just written, so it is dropped
    // without another run.
    EXPECT_FALSE(log.contains(QStringLiteral("[FTS] Reindexing file id: ")));

    // A request for a newer file while a run goes on makes one more run.
    HeldFile again(t.file(QStringLiteral("again.txt")));
    setMTime(again.path, 10.0);
    auto run = t.indexFile(again.path, QStringLiteral("a2"));
    ASSERT_TRUE(t.publishedBecomes({QStringLiteral("a2")}));
    // Another path under the same id: the repeated run has to take the file of the waiting
    // request, not the one it started with.
    const QString newer = t.file(QStringLiteral("newer.txt"));
    writeBytes(newer, "newer text");
    setMTime(newer, 20.0);
    EXPECT_EQ(failureCode(t.indexFile(newer, QStringLiteral("a2"))), LvDbError::Code::alreadyInProgress);
    std::thread writer2([&] { again.release("older text"); });
    // The first future covers the first run alone and succeeds with the older text.
    ASSERT_TRUE(succeeded(run));
    writer2.join();
    // The repeated run has no future in the test's hands, as its request was already answered with
    // a failure, so the test waits for the text itself.
    ASSERT_TRUE(dispatch::MainLoop::runUntil(
        [&] { return t.index->readContents(QStringLiteral("a2")) == QStringLiteral("newer text"); }, 20s));
    EXPECT_TRUE(log.contains(QStringLiteral("[FTS] Reindexing file id: a2")));
    EXPECT_TRUE(t.publishedBecomes({}));
}

TEST(IndexFile, AReaderFailureWritesNothingAndTheFileIsReadAgain) {
    Index t;
    testing::LogCapture log;
    const QString path = t.file(QStringLiteral("report.docx"));
    const QByteArray good = testing::readBytes(testing::fixture(QStringLiteral("writer.docx")));
    // A docx is a zip archive with its directory at the end, so the first half of the bytes cannot
    // be read as one.
    writeBytes(path, good.left(good.size() / 2));
    setMTime(path, 200.0);
    const auto failed = t.indexFile(path, QStringLiteral("a1"));
    // Waits first, because the next line dereferences the result and needs the future to be
    // complete.
    ASSERT_TRUE(waitFor(failed));
    EXPECT_FALSE(failed.result()->isSuccess());
    EXPECT_TRUE(log.contains(QStringLiteral("[FTS] Failed to update file content: ")));
    // The row made at the start of the run keeps time 0. That is why the request below reads the
    // file again even though its time is still 200.0.
    EXPECT_EQ(t.row(QStringLiteral("a1"))->mtime, 0.0);
    // The sync finished writing the file; the same time reads it now.
    writeBytes(path, good);
    setMTime(path, 200.0);
    ASSERT_TRUE(succeeded(t.indexFile(path, QStringLiteral("a1"))));
    EXPECT_TRUE(t.row(QStringLiteral("a1"))->fulltext.contains(QStringLiteral("lighthouse keeper")));

    // A file read and found to hold no text is settled.
    const QString binary = t.file(QStringLiteral("data.bin"));
    // The length is given because the data begins with a zero byte, where a plain C string would
    // end. Repeated 100 times it makes 400 bytes.
    writeBytes(binary, QByteArray("\x00\x01\x02\x03", 4).repeated(100));
    setMTime(binary, 300.0);
    ASSERT_TRUE(succeeded(t.indexFile(binary, QStringLiteral("b1"))));
    // Finding no text is a result and not a failure: the time is stored, so the same file is not
    // read again at the next request.
    EXPECT_EQ(t.row(QStringLiteral("b1"))->mtime, 300.0);
    EXPECT_EQ(t.row(QStringLiteral("b1"))->fulltext, QString());
}

TEST(IndexFile, PdfAnnotationsBecomeRowsReplacedOnEveryRunWithTheCurrentOwner) {
    Index t;
    const QString path = t.file(QStringLiteral("paper.pdf"));
    // Writes the PDF over the same path and sets its time, which must move by at least half a
    // second between calls for the file to be read again.
    const auto make = [&](int notes, double time) {
        makePdfWithNotes(path, notes);
        setMTime(path, time);
    };
    make(3, 100);
    ASSERT_TRUE(succeeded(t.indexFile(path, QStringLiteral("a1"))));
    auto rows = t.annotations(QStringLiteral("a1"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].parentId, QStringLiteral("item1"));
    QStringList texts;
    for (const auto& r : rows)
        texts << r.fulltext;
    // Sorted because the test is about which notes were stored, not about their order.
    texts.sort();
    EXPECT_EQ(texts, (QStringList{"remark 0", "remark 1", "remark 2"}));
    // One note removed, the file moved to another item: two rows, new owner.
    make(2, 101);
    ASSERT_TRUE(succeeded(t.indexFile(path, QStringLiteral("a1"), QStringLiteral("item2"))));
    rows = t.annotations(QStringLiteral("a1"));
    // Two rows, not five: the rows of the earlier run are removed before or with the insertion of
    // the new ones.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].parentId, QStringLiteral("item2"));
    EXPECT_EQ(t.row(QStringLiteral("a1"))->parentId, QStringLiteral("item2"));
}

// Files read meanwhile are written together; when one of them cannot be
// written, the others still are and none of its own rows change.
TEST(IndexFile, AFileThatCannotBeWrittenLeavesTheOthersWrittenAndItsOwnRowsAsTheyWere) {
    // Each trigger makes SQLite refuse one kind of write, and just for the id "bad", so the
    // failure strikes one file of the batch at a known statement.
    struct Case {
        const char* refused;
        const char* trigger;
    };
    // One case refuses the update of the document row, the other the insertion of an annotation.
    // In both, the text and the annotations must stay as they were, so a file's changes have to
    // succeed or be undone together.
    const Case cases[] = {
        {"its text", R"(CREATE TEMP TRIGGER refuse BEFORE UPDATE ON "document" WHEN new.docId = 'bad' )"
                     R"(BEGIN SELECT RAISE(ABORT, 'refused'); END)"},
        {"its annotations", R"(CREATE TEMP TRIGGER refuse BEFORE INSERT ON "annotation" WHEN new.docId = 'bad' )"
                            R"(BEGIN SELECT RAISE(ABORT, 'refused'); END)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        Index t;
        testing::LogCapture log;
        // Builds the PDF under a separate name and returns its bytes, because the path of the bad
        // file is a pipe by the time the second edition is needed.
        const auto pdfWithNotes = [&](int notes, const std::string& line) {
            const QString made = t.file(QStringLiteral("made.pdf"));
            makePdfWithNotes(made, notes, {line});
            return testing::readBytes(made);
        };
        const QString badPath = t.file(QStringLiteral("bad.pdf"));
        writeBytes(badPath, pdfWithNotes(3, "first edition"));
        setMTime(badPath, 100);
        ASSERT_TRUE(succeeded(t.indexFile(badPath, QStringLiteral("bad"))));
        // A copy of the row before the refused write, to compare with afterwards. The first
        // edition goes in before the trigger exists, so it is written normally.
        const FTContent before = *t.row(QStringLiteral("bad"));
        ASSERT_TRUE(before.fulltext.contains(QStringLiteral("first edition")));
        ASSERT_EQ(t.annotations(QStringLiteral("bad")).size(), 3u);

        // All three are held until the database waits behind a block of ours,
        // so their writes meet in one batch.
        QFile::remove(badPath);
        HeldFile bad(badPath);
        setMTime(badPath, 101);
        HeldFile good1(t.file(QStringLiteral("good1.txt")));
        HeldFile good2(t.file(QStringLiteral("good2.txt")));
        setMTime(good1.path, 50);
        setMTime(good2.path, 60);
        t.index->dbQueue()->write([&](sqlite::Database& db) { db.exec(c.trigger); });
        std::vector<Future> futures{t.indexFile(bad.path, QStringLiteral("bad")),
                                    t.indexFile(good1.path, QStringLiteral("g1")),
                                    t.indexFile(good2.path, QStringLiteral("g2"))};
        // Waits for the new rows of the two good files, because the next step blocks the database.
        // The bad file has had its row since the first edition and gives no such sign.
        for (int i = 0; i < 500 && (!t.row(QStringLiteral("g1")) || !t.row(QStringLiteral("g2"))); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(t.row(QStringLiteral("g2")));
        const auto extractions = t.index->contentExtractQueue();
        // Occupies the database until no extraction is left, or for about 30 seconds at most.
        // Results finished meanwhile queue up behind this block and are then written together. The
        // test must not read the database before the pipes are released, or it would wait on this
        // block.
        t.index->dbQueue()->asyncWrite(
            [extractions](sqlite::Database&) {
                for (int i = 0; i < 3000 && extractions.operationCount() > 0; ++i)
                    std::this_thread::sleep_for(10ms);
            },
            nullptr);
        const QByteArray second = pdfWithNotes(2, "second edition");
        // One thread per pipe, because each opening blocks until its own reader is there and the
        // order in which readers start is not fixed.
        std::vector<std::thread> writers;
        writers.emplace_back([&] { bad.release(second); });
        writers.emplace_back([&] { good1.release("gannets diving"); });
        writers.emplace_back([&] { good2.release("puffins nesting"); });
        EXPECT_TRUE(succeeded(futures[1]));
        EXPECT_TRUE(succeeded(futures[2]));
        // The wait comes before the result is dereferenced. The refused file must report its own
        // failure while the other two succeed.
        ASSERT_TRUE(waitFor(futures[0]));
        EXPECT_FALSE(futures[0].result()->isSuccess());
        for (auto& w : writers)
            w.join();
        EXPECT_TRUE(log.contains(QStringLiteral("[FTS] Failed to update file content: ")));

        EXPECT_EQ(t.row(QStringLiteral("g1"))->fulltext, QStringLiteral("gannets diving"));
        EXPECT_EQ(t.row(QStringLiteral("g1"))->mtime, 50.0);
        EXPECT_EQ(t.row(QStringLiteral("g2"))->fulltext, QStringLiteral("puffins nesting"));
        EXPECT_EQ(t.row(QStringLiteral("bad"))->fulltext, before.fulltext);
        EXPECT_EQ(t.row(QStringLiteral("bad"))->mtime, 100.0);
        EXPECT_EQ(t.annotations(QStringLiteral("bad")).size(), 3u);
        // The text index holds exactly what the rows hold.
        t.index->dbQueue()->read([&](sqlite::Database& db) {
            // The FTS5 command 'integrity-check' compares the tokens with the content table and
            // raises an error if they disagree. %1 stands twice because such a command is inserted
            // into the column named like the table, and one arg() call fills both places.
            for (const QString& fts : {FullTextIndex::documentFts, FullTextIndex::annotationFts})
                EXPECT_NO_THROW(db.execute(QStringLiteral("INSERT INTO %1(%1) VALUES ('integrity-check')")
                                               .arg(sqlite::quoteIdentifier(fts))
                                               .toStdString()))
                    << fts.toStdString();
            // The trigger would refuse the repeated run below as well, so it has to be dropped
            // first.
            db.exec("DROP TRIGGER temp.refuse");
        });
        // readContentsOf leaves out files still being indexed, so two entries also show that both
        // runs have been closed off.
        EXPECT_EQ(t.index->readContentsOf({QStringLiteral("g1"), QStringLiteral("g2")}).size(), 2);
        std::vector<sqlite::Row> found;
        t.index->dbQueue()->read([&](sqlite::Database& db) {
            found = db.fetchRows(R"(SELECT rowid FROM "fullTextdocument" WHERE "fullTextdocument" MATCH 'puffins')");
        });
        EXPECT_EQ(found.size(), 1u);

        // The failed file kept its time: the next request reads it again.
        QFile::remove(badPath);
        writeBytes(badPath, second);
        setMTime(badPath, 101);
        ASSERT_TRUE(succeeded(t.indexFile(badPath, QStringLiteral("bad"))));
        EXPECT_TRUE(t.row(QStringLiteral("bad"))->fulltext.contains(QStringLiteral("second edition")));
        EXPECT_EQ(t.annotations(QStringLiteral("bad")).size(), 2u);
    }
}

TEST(IndexFile, DeletedMidExtractionWritesNothingAndSucceeds) {
    Index t;
    testing::LogCapture log;
    HeldFile held(t.file(QStringLiteral("held.txt")));
    auto future = t.indexFile(held.path, QStringLiteral("a1"));
    // Waits until the run has made its row; a deletion that came earlier would find nothing to
    // remove and the row would appear afterwards.
    for (int i = 0; i < 500 && !t.row(QStringLiteral("a1")); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(succeeded(t.index->deleteContent({QStringLiteral("a1")})));
    std::thread writer([&] { held.release("late"); });
    // A document removed during the extraction is not an error for the one who asked: the future
    // succeeds, the text "late" is thrown away and no row comes back.
    ASSERT_TRUE(succeeded(future));
    writer.join();
    EXPECT_FALSE(t.row(QStringLiteral("a1")));
    EXPECT_TRUE(log.contains(QStringLiteral("[FTS] Disacard file because doc is removed.")));
}

TEST(IndexFile, ClosingMidExtractionCompletesEveryFuture) {
    Index t;
    testing::LogCapture log;
    std::vector<std::unique_ptr<HeldFile>> held;
    std::vector<Future> futures;
    // Three extractions hold the queue; two more wait behind them.
    for (int i = 0; i < 5; ++i) {
        // No time is set here, as these files are each requested once and nothing depends on when
        // they changed.
        held.push_back(std::make_unique<HeldFile>(t.file(QStringLiteral("held%1.txt").arg(i))));
        futures.push_back(t.indexFile(held.back()->path, QStringLiteral("a%1").arg(i)));
    }
    // Closing must find all five requests in the queue, three running and two waiting, or the
    // count of cancelled ones at the end would vary.
    for (int i = 0; i < 500 && t.index->contentExtractQueue().operationCount() < 5; ++i)
        std::this_thread::sleep_for(10ms);
    t.index->close();
    // Just the first three pipes are released, because these have a reader. The runs of the other
    // two were cancelled before opening their files, so a writer would block on them for good.
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i)
        writers.emplace_back([&, i] { held[size_t(i)]->release("x"); });
    // Checks that each future is complete, with whatever result; the kinds of result are counted
    // below.
    for (const Future& f : futures)
        EXPECT_TRUE(waitFor(f)) << "a future was left pending";
    for (auto& w : writers)
        w.join();
    // The queued ones were cancelled; the running ones found the index closed.
    int cancelled = 0;
    for (const Future& f : futures)
        if (failureCode(f) == LvDbError::Code::cancelled)
            ++cancelled;
    // Five requests less the three that were running leaves two. The running ones end with another
    // outcome, so they do not add to this count.
    EXPECT_EQ(cancelled, 2);
    // Their runs ended: the in-progress set empties.
    EXPECT_TRUE(t.publishedBecomes({}));
}

} // namespace
} // namespace lv
