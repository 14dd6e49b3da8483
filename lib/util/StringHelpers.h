#pragma once

#include "lib/util/NSRange.h"

#include <QString>

#include <optional>
#include <utility>

namespace lv {

// UTF-16 code units that the Markdown editing code looks for.
namespace unichar {
inline constexpr char16_t LF = 10;
inline constexpr char16_t CR = 13;
inline constexpr char16_t tab = 9;
inline constexpr char16_t space = 32;
inline constexpr char16_t sharp = 35;
inline constexpr char16_t dollar = 36;
inline constexpr char16_t leftBracket = 91;
inline constexpr char16_t rightBracket = 93;
inline constexpr char16_t backslash = 92;
} // namespace unichar

// Below, a "character" is a user-perceived character (an extended grapheme cluster);
// an index is a UTF-16 offset into the text.

// A search-result excerpt of at most maxLength characters around the case-insensitive
// occurrences of pattern, each wrapped when wrapping is given; empty without an occurrence.
QString snippet(const QString& text, const QString& pattern, qsizetype maxLength,
                const std::optional<std::pair<QString, QString>>& wrapping, const QString& ellipsis);

qsizetype characterCount(const QString& text);
// The character at character offset n (0 <= n < characterCount).
QString characterAt(const QString& text, qsizetype n);
// Characters a up to, not including, b (0 <= a <= b <= characterCount).
QString characterSubstring(const QString& text, qsizetype a, qsizetype b);
// Characters a through b, both included.
QString characterSubstringClosed(const QString& text, qsizetype a, qsizetype b);
// The substring of a UTF-16 range; a range that cuts a character is read as character offsets.
QString substring(const QString& text, NSRange range);

inline NSRange fullRange(const QString& text) {
    return {0, text.size()};
}
// Index i moved forward by as many characters as s has, stopping at the end of text.
qsizetype indexAfter(const QString& text, qsizetype i, const QString& s);

// The text without white space and line breaks at both ends; unchanged (not copied)
// when neither end has any.
QString trim(const QString& text);

// True when the position i moved by offset characters is the text's end, a lone line
// feed or a lone carriage return, or lies beyond either end.
bool isLineBoundary(const QString& text, qsizetype i, qsizetype offset);

QString xmlEscaped(const QString& text);

// "nil" for null, else "0x" and 16 lower-case hex digits.
QString pointer(const void* object);

} // namespace lv
