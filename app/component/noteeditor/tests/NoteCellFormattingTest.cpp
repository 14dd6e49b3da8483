// Formulas, images, GIFs and code blocks through the formatter, headless over
// the real pipeline, bridge and highlighter; then drawn by the note text view
// on the offscreen platform, light and dark.
#include "app/component/noteeditor/CodeHighlighter.h"
#include "app/component/noteeditor/NoteEditorTextView.h"
#include "app/component/noteeditor/NoteExportResources.h"
#include "app/component/noteeditor/NoteJSBridge.h"
#include "app/component/noteeditor/cache/MathJaxDataLoader.h"
#include "app/component/noteeditor/cells/GifAttachmentCell.h"
#include "app/component/noteeditor/tests/FormatterTestSupport.h"
#include "app/component/tests/ComponentTestSupport.h"
#include "lib/prefs/UIThemeManager.h"
#include "lib/util/gui/ColorHelpers.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace lv {
namespace {

using A = TextAttribute;

// A text view without widgets that records what the formatter asks of it.
class CellHost : public MarkdownFormatter::TextView {
public:
    // Styles the text during construction. The setDocument call comes last and covers the whole
    // text, so the first styling already finds the pipeline, the theme, the view and the style in
    // place. The pipeline and the highlighter are not owned: the tests declare them before the
    // host so that they outlive it.
    CellHost(const QString& text, NoteImagePipeline& pipeline, CodeHighlighter* highlighter = nullptr,
             bool editable = true)
        : storage(text), editable(editable) {
        paragraph.lineHeightMultiple = 1.2;
        formatter.setImagePipeline(&pipeline);
        formatter.setCodeHighlighter(highlighter);
        // An empty theme name stands for no highlighting, so a host built without a highlighter
        // shows its code in the plain colour.
        formatter.codeTheme = highlighter ? QStringLiteral("tomorrow") : QString();
        formatter.setTextView(this);
        formatter.setStyle(EditorStyle::defaultLight(), test::baseFont(), QStringLiteral("Menlo"));
        formatter.setDocument(std::make_unique<CMDocument>(text), {0, text.size()});
    }
    LvTextStorage& textStorage() override { return storage; }
    bool hideControlCharacter() const override { return true; }
    std::optional<ParagraphStyle> defaultParagraphStyle() const override { return paragraph; }
    bool isEditable() const override { return editable; }
    CMRange selectedRange() const override { return selection; }
    // There is no layout to redo, so the range is just kept for the tests to look at.
    void invalidateLayout(CMRange range) override { invalidated.push_back(range); }

    // Stores the new selection before telling the formatter, so that selectedRange() already
    // agrees with the range passed in, as it would in a real view.
    void select(CMRange range) {
        const CMRange before = selection;
        selection = range;
        formatter.selectionDidChange(before, range);
    }
    // Gives null both when there is no attachment and when its cell is of another kind. The tests
    // read null as "the source is shown" and anything else as "a picture stands here", even if
    // that picture has not loaded yet.
    std::shared_ptr<const ImageAttachmentCell> cellAt(qsizetype at) const {
        const auto attachment = storage.attributesAt(at).overlayAttachment();
        return attachment ? std::dynamic_pointer_cast<const ImageAttachmentCell>(attachment->cell())
                          : nullptr;
    }
    // Returns a copy, because the pointer leads into attributes that live only as long as this
    // call.
    std::optional<ParagraphStyle> paragraphAt(qsizetype at) const {
        const TextAttributes attributes = storage.attributesAt(at);
        const ParagraphStyle* style = attributes.paragraphStyle();
        return style ? std::optional(*style) : std::nullopt;
    }
    // Returns an invalid colour when none is set, which differs from the plain text colour the
    // tests compare with.
    QColor colourAt(qsizetype at) const {
        const TextAttributes attributes = storage.attributesAt(at);
        return attributes.foregroundColor() ? *attributes.foregroundColor() : QColor();
    }

    // Declared before the formatter and so destroyed after it: the formatter holds a pointer to
    // this host and reaches the text through it.
    LvTextStorage storage;
    MarkdownFormatter formatter;
    ParagraphStyle paragraph;
    bool editable;
    CMRange selection;
    std::vector<CMRange> invalidated;
};

// The MathJax loader wraps the default one, so a single pipeline serves formula addresses as well
// as image files. Each call builds a new pipeline, so tests share no loaded pictures through it.
std::unique_ptr<NoteImagePipeline> memoryPipeline() {
    return std::make_unique<NoteImagePipeline>(NoteImagePipeline::Configuration{
        std::make_shared<MathJaxDataLoader>(std::make_shared<NoteDefaultDataLoader>()), nullptr});
}

// PNG is lossless, so the drawing test can compare a pixel with the fill colour exactly. The
// format is named outright and doesn't depend on the file name.
QString writeImage(const QTemporaryDir& dir, const QString& name, QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// The caller picks the name, which lets a test use an extension in capitals. QFile::copy doesn't
// overwrite, so a name can be used once per folder.
QString copyBall(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(QFile::copy(QStringLiteral(LV_NOTE_TEST_IMAGES "/ball.gif"), path));
    return path;
}

QString fileLink(const QString& path) {
    return QUrl::fromLocalFile(path).toString();
}

TEST(NoteCellFormatting, FormulasGetPicturesSizedAndColouredLikeTheirText) {
    auto pipeline = memoryPipeline();
    // One text with four kinds of formula: inline in a heading, display on its own lines, inline
    // in plain text, and a display formula of blanks.
    const QString text = QStringLiteral("## Head $x^2$\n\n$$\n\\int f\n$$\nafter $a$\n\n$$ \n $$\n");
    CellHost host(text, *pipeline);
    const EditorStyle& style = *EditorStyle::defaultLight();

    // Inline math in a level-2 heading: the heading's size and colour.
    const auto inlineCell = host.cellAt(text.indexOf(u'$'));
    ASSERT_TRUE(inlineCell);
    // A formula's picture is asked for by an address whose query carries the source, the kind, the
    // size and the colour. Reading the query back shows what the renderer is asked to draw,
    // without waiting for the drawing.
    const QUrlQuery inlineQuery(*inlineCell->url);
    EXPECT_EQ(inlineCell->url->scheme(), "math");
    // Characters such as "^" may be percent-encoded in the address, so the value is decoded before
    // it is compared with the source.
    EXPECT_EQ(inlineQuery.queryItemValue("input", QUrl::FullyDecoded), "x^2");
    EXPECT_EQ(inlineQuery.queryItemValue("inline"), "true");
    const double headingSize =
        host.formatter.font(test::baseFont(), style.format().heading(2).font).pointSizeF();
    // There are 72 points to an inch, so at 96 dots per inch a point is 1.33 pixels and an 18
    // point heading gives an em of 24.00.
    const double pixelsPerPoint = QGuiApplication::primaryScreen()->logicalDotsPerInchY() / 72;
    EXPECT_EQ(inlineQuery.queryItemValue("em"), QString::asprintf("%.2f", headingSize * pixelsPerPoint));
    // A heading style without a colour of its own falls back to the editor's foreground, and the
    // formula has to follow the same rule.
    EXPECT_EQ(inlineQuery.queryItemValue("color", QUrl::FullyDecoded),
              hexString(style.format().heading(2).textColor.value_or(style.editor().foreground)));
    EXPECT_FALSE(inlineCell->verticalCenter);

    // Display math: centred on its line, its paragraph centred through the line break after it.
    const qsizetype display = text.indexOf(QStringLiteral("$$\n\\int"));
    const auto displayCell = host.cellAt(display);
    ASSERT_TRUE(displayCell);
    EXPECT_TRUE(displayCell->verticalCenter);
    EXPECT_EQ(QUrlQuery(*displayCell->url).queryItemValue("inline"), "false");
    const qsizetype closing = text.indexOf(QStringLiteral("$$\nafter"));
    // The second "$" of the closing pair carries the very same cell object as the opening one, so
    // the formula is one picture and not one for each line.
    EXPECT_EQ(host.cellAt(closing + 1), displayCell);
    // The closing marker is two characters long, so closing + 2 is the line break after it and
    // closing + 3 is the first letter of the next paragraph, which must not be centred.
    for (const qsizetype at : {display, closing + 2})
        EXPECT_EQ(host.paragraphAt(at)->alignment, Qt::AlignHCenter) << at;
    EXPECT_NE(host.paragraphAt(closing + 3)->alignment, Qt::AlignHCenter);

    // Display math of blanks stays source.
    EXPECT_FALSE(host.cellAt(text.indexOf(QStringLiteral("$$ \n $$"))));
    // Formulas wait for their pictures; none failed, none shows the placeholder.
    EXPECT_TRUE(host.formatter.loadImageRequests.empty());
    EXPECT_TRUE(host.formatter.invalidImageURLs.isEmpty());
}

TEST(NoteCellFormatting, TheCaretInAFormulaShowsItsSourceAndLeavingShowsThePictureAgain) {
    auto pipeline = memoryPipeline();
    const QString text = QStringLiteral("intro\n\n$$\nx+1\n$$\n\nand $y$ end\n");
    CellHost host(text, *pipeline);
    const qsizetype display = text.indexOf(QStringLiteral("$$"));
    const qsizetype inlineMath = text.indexOf(QStringLiteral("$y$"));
    ASSERT_TRUE(host.cellAt(display));
    ASSERT_TRUE(host.cellAt(inlineMath));

    // The opening "$$" and its line break take three characters, so this puts the caret in front
    // of the x.
    host.select({display + 3, 0});
    EXPECT_FALSE(host.cellAt(display));
    EXPECT_EQ(host.storage.attribute(A::editingMath, display + 3), TextAttributeValue(true));
    // While it is edited the source is laid out like ordinary text, so the centring has to go
    // together with the picture.
    EXPECT_NE(host.paragraphAt(display)->alignment, Qt::AlignHCenter);
    EXPECT_TRUE(host.cellAt(inlineMath)) << "only the formula the caret is in";

    // A caret right after a formula shows its source: the picture can't hold the caret.
    host.select({inlineMath + 3, 0});
    // Moving the caret straight from one formula to the other has to restyle both: the one left
    // behind gets its picture and centring back, the one reached loses its picture.
    EXPECT_TRUE(host.cellAt(display));
    EXPECT_EQ(host.paragraphAt(display)->alignment, Qt::AlignHCenter);
    EXPECT_FALSE(host.cellAt(inlineMath));

    host.select({0, 0});
    EXPECT_TRUE(host.cellAt(inlineMath));
    // A mark left behind would have the formula still count as being edited after the caret has
    // gone.
    EXPECT_FALSE(host.storage.attribute(A::editingMath, inlineMath + 1));

    // A read-only view always shows pictures.
    CellHost reader(text, *pipeline, nullptr, false);
    // The same caret position that uncovered the source in the editable host.
    reader.select({display + 3, 0});
    EXPECT_TRUE(reader.cellAt(display));
}

TEST(NoteCellFormatting, DisplayFormulasAreNumberedInTheOrderOfTheNote) {
    auto pipeline = memoryPipeline();
    const QString text =
        QStringLiteral("intro\n\n$$\na\n$$\n\ntext $x$\n\n$$\nb\n$$\n\nin a line $$c$$ too\n");
    CellHost host(text, *pipeline);
    // Reads the number from the first text block of the paragraph that holds the marker. No
    // paragraph, no block or a block of another kind all give nullopt. It searches the current
    // text, so it keeps working after the edits below.
    const auto numberAt = [&](const QString& marker) -> std::optional<MathNumberTextBlock> {
        const auto paragraph = host.paragraphAt(host.storage.string().indexOf(marker));
        if (!paragraph || paragraph->textBlocks.empty())
            return std::nullopt;
        const auto* number = std::get_if<MathNumberTextBlock>(&paragraph->textBlocks.front());
        return number ? std::optional(*number) : std::nullopt;
    };
    // Writes 0 for a paragraph without a number, which can't be mistaken for a formula because
    // numbering starts at 1.
    const auto numbers = [&](const QStringList& markers) {
        std::vector<int> found;
        for (const QString& marker : markers)
            found.push_back(numberAt(marker) ? numberAt(marker)->number : 0);
        return found;
    };
    // Display math counts even in the middle of a line, as "$$c$$" does; inline math like "$x$"
    // gets no number and doesn't move the count on.
    EXPECT_EQ(numbers({"$$\na", "$$\nb", "$$c", "text", "$x$"}), std::vector<int>({1, 2, 3, 0, 0}));
    // The line break after the closing "$$" belongs to the numbered paragraph.
    EXPECT_EQ(numberAt("\n\ntext")->number, 1);
    const EditorStyle& style = *EditorStyle::defaultLight();
    // The number's colour falls back to the editor's foreground when the style for formula blocks
    // names none.
    EXPECT_EQ(numberAt("$$\na")->color,
              style.format().latexBlock.numberColor.value_or(style.editor().foreground));
    EXPECT_EQ(numberAt("$$\na")->font,
              host.formatter.font(test::baseFont(), style.format().latexBlock.numberFont));

    // A formula being edited shows no number but still counts.
    host.select({text.indexOf(QStringLiteral("b\n")), 0});
    // The last formula stays 3 although the second shows nothing. If edited formulas dropped out
    // of the count, the numbers below would jump whenever the caret moved in or out.
    EXPECT_EQ(numbers({"$$\na", "$$\nb", "$$c"}), std::vector<int>({1, 0, 3}));
    host.select({0, 0});
    EXPECT_EQ(numbers({"$$\na", "$$\nb", "$$c"}), std::vector<int>({1, 2, 3}));

    // One added before them renumbers those after it, restyled or not (the
    // one just typed shows its source); one removed, back again.
    const QString added = QStringLiteral("$$\nz\n$$\n\n");
    // Follows the order of a real edit: the text changes first, then the formatter gets a document
    // parsed from the new text and the range that the new characters take up in it. After a
    // deletion that range has length 0. Both steps sit in one editing pass, so the attributes are
    // brought up to date before the pass ends.
    const auto edit = [&](CMRange range, const QString& replacement) {
        host.storage.beginEditing();
        host.storage.replaceCharacters(range, replacement);
        host.formatter.setDocument(std::make_unique<CMDocument>(host.storage.string()),
                                   {range.location, replacement.size()});
        host.storage.endEditing();
    };
    // Position 7 is right after "intro" and its two line breaks, where the first formula began
    // until now.
    edit({7, 0}, added);
    // The added formula shows no number but counts as the first, so the others go from 1, 2, 3 to
    // 2, 3, 4, though the edited range covers none of them.
    EXPECT_EQ(numbers({"$$\nz", "$$\na", "$$\nb", "$$c"}), std::vector<int>({0, 2, 3, 4}));
    edit({7, added.size()}, QString());
    EXPECT_EQ(numbers({"$$\na", "$$\nb", "$$c"}), std::vector<int>({1, 2, 3}));
}

TEST(NoteCellFormatting, ImagesLoadIntoTheCellShownAndFailuresShowThePlaceholderForGood) {
    QTemporaryDir files;
    const QString red = writeImage(files, "red.png", QSize(200, 100), QColor(220, 30, 30));
    const QString ball = copyBall(files, "Ball.GIF");
    const QString missing = files.filePath("missing.png");
    auto pipeline = memoryPipeline();
    // Two images share the first paragraph and the missing one has its own, so one text shows a
    // load that succeeds, a GIF and a load that fails.
    const QString text = QStringLiteral("![a](%1) and ![b](%2)\n\n![c](%3)\n")
                             .arg(fileLink(red), fileLink(ball), fileLink(missing));
    CellHost host(text, *pipeline);
    const qsizetype redAt = 0;
    const qsizetype ballAt = text.indexOf(QStringLiteral("![b]"));
    const qsizetype missingAt = text.indexOf(QStringLiteral("![c]"));

    // A GIF in capitals plays; the others wait for their loads.
    EXPECT_TRUE(std::dynamic_pointer_cast<const GifAttachmentCell>(host.cellAt(ballAt)));
    ASSERT_TRUE(host.cellAt(redAt));
    // The cell is there at once with an empty image; the load fills it in later, on the event loop
    // that waitUntil runs.
    EXPECT_TRUE(host.cellAt(redAt)->image.isNull());
    ASSERT_TRUE(test::waitUntil([&] { return !host.cellAt(redAt)->image.isNull(); }, 30000));
    EXPECT_EQ(host.cellAt(redAt)->image.size(), QSize(200, 100));
    // Exactly one address may fail, so the red image and the GIF must not end up in this set.
    ASSERT_TRUE(test::waitUntil([&] { return host.formatter.invalidImageURLs.size() == 1; }, 30000));
    EXPECT_TRUE(host.formatter.invalidImageURLs.contains(QUrl::fromLocalFile(missing)));
    EXPECT_EQ(host.cellAt(missingAt)->image, ImageAttachmentCell::invalidImage());
    // Looks for a range that starts where the image's source starts. A picture that arrives late
    // changes the size of its cell, so the view has to be told to lay out that place again.
    const auto invalidatedAt = [&](qsizetype at) {
        return std::any_of(host.invalidated.begin(), host.invalidated.end(),
                           [&](CMRange r) { return r.location == at; });
    };
    // Success and failure both need a new layout, because the placeholder is a picture as well.
    EXPECT_TRUE(invalidatedAt(redAt));
    EXPECT_TRUE(invalidatedAt(missingAt));

    // A restyle shows the placeholder at once and loads nothing; an address
    // that failed is not played even as a GIF.
    host.formatter.invalidImageURLs.insert(QUrl::fromLocalFile(ball));
    // The checks that follow don't wait, so the placeholders have to be in place when this
    // returns.
    host.formatter.refresh({0, text.size()});
    EXPECT_EQ(host.cellAt(missingAt)->image, ImageAttachmentCell::invalidImage());
    EXPECT_FALSE(std::dynamic_pointer_cast<const GifAttachmentCell>(host.cellAt(ballAt)));
    EXPECT_EQ(host.cellAt(ballAt)->image, ImageAttachmentCell::invalidImage());

    // The same image in another note comes from the memory cache without a load.
    CellHost other(QStringLiteral("see ![again](%1)\n").arg(fileLink(red)), *pipeline);
    ASSERT_TRUE(other.cellAt(4));
    // Checked without waiting: the cell has to come with its picture out of the pipeline shared
    // with the first host. Position 4 is the start of the image, after "see ".
    EXPECT_EQ(other.cellAt(4)->image.size(), QSize(200, 100));
}

TEST(NoteCellFormatting, ALoadFinishingAfterTheTextChangedIsDropped) {
    QTemporaryDir files;
    const QString red = writeImage(files, "late.png", QSize(40, 40), QColor(10, 200, 10));
    auto pipeline = memoryPipeline();
    const QString text = QStringLiteral("![a](%1)\n").arg(fileLink(red));
    CellHost host(text, *pipeline);
    // The image becomes a formula before its picture arrives.
    host.storage.beginEditing();
    // Leaves the final line break alone, so the new text is "$z$" and that break. The range given
    // to setDocument below covers the three new characters.
    host.storage.replaceCharacters({0, text.size() - 1}, QStringLiteral("$z$"));
    host.formatter.setDocument(std::make_unique<CMDocument>(host.storage.string()), {0, 3});
    host.storage.endEditing();
    std::optional<NoteImagePipeline::Result> answer;
    // The test asks for the same file itself. The answer shows that the file could be loaded and
    // gives the host's earlier request time to come in.
    pipeline->loadImage(NoteImageRequest::inNote(QUrl::fromLocalFile(red)),
                        [&](const NoteImagePipeline::Result& result) { answer = result; });
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 30000));
    // Keeps the event loop going a little longer, so that an answer still queued for the formatter
    // is delivered before the checks. Without this the test could pass just because nothing had
    // arrived yet.
    test::runFor(50);
    const auto cell = host.cellAt(0);
    // Either outcome is right, the formula's cell or no cell. What must not appear is the image's
    // cell on text that is no longer an image.
    EXPECT_TRUE(!cell || cell->url->scheme() == "math");
    // The dropped load must not be noted as a failure either, or the image would show the
    // placeholder if it were put back.
    EXPECT_TRUE(host.formatter.invalidImageURLs.isEmpty());
}

// Another note opened with the same GIF: the new text's cell plays, it is not
// kept back as the equal of the stopped one of the note before.
TEST(NoteCellFormatting, AGifPlaysAgainWhenTheCachesAreClearedForAnotherNote) {
    QTemporaryDir files;
    const QString ball = copyBall(files, "ball.gif");
    auto pipeline = memoryPipeline();
    const QString note = QStringLiteral("![ball](%1)\n\nAfter.\n").arg(fileLink(ball));
    CellHost host(note, *pipeline);
    const QUrl url = QUrl::fromLocalFile(ball);
    // Position 2 lies inside the image's source, just after "![".
    const auto before = std::dynamic_pointer_cast<const GifAttachmentCell>(host.cellAt(2));
    ASSERT_TRUE(before);
    const std::shared_ptr<GifManager> manager = host.formatter.gifManager();
    // The manager and the cell share one GIF object, so whatever the manager does to it shows in
    // the cell.
    EXPECT_EQ(manager->gif(url), before->gif);

    host.formatter.clearCaches();
    EXPECT_FALSE(manager->gif(url));
    // With its GIFs gone, the manager has nothing to move on, and the clock must not go on
    // ticking.
    EXPECT_FALSE(manager->isClockRunning());
    // Puts in the same characters again, as happens when a note with equal text is opened, and so
    // sets up the case where the new cell could be taken for the old one.
    host.storage.replaceCharacters(CMRange{0, note.size()}, note);
    host.formatter.setDocument(std::make_unique<CMDocument>(note), {0, note.size()});
    const auto after = std::dynamic_pointer_cast<const GifAttachmentCell>(host.cellAt(2));
    ASSERT_TRUE(after);
    // Compares the objects and not their contents. The old cell is still held by before, so its
    // address can't have been reused for the new one.
    EXPECT_NE(after, before);
    EXPECT_EQ(manager->gif(url), after->gif);
    // A new cell alone isn't enough: without the clock the GIF would stand still on one frame.
    EXPECT_TRUE(manager->isClockRunning());
}

TEST(NoteCellFormatting, CodeBlocksAreHighlightedOnABlockWithFencesInTheControlColour) {
    NoteJSBridge bridge(NoteJSBridge::bundlePath());
    // The highlighter gets a plain pointer to the bridge, so the bridge is declared first and
    // destroyed last.
    CodeHighlighter highlighter(&bridge, NoteExportResources::shared().shippedCodeCSS);
    highlighter.setTheme(QStringLiteral("tomorrow"));
    auto pipeline = memoryPipeline();
    // Five blocks: a named language, no language, an unknown language, an empty block and one that
    // is never closed.
    const QString text = QStringLiteral("```ruby\nputs \"hi\"\n```\n\n```\nlet x = 1\n```\n\n"
                                        "```nosuchlang\nplain\n```\n\n```\n```\n\n```\nopen");
    CellHost host(text, *pipeline, &highlighter);
    const EditorStyle& style = *EditorStyle::defaultLight();
    // The block's own foreground if the style has one, else the editor's. It marks code that has
    // not been coloured, so the checks below look for a change away from it.
    const QColor plain = style.format().codeBlock.foreground.value_or(style.editor().foreground);
    const qsizetype puts = text.indexOf(QStringLiteral("puts"));
    const qsizetype let = text.indexOf(QStringLiteral("let"));
    // Styled plain at once, coloured when the highlighter answers.
    EXPECT_EQ(host.colourAt(puts), plain);
    // Waits for the named language and for the block without one, since the two answers may arrive
    // at different times.
    ASSERT_TRUE(
        test::waitUntil([&] { return host.colourAt(puts) != plain && host.colourAt(let) != plain; }, 60000));
    // Two different colours within one line show that the words are told apart, not that the whole
    // block was given another colour.
    EXPECT_NE(host.colourAt(text.indexOf(QStringLiteral("\"hi\""))), host.colourAt(puts));
    EXPECT_EQ(host.colourAt(text.indexOf(QStringLiteral("plain"))), plain) << "an unknown language";

    struct Case {
        const char* what;
        qsizetype at;
        bool fence;
    };
    // The positions are chosen so that fences and code can be told apart. In the empty block, 4
    // steps over the first fence and its line break and lands on the closing one. In the block
    // without an end, the last line takes the place of the closing fence and gets its colour,
    // although it holds text.
    const Case cases[] = {{"opening fence", 0, true},
                          {"ruby code", puts, false},
                          {"closing fence", text.indexOf(QStringLiteral("```\n\n```\nlet")), true},
                          {"unknown language", text.indexOf(QStringLiteral("plain")), false},
                          {"empty block", text.indexOf(QStringLiteral("```\n```")) + 4, true},
                          {"unclosed block's last line", text.indexOf(QStringLiteral("open")), true}};
    for (const Case& c : cases) {
        const auto paragraph = host.paragraphAt(c.at);
        ASSERT_TRUE(paragraph) << c.what;
        ASSERT_FALSE(paragraph->textBlocks.empty()) << c.what;
        const auto* block = std::get_if<CodeTextBlock>(&paragraph->textBlocks.front());
        ASSERT_TRUE(block) << c.what;
        // The block's background belongs to the paragraph, so fences, code and the unclosed end
        // must all carry the same block style and gutter, or the box would break up between lines.
        EXPECT_EQ(block->style, style.format().codeBlock) << c.what;
        EXPECT_EQ(block->gutterSize, style.editor().gutterSize) << c.what;
        EXPECT_EQ(host.storage.attributesAt(c.at).font()->family(), host.formatter.codeFontFamily())
            << c.what;
        if (c.fence) {
            EXPECT_EQ(host.colourAt(c.at), style.format().controlForeground) << c.what;
        }
    }
    // The string found starts with the line break that ends the closing fence; one further on is
    // the blank line itself. It must carry no block, or the boxes above and below would look
    // joined.
    EXPECT_TRUE(host.paragraphAt(text.indexOf(QStringLiteral("\n\n```\nlet")) + 1)->textBlocks.empty())
        << "the blank line between blocks";

    // Without a code theme nothing is highlighted; the block stays.
    CellHost none(text, *pipeline);
    // This host has neither a highlighter nor a theme, so the colour is final and needs no
    // waiting.
    EXPECT_EQ(none.colourAt(puts), plain);
    // The box comes from the formatter's own styling and doesn't depend on highlighting.
    EXPECT_TRUE(std::get_if<CodeTextBlock>(&none.paragraphAt(puts)->textBlocks.front()));
}

// --- Drawn by the note text view ---------------------------------------------

struct Drawn {
    QImage picture;
    // The frames are in the coordinates of the note's content; origin has to be added to find them
    // in the picture.
    std::vector<NoteLayout::CellPlacement> cells;
    // The box of the first block that has a code background, or nothing if no block has one.
    std::optional<QRectF> code;
    QPoint origin;
    // Held by a shared pointer, so the style can still be read after the view that used it is
    // gone.
    std::shared_ptr<const EditorStyle> style;
};

// Shows the note in a real view, waits until its pictures are there and returns a copy of what was
// drawn, so the checks need no view. The appearance is set before the view is built and stays set
// afterwards; the calling test puts it back.
Drawn drawNote(const QString& note, NoteImagePipeline& pipeline, UIThemeManager::Appearance appearance) {
    UIThemeManager::shared().setAppearance(appearance);
    NoteEditorTextView view(true, true);
    view.formatter().setImagePipeline(&pipeline);
    view.resize(620, 640);
    view.setString(note);
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Four pictures: two formulas, the image and the GIF's frame.
    const auto placed = [&] {
        // Collects the cells that take up some width, over all blocks. It is built anew on each
        // call, because loads that finish change the layout.
        std::vector<NoteLayout::CellPlacement> all;
        NoteLayout& layout = view.noteLayout();
        for (qsizetype i = 0; i < layout.blockCount(); ++i)
            for (const auto& cell : layout.cells(i))
                if (cell.frame.width() > 0)
                    all.push_back(cell);
        return all;
    };
    EXPECT_TRUE(test::waitUntil(
        [&] {
            // Paints at once instead of waiting for the next paint event, so each round of the
            // wait judges a view that has just been drawn.
            view.viewport()->repaint();
            return placed().size() == 4;
        },
        60000));
    Drawn drawn;
    NoteLayout& layout = view.noteLayout();
    // Stops at the first block that answers with a rectangle.
    for (qsizetype i = 0; i < layout.blockCount() && !drawn.code; ++i)
        drawn.code = layout.codeBackground(i);
    // Read again right before the picture is taken, so the frames fit what the picture shows.
    drawn.cells = placed();
    drawn.picture = view.grab().toImage();
    drawn.origin = view.textContainerOrigin();
    drawn.style = view.formatter().style();
    // Saves the pictures for a look by eye when the variable names a folder; the checks don't
    // depend on it.
    if (const QByteArray folder = qgetenv("LV_NOTE_SHOTS"); !folder.isEmpty())
        drawn.picture.save(QStringLiteral("%1/note-cells-%2.png")
                               .arg(QString::fromLocal8Bit(folder),
                                    appearance == UIThemeManager::Appearance::dark ? "dark" : "light"));
    return drawn;
}

// Compares the three channels one by one and leaves alpha out. The small tolerance takes up the
// rounding that comes with blending.
bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Lays a half-transparent colour on an opaque one, as painting does. With an alpha of 0.25, a
// channel of 1.0 below and 0.0 above gives 0.75. The result is opaque, like a pixel read from the
// picture.
QColor over(const QColor& below, const QColor& above) {
    const double a = above.alphaF();
    return QColor::fromRgbF(float(below.redF() * (1 - a) + above.redF() * a),
                            float(below.greenF() * (1 - a) + above.greenF() * a),
                            float(below.blueF() * (1 - a) + above.blueF() * a));
}

TEST(NoteCellDrawing, TheNoteViewDrawsFormulaImageGifAndCodeBlockLightAndDark) {
    QTemporaryDir files;
    const QString red = writeImage(files, "red.png", QSize(160, 80), QColor(220, 30, 30));
    const QString ball = copyBall(files, "ball.gif");
    auto pipeline = memoryPipeline();
    // Holds two formulas, an image and a GIF, the four pictures drawNote waits for, and a code
    // block. Adding or removing a picture here means changing that number too.
    const QString note =
        QStringLiteral("# Cells\n\nThe area is $\\pi r^2$ here.\n\n$$\n\\sum_{i=1}^{n} i\n$$\n\n"
                       "![red](%1)\n\n![ball](%2)\n\n```python\ndef f(x):\n    return x\n```\n")
            .arg(fileLink(red), fileLink(ball));
    for (const auto appearance : {UIThemeManager::Appearance::light, UIThemeManager::Appearance::dark}) {
        const Drawn drawn = drawNote(note, *pipeline, appearance);
        ASSERT_EQ(drawn.cells.size(), 4u);
        const QImage& picture = drawn.picture;
        // Turns a point of the content into a pixel of the picture. This holds while one layout
        // unit is one pixel, which is a device pixel ratio of 1.
        const auto at = [&](QPointF content) {
            return picture.pixelColor((content + drawn.origin).toPoint());
        };
        // Finds a cell by the end of its address, because the temporary folder in front of the
        // file name differs from run to run.
        const auto byUrl = [&](const QString& end) {
            return *std::find_if(drawn.cells.begin(), drawn.cells.end(),
                                 [&](const auto& cell) { return cell.cell->url->toString().endsWith(end); });
        };
        // The image at its size, on its line; the GIF's first frame: the ball on the left.
        const auto image = byUrl("red.png");
        EXPECT_EQ(image.frame.size(), QSizeF(160, 80));
        EXPECT_EQ(at(image.frame.center()), QColor(220, 30, 30));
        const auto gif = byUrl("ball.gif");
        EXPECT_EQ(gif.frame.size(), QSizeF(60, 30));
        // Counts pixels of one exact colour inside the GIF's frame. The limit of 100 is far below
        // the 1800 pixels of the 60 by 30 frame, so the ball may be anywhere in it.
        int ball = 0;
        for (int y = int(gif.frame.top()); y < int(gif.frame.bottom()); ++y)
            for (int x = int(gif.frame.left()); x < int(gif.frame.right()); ++x)
                ball += at(QPointF(x, y)) == QColor(0xdc, 0x3c, 0x28);
        EXPECT_GT(ball, 100) << "the ball of whichever frame is shown";
        // The formula stands in its text colour on the note's background.
        const auto formula = std::find_if(drawn.cells.begin(), drawn.cells.end(), [](const auto& cell) {
            // Both formulas have the math scheme; the vertical centring picks the display one.
            return cell.cell->url->scheme() == "math" && cell.cell->verticalCenter;
        });
        ASSERT_NE(formula, drawn.cells.end());
        // Taken near the left edge of the formula's line. The formula is centred, so this spot is
        // free of ink and gives the background in either appearance.
        const QColor background = at(QPointF(2, formula->line.top() + 1));
        // Counts pixels whose lightness is more than 80 away from the background, in either
        // direction, so the same test fits dark ink on light and light ink on dark. Faint pixels
        // at the edges of the strokes don't count.
        int inked = 0;
        for (int y = int(formula->frame.top()); y < int(formula->frame.bottom()); ++y)
            for (int x = int(formula->frame.left()); x < int(formula->frame.right()); ++x)
                if (std::abs(at(QPointF(x, y)).lightness() - background.lightness()) > 80)
                    ++inked;
        EXPECT_GT(inked, 20) << "formula ink";
        // The code block's background from the gutter on, behind its text.
        ASSERT_TRUE(drawn.code);
        const EditorStyle& style = *drawn.style;
        // Light notes draw only its border, dark ones fill it too.
        const double middle = drawn.code->center().y();
        // The right edge: no code text reaches it.
        const double edge = drawn.code->right() - 1;
        // Since edge is one pixel inside the box, 3 more lands 2 pixels beyond its right side, on
        // the bare note.
        const QColor outside = at(QPointF(edge + 3, middle));
        EXPECT_TRUE(near(outside, style.editor().background));
        // A wider tolerance makes this check stricter: the border has to differ from the note by
        // more than 8 in at least one channel.
        EXPECT_FALSE(near(at(QPointF(edge, middle)), outside, 8)) << "the border";
        // Six pixels further in, past the border, the fill shows. The code background may be
        // partly transparent, so it is blended with the editor's background before it is compared.
        EXPECT_TRUE(near(at(QPointF(edge - 6, middle)),
                         over(style.editor().background, style.format().codeBlock.background)));
    }
    // The theme manager is shared by the whole process, and the loop ends in dark. Later tests
    // that expect light colours depend on this.
    UIThemeManager::shared().setAppearance(UIThemeManager::Appearance::light);
}

} // namespace
} // namespace lv
