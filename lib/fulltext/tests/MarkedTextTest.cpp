#include "lib/fulltext/PDFAnnotationParsing.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace lv {
namespace {

// 24-point Courier: every glyph is 14.4 wide, so a mark's edges fall where the
// test says; lines 28 apart, closer than the marks' full height with margin.
constexpr double advance = 14.4, left = 72, firstBaseline = 700, leading = 28;
const std::vector<std::string> lines = {
    "Apr 2022", "AUTHORS in the", "chronological order, a chrono-", "logical list of TEX notes.",
    "a well-",  "known fact.",
};

double baseline(int line) {
    return firstBaseline - leading * line;
}

// How the writer drew a mark over a line: the font's whole height, or tight
// around the capitals; corners in the order most readers write them (top
// left, top right, bottom left, bottom right) or counter-clockwise.
enum class Height { full, tight };
enum class Order { zigzag, counterClockwise };

struct Span {
    int line;
    double from, to; // in characters, ends included fractionally
};

std::vector<double> corners(const Span& span, Height height, Order order) {
    const double b = baseline(span.line);
    const double bottom = height == Height::full ? b - 7 : b - 1;
    const double top = height == Height::full ? b + 22 : b + 14;
    const double x0 = left + advance * span.from, x1 = left + advance * span.to;
    if (order == Order::zigzag)
        return {x0, top, x1, top, x0, bottom, x1, bottom};
    return {x0, bottom, x1, bottom, x1, top, x0, top};
}

// A page drawn by the content stream in the one font F1, with a highlight
// over each list of quadrilateral points.
void writePage(const QString& path, const std::string& font, const std::string& text, int rotate,
               const std::vector<std::vector<double>>& marks) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle page =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, text));
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
    resources.getKey("/Font").replaceKey("/F1", pdf.makeIndirectObject(QPDFObjectHandle::parse(font)));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate));
    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    for (const std::vector<double>& points : marks) {
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        QPDFObjectHandle quads = QPDFObjectHandle::newArray();
        for (size_t k = 0; k < points.size(); k += 2) {
            x0 = std::min(x0, points[k]);
            x1 = std::max(x1, points[k]);
            y0 = std::min(y0, points[k + 1]);
            y1 = std::max(y1, points[k + 1]);
            quads.appendItem(QPDFObjectHandle::newReal(points[k], 2));
            quads.appendItem(QPDFObjectHandle::newReal(points[k + 1], 2));
        }
        // A colour of its own: the marks of a table are never joined as one.
        QPDFObjectHandle mark =
            QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Highlight /C [1 1 " +
                                    std::to_string(double(annots.getArrayNItems()) / 50) + "] >>");
        mark.replaceKey("/Rect", QPDFObjectHandle::newArray(
                                     {QPDFObjectHandle::newReal(x0, 2), QPDFObjectHandle::newReal(y0, 2),
                                      QPDFObjectHandle::newReal(x1, 2), QPDFObjectHandle::newReal(y1, 2)}));
        mark.replaceKey("/QuadPoints", quads);
        annots.appendItem(pdf.makeIndirectObject(mark));
    }
    page.replaceKey("/Annots", annots);
    QPDFPageDocumentHelper(pdf).addPage(page, false);
    const QByteArray fileName = QFile::encodeName(path);
    QPDFWriter writer(pdf, fileName.constData());
    writer.write();
}

void writePdf(const QString& path, int rotate, const std::vector<std::vector<double>>& marks,
              const std::vector<std::string>& lines = lv::lines) {
    std::string text;
    for (size_t l = 0; l < lines.size(); ++l)
        text += "BT /F1 24 Tf " + std::to_string(left) + " " + std::to_string(baseline(int(l))) + " Td (" +
                lines[l] + ") Tj ET\n";
    writePage(path, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>", text,
              rotate, marks);
}

// The records of the first page's marks in the order of /Annots; none when
// the file does not load.
std::vector<FTAnnotation> recordsOfFirstPage(const QString& path) {
    pdf::PDFDocument document;
    if (!document.load(path))
        return {};
    std::vector<FTAnnotation> records = getParsedAnnotations(*document.page(0));
    std::sort(records.begin(), records.end(),
              [](const FTAnnotation& a, const FTAnnotation& b) { return a.indexInPage < b.indexInPage; });
    return records;
}

// A page of the given lines with one mark for each case's spans; its path.
template <typename Cases>
QString writeMarks(const QTemporaryDir& dir, const QString& name, int rotate, const Cases& cases,
                   Height height, const std::vector<std::string>& text = lines) {
    std::vector<std::vector<double>> marks;
    for (const auto& c : cases) {
        std::vector<double> points;
        for (const Span& span : c.first) {
            const std::vector<double> quad = corners(span, height, Order::zigzag);
            points.insert(points.end(), quad.begin(), quad.end());
        }
        marks.push_back(points);
    }
    const QString path = dir.filePath(QStringLiteral("%1-%2.pdf").arg(name).arg(rotate));
    writePdf(path, rotate, marks, text);
    return path;
}

// A point of the unturned page in the turned page's own space (origin at the
// top left, y downward), where an independent reader puts its characters.
QPointF shown(double x, double y, int rotate) {
    switch (rotate) {
    case 90:
        return {y, x};
    case 180:
        return {612 - x, y};
    case 270:
        return {792 - y, 612 - x};
    default:
        return {x, 792 - y};
    }
}

// MuPDF's reading of the page: its lines in its order, each a list of
// characters with the centres and widths of their boxes in the turned page's
// space.
struct ReaderChar {
    QChar c;
    QPointF centre;
    double width;
};
using ReaderLine = std::vector<ReaderChar>;

std::vector<ReaderLine> independentReading(const QString& mutool, const QString& path) {
    QProcess process;
    process.start(mutool, {"draw", "-q", "-F", "stext", "-o", "-", path, "1"});
    process.waitForFinished(20000);
    std::vector<ReaderLine> out;
    QXmlStreamReader xml(process.readAllStandardOutput());
    while (xml.readNextStartElement() || !xml.atEnd()) {
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"line") {
            out.emplace_back();
        } else if (xml.name() == u"char" && !out.empty()) {
            const QStringList corners = xml.attributes().value(QStringLiteral("quad")).toString().split(u' ');
            const QString c = xml.attributes().value(QStringLiteral("c")).toString();
            if (corners.size() == 8 && !c.isEmpty()) {
                QPointF centre;
                for (int k = 0; k < 8; k += 2)
                    centre += QPointF(corners[k].toDouble(), corners[k + 1].toDouble()) / 4;
                out.back().push_back({c[0], centre, corners[2].toDouble() - corners[0].toDouble()});
            }
        }
    }
    return out;
}

// The independent reader's text under the mark: its characters whose centres
// lie in one of the mark's boxes, its lines joined by spaces.
QString independentText(const std::vector<ReaderLine>& reading, const std::vector<Span>& spans, Height height,
                        int rotate) {
    std::vector<QRectF> boxes;
    for (const Span& span : spans) {
        const std::vector<double> c = corners(span, height, Order::zigzag);
        boxes.push_back(QRectF(shown(c[0], c[1], rotate), shown(c[6], c[7], rotate)).normalized());
    }
    QStringList lines;
    for (const ReaderLine& line : reading) {
        QString text;
        for (const ReaderChar& c : line)
            if (std::any_of(boxes.begin(), boxes.end(),
                            [&](const QRectF& box) { return box.contains(c.centre); }))
                text += c.c;
        if (!text.isEmpty())
            lines << text;
    }
    return lines.join(u' ');
}

// White space as one space; a line-end hyphen and the break after it as a
// reader joins them.
QString normalised(QString text) {
    static const QRegularExpression blank(QStringLiteral("\\s+"));
    text = text.replace(blank, QStringLiteral(" ")).trimmed();
    return text;
}

struct MarkCase {
    const char* name;
    std::vector<Span> spans;
    const char* expected;
    // How the independent reader's lines join where the mark's do not match its
    // text literally: a word broken at a line end that the page also has whole.
    const char* independentJoined = nullptr;
};

TEST(MarkedText, WordsUnderEachMarkAsAnIndependentReaderSeesThem) {
    const MarkCase cases[] = {
        {"one word between two lines", {{1, 0, 7}}, "AUTHORS"},
        {"the date above alone", {{0, 0, 8}}, "Apr 2022"},
        {"across a line break, no hyphen", {{1, 8, 14}, {2, 0, 13}}, "in the chronological"},
        {"across a line break at a hyphen the page has whole",
         {{2, 23, 30}, {3, 0, 7}},
         "chronological",
         "chrono- logical"},
        {"across a line break in a compound", {{4, 2, 7}, {5, 0, 5}}, "well-known", "well- known"},
        {"three lines",
         {{1, 8, 14}, {2, 0, 30}, {3, 0, 7}},
         "in the chronological order, a chronological",
         "in the chronological order, a chrono- logical"},
        {"a mark starting and ending inside glyphs", {{3, 8.4, 11.6}}, "list"},
        {"part of a word", {{2, 0, 6}}, "chrono"},
    };
    const QString mutool = QStandardPaths::findExecutable(QStringLiteral("mutool"));
    QTemporaryDir dir;
    for (const int rotate : {0, 90, 180, 270})
        for (const Height height : {Height::full, Height::tight})
            for (const Order order : {Order::zigzag, Order::counterClockwise}) {
                std::vector<std::vector<double>> marks;
                for (const MarkCase& c : cases) {
                    std::vector<double> points;
                    for (const Span& span : c.spans) {
                        const std::vector<double> quad = corners(span, height, order);
                        points.insert(points.end(), quad.begin(), quad.end());
                    }
                    marks.push_back(points);
                }
                const QString path = dir.filePath(
                    QStringLiteral("marks-%1-%2-%3.pdf").arg(rotate).arg(int(height)).arg(int(order)));
                writePdf(path, rotate, marks);
                pdf::PDFDocument document;
                ASSERT_TRUE(document.load(path));
                const auto page = document.page(0);
                ASSERT_TRUE(page);
                const std::vector<pdf::PDFAnnotation> annotations = page->annotations();
                ASSERT_EQ(annotations.size(), std::size(cases));
                std::vector<FTAnnotation> records = getParsedAnnotations(*page);
                const std::vector<ReaderLine> reading =
                    mutool.isEmpty() ? std::vector<ReaderLine>{} : independentReading(mutool, path);
                std::sort(records.begin(), records.end(), [](const FTAnnotation& a, const FTAnnotation& b) {
                    return a.indexInPage < b.indexInPage;
                });
                ASSERT_EQ(records.size(), std::size(cases));
                for (size_t k = 0; k < std::size(cases); ++k) {
                    const MarkCase& c = cases[k];
                    const std::string where = std::string(c.name) + ", turned " + std::to_string(rotate) +
                                              (height == Height::full ? ", full height" : ", tight") +
                                              (order == Order::zigzag ? ", zigzag" : ", counter-clockwise");
                    EXPECT_EQ(records[k].related.value_or(QString()), QString::fromUtf8(c.expected)) << where;
                    if (mutool.isEmpty())
                        continue;
                    EXPECT_EQ(normalised(independentText(reading, c.spans, height, rotate)),
                              QString::fromUtf8(c.independentJoined ? c.independentJoined : c.expected))
                        << where << " (independent reader)";
                }
            }
    if (mutool.isEmpty())
        GTEST_SKIP() << "no mutool to compare with";
}

TEST(MarkedText, TwoMarksMeetingMidLineTakeTheJoinOnce) {
    // A font change inside a mark: two quadrilaterals of one annotation meet
    // inside the "E" of "TEX", or end to end at glyph edges.
    const std::vector<std::pair<std::vector<Span>, const char*>> cases = {
        {{{3, 16, 17.5}, {3, 17.5, 19}}, "TEX"},     {{{3, 16, 17}, {3, 17, 19}}, "TEX"},
        {{{3, 15.9, 17.6}, {3, 17.4, 19.1}}, "TEX"}, {{{3, 16, 19}, {3, 16, 19}}, "TEX"},
        {{{3, 12, 15}, {3, 16, 19}}, "of TEX"},
    };
    QTemporaryDir dir;
    for (const int rotate : {0, 90}) {
        const QString path = writeMarks(dir, QStringLiteral("join"), rotate, cases, Height::full);
        pdf::PDFDocument document;
        ASSERT_TRUE(document.load(path));
        const auto page = document.page(0);
        const std::vector<pdf::PDFAnnotation> annotations = page->annotations();
        ASSERT_EQ(annotations.size(), cases.size());
        for (size_t k = 0; k < cases.size(); ++k) {
            std::vector<std::array<QPointF, 4>> quads;
            for (const Span& span : cases[k].first) {
                const std::vector<double> c = corners(span, Height::full, Order::zigzag);
                quads.push_back(
                    {QPointF(c[0], c[1]), QPointF(c[2], c[3]), QPointF(c[4], c[5]), QPointF(c[6], c[7])});
            }
            EXPECT_EQ(page->markedText(quads), QString::fromUtf8(cases[k].second))
                << k << " turned " << rotate;
        }
    }
}

TEST(MarkedText, GoingToAMarkSelectsOnlyItsLines) {
    // Full-height marks: grown by the acceptance margin they reach the lines
    // above and below, which the view must not show selected.
    const std::vector<std::pair<std::vector<Span>, QStringList>> cases = {
        {{{1, 0, 7}}, {QStringLiteral("AUTHORS")}},
        {{{1, 8, 14}, {2, 0, 30}, {3, 0, 7}},
         {QStringLiteral("in the"), QStringLiteral("chronological order, a chrono-"),
          QStringLiteral("logical")}},
    };
    QTemporaryDir dir;
    for (const int rotate : {0, 90, 180, 270}) {
        const QString path = writeMarks(dir, QStringLiteral("go"), rotate, cases, Height::full);
        pdf::PDFDocument document;
        ASSERT_TRUE(document.load(path));
        const auto annotations = document.page(0)->annotations();
        ASSERT_EQ(annotations.size(), cases.size());
        for (size_t k = 0; k < cases.size(); ++k) {
            pdf::PDFView view;
            view.setDocument(&document);
            go(view, annotations[k]);
            QStringList parts;
            for (const pdf::PDFPageSelection& part : view.currentSelection()) {
                EXPECT_EQ(part.selection.lines.size(), 1u) << k << " turned " << rotate;
                parts << part.selection.string;
            }
            EXPECT_EQ(parts, cases[k].second) << k << " turned " << rotate;
        }
    }
}

TEST(MarkedText, MarkOverTableRowsReadsRowByRow) {
    // The page's reading order takes the first column before the second;
    // the marked text follows the marked lines.
    const std::vector<std::string> table = {
        "u           micro (10^-6)",
        "m           milli (10^-3)",
        "c           centi (10^-2)",
        "da          deka  (10)",
    };
    const std::vector<std::pair<std::vector<Span>, const char*>> cases = {
        {{{0, 18, 25}, {1, 0, 25}, {2, 0, 25}}, "(10^-6) m milli (10^-3) c centi (10^-2)"},
        {{{3, 0, 22}}, "da deka (10)"},
        {{{0, 0, 1}, {1, 0, 1}}, "u m"},
    };
    QTemporaryDir dir;
    for (const int rotate : {0, 90, 180, 270}) {
        const QString path = writeMarks(dir, QStringLiteral("table"), rotate, cases, Height::tight, table);
        const std::vector<FTAnnotation> records = recordsOfFirstPage(path);
        ASSERT_EQ(records.size(), cases.size());
        for (size_t k = 0; k < cases.size(); ++k)
            EXPECT_EQ(records[k].related.value_or(QString()), QString::fromUtf8(cases[k].second))
                << k << " turned " << rotate;
    }
}

} // namespace
} // namespace lv

namespace lv {
namespace {

// Runs of Times text at their baselines, with the ligatures fi (octal 256) and
// fl (257) and an em dash (227) in the font's encoding.
struct TextRun {
    double x, y, size;
    const char* text;
};

void writeRuns(const QString& path, const std::vector<TextRun>& runs,
               const std::vector<std::vector<double>>& marks) {
    std::string text;
    for (const TextRun& run : runs)
        text += "BT /F1 " + std::to_string(run.size) + " Tf " + std::to_string(run.x) + " " +
                std::to_string(run.y) + " Td (" + run.text + ") Tj ET\n";
    writePage(
        path,
        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Type /Encoding /BaseEncoding "
        "/WinAnsiEncoding /Differences [174 /fi /fl] >> >>",
        text, 0, marks);
}

// MuPDF's characters in its lines: the centre of each glyph and its letters.
// It spells a ligature as its first letter over the whole glyph and the rest
// with no width at the glyph's end: those go with the glyph.
std::vector<std::vector<std::pair<QString, QPointF>>> independentGlyphs(const QString& mutool,
                                                                        const QString& path) {
    std::vector<std::vector<std::pair<QString, QPointF>>> out;
    for (const ReaderLine& line : independentReading(mutool, path)) {
        out.emplace_back();
        for (const ReaderChar& c : line) {
            if (!out.back().empty() && c.width == 0)
                out.back().back().first += c.c;
            else
                out.back().emplace_back(QString(c.c), c.centre);
        }
    }
    return out;
}

TEST(MarkedText, LigaturesStayWholeAndMarginNotesStayOut) {
    // Times at 12: the fi ligature spans 89.664 to 96.336 (its middle at 93),
    // the fl ligature 157.32 to 163.992 (middle 160.656). Margin notes in a
    // smaller size: one in the left margin between two lines, one in the
    // right margin on the line of "given".
    const std::vector<TextRun> runs = {
        {72, 700, 12, "the \256lename. and \257ow"},
        {72, 686, 12, "is given"},
        {20, 680, 8, "\227 see"},
        {72, 672, 12, "by the rule"},
        {300, 686, 8, "\227 see"},
    };
    struct Case {
        const char* name;
        std::vector<QRectF> boxes; // page space, one quadrilateral each
        const char* expected;
    };
    const auto line1 = [](double x0, double x1) { return QRectF(x0, 697, x1 - x0, 10); };
    const std::vector<Case> cases = {
        {"the ligature's word", {line1(89.6, 134)}, "filename."},
        {"starting inside the ligature before its middle", {line1(92, 134)}, "filename."},
        {"starting inside the ligature past its middle", {line1(94, 134)}, "lename."},
        {"ending inside the ligature before its middle", {line1(72, 92.5)}, "the"},
        {"ending inside the ligature past its middle", {line1(72, 94)}, "the fi"},
        {"ending inside the fl ligature past its middle", {line1(137, 161)}, "and fl"},
        {"across two lines, the second reaching into the left margin",
         {QRectF(83, 683, 26.7, 12), QRectF(14, 669, 87.7, 12)},
         "given by the"},
        {"across two lines, the first reaching towards the right margin",
         {QRectF(83, 683, 200, 12), QRectF(72, 669, 29.7, 12)},
         "given by the"},
    };
    std::vector<std::vector<double>> marks;
    for (const Case& c : cases) {
        std::vector<double> points;
        for (const QRectF& box : c.boxes)
            points.insert(points.end(), {box.left(), box.bottom(), box.right(), box.bottom(), box.left(),
                                         box.top(), box.right(), box.top()});
        marks.push_back(points);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ligatures.pdf"));
    writeRuns(path, runs, marks);
    const std::vector<FTAnnotation> records = recordsOfFirstPage(path);
    ASSERT_EQ(records.size(), cases.size());
    const QString mutool = QStandardPaths::findExecutable(QStringLiteral("mutool"));
    const auto reading =
        mutool.isEmpty() ? decltype(independentGlyphs(mutool, path)){} : independentGlyphs(mutool, path);
    for (size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(records[k].related.value_or(QString()), QString::fromUtf8(cases[k].expected))
            << cases[k].name;
        if (mutool.isEmpty())
            continue;
        QStringList lines;
        for (const auto& line : reading) {
            QString taken;
            for (const auto& [glyph, centre] : line)
                if (std::any_of(cases[k].boxes.begin(), cases[k].boxes.end(), [&](const QRectF& box) {
                        return box.contains(QPointF(centre.x(), 792 - centre.y()));
                    }))
                    taken += glyph;
            if (!taken.trimmed().isEmpty())
                lines << taken;
        }
        EXPECT_EQ(normalised(lines.join(u' ')).normalized(QString::NormalizationForm_KC),
                  QString::fromUtf8(cases[k].expected))
            << cases[k].name << " (independent reader)";
    }
    if (mutool.isEmpty())
        GTEST_SKIP() << "no mutool to compare with";
}

} // namespace
} // namespace lv
