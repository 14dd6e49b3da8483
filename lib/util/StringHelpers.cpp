/*
 * Cuts, counts and measures text in whole characters while keeping positions as UTF-16 offsets,
 * with Graphemes translating between the two. The largest part is snippet: takeOccurrences picks
 * the matches to show, the excerpt around them is widened into the spare room and on to word ends,
 * and then marks and ellipses are added. The character functions share one pattern: walk to an
 * offset with Graphemes, then cut with mid(). The rest are small text helpers for trimming, line
 * breaks, XML escaping and printing addresses.
 */
#include "lib/util/StringHelpers.h"

#include "lib/util/Graphemes.h"

#include <QChar>

#include <algorithm>
#include <limits>
#include <vector>

namespace lv {

namespace {

bool isLetterOrNumber(const Graphemes& graphemes, qsizetype offset) {
    // Looks at a whole code point, so a letter stored as a surrogate pair is recognized too.
    return QChar::isLetterOrNumber(graphemes.codePointAt(offset));
}

// UTF-16 offsets into the searched text; end is exclusive.
struct Occurrence {
    qsizetype start;
    qsizetype end;
};

// Step 1 and 2 of the excerpt: the first occurrence, then each later one while the
// excerpt still fits in maxLength characters.
std::vector<Occurrence> takeOccurrences(const QString& text, const QString& pattern, qsizetype maxLength,
                                        const Graphemes& graphemes) {
    std::vector<Occurrence> taken;
    // An empty pattern would be found at from again and again without moving on, and the loop
    // would not end.
    if (pattern.isEmpty()) {
        return taken;
    }
    qsizetype spanChars = 0;
    qsizetype from = 0;
    while (from <= text.size()) {
        const qsizetype start = text.indexOf(pattern, from, Qt::CaseInsensitive);
        if (start < 0) {
            break;
        }
        const qsizetype end = start + pattern.size();
        // The first occurrence is taken whatever its length, so a match longer than maxLength
        // still gives an excerpt.
        if (taken.empty()) {
            spanChars = graphemes.count(start, end, std::numeric_limits<qsizetype>::max());
        } else {
            // Adds the gap since the last occurrence and the new match. With "ab" in "ab ab" the
            // span grows from 2 to 5. The limit is one above the remaining room, which is enough
            // to tell that it does not fit.
            const qsizetype chars =
                spanChars + graphemes.count(taken.back().end, end, maxLength - spanChars + 1);
            if (chars > maxLength) {
                break;
            }
            spanChars = chars;
        }
        taken.push_back({start, end});
        // Continuing after the match keeps occurrences from overlapping: "aa" is found once in
        // "aaa".
        from = end;
    }
    return taken;
}

} // namespace

QString snippet(const QString& text, const QString& pattern, qsizetype maxLength,
                const std::optional<std::pair<QString, QString>>& wrapping, const QString& ellipsis) {
    const Graphemes graphemes(text);
    const std::vector<Occurrence> occurrences = takeOccurrences(text, pattern, maxLength, graphemes);
    if (occurrences.empty()) {
        return {};
    }
    qsizetype start = occurrences.front().start;
    qsizetype end = occurrences.back().end;

    const qsizetype unlimited = std::numeric_limits<qsizetype>::max();
    // Zero or negative when the matches fill maxLength; the excerpt is then not widened at all.
    const qsizetype spare = maxLength - graphemes.count(start, end, unlimited);
    if (spare > 0) {
        const qsizetype before = graphemes.count(0, start, unlimited);
        const qsizetype after = graphemes.count(end, text.size(), unlimited);
        // The shorter side gets at most half, and the longer side what remains. With spare 10,
        // before 2 and after 30, half is 2 and rest is 8, so the excerpt grows 2 back and 8
        // forward.
        const qsizetype half = std::min(spare / 2, std::min(before, after));
        const qsizetype rest = std::min(spare - half, std::max(before, after));
        const qsizetype back = before < after ? half : rest;
        const qsizetype forward = before < after ? rest : half;
        for (qsizetype i = 0; i < back && start > 0; ++i) {
            start = graphemes.previous(start);
        }
        for (qsizetype i = 0; i < forward && end < text.size(); ++i) {
            end = graphemes.next(end);
        }
        // Avoids starting inside a word. In "one two three" a start at 5 moves back to the space
        // at 3, which trim() removes later. This can take the excerpt past maxLength.
        while (start > 0 && isLetterOrNumber(graphemes, start)) {
            start = graphemes.previous(start);
        }
        // end is exclusive, so this tests the first character left out.
        while (end < text.size() && isLetterOrNumber(graphemes, end)) {
            end = graphemes.next(end);
        }
    }

    QString body = text.mid(start, end - start);
    if (wrapping) {
        // Going from last to first keeps the offsets of earlier occurrences valid while the body
        // grows. The closing mark goes in before the opening one for the same reason: "a cat"
        // becomes "a cat]" and then "a [cat]".
        for (auto it = occurrences.rbegin(); it != occurrences.rend(); ++it) {
            const qsizetype at = it->start - start;
            body.insert(at + (it->end - it->start), wrapping->second);
            body.insert(at, wrapping->first);
        }
    }
    QString result;
    if (start > 0) {
        result += ellipsis;
    }
    // Only the body is trimmed, so spaces belonging to the ellipsis stay.
    result += trim(body);
    if (end < text.size()) {
        result += ellipsis;
    }
    return result;
}

qsizetype characterCount(const QString& text) {
    const Graphemes graphemes(text);
    return graphemes.count(0, text.size(), std::numeric_limits<qsizetype>::max());
}

QString characterAt(const QString& text, qsizetype n) {
    const Graphemes graphemes(text);
    // n counts characters from 0 and must be below characterCount(text).
    const qsizetype start = graphemes.move(0, n);
    Q_ASSERT(start >= 0 && start < text.size());
    return text.mid(start, graphemes.next(start) - start);
}

QString characterSubstring(const QString& text, qsizetype a, qsizetype b) {
    const Graphemes graphemes(text);
    const qsizetype start = graphemes.move(0, a);
    // Walks on from start, so only b - a more characters are stepped over. Callers must keep a <=
    // b and both within the text.
    const qsizetype end = start < 0 ? -1 : graphemes.move(start, b - a);
    Q_ASSERT(start >= 0 && end >= start);
    return text.mid(start, end - start);
}

QString characterSubstringClosed(const QString& text, qsizetype a, qsizetype b) {
    // Includes the character at b: 1 and 2 in "abcd" give "bc".
    return characterSubstring(text, a, b + 1);
}

QString substring(const QString& text, NSRange range) {
    const Graphemes graphemes(text);
    const bool inside = range.location >= 0 && range.length >= 0 && range.upperBound() <= text.size();
    // The range is read as UTF-16 offsets only if it fits the text and neither end splits a
    // character. Otherwise the same numbers are taken as character positions.
    if (inside && graphemes.isBoundary(range.location) && graphemes.isBoundary(range.upperBound())) {
        return text.mid(range.location, range.length);
    }
    return characterSubstring(text, range.location, range.upperBound());
}

qsizetype indexAfter(const QString& text, qsizetype i, const QString& s) {
    const qsizetype n = characterCount(s);
    const Graphemes graphemes(text);
    // Advances by the length of s in characters without checking that s stands at i, and stops at
    // the end of the text.
    for (qsizetype k = 0; k < n && i < text.size(); ++k) {
        i = graphemes.next(i);
    }
    return i;
}

QString trim(const QString& text) {
    if (text.isEmpty() || (!text.front().isSpace() && !text.back().isSpace())) {
        return text;
    }
    return text.trimmed();
}

bool isLineBoundary(const QString& text, qsizetype i, qsizetype offset) {
    const Graphemes graphemes(text);
    const qsizetype position = offset == 0 ? i : graphemes.move(i, offset);
    // Positions before the start or at the end of the text count as boundaries.
    if (position < 0 || position >= text.size()) {
        return true;
    }
    const qsizetype next = graphemes.next(position);
    // Only a character of a single UTF-16 unit can be a line break here.
    if (next - position != 1) {
        return false;
    }
    const QChar c = text.at(position);
    return c == QChar(unichar::LF) || c == QChar(unichar::CR);
}

QString xmlEscaped(const QString& text) {
    QString escaped = text;
    // The ampersand has to go first; later it would also escape the entities just written, turning
    // "&lt;" into "&amp;lt;".
    escaped.replace(QChar(u'&'), QStringLiteral("&amp;"));
    escaped.replace(QChar(u'"'), QStringLiteral("&quot;"));
    escaped.replace(QChar(u'\''), QStringLiteral("&#39;"));
    escaped.replace(QChar(u'>'), QStringLiteral("&gt;"));
    escaped.replace(QChar(u'<'), QStringLiteral("&lt;"));
    return escaped;
}

QString pointer(const void* object) {
    if (!object) {
        return QStringLiteral("nil");
    }
    // Pads to 16 digits on every platform, so 0x1f prints as 0x000000000000001f; the cast matches
    // the argument to %llx.
    return QString::asprintf("0x%016llx",
                             static_cast<unsigned long long>(reinterpret_cast<quintptr>(object)));
}

} // namespace lv
