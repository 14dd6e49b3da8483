/*
 * Reads stored JSON text in place: one walk checks the syntax and notes where the wanted top-level
 * values begin and end, without building anything. findJsonMembers() runs the Scanner over a whole
 * document and returns slices that point into the caller's buffer, so the buffer has to outlive
 * them. Such a slice can then go to arrayHoldsText(), which walks the elements again and compares
 * them with the given texts. The decoding and comparing helpers lean on that earlier check: they
 * take escapes as complete, so they must be given text a Scanner has accepted.
 */
#include "platform/docdb/JsonScan.h"

#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lv::docdb::detail {

namespace {

// SQLite's limit on the nesting of JSON values.
constexpr int kMaxDepth = 2000;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Tests the length before reading, so an escape cut short by the end of the text fails instead of
// being read past it.
bool isHex4(const char* p, const char* end) {
    if (end - p < 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        if (jsonHexDigit(p[i]) < 0)
            return false;
    }
    return true;
}

// Needs four digits that isHex4() has passed; the -1 of a bad digit would wrap in the unsigned
// sum. For 00e9 the value goes 0, 0, 14, 233.
unsigned hex4(const char* p) {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i)
        v = v * 16 + unsigned(jsonHexDigit(p[i]));
    return v;
}

// Walks one value, checking it. Everything SQLite 3.40's parser refuses fails:
// control characters in strings, unknown escapes, leading zeros, a bare sign or
// point, anything after the value but space.
struct Scanner {
    // The cursor. A method that returns true leaves it just past what it read; after false its
    // place means nothing and the whole scan is given up.
    const char* p;
    const char* end;
    // Arrays and objects open around the cursor, held against kMaxDepth.
    int depth = 0;

    void skipSpace() {
        while (p < end && isSpace(*p))
            ++p;
    }

    // p on the opening quote. escaped tells whether the string holds a backslash.
    bool string(bool* escaped = nullptr) {
        ++p;
        bool sawEscape = false;
        while (true) {
#if defined(__SSE2__)
            // Sixteen plain bytes at a time: most of a document is text.
            while (end - p >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                // SSE2 has no unsigned less-than for bytes, so the maximum with 0x1F stands in: it
                // equals 0x1F just for bytes up to 0x1F. A signed compare would take UTF-8 bytes
                // from 0x80 on for control characters.
                const __m128i control =
                    _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
                const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                               _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                                  control);
                const int mask = _mm_movemask_epi8(stop);
                if (mask != 0) {
                    // The lowest set bit is the first byte that needs a look: mask 0x0048 has bits
                    // 3 and 6, so p moves on by 3. The break leaves the inner loop alone, and the
                    // checks below judge that byte.
                    p += __builtin_ctz(static_cast<unsigned>(mask));
                    break;
                }
                p += 16;
            }
#endif
            if (p >= end)
                return false;
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                ++p;
                if (escaped)
                    *escaped = sawEscape;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (end - p < 2)
                    return false;
                // The test for 0 below is needed because strchr() also finds the end of its own
                // list, which would let a backslash before a NUL byte pass.
                const char e = p[1];
                if (e == 'u') {
                    if (!isHex4(p + 2, end))
                        return false;
                    // Past the backslash, the u and four digits. Surrogates are not paired here;
                    // decodedString() does that.
                    p += 6;
                } else if (e != 0 && std::strchr("\"\\/bfnrt", e)) {
                    p += 2;
                } else {
                    return false;
                }
                sawEscape = true;
                continue;
            }
            ++p;
        }
    }

    bool digits() {
        const char* start = p;
        while (p < end && isDigit(*p))
            ++p;
        return p > start;
    }

    // Takes the longest number at p and leaves what follows to the caller: in 01 it stops after
    // the 0, and the caller then refuses the 1. Both 1. and 1e+ fail here, as digits() wants at
    // least one digit.
    bool number() {
        if (*p == '-')
            ++p;
        if (p >= end)
            return false;
        if (*p == '0') {
            ++p;
        } else if (!digits()) {
            return false;
        }
        if (p < end && *p == '.') {
            ++p;
            if (!digits())
                return false;
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < end && (*p == '+' || *p == '-'))
                ++p;
            if (!digits())
                return false;
        }
        return true;
    }

    bool literal(std::string_view word) {
        if (size_t(end - p) < word.size() || std::string_view(p, word.size()) != word)
            return false;
        p += word.size();
        return true;
    }

    // p on the value (no space before it).
    bool value() {
        if (p >= end)
            return false;
        switch (*p) {
        case '{':
        case '[': {
            // Bounds the recursion through members() and elements(), and so the stack: 2000 levels
            // pass and the next one fails.
            if (++depth > kMaxDepth)
                return false;
            // Nested objects are walked without keys, so members are recorded at the top level
            // only.
            const bool ok = *p == '{' ? members(nullptr, nullptr) : elements();
            --depth;
            return ok;
        }
        default:
            return scalar();
        }
    }

    bool scalar() {
        bool ok = false;
        switch (*p) {
        case '"':
            ok = string();
            break;
        case 't':
            ok = literal("true");
            break;
        case 'f':
            ok = literal("false");
            break;
        case 'n':
            ok = literal("null");
            break;
        default:
            ok = (*p == '-' || isDigit(*p)) && number();
        }
        return ok;
    }

    bool elements() {
        ++p;
        skipSpace();
        if (p < end && *p == ']') {
            ++p;
            return true;
        }
        while (true) {
            if (!value())
                return false;
            skipSpace();
            if (p < end && *p == ',') {
                ++p;
                skipSpace();
                // Another value has to follow the comma, so [1,] fails in value() at the bracket.
                continue;
            }
            if (p < end && *p == ']') {
                ++p;
                return true;
            }
            return false;
        }
    }

    // An object; with keys, the first member of each key asked for is recorded.
    bool members(const std::vector<std::string_view>* keys, std::vector<JsonSlice>* found) {
        ++p;
        skipSpace();
        if (p < end && *p == '}') {
            ++p;
            return true;
        }
        while (true) {
            if (p >= end || *p != '"')
                return false;
            const char* keyBegin = p + 1;
            if (!string())
                return false;
            // p is past the closing quote: for "ab" at offset 0, keyBegin is 1 and p is 4, which
            // gives length 2. The key is not decoded, so a name spelled with an escape does not
            // match its plain form.
            const std::string_view key(keyBegin, size_t(p - 1 - keyBegin));
            skipSpace();
            if (p >= end || *p != ':')
                return false;
            ++p;
            skipSpace();
            const char* valueBegin = p;
            if (!value())
                return false;
            if (keys) {
                // Goes through all keys even after a match, as the same key may be asked for
                // twice. A filled slot is left alone, which is what makes the first of duplicate
                // members win.
                for (size_t i = 0; i < keys->size(); ++i) {
                    if (!(*found)[i] && (*keys)[i] == key)
                        (*found)[i] = JsonSlice{valueBegin, p};
                }
            }
            skipSpace();
            if (p < end && *p == ',') {
                ++p;
                skipSpace();
                continue;
            }
            if (p < end && *p == '}') {
                ++p;
                return true;
            }
            return false;
        }
    }
};

// The text json_each gives for a string element: SQLite 3.40's decoding, which
// keeps a lone surrogate as three bytes and ends the text at an escaped NUL.
std::string decodedString(JsonSlice s) {
    std::string out;
    // Steps inside the quotes. In a scanned slice each backslash is followed by a complete escape,
    // so the reads after it stay within the string.
    const char* p = s.begin + 1;
    const char* end = s.end - 1;
    out.reserve(size_t(end - p));
    // Writes v as UTF-8 in the given number of bytes: the lead byte takes the top bits, each
    // further byte six more. 0xE9 in two bytes gives 0xC3 0xA9.
    auto put = [&](unsigned v, int bytes) {
        static const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
        const int shift = 6 * (bytes - 1);
        out.push_back(static_cast<char>(bytes == 1 ? v : (lead[bytes] | (v >> shift))));
        for (int k = shift - 6; k >= 0; k -= 6)
            out.push_back(static_cast<char>(0x80 | ((v >> k) & 0x3F)));
    };
    while (p < end) {
        const char c = *p++;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        const char e = *p++;
        if (e != 'u') {
            switch (e) {
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            default:
                out.push_back(e);
            }
            continue;
        }
        unsigned v = hex4(p);
        p += 4;
        if (v == 0)
            break;
        if (v <= 0x7F) {
            put(v, 1);
        } else if (v <= 0x7FF) {
            put(v, 2);
        } else if ((v & 0xFC00) == 0xD800 && end - p >= 6 && p[0] == '\\' && p[1] == 'u' &&
                   (hex4(p + 2) & 0xFC00) == 0xDC00) {
            // Joins ten bits from each half: D83D and DE00 give 0xF400 + 0x200 + 0x10000 =
            // 0x1F600.
            v = ((v & 0x3FF) << 10) + (hex4(p + 2) & 0x3FF) + 0x10000;
            p += 6;
            put(v, 4);
        } else {
            put(v, 3);
        }
    }
    return out;
}

// The compact text SQLite renders for a nested array or object: the stored
// text without the space between tokens.
bool compactEquals(JsonSlice s, std::string_view text) {
    // Counts the bytes of text matched so far. Space is dropped outside strings only, so [1, "a
    // b"] equals [1,"a b"] but not [1,"ab"].
    size_t at = 0;
    bool inString = false;
    for (const char* p = s.begin; p < s.end; ++p) {
        const char c = *p;
        if (!inString && isSpace(c))
            continue;
        if (at >= text.size() || text[at++] != c)
            return false;
        // Takes the escaped byte together with its backslash, so an escaped quote does not end the
        // string.
        if (inString && c == '\\') {
            if (++p >= s.end || at >= text.size() || text[at++] != *p)
                return false;
        } else if (c == '"') {
            inString = !inString;
        }
    }
    // Text left over means the element matched only its beginning.
    return at == text.size();
}

bool elementEquals(JsonSlice element, const std::vector<std::string_view>& texts) {
    switch (*element.begin) {
    case '"': {
        const std::string_view raw(element.begin + 1, size_t(element.end - element.begin - 2));
        // Without a backslash the raw bytes already are the decoded text, so no string has to be
        // built.
        if (raw.find('\\') == std::string_view::npos) {
            for (const std::string_view& t : texts) {
                if (t == raw)
                    return true;
            }
            return false;
        }
        const std::string decoded = decodedString(element);
        for (const std::string_view& t : texts) {
            if (t == decoded)
                return true;
        }
        return false;
    }
    case '[':
    case '{':
        for (const std::string_view& t : texts) {
            if (compactEquals(element, t))
                return true;
        }
        return false;
    default:
        return false; // numbers, booleans and null are never equal to a text
    }
}

} // namespace

int jsonHexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool findJsonMembers(const char* begin, const char* end, const std::vector<std::string_view>& keys,
                     std::vector<JsonSlice>& found) {
    // One slot per key, in the order of keys. The failing paths below empty them again, since
    // members() may have filled some before the error turned up.
    found.assign(keys.size(), JsonSlice{});
    Scanner scanner{begin, end};
    scanner.skipSpace();
    if (scanner.p >= end)
        return false;
    bool ok = false;
    if (*scanner.p == '{') {
        // members() is called directly to hand it the keys, past value(), so this level has to be
        // counted here.
        ++scanner.depth;
        ok = scanner.members(&keys, &found);
    } else {
        ok = scanner.value();
    }
    if (!ok) {
        found.assign(keys.size(), JsonSlice{});
        return false;
    }
    scanner.skipSpace();
    if (scanner.p != end) {
        found.assign(keys.size(), JsonSlice{});
        return false;
    }
    return true;
}

bool arrayHoldsText(JsonSlice array, const std::vector<std::string_view>& texts) {
    if (!array || *array.begin != '[')
        return false;
    // Starts after the opening bracket, so value() takes one element at a time and the walk can
    // end at the first match.
    Scanner scanner{array.begin + 1, array.end};
    scanner.skipSpace();
    while (scanner.p < array.end && *scanner.p != ']') {
        const char* element = scanner.p;
        if (!scanner.value())
            return false; // not reached for a checked text
        if (elementEquals(JsonSlice{element, scanner.p}, texts))
            return true;
        scanner.skipSpace();
        if (scanner.p < array.end && *scanner.p == ',') {
            ++scanner.p;
            scanner.skipSpace();
        }
    }
    return false;
}

} // namespace lv::docdb::detail
