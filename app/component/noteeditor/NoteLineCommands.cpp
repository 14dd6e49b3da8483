/*
 * Turns a Markdown text and a selection into one replacement plus the selection to set afterwards;
 * it edits nothing itself and keeps only constant tables between calls. The prefix and task
 * cycling commands split the text into the selected lines, let regular expressions decide between
 * setting and removing, and rewrite those lines as one span. The marker, link and task box
 * commands parse the text into a CMDocument and cut or write at the ranges of its nodes; a text
 * whose parsing throws counts as holding none. A result's range refers to the text passed in, its
 * selection to the text after the replacement, so a Change fits only that same text.
 */
#include "app/component/noteeditor/NoteLineCommands.h"

#include "app/component/noteeditor/NoteTextMatch.h"
#include "lib/text/markdown/CMDocument.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <memory>

#include <vector>

namespace lv {

namespace {

// Group 1 is the marker alone: a quote sign, number signs, or a bullet or number together with its
// task box. It is optional, so an indented plain line matches without it. The blank or line end
// required at the close keeps "#tag" and "-5" from being taken for markers.
const Regex& blockMarkerRegex() {
    static const Regex regex(
        QStringLiteral("^[ \\t]*(>[ \\t]*|#{1,6}|([-+*]|\\d{1,9}[.)])([ \\t]*\\[[ \\tx]\\])?)?([ \\t]+|$)"),
        RegexOption::caseInsensitive);
    return regex;
}

// Tells whether a line already has the prefix. The heading array is indexed by the distance from
// h1, so it must follow the enum's order. The blank or line end after the number signs makes the
// level exact: "## a" is done for h2 but not for h1.
const Regex& doneRegex(NoteLineCommands::Prefix prefix) {
    using P = NoteLineCommands::Prefix;
    static const Regex headings[] = {"^ {0,3}#([ \\t]|$)",     "^ {0,3}##([ \\t]|$)",
                                     "^ {0,3}###([ \\t]|$)",   "^ {0,3}####([ \\t]|$)",
                                     "^ {0,3}#####([ \\t]|$)", "^ {0,3}######([ \\t]|$)"};
    static const Regex quote("^[ \\t]*(>[ \\t]{0,3})+");
    static const Regex bullet("^[ \\t]*([-+*]([ \\t]|$))");
    static const Regex ordered("^[ \\t]*(\\d{1,9}[.)]([ \\t]|$))");
    switch (prefix) {
    case P::quote:
        return quote;
    case P::bulletList:
        return bullet;
    case P::orderedList:
        return ordered;
    default:
        return headings[int(prefix) - int(P::h1)];
    }
}

// Stricter than the block marker pattern: a blank must stand between bullet and box, so "-[ ] a"
// is not counted as a task, yet its whole marker is still replaced when the line is rewritten.
const Regex& taskListRegex() {
    static const Regex regex(QStringLiteral("^[ \\t]*(([-+*]|\\d{1,9}[.)])[ \\t]+\\[[ \\tx]\\]([ \\t]|$))"),
                             RegexOption::caseInsensitive);
    return regex;
}

QString marker(NoteLineCommands::Prefix prefix) {
    using P = NoteLineCommands::Prefix;
    switch (prefix) {
    case P::quote:
        return QStringLiteral("> ");
    case P::bulletList:
        return QStringLiteral("* ");
    case P::orderedList:
        return QStringLiteral("1. ");
    default:
        // Relies on the enum order: h3 lies 2 after h1, which gives "### ".
        return QString(int(prefix) - int(P::h1) + 1, u'#') + u' ';
    }
}

// A heading goes in front of the indentation instead, because Markdown reads number signs behind
// four or more blanks as code.
bool keepsIndentation(NoteLineCommands::Prefix prefix) {
    using P = NoteLineCommands::Prefix;
    return prefix == P::quote || prefix == P::bulletList || prefix == P::orderedList;
}

QString slice(const QString& text, qsizetype from, qsizetype to) {
    // QString::mid takes a length of -1 as everything up to the end, so a reversed span is clamped
    // to an empty one.
    return text.mid(from, std::max<qsizetype>(0, to - from));
}

// Whatever block marker the line starts with gives way to the prefix.
QString rewriteLine(const QString& text, CMRange line, const QString& prefix, bool keepIndentation) {
    // With "1. " and the indentation kept, "  - item" has its marker at 2; with the blank after it
    // the marker ends at 4, and the line becomes "  1. item". With "# " and the indentation not
    // kept it becomes "#   item".
    if (const auto match = firstMatch(blockMarkerRegex(), text, line)) {
        CMRange marker{line.location, 0};
        qsizetype end = match->whole.upperBound();
        if (const auto& group = match->groups.at(0)) {
            marker = *group;
            // One blank goes away with a bullet or number; further ones count as indentation, so
            // "-   item" becomes "  1. item". A quote's group has already taken in the blanks
            // before the last, so none of them are left over.
            if (marker.upperBound() < text.size() &&
                (text.at(marker.upperBound()) == u' ' || text.at(marker.upperBound()) == u'\t')) {
                ++marker.length;
                end = std::max(end, marker.upperBound());
            }
        }
        const QString indentation =
            slice(text, line.location, marker.location) + slice(text, marker.upperBound(), end);
        const QString rest = slice(text, end, line.upperBound());
        return keepIndentation ? indentation + prefix + rest : prefix + indentation + rest;
    }
    const QString whole = text.mid(line.location, line.length);
    if (!keepIndentation)
        return prefix + whole;
    qsizetype blanks = 0;
    while (blanks < whole.size() && (whole.at(blanks) == u' ' || whole.at(blanks) == u'\t'))
        ++blanks;
    return whole.left(blanks) + prefix + whole.mid(blanks);
}

// The lines must not be empty and must follow each other without gaps, since their rewritten texts
// together replace the whole span from the first to the last.
NoteLineCommands::Change rewriteLines(const QString& text, CMRange selection,
                                      const std::vector<CMRange>& lines, const QString& prefix,
                                      bool keepIndentation) {
    QString replacement;
    for (const CMRange& line : lines)
        replacement += rewriteLine(text, line, prefix, keepIndentation);
    const CMRange replaced{lines.front().location, lines.back().upperBound() - lines.front().location};
    const qsizetype newLength = text.size() - replaced.length + replacement.size();
    CMRange after;
    if (lines.size() == 1) {
        // The caret keeps its distance from the end, inside the rewritten line.
        const qsizetype start = std::max(replaced.location, newLength - (text.size() - selection.location));
        // In "abc" with the caret at 1, adding "# " gives a new length of 5 and a start of 5 - 2 =
        // 3, still before the "b". The lower bound on start serves a caret inside a removed
        // marker: in "- a" at 0 it would otherwise land at -2.
        after = {start, std::min(selection.length, newLength - start)};
    } else {
        // The length works out to the size of the replacement, so the rewritten lines stay
        // selected and the command can be repeated on them.
        after = {replaced.location, newLength - (text.size() - replaced.upperBound()) - replaced.location};
    }
    return {replaced, replacement, after};
}

} // namespace

// One line without the prefix is enough to set it on all of them: "- a" and "b" become "* a" and
// "* b". When all have it, the same rewriting runs with an empty prefix. A task line passes the
// bullet test and loses its box along with the bullet: "- [ ] a" becomes "a".
NoteLineCommands::Change NoteLineCommands::toggleLinePrefix(const QString& text, CMRange selection,
                                                            Prefix prefix) {
    const std::vector<CMRange> lines = selectedLineRanges(text, selection);
    bool allDone = true;
    for (const CMRange& line : lines)
        allDone = allDone && firstMatch(doneRegex(prefix), text, line).has_value();
    return rewriteLines(text, selection, lines, allDone ? QString() : marker(prefix),
                        keepsIndentation(prefix));
}

NoteLineCommands::Change NoteLineCommands::cycleTaskList(const QString& text, CMRange selection) {
    const std::vector<CMRange> lines = selectedLineRanges(text, selection);
    qsizetype completed = 0, open = 0;
    for (const CMRange& line : lines)
        if (const auto match = firstMatch(taskListRegex(), text, line)) {
            const QString box = text.mid(match->whole.location, match->whole.length).toLower();
            completed += box.contains(QStringLiteral("[x]"));
            open += box.contains(QStringLiteral("[ ]"));
        }
    // A mix of plain, open and completed lines falls through to the last case and becomes open
    // throughout. The old marker is replaced as a whole, so a numbered task turns into a bulleted
    // one: "3. [ ] a" becomes "- [x] a".
    const qsizetype count = qsizetype(lines.size());
    const QString prefix = completed == count ? QString()
                           : open == count    ? QStringLiteral("- [x] ")
                                              : QStringLiteral("- [ ] ");
    return rewriteLines(text, selection, lines, prefix, true);
}

NoteLineCommands::Change NoteLineCommands::insertHorizontalRule(const QString& text, CMRange selection) {
    const bool atLineStart = selection.location == 0 || text.at(selection.location - 1) == u'\n' ||
                             text.at(selection.location - 1) == u'\r';
    // The rule needs a line of its own, hence the break in front when the caret is inside a line.
    // At 3 in "abc" the inserted text is 7 long and the caret lands at 10, the start of the line
    // after the rule.
    const QString rule = (atLineStart ? QString() : QStringLiteral("\n")) + QStringLiteral(" *** \n");
    return {selection, rule, {selection.location + rule.size(), 0}};
}

std::vector<CMRange> NoteLineCommands::taskBoxRanges(const QString& text, CMRange selection,
                                                     const std::optional<QString>& target) {
    std::unique_ptr<CMDocument> document;
    try {
        document = std::make_unique<CMDocument>(text);
    } catch (...) {
        return {}; // nothing parsed, no tasks
    }
    return taskBoxRanges(*document, selection, target);
}

std::vector<CMRange> NoteLineCommands::taskBoxRanges(CMDocument& document, CMRange selection,
                                                     const std::optional<QString>& target) {
    std::vector<CMRange> boxes;
    const QString& text = document.content();
    const std::vector<CMRange> lines = selectedLineRanges(text, selection);
    const CMRange full{lines.front().location, lines.back().upperBound() - lines.front().location};
    document.visitChildren(full, [&](const CMNode::Ptr& block) {
        block->traverse(true, [&](const CMNode::Ptr& node) {
            if (node->type() != CMNodeType::item || !node->isTask())
                return true;
            const auto range = document.contentNSRange(node);
            if (!range)
                return true;
            // Takes the first brackets with one character between them and stops there, collected
            // or not, so brackets later in the item are not mistaken for its box. In "- [X] a" the
            // box is {2, 3}; lower-cased, it equals a target of "[x]" and is left out.
            for (qsizetype i = range->location; i < range->upperBound() && i + 2 < text.size(); ++i) {
                if (text.at(i) != u'[' || text.at(i + 2) != u']')
                    continue;
                if (!target || text.mid(i, 3).toLower() != *target)
                    boxes.push_back({i, 3});
                break;
            }
            return false; // a task inside a task is left as it is
        });
    });
    return boxes;
}

std::optional<NoteLineCommands::Change> NoteLineCommands::setTaskBoxes(const QString& text, CMRange selection,
                                                                       bool completed) {
    const QString box = completed ? QStringLiteral("[x]") : QStringLiteral("[ ]");
    const std::vector<CMRange> boxes = taskBoxRanges(text, selection, box);
    if (boxes.empty())
        return std::nullopt;
    // Boxes keep their length: one replacement of the span they cover.
    const qsizetype from = boxes.front().location, to = boxes.back().upperBound();
    QString span = text.mid(from, to - from);
    for (const CMRange& b : boxes)
        span.replace(b.location - from, 3, box);
    return Change{{from, to - from}, span, selection};
}

namespace {

bool atLineStart(const QString& text, qsizetype p) {
    return p <= 0 || isLineBreak(text.at(p - 1));
}
bool atLineEnd(const QString& text, qsizetype p) {
    return p >= text.size() || isLineBreak(text.at(p));
}

// The nearest node of the type (with the delimiter, when given) around the
// range: the innermost node holding it, or one of its ancestors.
CMNode::Ptr enclosingNode(CMDocument& document, CMNodeType type, const std::optional<QString>& delimiter,
                          CMRange range) {
    // Goes down into the first child that holds the range, both ends included, so a caret right
    // behind a node still counts as in it. The climb back then passes nodes of another type or
    // delimiter: from "b" in "**a *b* c**" it reaches the strong node.
    CMNode::Ptr node = document.node();
    for (bool descended = true; descended;) {
        descended = false;
        for (CMNode::Ptr child = node->firstChild(); child; child = child->next()) {
            const auto r = document.contentNSRange(child);
            if (r && r->location <= range.location && range.upperBound() <= r->upperBound()) {
                node = child;
                descended = true;
                break;
            }
        }
    }
    for (; node; node = node->parent())
        if (node->type() == type && (!delimiter || node->emphasisDelimiter() == *delimiter))
            return node;
    return nullptr;
}

} // namespace

// Other types give an empty string; toggleMarkers then looks for no pair to take off, so a type
// such as italic needs its marker passed in.
QString NoteLineCommands::defaultMarker(CMNodeType type) {
    if (type == CMNodeType::strikethrough)
        return QStringLiteral("~~");
    if (type == CMNodeType::highlight)
        return QStringLiteral("==");
    if (type == CMNodeType::subscript)
        return QStringLiteral("~");
    if (type == CMNodeType::superscript)
        return QStringLiteral("^");
    if (type == CMNodeType::latex)
        return QStringLiteral("$");
    if (type == CMNodeType::latexBlock)
        return QStringLiteral("$$");
    if (type == CMNodeType::code)
        return QStringLiteral("`");
    if (type == CMNodeType::codeBlock)
        return QStringLiteral("```");
    if (type == CMNodeType::strong)
        return QStringLiteral("**");
    return QString();
}

NoteLineCommands::Change NoteLineCommands::toggleMarkers(const QString& text, CMRange selection,
                                                         CMNodeType type,
                                                         const std::optional<QString>& marker,
                                                         bool blockMode) {
    const QString m = marker.value_or(defaultMarker(type));
    const qsizetype n = m.size();
    qsizetype lower = selection.location, upper = selection.upperBound();
    // Only the search uses these shifted ends; the edit and the new selection use the original
    // ones. A caret behind the closing "$$" of a block, at 7 in "$$\nx\n$$", is looked up at 6,
    // within the block's last line.
    if (blockMode) {
        if (atLineEnd(text, lower) && !atLineStart(text, lower) && lower > 0)
            --lower;
        if (upper > 0 && (atLineEnd(text, upper) || atLineStart(text, upper)) && upper - 1 >= lower)
            --upper;
    }
    std::optional<CMRange> opening, closing;
    // A caret between two bare markers is settled by comparing characters, because an empty pair
    // such as "****" is no emphasis to a Markdown parser. This lets a second toggle undo a wrap
    // made without a selection.
    if (lower == upper && n > 0 && lower >= n && upper + n <= text.size() && text.mid(lower - n, n) == m &&
        text.mid(upper, n) == m) {
        opening = CMRange{lower - n, n};
        closing = CMRange{upper, n};
    } else if (n > 0) {
        try {
            CMDocument document(text);
            // The markers are cut from the two ends of the node's range, so it must be long enough
            // for both without overlap: at least 4 for "**".
            if (const CMNode::Ptr node = enclosingNode(document, type, marker, {lower, upper - lower}))
                if (const auto r = document.contentNSRange(node); r && r->length >= 2 * n) {
                    opening = CMRange{r->location, n};
                    closing = CMRange{r->upperBound() - n, n};
                }
        } catch (...) {
            // an unparsable text has no construct to take off
        }
    }
    if (opening && closing) {
        CMRange o = *opening, c = *closing;
        // The line breaks that belong to the fences go with them, and a single break between the
        // two is taken only once. In "$$\nx\n$$" the opening grows to {0, 3} and the closing to
        // {4, 3}, which leaves "x".
        if (blockMode) {
            if (o.upperBound() < text.size() && atLineEnd(text, o.upperBound()))
                o.length += 1;
            if (c.location != o.upperBound() && c.location - 1 >= o.upperBound() &&
                isLineBreak(text.at(c.location - 1))) {
                c.location -= 1;
                c.length += 1;
            }
        }
        const CMRange r = selection;
        // A selection inside the content moves left by the opening marker; one that touches the
        // closing marker or reaches outside becomes the whole content. In "**ab**" a caret at 3
        // goes to 1, while at 4 the result selects "ab".
        CMRange after;
        if (r.location >= o.upperBound() && r.upperBound() < c.location)
            after = {r.location - o.length, r.length};
        else
            after = {o.location, c.upperBound() - o.location - o.length - c.length};
        const QString content = text.mid(o.upperBound(), c.location - o.upperBound());
        return {{o.location, c.upperBound() - o.location}, content, after};
    }
    const qsizetype s = selection.location, e = selection.upperBound();
    QString open = m, close = m;
    qsizetype lead = 0;
    if (blockMode) {
        if (atLineStart(text, s)) {
            open = m + u'\n';
        } else {
            open = u'\n' + m + u'\n';
            lead = 1;
        }
        close = u'\n' + m + (atLineEnd(text, e) ? QString() : QStringLiteral("\n"));
    }
    // An empty selection puts the caret between the markers. Otherwise the markers are selected
    // along with the text, without the line break added in front: wrapping the "b" of "a b" in a
    // "$$" block selects {3, 7}, from the first "$" to the last.
    const CMRange after = selection.length == 0
                              ? CMRange{s + open.size(), 0}
                              : CMRange{s + lead, selection.length + open.size() + close.size() - lead};
    return {{s, e - s}, open + text.mid(s, e - s) + close, after};
}

NoteLineCommands::Change NoteLineCommands::toggleMath(const QString& text, CMRange selection) {
    if (selection.length > 0) {
        const bool block = text.mid(selection.location, selection.length).contains(u'\n');
        return toggleMarkers(text, selection, block ? CMNodeType::latexBlock : CMNodeType::latex,
                             std::nullopt, true);
    }
    const qsizetype p = selection.location;
    // An edge needs a line break right beside the caret; the bare start or end of the text is
    // none. An empty text therefore gets an inline pair with the caret between the two signs.
    const bool edge = (p > 0 && isLineBreak(text.at(p - 1))) || (p < text.size() && isLineBreak(text.at(p)));
    return toggleMarkers(text, selection, edge ? CMNodeType::latexBlock : CMNodeType::latex, std::nullopt,
                         edge);
}

const QSet<QString>& NoteLineCommands::imageExtensions() {
    // Written without the dot, the form in which QFileInfo::suffix returns an extension.
    static const QSet<QString> extensions{"png", "bmp", "jpeg", "jpg", "gif", "svg", "tiff", "webp"};
    return extensions;
}

NoteLineCommands::LinkToEdit NoteLineCommands::linkToEdit(const QString& text, CMRange selection) {
    const auto lineBreakAt = [&](qsizetype i) { return i < text.size() && isLineBreak(text.at(i)); };
    const auto lineStart = [&](qsizetype i) {
        return i == 0 || (i <= text.size() && isLineBreak(text.at(i - 1)));
    };
    qsizetype lower = std::clamp<qsizetype>(selection.location, 0, text.size());
    qsizetype upper = std::clamp<qsizetype>(selection.upperBound(), lower, text.size());
    // A caret right after a link at a line's end still finds the link.
    if ((lower == text.size() || lineBreakAt(lower)) && !lineStart(lower))
        --lower;
    // A selection that ends just behind a line break is pulled back onto the line it covers, so
    // that a link filling that line still encloses it. A bare caret at a line start stays, as
    // upper may not pass lower.
    if (upper > 0 && lineStart(upper) && upper - 1 >= lower)
        --upper;
    const LinkToEdit fresh{QString(), QString(), selection};
    std::unique_ptr<CMDocument> document;
    try {
        document = std::make_unique<CMDocument>(text);
    } catch (...) {
        return fresh;
    }
    // The innermost node is often the text inside a link, so the search climbs to the nearest link
    // or image. Without one, or without a URL or range for it, the original selection is returned
    // for a new link.
    CMNode::Ptr node =
        innermostNode(*document, [&](CMRange r) { return r.location <= lower && upper <= r.upperBound(); });
    while (node && node->type() != CMNodeType::link && node->type() != CMNodeType::image)
        node = node->parent();
    const auto url = node ? node->linkUrl() : std::nullopt;
    const auto range = node ? document->contentNSRange(node) : std::nullopt;
    if (!url || !range)
        return fresh;
    // Attachment links are not edited here: a new link goes after them.
    if (url->scheme() == QStringLiteral("vidur"))
        return {QString(), QString(), {range->upperBound(), 0}};
    // The target as written: a decoded form would rewrite it on the next apply.
    return {node->linkText().value_or(QString()), node->linkDestination().value_or(url->toString()), *range};
}

std::optional<NoteLineCommands::Change> NoteLineCommands::applyLinkEdit(const QString& text, CMRange range,
                                                                        const QString& target,
                                                                        const QString& title) {
    if (title.isEmpty() || target.isEmpty()) {
        if (range.length == 0)
            return std::nullopt;
        return Change{range, QString(), {range.location, 0}};
    }
    // The extension is read from the URL's path alone, so a query does not hide it: "pic.png?w=2"
    // still makes an image.
    QString link = QStringLiteral("[") + title + QStringLiteral("](") + target + u')';
    // Compared as written: "PNG" makes a plain link.
    if (imageExtensions().contains(QFileInfo(QUrl(target).path()).suffix()))
        link.prepend(u'!');
    // An edit confirmed without a change gives no replacement at all, not one that puts the same
    // text back.
    if (text.mid(range.location, range.length) == link)
        return std::nullopt;
    return Change{range, link, {range.location + link.size(), 0}};
}

} // namespace lv
