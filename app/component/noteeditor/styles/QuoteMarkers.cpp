/*
 * Walks the range line by line and yields one marker for a quoted line, none for others, in
 * ascending order with positions counted in the whole text.
 */
#include "app/component/noteeditor/styles/QuoteMarkers.h"

#include "app/component/noteeditor/styles/IcuLineEnds.h"

namespace lv {

std::vector<CMRange> quoteMarkers(QStringView text, CMRange range) {
    std::vector<CMRange> markers;
    if (range.location < 0 || range.length <= 0 || range.upperBound() > text.size())
        return markers;
    const qsizetype end = range.upperBound();
    qsizetype line = range.location;
    while (line < end) {
        qsizetype p = line;
        qsizetype lastMark = -1;
        while (p < end && (text[p] == u' ' || text[p] == u'\t' || text[p] == u'>')) {
            if (text[p] == u'>')
                lastMark = p;
            ++p;
        }
        if (lastMark >= 0) {
            const bool blank =
                lastMark + 1 < end && (text[lastMark + 1] == u' ' || text[lastMark + 1] == u'\t');
            // For "> > a" at 0 the last mark is at 2 with a blank after it, so the length is 2 + 2
            // - 0 = 4.
            markers.push_back({line, lastMark + (blank ? 2 : 1) - line});
        }
        while (p < end && !isIcuLineTerminator(text[p]))
            ++p;
        line = p + 1;
    }
    return markers;
}

} // namespace lv
