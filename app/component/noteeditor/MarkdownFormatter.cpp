/*
 * Turns Markdown into styled ranges and paints them onto the view's document while its characters
 * stay as they are. layout() parses the text and walks its nodes, collecting spans and task boxes
 * as character positions in that same text. restyle() resets the whole document to the view's
 * plain look, then merges the spans over it in their order, so a later span wins where two set the
 * same property. It also stores the tasks that taskAt() searches, so their positions hold for the
 * text last restyled.
 */
#include "app/component/noteeditor/MarkdownFormatter.h"

#include "app/component/noteeditor/NoteEditorTextView.h"
#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "lib/text/markdown/CMDocument.h"

#include <QFontDatabase>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace lv {

namespace {

using Kind = MarkdownFormatter::Span::Kind;

// Runs from the start of the first child to the end of the last, so whatever the node has outside
// it is marker text. For "**bold**" with its child at 2 to 6 this gives location 2, length 4.
// Without children, or without a range for either end, there is no span and addMarkersAround()
// marks nothing.
std::optional<CMRange> childrenSpan(CMDocument& doc, const CMNode::Ptr& node) {
    const auto first = node->firstChild();
    const auto last = node->lastChild();
    if (!first || !last)
        return std::nullopt;
    const auto a = doc.contentNSRange(first);
    const auto b = doc.contentNSRange(last);
    if (!a || !b)
        return std::nullopt;
    return CMRange{a->location, b->upperBound() - a->location};
}

// Empty stretches are dropped: in "# A" the heading and its child both end at 3, so just the "# "
// at 0 to 2 becomes a control span.
void addControl(std::vector<MarkdownFormatter::Span>& spans, qsizetype from, qsizetype to) {
    if (to > from)
        spans.push_back({CMRange{from, to - from}, Kind::control});
}

// The node's own characters around its children are its markers.
void addMarkersAround(std::vector<MarkdownFormatter::Span>& spans, const CMRange& range,
                      const std::optional<CMRange>& inner) {
    if (!inner)
        return;
    addControl(spans, range.location, inner->location);
    addControl(spans, inner->upperBound(), range.upperBound());
}

} // namespace

MarkdownFormatter::MarkdownFormatter(NoteEditorTextView* textView) : textView_(textView) {}

MarkdownFormatter::Layout MarkdownFormatter::layout(const QString& markdown) {
    Layout out;
    std::unique_ptr<CMDocument> doc;
    try {
        doc = std::make_unique<CMDocument>(markdown);
    } catch (...) {
        // An empty layout still lets restyle() reset the text to the plain look and clear the
        // tasks.
        return out;
    }
    static const QRegularExpression taskStart(QStringLiteral("^[ \\t]*(?:[-+*]|\\d+[.)])[ \\t]+(\\[[ xX]\\])"));
    doc->node()->traverse(true, [&](const CMNode::Ptr& node) {
        const auto range = doc->contentNSRange(node);
        if (!range)
            return true;
        const CMNodeType type = node->type();
        if (type == CMNodeType::heading) {
            // The heading goes in before its markers: restyle() merges in this order, so the
            // markers' own ink replaces the heading colour.
            out.spans.push_back({*range, Kind::heading, node->headingLevel()});
            addMarkersAround(out.spans, *range, childrenSpan(*doc, node));
        } else if (type == CMNodeType::emphasis || type == CMNodeType::strong ||
                   type == CMNodeType::strikethrough || type == CMNodeType::link) {
            const auto inner = childrenSpan(*doc, node);
            const Kind kind = type == CMNodeType::emphasis ? Kind::emphasis
                              : type == CMNodeType::strong ? Kind::strong
                              : type == CMNodeType::link   ? Kind::link
                                                           : Kind::strike;
            // The style covers the children alone, which keeps a link's underline off its brackets
            // and address. A node without a child range takes it whole.
            out.spans.push_back({inner.value_or(*range), kind});
            addMarkersAround(out.spans, *range, inner);
        } else if (type == CMNodeType::code) {
            out.spans.push_back({*range, Kind::code});
            const QString literal = node->literal().value_or(QString());
            // The delimiters are whatever surrounds the literal in the source: for "`ab`" at 10 to
            // 14, at is 1 and the controls cover 10 to 11 and 13 to 14. A literal that differs
            // from the source is not found and gets no marker spans. The empty one is excluded
            // because indexOf would report it at 0.
            const qsizetype at = literal.isEmpty() ? -1 : markdown.mid(range->location, range->length).indexOf(literal);
            if (at >= 0) {
                addControl(out.spans, range->location, range->location + at);
                addControl(out.spans, range->location + at + literal.size(), range->upperBound());
            }
        } else if (type == CMNodeType::codeBlock) {
            out.spans.push_back({*range, Kind::codeBlock});
            const QString text = markdown.mid(range->location, range->length);
            // An indented code block has no fence, so it gets its look but no control spans.
            if (text.startsWith(QLatin1String("```")) || text.startsWith(QLatin1String("~~~"))) {
                // With a three-backtick fence around the single line "a", the line breaks are at 3
                // and 5, so the controls cover 0 to 3 and 6 to 9.
                const qsizetype firstEnd = text.indexOf(u'\n');
                addControl(out.spans, range->location, range->location + (firstEnd < 0 ? text.size() : firstEnd));
                // Trimming drops line breaks after the closing fence, which would leave an empty
                // last line. The index still fits the untrimmed text, since that starts with the
                // fence and loses nothing in front.
                const qsizetype lastStart = text.trimmed().lastIndexOf(u'\n');
                const QString lastLine = lastStart < 0 ? QString() : text.trimmed().mid(lastStart + 1);
                if (firstEnd >= 0 && (lastLine.startsWith(QLatin1String("```")) ||
                                      lastLine.startsWith(QLatin1String("~~~"))))
                    addControl(out.spans, range->location + lastStart + 1,
                               range->location + lastStart + 1 + lastLine.size());
            }
            return false;
        } else if (type == CMNodeType::blockQuote) {
            out.spans.push_back({*range, Kind::quote});
        } else if (type == CMNodeType::item && node->isTask()) {
            const QString head = markdown.mid(range->location, range->length);
            const auto match = taskStart.match(head);
            if (match.hasMatch()) {
                // For "- [x] a" at 0 the box starts at 2 and its mark is at 3; the control span
                // takes the "- " before it.
                const qsizetype box = range->location + match.capturedStart(1);
                out.tasks.push_back({CMRange{box, 3}, box + 1, node->taskCompleted()});
                addControl(out.spans, range->location, box);
                out.spans.push_back({CMRange{box, 3}, Kind::taskBox});
            }
        }
        return true;
    });
    return out;
}

// The box is half open: one at 2 holds 2, 3 and 4 but not 5. The pointer leads into tasks_, which
// the next restyle() replaces, so it must not be kept across one.
const MarkdownFormatter::Task* MarkdownFormatter::taskAt(qsizetype position) const {
    for (const Task& task : tasks_)
        if (position >= task.box.location && position < task.box.upperBound())
            return &task;
    return nullptr;
}

void MarkdownFormatter::restyle(CMRange) {
    NoteEditorTextView* view = textView_;
    if (!view)
        return;
    QTextDocument* document = view->document();
    const QString text = view->string();
    const Layout l = layout(text);
    tasks_ = l.tasks;
    const auto colours = theme().library().panel;
    const bool hide = view->hideControlCharacter();

    // One edit block makes the reset and the merges a single change to the document.
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    QTextCharFormat base;
    base.setFont(view->font());
    base.setForeground(view->palette().color(QPalette::Text));
    cursor.select(QTextCursor::Document);
    // Set, not merged, so that bold or colour from markup since deleted goes away.
    cursor.setCharFormat(base);
    const auto apply = [&](const CMRange& range, const QTextCharFormat& format) {
        // Ends are clamped to the text, because QTextCursor refuses a position beyond the document
        // and would stay where it was.
        cursor.setPosition(int(std::min<qsizetype>(range.location, text.size())));
        cursor.setPosition(int(std::min<qsizetype>(range.upperBound(), text.size())), QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
    };
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // pixelSize() is -1 for a font sized in points, hence the fallback.
    const qreal basePixels = view->font().pixelSize() > 0 ? view->font().pixelSize() : 13;
    for (const Span& span : l.spans) {
        QTextCharFormat f;
        switch (span.kind) {
        case Kind::heading: {
            static const qreal scale[] = {1.0, 1.5, 1.3, 1.15, 1.05, 1.0, 1.0};
            QFont font = view->font();
            // A level 2 heading on a 14 pixel base gives 18.2, cut to 18. Levels 5 and 6 keep the
            // base size and stand out by weight and colour.
            font.setPixelSize(int(basePixels * scale[std::clamp(span.level, 0, 6)]));
            font.setBold(true);
            f.setFont(font, QTextCharFormat::FontPropertiesSpecifiedOnly);
            f.setForeground(colours.h1Color);
            break;
        }
        case Kind::emphasis:
            f.setFontItalic(true);
            break;
        case Kind::strong:
            f.setFontWeight(QFont::Bold);
            break;
        case Kind::strike:
            f.setFontStrikeOut(true);
            break;
        case Kind::code:
        case Kind::codeBlock:
            // Just the family is set, so code inside a heading keeps the heading's size.
            f.setFontFamilies({mono.family()});
            f.setBackground(colours.inputBg);
            break;
        case Kind::link:
            f.setForeground(colours.buttonSelected);
            f.setFontUnderline(true);
            break;
        case Kind::quote:
            f.setForeground(colours.label);
            break;
        case Kind::taskBox:
            // The fixed-width family gives "[ ]" and "[x]" the same width, so ticking a box does
            // not shift the text after it.
            f.setFontFamilies({mono.family()});
            f.setFontWeight(QFont::Bold);
            f.setForeground(colours.buttonSelected);
            break;
        case Kind::control:
            if (hide) {
                // Kept in the text, drawn as nothing: a sliver of transparent ink.
                f.setFontPointSize(1);
                f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
                f.setFontLetterSpacing(-1);
                f.setForeground(Qt::transparent);
            } else {
                f.setForeground(colours.hint);
            }
            break;
        }
        apply(span.range, f);
    }
    cursor.endEditBlock();
    // Told after the edit block has closed, so the delegate finds the finished formats.
    if (auto* delegate = view->delegate())
        delegate->noteTextViewDidApplyStyle();
}

} // namespace lv
