/*
 * Finds a query's characters in order within a text, scores how tightly they sit, and turns the
 * hits into format ranges. A highlight request fetches or builds the cached transform of the text,
 * which runs the matcher on the original and, where transliteration changed something, on the
 * folded copy as well. The better result comes back as positions in the original text, which are
 * then grouped into runs. Underneath, one greedy pass scores a single start position, and a
 * wrapper compares several starts, because a greedy pass alone can settle for scattered letters.
 */
#include "app/component/cocoa/StringHighlighter.h"

#include "lib/util/IcuText.h"

#include <unicode/translit.h>

#include <QDebug>

#include <algorithm>

namespace lv {
namespace {

// Folds ASCII capitals only: 'É' and 'é' remain different here and meet only through the
// transliterated copy.
inline char16_t fold(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}
inline bool isLowerAscii(char16_t c) {
    return c >= u'a' && c <= u'z';
}
inline bool isUpperAscii(char16_t c) {
    return c >= u'A' && c <= u'Z';
}
inline bool isSeparator(char16_t c) {
    return c == u'_' || c == u' ' || c == u'-' || c == u'.' || c == u',';
}

// Made once: building a transliterator parses its rules.
icu::Transliterator* toLatinAscii() {
    // A failed creation is kept as null too, so the warning appears once and later callers get
    // null, which leaves non-ASCII units as they are.
    static std::unique_ptr<icu::Transliterator> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8("Any-Latin; Latin-ASCII"), UTRANS_FORWARD, status));
        if (U_FAILURE(status)) {
            qWarning() << "[StringHighlighter] transliterator unavailable:" << u_errorName(status);
            t.reset();
        }
        return t;
    }();
    return instance.get();
}

} // namespace

QTextCharFormat StringHighlighter::defaultStyle() {
    static const QTextCharFormat style = [] {
        QTextCharFormat f;
        f.setBackground(QColor::fromRgbF(238 / 255.0f, 203 / 255.0f, 17 / 255.0f, 0.30467307f));
        f.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        f.setUnderlineColor(QColor::fromRgbF(1.0f, 0.8f, 0.0f, 1.0f));
        return f;
    }();
    return style;
}

StringHighlighter::StringHighlighter(QTextCharFormat style) : style_(std::move(style)) {}
StringHighlighter::~StringHighlighter() = default;

std::optional<StringHighlighter::Highlighted> StringHighlighter::highlight(const QString& text,
                                                                           const QString& query) {
    if (text.isEmpty() || query.isEmpty())
        return std::nullopt;
    // Looking up a new text inserts a null pointer, filled just below, so each distinct text is
    // transliterated once per highlighter. Empty texts have already returned and leave no entry.
    auto& slot = cache_[text];
    if (!slot)
        slot = std::make_shared<Transform>(text);
    auto found = slot->match(query);
    if (!found)
        return std::nullopt;
    return Highlighted{text, attributedString(text, found->matched, style_), found->score};
}

// One greedy pass: each query unit takes the first equal unit at or after the previous hit. For
// "ac" in "abc", the 'a' at the text start earns 10, the skipped 'b' costs 1 and the 'c' earns
// nothing, giving 9 with positions 0 and 2.
std::optional<StringHighlighter::Match> StringHighlighter::match(const QString& query, const QString& text,
                                                                 qsizetype from) {
    const qsizetype L = text.size(), Q = query.size();
    if (L == 0 || Q == 0 || from < 0 || from >= L)
        return std::nullopt;
    const char16_t* t = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* qs = reinterpret_cast<const char16_t*>(query.utf16());

    Match result;
    int score = 0;
    qsizetype q = 0;
    // A hit is held here for one step and booked by the next iteration, or after the loop if it
    // was the last unit.
    qsizetype pending = -1;
    int pendingBonus = 0;
    // The start of the text counts as a word start and earns the same 10 as a unit after a
    // separator.
    bool prevMatched = false, prevSeparator = from == 0, prevLower = false;
    for (qsizetype h = from; h < L; ++h) {
        const char16_t c = t[h];
        const char16_t cf = fold(c);
        const bool asNext = q < Q && cf == fold(qs[q]);
        // A unit equal to the hit directly before it is taken as well, without advancing the
        // query: "ab" in "aab" marks 0, 1 and 2.
        const bool asRepeat = pending >= 0 && fold(t[pending]) == cf;
        if (pending >= 0) {
            score += pendingBonus;
            result.matched.push_back(int(pending));
            pending = -1;
        }
        if (asNext || asRepeat) {
            // A late first hit costs 3 per unit before it, at most 9: position 2 gives -6,
            // position 5 gives -9. The distance counts from the start of the text, not from
            // `from`.
            if (q == 0)
                score += int(std::max<qsizetype>(-3 * h, -9));
            int bonus = 0;
            if (prevMatched)
                bonus += 5;
            if (prevSeparator)
                bonus += 10;
            if (prevLower && isUpperAscii(c))
                bonus += 10;
            if (asNext)
                ++q;
            pending = h;
            pendingBonus = bonus;
            prevMatched = true;
        } else {
            // Gaps cost only while query units are still open, so a long tail after the last hit
            // does not lower the score.
            if (q < Q)
                score -= 1;
            prevMatched = false;
        }
        prevLower = isLowerAscii(c);
        prevSeparator = isSeparator(c);
    }
    if (pending >= 0) {
        score += pendingBonus;
        result.matched.push_back(int(pending));
    }
    // Query units left over mean no match, whatever score the partial hits collected.
    if (q != Q)
        return std::nullopt;
    result.score = score;
    return result;
}

// Tries each later place where the query's first two units stand side by side, then the start of
// the text. For "mi" in "xmxxxxmi" the pass from 0 takes positions 1 and 7 for -9, while the pass
// from 6 takes 6 and 7 for -4 and wins. On equal scores the candidate found first stays.
std::optional<StringHighlighter::Match> StringHighlighter::match(const QString& query, const QString& text) {
    const qsizetype L = text.size(), Q = query.size();
    if (L == 0 || Q == 0)
        return std::nullopt;
    std::optional<Match> best;
    if (Q >= 2 && L > 2 && L > Q) {
        const char16_t a = fold(query.at(0).unicode()), b = fold(query.at(1).unicode());
        const char16_t* t = reinterpret_cast<const char16_t*>(text.utf16());
        // A start beyond L - Q leaves too few units for the query; the bound also keeps t[i + 1]
        // inside the text.
        const qsizetype last = std::min(L - Q, L - 2);
        for (qsizetype i = 1; i <= last; ++i) {
            if (fold(t[i]) != a || fold(t[i + 1]) != b)
                continue;
            auto found = match(query, text, i);
            if (found && (!best || found->score > best->score))
                best = std::move(found);
        }
    }
    auto fromStart = match(query, text, 0);
    if (fromStart && (!best || fromStart->score > best->score))
        best = std::move(fromStart);
    return best;
}

// Works unit by unit, so that every piece of output belongs to exactly one position of the text:
// "aß" becomes "ass" with the ranges [0, 1) and [1, 3).
StringHighlighter::Transform::Transform(const QString& text) : original(text) {
    icu::Transliterator* latin = toLatinAscii();
    bool changed = false;
    indexProjection.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        QString piece(unit);
        // ASCII is already Latin-ASCII; skipping it keeps long English titles cheap.
        if (unit.unicode() >= 0x80 && latin) {
            icu::UnicodeString u(unit.unicode());
            latin->transliterate(u);
            if (u.length() > 0)
                piece = icutext::fromIcu(u);
        }
        // Compared before lower-casing, so capitals alone do not count as a change; the matcher
        // folds those itself.
        if (piece != QStringView(&unit, 1))
            changed = true;
        const int begin = int(transformed.size());
        transformed += piece.toLower();
        indexProjection.emplace_back(begin, int(transformed.size()));
    }
    hasNonLatin = changed;
    // Without a change the copy would only repeat the original, so it is dropped and match()
    // searches the original alone.
    if (!changed) {
        transformed.clear();
        indexProjection.clear();
    }
}

std::optional<StringHighlighter::Match> StringHighlighter::Transform::match(const QString& query) const {
    auto direct = StringHighlighter::match(query, original);
    if (!hasNonLatin)
        return direct;
    // The fuzzy match finds "cafe" in "Café society" too, its "e" in "society":
    // the folded text's closer match wins, mapped back to the characters it came from.
    auto viaLatin = StringHighlighter::match(query, transformed);
    // A tie goes to the direct match, whose positions need no mapping.
    if (!viaLatin || (direct && direct->score >= viaLatin->score))
        return direct;
    Match mapped;
    mapped.score = viaLatin->score;
    const auto& hits = viaLatin->matched; // ascending
    for (size_t i = 0; i < indexProjection.size(); ++i) {
        const auto [begin, end] = indexProjection[i];
        // Finds the first hit at or after the unit's range start. A unit is marked once even if
        // several of its letters were hit, as with both letters of "ss" from 'ß', and the result
        // stays ascending.
        auto it = std::lower_bound(hits.begin(), hits.end(), begin);
        if (it != hits.end() && *it < end)
            mapped.matched.push_back(int(i));
    }
    return mapped;
}

// Accepts positions in any order and with duplicates: {5, 1, 2, 2} gives one range of length 2 at
// 1 and one of length 1 at 5. Positions outside the text are skipped.
QList<QTextLayout::FormatRange> StringHighlighter::attributedString(const QString& text,
                                                                    const std::vector<int>& matched,
                                                                    const QTextCharFormat& attributes) {
    QList<QTextLayout::FormatRange> ranges;
    std::vector<int> sorted(matched);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (size_t i = 0; i < sorted.size();) {
        const int start = sorted[i];
        if (start < 0 || start >= text.size()) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < sorted.size() && sorted[j] == sorted[j - 1] + 1 && sorted[j] < text.size())
            ++j;
        ranges.append({start, sorted[j - 1] - start + 1, attributes});
        i = j;
    }
    return ranges;
}

} // namespace lv
