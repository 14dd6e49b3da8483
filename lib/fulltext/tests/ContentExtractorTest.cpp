/*
 * Checks the text and annotations extracted from each supported kind of file, and that bad input
 * gives no extractor. Most tests write a small file into a temporary folder, extract it by its
 * path and compare the whole text; fixtures are compared word by word with another program's
 * export. Refusals are checked through the captured log or the returned error. The read-error
 * tests start this test program again as a child in which chosen files fail to read, and judge the
 * lines the child prints.
 */
#include "lib/fulltext/ContentExtractor.h"
#include "cmake/support/ReadFaults.h"
#include "lib/fulltext/TextEncoding.h"
#include "lib/fulltext/ZipArchive.h"
#include "lib/fulltext/tests/ExtractionFixtures.h"
#include "lib/records/tests/LogCapture.h"
#include "lib/util/StringError.h"
#include "lib/util/tests/QtPrinters.h"
#include "platform/pdf/tests/PdfFixtures.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <cstdio>

namespace lv {
namespace {

using testing::fixture;
using testing::words;
using testing::writeBytes;
using testing::writeZip;

// Gives null when the file is refused. The reason is then found only in the log, so tests that
// check it set up a log capture first.
std::unique_ptr<ContentExtractor> extract(const QString& path) {
    return ContentExtractor::create(QUrl::fromLocalFile(path));
}

// The marker makes a refused file show up as a plain text mismatch instead of a null dereference.
QString contentOf(const QString& path) {
    auto e = extract(path);
    return e ? e->content() : QStringLiteral("<no extractor>");
}

QString exportedText() {
    auto text = QString::fromUtf8(testing::readBytes(fixture(QStringLiteral("writer.txt"))));
    // A byte order mark left in place would become part of the first word, and no extracted text
    // would match.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

// The Writer file's text equals LibreOffice's own text export of it.
TEST(ContentExtractor, WriterFilesGiveTheirTextExport) {
    const QStringList expected = words(exportedText());
    // Guards the comparisons below: if the export could not be read, two empty word lists would
    // count as equal.
    ASSERT_GT(expected.size(), 100);
    for (const char* name : {"writer.docx", "writer.rtf", "writer.doc"}) {
        SCOPED_TRACE(name);
        // antiword draws table borders with "|".
        EXPECT_EQ(words(contentOf(fixture(QString::fromLatin1(name))).remove(u'|')), expected);
    }
    // A paragraph a line.
    EXPECT_TRUE(contentOf(fixture(QStringLiteral("writer.docx")))
                    .contains(QStringLiteral("\nSecond paragraph: café, naïve, Straße, 東京.\n")));
    // The book's chapters hold the same words (its title page aside).
    const QStringList book = words(contentOf(fixture(QStringLiteral("writer.epub"))));
    // The title page puts extra words in front, so only the tail is compared: with 3 extra words,
    // the comparison starts at word 3. The size is checked first because a shorter book would give
    // a negative start.
    ASSERT_GE(book.size(), expected.size());
    EXPECT_EQ(book.mid(book.size() - expected.size()), expected);
}

TEST(ContentExtractor, SpreadsheetAndPresentationFixtures) {
    // A sheet gives its name, then a line per row with commas between cells, then an empty line.
    EXPECT_EQ(contentOf(fixture(QStringLiteral("sheet.xlsx"))),
              QStringLiteral("sheet\nName,Count,Note\nOtter,3,river\nHeron,1,lake\n\n"));
    EXPECT_EQ(contentOf(fixture(QStringLiteral("slides.pptx"))),
              QStringLiteral("Harbour survey\nFirst slide subtitle\nSecond slide about tides\n"));
}

TEST(ContentExtractor, PdfTextEqualsPdftotextAndAnnotationsAreNumberedThroughTheDocument) {
    QTemporaryDir dir;
    // Capitals in the extension: still a PDF.
    const QString path = dir.filePath(QStringLiteral("paper.PDF"));
    testing::makePdf(path, 2, std::nullopt, [](QPDF& pdf, QPDFObjectHandle& page, int index) {
        QPDFObjectHandle annots = QPDFObjectHandle::newArray();
        // The first page gets 2 annotations and the second 3, five in all.
        for (int i = 0; i < 2 + index; ++i)
            annots.appendItem(pdf.makeIndirectObject(QPDFObjectHandle::parse(
                "<< /Type /Annot /Subtype /Text /Rect [" + std::to_string(100 + 40 * i) +
                " 600 120 620] /Contents (note " + std::to_string(index) + std::to_string(i) + ") >>")));
        page.replaceKey("/Annots", annots);
    });
    auto e = extract(path);
    ASSERT_TRUE(e);
    EXPECT_EQ(words(e->content()), words(testing::pdftotext(path)));
    // The words are also spelled out, so that the check cannot pass with both sides empty.
    EXPECT_EQ(words(e->content()), (QStringList{"Page", "text", "1", "Page", "text", "2"}));
    ASSERT_EQ(e->annotations().size(), 5u);
    // Numbering runs on over the page break: the first page holds 0 and 1, the second 2 to 4.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(e->annotations()[i].index, qint64(i));
    EXPECT_EQ(e->annotations()[4].pageIndex, 1);

    // A page whose marked text was read gives the same words.
    const QString marked = dir.filePath(QStringLiteral("marked.pdf"));
    testing::makePdf(marked, 1, std::nullopt,
                     [](QPDF& pdf, QPDFObjectHandle& page, int) {
                         QPDFObjectHandle annots = QPDFObjectHandle::newArray();
                         annots.appendItem(pdf.makeIndirectObject(
                             QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Highlight /Rect [72 695 300 "
                                                     "722] /QuadPoints [72 722 300 722 72 695 300 "
                                                     "695] >>")));
                         page.replaceKey("/Annots", annots);
                     },
                     {"Alpha beta gamma", "Second line here"});
    e = extract(marked);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->annotations().size(), 1u);
    EXPECT_EQ(words(e->content()), words(testing::pdftotext(marked)));

    // Capturing starts just before the broken file, so the message found belongs to it.
    testing::LogCapture log;
    writeBytes(dir.filePath(QStringLiteral("broken.pdf")), "%PDF-1.4 not really");
    EXPECT_FALSE(extract(dir.filePath(QStringLiteral("broken.pdf"))));
    EXPECT_TRUE(log.contains(QStringLiteral("Extractor error: Invalid pdf document")));
}

// One fragment of HTML and the text expected from it, both in UTF-8.
struct HtmlCase {
    const char* name;
    const char* html;
    const char* text;
};

TEST(ContentExtractor, HtmlBodyText) {
    // Several cases fix how white space and breaks combine. Blocks with nothing between them are
    // separated by one line break, however deeply nested, but a space in the source takes its
    // place: "<p>a</p> <p>b</p>" gives "a b". In the same way a space before <br> suppresses the
    // break, so "one <br>two" gives "one two".
    const HtmlCase cases[] = {
        {"two paragraphs", "<body><p>Hello</p><p>World</p></body>", "Hello\nWorld"},
        {"nested blocks collapse", "<body><div><p>a</p></div><div><p>b</p></div></body>", "a\nb"},
        {"space between paragraphs", "<body><p>a</p> <p>b</p></body>", "a b"},
        {"line break between paragraphs", "<body><p>a</p>\n<p>b</p></body>", "a\nb"},
        {"spaces before an inline element", "<body>one  <span>  two</span></body>", "one  two"},
        {"br", "<body>one<br>two</body>", "one\ntwo"},
        {"space then br", "<body>one <br>two</body>", "one two"},
        {"pre keeps, cleaning drops indentation", "<body><p>x</p><pre>line1\n   line2</pre></body>",
         "x\nline1\nline2"},
        {"script and style", "<body><script>var x = 1;</script><style>p{}</style><p>seen</p></body>", "seen"},
        {"entities", "<body><p>caf&eacute; &amp; cr&egrave;me</p></body>", "café & crème"},
        {"no body tag", "plain words", "plain words"},
        {"empty body", "<html><body></body></html>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An absent result equals no string, so the empty body has to give a text that is present
        // but empty, unlike the frameset below.
        EXPECT_EQ(ContentExtractor::htmlBodyText(QByteArray(c.html)), QString::fromUtf8(c.text));
    }
    // A frameset has no body.
    EXPECT_FALSE(ContentExtractor::htmlBodyText("<html><frameset><frame src=a></frameset></html>"));
}

TEST(ContentExtractor, HtmlFilesAndTheirEncodings) {
    QTemporaryDir dir;
    testing::LogCapture log;
    const QString frameset = dir.filePath(QStringLiteral("f.htm"));
    writeBytes(frameset, "<html><frameset><frame src=a></frameset></html>");
    EXPECT_FALSE(extract(frameset));
    EXPECT_TRUE(log.contains(QStringLiteral("Extractor error: Invalid html content")));

    // An xhtml file goes through the HTML parser, not the XML reader.
    const QString xhtml = dir.filePath(QStringLiteral("a.xhtml"));
    // The choice of parser shows in the result: the XML reader takes text only from elements
    // without children, and here <p> has the child <br/>, so "x" and "y" would be lost.
    writeBytes(xhtml, "<html xmlns='http://www.w3.org/1999/xhtml'><body><p>x<br/>y</p></body></html>");
    EXPECT_EQ(contentOf(xhtml), QStringLiteral("x\ny"));

    const QString latin = dir.filePath(QStringLiteral("l.html"));
    // The byte FC is "ü" in ISO-8859-1 and is not valid UTF-8, so the right text depends on
    // honouring the declared charset.
    writeBytes(latin, QByteArray("<meta charset=\"iso-8859-1\"><p>Gr") + char(0xFC) + "n</p>");
    EXPECT_EQ(contentOf(latin), QStringLiteral("Grün"));
    const QString utf8 = dir.filePath(QStringLiteral("u.html"));
    // No charset is declared here, so UTF-8 has to be recognised from the bytes.
    writeBytes(utf8, QStringLiteral("<p>東京 café</p>").toUtf8());
    EXPECT_EQ(contentOf(utf8), QStringLiteral("東京 café"));
}

TEST(ContentExtractor, DeepHtmlDoesNotExhaustTheStack) {
    QByteArray html = "<body>";
    // The spans are left unclosed, so each one nests inside the one before and the text lies 3000
    // levels down.
    for (int i = 0; i < 3000; ++i)
        html += "<span>";
    html += "deep";
    EXPECT_EQ(ContentExtractor::htmlBodyText(html), QStringLiteral("deep"));
}

TEST(ContentExtractor, XmlLeafTextAndHostileXml) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.xml"));
    // Only leaves count: the "x" next to <a> is dropped because <r> has child elements, <a> and
    // <c> give a line each, and the empty <d/> gives none.
    writeBytes(path, "<r>x<a>y</a><b><c>z</c><d/></b></r>");
    EXPECT_EQ(contentOf(path), QStringLiteral("y\nz\n"));

    testing::LogCapture log;
    // Each entity repeats the one before ten times, so lol9 stands for 10^8 copies of "lol", 300
    // million characters from less than a kilobyte of input.
    const QByteArray laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
        "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
        "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
        "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
        "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
        "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
        "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
        "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
        "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">"
        "]><lolz>&lol9;</lolz>";
    const QString bomb = dir.filePath(QStringLiteral("laughs.xml"));
    writeBytes(bomb, laughs);
    EXPECT_FALSE(extract(bomb));
    const QString external = dir.filePath(QStringLiteral("ext.xml"));
    // The entity points to a local file. The whole document must be refused, not merely read with
    // the entity left out.
    writeBytes(external, "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>");
    EXPECT_FALSE(extract(external));
    const QString broken = dir.filePath(QStringLiteral("broken.xml"));
    writeBytes(broken, "<r><a></r>");
    EXPECT_FALSE(extract(broken));
    // One message for each of the three refused files, so none of them fails silently.
    EXPECT_EQ(log.messages().filter(QStringLiteral("Extractor error: ")).size(), 3);
}

// Shift_JIS is not among the encodings Qt implements itself, so a missing codec is reported by
// name here and does not surface later as a puzzling text mismatch.
QByteArray encoded(const QString& text, const char* charset) {
    QStringEncoder encoder(charset);
    EXPECT_TRUE(encoder.isValid()) << charset;
    return encoder.encode(text);
}

// All characters must exist in Latin-1, because toLatin1 replaces others and the round trip would
// fail. That is why "soeur" is written without the ligature.
const QString kFrench = QStringLiteral(
    "Le château se dressait au-dessus de la vallée. Les élèves étaient déjà là, près de l'église, "
    "où l'on célébrait la fête. À côté, un garçon mangeait une crêpe brûlée; sa soeur préférait le gâteau "
    "à la crème. « Où êtes-vous allés ? » demanda la maîtresse, très inquiète. ");
const QString kGerman = QStringLiteral(
    "Die Straße führte über die Brücke zum großen Schloß. Müde Jäger kehrten aus dem Wald zurück, "
    "während die Bäuerinnen Äpfel und Birnen auf dem Markt verkauften. Über allem lag ein schöner, "
    "grüner Schimmer, und die Kinder spielten fröhlich im Gärtchen hinter der Mühle. ");
const QString kJapanese =
    QStringLiteral("日本語の文章です。東京は日本の首都であり、多くの人々が住んでいます。春には桜が咲き、"
                   "秋には紅葉が美しいです。この文書は文字コードの判定を試すためのものです。");

TEST(ContentExtractor, PlainTextEncodings) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
        QString text;
    };
    const QString accents = QStringLiteral("Crème brûlée, naïve café; 東京 and 北京.\n");
    // The samples in older encodings carry no mark of their encoding and are repeated four times,
    // which gives the detector more bytes to judge by. The UTF-16 sample starts with the
    // little-endian mark FF FE, which must not appear in the text.
    const Case cases[] = {
        {"ascii", "Plain ASCII words.\n", QStringLiteral("Plain ASCII words.\n")},
        {"utf-8 accents and cjk", accents.toUtf8(), accents},
        {"utf-16 with bom", QByteArray("\xFF\xFE", 2) + encoded(accents, "UTF-16LE"), accents},
        {"shift_jis", encoded(kJapanese.repeated(4), "Shift_JIS"), kJapanese.repeated(4)},
        {"latin-1 french", kFrench.repeated(4).toLatin1(), kFrench.repeated(4)},
        {"latin-1 german", kGerman.repeated(4).toLatin1(), kGerman.repeated(4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The names have no extension, so the files must be taken as text from their contents
        // alone.
        const QString path = dir.filePath(QString::fromLatin1(c.name).replace(u' ', u'_'));
        ASSERT_TRUE(writeBytes(path, c.bytes));
        EXPECT_EQ(contentOf(path), c.text);
    }
    // Among 8192 random bytes control characters are practically certain, so the data cannot pass
    // for text in some single-byte encoding.
    QByteArray random(8192, '\0');
    for (char& b : random)
        b = char(QRandomGenerator::global()->generate() & 0xFF);
    writeBytes(dir.filePath(QStringLiteral("random.bin")), random);
    EXPECT_FALSE(extract(dir.filePath(QStringLiteral("random.bin"))));
    writeBytes(dir.filePath(QStringLiteral("empty")), {});
    EXPECT_FALSE(extract(dir.filePath(QStringLiteral("empty"))));
}

TEST(ContentExtractor, PlainTextSizeBoundary) {
    QTemporaryDir dir;
    const QString below = dir.filePath(QStringLiteral("below.txt"));
    const QString at = dir.filePath(QStringLiteral("at.txt"));
    // The limit is exclusive: a file one byte below it is read in full, and one of exactly that
    // size is refused.
    writeBytes(below, QByteArray(ContentExtractor::maxPlainTextSize - 1, 'a'));
    writeBytes(at, QByteArray(ContentExtractor::maxPlainTextSize, 'a'));
    auto e = extract(below);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->content().size(), ContentExtractor::maxPlainTextSize - 1);
    EXPECT_FALSE(extract(at));
}

TEST(ContentExtractor, EncodingConfidence) {
    EXPECT_EQ(TextEncoding::detect("\xEF\xBB\xBFx")->confidence, 1.0);
    EXPECT_EQ(TextEncoding::detect("ascii only")->charset, QStringLiteral("UTF-8"));
    // The length is given explicitly: 4 letters, the control byte and 12 more characters make 17.
    // One control byte is enough for no encoding to be reported.
    EXPECT_FALSE(TextEncoding::detect(QByteArray("text\x01with control", 17)));
    const auto latin = TextEncoding::detect(kFrench.repeated(4).toLatin1());
    ASSERT_TRUE(latin);
    EXPECT_GT(latin->confidence, 0.75);
}

// An OOXML package written by hand: every part given.
using Parts = std::vector<std::pair<QString, QByteArray>>;

// Leaves the element open; whoever uses it appends the relationships and the closing tag.
const QByteArray kRelsHead =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
// Binds the prefix r, without which the r:id attributes would not be well-formed in a
// namespace-aware parser.
const QByteArray kR = "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
const QByteArray kMain = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";

QByteArray sheetXml(const QByteArray& rows) {
    return "<worksheet " + kMain + "><sheetData>" + rows + "</sheetData></worksheet>";
}

// Builds a workbook from pairs of sheet name and row XML. The first sheet becomes sheet1.xml with
// the id rId1, and so on. The prefix changes only how the relationships name the parts:
// "worksheets/" is relative to the workbook's folder, "/xl/worksheets/" starts at the package
// root, and both lead to the same part. Without shared strings that part is left out altogether.
Parts workbook(const std::vector<std::pair<QByteArray, QByteArray>>& sheets,
               const std::optional<QByteArray>& shared, const QByteArray& targetPrefix = "worksheets/") {
    Parts parts;
    QByteArray rels = kRelsHead;
    QByteArray list;
    for (size_t i = 0; i < sheets.size(); ++i) {
        const QByteArray n = QByteArray::number(qsizetype(i + 1));
        rels += "<Relationship Id=\"rId" + n + "\" Target=\"" + targetPrefix + "sheet" + n + ".xml\"/>";
        list += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        // Sheet parts come first in the list, in sheet order; the test that removes a sheet relies
        // on this.
        parts.emplace_back("xl/worksheets/sheet" + QString::number(i + 1) + ".xml",
                           sheetXml(sheets[i].second));
    }
    parts.emplace_back("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
    parts.emplace_back("xl/workbook.xml",
                       "<workbook " + kMain + " " + kR + "><sheets>" + list + "</sheets></workbook>");
    if (shared)
        parts.emplace_back("xl/sharedStrings.xml", "<sst " + kMain + ">" + *shared + "</sst>");
    return parts;
}

TEST(ContentExtractor, SpreadsheetCases) {
    QTemporaryDir dir;
    // Index 0 is "first". Index 1 is "Hello", joined from two runs, while the phonetic text "x" in
    // rPh must not appear.
    const QByteArray sst =
        "<si><t>first</t></si><si><r><t>Hel</t></r><r><t>lo</t></r><rPh><t>x</t></rPh></si>";
    struct Case {
        const char* name;
        Parts parts;
        QString text;
    };
    // The expected text is the sheet name and a line break, the rows joined by line breaks, then
    // two more breaks. No rows therefore give "S" and three breaks. A formula is followed directly
    // by its stored value, so A1*2 with the value 2 reads "A1*22". A shared index that is no
    // number, or is past the end, leaves its cell empty but keeps the comma.
    const Case cases[] = {
        {"two sheets, shared strings, formula",
         workbook({{"Budget", "<row><c><v>1</v></c><c t=\"s\"><v>0</v></c><c><f>A1*2</f><v>2</v></c></row>"},
                   {"Notes", "<row><c t=\"s\"><v>1</v></c></row>"}},
                  sst),
         QStringLiteral("Budget\n1,first,A1*22\n\nNotes\nHello\n\n")},
        {"trailing empty rows dropped",
         workbook({{"S", "<row><c><v>a</v></c></row><row><c/></row><row><c><v></v></c></row><row/>"}}, sst),
         QStringLiteral("S\na\n\n")},
        {"all rows empty kept", workbook({{"S", "<row><c/><c/></row><row/>"}}, sst),
         QStringLiteral("S\n,\n\n\n")},
        {"no rows", workbook({{"S", ""}}, sst), QStringLiteral("S\n\n\n")},
        {"inline text beyond ASCII",
         workbook(
             {{"S",
               "<row><c t=\"inlineStr\"><is><t>Caf\xc3\xa9 \xe6\x9d\xb1</t></is></c><c><v>7</v></c></row>"}},
             sst),
         QString::fromUtf8("S\nCaf\xc3\xa9 \xe6\x9d\xb1,7\n\n")},
        {"bad shared index",
         workbook({{"S", "<row><c t=\"s\"><v>x</v></c><c t=\"s\"><v>9</v></c><c><v>z</v></c></row>"}}, sst),
         QStringLiteral("S\n,,z\n\n")},
        {"no shared strings part",
         workbook({{"S", "<row><c><v>5</v></c><c t=\"s\"><v>0</v></c></row>"}}, std::nullopt),
         QStringLiteral("S\n5,\n\n")},
        {"target from the package root",
         workbook({{"S", "<row><c><v>r</v></c></row>"}}, sst, "/xl/worksheets/"), QStringLiteral("S\nr\n\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("t.xlsx"));
        ASSERT_TRUE(writeZip(path, c.parts));
        EXPECT_EQ(contentOf(path), c.text);
    }
    // A sheet whose part is missing is skipped.
    Parts missing = workbook({{"Gone", "<row/>"}, {"Kept", "<row><c><v>k</v></c></row>"}}, sst);
    // Removes the part of the sheet "Gone", while the workbook and its relationships still name
    // it.
    missing.erase(missing.begin());
    writeZip(dir.filePath(QStringLiteral("m.xlsx")), missing);
    EXPECT_EQ(contentOf(dir.filePath(QStringLiteral("m.xlsx"))), QStringLiteral("Kept\nk\n\n"));

    testing::LogCapture log;
    writeBytes(dir.filePath(QStringLiteral("bad.xlsx")), "not a zip");
    EXPECT_FALSE(extract(dir.filePath(QStringLiteral("bad.xlsx"))));
    EXPECT_TRUE(log.contains(QStringLiteral("Extractor error: Invalid xlsx content")));
}

TEST(ContentExtractor, PresentationCases) {
    QTemporaryDir dir;
    const QByteArray a = "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"";
    const QByteArray p = "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
    // Wraps paragraphs or a table in the smallest slide that declares the needed namespaces.
    const auto slide = [&](const QByteArray& body) {
        return "<p:sld " + a + " " + p + "><p:cSld><p:spTree>" + body + "</p:spTree></p:cSld></p:sld>";
    };
    // The presentation lists r3, r1, r4, zz, r2, an order unlike the file numbers, so reading
    // slides by file name would fail the test. The id r4 has a relationship but no part, and zz
    // has no relationship at all. On the third slide a break between two runs adds nothing, so
    // "Sub" and "title" become "Subtitle".
    Parts parts{
        {"ppt/_rels/presentation.xml.rels",
         kRelsHead + "<Relationship Id=\"r1\" Target=\"slides/slide1.xml\"/><Relationship Id=\"r2\" "
                     "Target=\"slides/slide2.xml\"/><Relationship Id=\"r3\" Target=\"slides/slide3.xml\"/>"
                     "<Relationship Id=\"r4\" Target=\"slides/slide4.xml\"/></Relationships>"},
        {"ppt/presentation.xml",
         "<p:presentation " + p + " " + kR +
             "><p:sldIdLst><p:sldId r:id=\"r3\"/><p:sldId r:id=\"r1\"/><p:sldId r:id=\"r4\"/>"
             "<p:sldId r:id=\"zz\"/><p:sldId r:id=\"r2\"/></p:sldIdLst></p:presentation>"},
        {"ppt/slides/slide1.xml", slide("<a:p><a:r><a:t>One</a:t></a:r></a:p>")},
        {"ppt/slides/slide2.xml",
         slide("<a:tbl><a:tr><a:tc><a:txBody><a:p><a:r><a:t>Cell A</a:t></a:r></a:p></a:txBody></a:tc>"
               "<a:tc><a:txBody><a:p><a:r><a:t>Cell B</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl>")},
        {"ppt/slides/slide3.xml", slide("<a:p><a:r><a:t>Title</a:t></a:r></a:p><a:p><a:r><a:t>Sub</a:t></"
                                        "a:r><a:br/><a:r><a:t>title</a:t>"
                                        "</a:r></a:p>")},
    };
    const QString path = dir.filePath(QStringLiteral("deck.pptx"));
    ASSERT_TRUE(writeZip(path, parts));
    // Slides in list order; the missing fourth slide and the unknown id skipped.
    EXPECT_EQ(contentOf(path), QStringLiteral("Title\nSubtitle\nOne\nCell A\nCell B\n"));
}

TEST(ContentExtractor, HostileArchivesAreRefused) {
    QTemporaryDir dir;
    testing::LogCapture log;
    // A docx cut short.
    const QByteArray docx = testing::readBytes(fixture(QStringLiteral("writer.docx")));
    // A zip archive keeps its directory of entries at the end, so the first half alone has none.
    writeBytes(dir.filePath(QStringLiteral("cut.docx")), docx.left(docx.size() / 2));
    EXPECT_FALSE(extract(dir.filePath(QStringLiteral("cut.docx"))));

    // An entry inflating beyond the limit, whatever its header says.
    const QString bomb = dir.filePath(QStringLiteral("bomb.zip"));
    // Four MiB of zeros compress to a few kilobytes, so the size of the archive gives no hint of
    // what it unpacks to.
    writeZip(bomb, {{QStringLiteral("big"), QByteArray(4 * 1024 * 1024, '\0')}});
    EXPECT_LT(QFileInfo(bomb).size(), 64 * 1024);
    // The same entry reads without trouble under the default limit, so the refusal on the next
    // line comes from the 1 MiB limit and not from a damaged archive.
    EXPECT_NO_THROW(ZipArchive(bomb).read(QStringLiteral("big")));
    EXPECT_THROW(ZipArchive(bomb).read(QStringLiteral("big"), 1024 * 1024), StringError);

    // Unpacking refuses entries that climb out, and writes nothing outside.
    const QString slip = dir.filePath(QStringLiteral("slip.zip"));
    // From the folder "out", "../evil.txt" leads to the temporary folder itself, which is where
    // the check below looks for it.
    writeZip(slip, {{QStringLiteral("ok.txt"), "ok"}, {QStringLiteral("../evil.txt"), "evil"}});
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    EXPECT_THROW(ZipArchive(slip).extractAll(dir.filePath(QStringLiteral("out"))), StringError);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("evil.txt"))));
    const QString absolute = dir.filePath(QStringLiteral("abs.zip"));
    // Here the entry name is an absolute path, a second way to leave the target folder without any
    // "..".
    writeZip(absolute, {{dir.filePath(QStringLiteral("abs-evil.txt")), "evil"}});
    EXPECT_THROW(ZipArchive(absolute).extractAll(dir.filePath(QStringLiteral("out"))), StringError);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("abs-evil.txt"))));
}

TEST(ContentExtractor, RtfEscapesAndDestinations) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.rtf"));
    writeBytes(path,
               "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Times;}}{\\*\\generator Hidden;}{\\info{\\title T}}"
               "caf\\'e9 \\u26481?\\u20140? \\{x\\}\\par{\\uc2 \\u8364\\'80\\'80 done}\\par}");
    EXPECT_EQ(contentOf(path), QStringLiteral("café 東京 {x}\n€ done\n"));
    testing::LogCapture log;
    writeBytes(path, "not rtf");
    EXPECT_FALSE(extract(path));
    EXPECT_TRUE(log.contains(QStringLiteral("Extractor error: Invalid rtf content")));
}

TEST(ContentExtractor, DocThroughAChildProcessRefusesGarbage) {
    QTemporaryDir dir;
    testing::LogCapture log;
    // These are plain letters under a .doc name: the extension picks the reader, and its failure
    // must not lead to the bytes being taken as text.
    writeBytes(dir.filePath(QStringLiteral("junk.doc")), QByteArray(20000, 'x'));
    EXPECT_FALSE(extract(dir.filePath(QStringLiteral("junk.doc"))));
    EXPECT_TRUE(log.contains(QStringLiteral("Extractor error: Invalid doc content")));
}

TEST(ContentExtractor, MissingFileOfEveryKindGivesNoExtractor) {
    QTemporaryDir dir;
    // The last entry gives a name that ends in a dot, so a file without a known extension is
    // covered too.
    for (const char* ext : {"pdf", "epub", "html", "rtf", "xml", "doc", "docx", "xlsx", "pptx", "txt", ""}) {
        SCOPED_TRACE(ext);
        const QString path = dir.filePath(QStringLiteral("missing.") + QString::fromLatin1(ext));
        const auto outcome = ContentExtractor::extract(QUrl::fromLocalFile(path));
        EXPECT_FALSE(outcome.extractor);
        // A missing file has to be reported as an error, not just as a file without text.
        EXPECT_TRUE(outcome.error);
    }
}

// The child of the next test: extracts each file of LV_EXTRACT_FILES while
// reads of them fail.
TEST(ContentExtractorReadFaultChild, Extract) {
    // In an ordinary run no reads are made to fail and no files are named, so there is nothing to
    // test.
    if (!test::isReadFaultChild())
        GTEST_SKIP() << "runs only as the child of the read-error tests";
    // The paths arrive in one variable separated by line breaks, the way the parent joins them.
    for (const QString& path : qEnvironmentVariable("LV_EXTRACT_FILES").split(u'\n')) {
        const auto outcome = ContentExtractor::extract(QUrl::fromLocalFile(path));
        // Three outcomes are kept apart: text, an error, or neither. The parent accepts only the
        // error, so partial text shows up as "content".
        const QString said = outcome.extractor
                                 ? QStringLiteral("content ") + outcome.extractor->content().left(40)
                             : outcome.error ? QStringLiteral("error ") + *outcome.error
                                             : QStringLiteral("nothing");
        // The suffix is the key by which the parent finds a result, so the files of one run need
        // different suffixes. Simplifying the message turns its line breaks into spaces and keeps
        // each result on one line.
        std::printf("%s %s\n", qPrintable(QFileInfo(path).suffix()), qPrintable(said.simplified()));
    }
}

// A read that fails part way is an error, never the text read before it (which
// would be indexed in place of the file's): the index then keeps what it had.
TEST(ContentExtractor, AFileThatFailsToReadIsAnError) {
    QTemporaryDir dir;
    QStringList files;
    for (const char* name : {"writer.txt", "writer.rtf"}) {
        files << dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(QFile::copy(fixture(QString::fromLatin1(name)), files.last()));
    }
    files << dir.filePath(QStringLiteral("page.html"));
    writeBytes(files.last(), "<html><body><p>Readable words</p></body></html>");
    files << dir.filePath(QStringLiteral("leaves.xml"));
    writeBytes(files.last(), "<a><b>Readable words</b></a>");
    files << dir.filePath(QStringLiteral("paper.pdf"));
    testing::makePdf(files.last(), 1);
    // Each file must extract normally first; otherwise an error in the child could have some cause
    // other than the failing reads.
    for (const QString& path : files)
        ASSERT_TRUE(ContentExtractor::create(QUrl::fromLocalFile(path))) << path.toStdString();

    // The paths are passed twice: once as the files whose reads fail, and once in the variable
    // that tells the child what to extract.
    const QByteArray out =
        test::runWithReadFaults(QStringLiteral("ContentExtractorReadFaultChild.Extract"), files,
                                {{QStringLiteral("LV_EXTRACT_FILES"), files.join(u'\n')}});
    for (const char* suffix : {"txt", "rtf", "html", "xml", "pdf"})
        EXPECT_TRUE(test::printedValue(out, suffix).startsWith(QStringLiteral("error Cannot read ")))
            << suffix << ": " << out.constData();
}

// A book is unpacked under a name of its own: its files are named by their
// ends. A part that fails to read fails the book; a few chapters read before it
// are not its text.
TEST(ContentExtractor, ABookWhosePartFailsToReadIsAnError) {
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("writer.epub"));
    ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("writer.epub")), book));
    // The untouched copy must be readable, so that a later error comes from the failing part.
    ASSERT_TRUE(ContentExtractor::create(QUrl::fromLocalFile(book)));
    for (const char* part :
         {"/META-INF/container.xml", "/OEBPS/content.opf", "/OEBPS/sections/section0001.xhtml"}) {
        SCOPED_TRACE(part);
        const QByteArray out = test::runWithReadFaults(
            QStringLiteral("ContentExtractorReadFaultChild.Extract"), {u'*' + QString::fromLatin1(part)},
            {{QStringLiteral("LV_EXTRACT_FILES"), book}});
        EXPECT_TRUE(test::printedValue(out, "epub").startsWith(QStringLiteral("error Cannot read ")))
            << out.constData();
    }
}

} // namespace
} // namespace lv
