/*
 * Turns dictionaries and values into compact JSON text and back. Encoding walks the content
 * recursively and appends to one string, handing blobs with content in memory to the sink.
 * Decoding is a recursive descent by Parser, which moves a cursor through the text and is compiled
 * in two forms: one builds values, the other takes the same steps with null outputs and so serves
 * to count, check and skip. The bounded readers depend on that pair: the checking form runs first
 * with the limits set, and building starts only after it has passed.
 */
#include "platform/docdb/JsonCodec.h"

#include "platform/docdb/BoundedJson.h"
#include "platform/docdb/BoundedJsonObject.h"
#include "platform/docdb/DocDbError.h"
#include "platform/docdb/JsonScan.h"

#include <algorithm>
#include <charconv>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <limits>

namespace lv::docdb::detail {

namespace {

// appendBlob spells these keys and the type out in its literals, so the two places must change
// together or stored blobs would read back as plain dictionaries.
const QString kBlobType = QStringLiteral("@type");
const QString kBlobTypeValue = QStringLiteral("blob");
const QString kBlobContentType = QStringLiteral("content_type");
const QString kBlobDigest = QStringLiteral("digest");
const QString kBlobLength = QStringLiteral("length");

// Writes one to four bytes at w without a bounds check and returns the position after them, so the
// caller must have made the room. U+20AC, for example, becomes E2 82 AC.
char* putUtf8(char* w, char32_t c) {
    if (c < 0x80) {
        *w++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *w++ = static_cast<char>(0xC0 | (c >> 6));
        *w++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *w++ = static_cast<char>(0xE0 | (c >> 12));
        *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *w++ = static_cast<char>(0xF0 | (c >> 18));
        *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return w;
}

void appendUtf8(std::string& out, char32_t c) {
    char buf[4];
    out.append(buf, putUtf8(buf, c));
}

// Writes through a raw pointer, then trims: encoding is most of a save's own
// cost. The room is made for plain ASCII, one byte a unit, since resizing
// fills it; the first unit that needs more makes room for the worst case of
// the rest (six bytes a unit, for \u00XX), once.
void appendString(std::string& out, QStringView s) {
    static const char hex[] = "0123456789abcdef";
    const size_t start = out.size();
    out.resize(start + 2 + static_cast<size_t>(s.size()));
    char* w = out.data() + start;
    bool roomy = false;
    *w++ = '"';
    const char16_t* p = s.utf16();
    const char16_t* end = p + s.size();
    while (p < end) {
#if defined(__SSE2__)
        // Eight plain ASCII units at a time: the usual content of a document.
        while (end - p >= 8) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Signed compares: units from 0x8000 up count as below 0x20.
            __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(v, _mm_set1_epi16(0x20)),
                                                    _mm_cmpgt_epi16(v, _mm_set1_epi16(0x7F))),
                                       _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('"')),
                                                    _mm_cmpeq_epi16(v, _mm_set1_epi16('\\'))));
            // One special unit sends the block to the code below, which handles a single unit;
            // after that the block loop is tried again from the next one.
            if (_mm_movemask_epi8(bad) != 0)
                break;
            // The eight units are all between 0x20 and 0x7F here, so packing them to bytes loses
            // nothing, and the store writes exactly the eight bytes reserved for them.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_packus_epi16(v, v));
            p += 8;
            w += 8;
        }
        // The block loop can use up the text exactly, and the read below would then go past its
        // end.
        if (p == end)
            break;
#endif
        char16_t c = *p++;
        if (!roomy && (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')) {
            // Resizing may move the buffer, so the write position is kept as an offset and the
            // pointer is made anew.
            const size_t at = static_cast<size_t>(w - out.data());
            // c is already taken, hence the 1 added to the units left; the last 1 is for the
            // closing quote. With three units after c the room is at + 6 * 4 + 1 = at + 25.
            out.resize(at + 6 * static_cast<size_t>(end - p + 1) + 1);
            w = out.data() + at;
            roomy = true;
        }
        if (c < 0x80) {
            if (c >= 0x20 && c != '"' && c != '\\') {
                *w++ = static_cast<char>(c);
            } else if (c >= 0x20) {
                *w++ = '\\';
                *w++ = static_cast<char>(c);
            } else {
                *w++ = '\\';
                *w++ = 'u';
                *w++ = '0';
                *w++ = '0';
                *w++ = hex[c >> 4];
                *w++ = hex[c & 0xF];
            }
        } else if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p)) {
            w = putUtf8(w, QChar::surrogateToUcs4(c, *p++));
        } else {
            w = putUtf8(w, QChar::isSurrogate(c) ? 0xFFFD : c); // a lone surrogate has no UTF-8 form
        }
    }
    *w++ = '"';
    out.resize(static_cast<size_t>(w - out.data()));
}

void appendDouble(std::string& out, double d) {
    // to_chars would write these as words that are not JSON numbers. The throw leaves in out
    // whatever was appended before it.
    if (!std::isfinite(d))
        throw DocDbError(DocDbError::Code::InvalidParameter,
                         QStringLiteral("A document cannot hold NaN or infinity"));
    char buf[40];
    // Without a precision to_chars gives the shortest text that reads back as the same double,
    // whatever the locale.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view text(buf, static_cast<size_t>(end - buf));
    out.append(text);
    // 3.0 comes out as "3", which number() would read back as an integer. The added ".0" keeps the
    // type; a text like "1e+30" needs nothing.
    if (text.find_first_of(".e") == std::string_view::npos)
        out.append(".0");
}

// The content itself does not go into the JSON, only its digest, length and, if there is one,
// content type. The sink is how the caller gets hold of blobs whose content is in memory.
void appendBlob(std::string& out, const Blob& blob, const BlobSink* sink) {
    if (sink && blob.hasContentInMemory())
        (*sink)(blob);
    out.append("{\"@type\":\"blob\"");
    if (!blob.contentType().isEmpty()) {
        out.append(",\"content_type\":");
        appendString(out, blob.contentType());
    }
    out.append(",\"digest\":");
    appendString(out, blob.digest());
    out.append(",\"length\":");
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, blob.length());
    out.append(buf, end);
    out.push_back('}');
}

// ---- decoding

// Past the plain bytes of a string: to its closing quote or first escape.
const char* skipPlain(const char* p, const char* end) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: texts are most of a document.
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int stop = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
        // Bit i of stop stands for byte i, so the lowest set bit is the distance to the first
        // match: if the third byte is the first quote, the count is 2 and the result p + 2.
        if (stop != 0)
            return p + __builtin_ctz(static_cast<unsigned>(stop));
        p += 16;
    }
#endif
    while (p < end && *p != '"' && *p != '\\')
        ++p;
    return p;
}

// Decodes into the outputs given (Build), or only checks that the text would
// decode, by the same rules, building nothing: outputs are then null.
template <bool Build> struct Parser {
    // The next unread byte. The text is borrowed and must outlive the parser.
    const char* p;
    const char* end;
    // May be null; blobs then get an empty BlobLoader.
    const BlobLoader* loader;
    // How many value() calls are open. The cap there bounds the recursion and with it the use of
    // the stack.
    int depth = 0;
    // What a foreign text may still make: each value and key counts.
    qint64 budget = std::numeric_limits<qint64>::max();
    // The longest text (its bytes as written) a foreign text may hold.
    qint64 maxText = std::numeric_limits<qint64>::max();
    // Lets a caller tell this refusal from malformed text, as both make the parse return false.
    bool textTooLong = false;

    bool withinMaxText(const char* start) {
        textTooLong = p - start > maxText;
        return !textTooLong;
    }

    void skipSpace() {
        if (p<end&& static_cast<unsigned char>(*p)> ' ')
            return; // the stored text has no space
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }

    // What follows the word is not looked at: in "truex" the x stays for the caller, which finds
    // neither a separator nor the end there and fails.
    bool literal(const char* word, size_t n) {
        if (static_cast<size_t>(end - p) < n || std::string_view(p, n) != std::string_view(word, n))
            return false;
        p += n;
        return true;
    }

    // Moves p only if all four characters are hex digits.
    bool hex4(char32_t& out) {
        if (end - p < 4)
            return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            int h = jsonHexDigit(p[i]);
            if (h < 0)
                return false;
            out = out * 16 + static_cast<char32_t>(h);
        }
        p += 4;
        return true;
    }

    // Expects p on the opening quote. A text without escapes is converted straight from the
    // source; the first escape switches to gathering the pieces in buf.
    bool string(QString* out) {
        ++p; // opening quote
        const char* start = p;
        p = skipPlain(p, end);
        if (p < end && *p == '"') {
            if (!withinMaxText(start))
                return false;
            if constexpr (Build)
                *out = QString::fromUtf8(start, p - start);
            ++p;
            return true;
        }
        std::string buf;
        if constexpr (Build)
            buf.assign(start, p);
        // Each turn takes one run of plain bytes or one escape.
        while (p < end && *p != '"') {
            if (*p != '\\') {
                const char* plain = p;
                p = skipPlain(p, end);
                if constexpr (Build)
                    buf.append(plain, p);
                continue;
            }
            if (++p >= end)
                return false;
            char e = *p++;
            if (e != 'u') {
                // The two strings match by position: n is at index 5 of escapes, and index 5 of
                // meanings is the line feed.
                static constexpr std::string_view escapes = "\"\\/bfnrt";
                static constexpr std::string_view meanings = "\"\\/\b\f\n\r\t";
                size_t at = escapes.find(e);
                if (at == std::string_view::npos)
                    return false;
                if constexpr (Build)
                    buf.push_back(meanings[at]);
                continue;
            }
            char32_t c;
            if (!hex4(c))
                return false;
            if (QChar::isHighSurrogate(c) && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                p += 2;
                char32_t low;
                if (!hex4(low))
                    return false;
                c = QChar::isLowSurrogate(low)
                        ? QChar::surrogateToUcs4(static_cast<char16_t>(c), static_cast<char16_t>(low))
                        : 0xFFFD;
            } else if (QChar::isSurrogate(c)) {
                c = 0xFFFD;
            }
            if constexpr (Build)
                appendUtf8(buf, c);
        }
        if (p >= end || !withinMaxText(start))
            return false;
        ++p;
        if constexpr (Build)
            *out = QString::fromStdString(buf);
        return true;
    }

    bool number(Value* out) {
        const char* start = p;
        bool isDouble = false;
        if (p < end && *p == '-')
            ++p;
        // Gathers only characters that can occur in a number; from_chars then decides, as it has
        // to reach p. "1-2" is gathered whole and refused because reading stops after the 1.
        while (p < end) {
            char c = *p;
            if (c >= '0' && c <= '9') {
                ++p;
            } else if (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') {
                isDouble = true;
                ++p;
            } else {
                break;
            }
        }
        if (!isDouble) {
            if constexpr (!Build) {
                // Up to 18 digits always fit: only longer ones need reading.
                const auto digits = p - start - (*start == '-' ? 1 : 0);
                if (digits >= 1 && digits <= 18)
                    return true;
            }
            qint64 i = 0;
            auto [q, ec] = std::from_chars(start, p, i);
            if (ec == std::errc() && q == p) {
                if constexpr (Build)
                    *out = Value(i);
                return true;
            }
            // An integer beyond qint64, such as 9223372036854775808, goes on to be read as a
            // double. Any other failure, such as a lone minus sign, ends the parse.
            if (ec != std::errc::result_out_of_range)
                return false;
        }
        double d = 0;
        // A number outside the range of double, such as 1e999, is an error here and not infinity.
        auto [q, ec] = std::from_chars(start, p, d);
        if (ec != std::errc() || q != p)
            return false;
        if constexpr (Build)
            *out = Value(d);
        return true;
    }

    bool value(Value* out) {
        skipSpace();
        // The budget drops below zero only when it runs out, which is what callers test for. [1,2]
        // costs four: two for the array and one for each number. {"a":1} also costs four, as the
        // key counts as well.
        if (p >= end || ++depth > 512 || --budget < 0)
            return false;
        // A container counts twice: it holds its own block besides its slot.
        if ((*p == '{' || *p == '[') && --budget < 0)
            return false;
        bool ok = true;
        switch (*p) {
        case '{':
            if constexpr (Build) {
                Dictionary d;
                ok = object(&d);
                if (ok)
                    *out = blobOrDictionary(std::move(d));
            } else {
                ok = object(nullptr);
            }
            break;
        case '[':
            if constexpr (Build) {
                Array a;
                ok = array(&a);
                *out = std::move(a);
            } else {
                ok = array(nullptr);
            }
            break;
        case '"':
            if constexpr (Build) {
                QString text;
                ok = string(&text);
                *out = std::move(text);
            } else {
                ok = string(nullptr);
            }
            break;
        case 't':
            ok = literal("true", 4);
            if constexpr (Build)
                *out = Value(true);
            break;
        case 'f':
            ok = literal("false", 5);
            if constexpr (Build)
                *out = Value(false);
            break;
        case 'n':
            ok = literal("null", 4);
            if constexpr (Build)
                *out = Value();
            break;
        default:
            // Stray characters end up here too and fail, since from_chars finds no digits.
            ok = number(out);
        }
        --depth;
        return ok;
    }

    // Past an opening bracket: whether the container closes at once.
    bool opensEmpty(char close) {
        ++p;
        skipSpace();
        if (p < end && *p == close) {
            ++p;
            return true;
        }
        return false;
    }

    enum class Next { More, Closed, Bad };
    // Consumes the separator or the bracket. After More another element must follow, so "[1,]"
    // fails when value() meets the bracket.
    Next afterElement(char close) {
        skipSpace();
        if (p < end && (*p == ',' || *p == close))
            return *p++ == ',' ? Next::More : Next::Closed;
        return Next::Bad;
    }

    bool array(Array* out) {
        if (opensEmpty(']'))
            return true;
        // The checking form keeps no elements, so a bool takes the place of the vector. The
        // building form sets out only once the closing bracket is read.
        [[maybe_unused]] std::conditional_t<Build, std::vector<Value>, bool> values{};
        while (true) {
            if constexpr (Build) {
                Value v;
                if (!value(&v))
                    return false;
                values.push_back(std::move(v));
            } else if (!value(nullptr)) {
                return false;
            }
            Next next = afterElement(']');
            if (next == Next::Bad)
                return false;
            if (next == Next::Closed) {
                if constexpr (Build)
                    *out = Array(std::move(values));
                return true;
            }
        }
    }

    bool object(Dictionary* out) {
        if (opensEmpty('}'))
            return true;
        while (true) {
            skipSpace();
            // The key takes its share of the budget here; its value takes its own in value().
            if (p >= end || *p != '"' || --budget < 0)
                return false;
            if constexpr (Build) {
                QString key;
                Value v;
                if (!string(&key) || !colon() || !value(&v))
                    return false;
                out->appendOrSet(std::move(key), std::move(v));
            } else if (!string(nullptr) || !colon() || !value(nullptr)) {
                return false;
            }
            Next next = afterElement('}');
            if (next != Next::More)
                return next == Next::Closed;
        }
    }

    bool colon() {
        skipSpace();
        return p < end && *p++ == ':';
    }

    // Needs "@type" to be the text "blob" and "digest" to be a text; otherwise the dictionary is
    // returned as it is. Keys other than the four blob keys are dropped when a blob is made.
    Value blobOrDictionary(Dictionary d) {
        const Value* type = d.find(kBlobType);
        const QString* typeText = type ? type->stringPtr() : nullptr;
        if (!typeText || *typeText != kBlobTypeValue)
            return d;
        const Value* digest = d.find(kBlobDigest);
        if (!digest || !digest->stringPtr())
            return d;
        // The blob is given its own copy of the loader, so it does not hang on the pointer kept by
        // the parser.
        BlobLoader load = loader ? *loader : BlobLoader();
        return Blob::stored(*digest->stringPtr(), d.int64(kBlobLength),
                            d.string(kBlobContentType).value_or(QString()), std::move(load));
    }

    // One object and nothing after it but space.
    bool wholeObject(Dictionary* out) {
        // The outer object is entered directly and not through value(). It therefore takes no
        // depth or budget, and stays a dictionary even if its keys would make it a blob.
        skipSpace();
        if (p >= end || *p != '{' || !object(out))
            return false;
        skipSpace();
        return p == end;
    }
};

} // namespace

namespace {
// A document's texts each sit in a heap block of their own, seldom in the
// cache when it is saved: asking for them all at once, before the first is
// read, overlaps their loads instead of waiting for each in turn.
void prefetchText(QStringView s) {
    const char* p = reinterpret_cast<const char*>(s.utf16());
    // Two bytes a unit, and at most 4096 bytes a text, which limits a long one to 64 prefetches.
    // These are only hints and do not affect the result.
    const char* end = p + std::min<qsizetype>(s.size() * 2, 4096);
    for (; p < end; p += 64)
        __builtin_prefetch(p);
}

// Covers one level: the texts of a nested container are fetched when appendJson reaches it.
void prefetchTexts(const Dictionary& dictionary) {
    for (const auto& [key, value] : dictionary) {
        prefetchText(key);
        if (const QString* text = value.stringPtr())
            prefetchText(*text);
    }
}

void prefetchTexts(const Array& array) {
    for (const Value& value : array)
        if (const QString* text = value.stringPtr())
            prefetchText(*text);
}
} // namespace

// Entries are written in the order the dictionary yields them. If a number inside throws, out
// keeps the part written so far.
void appendJson(std::string& out, const Dictionary& dictionary, const BlobSink* sink) {
    prefetchTexts(dictionary);
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : dictionary) {
        if (!first)
            out.push_back(',');
        first = false;
        appendString(out, key);
        out.push_back(':');
        appendJson(out, value, sink);
    }
    out.push_back('}');
}

void appendJson(std::string& out, const Value& value, const BlobSink* sink) {
    // The type decides which accessor may be dereferenced. With no default case, a compiler can
    // warn about a type that has none here.
    switch (value.type()) {
    case Value::Type::Null:
        out.append("null");
        break;
    case Value::Type::Boolean:
        out.append(*value.asBool() ? "true" : "false");
        break;
    case Value::Type::Integer: {
        char buf[24];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *value.asInt64());
        out.append(buf, end);
        break;
    }
    case Value::Type::Double:
        appendDouble(out, *value.asDouble());
        break;
    case Value::Type::String:
        appendString(out, *value.stringPtr());
        break;
    case Value::Type::Blob:
        appendBlob(out, *value.asBlob(), sink);
        break;
    case Value::Type::Array: {
        prefetchTexts(*value.arrayPtr());
        out.push_back('[');
        bool first = true;
        for (const Value& v : *value.arrayPtr()) {
            if (!first)
                out.push_back(',');
            first = false;
            appendJson(out, v, sink);
        }
        out.push_back(']');
        break;
    }
    case Value::Type::Dictionary:
        appendJson(out, *value.dictionaryPtr(), sink);
        break;
    }
}

// Takes any kind of value at the top, and an object there may come out as a blob. On false, out
// may already be set: "1 x" stores 1 and then fails on the x.
bool parseJson(const char* begin, const char* end, Value& out, const BlobLoader* loader) {
    Parser<true> parser{begin, end, loader};
    if (!parser.value(&out))
        return false;
    parser.skipSpace();
    return parser.p == end;
}

// Entries go straight into out, which is not cleared first and can hold part of them after a
// failure.
bool parseJsonObject(const char* begin, const char* end, Dictionary& out, const BlobLoader* loader) {
    return Parser<true>{begin, end, loader}.wholeObject(&out);
}

bool decodesAsObject(const char* begin, const char* end) {
    return Parser<false>{begin, end, nullptr}.wholeObject(nullptr);
}

} // namespace lv::docdb::detail

namespace lv::docdb {

// With the text limit at its maximum tooLong cannot come true, so it is not passed on.
std::optional<Value> fromBoundedJSON(const QByteArray& json, qint64 maxValues, bool& tooMany) {
    bool tooLong = false;
    return fromBoundedJSON(json, maxValues, std::numeric_limits<qint64>::max(), tooMany, tooLong);
}

std::optional<Value> fromBoundedJSON(const QByteArray& json, qint64 maxValues, qint64 maxTextBytes,
                                     bool& tooMany, bool& tooLong) {
    const char* begin = json.constData();
    const char* end = begin + json.size();
    // Counted before anything is built, so a refused text takes no memory.
    detail::Parser<false> counter{begin, end, nullptr};
    counter.budget = maxValues;
    counter.maxText = maxTextBytes;
    const bool counted = counter.value(nullptr);
    // Both flags are set on success as well. If nothing is returned and both are false, the text
    // is malformed, which includes anything but space after the value.
    tooMany = counter.budget < 0;
    tooLong = counter.textTooLong;
    Value v;
    if (!counted || !detail::parseJson(begin, end, v, nullptr))
        return std::nullopt;
    return v;
}

} // namespace lv::docdb

namespace lv::docdb {

// Works in two passes: the first checks limits and form, the second notes where the arrays of the
// top level begin. out is touched only once the text has proved to be a sound object.
BoundedJsonObject::Outcome BoundedJsonObject::read(QByteArray json, qint64 maxValues, qint64 maxTextBytes,
                                                   BoundedJsonObject& out) {
    const char* begin = json.constData();
    const char* end = begin + json.size();
    detail::Parser<false> counter{begin, end, nullptr};
    counter.budget = maxValues;
    counter.maxText = maxTextBytes;
    const bool counted = counter.value(nullptr);
    // The limits are tested before the form because running into one also makes counted false and
    // would otherwise be reported as malformed.
    if (counter.budget < 0)
        return Outcome::tooManyValues;
    if (counter.textTooLong)
        return Outcome::textTooLong;
    counter.skipSpace();
    if (!counted || counter.p != end)
        return Outcome::malformed;

    // The text is sound: only the keys of the top level are built here.
    detail::Parser<true> walk{begin, end, nullptr};
    walk.skipSpace();
    if (*walk.p != '{')
        return Outcome::notAnObject;
    out.arrays_.clear();
    if (!walk.opensEmpty('}')) {
        do {
            walk.skipSpace();
            QString key;
            // The results are ignored from here on because the counter has already accepted this
            // text by the same rules.
            walk.string(&key);
            walk.colon();
            walk.skipSpace();
            const char* at = walk.p;
            // Steps over the value without building it; walk then carries on from where skip
            // stopped.
            detail::Parser<false> skip{at, end, nullptr};
            skip.value(nullptr);
            walk.p = skip.p;
            // Of entries with the same key the last counts: {"a":[1],"a":2} records a and then
            // removes it. Offsets are kept, not pointers, to be applied to json_ later; in
            // {"a":[1]} the offset is 5.
            if (*at == '[')
                out.arrays_.insert(key, at - begin);
            else
                out.arrays_.remove(key);
        } while (walk.afterElement('}') == detail::Parser<true>::Next::More);
    }
    // Moved last, since begin, end and the parsers point into json until here.
    out.json_ = std::move(json);
    return Outcome::read;
}

// Gives members to walk only if each element of the array is an object; for an unknown key, a
// value that is no array or a single element of another kind, the Members come back unset. They
// point into json_, so they must not be used after this object is gone or read anew.
BoundedJsonObject::Members BoundedJsonObject::objects(const QString& key) const {
    Members members;
    const auto at = arrays_.constFind(key);
    if (at == arrays_.constEnd())
        return members;
    const char* begin = json_.constData() + *at;
    const char* end = json_.constData() + json_.size();
    detail::Parser<false> scan{begin, end, nullptr};
    if (!scan.opensEmpty(']')) {
        do {
            scan.skipSpace();
            // The end needs no check, as read() stored only a text that is sound.
            if (*scan.p != '{')
                return members;
            scan.value(nullptr);
        } while (scan.afterElement(']') == detail::Parser<false>::Next::More);
    }
    members.p_ = begin;
    members.end_ = end;
    return members;
}

bool BoundedJsonObject::Members::next(Dictionary& out) {
    for (;;) {
        if (!p_)
            return false;
        // A fresh parser is made for each call; the place in the array is carried over in p_ and
        // started_ alone.
        detail::Parser<true> parser{p_, end_, nullptr};
        // Between calls p_ rests just after the last element, so a later call first takes the
        // comma or the closing bracket, while the first call takes the opening one.
        const bool more =
            started_ ? parser.afterElement(']') == detail::Parser<true>::Next::More : !parser.opensEmpty(']');
        started_ = true;
        if (!more) {
            // A null p_ marks the end, so further calls return false without parsing.
            p_ = nullptr;
            return false;
        }
        Value member;
        parser.value(&member);
        p_ = parser.p;
        // An object that reads as a blob reference is no record.
        if (Dictionary* d = member.dictionaryPtr()) {
            out = std::move(*d);
            return true;
        }
    }
}

} // namespace lv::docdb
