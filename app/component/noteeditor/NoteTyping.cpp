/*
 * Turns a key press into a description of the edit to make, without changing the text itself.
 * Typing, Backspace and Return give an Edit with the caret's new place; Tab and Shift+Tab parse
 * the note, gather at most one Replacement per line and merge them into a single Change that
 * carries the selection along. List numbering takes two steps on a parsed document:
 * orderedListSpan widens a range to the ordered lists it meets, and listNumberFixes gives the
 * digits to correct within a span.
 */
#include "app/component/noteeditor/NoteTyping.h"

#include "app/component/noteeditor/NoteTextMatch.h"
#include "app/util/AppLog.h"
#include "lib/text/markdown/CMDocument.h"

#include <QHash>

#include <algorithm>

#include <memory>
#include <vector>

namespace lv {

namespace {

// A cheap test before walking a block's nodes. Only false is conclusive: "3.14" also gives true,
// which merely costs the walk. The scan starts one past the range's start because it looks back
// one character, and that digit must lie in the range too.
bool hasOrderedMarkerCandidate(const QString& text, CMRange range) {
    const qsizetype end = std::min(range.upperBound(), text.size());
    for (qsizetype i = std::max<qsizetype>(range.location, 0) + 1; i < end; ++i)
        if ((text.at(i) == u'.' || text.at(i) == u')') && text.at(i - 1).isDigit())
            return true;
    return false;
}

// Opening and closing characters, in the table's order; the first three are
// the same character on both sides.
constexpr char16_t pairTable[][2] = {
    {0x0022, 0x0022}, {0x0027, 0x0027}, {0x0060, 0x0060}, {0x0028, 0x0029}, {0x005B, 0x005D},
    {0x007B, 0x007D}, {0x201C, 0x201D}, {0x2018, 0x2019}, {0x2039, 0x203A}, {0x00AB, 0x00BB},
    {0xFF08, 0xFF09}, {0xFF3B, 0xFF3D}, {0xFF5B, 0xFF5D}, {0xFF5F, 0xFF60}, {0x2985, 0x2986},
    {0x301A, 0x301B}, {0x2983, 0x2984}, {0x300C, 0x300D}, {0x3008, 0x3009}, {0x300A, 0x300B},
    {0x3010, 0x3011}, {0x3014, 0x3015}, {0x2997, 0x2998}, {0x300E, 0x300F}, {0x3016, 0x3017},
    {0x3018, 0x3019}, {0xFF62, 0xFF63}, {0x27E6, 0x27E7}, {0x27E8, 0x27E9}, {0x27EA, 0x27EB},
    {0x27EE, 0x27EF}, {0x27EC, 0x27ED}, {0x2308, 0x2309}, {0x230A, 0x230B}, {0x2987, 0x2988},
    {0x2989, 0x298A}, {0x275B, 0x275C}, {0x275D, 0x275E}, {0x2768, 0x2769}, {0x276A, 0x276B},
    {0x2774, 0x2775}, {0x276C, 0x276D}, {0x276E, 0x276F}, {0x2770, 0x2771}, {0x2772, 0x2773},
    {0xFD3E, 0xFD3F}, {0x2991, 0x2992}, {0x29FC, 0x29FD}, {0xFE59, 0xFE5A}, {0xFE5B, 0xFE5C},
    {0xFE5D, 0xFE5E}, {0x207D, 0x207E}, {0x208D, 0x208E}, {0x298B, 0x298C}, {0x298D, 0x298E},
    {0x298F, 0x2990}, {0x2045, 0x2046}, {0x2E22, 0x2E23}, {0x2E24, 0x2E25}, {0x27C5, 0x27C6},
    {0x2993, 0x2994}, {0x2995, 0x2996}, {0x2E26, 0x2E27}, {0x2E28, 0x2E29}, {0x29D8, 0x29D9},
    {0x29DA, 0x29DB}, {0x169B, 0x169C}, {0x0F3A, 0x0F3B}, {0x0F3C, 0x0F3D}, {0x23DC, 0x23DD},
    {0x23B4, 0x23B5}, {0x23DE, 0x23DF}, {0x23E0, 0x23E1}, {0xFE41, 0xFE42}, {0xFE43, 0xFE44},
    {0xFE39, 0xFE3A}, {0xFE3B, 0xFE3C}, {0xFE17, 0xFE18}, {0xFE3F, 0xFE40}, {0xFE3D, 0xFE3E},
    {0xFE47, 0xFE48}, {0xFE37, 0xFE38},
};
// Pins the row count, so a row lost or added by accident stops the build.
static_assert(std::size(pairTable) == 82);

// The table indexed both ways. A character inserted twice on the same side would keep only its
// last partner, so openings must be unique among themselves, and closings likewise.
struct Pairs {
    QHash<QChar, QChar> forward, reversed;
    Pairs() {
        for (const auto& pair : pairTable) {
            forward.insert(QChar(pair[0]), QChar(pair[1]));
            reversed.insert(QChar(pair[1]), QChar(pair[0]));
        }
    }
};

const Pairs& pairs() {
    static const Pairs table;
    return table;
}

// Gives none outside the text, so callers can compare the neighbours of a caret at either end
// without a bounds check of their own.
std::optional<QChar> charAt(const QString& text, qsizetype i) {
    return i >= 0 && i < text.size() ? std::optional<QChar>(text.at(i)) : std::nullopt;
}

// Everything after the leading blanks is optional, so the pattern matches any line and callers
// must look at the length. "- a" gives "- ", "  a" gives just its indentation, and ">a" gives
// nothing because a blank must follow the markers.
const Regex& listPrefixPattern() {
    static const Regex regex(
        QStringLiteral("^[ \\t]*((>[ \\t]{0,3})+|([-|+|*]|\\d{1,9}[.)])([ \\t]*\\[[ \\tx]\\])?([ \\t]))?"),
        RegexOption::caseInsensitive);
    return regex;
}

// Group 1 holds the digits alone, so the number can be replaced while the indentation, the
// delimiter and the blank are kept.
const Regex& orderedMarkerPattern() {
    static const Regex regex("^[ \\t]*(\\d{1,9})[.)]([ \\t]|$)");
    return regex;
}

// The greedy middle part backtracks to the last ">" of the run, so the match takes in all levels
// and at most one blank after them: ">>  a" gives ">> " and leaves the second space to the text.
const Regex& quotePrefixPattern() {
    static const Regex regex("^[ \\t]*[> \\t]*(>[ \\t]?)");
    return regex;
}

// A caret at the end of a line is looked up one character back, inside the
// line, and a line range without its line break.
CMRange adjustedAtLineEnd(const QString& text, CMRange range) {
    // In "- a\n" a caret at 3 becomes {2, 0} and the line range {0, 4} becomes {0, 3}. A caret on
    // an empty line stays put, since the character before it is another line's break.
    const auto breakAt = [&](qsizetype i) { return i >= text.size() || isLineBreak(text.at(i)); };
    qsizetype start = range.location, end = range.upperBound();
    if (breakAt(start) && start > 0 && !isLineBreak(text.at(start - 1)))
        --start;
    if (end > 0 && (breakAt(end) || isLineBreak(text.at(end - 1))) && end - 1 >= start)
        --end;
    return {start, end - start};
}

// The parsed note, and the node look-ups Tab and Shift+Tab need.
class Structure {
public:
    // Parsed once per command. The ranges found refer to this text, so every look-up has to come
    // before the change is applied.
    explicit Structure(const QString& text) {
        try {
            document_ = std::make_unique<CMDocument>(text);
        } catch (...) {
            document_.reset(); // an unparsable text has no lists or quotes to work on
        }
    }
    // For an item with the range {0, 3} a caret at 3 is outside while a selection ending at 3 is
    // inside. That is why callers pass a caret through adjustedAtLineEnd first, which moves it to
    // 2.
    CMNode::Ptr innermost(CMRange range) const {
        if (!document_)
            return nullptr;
        return innermostNode(*document_, [&](CMRange r) {
            // A caret just past a block (on the empty line after it) is not in it.
            const bool inside =
                range.length == 0 ? range.location < r.upperBound() : range.upperBound() <= r.upperBound();
            return r.location <= range.location && inside;
        });
    }
    // Climbs from the innermost node, which may itself be the answer, so with nested quotes or
    // items the nearest one wins; null when the climb passes the root.
    CMNode::Ptr enclosing(CMRange range, CMNodeType type) const {
        CMNode::Ptr node = innermost(range);
        while (node && node->type() != type)
            node = node->parent();
        return node;
    }
    std::optional<CMRange> rangeOf(const CMNode::Ptr& node) const {
        return document_ ? document_->contentNSRange(node) : std::nullopt;
    }

private:
    std::unique_ptr<CMDocument> document_;
};

// The marker runs from the start of the range read, blanks included, through the delimiter and one
// blank after it. "  12. a" gives marker {0, 6}, digits {2, 2} and number 12.
struct OrderedMarker {
    CMRange marker, digits;
    qint64 number = 0;
};

// What orderedMarkerPattern matches, read without a matcher: renumbering a
// long list reads every item's marker.
std::optional<OrderedMarker> orderedListMarker(const QString& text, CMRange range) {
    const qsizetype end = std::min(range.upperBound(), text.size());
    qsizetype at = std::max<qsizetype>(range.location, 0);
    const qsizetype start = at;
    while (at < end && (text.at(at) == u' ' || text.at(at) == u'\t'))
        ++at;
    const qsizetype first = at;
    qint64 number = 0;
    // Nine digits at most, so the sum cannot overflow. A tenth digit ends the loop and then fails
    // the delimiter test below, which rejects the marker.
    while (at < end && text.at(at) >= u'0' && text.at(at) <= u'9' && at - first < 9)
        number = number * 10 + (text.at(at++).unicode() - u'0');
    if (at == first || at >= end || (text.at(at) != u'.' && text.at(at) != u')'))
        return std::nullopt;
    const CMRange digits{first, at - first};
    ++at;
    // A blank is part of the marker; else the range ends here, maybe after one line end.
    const QStringView rest = QStringView(text).mid(at, end - at);
    // Copies what "$" accepts in the pattern: for a range of "7.\n" the marker counts, for "7.a"
    // or "7.\n\n" it does not. The line end itself stays out of the marker.
    const auto lineEnd = [](QStringView s) {
        static const QString ends = QStringLiteral("\n\u000b\u000c\r\u0085\u2028\u2029");
        return s == u"\r\n" || (s.size() == 1 && ends.contains(s.front()));
    };
    if (!rest.isEmpty() && (rest.front() == u' ' || rest.front() == u'\t'))
        ++at;
    else if (!rest.isEmpty() && !lineEnd(rest))
        return std::nullopt;
    return OrderedMarker{{start, at - start}, digits, number};
}

// A numbered item made the first of a list one level deeper.
QString restartedMarker(const QString& text, const OrderedMarker& m) {
    // "12) " becomes "\t1) ": the old indentation, the delimiter and the blank are copied from the
    // text, and only the digits are replaced.
    return QStringLiteral("\t") + text.mid(m.marker.location, m.digits.location - m.marker.location) +
           QStringLiteral("1") +
           text.mid(m.digits.upperBound(), m.marker.upperBound() - m.digits.upperBound());
}

struct Replacement {
    CMRange range;
    QString string;
};

// The quote markers of the line holding the range, for one level more or less.
std::optional<Replacement> quotePrefixReplacement(const Structure& structure, const QString& text,
                                                  CMRange range, bool increase) {
    // The look-up uses the adjusted range, because a caret at the end of a quoted line would
    // otherwise fall outside the quote. The line start below is taken from the range as given.
    const CMNode::Ptr quote = structure.enclosing(adjustedAtLineEnd(text, range), CMNodeType::blockQuote);
    if (!quote)
        return std::nullopt;
    // The level stops at 1, so Shift+Tab does not take a line out of its quote altogether.
    const int level = std::max(1, quote->quoteLevel() + (increase ? 1 : -1));
    const qsizetype start = lineStartOf(text, range.location);
    // The search may run to the end of the text, since the pattern has no line break in its
    // classes and so cannot leave this line.
    const auto match = firstMatch(quotePrefixPattern(), text, {start, text.size() - start});
    // The markers are rewritten in one form: at level 2, Tab turns ">>" into "> > > ". A line that
    // belongs to the quote without a marker of its own gets them inserted at its start.
    return Replacement{match ? match->whole : CMRange{start, 0}, QStringLiteral("> ").repeated(level)};
}

// The replacements (in text order, not overlapping) as one change of the span
// they cover.
NoteLineCommands::Change combined(const QString& text, const std::vector<Replacement>& replacements,
                                  CMRange selection) {
    // Needs at least one replacement, as front() and back() have no meaning on an empty list. For
    // "a\nb" with a tab put in at 0 and at 2, the span is {0, 2} and the new text "\ta\n\t"; the
    // "b" behind it is not touched.
    const qsizetype from = replacements.front().range.location;
    const qsizetype to = replacements.back().range.upperBound();
    QString middle;
    qsizetype at = from;
    for (const Replacement& r : replacements) {
        middle += text.mid(at, r.range.location - at) + r.string;
        at = r.range.upperBound();
    }
    return {{from, to - from}, middle, selection};
}

// Where a position lies after the replacements (in text order): moved with the
// text behind it, kept at the start of a replaced range, or put at the end of
// the new text when it was inside one.
qsizetype mapped(const std::vector<Replacement>& replacements, qsizetype position) {
    // With {0, 3} "1. " replaced by "\t1. ", position 5 moves to 6, position 2 goes to 4 at the
    // end of the new marker, and 0 stays. An insertion exactly at the position pushes it along.
    // Growth turns negative when text is removed.
    qsizetype growth = 0;
    for (const Replacement& r : replacements) {
        if (r.range.upperBound() <= position && !(r.range.length > 0 && r.range.location == position)) {
            growth += r.string.size() - r.range.length;
            continue;
        }
        if (r.range.location < position)
            return r.range.location + growth + r.string.size();
        break;
    }
    return position + growth;
}

NoteLineCommands::Change changed(const QString& text, const std::vector<Replacement>& replacements,
                                 CMRange selection) {
    // Both ends are mapped on their own and the start is capped at the end, so the length cannot
    // turn negative. Indenting both lines of "a\nb" turns the selection {0, 3} into {1, 4}, which
    // leaves the first new tab outside it.
    const qsizetype end = mapped(replacements, selection.upperBound());
    const qsizetype start = std::min(mapped(replacements, selection.location), end);
    return combined(text, replacements, {start, end - start});
}

} // namespace

std::optional<NoteLineCommands::Change> NoteTyping::insertTab(const QString& text, CMRange selection) {
    const Structure structure(text);
    if (selection.length == 0) {
        const qsizetype caret = selection.location;
        std::optional<Replacement> change;
        const CMNode::Ptr item = structure.enclosing(adjustedAtLineEnd(text, selection), CMNodeType::item);
        const auto itemRange = item ? structure.rangeOf(item) : std::nullopt;
        // The item moves only when the caret is on its first line. Further down in the item, Tab
        // falls through to the quote, if there is one.
        if (itemRange && itemRange->location <= caret &&
            !text.mid(itemRange->location, caret - itemRange->location).contains(u'\n')) {
            const CMNode::Ptr list = item->parent();
            // Only an item of an ordered list restarts at 1. A bullet, or a marker that cannot be
            // read, is left as it is and gets a tab in front.
            const auto marker =
                list && list->type() == CMNodeType::list && list->listType() == CMListType::ordered
                    ? orderedListMarker(text, *itemRange)
                    : std::nullopt;
            change = marker ? Replacement{marker->marker, restartedMarker(text, *marker)}
                            : Replacement{{itemRange->location, 0}, QStringLiteral("\t")};
        } else {
            change = quotePrefixReplacement(structure, text, selection, true);
        }
        if (!change)
            return std::nullopt;
        // The caret stays with the text it was in.
        return changed(text, {*change}, selection);
    }
    std::vector<Replacement> replacements;
    // Each line takes the first case that fits and adds exactly one replacement, so the list is
    // never empty and is in text order, as combined needs. A line such as "> 1. a" does not begin
    // with digits and is handled as a quote.
    for (const CMRange& line : selectedLineRanges(text, selection)) {
        if (const auto marker = orderedListMarker(text, line))
            replacements.push_back({marker->marker, restartedMarker(text, *marker)});
        else if (const auto quote = quotePrefixReplacement(structure, text, line, true))
            replacements.push_back(*quote);
        else
            replacements.push_back({{line.location, 0}, QStringLiteral("\t")});
    }
    return changed(text, replacements, selection);
}

std::optional<NoteLineCommands::Change> NoteTyping::insertBacktab(const QString& text, CMRange selection) {
    const Structure structure(text);
    std::vector<Replacement> collected;
    for (const CMRange& line : selectedLineRanges(text, selection)) {
        // A quoted line is handled by its markers alone and does not lose leading spaces, even
        // when its level cannot go lower.
        if (const auto quote = quotePrefixReplacement(structure, text, line, false)) {
            // A quote already at level 1 and written "> " would be replaced by itself; leaving it
            // out lets the whole command report that nothing changes.
            if (text.mid(quote->range.location, quote->range.length) != quote->string)
                collected.push_back(*quote);
        } else if (line.location < text.size()) {
            // Stops at the fourth space, so a line indented by six keeps two, and lines with fewer
            // lose what they have.
            qsizetype spaces = 0;
            while (spaces < 4 && line.location + spaces < text.size() &&
                   text.at(line.location + spaces) == u' ')
                ++spaces;
            if (spaces > 0)
                collected.push_back({{line.location, spaces}, QString()});
        }
    }
    if (collected.empty())
        return std::nullopt;
    return changed(text, collected, selection);
}

// A character that closes itself, such as U+0022, is found by this look-up and by openingPartner
// alike, so a caller that treats the two cases differently has to choose which to ask first.
std::optional<QChar> NoteTyping::closingPartner(QChar opening) {
    const auto it = pairs().forward.constFind(opening);
    return it == pairs().forward.cend() ? std::nullopt : std::optional<QChar>(*it);
}

std::optional<QChar> NoteTyping::openingPartner(QChar closing) {
    const auto it = pairs().reversed.constFind(closing);
    return it == pairs().reversed.cend() ? std::nullopt : std::optional<QChar>(*it);
}

// Positions at or before the start count as a line start, and one past the text's end does not, so
// the text is read only at valid indexes.
bool NoteTyping::isAtLineStart(const QString& text, qsizetype location) {
    return location <= 0 || (location <= text.size() && isLineBreak(text.at(location - 1)));
}

std::optional<NoteTyping::Edit> NoteTyping::insertText(const QString& text, CMRange selection,
                                                       const QString& typed, bool autoPairing) {
    // A no-break space goes in as a plain one, whether or not pairing is on.
    if (typed == QString(QChar(0x00A0)))
        return Edit{selection, QStringLiteral(" "), selection.location + 1};
    if (!autoPairing || typed.size() != 1)
        return std::nullopt;
    const QChar c = typed.at(0);
    const qsizetype end = selection.upperBound();
    // A closing character first: a symmetric one never opens a pair.
    if (openingPartner(c)) {
        // The character is already there, so the edit changes no text and only moves the caret
        // past it. Without this, typing ")" in "()" would leave "())".
        if (charAt(text, end) == c)
            return Edit{{end, 0}, QString(), end + 1};
        return std::nullopt;
    }
    const auto closing = closingPartner(c);
    if (!closing)
        return std::nullopt;
    // Directly between the two halves of the same pair the character goes in plainly: a "(" typed
    // inside "()" gives "(()".
    if (charAt(text, selection.location - 1) == c && charAt(text, end) == *closing)
        return std::nullopt;
    // The pair takes the selection's place with the caret between its halves: "(" typed at 1 in
    // "ab" gives "a()b" and caret 2.
    return Edit{selection, QString(c) + *closing, selection.location + 1};
}

std::optional<NoteTyping::Edit> NoteTyping::deleteBackward(const QString& text, CMRange selection,
                                                           bool autoPairing) {
    if (!autoPairing || selection.length > 1)
        return std::nullopt;
    // A caret looks at the character before it, a one-character selection at the selected one. At
    // the start of the text this is -1, for which charAt gives none.
    const qsizetype tested = selection.length == 0 ? selection.location - 1 : selection.location;
    const auto opening = charAt(text, tested);
    if (!opening)
        return std::nullopt;
    const auto closing = closingPartner(*opening);
    if (!closing || charAt(text, selection.upperBound()) != *closing)
        return std::nullopt;
    // In both cases the closing half directly follows the tested character, so two characters go:
    // "()" with the caret at 1, or with {0, 1} selected, loses {0, 2}.
    return Edit{{tested, 2}, QString(), tested};
}

// The continuation is cleared on entry, so every path that does not continue a list leaves none
// behind. The caller must therefore pass a valid pointer and hand in the earlier value separately.
std::optional<NoteTyping::Edit> NoteTyping::insertNewline(const QString& text, CMRange selection,
                                                          std::optional<qsizetype> lastContinuation,
                                                          std::optional<qsizetype>* continuation) {
    *continuation = std::nullopt;
    const qsizetype location = selection.location;
    // Return right after a continuation takes it back: the list ends.
    if (lastContinuation && *lastContinuation == location) {
        // Return after "- a" gives "- a\n- " with the caret at 6; a second one removes {4, 2} and
        // leaves the caret at 4 on an empty line.
        const qsizetype start = lineStartOf(text, location);
        return Edit{{start, selection.upperBound() - start}, QString(), start};
    }
    // Before the marker there is nothing to continue; a plain break moves the item down whole.
    if (isAtLineStart(text, location))
        return std::nullopt;
    const CMRange line = lineRangeOf(text, location);
    // A selection reaching into another line breaks the line plainly.
    if (selection.length > 0 && selection.upperBound() - 1 >= line.upperBound())
        return std::nullopt;
    const auto prefixMatch = firstMatch(listPrefixPattern(), text, line);
    if (!prefixMatch || prefixMatch->whole.length == 0)
        return std::nullopt;
    const CMRange prefixRange = prefixMatch->whole;
    QString prefix;
    // Grows past the selection only for quotes. In "> > b" with the caret at 2, the "> " behind it
    // is replaced as well, giving "> \n> > b" instead of a second line with three markers.
    CMRange replaced = selection;
    if (const auto ordered = firstMatch(orderedMarkerPattern(), text, prefixRange);
        ordered && ordered->groups.at(0)) {
        const CMRange marker = ordered->whole, digits = *ordered->groups.at(0);
        bool ok = false;
        // The pattern's \d also matches digits of other scripts, which may not convert; Return
        // then breaks the line plainly. "9. [x] a" continues with "10. ".
        const qint64 number = text.mid(digits.location, digits.length).toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        // Only the marker carries over: a task box starts the next item anew.
        prefix = text.mid(marker.location, digits.location - marker.location) + QString::number(number + 1) +
                 text.mid(digits.upperBound(), marker.upperBound() - digits.upperBound());
    } else {
        prefix = text.mid(prefixRange.location, prefixRange.length);
        // Quote markers already after the caret are taken into the new line's prefix.
        if (firstMatch(quotePrefixPattern(), text, prefixRange))
            if (const auto following =
                    firstMatch(quotePrefixPattern(), text,
                               {selection.upperBound(), text.size() - selection.upperBound()}))
                replaced.length = following->whole.upperBound() - selection.location;
    }
    const QString replacement = QStringLiteral("\n") + prefix;
    *continuation = location + replacement.size();
    return Edit{replaced, replacement, location + replacement.size()};
}

std::optional<CMRange> NoteTyping::orderedListSpan(CMDocument& document, CMRange range) {
    const QString& text = document.content();
    // The range may reach past the text, so both ends are clamped, and the end is kept at or after
    // the start.
    const qsizetype from = std::clamp<qsizetype>(range.location, 0, text.size());
    const qsizetype to = std::clamp<qsizetype>(range.upperBound(), from, text.size());
    qsizetype lo = lineStartOf(text, from);
    qsizetype hi = to < text.size() ? lineRangeOf(text, to).upperBound() : text.size();
    bool found = false;
    // The blocks are chosen by the lines as first computed; lists that widen lo and hi during the
    // visit do not draw in further blocks.
    document.visitChildren(CMRange{lo, hi - lo}, [&](const CMNode::Ptr& top) {
        // A block whose source has no digit before a "." or ")" holds no
        // ordered list: a line of nested quotes is not walked at every key.
        if (const auto r = document.contentNSRange(top); r && !hasOrderedMarkerCandidate(text, *r))
            return;
        top->traverse(false, [&](const CMNode::Ptr& node) {
            const CMNodeType type = node->type();
            if (type == CMNodeType::paragraph || type == CMNodeType::heading)
                return false; // no list inside running text
            if (type != CMNodeType::list || node->listType() != CMListType::ordered)
                return true;
            // The outermost ordered list is enough, as the lists nested in it lie within its
            // range; a false return keeps the walk from going into them.
            if (const auto r = document.contentNSRange(node)) {
                found = true;
                lo = std::min(lo, r->location);
                hi = std::max(hi, r->upperBound());
            }
            return false;
        });
    });
    if (!found)
        return std::nullopt;
    return CMRange{lo, hi - lo};
}

std::optional<CMRange> NoteTyping::expandSelectionOverOverlays(CMRange selection, qsizetype textLength,
                                                               bool backward, const OverlayRunAt& runAt) {
    // Stays -1 for two or more selected characters, which are never widened. With a run at {4, 2},
    // Backspace at 6 looks at index 5 and selects {4, 2}.
    qsizetype index = -1;
    if (selection.length == 0)
        index = backward ? selection.location - 1 : selection.location;
    else if (selection.length == 1)
        index = selection.location;
    if (index < 0 || index >= textLength)
        return std::nullopt;
    const auto run = runAt(index);
    // A run that equals the selection counts as no change, so the caller can delete it as it
    // stands.
    if (!run || *run == selection)
        return std::nullopt;
    return run;
}

bool NoteTyping::startsWithOrderedMarker(const QString& text) {
    return firstMatch(orderedMarkerPattern(), text, {0, text.size()}).has_value();
}

std::vector<NoteTyping::TextReplacement> NoteTyping::listNumberFixes(CMDocument& document, CMRange span) {
    const QString& text = document.content();
    std::vector<TextReplacement> fixes;
    for (const CMDocument::OrderedList& list : document.orderedLists(span)) {
        // Items numbered 3, 3, 7 are expected to be 3, 4, 5, so the second and third get a fix and
        // the first number is left alone.
        qint64 expected = list.start; // nested lists count on their own
        for (const auto& range : list.items) {
            // An item without a readable marker gets no fix but still uses up its number.
            const auto marker = range ? orderedListMarker(text, *range) : std::nullopt;
            const qint64 number = expected++;
            if (!marker || marker->number == number)
                continue;
            // The range refers to the text before any fix. Going from 9 to 10 shifts what follows,
            // so fixes cannot be applied front to back without allowing for that.
            fixes.push_back({marker->digits, QString::number(number)});
        }
    }
    // A number met twice keeps its first fix: sorted stably, the later ones go.
    const auto before = [](const TextReplacement& a, const TextReplacement& b) {
        return a.range.location < b.range.location;
    };
    if (!std::is_sorted(fixes.begin(), fixes.end(), before)) // nested lists come after their parents
        std::stable_sort(fixes.begin(), fixes.end(), before);
    // std::unique compares neighbours only, which is why the sort has to come first. It leaves the
    // surplus at the tail for the erase below.
    const auto repeated =
        std::unique(fixes.begin(), fixes.end(), [](const TextReplacement& a, const TextReplacement& b) {
            if (a.range.location != b.range.location || a.range.length != b.range.length)
                return false;
            AppLog::warn(QStringLiteral("[NoteEditor] NumberFix already applied @ {%1, %2}")
                             .arg(b.range.location)
                             .arg(b.range.length));
            return true;
        });
    fixes.erase(repeated, fixes.end());
    return fixes;
}

} // namespace lv
