/*
 * Answers where a pattern matches, which line a position is on, which lines a selection covers and
 * which Markdown node is deepest there. Results are offsets into the whole text, even when a
 * search was confined to a range, so callers can combine them directly. selectedLineRanges builds
 * on lineRangeOf, which builds on lineStartOf; nothing is kept between calls.
 */
#include "app/component/noteeditor/NoteTextMatch.h"

#include "lib/text/markdown/CMDocument.h"
#include "lib/util/IcuText.h"

#include <unicode/regex.h>

#include <memory>

namespace lv {

std::optional<TextMatch> firstMatch(const Regex& regex, const QString& text, CMRange range) {
    const icu::RegexPattern* pattern = regex.expression();
    if (!pattern)
        return std::nullopt;
    // The matcher keeps a reference to this string, so it is declared first and outlives the
    // matcher.
    const icu::UnicodeString input = icutext::aliasOf(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status))
        return std::nullopt;
    matcher->region(int32_t(range.location), int32_t(range.upperBound()), status);
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status))
        return std::nullopt;
    const auto bounds = [](int32_t start, int32_t end) { return CMRange{start, end - start}; };
    TextMatch match{bounds(matcher->start(status), matcher->end(status)), {}};
    for (int g = 1; g <= matcher->groupCount(); ++g) {
        // ICU reports -1 for a group that took no part; it is stored as none so that later groups
        // keep their index.
        const int32_t start = matcher->start(g, status);
        match.groups.push_back(start < 0 ? std::nullopt
                                         : std::optional<CMRange>(bounds(start, matcher->end(g, status))));
    }
    return U_SUCCESS(status) ? std::optional<TextMatch>(match) : std::nullopt;
}

bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\r';
}

qsizetype lineStartOf(const QString& text, qsizetype location) {
    while (location > 0 && !isLineBreak(text.at(location - 1)))
        --location;
    return location;
}

CMRange lineRangeOf(const QString& text, qsizetype location) {
    const qsizetype start = lineStartOf(text, location);
    qsizetype end = location;
    while (end < text.size() && !isLineBreak(text.at(end)))
        ++end;
    // In "ab\r\ncd" a location of 1 gives {0, 4}; a last line without a break ends at the text's
    // end.
    if (end < text.size())
        end += text.at(end) == u'\r' && end + 1 < text.size() && text.at(end + 1) == u'\n' ? 2 : 1;
    return {start, end - start};
}

std::vector<CMRange> selectedLineRanges(const QString& text, CMRange selection) {
    // A selection ending just after a line break does not touch the next line.
    const qsizetype last = selection.length > 0 ? selection.upperBound() - 1 : selection.location;
    std::vector<CMRange> lines;
    qsizetype position = selection.location;
    for (;;) {
        const CMRange line = lineRangeOf(text, position);
        lines.push_back(line);
        // An empty line would leave the position where it is, so the loop must stop there as well.
        if (line.upperBound() > last || line.upperBound() >= text.size() || line.length == 0)
            break;
        position = line.upperBound();
    }
    return lines;
}

CMNode::Ptr innermostNode(CMDocument& document, const std::function<bool(CMRange)>& holds) {
    CMNode::Ptr node = document.node();
    for (bool descended = true; descended;) {
        descended = false;
        // Takes the first accepted child and never goes back to its siblings; when no child of the
        // root is accepted, the root itself is returned, untested.
        for (CMNode::Ptr child = node->firstChild(); child; child = child->next()) {
            const auto range = document.contentNSRange(child);
            if (range && holds(*range)) {
                node = child;
                descended = true;
                break;
            }
        }
    }
    return node;
}

} // namespace lv
