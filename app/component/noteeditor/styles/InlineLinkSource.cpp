/*
 * Scans by hand for a bracketed text followed by a destination in parentheses, trying each "[" in
 * turn and staying on its line.
 */
#include "app/component/noteeditor/styles/InlineLinkSource.h"

#include "app/component/noteeditor/styles/IcuLineEnds.h"

namespace lv {

std::optional<InlineLinkSource> inlineLinkSource(QStringView text, CMRange range) {
    if (range.location < 0 || range.length <= 0 || range.upperBound() > text.size())
        return std::nullopt;
    const qsizetype end = range.upperBound();
    for (qsizetype open = range.location; open < end; ++open) {
        if (text[open] != u'[')
            continue;
        qsizetype lineEnd = open + 1;
        while (lineEnd < end && !isIcuLineTerminator(text[lineEnd]))
            ++lineEnd;
        // The last ")" is enough to try: an earlier one would leave less room for "](". Without
        // one, close ends at open and the loop below does not run.
        qsizetype close = lineEnd - 1;
        while (close > open && text[close] != u')')
            --close;
        // The text takes as much as it can while "](" and one character before ")" remain.
        for (qsizetype between = close - 3; between > open + 1; --between) {
            if (text[between] != u']' || text[between + 1] != u'(')
                continue;
            const qsizetype start = open > range.location && text[open - 1] == u'!' ? open - 1 : open;
            return InlineLinkSource{{start, close + 1 - start},
                                    {open + 1, between - open - 1},
                                    {between, 2},
                                    {between + 2, close - between - 2}};
        }
    }
    return std::nullopt;
}

} // namespace lv
