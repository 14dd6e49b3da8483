/*
 * Checks LvPDFDocument from three sides: reading bookmarks out of a PDF's XMP packet, editing them
 * in memory, and writing them back. Each test builds its input in a temporary directory, mostly
 * with makePdf, and then works through the document's public calls. Bookmarks live in two
 * vocabularies of the packet, a previewer list and a JSON array, so the reading tests fix which
 * one decides what and the writing tests look for both. Rows are positions in the bookmark list,
 * while page indexes count from zero and default titles from one. Written files are opened afresh,
 * and where the command-line tools are installed, other programs judge them too.
 */
#include "lib/fulltext/LvPDFDocument.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/pdf/tests/PdfFixtures.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace lv {
namespace {

using namespace std::chrono_literals;
using testing::makePdf;
using testing::packetWith;
using testing::previewerEntry;
using testing::previewerList;
using Bookmark = LvPDFDocument::Bookmark;

// Each call writes to the same doc.pdf in the directory, so a test wanting several documents needs
// a directory for each. Passing nullopt asks for a PDF without a packet, which is different from a
// packet that holds no bookmarks.
std::unique_ptr<LvPDFDocument> openWith(const QTemporaryDir& dir, int pages,
                                        const std::optional<QByteArray>& packet) {
    const QString path = dir.filePath(QStringLiteral("doc.pdf"));
    makePdf(path, pages, packet);
    return LvPDFDocument::fromFile(path);
}

// The expected bookmarks are compared as a whole list, so their order counts as well as page,
// title and uuid.
struct ReadCase {
    const char* name;
    QByteArray packet;
    std::vector<Bookmark> expected;
};

TEST(LvPDFDocumentReading, BookmarksFromThePacket) {
    // Only the first record has every key; the later ones each leave something out. The pages run
    // 4, 0, 1, 3, so a reader that sorted by page would fail the JSON-only case.
    const QByteArray json =
        R"([{"action":{"pageIndex":4,"type":"goTo"},"name":"Five","uuid":"U5","version":1},)"
        R"({"action":{"pageIndex":0},"name":"Named first","uuid":"U1"},)"
        R"({"action":{"pageIndex":1},"uuid":"U2"},{"name":"no action","uuid":"U9"},)"
        R"({"action":{"pageIndex":3},"name":"no uuid"}])";
    // In the first case the previewer list decides which bookmarks exist and in what order: U5 and
    // U2 stand only in the JSON and are dropped. The JSON lends its name through the uuid, so U1
    // becomes "Named first", while U3 has no record there and gets "Page 3" from index 2 plus one.
    // The JSON supplies the list itself only when there is no previewer list, as in the second
    // case.
    const ReadCase cases[] = {
        {"previewer order with the JSON's names",
         packetWith(previewerList(previewerEntry("2", "U3") + previewerEntry("0", "U1")) +
                    "<pspdf:Bookmarks>" + json + "</pspdf:Bookmarks>"),
         {{2, "Page 3", "U3"}, {0, "Named first", "U1"}}},
        {"only the JSON: records without action or uuid dropped, no name gets the default",
         packetWith("<pspdf:Bookmarks>" + json + "</pspdf:Bookmarks>"),
         {{4, "Five", "U5"}, {0, "Named first", "U1"}, {1, "Page 2", "U2"}}},
        {"entries without a page index or uuid are skipped",
         packetWith(previewerList(previewerEntry("x", "A") + previewerEntry("", "B") +
                                  previewerEntry("+1", "C") +
                                  "<rdf:li><apple-preview:PageIndex>3</apple-preview:PageIndex></rdf:li>")),
         {{1, "Page 2", "C"}}},
        {"one record whose action lacks its page index voids the JSON",
         packetWith(
             previewerList(previewerEntry("1", "P")) +
             R"(<pspdf:Bookmarks>[{"action":{"type":"goTo"},"name":"X","uuid":"P"}]</pspdf:Bookmarks>)"),
         {{1, "Page 2", "P"}}},
        {"a value of the wrong type voids the JSON",
         packetWith(R"(<pspdf:Bookmarks>[{"action":{"pageIndex":1},"name":7,"uuid":"P"}]</pspdf:Bookmarks>)"),
         {}},
        {"JSON that is no array is nothing",
         packetWith(R"(<pspdf:Bookmarks>{"action":{"pageIndex":1},"uuid":"P"}</pspdf:Bookmarks>)"),
         {}},
        {"the attribute wins over the child element",
         packetWith(R"(<pspdf:Bookmarks>[{"action":{"pageIndex":1},"uuid":"child"}]</pspdf:Bookmarks>)",
                    R"(pspdf:Bookmarks='[{"action":{"pageIndex":2},"uuid":"attr"}]')"),
         {{2, "Page 3", "attr"}}},
        {"the short RDF form is read too",
         packetWith(previewerList(R"(<rdf:li apple-preview:PageIndex="2" apple-preview:UUID="S"/>)")),
         {{2, "Page 3", "S"}}},
        {"pages the document does not have are skipped",
         packetWith(previewerList(previewerEntry("9", "out") + previewerEntry("-1", "neg") +
                                  previewerEntry("4", "in")) +
                    R"(<pspdf:Bookmarks>[]</pspdf:Bookmarks>)"),
         {{4, "Page 5", "in"}}},
        {"a packet that is no XML gives none", "<x:xmpmeta><unclosed>", {}},
        {"a packet without a description gives none",
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"r\"/></x:xmpmeta>",
         {}},
    };
    for (const ReadCase& c : cases) {
        // The cases share the assertions below, so a failure could not be placed without the name.
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // With five pages, index 4 is the last that exists; the case with 9, -1 and 4 therefore
        // keeps just the 4.
        const auto doc = openWith(dir, 5, c.packet);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->bookmarks(), c.expected);
        // Loading is no edit, even when entries were skipped or the JSON was thrown away;
        // otherwise merely opening such a file would make it look unsaved.
        EXPECT_FALSE(doc->bookmarksChanged());
        for (const Bookmark& b : c.expected)
            EXPECT_TRUE(doc->isPageBookmarked(b.pageIndex));
    }
}

TEST(LvPDFDocumentReading, NoPdfNoDocument) {
    QTemporaryDir dir;
    QFile file(dir.filePath("not.pdf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    // Closing flushes the bytes; the next line opens the file again by its name.
    file.close();
    EXPECT_FALSE(LvPDFDocument::fromFile(file.fileName()));
    // A PDF header alone is not enough to get a document.
    EXPECT_FALSE(LvPDFDocument::fromData("%PDF-1.4 nonsense"));
    makePdf(dir.filePath("ok.pdf"), 2);
    QFile pdf(dir.filePath("ok.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const auto fromData = LvPDFDocument::fromData(pdf.readAll());
    ASSERT_TRUE(fromData);
    EXPECT_EQ(fromData->pageCount(), 2);
}

// Counts the document's change notices. The lambda holds this object's address and the connection
// has no context object to end it, so the counter must stay where it is and must outlive every
// notice the document posts.
struct SignalCount {
    int count = 0;
    explicit SignalCount(LvPDFDocument& doc) {
        QObject::connect(&doc, &LvPDFDocument::PDFDocumentBookmarkChanged, [this] { ++count; });
    }
};

TEST(LvPDFDocumentEditing, OperationsAndTheirNotices) {
    QTemporaryDir dir;
    const auto doc = openWith(dir, 5, std::nullopt);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->bookmarksChanged()) << "no packet, no bookmarks";
    SignalCount notices(*doc);

    EXPECT_TRUE(doc->addBookmark(3));
    EXPECT_EQ(notices.count, 1) << "posted at once";
    // A page takes one bookmark through this call: the second attempt is refused and, having
    // changed nothing, posts nothing.
    EXPECT_FALSE(doc->addBookmark(3));
    EXPECT_EQ(notices.count, 1);
    EXPECT_TRUE(doc->bookmarksChanged());
    ASSERT_EQ(doc->bookmarks().size(), 1u);
    EXPECT_EQ(doc->bookmarks()[0].title, "Page 4");
    // The generated uuid must parse as a real one and be in upper case.
    EXPECT_TRUE(QUuid::fromString(doc->bookmarks()[0].uuid).isNull() == false);
    EXPECT_EQ(doc->bookmarks()[0].uuid, doc->bookmarks()[0].uuid.toUpper());

    // New bookmarks go to the end, so the rows now hold pages 3, 0, 1. The row numbers below
    // depend on that order.
    ASSERT_TRUE(doc->addBookmark(0));
    ASSERT_TRUE(doc->addBookmark(1));
    notices.count = 0;
    EXPECT_TRUE(doc->updateBookmark(0, QStringLiteral("Intro")));
    EXPECT_EQ(notices.count, 0) << "a rename posts nothing";

    EXPECT_TRUE(doc->moveRow(1, 1));
    EXPECT_EQ(notices.count, 0) << "a move posts later, from the main queue";
    // Runs what moveRow queued on the main loop. Without this call the count would still be 0.
    dispatch::MainLoop::runPending();
    EXPECT_EQ(notices.count, 1) << "a move to its own row still posts";
    EXPECT_TRUE(doc->moveRow(0, 2));
    std::vector<int> pages;
    for (const Bookmark& b : doc->bookmarks())
        pages.push_back(b.pageIndex);
    // The target is the row the bookmark has after the move: taking row 0 out of 3, 0, 1 and
    // putting it at row 2 gives 0, 1, 3. The title set earlier travels with page 3.
    EXPECT_EQ(pages, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(doc->bookmarks()[2].title, "Intro");

    // Rows outside the list are refused.
    EXPECT_FALSE(doc->updateBookmark(3, QStringLiteral("x")));
    // There are three rows, so 3 is the first number out of range, for a move's target as well as
    // its source.
    EXPECT_FALSE(doc->updateBookmark(-1, QStringLiteral("x")));
    EXPECT_FALSE(doc->moveRow(3, 0));
    EXPECT_FALSE(doc->moveRow(0, 3));
    EXPECT_FALSE(doc->removeBookmark(3));
    EXPECT_EQ(doc->bookmarks().size(), 3u);

    EXPECT_TRUE(doc->removeBookmark(2));
    EXPECT_FALSE(doc->isPageBookmarked(3));
}

// addBookmark refuses a second bookmark on a page, so the pair has to come in through the packet,
// where reading keeps both.
TEST(LvPDFDocumentEditing, TwoBookmarksOfOnePageFromAFile) {
    QTemporaryDir dir;
    const auto doc =
        openWith(dir, 3, packetWith(previewerList(previewerEntry("1", "A") + previewerEntry("1", "B"))));
    ASSERT_EQ(doc->bookmarks().size(), 2u);
    EXPECT_TRUE(doc->removeBookmark(1));
    EXPECT_FALSE(doc->isPageBookmarked(1)) << "removing either clears the page";
    EXPECT_TRUE(doc->bookmarksChanged());
}

// Returns standard output followed by standard error, so a caller can search for a message without
// knowing which stream carried it. A program that crashed or was killed reports -1, which no check
// for 0 can mistake for success.
QString run(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

bool haveTools() {
    for (const char* tool : {"pdfinfo", "pdftotext", "qpdf", "xmllint", "exiftool"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return false;
    return true;
}

// Fetches the raw packet through the plain PDF reader, so the bytes are judged without the
// bookmark parser under test. A file without a packet yields an empty array. The check inside is
// an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
QByteArray writtenPacket(const QString& path) {
    pdf::PDFDocument reader;
    EXPECT_TRUE(reader.load(path));
    return reader.metadataStreamData().value_or(QByteArray());
}

TEST(LvPDFDocumentWriting, ANewPacketHoldsBothVocabularies) {
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.pdf");
    makePdf(path, 3);
    auto doc = LvPDFDocument::fromFile(path);
    ASSERT_TRUE(doc->addBookmark(2));
    // The uuid is made when the bookmark is added, so the expected packet text has to be built
    // from it.
    const QString uuid = doc->bookmarks()[0].uuid;
    ASSERT_TRUE(doc->write(path));
    EXPECT_FALSE(doc->bookmarksChanged()) << "the written list is the one on disk";

    const QByteArray packet = writtenPacket(path);
    EXPECT_TRUE(packet.startsWith("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 5.4.0\">\n"
                                  "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                                  "    <rdf:Description"))
        << packet.toStdString();
    EXPECT_FALSE(packet.contains("<?xml")) << "the element alone";
    // The spelling is compared byte for byte, including the absence of white space between
    // elements. Both vocabularies store the zero-based index 2 and the same uuid; the title "Page
    // 3" is looked for in the JSON.
    EXPECT_TRUE(packet.contains("<apple-preview:Bookmarks><rdf:Seq><rdf:li rdf:parseType=\"Resource\">"
                                "<apple-preview:PageIndex>2</apple-preview:PageIndex><apple-preview:UUID>" +
                                uuid.toUtf8() +
                                "</apple-preview:UUID></rdf:li></rdf:Seq></apple-preview:Bookmarks>"))
        << packet.toStdString();
    EXPECT_TRUE(packet.contains("<pspdf:Bookmarks>[{\"action\":{\"pageIndex\":2,\"type\":\"goTo\"},"
                                "\"name\":\"Page 3\",\"uuid\":\"" +
                                uuid.toUtf8() + "\",\"version\":1}]</pspdf:Bookmarks>"))
        << packet.toStdString();

    const auto again = LvPDFDocument::fromFile(path);
    EXPECT_EQ(again->bookmarks(), doc->bookmarks());
}

TEST(LvPDFDocumentWriting, BookmarksRoundTripAndOtherMetadataStays) {
    if (!haveTools())
        GTEST_SKIP() << "pdfinfo, pdftotext, qpdf, xmllint or exiftool missing";
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.pdf");
    // A PDF/A-style packet in an xpacket wrapper, several descriptions, both
    // prefixes already declared (by another program's earlier write).
    const QByteArray packet =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
        " xmlns:apple-preview=\"http://ns.apple.com/Preview/1.0/\" "
        "xmlns:pspdf=\"http://pspdfkit.com/pdf/xmp/1.0/\">\n"
        "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Original title</rdf:li></rdf:Alt></dc:title>\n"
        "  </rdf:Description>\n"
        "  <rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
        "   <pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>\n"
        "  </rdf:Description>\n"
        "  <rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
        "   <pdf:Producer>Fixture Producer</pdf:Producer>\n"
        "  </rdf:Description>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>";
    makePdf(path, 4, packet);
    // Taken before any write, to show at the end that the page content was not touched.
    const QString textBefore = run("pdftotext", {path, "-"});

    auto doc = LvPDFDocument::fromFile(path);
    ASSERT_TRUE(doc);
    // The rows go from pages 0, 3, 1 to 1, 0, 3 after the move, and to 1, 3 once row 1 is removed.
    // The rename hits page 3 while it is at row 1, and page 3 is back at row 1 in the end. Its
    // title has an ampersand and angle brackets, which must be escaped in the packet and come back
    // unchanged.
    ASSERT_TRUE(doc->addBookmark(0));
    ASSERT_TRUE(doc->addBookmark(3));
    ASSERT_TRUE(doc->addBookmark(1));
    ASSERT_TRUE(doc->updateBookmark(1, QStringLiteral("Last & <best>")));
    ASSERT_TRUE(doc->moveRow(2, 0));
    ASSERT_TRUE(doc->removeBookmark(1));
    ASSERT_TRUE(doc->write(path));
    // Appends page 2, giving 1, 3, 2, on the same object that has already written once.
    ASSERT_TRUE(doc->addBookmark(2));
    ASSERT_TRUE(doc->write(path)) << "a second write starts from the first one's packet";

    const auto reread = LvPDFDocument::fromFile(path);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->bookmarks(), doc->bookmarks());
    ASSERT_EQ(reread->bookmarks().size(), 3u);
    EXPECT_EQ(reread->bookmarks()[1].title, "Last & <best>");

    const QByteArray written = writtenPacket(path);
    EXPECT_TRUE(written.startsWith("<?xpacket begin=")) << "the wrapper stays";
    EXPECT_TRUE(written.endsWith("<?xpacket end=\"w\"?>"));
    // One of each after two writes means the second replaced the first one's lists instead of
    // adding to them.
    EXPECT_EQ(written.count("<apple-preview:Bookmarks>"), 1);
    EXPECT_EQ(written.count("<pspdf:Bookmarks>"), 1);
    EXPECT_EQ(written.count("xmlns:apple-preview="), 1) << "no second declaration";
    EXPECT_EQ(written.count("xmlns:pspdf="), 1);

    int code = 0;
    // xmllint is given a file, so the packet is saved on its own, apart from the PDF.
    QFile packetFile(dir.filePath("packet.xml"));
    ASSERT_TRUE(packetFile.open(QIODevice::WriteOnly));
    packetFile.write(written);
    packetFile.close();
    run("xmllint", {"--noout", packetFile.fileName()}, &code);
    EXPECT_EQ(code, 0) << "well-formed";
    EXPECT_TRUE(run("pdfinfo", {"-meta", path}).contains("apple-preview:Bookmarks"));
    const QString exif = run("exiftool", {"-XMP:all", path});
    EXPECT_TRUE(exif.contains("Original title")) << exif.toStdString();
    EXPECT_TRUE(exif.contains("Fixture Producer")) << exif.toStdString();
    // Label and value are looked for separately, because exiftool pads the space between them.
    EXPECT_TRUE(exif.contains("Part") && exif.contains(": 2")) << exif.toStdString();
    EXPECT_TRUE(exif.contains("Bookmarks")) << exif.toStdString();
    run("qpdf", {"--check", path}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(run("pdftotext", {path, "-"}), textBefore);
}

TEST(LvPDFDocumentWriting, RemovingTheLastBookmarkWritesEmptyLists) {
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.pdf");
    makePdf(path, 2, packetWith(previewerList(previewerEntry("1", "ONLY"))));
    auto doc = LvPDFDocument::fromFile(path);
    ASSERT_TRUE(doc->removeBookmark(0));
    EXPECT_TRUE(doc->bookmarksChanged());
    ASSERT_TRUE(doc->write(path));
    const QByteArray written = writtenPacket(path);
    // An emptied list is written out as an empty one in both vocabularies, so no old entry is left
    // for a reader to find.
    EXPECT_TRUE(written.contains("<apple-preview:Bookmarks><rdf:Seq/></apple-preview:Bookmarks>"))
        << written.toStdString();
    EXPECT_TRUE(written.contains("<pspdf:Bookmarks>[]</pspdf:Bookmarks>"));
    EXPECT_TRUE(LvPDFDocument::fromFile(path)->bookmarks().empty());
}

TEST(LvPDFDocumentWriting, APacketWithoutDescriptionStaysAsItWas) {
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.pdf");
    // There is no rdf:Description here to hold the bookmark lists. The write still reports success
    // and the packet stays byte for byte the same, so the added bookmark does not reach the
    // packet.
    const QByteArray odd = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    makePdf(path, 2, odd);
    auto doc = LvPDFDocument::fromFile(path);
    ASSERT_TRUE(doc->addBookmark(0));
    ASSERT_TRUE(doc->write(path));
    EXPECT_EQ(writtenPacket(path), odd);
}

TEST(LvPDFDocumentWriting, AFailedWriteLeavesTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("missing-folder/doc.pdf");
    LvPDFDocument doc;
    QString error;
    EXPECT_FALSE(doc.write(path, &error));
    EXPECT_FALSE(error.isEmpty());
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would be
    // caught, as would a folder created on the way.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST(LvPDFDocumentWriting, AWriterKilledMidWayLeavesTheOldFileWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath("big.pdf");
    // Many pages make each write take longer, which gives the kill a better chance of landing
    // inside one.
    makePdf(path, 3000);
    const QString textBefore = run("pdftotext", {"-l", "3", path, "-"});
    // Different delays aim at different moments of the child's loading and writing. Each round
    // starts from whatever file the round before left behind.
    for (const int delayMs : {5, 40, 120}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto doc = LvPDFDocument::fromFile(path);
            // Writes over the same path again and again, so a kill at nearly any moment meets a
            // write. Later rounds may find a page already bookmarked; the write follows all the
            // same.
            for (int i = 0; doc && i < 100; ++i) {
                doc->addBookmark(i);
                doc->write(path);
            }
            ::_exit(0);
        }
        ::usleep(useconds_t(delayMs) * 1000);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child has been reaped by now, so nothing is still writing. The file may be the old
        // one or a finished newer one, but it must load with all its pages.
        const auto doc = LvPDFDocument::fromFile(path);
        ASSERT_TRUE(doc) << "killed after " << delayMs << " ms";
        EXPECT_EQ(doc->pageCount(), 3000);
    }
    // Bookmarks change only metadata, so the text must match whichever whole version survived.
    // Without the tool both sides would be empty and the comparison would prove nothing.
    if (!QStandardPaths::findExecutable("pdftotext").isEmpty()) {
        EXPECT_EQ(run("pdftotext", {"-l", "3", path, "-"}), textBefore);
    }
}

} // namespace
} // namespace lv
