/*
 * Converts editor style records to JSON and back. Reading parses the bytes, then one decode
 * overload per record type walks the tree with a shared Decoder, which checks the kind of each
 * value and tracks the keys leading to it. The first fault throws, and decodeEditorStyleRecord
 * turns that into a failure result with path and reason. Writing goes through encode overloads
 * that build an ordered object key by key, so the two overloads of a record have to agree on their
 * keys.
 */
#include "app/themes/EditorStyleCoding.h"

#include "lib/util/gui/ColorHelpers.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lv {

namespace {

using Json = nlohmann::ordered_json;
using Style = EditorStyle;

// Decoding stops at the first fault; the fault travels up as this exception and
// becomes the error value at the entry point.
struct DecodingFailure {
    EditorStyleCodingError error;
};

// Keeps the keys from the root down to the value being read, so a fault deep in the tree can say
// where it is. A fault leaves the path as it stood, so one Decoder serves one run. The kind checks
// come before each get because the entry point catches DecodingFailure alone, not nlohmann's type
// exceptions.
class Decoder {
public:
    // An empty root is not pushed, since it would make the joined path start with a dot: ".color"
    // for a gutter decoded by itself.
    explicit Decoder(std::string root) {
        if (!root.empty()) {
            path_.push_back(std::move(root));
        }
    }

    // Joins the path with dots, so format, h1, gutter, color becomes "format.h1.gutter.color".
    // Because it cannot return, the code after a failed check may assume the check passed, as
    // color() does when it dereferences its optional.
    [[noreturn]] void fail(const QString& message) const {
        QStringList parts;
        for (const std::string& key : path_) {
            parts << QString::fromStdString(key);
        }
        throw DecodingFailure{{parts.join(QLatin1Char('.')), message}};
    }

    // Runs read(value) with the key on the coding path. Missing keys and null fail.
    template <typename Read> void required(const Json& object, const char* key, Read&& read) {
        // Pushed before the lookup so that a missing key is named in its own error path.
        path_.emplace_back(key);
        const auto found = object.find(key);
        if (found == object.end()) {
            fail(QStringLiteral("Key not found"));
        }
        if (found->is_null()) {
            fail(QStringLiteral("Expected a value but found null"));
        }
        // read may nest further calls of required and optional; each pops what it pushed, so this
        // key is last again when read returns.
        read(*found);
        path_.pop_back();
    }

    // A missing key or null reads as absent.
    template <typename Read> void optional(const Json& object, const char* key, Read&& read) {
        const auto found = object.find(key);
        // Nothing has been pushed yet, so returning here needs no pop. The field keeps the value
        // its record was constructed with.
        if (found == object.end() || found->is_null()) {
            return;
        }
        path_.emplace_back(key);
        read(*found);
        path_.pop_back();
    }

    // The decode overloads call this first. On a value that is not an object, find would just
    // report no match, and the fault would be blamed on a missing key.
    void expectObject(const Json& value) const {
        if (!value.is_object()) {
            fail(QStringLiteral("Expected an object"));
        }
    }

    double number(const Json& value) const {
        if (!value.is_number()) {
            fail(QStringLiteral("Expected a number"));
        }
        return value.get<double>();
    }

    // The parser stores a non-negative whole number as unsigned and a negative one as signed, so 5
    // takes the first branch and -5 reaches the last line. 5.0 is stored as floating point and
    // fails.
    std::int64_t integer(const Json& value) const {
        if (value.is_number_unsigned()) {
            // 9223372036854775807 still fits; one more would turn negative in the cast below.
            if (value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
                fail(QStringLiteral("Number does not fit"));
            }
            return std::int64_t(value.get<std::uint64_t>());
        }
        if (!value.is_number_integer()) {
            fail(QStringLiteral("Expected an integer"));
        }
        return value.get<std::int64_t>();
    }

    // Relies on the parser's unsigned storage of non-negative whole numbers: 0 and 7 pass, -1 and
    // 7.0 fail.
    std::uint64_t unsignedInteger(const Json& value) const {
        if (!value.is_number_unsigned()) {
            fail(QStringLiteral("Expected an unsigned integer"));
        }
        return value.get<std::uint64_t>();
    }

    QString string(const Json& value) const {
        if (!value.is_string()) {
            fail(QStringLiteral("Expected a string"));
        }
        return QString::fromStdString(value.get<std::string>());
    }

    // The strict reader: other kinds of value fail in string(), unreadable text fails here.
    // LV_OPTIONAL_COLOR calls colorFromHex directly to avoid both.
    QColor color(const Json& value) const {
        const std::optional<QColor> color = colorFromHex(string(value));
        if (!color) {
            fail(QStringLiteral("Failed to convert to Color"));
        }
        return *color;
    }

private:
    std::vector<std::string> path_;
};

// Field readers: required (R...) and optional (O...) by value kind.
#define LV_NUMBER(json, record, key) d.required(json, #key, [&](const Json& v) { record.key = d.number(v); })
// #key makes the JSON key out of the field's name, so renaming a field changes which JSON can be
// read. The encoders spell their keys out and have to be changed along with it.
#define LV_COLOR(json, record, key) d.required(json, #key, [&](const Json& v) { record.key = d.color(v); })
// Unlike LV_COLOR this does not end the run: a textColor of 5 sets the field to nullopt and the
// next field is read.
#define LV_OPTIONAL_COLOR(json, record, key)                                                                 \
    d.optional(json, #key, [&](const Json& v) {                                                              \
        /* anything unreadable is absent; the hex reader logs bad text */                                    \
        record.key =                                                                                         \
            v.is_string() ? colorFromHex(QString::fromStdString(v.get<std::string>())) : std::nullopt;       \
    })
// The field's type picks the decode overload, which must be declared above the place of use. The
// key stays on the path meanwhile, so nested faults include it.
#define LV_RECORD(json, record, key) d.required(json, #key, [&](const Json& v) { decode(d, v, record.key); })

void decode(Decoder& d, const Json& j, Style::Font& font);

void decode(Decoder& d, const Json& j, Style::Editor& e) {
    d.expectObject(j);
    LV_NUMBER(j, e, gutterSize);
    LV_NUMBER(j, e, lineHeightMultiple);
    LV_COLOR(j, e, caretColor);
    LV_COLOR(j, e, foreground);
    LV_COLOR(j, e, background);
    LV_OPTIONAL_COLOR(j, e, selectedForeground);
    LV_OPTIONAL_COLOR(j, e, selectedBackground);
}

void decode(Decoder& d, const Json& j, Style::Paragraph& p) {
    d.expectObject(j);
    LV_NUMBER(j, p, lineHeight);
    LV_NUMBER(j, p, lineSpacing);
    LV_NUMBER(j, p, spacing);
}

void decode(Decoder& d, const Json& j, Style::Font& font) {
    d.expectObject(j);
    LV_NUMBER(j, font, size);
    // Absence is fine, but a weight that is present must be a whole number fontWeightFromRawValue
    // accepts, or the whole run fails. The fault is raised with the key still on the path, as in
    // "format.h1.font.weight".
    d.optional(j, "weight", [&](const Json& v) {
        font.weight = fontWeightFromRawValue(d.integer(v));
        if (!font.weight) {
            d.fail(QStringLiteral("Cannot initialize FontWeight from invalid Int value ") +
                   QString::fromStdString(v.dump()));
        }
    });
    // Unsigned, so -1 fails here although it would pass as the style of an underline.
    d.required(j, "traits", [&](const Json& v) { font.traits = d.unsignedInteger(v); });
}

void decode(Decoder& d, const Json& j, Style::Gutter& g) {
    d.expectObject(j);
    d.required(j, "fontName", [&](const Json& v) { g.fontName = d.string(v); });
    LV_NUMBER(j, g, fontSize);
    LV_NUMBER(j, g, fontSizeSub);
    LV_COLOR(j, g, color);
}

// With several faults, the one reported is the earliest in the order of these lines, whatever the
// order in the JSON.
void decode(Decoder& d, const Json& j, Style::Block& b) {
    d.expectObject(j);
    LV_RECORD(j, b, paragraph);
    LV_RECORD(j, b, font);
    LV_OPTIONAL_COLOR(j, b, textColor);
    LV_RECORD(j, b, gutter);
}

void decode(Decoder& d, const Json& j, Style::LatexBlock& b) {
    d.expectObject(j);
    LV_RECORD(j, b, font);
    LV_OPTIONAL_COLOR(j, b, textColor);
    LV_RECORD(j, b, numberFont);
    LV_OPTIONAL_COLOR(j, b, numberColor);
}

void decode(Decoder& d, const Json& j, Style::ThematicBreak& t) {
    d.expectObject(j);
    LV_NUMBER(j, t, thickness);
    LV_COLOR(j, t, color);
}

void decode(Decoder& d, const Json& j, Style::Task& t) {
    d.expectObject(j);
    LV_COLOR(j, t, background);
    LV_COLOR(j, t, border);
    LV_COLOR(j, t, tickColor);
    LV_COLOR(j, t, backgroundChecked);
    LV_COLOR(j, t, borderChecked);
}

void decode(Decoder& d, const Json& j, Style::Underline& u) {
    d.expectObject(j);
    d.required(j, "style", [&](const Json& v) { u.style = d.integer(v); });
    LV_COLOR(j, u, color);
    LV_OPTIONAL_COLOR(j, u, foreground);
}

void decode(Decoder& d, const Json& j, Style::Highlight& h) {
    d.expectObject(j);
    LV_OPTIONAL_COLOR(j, h, foreground);
    LV_COLOR(j, h, background);
}

void decode(Decoder& d, const Json& j, Style::Code& c) {
    d.expectObject(j);
    LV_NUMBER(j, c, radius);
    LV_NUMBER(j, c, paddingH);
    LV_NUMBER(j, c, paddingV);
    LV_NUMBER(j, c, margin);
    LV_NUMBER(j, c, borderWidth);
    LV_OPTIONAL_COLOR(j, c, foreground);
    LV_COLOR(j, c, background);
    LV_COLOR(j, c, borderColor);
}

void decode(Decoder& d, const Json& j, Style::SuperScript& s) {
    d.expectObject(j);
    LV_RECORD(j, s, font);
    d.required(j, "offset", [&](const Json& v) { s.offset = d.integer(v); });
}

void decode(Decoder& d, const Json& j, Style::File& f) {
    d.expectObject(j);
    LV_NUMBER(j, f, borderRadius);
    LV_NUMBER(j, f, borderWidth);
    LV_COLOR(j, f, borderColor);
    LV_COLOR(j, f, background);
    LV_COLOR(j, f, textColor);
}

// One fault in any nested record fails the whole section, so no partly read Format gets out. Keys
// not named here are ignored.
void decode(Decoder& d, const Json& j, Style::Format& f) {
    d.expectObject(j);
    LV_RECORD(j, f, h1);
    LV_RECORD(j, f, h2);
    LV_RECORD(j, f, h3);
    LV_RECORD(j, f, h4);
    LV_RECORD(j, f, h5);
    LV_RECORD(j, f, h6);
    LV_RECORD(j, f, list);
    LV_RECORD(j, f, task);
    LV_RECORD(j, f, quote);
    LV_RECORD(j, f, latexBlock);
    LV_RECORD(j, f, codeBlock);
    LV_RECORD(j, f, thematicBreak);
    LV_RECORD(j, f, bold);
    LV_RECORD(j, f, italic);
    LV_RECORD(j, f, underline);
    LV_RECORD(j, f, strikethrough);
    LV_RECORD(j, f, highlight);
    LV_RECORD(j, f, superscript);
    LV_RECORD(j, f, code);
    LV_RECORD(j, f, file);
    LV_COLOR(j, f, link);
    LV_COLOR(j, f, controlForeground);
}

#undef LV_NUMBER
#undef LV_COLOR
#undef LV_OPTIONAL_COLOR
#undef LV_RECORD

// Encoding: every field in declared order; absent weights and colours leave their key out.
Json colorJson(const QColor& color) {
    return hexString(color).toStdString();
}

// The reader treats a missing key like null, so leaving the key out is enough to bring back an
// absent colour.
void putOptional(Json& j, const char* key, const std::optional<QColor>& color) {
    if (color) {
        j[key] = colorJson(*color);
    }
}

// The nested braces become an object because each inner pair starts with a string; one pair
// without a string key would turn the whole into an array.
Json encode(const Style::Paragraph& p) {
    return Json{{"lineHeight", p.lineHeight}, {"lineSpacing", p.lineSpacing}, {"spacing", p.spacing}};
}

Json encode(const Style::Font& f) {
    Json j{{"size", f.size}};
    if (f.weight) {
        // ordered_json keeps insertion order, so this has to stand between the other two: size,
        // weight, traits, or size, traits without a weight.
        j["weight"] = int(*f.weight);
    }
    j["traits"] = f.traits;
    return j;
}

Json encode(const Style::Gutter& g) {
    return Json{{"fontName", g.fontName.toStdString()},
                {"fontSize", g.fontSize},
                {"fontSizeSub", g.fontSizeSub},
                {"color", colorJson(g.color)}};
}

Json encode(const Style::Block& b) {
    Json j{{"paragraph", encode(b.paragraph)}, {"font", encode(b.font)}};
    putOptional(j, "textColor", b.textColor);
    j["gutter"] = encode(b.gutter);
    return j;
}

Json encode(const Style::LatexBlock& b) {
    Json j{{"font", encode(b.font)}};
    putOptional(j, "textColor", b.textColor);
    j["numberFont"] = encode(b.numberFont);
    putOptional(j, "numberColor", b.numberColor);
    return j;
}

Json encode(const Style::ThematicBreak& t) {
    return Json{{"thickness", t.thickness}, {"color", colorJson(t.color)}};
}

Json encode(const Style::Task& t) {
    return Json{{"background", colorJson(t.background)},
                {"border", colorJson(t.border)},
                {"tickColor", colorJson(t.tickColor)},
                {"backgroundChecked", colorJson(t.backgroundChecked)},
                {"borderChecked", colorJson(t.borderChecked)}};
}

Json encode(const Style::Underline& u) {
    Json j{{"style", u.style}, {"color", colorJson(u.color)}};
    putOptional(j, "foreground", u.foreground);
    return j;
}

Json encode(const Style::Highlight& h) {
    // Starts from an empty object because the first key may be left out; a foreground that is set
    // still comes ahead of background.
    Json j = Json::object();
    putOptional(j, "foreground", h.foreground);
    j["background"] = colorJson(h.background);
    return j;
}

Json encode(const Style::Code& c) {
    Json j{{"radius", c.radius},
           {"paddingH", c.paddingH},
           {"paddingV", c.paddingV},
           {"margin", c.margin},
           {"borderWidth", c.borderWidth}};
    putOptional(j, "foreground", c.foreground);
    j["background"] = colorJson(c.background);
    j["borderColor"] = colorJson(c.borderColor);
    return j;
}

Json encode(const Style::SuperScript& s) {
    return Json{{"font", encode(s.font)}, {"offset", s.offset}};
}

Json encode(const Style::File& f) {
    return Json{{"borderRadius", f.borderRadius},
                {"borderWidth", f.borderWidth},
                {"borderColor", colorJson(f.borderColor)},
                {"background", colorJson(f.background)},
                {"textColor", colorJson(f.textColor)}};
}

// Every key here is required by the matching decode, so dropping one makes the output unreadable
// to it.
Json encode(const Style::Format& f) {
    return Json{{"h1", encode(f.h1)},
                {"h2", encode(f.h2)},
                {"h3", encode(f.h3)},
                {"h4", encode(f.h4)},
                {"h5", encode(f.h5)},
                {"h6", encode(f.h6)},
                {"list", encode(f.list)},
                {"task", encode(f.task)},
                {"quote", encode(f.quote)},
                {"latexBlock", encode(f.latexBlock)},
                {"codeBlock", encode(f.codeBlock)},
                {"thematicBreak", encode(f.thematicBreak)},
                {"bold", encode(f.bold)},
                {"italic", encode(f.italic)},
                {"underline", encode(f.underline)},
                {"strikethrough", encode(f.strikethrough)},
                {"highlight", encode(f.highlight)},
                {"superscript", encode(f.superscript)},
                {"code", encode(f.code)},
                {"file", encode(f.file)},
                {"link", colorJson(f.link)},
                {"controlForeground", colorJson(f.controlForeground)}};
}

// Only the two sections have a root name. A Gutter decoded alone reports "color", where the same
// fault inside a format reports "format.h1.gutter.color".
template <typename Record> std::string rootPath() {
    if constexpr (std::is_same_v<Record, Style::Format>) {
        return "format";
    } else if constexpr (std::is_same_v<Record, Style::Editor>) {
        return "editor";
    } else {
        return {};
    }
}

} // namespace

template <typename Record>
Result<Record, EditorStyleCodingError> decodeEditorStyleRecord(const QByteArray& json) {
    using R = Result<Record, EditorStyleCodingError>;
    // With exceptions off, malformed text, empty input included, comes back as a discarded value
    // and not as a throw.
    const Json parsed = Json::parse(json.constBegin(), json.constEnd(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        return R::failure({QString(), QStringLiteral("The given data was not valid JSON.")});
    }
    Decoder decoder(rootPath<Record>());
    Record record;
    try {
        // Valid JSON of the wrong shape fails in here: [] read as a Format gives the path "format"
        // and "Expected an object".
        decode(decoder, parsed, record);
    } catch (const DecodingFailure& failure) {
        return R::failure(failure.error);
    }
    return R::success(std::move(record));
}

template <typename Record> QByteArray encodeEditorStyleRecord(const Record& record) {
    static_assert(!std::is_same_v<Record, Style::Editor>, "the editor section has no encoding");
    return QByteArray::fromStdString(encode(record).dump());
}

// The template bodies are in this source file, so other files can link only to the record types
// instantiated here. A new record needs its decode and encode overloads above and a line below.
#define LV_CODED_RECORD(Record)                                                                              \
    template Result<Record, EditorStyleCodingError> decodeEditorStyleRecord<Record>(const QByteArray&);      \
    template QByteArray encodeEditorStyleRecord<Record>(const Record&);

// Written out by hand because the macro would also instantiate the encoder and trip its
// static_assert.
template Result<Style::Editor, EditorStyleCodingError>
decodeEditorStyleRecord<Style::Editor>(const QByteArray&);
LV_CODED_RECORD(Style::Format)
LV_CODED_RECORD(Style::Paragraph)
LV_CODED_RECORD(Style::Font)
LV_CODED_RECORD(Style::Gutter)
LV_CODED_RECORD(Style::Block)
LV_CODED_RECORD(Style::LatexBlock)
LV_CODED_RECORD(Style::ThematicBreak)
LV_CODED_RECORD(Style::Task)
LV_CODED_RECORD(Style::Underline)
LV_CODED_RECORD(Style::Highlight)
LV_CODED_RECORD(Style::Code)
LV_CODED_RECORD(Style::SuperScript)
LV_CODED_RECORD(Style::File)

#undef LV_CODED_RECORD

} // namespace lv
