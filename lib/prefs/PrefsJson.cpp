/*
 * Converts the preference types to and from JSON values, with small checked readers at the bottom
 * and whole rules, lists and maps built on them. Decoding throws DecodeError when a required part
 * is missing or of the wrong kind, and the error passes through the list and map decoders, so one
 * bad entry rejects the whole collection. Citation rules are more lenient: apart from the id,
 * their parts fall back to defaults, and their styles and language are brought into one normal
 * form on reading. Encoding writes that form back without checking it again.
 */
#include "lib/prefs/PrefsJson.h"

#include <cmath>

namespace lv::prefsjson {

namespace {

// Gives the wording used in mismatch() messages. The three number kinds share one name because the
// decoders do not tell them apart either.
const char* kindName(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::object:
        return "a dictionary";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::boolean:
        return "a bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return "a number";
    default:
        return "an unsupported value";
    }
}

// Never returns, so callers can go on to use the value as the expected kind right after the check.
// The key is named only if the caller passes one.
[[noreturn]] void mismatch(const char* expected, const Json& found, const char* where = nullptr) {
    std::string message =
        std::string("Expected to decode ") + expected + " but found " + kindName(found) + " instead";
    if (where)
        message += std::string(" (key \"") + where + "\")";
    throw DecodeError(message + ".");
}

const Json& requiredMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end())
        throw DecodeError(std::string("No value associated with key \"") + key + "\".");
    return *it;
}

// Missing and wrongly typed members both throw, with different messages. The kind check must come
// before toQString(), whose get_ref() needs a string value.
QString requiredString(const Json& object, const char* key) {
    const Json& member = requiredMember(object, key);
    if (!member.is_string())
        mismatch("String", member, key);
    return toQString(member);
}

// A string member, or nothing when it is missing or of another kind.
std::optional<QString> optionalString(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return toQString(*it);
}

void requireObject(const Json& value) {
    if (!value.is_object())
        mismatch("Dictionary<String, Any>", value);
}

void requireArray(const Json& value) {
    if (!value.is_array())
        mismatch("Array<Any>", value);
}

CitationStyleRule::Style decodeStyle(const Json& value) {
    requireObject(value);
    return CitationStyleRule::Style(requiredString(value, "dt"), requiredString(value, "sid"));
}

QList<CitationStyleRule::Style> decodeStyles(const Json& rule) {
    const auto it = rule.find("styles");
    // Missing styles are no error here: the empty list gets its all-types entry in
    // normalizedStyles().
    if (it == rule.end() || !it->is_array())
        return {};
    QList<CitationStyleRule::Style> styles;
    try {
        for (const Json& entry : *it)
            styles.append(decodeStyle(entry));
    } catch (const DecodeError&) {
        return {}; // one unreadable entry makes the whole array unreadable
    }
    return styles;
}

// Every stored rule ends with exactly one all-types entry.
QList<CitationStyleRule::Style> normalizedStyles(const QList<CitationStyleRule::Style>& styles) {
    std::optional<QString> allStyle;
    QList<CitationStyleRule::Style> result;
    for (const auto& style : styles) {
        if (style.docType == CitationStyleRule::Style::allID) {
            // The first all-types entry wins and later ones are dropped. For example, _all_=mla,
            // book=chicago, _all_=apa becomes book=chicago, _all_=mla. Other document types keep
            // their order, and duplicates among them stay.
            if (!allStyle)
                allStyle = style.styleID;
        } else {
            result.append(style);
        }
    }
    // The nullopt document type becomes "_all_" in the Style constructor. Without any such entry
    // in the input, "apa" is used.
    result.append(CitationStyleRule::Style(std::nullopt, allStyle.value_or(QStringLiteral("apa"))));
    return result;
}

// A usable "n" takes precedence over "lang"; an empty one, "_" or a value that is not a string
// does not count. So n="fr", lang="de" gives "fr", n="_", lang="de" gives "de", and neither gives
// "_".
QString decodeLanguage(const Json& rule) {
    if (const auto n = optionalString(rule, "n"); n && !n->isEmpty() && *n != u"_")
        return *n;
    const QString lang = optionalString(rule, "lang").value_or(QString());
    return lang.isEmpty() ? QStringLiteral("_") : lang;
}

// Integers are accepted too, so a width stored as 120 reads as 120.0.
double decodeNumber(const Json& object, const char* key) {
    const Json& member = requiredMember(object, key);
    if (!member.is_number())
        mismatch("Double", member, key);
    return member.get<double>();
}

bool decodeBool(const Json& object, const char* key) {
    const Json& member = requiredMember(object, key);
    if (!member.is_boolean())
        mismatch("Bool", member, key);
    return member.get<bool>();
}

// Reads an object whose values are arrays of objects. Entry must be named by the caller, as it
// cannot be deduced from the arguments. Each entry is known to be an object before decodeEntry
// sees it, so the callbacks can look up members directly.
template <class Entry, class DecodeEntry>
QMap<QString, QList<Entry>> decodeListMap(const Json& value, DecodeEntry decodeEntry) {
    requireObject(value);
    QMap<QString, QList<Entry>> map;
    for (const auto& [key, list] : value.items()) {
        requireArray(list);
        QList<Entry> entries;
        for (const Json& entry : list) {
            requireObject(entry);
            entries.append(decodeEntry(entry));
        }
        map.insert(QString::fromStdString(key), entries);
    }
    return map;
}

// The explicit object and array keep empty maps and empty lists as {} and []. A default Json would
// be null, which decodeListMap() rejects.
template <class Entry, class EncodeEntry>
Json encodeListMap(const QMap<QString, QList<Entry>>& map, EncodeEntry encodeEntry) {
    Json object = Json::object();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        Json list = Json::array();
        for (const Entry& entry : it.value())
            list.push_back(encodeEntry(entry));
        object[it.key().toStdString()] = std::move(list);
    }
    return object;
}

} // namespace

QString describe(const Json& value) {
    return QString::fromStdString(value.dump());
}

QString decodeString(const Json& value) {
    if (!value.is_string())
        mismatch("String", value);
    return toQString(value);
}

// One entry that is not a string throws and no partial list is returned.
QStringList decodeStringList(const Json& value) {
    requireArray(value);
    QStringList list;
    for (const Json& entry : value)
        list.append(decodeString(entry));
    return list;
}

Json encodeStringList(const QStringList& list) {
    Json array = Json::array();
    for (const QString& text : list)
        array.push_back(text.toStdString());
    return array;
}

// Any string is accepted, including an empty one, since an id is not checked for its form.
ExportationID decodeExportationID(const Json& value) {
    return ExportationID(decodeString(value));
}

Json encodeExportationID(const ExportationID& id) {
    return fromQString(id.id());
}

// Only the id is required. A missing or unknown format becomes text, and a missing name becomes
// "Untitled Style", but an empty name is kept as it is.
CitationStyleRule decodeRule(const Json& value) {
    requireObject(value);
    ExportationID id(requiredString(value, "id"));
    const QString name = optionalString(value, "name").value_or(QStringLiteral("Untitled Style"));
    const auto format =
        CitationStyleRule::formatFromRawValue(optionalString(value, "format").value_or(QString()));
    return CitationStyleRule(std::move(id), name, format.value_or(CitationStyleRule::Format::text),
                             decodeLanguage(value), normalizedStyles(decodeStyles(value)));
}

// The language is written under "lang" alone, so a rule read through "n" carries its language in
// "lang" once saved. The styles go out as the rule holds them, without normalizing, so a rule
// changed through setStyles() is brought into form only when it is next decoded.
Json encodeRule(const CitationStyleRule& rule) {
    Json styles = Json::array();
    for (const auto& style : rule.styles())
        styles.push_back({{"dt", style.docType.toStdString()}, {"sid", style.styleID.toStdString()}});
    return Json{{"id", rule.id().id().toStdString()},
                {"name", rule.name().toStdString()},
                {"format", CitationStyleRule::rawValue(rule.format()).toStdString()},
                {"lang", rule.language().toStdString()},
                {"styles", std::move(styles)}};
}

// Strict about the list although decodeRule() is lenient: an entry that is not an object or has no
// string id makes the whole call throw.
QList<CitationStyleRule> decodeRules(const Json& value) {
    requireArray(value);
    QList<CitationStyleRule> rules;
    for (const Json& entry : value)
        rules.append(decodeRule(entry));
    return rules;
}

Json encodeRules(const QList<CitationStyleRule>& rules) {
    Json array = Json::array();
    for (const auto& rule : rules)
        array.push_back(encodeRule(rule));
    return array;
}

UserPreference::HeaderMap decodeHeaderMap(const Json& value) {
    return decodeListMap<UserPreference::HeaderInfo>(value, [](const Json& entry) {
        return UserPreference::HeaderInfo{requiredString(entry, "id"), decodeNumber(entry, "width")};
    });
}

Json encodeHeaderMap(const UserPreference::HeaderMap& map) {
    return encodeListMap(map, [](const UserPreference::HeaderInfo& info) {
        // The JSON library writes NaN and infinity as null, which decodeNumber() would refuse on
        // the next read and so lose the whole map. Throwing here keeps such a value out of the
        // stored text.
        if (!std::isfinite(info.width))
            throw EncodeError("Unable to encode the width " + std::to_string(info.width) + " of column \"" +
                              info.id.toStdString() + "\" in JSON.");
        return Json{{"id", info.id.toStdString()}, {"width", info.width}};
    });
}

UserPreference::HeaderSortMap decodeHeaderSortMap(const Json& value) {
    return decodeListMap<UserPreference::HeaderSortInfo>(value, [](const Json& entry) {
        // "descent" must be a real boolean; 0 or 1 throws.
        return UserPreference::HeaderSortInfo{requiredString(entry, "id"), decodeBool(entry, "descent")};
    });
}

Json encodeHeaderSortMap(const UserPreference::HeaderSortMap& map) {
    return encodeListMap(map, [](const UserPreference::HeaderSortInfo& info) {
        return Json{{"id", info.id.toStdString()}, {"descent", info.descent}};
    });
}

} // namespace lv::prefsjson
