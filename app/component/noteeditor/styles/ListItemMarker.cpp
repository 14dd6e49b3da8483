/*
 * Reads a list marker in one pass from left to right: blanks, then a bullet or a number with its
 * delimiter, then a task box or plain blanks. The returned ranges are positions in the full text,
 * and whole starts at the range's start, leading blanks included. A failed step gives no marker.
 */
#include "app/component/noteeditor/styles/ListItemMarker.h"

#include <unicode/uchar.h>

namespace lv {

std::optional<ListItemMarker> listItemMarker(QStringView text, CMRange range) {
    if (range.location < 0 || range.length <= 0 || range.upperBound() > text.size())
        return std::nullopt;
    const qsizetype end = range.upperBound();
    const auto blank = [&](qsizetype i) { return i < end && (text[i] == u' ' || text[i] == u'\t'); };
    qsizetype p = range.location;
    while (blank(p))
        ++p;
    if (p >= end)
        return std::nullopt;
    const qsizetype markerStart = p;
    if (text[p] == u'-' || text[p] == u'+' || text[p] == u'*') {
        ++p;
    } else {
        // Decimal digits of any script count, those beyond the first plane too.
        int digits = 0;
        // Goes on to a tenth digit so that the check below can reject a number that is too long,
        // instead of stopping inside it.
        while (p < end && digits <= 9) {
            char32_t c = text[p].unicode();
            qsizetype units = 1;
            // A surrogate pair moves p by two units but counts as one digit.
            if (QChar::isHighSurrogate(c) && p + 1 < end && text[p + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(text[p], text[p + 1]);
                units = 2;
            }
            if (!u_isdigit(UChar32(c)))
                break;
            p += units;
            ++digits;
        }
        if (digits == 0 || digits > 9 || p >= end || (text[p] != u'.' && text[p] != u')'))
            return std::nullopt;
        ++p;
    }
    const CMRange marker{markerStart, p - markerStart};
    qsizetype q = p;
    while (blank(q))
        ++q;
    // The box counts only with a blank after it; else the blanks before it end the match.
    if (q + 3 < end && text[q] == u'[' &&
        (text[q + 1] == u'x' || text[q + 1] == u'X' || u_isUWhiteSpace(text[q + 1].unicode())) &&
        text[q + 2] == u']' && blank(q + 3))
        return ListItemMarker{{range.location, q + 4 - range.location}, marker, CMRange{q, 3}};
    // A marker needs a blank after it: "-a" is no item.
    if (q == p)
        return std::nullopt;
    return ListItemMarker{{range.location, q - range.location}, marker, std::nullopt};
}

} // namespace lv
