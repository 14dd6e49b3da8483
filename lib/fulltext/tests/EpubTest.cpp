/*
 * Builds small EPUB books from strings, zips them into temporary folders and checks what the
 * library reads back. The string helpers nest: chapters and a package document go into a parts
 * list, which writeZip turns into an archive. One group of tests hands that archive to the parser
 * through a small fixture and inspects the resulting book model; another goes through
 * ContentExtractor and looks only at the text, the log and the files left on disk. The media type
 * and resource lookups are tested on plain objects with no archive. The sample book is shared, and
 * some tests alter it by position, so the order of its parts matters.
 */
#include "lib/fulltext/ContentExtractor.h"
#include "lib/fulltext/epub/FREpubParser.h"
#include "lib/fulltext/tests/ExtractionFixtures.h"
#include "lib/records/tests/LogCapture.h"
#include "lib/util/FileManagerHelpers.h"
#include "lib/util/StringError.h"
#include "lib/util/tests/QtPrinters.h"

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QTemporaryDir>

namespace lv {
namespace {

using testing::writeZip;
using Parts = std::vector<std::pair<QString, QByteArray>>;

// The path is relative to the root of the archive. Tests pass another value to put the package
// document at the root, or to point outside the book.
QByteArray container(const QByteArray& fullPath = "OEBPS/content.opf") {
    return "<?xml version=\"1.0\"?><container version=\"1.0\" "
           "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile full-path=\"" +
           fullPath + "\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>";
}

// The body is pasted in unescaped, so it must be well-formed XHTML. The title "t" is absent from
// the text the extraction tests expect, which shows that the head is not read as content.
QByteArray chapter(const QByteArray& body) {
    return "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body>" + body +
           "</body></html>";
}

// Passing packageAttributes replaces the whole default, so a caller that gives only a version also
// drops unique-identifier. The opf prefix is bound to the same namespace as the default one, which
// lets metadata carry attributes such as opf:role.
QByteArray opf(const QByteArray& manifest, const QByteArray& spine, const QByteArray& metadata = {},
               const QByteArray& packageAttributes = "version=\"3.0\" unique-identifier=\"uid\"") {
    return "<package xmlns=\"http://www.idpf.org/2007/opf\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:opf=\"http://www.idpf.org/2007/opf\" " +
           packageAttributes + "><metadata>" + metadata + "</metadata><manifest>" + manifest +
           "</manifest><spine>" + spine + "</spine></package>";
}

// The href is written as given, so a caller must percent-escape it: "c%203.xhtml" stands for the
// file "c 3.xhtml".
QByteArray item(const QByteArray& id, const QByteArray& href,
                const QByteArray& type = "application/xhtml+xml", const QByteArray& extra = {}) {
    return "<item id=\"" + id + "\" href=\"" + href + "\" media-type=\"" + type + "\" " + extra + "/>";
}

// A book of three chapters with an NCX of three levels.
Parts book() {
    // Besides the nesting, the entries cover three awkward links: "../c2.xhtml" has a surplus
    // parent step, "missing.xhtml" matches no manifest item, and the last point has no content
    // element.
    const QByteArray ncx =
        "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap>"
        "<navPoint><navLabel><text>One</text></navLabel><content src=\"c1.xhtml\"/>"
        "<navPoint><navLabel><text>One.A</text></navLabel><content src=\"c1.xhtml#a\"/>"
        "<navPoint><navLabel><text>Deep</text></navLabel><content src=\"c1.xhtml#d\"/></navPoint>"
        "</navPoint></navPoint>"
        "<navPoint><navLabel><text>Two</text></navLabel><content src=\"../c2.xhtml\"/></navPoint>"
        "<navPoint><navLabel><text>Nowhere</text></navLabel><content src=\"missing.xhtml\"/></navPoint>"
        "<navPoint><navLabel><text>No link</text></navLabel></navPoint>"
        "</navMap></ncx>";
    // Keep the package document third and the third chapter last: other tests replace the former
    // as element 2 and remove the latter with pop_back.
    return {
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml", container()},
        {"OEBPS/content.opf",
         opf(item("c1", "c1.xhtml") + item("c2", "c2.xhtml") + item("c3", "c%203.xhtml") +
                 item("ncx", "toc.ncx", "application/x-dtbncx+xml") + item("img", "cover.jpg", "image/jpeg") +
                 item("img2", "other.png", "image/png", "properties=\"cover-image\""),
             "<itemref idref=\"c1\"/><itemref idref=\"c2\" linear=\"no\"/><itemref idref=\"c3\" "
             "linear=\"YES\"/>"
             "<itemref idref=\"nothing\"/><itemref/>",
             "<dc:title>Book</dc:title><dc:language>fr</dc:language><dc:language>en</dc:language>"
             "<dc:identifier id=\"uid\" opf:scheme=\"ISBN\">123</dc:identifier>"
             "<dc:creator opf:role=\"aut\" opf:file-as=\"Doe, J\">J Doe</dc:creator>"
             "<meta name=\"cover\" content=\"img\"/><meta property=\"dcterms:modified\" "
             "id=\"m\">2020</meta>")},
        {"OEBPS/toc.ncx", ncx},
        {"OEBPS/c1.xhtml", chapter("<h1>Chapter one</h1><p>First words.</p>")},
        {"OEBPS/c2.xhtml", chapter("<p>Second chapter.</p>")},
        {"OEBPS/c 3.xhtml", chapter("<p>Third chapter.</p>")},
    };
}

// The parser is declared after the folder, so it is destroyed first, while the unpacked files
// still exist. Keep the fixture alive as long as the book it returned is in use.
struct Unpacked {
    QTemporaryDir dir;
    FREpubParser parser;
    // Each call writes the same book.epub and unpacks below the same "out" folder. The check is an
    // EXPECT because gtest's ASSERT macros need a function returning void.
    FRBook* read(const Parts& parts) {
        const QString path = dir.filePath(QStringLiteral("book.epub"));
        EXPECT_TRUE(writeZip(path, parts));
        return &parser.readEpub(QUrl::fromLocalFile(path),
                                QUrl::fromLocalFile(dir.filePath(QStringLiteral("out"))));
    }
};

TEST(FREpubParser, ReadsPackageMetadataSpineAndTableOfContents) {
    Unpacked u;
    const FRBook& b = *u.read(book());
    // The base path is the output folder, then the archive's file name, then the package
    // document's folder. canonicalPath resolves symbolic links in the temporary path and is empty
    // for a missing folder, so the unpacked book must still be there.
    EXPECT_EQ(u.parser.resourcesBasePath(),
              QDir(u.dir.filePath(QStringLiteral("out/book.epub"))).canonicalPath() +
                  QStringLiteral("/OEBPS"));
    EXPECT_EQ(b.name, QStringLiteral("book.epub"));
    EXPECT_EQ(b.version, 3.0);
    // The package's unique-identifier names an id, not a value: "uid" leads to the dc:identifier
    // with that id, whose text is 123.
    EXPECT_EQ(b.uniqueIdentifier, QStringLiteral("123"));
    // Two languages are given, fr and then en, and the first one counts.
    EXPECT_EQ(b.metadata.language, QStringLiteral("fr"));
    EXPECT_EQ(b.metadata.titles, QStringList{"Book"});
    ASSERT_EQ(b.metadata.creators.size(), 1u);
    EXPECT_EQ(b.metadata.creators[0].fileAs, QStringLiteral("Doe, J"));
    // A meta with property and id gives two entries.
    EXPECT_EQ(b.metadata.metaAttributes.size(), 3u);
    // The cover named by meta wins over the cover-image property.
    ASSERT_TRUE(b.coverImage);
    EXPECT_EQ(b.coverImage->id, QStringLiteral("img"));
    // Spine: unknown and id-less entries dropped, linear only for "yes".
    ASSERT_EQ(b.spine.spineReferences.size(), 3u);
    // A missing linear attribute counts as linear. The third entry says "YES" and is still not
    // linear, so the comparison is case-sensitive.
    EXPECT_TRUE(b.spine.spineReferences[0].linear);
    EXPECT_FALSE(b.spine.spineReferences[1].linear);
    EXPECT_FALSE(b.spine.spineReferences[2].linear);
    // A percent-escaped space is a plain space on disk.
    EXPECT_TRUE(b.spine.spineReferences[2].resource->fullHref->endsWith(QStringLiteral("/OEBPS/c 3.xhtml")));
    // Table of contents: three levels read, two flattened, link-less dropped.
    ASSERT_TRUE(b.tableOfContents);
    // Four top-level points go in; "No link" is dropped, leaving One, Two and Nowhere.
    ASSERT_EQ(b.tableOfContents->size(), 3u);
    const auto& one = (*b.tableOfContents)[0];
    EXPECT_EQ(one->title, QStringLiteral("One"));
    EXPECT_EQ(one->fragmentID, QString());
    ASSERT_EQ(one->children.size(), 1u);
    EXPECT_EQ(one->children[0]->fragmentID, QStringLiteral("a"));
    EXPECT_EQ(one->children[0]->children.size(), 1u);
    EXPECT_EQ((*b.tableOfContents)[1]->resource, b.resources.findById(QStringLiteral("c2")));
    // An entry whose target is not in the manifest stays in the table, but without a resource.
    EXPECT_FALSE((*b.tableOfContents)[2]->resource);
    // The four are One, One.A, Two and Nowhere; Deep, on the third level, is left out.
    EXPECT_EQ(b.flatTableOfContents->size(), 4u);
}

TEST(FREpubParser, NavigationDocumentsAndVersions) {
    Unpacked u;
    // The nav element sits inside div and section, so it has to be found below the body's direct
    // children. The second item is a heading without a link, and the link nested under it is lost
    // with it, which leaves one entry.
    const QByteArray nav =
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><div><section>"
        "<nav><ol><li><a href=\"c1.xhtml#x\">Start</a></li><li><span>Heading</span><ol><li>"
        "<a href=\"c1.xhtml\">Lost</a></li></ol></li></ol></nav></section></div></body></html>";
    const FRBook& b = *u.read(
        {{"META-INF/container.xml", container("content.opf")},
         {"content.opf", opf(item("c1", "c1.xhtml") +
                                 item("nav", "nav.xhtml", "application/xhtml+xml", "properties=\"nav\""),
                             "<itemref idref=\"c1\"/>", {}, "version=\"3.0.1\"")},
         {"nav.xhtml", nav},
         {"c1.xhtml", chapter("<p>x</p>")}});
    // "3.0.1" is not a single decimal number, so no version is recorded and reading goes on.
    EXPECT_FALSE(b.version);
    EXPECT_EQ(u.parser.resourcesBasePath(),
              QDir(u.dir.filePath(QStringLiteral("out/book.epub"))).canonicalPath());
    ASSERT_EQ(b.tableOfContents->size(), 1u);
    EXPECT_EQ((*b.tableOfContents)[0]->fragmentID, QStringLiteral("x"));
}

TEST(FREpubParser, Failures) {
    Unpacked u;
    FREpubParser missing;
    try {
        missing.readEpub(QUrl::fromLocalFile(u.dir.filePath(QStringLiteral("none.epub"))),
                         QUrl::fromLocalFile(u.dir.filePath(QStringLiteral("out"))));
        ADD_FAILURE();
    } catch (const QuireloError& e) {
        EXPECT_EQ(e.errorDescription(), QStringLiteral("Book not found"));
    }
    // A missing book must fail before the output folder is made. This has to be checked before the
    // reads below, which use the same folder.
    EXPECT_FALSE(QFileInfo::exists(u.dir.filePath(QStringLiteral("out"))));
    try {
        // The rootfile has no full-path attribute, so the package document cannot be located.
        u.read({{"META-INF/container.xml", "<container><rootfiles><rootfile/></rootfiles></container>"}});
        ADD_FAILURE();
    } catch (const QuireloError& e) {
        EXPECT_EQ(e.errorDescription(), QStringLiteral("Book corrupted"));
    }
    // A container that points out of the book is refused.
    EXPECT_ANY_THROW(u.read({{"META-INF/container.xml", container("../../outside.opf")}}));
}

TEST(MediaType, LookupsAndEquality) {
    const MediaType jpeg = MediaType::forName(QStringLiteral("image/jpeg"));
    EXPECT_EQ(jpeg.extensions, (QStringList{"jpg", "jpeg"}));
    // For an unknown name the default extension comes from the file name in the second argument,
    // here "ncx" from "a/toc.ncx", while the list of extensions stays empty.
    const MediaType unknown = MediaType::forName(QStringLiteral("x/y"), QStringLiteral("a/toc.ncx"));
    EXPECT_EQ(unknown.defaultExtension, QStringLiteral("ncx"));
    EXPECT_TRUE(unknown.extensions.isEmpty());
    EXPECT_EQ(MediaType::forName(QStringLiteral("x/y")).defaultExtension, QString());
    EXPECT_EQ(MediaType::forFileName(QStringLiteral("a.html")), MediaType::xhtml());
    EXPECT_FALSE(MediaType::forFileName(QStringLiteral("a.opf")));
    EXPECT_FALSE(MediaType::forFileName(QStringLiteral("a.ncx")));
    // Equality takes in the extension list too: these two differ in nothing else.
    EXPECT_NE(MediaType(QStringLiteral("n"), QStringLiteral("e"), {QStringLiteral("a")}),
              MediaType(QStringLiteral("n"), QStringLiteral("e")));
    // Adding or removing a media type means changing this count.
    EXPECT_EQ(MediaType::allTypes().size(), 21u);

    FRResources resources;
    auto r = std::make_shared<FRResource>();
    r->href = QStringLiteral("text/a.xhtml");
    r->properties = QStringLiteral("nav scripted");
    resources.add(r);
    auto noId = std::make_shared<FRResource>();
    noId->href = QStringLiteral("b");
    resources.add(noId);
    // Leading parent steps do not prevent a match, as with "../c2.xhtml" in the sample NCX.
    EXPECT_EQ(resources.findByHref(QStringLiteral("../text/a.xhtml")), r);
    EXPECT_FALSE(resources.findByHref(QString()));
    // Neither resource was given an id, and asking for no id must not match them.
    EXPECT_FALSE(resources.findById(std::nullopt));
    // The property string is compared whole: "nav scripted" does not answer to "nav".
    EXPECT_FALSE(resources.findByProperty(QStringLiteral("nav")));
    FRMetadata metadata;
    EXPECT_EQ(metadata.language, QStringLiteral("en-US"));
    EXPECT_EQ(metadata.format, QStringLiteral("application/epub+zip"));
}

// Worked out at each call rather than kept, because a test changes TMPDIR before asking.
QString extractorFolder() {
    return QDir(appTempDirectory().toLocalFile()).filePath(QStringLiteral("extractor"));
}

// A folder that does not exist yet gives an empty list, so this can be called before the first
// extraction.
QStringList leftovers() {
    return QDir(extractorFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

TEST(EpubExtraction, ChaptersInSpineOrderAndTheUnpackedBookRemoved) {
    QTemporaryDir dir;
    // Books other tests unpack at the same time share the usual temporary folder.
    QTemporaryDir ownTemp;
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", ownTemp.path().toUtf8());
    // Restores the variable even when an ASSERT returns early. Being declared after ownTemp, the
    // guard runs before that folder is deleted. A null value means the variable was unset, which
    // differs from set but empty.
    const auto restoreTemp = qScopeGuard([&] {
        if (oldTemp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTemp);
    });
    const QStringList before = leftovers();
    const QString path = dir.filePath(QStringLiteral("book.epub"));
    ASSERT_TRUE(writeZip(path, book()));
    auto e = ContentExtractor::create(QUrl::fromLocalFile(path));
    ASSERT_TRUE(e);
    // Blocks within a chapter are separated by a line break, while chapters are joined with
    // nothing between them. The second chapter appears although its spine entry says linear="no".
    EXPECT_EQ(e->content(), QStringLiteral("Chapter one\nFirst words.Second chapter.Third chapter."));
    // The extractor is still alive here, so the unpacked files must go once the text is read, not
    // when the object is destroyed.
    EXPECT_EQ(leftovers(), before);

    // The third chapter missing: the first two, one log line.
    testing::LogCapture log;
    Parts parts = book();
    // Removes only the chapter's file; the manifest and spine still name it.
    parts.pop_back();
    ASSERT_TRUE(writeZip(path, parts));
    e = ContentExtractor::create(QUrl::fromLocalFile(path));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->content(), QStringLiteral("Chapter one\nFirst words.Second chapter."));
    EXPECT_EQ(log.messages().filter(QStringLiteral("[Extractor] epub error: ")).size(), 1);
}

TEST(EpubExtraction, HostileBooksAreRefusedWithoutHarm) {
    QTemporaryDir dir;
    testing::LogCapture log;
    const QString path = dir.filePath(QStringLiteral("evil.epub"));
    // An entry climbing out of the unpack folder.
    Parts slip = book();
    // Enough parent steps to reach the root from the unpack folder; surplus ones stay at the root.
    slip.emplace_back(QStringLiteral("../../../../../../../../tmp/lv-zip-slip.txt"), "evil");
    ASSERT_TRUE(writeZip(path, slip));
    EXPECT_FALSE(ContentExtractor::create(QUrl::fromLocalFile(path)));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/lv-zip-slip.txt")));

    // An href climbing out (after percent-decoding) is not read.
    const QString secret = dir.filePath(QStringLiteral("secret.xhtml"));
    // The file really exists and holds readable text, so its absence from the result shows that
    // the link was refused rather than broken.
    testing::writeBytes(secret, chapter("<p>secret words</p>"));
    Parts climb = book();
    // Element 2 is the package document. The escaped parent steps are followed directly by the
    // absolute path, whose leading slash completes the last step.
    climb[2].second =
        opf(item("c1", "c1.xhtml") +
                item("x", "%2E%2E/%2E%2E/%2E%2E/%2E%2E/%2E%2E/%2E%2E/%2E%2E/%2E%2E" + secret.toUtf8()),
            "<itemref idref=\"c1\"/><itemref idref=\"x\"/>");
    ASSERT_TRUE(writeZip(path, climb));
    auto e = ContentExtractor::create(QUrl::fromLocalFile(path));
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->content().contains(QStringLiteral("secret")));
    // Only the offending chapter is left out; the rest of the book is still extracted.
    EXPECT_TRUE(e->content().contains(QStringLiteral("First words.")));
}

} // namespace
} // namespace lv
