#include "app/component/noteeditor/NoteLayout.h"
#include "app/component/noteeditor/tests/FormatterTestSupport.h"
#include "app/component/noteeditor/text/AttachmentCells.h"
#include "app/component/noteeditor/text/ImageAttachmentCell.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace lv {
namespace {

using Move = NoteLayout::Move;
constexpr QChar wj(0x2060);

// A styled note with its layout following every edit, as the view wires them.
struct Laid {
    explicit Laid(const QString& text, bool hide = true,
                  std::shared_ptr<const EditorStyle> style = EditorStyle::defaultLight())
        : host(text, hide, std::move(style)), layout(host.storage) {
        host.storage.setDefaultAttributes(TextAttributes{{TextAttribute::font, test::baseFont()}});
        layout.setHideControlCharacter(hide);
        layout.setWidth(400);
        host.storage.didProcessEditing = [this](int, CMRange range, qsizetype change) {
            layout.storageDidProcessEditing(range, change);
        };
    }
    std::vector<CMRange> blocks() {
        std::vector<CMRange> ranges;
        for (qsizetype i = 0; i < layout.blockCount(); ++i)
            ranges.push_back(layout.blockRange(i));
        return ranges;
    }
    test::FormatterHost host;
    NoteLayout layout;
};

TEST(NoteLayout, TheDisplayStringKeepsTheSourceLengthWithHiddenRunsAsWordJoiners) {
    const struct {
        const char* name;
        QString text;
        bool hide;
        qsizetype block;
        QString display;
    } cases[] = {
        {"emphasis marks", QStringLiteral("a **b** c"), true, 0, QStringLiteral("a %1%1b%1%1 c").arg(wj)},
        // The space after a heading's marks does not break: the level stays with the first word.
        {"a heading's mark only when hidden", QStringLiteral("# Head"), true, 0,
         QStringLiteral("%1%2Head").arg(wj).arg(QChar(0x00A0))},
        {"a heading's marks stand behind its cell with markup shown too", QStringLiteral("# Head"), false, 0,
         QStringLiteral("%1%2Head").arg(wj).arg(QChar(0x00A0))},
        {"a task's bullet and box", QStringLiteral("- [x] done"), false, 0,
         QStringLiteral("%1%1%1%1%1 done").arg(wj)},
        {"a rule", QStringLiteral("a\n\n***\n\nb"), false, 2, QString(3, wj)},
        {"CRLF: the carriage return takes no room", QStringLiteral("one\r\ntwo"), false, 0,
         QStringLiteral("one%1").arg(wj)},
        {"a lone carriage return breaks the line", QStringLiteral("one\rtwo"), false, 0,
         QStringLiteral("one%1two").arg(QChar(0x2028))},
        {"the extra line after a final line feed", QStringLiteral("x\n"), false, 1, QString()},
    };
    for (const auto& c : cases) {
        Laid laid(c.text, c.hide);
        EXPECT_EQ(laid.layout.displayText(c.block).toStdU16String(), c.display.toStdU16String()) << c.name;
    }
}

// Quotes and lists nested thousands deep in one paragraph: every level sets
// its own paragraph style, so each marker is a run of its own. The layout
// takes runs that draw alike as one format range, and its lines look only at
// their own runs: a key there no longer lays out a range a marker.
TEST(NoteLayout, RunsThatDrawAlikeShareOneFormatRange) {
    // A list's number takes its room (a range of its own); the text around
    // the numbers is one range.
    const std::pair<QString, qsizetype> cases[] = {
        {QString(2000, u'>') + QStringLiteral(" deep"), 20},
        {QStringLiteral("1. ").repeated(500) + QStringLiteral("deep"), 520}};
    for (const auto& [text, most] : cases) {
        for (const bool hide : {true, false}) {
            Laid laid(text, hide);
            const QTextLayout* layout = laid.layout.blockLayout(0);
            EXPECT_LT(layout->formats().size(), most) << text.left(6).toStdString() << " hidden " << hide;
            EXPECT_TRUE(laid.layout.displayText(0).endsWith(QStringLiteral("deep")));
        }
    }
}

// Qt looks for a word's end again for every line it breaks the word into: a
// paragraph with a word of over 2,000 characters wraps anywhere instead (a word
// of a megabyte took minutes to lay out).
TEST(NoteLayout, AParagraphWithAVeryLongWordWrapsAnywhere) {
    const std::pair<QString, QTextOption::WrapMode> cases[] = {
        {QStringLiteral("a few words"), QTextOption::WrapAtWordBoundaryOrAnywhere},
        {QStringLiteral("a ") + QString(2000, u'w'), QTextOption::WrapAtWordBoundaryOrAnywhere},
        {QStringLiteral("a ") + QString(2001, u'w') + QStringLiteral(" b"), QTextOption::WrapAnywhere}};
    for (const auto& [text, mode] : cases) {
        Laid laid(text);
        laid.layout.height(true);
        EXPECT_EQ(laid.layout.blockLayout(0)->textOption().wrapMode(), mode) << text.size();
    }
}

TEST(NoteLayout, AnEditLaysOutOnlyTheBlocksItTouched) {
    QString text;
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("Paragraph %1 with *some* words.\n\n").arg(i);
    Laid laid(text);
    laid.layout.height(true);
    const qsizetype blocks = laid.layout.blockCount();
    laid.layout.resetLayoutCount();
    const qsizetype at = text.indexOf(QStringLiteral("Paragraph 150")) + 5;
    laid.host.edit({at, 0}, QStringLiteral("x"));
    laid.layout.height(true);
    EXPECT_EQ(laid.layout.blockCount(), blocks);
    // The paragraph and the blank lines its restyle covers, of 600 blocks.
    EXPECT_LE(laid.layout.layoutCount(), 4);
    laid.layout.resetLayoutCount();
    laid.host.edit({at, 0}, QStringLiteral("\n\n"));
    laid.layout.height(true);
    EXPECT_EQ(laid.layout.blockCount(), blocks + 2);
    EXPECT_LE(laid.layout.layoutCount(), 6);
}

// Random edits, line feeds and carriage returns among them, leave the same
// blocks as a layout made afresh.
TEST(NoteLayout, RandomEditsLeaveTheBlocksOfAFreshLayout) {
    QRandomGenerator random(56);
    Laid laid(QStringLiteral("# Title\n\nSome **bold** text\r\nand more\n\n- item\n"));
    const QString pieces[] = {QStringLiteral("\n"),
                              QStringLiteral("ab"),
                              QStringLiteral("\r\n"),
                              QStringLiteral("**"),
                              QString(),
                              QStringLiteral("\n\n# h\n")};
    for (int i = 0; i < 400; ++i) {
        const qsizetype length = laid.host.storage.length();
        const qsizetype from = random.bounded(int(length + 1));
        const qsizetype count = random.bounded(int(std::min<qsizetype>(4, length - from) + 1));
        laid.host.edit({from, count}, pieces[random.bounded(6)]);
        Laid fresh(laid.host.storage.string());
        ASSERT_EQ(laid.blocks(), fresh.blocks()) << i << " " << laid.host.storage.string().toStdString();
    }
}

// Every block as drawn: its top and height, text, lines, the x of each
// position and the frames of its cells and markers.
QStringList described(NoteLayout& layout) {
    QStringList blocks;
    layout.height(true);
    for (qsizetype i = 0; i < layout.blockCount(); ++i) {
        QPointF origin;
        const QTextLayout* laid = layout.blockLayout(i, &origin);
        QString d = QStringLiteral("%1 at %2: %3 |%4|")
                        .arg(i)
                        .arg(origin.y())
                        .arg(laid->text())
                        .arg(laid->preeditAreaText());
        for (int l = 0; l < laid->lineCount(); ++l) {
            const QTextLine line = laid->lineAt(l);
            d += QStringLiteral(" [%1+%2 %3,%4 %5x%6:")
                     .arg(line.textStart())
                     .arg(line.textLength())
                     .arg(line.x())
                     .arg(line.y())
                     .arg(line.naturalTextWidth())
                     .arg(line.height());
            for (int p = line.textStart(); p <= line.textStart() + line.textLength(); ++p)
                d += QStringLiteral(" %1").arg(line.cursorToX(p));
            d += u']';
        }
        for (const auto& cell : layout.cells(i))
            d += QStringLiteral(" cell %1 (%2,%3 %4x%5)")
                     .arg(cell.range.location)
                     .arg(cell.frame.x())
                     .arg(cell.frame.y())
                     .arg(cell.frame.width())
                     .arg(cell.frame.height());
        for (const auto& marker : layout.markers(i))
            d += QStringLiteral(" marker %1+%2 (%3,%4 %5x%6)")
                     .arg(marker.range.location)
                     .arg(marker.range.length)
                     .arg(marker.frame.x())
                     .arg(marker.frame.y())
                     .arg(marker.frame.width())
                     .arg(marker.frame.height());
        blocks << d;
    }
    return blocks;
}

QString numbered(int from, int to) {
    QString text;
    for (int i = from; i <= to; ++i)
        text += QStringLiteral("%1. item %1\n").arg(i);
    return text;
}

// Return after the first item and every later number one up, as the typing
// does it; or, taken back, that item gone and every later number one down.
void returnAtopNumbered(Laid& laid, int items, bool back = false) {
    std::vector<CMRange> ranges;
    QStringList strings;
    const QString& text = laid.host.storage.string();
    const qsizetype firstEnd = text.indexOf(u'\n');
    ranges.push_back({firstEnd, back ? 4 : 0});
    strings << (back ? QString() : QStringLiteral("\n2. "));
    qsizetype at = text.indexOf(u'\n', firstEnd + (back ? 1 : 0)) + 1;
    for (int n = 2; n <= items; ++n, at = text.indexOf(u'\n', at) + 1) {
        ranges.push_back({at, QString::number(back ? n + 1 : n).size()});
        strings << QString::number(back ? n : n + 1);
    }
    laid.host.edit(ranges, strings);
}

// After each edit the layout is the one a fresh layout of the same storage
// makes; blocks laid out from the same as before are kept, and only the rest
// laid out again.
TEST(NoteLayout, AnEditKeepsTheLayoutsOfBlocksThatLookTheSameAndNoOthers) {
    const struct {
        const char* name;
        QString text;
        std::function<void(Laid&)> edit;
        int laidAnew; // of the blocks, once every one had been laid out
    } cases[] = {
        {"renumbered items look the same, but for the new one and 9 becoming 10", numbered(1, 12),
         [](Laid& laid) { returnAtopNumbered(laid, 12); }, 2},
        {"a number one longer", numbered(8, 10),
         [](Laid& laid) {
             laid.host.edit({{0, 1}, {10, 1}, {20, 2}},
                            {QStringLiteral("9"), QStringLiteral("10"), QStringLiteral("11")});
         },
         1},
        {"a ticked box is drawn, not laid out", QStringLiteral("- [ ] a\n- [ ] b\n"),
         [](Laid& laid) {
             laid.host.edit({3, 1}, QStringLiteral("x"));
         },
         0},
        {"a bullet becoming a number takes the number's room", QStringLiteral("- a\n- b\n"),
         [](Laid& laid) {
             laid.host.edit({0, 1}, QStringLiteral("1."));
         },
         1},
        {"visible text of the same length", QStringLiteral("ab\ncd\n"),
         [](Laid& laid) {
             laid.host.edit({0, 2}, QStringLiteral("xy"));
         },
         1},
        {"a word made bold", QStringLiteral("one two\nthree\n"),
         [](Laid& laid) {
             laid.host.edit({{4, 0}, {7, 0}}, {QStringLiteral("**"), QStringLiteral("**")});
         },
         1},
        {"a fence closing a code block", QStringLiteral("```\na\nb\n\nc\n"),
         [](Laid& laid) {
             laid.host.edit({8, 0}, QStringLiteral("```"));
         },
         2},
        {"a line joining a code block pads the one above anew, untouched", QStringLiteral("a\nb\nc"),
         [](Laid& laid) {
             ParagraphStyle code;
             code.textBlocks = {CodeTextBlock{EditorStyle::Code{4, 10, 12, 0, 0, {}, Qt::gray, Qt::gray}, 0}};
             laid.host.storage.addAttribute(TextAttribute::paragraphStyle, code, {0, 4});
             laid.layout.height(true);
             laid.layout.resetLayoutCount();
             laid.host.storage.addAttribute(TextAttribute::paragraphStyle, code, {4, 1});
         },
         2},
        {"composed text lays its line out", numbered(1, 3),
         [](Laid& laid) { laid.layout.setPreedit(10, QStringLiteral("ka")); }, 1},
        {"and again once it is gone", numbered(1, 3),
         [](Laid& laid) {
             laid.layout.setPreedit(10, QStringLiteral("ka"));
             laid.layout.height(true);
             laid.layout.setPreedit(-1, {});
         },
         2},
        {"a new width lays out everything", numbered(1, 3), [](Laid& laid) { laid.layout.setWidth(300); }, 4},
        {"a new scale lays out everything", QStringLiteral("a\nb"),
         [](Laid& laid) { laid.layout.setScreenScale(2); }, 2},
        {"new colours lay out everything", QStringLiteral("a [l](u)\nb"),
         [](Laid& laid) {
             laid.layout.setColors({Qt::red, Qt::green});
         },
         2},
        {"a marker of another width", QStringLiteral("- a\n- b\n"),
         [](Laid& laid) {
             ListAttachmentCell wider;
             wider.gutterWidth = 40;
             laid.host.storage.addAttribute(TextAttribute::overlayAttachment,
                                            AttachmentRef{std::make_shared<NoteTextAttachment>(
                                                std::make_shared<ListAttachmentCell>(wider))},
                                            {4, 1});
         },
         1},
        {"a new text or style lays out everything", numbered(1, 2),
         [](Laid& laid) { laid.layout.invalidateAll(); }, 3},
    };
    for (const auto& c : cases) {
        Laid laid(c.text);
        described(laid.layout);
        laid.layout.resetLayoutCount();
        c.edit(laid);
        const QStringList after = described(laid.layout);
        EXPECT_EQ(laid.layout.layoutCount(), c.laidAnew) << c.name;
        Laid fresh(laid.host.storage.string());
        fresh.host.storage.beginEditing();
        fresh.host.storage.replaceAttributesWith(laid.host.storage, {0, fresh.host.storage.length()});
        fresh.host.storage.endEditing();
        fresh.layout.setWidth(laid.layout.width());
        fresh.layout.setPreedit(laid.layout.preeditText().isEmpty() ? -1 : 10, laid.layout.preeditText());
        if (c.name == std::string_view("a new scale lays out everything"))
            fresh.layout.setScreenScale(2);
        if (c.name == std::string_view("new colours lay out everything"))
            fresh.layout.setColors({Qt::red, Qt::green});
        EXPECT_EQ(after, described(fresh.layout)) << c.name;
    }
}

// Random edits among lists, code and markup, each followed by a look at every
// line: what was kept is what a fresh layout makes.
TEST(NoteLayout, RandomEditsKeepNoLayoutAFreshOneWouldNotMake) {
    QRandomGenerator random(30);
    Laid laid(
        QStringLiteral("1. one\n2. two\n3. three\n\n```\ncode\n```\n- [ ] task\n- b **c**\n\n# Head\n"));
    const QString pieces[] = {QStringLiteral("\n"),
                              QStringLiteral("9"),
                              QStringLiteral("10"),
                              QStringLiteral("1. "),
                              QStringLiteral("```"),
                              QStringLiteral("**"),
                              QString(),
                              QStringLiteral("x"),
                              QStringLiteral("\n- ")};
    for (int i = 0; i < 150; ++i) {
        described(laid.layout);
        const qsizetype length = laid.host.storage.length();
        const qsizetype from = random.bounded(int(length + 1));
        const qsizetype count = random.bounded(int(std::min<qsizetype>(3, length - from) + 1));
        laid.host.edit({from, count}, pieces[random.bounded(9)]);
        Laid fresh(laid.host.storage.string());
        ASSERT_EQ(described(laid.layout), described(fresh.layout))
            << i << " " << laid.host.storage.string().toStdString();
    }
}

// Return atop a long numbered list renumbers every item; of the lines shown
// only the new item and the one whose number grew a digit are laid out again.
// So too when every line had been laid out, not only those in view.
TEST(NoteLayout, ARenumberingLaysOutOnlyWhatLooksDifferent) {
    for (const bool everyLine : {false, true}) {
        Laid laid(numbered(1, 1000));
        if (everyLine)
            laid.layout.height(true);
        laid.layout.ensureLayout(0, 600);
        laid.layout.resetLayoutCount();
        returnAtopNumbered(laid, 1000);
        laid.layout.ensureLayout(0, 600);
        EXPECT_EQ(laid.layout.layoutCount(), 2) << everyLine;
        // Taken back, the line whose number lost its digit finds its old layout.
        laid.layout.resetLayoutCount();
        returnAtopNumbered(laid, 1000, true);
        EXPECT_EQ(laid.host.storage.string(), numbered(1, 1000));
        laid.layout.ensureLayout(0, 600);
        EXPECT_EQ(laid.layout.layoutCount(), 0) << everyLine;
    }
}

TEST(NoteLayout, OneMoveCrossesAHiddenRun) {
    Laid laid(QStringLiteral("a **bold** c\n# Head\nx"));
    const struct {
        const char* name;
        qsizetype from;
        Move move;
        qsizetype to;
    } cases[] = {
        {"right into the opening run", 2, Move::right, 4},
        {"right over the closing run", 8, Move::right, 10},
        {"left over the closing run", 10, Move::left, 8},
        {"left over the opening run", 4, Move::left, 2},
        {"right from a line's end to the next line", 12, Move::right, 13},
        {"line start", 18, Move::lineStart, 13},
        {"line end", 13, Move::lineEnd, 19},
        {"the document's end", 3, Move::documentEnd, 21},
    };
    for (const auto& c : cases)
        EXPECT_EQ(laid.layout.move(c.from, c.move), c.to) << c.name;
    Laid lines(QStringLiteral("ab\ncd"), false);
    EXPECT_EQ(lines.layout.move(1, Move::down), 4);
    EXPECT_EQ(lines.layout.move(4, Move::up), 1);
}

TEST(NoteLayout, AHitFindsThePositionItsCaretStandsAt) {
    Laid laid(QStringLiteral("plain **bold** end\nשלום **עולם** סוף\n中文的**粗体**和日本語"));
    const QString& text = laid.host.storage.string();
    for (qsizetype p = 0; p <= text.size(); ++p) {
        // Both ends of a hidden run stand at one x.
        if (laid.layout.hiddenRunAround(p) || laid.layout.hiddenRunAround(p - 1) ||
            laid.layout.hiddenRunAround(p + 1))
            continue;
        const QRectF caret = laid.layout.caretRect(p);
        EXPECT_EQ(laid.layout.hitTest(caret.center()), p) << p;
    }
    // Inside a hidden run a hit goes to one of its ends.
    const qsizetype run = text.indexOf(QStringLiteral("**"));
    const qsizetype hit = laid.layout.hitTest(laid.layout.caretRect(run).center());
    EXPECT_TRUE(hit == run || hit == run + 2) << hit;
    EXPECT_EQ(laid.layout.hitTest(QPointF(5, 10000)), text.size());
}

// A picture taller than its line's text grows the line upwards: a hit over the
// picture's upper part belongs to the picture's line, not to the line above.
TEST(NoteLayout, AHitOverATallPictureFindsThePicturesLine) {
    const QString text = QStringLiteral("word ").repeated(40) + QStringLiteral("![](pic)");
    Laid laid(text, false);
    const CMRange picture{text.size() - 8, 8};
    auto cell = std::make_shared<ImageAttachmentCell>(QUrl(QStringLiteral("file:///pic.png")), 0.0);
    QImage image(160, 100, QImage::Format_RGB32);
    image.fill(Qt::red);
    cell->setLoadedImage(image);
    laid.host.storage.beginEditing();
    laid.host.storage.addAttribute(TextAttribute::overlayAttachment,
                                   AttachmentRef{std::make_shared<NoteTextAttachment>(cell)}, picture);
    laid.host.storage.endEditing();
    const auto cells = laid.layout.cells(0);
    ASSERT_EQ(cells.size(), 1u);
    const QRectF frame = cells[0].frame;
    ASSERT_GT(frame.height(), 60);
    ASSERT_GT(frame.top(), 20) << "the picture is not on a later line";
    for (const double y : {frame.top() + 5, frame.center().y(), frame.bottom() - 2}) {
        const qsizetype hit = laid.layout.hitTest(QPointF(frame.center().x(), y));
        EXPECT_GE(hit, picture.location) << y;
        EXPECT_LE(hit, picture.upperBound()) << y;
    }
}

// A wide picture is fitted to its paragraph's lines: in a quote, whose lines
// are indented, it is narrower than in a plain paragraph and stays inside.
TEST(NoteLayout, APictureInAQuoteIsFittedToTheQuotesLines) {
    const auto frameIn = [](std::optional<ParagraphStyle> paragraph) {
        const QString text = QStringLiteral("![](pic)");
        Laid laid(text, false);
        auto cell = std::make_shared<ImageAttachmentCell>(QUrl(QStringLiteral("file:///pic.png")), 10.0);
        QImage image(1000, 500, QImage::Format_RGB32);
        image.fill(Qt::red);
        cell->setLoadedImage(image);
        laid.host.storage.beginEditing();
        laid.host.storage.addAttribute(TextAttribute::overlayAttachment,
                                       AttachmentRef{std::make_shared<NoteTextAttachment>(cell)},
                                       {0, text.size()});
        if (paragraph)
            laid.host.storage.addAttribute(TextAttribute::paragraphStyle, *paragraph, {0, text.size()});
        laid.host.storage.endEditing();
        const auto cells = laid.layout.cells(0);
        return cells.size() == 1 ? cells[0].frame : QRectF();
    };
    EXPECT_EQ(frameIn(std::nullopt).size(), QSizeF(380, 190)) << "the container less both gutters";
    ParagraphStyle plain;
    plain.firstLineHeadIndent = plain.headIndent = 10;
    plain.tailIndent = -10;
    EXPECT_EQ(frameIn(plain).size(), QSizeF(380, 190)) << "lines as wide as the room";
    ParagraphStyle quote = plain;
    quote.textBlocks = {QuoteTextBlock{1, Qt::red, 16}};
    quote.firstLineHeadIndent = quote.headIndent = 50;
    const QRectF quoted = frameIn(quote);
    EXPECT_EQ(quoted.size(), QSizeF(340, 170));
    EXPECT_LE(quoted.right(), 400 - 10);
}

// A code line gets the block's padding above when it starts the block and
// below when it ends it: a line that joins or leaves the block beside it
// changes that, though the line itself is not edited.
TEST(NoteLayout, ACodeLinesPaddingFollowsItsNeighboursJoiningTheBlock) {
    ParagraphStyle code;
    code.textBlocks = {CodeTextBlock{EditorStyle::Code{4, 10, 12, 0, 0, {}, Qt::gray, Qt::gray}, 0}};
    const QString text = QStringLiteral("a\nb\nc\nd");
    const auto heightWith = [&](CMRange before, std::optional<CMRange> edit) {
        Laid laid(text, false);
        laid.host.storage.beginEditing();
        laid.host.storage.addAttribute(TextAttribute::paragraphStyle, code, before);
        laid.host.storage.endEditing();
        laid.layout.height(true);
        if (edit) {
            laid.host.storage.beginEditing();
            laid.host.storage.addAttribute(TextAttribute::paragraphStyle, code, *edit);
            laid.host.storage.endEditing();
        }
        return laid.layout.height(true);
    };
    // "c" joins the block of "a" and "b": "b" no longer ends it, below or above.
    EXPECT_DOUBLE_EQ(heightWith({0, 4}, CMRange{4, 2}), heightWith({0, 6}, std::nullopt));
    EXPECT_DOUBLE_EQ(heightWith({2, 4}, CMRange{0, 2}), heightWith({0, 6}, std::nullopt));
}

// A right-to-left block starts at the right edge, and its left arrow moves forward.
TEST(NoteLayout, ARightToLeftBlockRunsFromTheRight) {
    Laid laid(QStringLiteral("שלום **עולם** סוף\nab"));
    EXPECT_GT(laid.layout.caretRect(0).x(), 200);
    EXPECT_LT(laid.layout.caretRect(18).x(), 10);
    EXPECT_EQ(laid.layout.move(0, Move::left), 1);
    EXPECT_EQ(laid.layout.move(5, Move::left), 7);
}

TEST(NoteLayout, LinesOfEveryScriptTakeTheSameHeight) {
    Laid laid(QStringLiteral("Hx\n啊し僕\n한국어\nשלום"));
    laid.layout.height(true);
    std::vector<double> tops;
    for (qsizetype i = 0; i < laid.layout.blockCount(); ++i) {
        QPointF origin;
        laid.layout.blockLayout(i, &origin);
        tops.push_back(origin.y());
    }
    for (size_t i = 1; i + 1 < tops.size(); ++i)
        EXPECT_DOUBLE_EQ(tops[i + 1] - tops[i], tops[1] - tops[0]) << i;
}

// Pixel probes: hidden markup leaves no ink and no room, the caret is 2 pixels
// wide in its colour, and the selection is painted behind the text.
TEST(NoteLayout, DrawsTextCaretAndSelection) {
    const auto paint = [](Laid& laid, const NoteLayout::Decorations& decorations) {
        QImage image(400, 60, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        laid.layout.draw(&painter, QRectF(0, 0, 400, 60), decorations);
        return image;
    };
    Laid hidden(QStringLiteral("ab **cd**"));
    Laid plain(QStringLiteral("ab cd"));
    const QImage withMarks = paint(hidden, {});
    const QImage without = paint(plain, {});
    // "cd" is bold in one, so compare only the untouched "ab ".
    const int abRight = int(plain.layout.caretRect(3).x());
    EXPECT_EQ(withMarks.copy(0, 0, abRight, 60), without.copy(0, 0, abRight, 60));
    EXPECT_DOUBLE_EQ(hidden.layout.caretRect(5).x(), plain.layout.caretRect(3).x());

    NoteLayout::Decorations decorations;
    decorations.caret = 0;
    decorations.caretColor = QColor(255, 0, 0);
    decorations.selection = {3, 2};
    decorations.selectionBackground = QColor(0, 0, 255);
    const QImage decorated = paint(plain, decorations);
    const QRectF caret = plain.layout.caretRect(0);
    EXPECT_EQ(decorated.pixelColor(int(caret.x()) + 1, int(caret.center().y())), QColor(255, 0, 0));
    const QRectF selectionStart = plain.layout.caretRect(3);
    EXPECT_EQ(decorated.pixelColor(int(selectionStart.x()) + 1, int(selectionStart.top()) + 1),
              QColor(0, 0, 255));
}

// A link to an attached file is drawn as its chip, light and dark: the box of
// the style's file colours standing on the baseline, 3 below the line's top,
// the icon and the name, and none of the link's own text. The stored text stays the link.
TEST(NoteLayout, ALinkToAnAttachedFileIsDrawnAsItsChip) {
    const QString link = QStringLiteral("[paper.pdf](vidur://ntfiles/paper.pdf)");
    const QString text = QStringLiteral("The paper: ") + link + QStringLiteral("\n\nafter");
    const qsizetype at = text.indexOf(link);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const auto style = dark ? EditorStyle::defaultDark() : EditorStyle::defaultLight();
        Laid laid(text, true, style);
        laid.layout.setColors({style->format().controlForeground, style->format().link});
        EXPECT_EQ(laid.host.storage.string(), text);
        const auto cells = laid.layout.cells(0);
        ASSERT_EQ(cells.size(), 1u);
        ASSERT_TRUE(cells[0].file);
        EXPECT_FALSE(cells[0].cell);
        EXPECT_EQ(cells[0].range, (CMRange{at, link.size()}));
        EXPECT_EQ(cells[0].file->url, QUrl(QStringLiteral("file:///files/ntfiles/paper.pdf")));
        const QRectF frame = cells[0].frame;
        EXPECT_EQ(frame.size(), QSizeF(180, 58));
        EXPECT_DOUBLE_EQ(frame.left(), laid.layout.caretRect(at).x())
            << "the chip follows the text before it";
        // The line grows to hold it; the paragraph after starts below it.
        EXPECT_GE(laid.layout.caretRect(text.indexOf(QStringLiteral("after"))).top(), frame.bottom());

        const QColor page = style->editor().background;
        QImage image(400, 160, QImage::Format_ARGB32);
        image.fill(page);
        {
            QPainter painter(&image);
            laid.layout.draw(&painter, QRectF(image.rect()), {});
        }
        const EditorStyle::File& file = style->format().file;
        const QRect chip = QRectF(frame.left(), frame.top() + 3, 180, 55).toRect();
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
                   std::abs(a.blue() - b.blue()) <= 8;
        };
        const auto blend = [&](const QColor& above) {
            const double a = above.alphaF();
            return QColor::fromRgbF(float(page.redF() * (1 - a) + above.redF() * a),
                                    float(page.greenF() * (1 - a) + above.greenF() * a),
                                    float(page.blueF() * (1 - a) + above.blueF() * a));
        };
        const QColor inside = file.background.alpha() ? blend(file.background) : page;
        // Inside, right of the texts: the background; above the box: the page.
        EXPECT_TRUE(near(image.pixelColor(chip.right() - 3, chip.center().y()), inside))
            << image.pixelColor(chip.right() - 3, chip.center().y()).name().toStdString();
        EXPECT_TRUE(near(image.pixelColor(chip.center().x(), chip.top() - 2), page));
        // The top edge: the border's colour when there is one.
        const QColor edge = image.pixelColor(chip.center().x(), chip.top());
        if (file.borderWidth > 0)
            EXPECT_FALSE(near(edge, page)) << edge.name().toStdString();
        else
            EXPECT_TRUE(near(edge, inside)) << edge.name().toStdString();
        const auto count = [&](const QRect& area, auto&& accept) {
            int n = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    n += accept(image.pixelColor(x, y)) ? 1 : 0;
            return n;
        };
        const auto notInside = [&](QColor c) { return !near(c, inside); };
        EXPECT_GT(count(QRect(chip.left() + 8, chip.center().y() - 17, 36, 34), notInside), 50) << "the icon";
        EXPECT_GT(count(QRect(chip.left() + 52, chip.top() + 10, 100, 16), notInside), 20) << "the name";
        // Nothing of the link's text: no ink in the link's colour beside the icon.
        const QRect besideIcon(chip.left() + 50, 0, image.width() - chip.left() - 50, image.height());
        EXPECT_EQ(count(besideIcon, [&](QColor c) { return near(c, style->format().link); }), 0);
    }
}

// Task boxes, list bullets and numbers, a heading's level and a rule are drawn
// in place of their source, light and dark, markup hidden or shown: each in its
// cell's frame, in its own colours, and none of the source's characters.
TEST(NoteLayout, MarkersAreDrawnInPlaceOfTheirSource) {
    const QString text = QStringLiteral("- [ ] open\n- [x] done\n- dot\n\n7. seven\n\n---\n\n## Head");
    for (const bool dark : {false, true})
        for (const bool hide : {true, false}) {
            SCOPED_TRACE(dark ? "dark" : "light");
            SCOPED_TRACE(hide ? "markup hidden" : "markup shown");
            const auto style = dark ? EditorStyle::defaultDark() : EditorStyle::defaultLight();
            Laid laid(text, hide, style);
            laid.layout.setColors({style->format().controlForeground, style->format().link});
            laid.layout.setCellColors({style->format().thematicBreak, style->editor().foreground});
            const QColor page = style->editor().background;
            QImage image(400, int(std::ceil(laid.layout.height(true))) + 10, QImage::Format_ARGB32);
            image.fill(page);
            {
                QPainter painter(&image);
                laid.layout.draw(&painter, QRectF(image.rect()), {});
            }
            const auto distance = [](QColor a, QColor b) {
                return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                 std::abs(a.blue() - b.blue())});
            };
            // The pixels wholly inside the area that the test accepts.
            const auto ink = [&](const QRectF& area, auto&& accept) {
                int n = 0;
                const QRect r =
                    QRect(QPoint(int(std::ceil(area.left())), int(std::ceil(area.top()))),
                          QPoint(int(std::floor(area.right())) - 1, int(std::floor(area.bottom())) - 1))
                        .intersected(image.rect());
                for (int y = r.top(); y <= r.bottom(); ++y)
                    for (int x = r.left(); x <= r.right(); ++x)
                        n += accept(image.pixelColor(x, y)) ? 1 : 0;
                return n;
            };
            const auto inked = [&](QColor c) { return distance(c, page) > 40; };
            const auto like = [&](QColor colour) {
                return [&, colour](QColor c) { return distance(c, colour) <= 40; };
            };
            const auto marker = [&](qsizetype block) {
                const auto markers = laid.layout.markers(block);
                EXPECT_EQ(markers.size(), 1u) << block;
                return markers.empty() ? NoteLayout::CellPlacement{} : markers.front();
            };
            const EditorStyle::Format& format = style->format();

            // The boxes: the right end of the cell, the source's characters gone.
            const auto open = marker(0);
            const auto done = marker(1);
            ASSERT_TRUE(dynamic_cast<const TaskAttachmentCell*>(open.marker.get()));
            EXPECT_EQ(open.range, (CMRange{0, 5})) << "the bullet and the box";
            const double side = std::min(open.line.height(), open.frame.width()) * 0.6;
            for (const auto& task : {open, done}) {
                const QRectF box(task.frame.right() - 1 - side, task.line.center().y() - side / 2, side,
                                 side);
                EXPECT_GT(ink(box, inked), 0) << "the box";
                EXPECT_EQ(ink(QRectF(task.frame.left(), task.line.top(), box.left() - 2 - task.frame.left(),
                                     task.line.height()),
                              inked),
                          0)
                    << "nothing of the source left of the box";
                EXPECT_EQ(ink(QRectF(task.frame.right() + 1, task.line.top(), 3, task.line.height()), inked),
                          0)
                    << "nor right of it, before the space";
            }
            const QRectF openInside(open.frame.right() - 1 - side + 2, open.line.center().y() - side / 2 + 2,
                                    side - 4, side - 4);
            const QRectF doneInside = openInside.translated(0, done.line.top() - open.line.top());
            EXPECT_EQ(ink(openInside, inked), 0) << "an open box is empty";
            EXPECT_GT(ink(doneInside, like(format.task.tickColor)), 0)
                << "a done box shows the tick in its colour";

            // The bullet: a dot in the list's gutter colour right of the cell's middle.
            const auto dot = marker(2);
            ASSERT_TRUE(dynamic_cast<const ListAttachmentCell*>(dot.marker.get()));
            EXPECT_EQ(dot.range, (CMRange{text.indexOf(QStringLiteral("- dot")), 1}));
            const QPointF centre(dot.frame.center().x() + 3, dot.line.center().y());
            EXPECT_GT(ink(QRectF(centre - QPointF(3, 6), QSizeF(6, 12)), like(format.list.gutter.color)), 4)
                << "the dot";
            EXPECT_EQ(
                ink(QRectF(dot.frame.left(), dot.line.top(), dot.frame.width() / 2 - 1, dot.line.height()),
                    inked),
                0)
                << "no hyphen";

            // The number ends at the cell's right edge, in the gutter colour.
            const auto seven = marker(4);
            ASSERT_TRUE(dynamic_cast<const ListAttachmentCell*>(seven.marker.get()));
            const QRectF number(seven.frame.left(), seven.line.top(), seven.frame.width(),
                                seven.line.height());
            EXPECT_GT(ink(number, like(format.list.gutter.color)), 4) << "the number";
            EXPECT_GT(ink(QRectF(number.right() - 4, number.top(), 4, number.height()), inked), 0)
                << "ending at the cell's edge";
            EXPECT_EQ(ink(number, like(format.controlForeground)), 0) << "not the source's colour";

            // The rule: one row of the rule's colour over the cell's width, nothing else on its line.
            const auto rule = marker(6);
            ASSERT_TRUE(dynamic_cast<const ThematicBreakAttachmentCell*>(rule.marker.get()));
            EXPECT_EQ(rule.range.length, 3);
            EXPECT_NEAR(rule.frame.width(), 400 - 2 * rule.frame.left() - 2, 0.5);
            const double y = std::round(rule.frame.top() + (rule.line.height() - 1) / 2);
            const QRectF row(rule.frame.left() + 1, y, rule.frame.width() - 2, 1);
            const int across = ink(row, [](QColor) { return true; });
            EXPECT_GT(across, 390);
            EXPECT_EQ(ink(row, like(format.thematicBreak.color)), across) << "the rule";
            EXPECT_EQ(ink(QRectF(0, rule.line.top(), 400, y - rule.line.top()), inked) +
                          ink(QRectF(0, y + 1, 400, rule.line.bottom() - y - 1), inked),
                      0)
                << "nothing but the rule";

            // The heading's level in the gutter colour, no "#".
            const auto heading = marker(8);
            ASSERT_TRUE(dynamic_cast<const HeadingAttachmentCell*>(heading.marker.get()));
            EXPECT_EQ(heading.range.length, 2);
            EXPECT_GT(ink(QRectF(heading.frame.left(), heading.line.top(), heading.frame.width(),
                                 heading.line.height()),
                          like(format.h1.gutter.color)),
                      4)
                << "H2";
            EXPECT_EQ(ink(QRectF(heading.frame.left(), heading.line.top(), heading.frame.width(),
                                 heading.line.height()),
                          like(format.controlForeground)),
                      0);
        }
}

// A storage with hand-set attributes, laid out without a formatter.
struct Plain {
    explicit Plain(const QString& text) : storage(text), layout(storage) {
        storage.setDefaultAttributes(TextAttributes{{TextAttribute::font, test::baseFont()}});
        layout.setWidth(400);
    }
    QImage paint() {
        QImage image(400, int(std::ceil(layout.height(true))) + 10, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        layout.draw(&painter, QRectF(image.rect()), {});
        return image;
    }
    LvTextStorage storage;
    NoteLayout layout;
};

// Blocks of plain glyphs are drawn from glyphs kept at their second draw: each
// must show what its own layout draws, in the clip's lines, and a block with
// anything besides glyphs must still show that.
TEST(NoteLayout, TextDrawsAsItsBlockLayoutsDraw) {
    const QString text =
        QStringLiteral("plain words that run on and wrap over more than one line of the four hundred points\n"
                       "red bold and italic AVAWAY fffijk in letters of their own\n"
                       "underlined\tand struck\n"
                       "on a background\n"
                       "\u05e9\u05dc\u05d5\u05dd and hello\n"
                       "\u4e2d\u6587 mixed with Latin\n"
                       "x2 raised\n"
                       "the end");
    QFont bold = test::baseFont();
    bold.setBold(true);
    QFont italic = test::baseFont();
    italic.setItalic(true);
    const std::vector<std::pair<CMRange, TextAttributes>> marks{
        {{5, 5}, TextAttributes{{TextAttribute::foregroundColor, QColor(Qt::blue)}}},
        {{84, 3}, TextAttributes{{TextAttribute::foregroundColor, QColor(200, 0, 0)}}},
        {{88, 4}, TextAttributes{{TextAttribute::font, bold}}},
        {{97, 6}, TextAttributes{{TextAttribute::font, italic}}},
        {{104, 13},
         TextAttributes{{TextAttribute::font, italic},
                        {TextAttribute::foregroundColor, QColor(Qt::darkGreen)}}},
        {{142, 10}, TextAttributes{{TextAttribute::underlineStyle, std::int64_t(1)}}},
        {{157, 6}, TextAttributes{{TextAttribute::strikethroughStyle, std::int64_t(1)}}},
        {{169, 10}, TextAttributes{{TextAttribute::backgroundColor, QColor(Qt::yellow)}}},
        {{216, 1}, TextAttributes{{TextAttribute::superscript, std::int64_t(1)}}},
    };
    for (const QRectF& clip : {QRectF(0, 0, 400, 400), QRectF(0, 7.3, 400, 11), QRectF(0, 31.6, 400, 40.2)}) {
        Plain plain(text);
        for (const auto& [range, attributes] : marks)
            plain.storage.addAttributes(attributes, range);
        plain.layout.invalidateAll();
        const auto canvas = [] {
            QImage image(400, 400, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            return image;
        };
        QImage kept = canvas();
        {
            QPainter painter(&kept);
            painter.translate(3, 0.5);
            // Twice: the second draw is from the kept glyphs.
            plain.layout.draw(&painter, clip, {});
            kept.fill(Qt::white);
            plain.layout.draw(&painter, clip, {});
        }
        QImage own = canvas();
        {
            QPainter painter(&own);
            painter.translate(3, 0.5);
            for (qsizetype i = 0; i < plain.layout.blockCount(); ++i) {
                QPointF origin;
                QTextLayout* layout = plain.layout.blockLayout(i, &origin);
                if (origin.y() <= clip.bottom())
                    layout->draw(&painter, origin, {}, clip);
            }
        }
        EXPECT_EQ(kept, own) << clip.y();
    }
}

// A picture that arrives while its line's layout is kept aside by an edit:
// once the edit is undone, the line shows the picture as a fresh layout does,
// whether the picture keeps the room of the one before it or only its width.
TEST(NoteLayout, APictureArrivingWhileItsLineIsKeptAsideShowsAsInAFreshLayout) {
    const QString text = QStringLiteral("before\n![](pic)\nafter");
    const CMRange picture{7, 8};
    const auto filled = [](QSize size, QColor colour) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    };
    for (const QSize arriving : {QSize(160, 100), QSize(160, 40)}) {
        auto cell = std::make_shared<ImageAttachmentCell>(QUrl(QStringLiteral("file:///pic.png")), 0.0);
        cell->setLoadedImage(filled({160, 100}, Qt::red));
        const TextAttributes attached{
            {TextAttribute::overlayAttachment, AttachmentRef{std::make_shared<NoteTextAttachment>(cell)}}};
        Plain edited(text);
        edited.storage.addAttributes(attached, picture);
        edited.storage.didProcessEditing = [&](int, CMRange range, qsizetype change) {
            edited.layout.storageDidProcessEditing(range, change);
        };
        edited.layout.invalidateAll();
        edited.paint();
        edited.paint();
        edited.storage.beginEditing();
        edited.storage.replaceCharacters({picture.upperBound(), 0}, QStringLiteral("z"));
        edited.storage.endEditing();
        cell->setLoadedImage(filled(arriving, Qt::blue));
        edited.layout.invalidateRange(picture);
        edited.storage.beginEditing();
        edited.storage.replaceCharacters({picture.upperBound(), 1}, QString());
        edited.storage.endEditing();
        edited.paint();
        const QImage after = edited.paint();
        Plain fresh(text);
        fresh.storage.addAttributes(attached, picture);
        fresh.layout.invalidateAll();
        EXPECT_TRUE(after == fresh.paint()) << arriving.width();
        EXPECT_EQ(edited.layout.cells(1).front().frame, fresh.layout.cells(1).front().frame)
            << arriving.width();
    }
}

// Each level's bar runs the paragraph's full height where its neighbours carry
// that level too, and stops 4 short where the level begins or ends.
// A draw of a band, as a paint event clips it, shows in the band what a draw
// of the whole note shows there: the markers, boxes and quote bars outside it
// are left out, none inside.
TEST(NoteLayout, ABandDrawsWhatTheWholeDrawShowsInIt) {
    const QString notes[] = {
        QStringLiteral("1. ").repeated(300) + QStringLiteral("end"),
        QString(200, u'>') + QStringLiteral(" end\n\n- [ ] a\n- b\n\n## Head\n\n---\n\n> > two\n> one"),
    };
    for (const QString& note : notes) {
        SCOPED_TRACE(note.left(12).toStdString());
        Laid laid(note);
        laid.layout.setCellColors({{1, Qt::black}, Qt::black});
        const int height = int(std::ceil(laid.layout.height(true))) + 10;
        const auto canvas = [&] {
            QImage image(400, height, QImage::Format_ARGB32);
            image.fill(Qt::white);
            return image;
        };
        QImage whole = canvas();
        {
            QPainter painter(&whole);
            laid.layout.draw(&painter, QRectF(whole.rect()), {});
        }
        for (const QRect band : {QRect(0, 0, 400, 23), QRect(0, height / 2, 400, 41),
                                 QRect(0, height - 30, 400, 30), QRect(100, 20, 150, 61)}) {
            QImage part = canvas();
            {
                QPainter painter(&part);
                painter.setClipRect(band);
                laid.layout.draw(&painter, QRectF(band), {});
            }
            EXPECT_EQ(part.copy(band), whole.copy(band)) << band.y();
            EXPECT_NE(whole.copy(band), canvas().copy(band)) << "something shows in the band";
        }
    }
}

// Runs of list markers take their room in fewer format ranges than one a
// marker (Qt shapes each range apart): where every caret the user can place
// stands, where a hit there lands, where lines start and each cell's frame
// stay what they were with one range a marker (recorded from that layout).
TEST(NoteLayout, MarkersKeepTheirRoomCaretsAndLines) {
    const auto where = [](NoteLayout& layout) {
        QString d;
        layout.height(true);
        for (qsizetype i = 0; i < layout.blockCount(); ++i) {
            const QTextLayout* laid = layout.blockLayout(i);
            d += QStringLiteral("|lines");
            for (int l = 0; l < laid->lineCount(); ++l)
                d += QStringLiteral(" %1").arg(laid->lineAt(l).textStart());
            for (const auto& cells : {layout.markers(i), layout.cells(i)})
                for (const auto& cell : cells)
                    d += QStringLiteral(" %1:%2,%3,%4")
                             .arg(cell.range.location)
                             .arg(cell.frame.x())
                             .arg(cell.frame.y())
                             .arg(cell.frame.width());
        }
        d += QStringLiteral("|carets");
        const qsizetype length = layout.blockRange(layout.blockCount() - 1).upperBound();
        for (qsizetype p = 0; p <= length; ++p) {
            if (layout.hiddenRunAround(p))
                continue;
            const QRectF caret = layout.caretRect(p);
            d += QStringLiteral(" %1:%2,%3").arg(p).arg(caret.x()).arg(caret.y());
            if (const qsizetype hit = layout.hitTest(caret.center()); hit != p)
                d += QStringLiteral(">%1").arg(hit);
        }
        return d;
    };
    const struct {
        const char* name;
        QString text;
        double width;
        const char* expected;
    } cases[] = {
        {"nested numbers", QStringLiteral("1. ").repeated(12) + QStringLiteral("end"), 170,
         "|lines 0 15 27 36 0:0,-5.35938,21.9688 3:28,-5.35938,21.9688 6:56,-5.35938,21.9688 "
         "9:84,-5.35938,21.9688 12:112,-5.35938,21.9688 15:28,17.6406,21.9688 "
         "18:56,17.6406,21.9688 21:84,17.6406,21.9688 24:112,17.6406,21.9688 "
         "27:28,40.6406,21.9688 30:56,40.6406,21.9688 33:84,40.6406,21.9688|carets 0:0,0 "
         "2:21.9688,0 3:28,0 5:49.9688,0 6:56,0 8:77.9688,0 9:84,0 11:105.969,0 12:112,0 "
         "14:133.969,0 15:28,23 17:49.9688,23 18:56,23 20:77.9688,23 21:84,23 23:105.969,23 "
         "24:112,23 26:133.969,23 27:28,46 29:49.9688,46 30:56,46 32:77.9688,46 33:84,46 "
         "35:105.969,46 36:28,69 37:39.6875,69 38:51.7188,69 39:63.7656,69"},
        {"nested numbers, wide", QStringLiteral("1. ").repeated(12) + QStringLiteral("end"), 400,
         "|lines 0 0:0,-5.35938,21.9688 3:28,-5.35938,21.9688 6:56,-5.35938,21.9688 "
         "9:84,-5.35938,21.9688 12:112,-5.35938,21.9688 15:140,-5.35938,21.9688 "
         "18:168,-5.35938,21.9688 21:196,-5.35938,21.9688 24:224,-5.35938,21.9688 "
         "27:252,-5.35938,21.9688 30:280,-5.35938,21.9688 33:308,-5.35938,21.9688|carets 0:0,0 "
         "2:21.9688,0 3:28,0 5:49.9688,0 6:56,0 8:77.9688,0 9:84,0 11:105.969,0 12:112,0 "
         "14:133.969,0 15:140,0 17:161.969,0 18:168,0 20:189.969,0 21:196,0 23:217.969,0 24:224,0 "
         "26:245.969,0 27:252,0 29:273.969,0 30:280,0 32:301.969,0 33:308,0 35:329.969,0 36:336,0 "
         "37:347.688,0 38:359.719,0 39:371.766,0"},
        {"nested numbers, a line narrower than a marker",
         QStringLiteral("1. ").repeated(4) + QStringLiteral("end"), 15,
         "|lines 0 1 3 4 6 7 9 10 12 13 14 0:0,-5.35938,21.9688 3:28,40.6406,21.9688 "
         "6:28,86.6406,21.9688 9:28,132.641,21.9688|carets 0:0,0 2:28,23 3:28,46 5:28,69 6:28,92 "
         "8:28,115 9:28,138 11:28,161 12:28,184 13:28,207 14:28,230 15:29,230>14"},
        {"nested bullets", QStringLiteral("- ").repeated(12) + QStringLiteral("end"), 130,
         "|lines 0 6 10 14 18 22 0:0,-5.35938,21.9688 2:28,-5.35938,21.9688 4:56,-5.35938,21.9688 "
         "6:28,17.6406,21.9688 8:56,17.6406,21.9688 10:28,40.6406,21.9688 12:56,40.6406,21.9688 "
         "14:28,63.6406,21.9688 16:56,63.6406,21.9688 18:28,86.6406,21.9688 20:56,86.6406,21.9688 "
         "22:28,109.641,21.9688|carets 0:0,0 1:21.9688,0 2:28,0 3:49.9688,0 4:56,0 5:77.9688,0 "
         "6:28,23 7:49.9688,23 8:56,23 9:77.9688,23 10:28,46 11:49.9688,46 12:56,46 13:77.9688,46 "
         "14:28,69 15:49.9688,69 16:56,69 17:77.9688,69 18:28,92 19:49.9688,92 20:56,92 "
         "21:77.9688,92 22:28,115 23:49.9688,115 24:56,115 25:67.6875,115 26:79.7188,115 "
         "27:91.7656,115"},
        {"nested numbers of three characters", QStringLiteral("10. ").repeated(8) + QStringLiteral("end"),
         130,
         "|lines 0 12 20 28 0:0,-5.35938,21.9688 4:28,-5.35938,21.9688 8:56,-5.35938,21.9688 "
         "12:28,17.6406,21.9688 16:56,17.6406,21.9688 20:28,40.6406,21.9688 24:56,40.6406,21.9688 "
         "28:28,63.6406,21.9688|carets 0:0,0 3:21.9688,0 4:28,0 7:49.9688,0 8:56,0 11:77.9688,0 "
         "12:28,23 15:49.9688,23 16:56,23 19:77.9688,23 20:28,46 23:49.9688,46 24:56,46 "
         "27:77.9688,46 28:28,69 31:49.9688,69 32:56,69 33:67.6875,69 34:79.7188,69 35:91.7656,69"},
        {"nested tasks", QStringLiteral("- [ ] ").repeated(6) + QStringLiteral("end"), 130,
         "|lines 0 18 30 36 0:0,-5.35938,21.9688|carets 0:0,0 5:21.9688,0 6:28,0 7:34.8438,0 "
         "8:40.875,0 9:48.2813,0 10:54.3125,0 11:61.7188,0 12:67.75,0 13:74.5938,0 14:80.625,0 "
         "15:88.0313,0 16:94.0625,0 17:101.469,0 18:28,23 19:34.8438,23 20:40.875,23 "
         "21:48.2813,23 22:54.3125,23 23:61.7188,23 24:67.75,23 25:74.5938,23 26:80.625,23 "
         "27:88.0313,23 28:94.0625,23 29:101.469,23 30:28,46 31:34.8438,46 32:40.875,46 "
         "33:48.2813,46 34:54.3125,46 35:61.7188,46 36:28,69 37:39.6875,69 38:51.7188,69 "
         "39:63.7656,69"},
        {"numbers and bullets", QStringLiteral("1. - ").repeated(5) + QStringLiteral("end"), 130,
         "|lines 0 8 13 18 23 0:0,-5.35938,21.9688 3:28,-5.35938,21.9688 5:56,-5.35938,21.9688 "
         "8:28,17.6406,21.9688 10:56,17.6406,21.9688 13:28,40.6406,21.9688 15:56,40.6406,21.9688 "
         "18:28,63.6406,21.9688 20:56,63.6406,21.9688 23:28,86.6406,21.9688|carets 0:0,0 "
         "2:21.9688,0 3:28,0 4:49.9688,0 5:56,0 7:77.9688,0 8:28,23 9:49.9688,23 10:56,23 "
         "12:77.9688,23 13:28,46 14:49.9688,46 15:56,46 17:77.9688,46 18:28,69 19:49.9688,69 "
         "20:56,69 22:77.9688,69 23:28,92 24:49.9688,92 25:56,92 26:67.6875,92 27:79.7188,92 "
         "28:91.7656,92"},
        {"a heading in nested lists", QStringLiteral("1. 1. - - # Head line"), 130,
         "|lines 0 8 10 13 17 0:0,-5.35938,21.9688 3:28,-5.35938,21.9688 6:56,-5.35938,21.9688 "
         "8:28,17.6406,21.9688 10:28,37.5625,17.2031|carets 0:0,0 2:21.9688,0 3:28,0 5:49.9688,0 "
         "6:56,0 7:77.9688,0 8:28,23 9:49.9688,23 10:28,46 11:45.2031,46 12:56,46 13:28,86 "
         "14:48.9063,86 15:69.7344,86 16:91.3125,86 17:28,126 18:37.4375,126 19:46.875,126 "
         "20:68.4219,126 21:89.3281,126"},
        {"nested numbers in a quote", QStringLiteral("> 1. 1. 1. 1. 1. end\n> 1. 1. two"), 130,
         "|lines 0 8 17 0:21.9688,-5.35938,6.03125 2:28,-5.35938,21.9688 5:56,-5.35938,21.9688 "
         "8:21.9688,17.6406,21.9688 11:49.9688,17.6406,21.9688 14:77.9688,17.6406,21.9688|lines 0 "
         "8 21:21.9688,63.6406,6.03125 23:28,63.6406,21.9688 26:56,63.6406,21.9688|carets "
         "0:21.9688,0 4:49.9688,0 5:56,0 7:77.9688,0 8:21.9688,23 10:43.9375,23 11:49.9688,23 "
         "13:71.9375,23 14:77.9688,23 16:99.9375,23 17:21.9688,46 18:33.6563,46 19:45.6875,46 "
         "20:57.7344,46 21:21.9688,69 25:49.9688,69 26:56,69 28:77.9688,69 29:21.9688,92 "
         "30:29.4063,92 31:44.9375,92 32:56.5469,92"},
        {"inline code after nested numbers", QStringLiteral("1. 1. 1. `code` 1. end"), 130,
         "|lines 0 9 16 0:0,-5.35938,21.9688 3:28,-5.35938,21.9688 6:56,-5.35938,21.9688|carets "
         "0:0,0 2:21.9688,0 3:28,0 5:49.9688,0 6:56,0 8:77.9688,0 9:28,23 10:32,23 11:43.4375,23 "
         "12:54.875,23 13:66.3125,23 14:81.75,23>15 15:81.75,23 16:28,46 17:40.0781,46 "
         "18:46.1094,46 19:52.1406,46 20:63.8281,46 21:75.8594,46 22:87.9063,46"},
        {"two spaces after the numbers", QStringLiteral("1. 1.  1.  end"), 130,
         "|lines 0 11 0:0,-5.35938,21.9688 3:28,-5.35938,21.9688 "
         "7:62.0313,-5.35938,21.9688|carets 0:0,0 2:21.9688,0 3:28,0 5:49.9688,0 6:56,0 "
         "7:62.0313,0 9:84,0>10 10:90.0313,0 11:28,23 12:39.6875,23 13:51.7188,23 14:63.7656,23"},
        {"a long word after nested numbers", QStringLiteral("1. 1. 1. ") + QString(60, u'w'), 130,
         "|lines 0 9 13 17 21 25 29 33 37 41 45 49 53 57 61 65 0:0,-5.35938,21.9688 "
         "3:28,-5.35938,21.9688 6:56,-5.35938,21.9688|carets 0:0,0 2:21.9688,0 3:28,0 5:49.9688,0 "
         "6:56,0 8:77.9688,0 9:28,23 10:43.5313,23 11:59.0625,23 12:74.5938,23 13:28,46 "
         "14:43.5313,46 15:59.0625,46 16:74.5938,46 17:28,69 18:43.5313,69 19:59.0625,69 "
         "20:74.5938,69 21:28,92 22:43.5313,92 23:59.0625,92 24:74.5938,92 25:28,115 "
         "26:43.5313,115 27:59.0625,115 28:74.5938,115 29:28,138 30:43.5313,138 31:59.0625,138 "
         "32:74.5938,138 33:28,161 34:43.5313,161 35:59.0625,161 36:74.5938,161 37:28,184 "
         "38:43.5313,184 39:59.0625,184 40:74.5938,184 41:28,207 42:43.5313,207 43:59.0625,207 "
         "44:74.5938,207 45:28,230 46:43.5313,230 47:59.0625,230 48:74.5938,230 49:28,253 "
         "50:43.5313,253 51:59.0625,253 52:74.5938,253 53:28,276 54:43.5313,276 55:59.0625,276 "
         "56:74.5938,276 57:28,299 58:43.5313,299 59:59.0625,299 60:74.5938,299 61:28,322 "
         "62:43.5313,322 63:59.0625,322 64:74.5938,322 65:28,345 66:43.5313,345 67:59.0625,345 "
         "68:74.5938,345 69:90.125,345"},
    };
    for (const auto& c : cases) {
        Laid laid(c.text);
        laid.layout.setWidth(c.width);
        EXPECT_EQ(where(laid.layout).toStdString(), c.expected) << c.name;
    }
}

TEST(NoteLayout, QuoteBarsJoinAcrossParagraphsOfTheirLevel) {
    const struct {
        const char* name;
        std::vector<int> levels; // per line; the line tested is the second
        double gutter;
        std::vector<std::array<double, 3>> bars; // x, top inset, bottom inset
    } cases[] = {
        {"alone between plain lines", {0, 1, 0}, 16, {{13.5, 4, 4}}},
        {"first of three", {1, 1, 1}, 16, {{13.5, 0, 0}}},
        {"the start of a quote", {0, 1, 1}, 16, {{13.5, 4, 0}}},
        {"the end of a quote", {1, 1, 0}, 16, {{13.5, 0, 4}}},
        {"level two between level one", {1, 2, 1}, 16, {{13.5, 0, 0}, {29.5, 4, 4}}},
        {"level three", {0, 3, 0}, 16, {{13.5, 4, 4}, {29.5, 4, 4}, {45.5, 4, 4}}},
        {"no quote", {1, 0, 1}, 16, {}},
    };
    EXPECT_EQ(QuoteTextBlock{}.color, QColor(Qt::transparent)) << "a block's bars are clear until coloured";
    for (const auto& c : cases) {
        Plain plain(QStringLiteral("one\ntwo\nthree"));
        for (size_t line = 0; line < c.levels.size(); ++line) {
            if (c.levels[line] == 0)
                continue;
            ParagraphStyle paragraph;
            paragraph.textBlocks = {QuoteTextBlock{c.levels[line], Qt::red, c.gutter}};
            // Each paragraph with its line feed.
            static const CMRange lines[] = {{0, 4}, {4, 4}, {8, 5}};
            plain.storage.addAttribute(TextAttribute::paragraphStyle, paragraph, lines[line]);
        }
        plain.layout.invalidateAll();
        QPointF origin;
        const QTextLayout* block = plain.layout.blockLayout(1, &origin);
        const double height = block->lineAt(0).height();
        const auto bars = plain.layout.quoteBars(1);
        ASSERT_EQ(bars.size(), c.bars.size()) << c.name;
        for (size_t i = 0; i < bars.size(); ++i) {
            const auto [x, top, bottom] = c.bars[i];
            EXPECT_EQ(bars[i].rect, QRectF(x, origin.y() + top, 3, height - top - bottom))
                << c.name << " bar " << i;
            EXPECT_EQ(bars[i].color, QColor(Qt::red)) << c.name;
        }
    }
    // Drawn: the bar's colour in its middle, none beside it.
    Plain plain(QStringLiteral("quoted"));
    ParagraphStyle paragraph;
    paragraph.textBlocks = {QuoteTextBlock{1, Qt::red, 16}};
    paragraph.firstLineHeadIndent = paragraph.headIndent = 40; // the text clear of the bar
    plain.storage.addAttribute(TextAttribute::paragraphStyle, paragraph, {0, 6});
    plain.layout.invalidateAll();
    const QImage image = plain.paint();
    const QRectF bar = plain.layout.quoteBars(0).at(0).rect;
    EXPECT_EQ(image.pixelColor(bar.center().toPoint()), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(QPoint(int(bar.right()) + 2, int(bar.center().y()))), QColor(Qt::white));
}

// An equation number "(12)" sits at the paragraph's right edge, centred on the
// formula's first line, drawn once; the lines leave its width + 5 on both sides.
TEST(NoteLayout, EquationNumbersStandAtTheRightEdgeAndKeepTheFormulaCentred) {
    Plain plain(QStringLiteral("intro\nformula\nsecond line\nafter"));
    QFont font = test::baseFont();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    const MathNumberTextBlock number{12, Qt::red, font};
    EXPECT_EQ(number.numberString(), "(12)");
    EXPECT_DOUBLE_EQ(number.padding(), QFontMetricsF(font).horizontalAdvance(QStringLiteral("(12)")) + 5);
    ParagraphStyle paragraph;
    paragraph.alignment = Qt::AlignHCenter;
    paragraph.textBlocks = {number};
    plain.storage.addAttribute(TextAttribute::paragraphStyle, paragraph, {6, 20});
    plain.layout.invalidateAll();

    EXPECT_FALSE(plain.layout.mathNumber(0));
    EXPECT_FALSE(plain.layout.mathNumber(2)) << "the formula's later lines draw no number";
    EXPECT_FALSE(plain.layout.mathNumber(3));
    const auto drawn = plain.layout.mathNumber(1);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->text, "(12)");
    EXPECT_EQ(drawn->color, QColor(Qt::red));
    EXPECT_EQ(drawn->rect.right(), 400);
    QPointF origin;
    const QTextLayout* block = plain.layout.blockLayout(1, &origin);
    EXPECT_NEAR(drawn->rect.center().y(), origin.y() + block->lineAt(0).height() / 2, 0.01);
    // Centred between equal insets.
    const QTextLine line = block->lineAt(0);
    EXPECT_NEAR(line.x(), number.padding(), 0.01);
    EXPECT_NEAR(line.width(), 400 - 2 * number.padding(), 0.01);

    const QImage image = plain.paint();
    bool red = false;
    for (int x = int(drawn->rect.left()); x < 400 && !red; ++x)
        for (int y = int(drawn->rect.top()); y < int(drawn->rect.bottom()) && !red; ++y)
            red = image.pixelColor(x, y).red() > 200 && image.pixelColor(x, y).green() < 100;
    EXPECT_TRUE(red) << "the number is drawn";

    // In a narrow line (a card in the item panel) the number keeps its room on its
    // own side only: the formula gets the rest of the line.
    plain.layout.setWidth(5 * number.padding());
    const QTextLine narrow = plain.layout.blockLayout(1, &origin)->lineAt(0);
    EXPECT_NEAR(narrow.x(), 0, 0.01);
    EXPECT_NEAR(narrow.width(), 4 * number.padding(), 0.01);
    EXPECT_EQ(plain.layout.mathNumber(1)->rect.right(), 5 * number.padding());
}

// Inline code's pieces: a rounded left end, a square centre and a rounded right
// end that meet without a gap, the margin kept outside; a wrapped centre gets a
// piece on each line; the wavy line is drawn for 0x11 and with 0x31 too.
TEST(NoteLayout, DrawsRoundedBackgroundsAndWavyUnderlines) {
    using Part = RoundedBackgroundStyle::Part;
    const auto mark = [](LvTextStorage& storage, CMRange range, Part part, std::int64_t underline) {
        RoundedBackgroundStyle style;
        style.part = part;
        storage.addAttributes(TextAttributes{{TextAttribute::underlineStyle, underline},
                                             {TextAttribute::underlineColor, QColor(Qt::green)},
                                             {TextAttribute::roundedBgStyle, style}},
                              range);
    };
    Plain plain(QStringLiteral("ab code cd"));
    mark(plain.storage, {3, 1}, Part::left, underlineRoundedBackground);
    mark(plain.storage, {4, 2}, Part::center, underlineRoundedBackground);
    mark(plain.storage, {6, 1}, Part::right, underlineRoundedBackground);
    plain.layout.invalidateAll();
    auto pieces = plain.layout.roundedBackgrounds(0);
    ASSERT_EQ(pieces.size(), 3u);
    std::sort(pieces.begin(), pieces.end(),
              [](const auto& a, const auto& b) { return a.rect.x() < b.rect.x(); });
    // Room of padding and margin (3 + 2) before the code and after it; the
    // background takes the padding.
    Plain bare(QStringLiteral("ab code cd"));
    const auto advance = [](NoteLayout& layout, qsizetype at) {
        return layout.caretRect(at + 1).x() - layout.caretRect(at).x();
    };
    EXPECT_NEAR(advance(plain.layout, 2), advance(bare.layout, 2) + 5, 0.01);
    EXPECT_NEAR(advance(plain.layout, 6), advance(bare.layout, 6) + 5, 0.01);
    EXPECT_NEAR(advance(plain.layout, 4), advance(bare.layout, 4), 0.01);
    const QRectF caretAtC = plain.layout.caretRect(3);
    EXPECT_EQ(pieces[0].rect.left(), std::round(caretAtC.x() - 3));
    EXPECT_EQ(pieces[2].rect.right(), std::round(plain.layout.caretRect(7).x() - 2));
    EXPECT_EQ(pieces[0].radii, (std::array<double, 4>{4, 0, 0, 4}));
    EXPECT_EQ(pieces[0].rect.right(), pieces[1].rect.left());
    EXPECT_EQ(pieces[1].radii, (std::array<double, 4>{}));
    EXPECT_EQ(pieces[1].rect.right(), pieces[2].rect.left());
    EXPECT_EQ(pieces[2].radii, (std::array<double, 4>{0, 4, 4, 0}));
    EXPECT_EQ(pieces[1].fill, QColor(Qt::green));
    EXPECT_TRUE(plain.layout.wavyUnderlines(0).empty());
    const QImage image = plain.paint();
    EXPECT_EQ(image.pixelColor(QPointF(pieces[1].rect.center().x(), pieces[1].rect.top() + 1).toPoint()),
              QColor(Qt::green));
    // The rounded corner leaves the very corner unfilled.
    EXPECT_NE(image.pixelColor(pieces[0].rect.topLeft().toPoint()), QColor(Qt::green));

    // A centre wrapped over two lines: a square piece on each.
    Plain wrapped(QStringLiteral("word word word word word"));
    wrapped.layout.setWidth(60);
    mark(wrapped.storage, {0, 24}, Part::center, underlineRoundedBackground);
    wrapped.layout.invalidateAll();
    EXPECT_GE(wrapped.layout.roundedBackgrounds(0).size(), 2u);

    const struct {
        std::int64_t underline;
        size_t backgrounds, waves;
    } styles[] = {{0x21, 1, 0}, {0x11, 0, 1}, {0x31, 1, 1}, {0x20, 0, 0}, {0x01, 0, 0}};
    for (const auto& c : styles) {
        Plain one(QStringLiteral("a wavy b"));
        mark(one.storage, {2, 4}, Part::round, c.underline);
        one.layout.invalidateAll();
        EXPECT_EQ(one.layout.roundedBackgrounds(0).size(), c.backgrounds) << c.underline;
        const auto waves = one.layout.wavyUnderlines(0);
        ASSERT_EQ(waves.size(), c.waves) << c.underline;
        if (waves.empty())
            continue;
        const QPolygonF& path = waves[0].path;
        ASSERT_GE(path.size(), 3);
        EXPECT_DOUBLE_EQ(path[1].x() - path[0].x(), 3);
        EXPECT_DOUBLE_EQ(path[1].y() - path[0].y(), 2.5);
        EXPECT_DOUBLE_EQ(path[2].y(), path[0].y());
        EXPECT_EQ(waves[0].color, QColor(Qt::green));
    }
}

// Inline code styled by the formatter: its first and last styled characters
// get room of the style's padding + margin outside them, a one-character span
// on both sides, its centre none. The room before belongs to the character
// before the code (the backtick, hidden or not), so it stays on the code's line
// when the line wraps there. No characters are added; the background's left
// end starts a margin inside the room (a round piece fills it), and every piece
// has its line's height. Shown, the backticks are part of the code.
TEST(NoteLayout, InlineCodeGetsRoomAtItsEnds) {
    const auto advance = [](NoteLayout& layout, qsizetype at) {
        return layout.caretRect(at + 1).x() - layout.caretRect(at).x();
    };
    // A hidden character has no width of its own.
    const auto natural = [](Laid& laid, qsizetype at) {
        if (laid.layout.displayText(0).at(at) == wj)
            return 0.0;
        const TextAttributes attributes = laid.host.storage.storedAttributesAt(at);
        return QFontMetricsF(attributes.font() ? *attributes.font() : test::baseFont())
            .horizontalAdvance(laid.host.storage.string().at(at));
    };
    const struct {
        const char* name;
        QString text;
        bool hide;
        CMRange styled; // the characters with a rounded background
        size_t pieces;
    } cases[] = {
        {"one character, round", QStringLiteral("a `x` b"), true, {3, 1}, 1},
        {"left, centre and right", QStringLiteral("a `code` b"), true, {3, 4}, 3},
        {"left and right alone", QStringLiteral("a `ab` b"), true, {3, 2}, 2},
        {"backticks shown with the code", QStringLiteral("a `x` b"), false, {2, 3}, 3},
    };
    for (const auto& c : cases) {
        Laid laid(c.text, c.hide);
        EXPECT_EQ(laid.layout.displayText(0).size(), c.text.size()) << c.name;
        // The style's padding and margin (the light style's, not the defaults).
        // Kept: the style points into the set.
        const TextAttributes styledSet = laid.host.storage.storedAttributesAt(c.styled.location);
        const auto* style = styledSet.get<RoundedBackgroundStyle>(TextAttribute::roundedBgStyle);
        ASSERT_TRUE(style) << c.name;
        const double room = style->padding + style->margin;
        ASSERT_GT(room, 0) << c.name;
        // A round piece fills its room; the others keep the margin outside.
        const double inset = style->part == RoundedBackgroundStyle::Part::round ? 0 : style->margin;
        const qsizetype before = c.styled.location - 1;
        const qsizetype last = c.styled.upperBound() - 1;
        EXPECT_NEAR(advance(laid.layout, before), natural(laid, before) + room, 0.01)
            << c.name << ": room before";
        EXPECT_NEAR(advance(laid.layout, last), natural(laid, last) + room, 0.01) << c.name << ": room after";
        for (qsizetype i = c.styled.location; i < last; ++i)
            EXPECT_NEAR(advance(laid.layout, i), natural(laid, i), 0.01) << c.name << ": inside at " << i;
        EXPECT_NEAR(advance(laid.layout, last + 1), natural(laid, last + 1), 0.01)
            << c.name << ": the character after gains nothing";
        const auto pieces = laid.layout.roundedBackgrounds(0);
        ASSERT_EQ(pieces.size(), c.pieces) << c.name;
        const double leftmost =
            std::min_element(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) {
                return a.rect.left() < b.rect.left();
            })->rect.left();
        EXPECT_EQ(leftmost, std::round(laid.layout.caretRect(c.styled.location).x() - room + inset))
            << c.name;
        // Every piece, the room's included, spans its line's height on whole points.
        const QRectF line = laid.layout.caretRect(c.styled.location);
        for (const auto& piece : pieces) {
            EXPECT_EQ(piece.rect.top(), std::ceil(line.top())) << c.name;
            EXPECT_EQ(piece.rect.height(), std::floor(line.height())) << c.name;
        }
    }

    // Wrapped before the code: the room comes along to the code's line.
    const QString text = QStringLiteral("words words words `code` end");
    Laid wrapped(text, true);
    wrapped.layout.setWidth(
        QFontMetricsF(test::baseFont()).horizontalAdvance(QStringLiteral("words words words c")));
    const qsizetype code = text.indexOf(u'`') + 1;
    const QRectF atCode = wrapped.layout.caretRect(code);
    const QRectF lineStart = wrapped.layout.caretRect(code - 1);
    ASSERT_GT(atCode.top(), wrapped.layout.caretRect(0).top()) << "the code starts the second line";
    EXPECT_DOUBLE_EQ(lineStart.top(), atCode.top());
    const TextAttributes codeSet = wrapped.host.storage.storedAttributesAt(code);
    const auto* style = codeSet.get<RoundedBackgroundStyle>(TextAttribute::roundedBgStyle);
    ASSERT_TRUE(style);
    EXPECT_NEAR(atCode.x() - lineStart.x(), style->padding + style->margin, 0.01);
}

} // namespace
} // namespace lv
