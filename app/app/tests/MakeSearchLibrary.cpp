// Makes a library whose full-text index finds "orchard" in two notes, two
// attached files and the two annotations of the PDF among them (the program
// indexes the PDF itself when it opens the library), for the toolbar search runs.
// Usage: lv_make_search_library <package>
// The working folder is the program's own, under $XDG_DATA_HOME, as the
// program's is; the index it writes is the one the program then opens.

#include "lib/fulltext/FullTextIndex.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/library/tests/LvDbTestLibrary.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/store/FullTextProvider.h"
#include "platform/sqlite/Connection.h"
#include "platform/sqlite/DatabaseQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdio>

namespace {

using namespace lv;

// A large library's close can outlast the shared helper's usual minute.
bool closeAndWait(const std::shared_ptr<LvDbLibrary>& lib) {
    // The shared helper returns an outcome with two parts: whether the close completed and whether
    // it reported an error.
    const auto outcome = lv::testing::closeAndWait(lib, std::chrono::minutes(10));
    // A close that ran to its end but reported an error counts as failed too.
    return outcome.completed && !outcome.error;
}

void save(docdb::Database& db, const QString& id, const QString& kind, const docdb::Dictionary& data) {
    auto doc = LvMutableDoc::withData(id, kind, data);
    apSave(db, doc, false);
}

} // namespace

// The order matters: the package must exist before files go into its assets folder, the files
// before the records that name them, and the records before the index texts that carry their ids.
// Returns 2 for a missing argument, 1 when a checked step fails, else 0.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: %s <package>\n", argv[0]);
        return 2;
    }
    const QString package = QString::fromLocal8Bit(argv[1]);
    if (!LvDbLibrary::createLibrary(package)) {
        fprintf(stderr, "could not create %s\n", argv[1]);
        return 1;
    }
    // Done before the library is opened below, whose ftsProvider() is asked for the index later
    // on.
    FullTextIndex::install();
    // The asset records below name their files relative to the package, so "assets/survey.txt"
    // there is the file written here.
    QDir(package).mkpath(QStringLiteral("assets"));
    QFile text(package + QStringLiteral("/assets/survey.txt"));
    if (text.open(QIODevice::WriteOnly))
        text.write("Orchard survey of the northern valleys\n");
    // A one-page PDF with its cross-reference table.
    QFile pdf(package + QStringLiteral("/assets/orchards.pdf"));
    if (pdf.open(QIODevice::WriteOnly)) {
        // The page's drawing commands: font F1 at 18 points, move to (20, 100), show the text. Its
        // byte count goes into the Length of object 4, so the text can be changed without counting
        // by hand.
        const QByteArray stream = "BT /F1 18 Tf 20 100 Td (Orchard pests) Tj ET";
        // Entry i becomes object i + 1, and references such as "4 0 R" count on that order:
        // catalogue, page tree, page, contents, font, then the two annotations as 6 and 7. An
        // object put in the middle would shift the numbers after it, and the references with them.
        const QList<QByteArray> objects{
            "<</Type/Catalog/Pages 2 0 R>>",
            "<</Type/Pages/Kids[3 0 R]/Count 1>>",
            "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 200]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>"
            "/Annots[6 0 R 7 0 R]>>",
            "<</Length " + QByteArray::number(stream.size()) + ">>stream\n" + stream + "\nendstream",
            "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>",
            "<</Type/Annot/Subtype/Highlight/Rect[20 95 150 120]/QuadPoints[20 120 150 120 20 95 150 95]"
            "/Contents(old orchard walls)/T(Ann Lee)/C[1 1 0]>>",
            "<</Type/Annot/Subtype/Text/Rect[200 150 220 170]/Contents(orchard pests in spring)/T(Ann "
            "Lee)>>"};
        QByteArray out = "%PDF-1.4\n";
        QList<qsizetype> offsets;
        for (qsizetype i = 0; i < objects.size(); ++i) {
            // Taken before the object is appended, so it is the byte where "N 0 obj" begins. The
            // header has 9 bytes, so object 1 is at 9; it takes 45 bytes, so object 2 is at 54.
            offsets << out.size();
            out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        const qsizetype xref = out.size();
        // The table has one entry more than there are objects, 8 for 7, because entry 0 is the
        // head of the free list.
        out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
        // The format wants entries of exactly 20 bytes: ten digits of offset, then these ten
        // characters. Offset 54 gives "0000000054 00000 n " and the line end.
        for (qsizetype offset : offsets)
            out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        // startxref gives the byte where the word "xref" begins, which is why that size was noted
        // before the table was appended.
        out += "trailer\n<</Size " + QByteArray::number(objects.size() + 1) + "/Root 1 0 R>>\nstartxref\n" +
               QByteArray::number(xref) + "\n%%EOF\n";
        pdf.write(out);
    }
    auto lib = LvDbLibrary::open(package);
    {
        // The lease lives in this block only, so it is given back before the wait and the close.
        auto lease = lib->safeAccess();
        auto db = lease.db();
        db.inBatch([&] {
            // This title lacks the word "orchard"; the item is tied to it only through note-1 and
            // asset-txt.
            save(db, "item-apple", "I",
                 {{"doctype", "jour"},
                  {"title", "Apples of the North"},
                  {"au0", docdb::Array::fromStrings({"Ann Lee"})}});
            save(db, "item-pear", "I", {{"doctype", "book"}, {"title", "Orchard Keeping"}});
            save(db, "note-1", "N", {{"item", "item-apple"}, {"md", "An orchard of apples"}});
            save(db, "note-2", "N", {{"item", "item-pear"}, {"md", "The orchard in May"}});
            save(db, "asset-txt", "AST",
                 {{"item", "item-apple"}, {"path", "assets/survey.txt"}, {"pathname", "survey.txt"}});
            // No text is written for this record further down: its words have to come from the
            // indexing of the PDF itself.
            save(db, "asset-pdf", "AST",
                 {{"item", "item-pear"}, {"path", "assets/orchards.pdf"}, {"pathname", "orchards.pdf"}});
        });
    }
    // The index reads the new files first; the texts written below come after it.
    QElapsedTimer waited;
    waited.start();
    // Nothing ends this early, so it takes the full three seconds. Handling events in between lets
    // work that is posted to the main thread run; a plain sleep would hold it up.
    while (waited.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    auto index = lib->ftsProvider();
    if (!index || !index->dbQueue()) {
        fprintf(stderr, "no full-text index\n");
        return 1;
    }
    index->dbQueue()->write([&](sqlite::Database& db) {
        // Repeats the "md" text of the record saved above, with the id of the item it belongs to;
        // change both together, or the index no longer matches the note.
        FullTextProvider::indexText(db, "note-1", DbDocTypeConst::tpNote, "item-apple",
                                    "An orchard of apples");
        FullTextProvider::indexText(db, "note-2", DbDocTypeConst::tpNote, "item-pear", "The orchard in May");
        FullTextProvider::indexText(db, "asset-txt", DbDocTypeConst::tpAsset, "item-apple",
                                    "Orchard survey of the northern valleys");
    });
    if (!closeAndWait(lib)) {
        fprintf(stderr, "closing failed\n");
        return 1;
    }
    return 0;
}
