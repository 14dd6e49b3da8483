/*
 * Converts the attributes of a search item to JSON and back. toJson builds a QJsonObject, which
 * toVariantMap uses, while toJsonText writes the same content straight to UTF-8 text; fromJson
 * reads either form. The three share one set of standard names and take any other name for a
 * custom attribute, so a new standard attribute has to be added to the name list and to all three.
 * Optional attributes that are not set are left out, dates are seconds since the epoch, and
 * textContent is in neither form, so whoever stores an item must carry it separately.
 */
#include "platform/searchindex/SearchableItem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTimeZone>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <string>

namespace lv::searchindex {

namespace {

// The names of the standard attributes in the stored form.
namespace Name {
// These strings are part of the stored data. After a change to one, entries written earlier would
// give back that attribute as a custom one under the old name.
const QString contentType = QStringLiteral("contentType");
const QString keywords = QStringLiteral("keywords");
const QString rating = QStringLiteral("rating");
const QString addedDate = QStringLiteral("addedDate");
const QString metadataModificationDate = QStringLiteral("metadataModificationDate");
const QString lastUsedDate = QStringLiteral("lastUsedDate");
const QString namedLocation = QStringLiteral("namedLocation");
const QString country = QStringLiteral("country");
const QString genre = QStringLiteral("genre");
const QString title = QStringLiteral("title");
const QString contentDescription = QStringLiteral("contentDescription");
const QString languages = QStringLiteral("languages");
const QString url = QStringLiteral("url");
const QString containerTitle = QStringLiteral("containerTitle");
const QString containerIdentifier = QStringLiteral("containerIdentifier");
const QString publishers = QStringLiteral("publishers");
const QString contributors = QStringLiteral("contributors");
const QString director = QStringLiteral("director");
const QString performers = QStringLiteral("performers");
const QString producer = QStringLiteral("producer");
const QString authorNames = QStringLiteral("authorNames");
const QString editors = QStringLiteral("editors");
const QString thumbnailData = QStringLiteral("thumbnailData");
const QString accountIdentifier = QStringLiteral("accountIdentifier");
const QString contentURL = QStringLiteral("contentURL");
} // namespace Name

// Decides what counts as standard: make refuses these names and fromJson keeps them out of the
// custom attributes. A name missing here would be read twice, into its own field and as a custom
// attribute.
const QStringList& standardNames() {
    static const QStringList names{
        Name::contentType,  Name::keywords,      Name::rating,
        Name::addedDate,    Name::metadataModificationDate,
        Name::lastUsedDate, Name::namedLocation, Name::country,
        Name::genre,        Name::title,         Name::contentDescription,
        Name::languages,    Name::url,           Name::containerTitle,
        Name::containerIdentifier,               Name::publishers,
        Name::contributors, Name::director,      Name::performers,
        Name::producer,     Name::authorNames,   Name::editors,
        Name::thumbnailData, Name::accountIdentifier, Name::contentURL};
    return names;
}

// Unset leaves the key out, while a text that is set but empty is written, so the two stay
// distinct after reading back.
void putText(QJsonObject& json, const QString& name, const std::optional<QString>& value) {
    if (value)
        json.insert(name, *value);
}
// Leaving out an empty list loses nothing, since a missing key is read back as an empty list.
void putList(QJsonObject& json, const QString& name, const QStringList& value) {
    if (!value.isEmpty())
        json.insert(name, QJsonArray::fromStringList(value));
}
// Milliseconds become seconds with a fraction: 1500 is stored as 1.5.
void putDate(QJsonObject& json, const QString& name, const std::optional<QDateTime>& value) {
    if (value)
        json.insert(name, static_cast<double>(value->toMSecsSinceEpoch()) / 1000.0);
}

// A value of another type counts as missing: a number stored under "title" gives no title.
std::optional<QString> text(const QJsonObject& json, const QString& name) {
    const auto v = json.value(name);
    return v.isString() ? std::optional(v.toString()) : std::nullopt;
}
// A missing key or a value that is no array gives an empty list, and elements that are not strings
// are skipped: ["a", 1, "b"] is read as a, b.
QStringList list(const QJsonObject& json, const QString& name) {
    QStringList out;
    for (const auto& v : json.value(name).toArray())
        if (v.isString())
            out << v.toString();
    return out;
}
// The reverse of putDate: 1.5 becomes 1500 milliseconds. The instant is kept but not the time zone
// it was given in, as the result is in UTC.
std::optional<QDateTime> date(const QJsonObject& json, const QString& name) {
    const auto v = json.value(name);
    if (!v.isDouble())
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(v.toDouble() * 1000.0), QTimeZone::utc());
}

// Accepts ASCII letters and digits, underscore, hyphen and dot: "my.key-1" passes, "my key" and
// the empty name do not. Such a name needs no escaping in JSON.
bool validKeyName(const QString& name) {
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                        c == u'_' || c == u'-' || c == u'.';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// The way to a checked key: no value is returned for a malformed or standard name. The comparison
// is case sensitive, so "title" is refused and "Title" is accepted. The flags are only stored here
// and have no effect on the check.
std::optional<CustomAttributeKey> CustomAttributeKey::make(const QString& name, bool searchable,
                                                           bool searchableByDefault, bool unique,
                                                           bool multiValued) {
    // A standard name would be overwritten by, or overwrite, the standard attribute.
    if (!validKeyName(name) || standardNames().contains(name))
        return std::nullopt;
    CustomAttributeKey key;
    key.name_ = name;
    key.searchable_ = searchable;
    key.searchableByDefault_ = searchableByDefault;
    key.unique_ = unique;
    key.multiValued_ = multiValued;
    return key;
}

// Replaces the value in place when the name is already there, which keeps names unique. toJsonText
// needs this, because it writes pairs out as they come and would repeat a name that occurs twice.
void SearchableItemAttributeSet::setValue(const QVariant& value, const CustomAttributeKey& key) {
    for (auto& [name, stored] : customAttributes) {
        if (name == key.name()) {
            stored = value;
            return;
        }
    }
    customAttributes.emplace_back(key.name(), value);
}

// An empty result means that the name was not set, which differs from a name set to an invalid
// QVariant.
std::optional<QVariant> SearchableItemAttributeSet::value(const QString& customKeyName) const {
    for (const auto& [name, stored] : customAttributes)
        if (name == customKeyName)
            return stored;
    return std::nullopt;
}

QJsonObject SearchableItemAttributeSet::toJson() const {
    QJsonObject json;
    // Not optional, so it is written even when empty; fromJson hands it to the constructor.
    json.insert(Name::contentType, contentType);
    putList(json, Name::keywords, keywords);
    if (rating)
        json.insert(Name::rating, *rating);
    putDate(json, Name::addedDate, addedDate);
    putDate(json, Name::metadataModificationDate, metadataModificationDate);
    putDate(json, Name::lastUsedDate, lastUsedDate);
    putText(json, Name::namedLocation, namedLocation);
    putText(json, Name::country, country);
    putText(json, Name::genre, genre);
    putText(json, Name::title, title);
    putText(json, Name::contentDescription, contentDescription);
    putList(json, Name::languages, languages);
    putText(json, Name::url, url);
    putText(json, Name::containerTitle, containerTitle);
    putText(json, Name::containerIdentifier, containerIdentifier);
    putList(json, Name::publishers, publishers);
    putList(json, Name::contributors, contributors);
    putText(json, Name::director, director);
    putList(json, Name::performers, performers);
    putText(json, Name::producer, producer);
    putList(json, Name::authorNames, authorNames);
    putList(json, Name::editors, editors);
    // JSON has no type for bytes, so they are stored as base64, which is plain ASCII and passes
    // through Latin-1 unchanged.
    if (thumbnailData)
        json.insert(Name::thumbnailData, QString::fromLatin1(thumbnailData->toBase64()));
    putText(json, Name::accountIdentifier, accountIdentifier);
    putText(json, Name::contentURL, contentURL);
    // A value of a type that JSON lacks, such as a date, becomes text here and is read back as
    // text.
    for (const auto& [name, value] : customAttributes)
        json.insert(name, QJsonValue::fromVariant(value));
    return json;
}

namespace {

// Strings go in as UTF-16 and come out as UTF-8: no converted copy of each.
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF16<char16_t>, rapidjson::UTF8<>>;

// The pointer leads into the string's own buffer, so it holds only while the text is alive and
// unchanged.
const char16_t* utf16Of(const QString& text) {
    return reinterpret_cast<const char16_t*>(text.utf16());
}

// Valid text takes the direct way at the end. Text with a lone surrogate takes the slower way
// through QJsonDocument, since the writer cannot convert it to UTF-8.
void writeText(JsonWriter& w, const QString& text) {
    if (!text.isValidUtf16()) {
        // A lone surrogate is kept as its escape, as QJsonDocument keeps it. The
        // writer copies a raw value unit by unit into bytes, so everything else
        // that is not ASCII goes in escaped too.
        const QString array =
            QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
        std::u16string raw;
        raw.reserve(static_cast<size_t>(array.size()));
        // Starts at 1 and stops before the last character to leave out the brackets of the array.
        // The quotation marks stay, because RawValue adds none.
        for (qsizetype i = 1; i + 1 < array.size(); ++i) {
            const char16_t unit = array.at(i).unicode();
            if (unit < 0x80) {
                raw.push_back(unit);
                continue;
            }
            static constexpr char hex[] = "0123456789abcdef";
            for (const char16_t c : {u'\\', u'u', char16_t(hex[unit >> 12]), char16_t(hex[(unit >> 8) & 0xf]),
                                     char16_t(hex[(unit >> 4) & 0xf]), char16_t(hex[unit & 0xf])})
                raw.push_back(c);
        }
        // All units are ASCII by now, so each one becomes exactly one byte.
        w.RawValue(raw.data(), raw.size(), rapidjson::kStringType);
        return;
    }
    // The length is passed along, so a null character inside the text does not cut it short.
    w.String(utf16Of(text), static_cast<rapidjson::SizeType>(text.size()));
}

// Numbers as QJsonDocument writes them: a whole number without a fraction, so
// that reading the text back gives the same kind of value.
void writeNumber(JsonWriter& w, double value) {
    // JSON has no form for NaN or infinity, so they become null. Below 2^53 a double holds each
    // whole number exactly and the cast loses nothing: 4.0 is written as 4, while 4.5 keeps its
    // fraction.
    if (!std::isfinite(value))
        w.Null();
    else if (std::trunc(value) == value && std::fabs(value) < 9007199254740992.0)
        w.Int64(static_cast<int64_t>(value));
    else
        w.Double(value);
}

// Calls itself for the elements of arrays and objects, so the recursion is as deep as the value is
// nested.
void writeValue(JsonWriter& w, const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        w.Bool(value.toBool());
        break;
    case QJsonValue::Double:
        // A QJsonValue can hold a 64-bit integer that a double cannot: 9007199254740993 keeps its
        // last digit this way and would end in 2 if it went through a double. For 2.5 toInteger
        // gives 0, the comparison fails and writeNumber takes over.
        if (const qint64 whole = value.toInteger(); value.toDouble() == static_cast<double>(whole))
            w.Int64(whole);
        else
            writeNumber(w, value.toDouble());
        break;
    case QJsonValue::String:
        writeText(w, value.toString());
        break;
    case QJsonValue::Array:
        w.StartArray();
        for (const QJsonValue& element : value.toArray())
            writeValue(w, element);
        w.EndArray();
        break;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        w.StartObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            writeText(w, it.key());
            writeValue(w, it.value());
        }
        w.EndObject();
        break;
    }
    // Null and undefined both end here. Something has to be written, because inside an object the
    // key is already out and needs its value.
    default:
        w.Null();
        break;
    }
}

// The writer tells keys from values by their position in the object, so a key can go through
// writeText and gets the same escaping.
void writeKey(JsonWriter& w, const QString& name) {
    writeText(w, name);
}

// Key and value are written together or not at all; a key alone would make the writer take the
// next key for its value.
void writeText(JsonWriter& w, const QString& name, const std::optional<QString>& value) {
    if (value) {
        writeKey(w, name);
        writeText(w, *value);
    }
}

// Leaves out an empty list with its key, as putList does.
void writeList(JsonWriter& w, const QString& name, const QStringList& value) {
    if (value.isEmpty())
        return;
    writeKey(w, name);
    w.StartArray();
    for (const QString& element : value)
        writeText(w, element);
    w.EndArray();
}

// Goes through writeNumber, so a full second has no fraction: 2000 milliseconds is written as 2
// and 1500 as 1.5.
void writeDate(JsonWriter& w, const QString& name, const std::optional<QDateTime>& value) {
    if (value) {
        writeKey(w, name);
        writeNumber(w, static_cast<double>(value->toMSecsSinceEpoch()) / 1000.0);
    }
}

} // namespace

// Has to write the same names and values as toJson, and to leave out the same ones, for fromJson
// to restore the same set from either. The order of the keys may differ: here it is the order of
// the calls.
QByteArray SearchableItemAttributeSet::toJsonText() const {
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    writeText(w, Name::contentType, std::optional(contentType));
    writeList(w, Name::keywords, keywords);
    if (rating) {
        writeKey(w, Name::rating);
        writeNumber(w, *rating);
    }
    writeDate(w, Name::addedDate, addedDate);
    writeDate(w, Name::metadataModificationDate, metadataModificationDate);
    writeDate(w, Name::lastUsedDate, lastUsedDate);
    writeText(w, Name::namedLocation, namedLocation);
    writeText(w, Name::country, country);
    writeText(w, Name::genre, genre);
    writeText(w, Name::title, title);
    writeText(w, Name::contentDescription, contentDescription);
    writeList(w, Name::languages, languages);
    writeText(w, Name::url, url);
    writeText(w, Name::containerTitle, containerTitle);
    writeText(w, Name::containerIdentifier, containerIdentifier);
    writeList(w, Name::publishers, publishers);
    writeList(w, Name::contributors, contributors);
    writeText(w, Name::director, director);
    writeList(w, Name::performers, performers);
    writeText(w, Name::producer, producer);
    writeList(w, Name::authorNames, authorNames);
    writeList(w, Name::editors, editors);
    if (thumbnailData)
        writeText(w, Name::thumbnailData, QString::fromLatin1(thumbnailData->toBase64()));
    writeText(w, Name::accountIdentifier, accountIdentifier);
    writeText(w, Name::contentURL, contentURL);
    // Custom names are unique and never a standard one (CustomAttributeKey).
    for (const auto& [name, value] : customAttributes) {
        writeKey(w, name);
        // Uses the same conversion from QVariant as toJson, so a custom value has the same JSON
        // type in both forms.
        writeValue(w, QJsonValue::fromVariant(value));
    }
    w.EndObject();
    // Copies the bytes, as the buffer ends with this function.
    return QByteArray(buffer.GetString(), static_cast<qsizetype>(buffer.GetSize()));
}

// Reports no errors: an attribute that is missing or of the wrong type is left unset, or empty for
// a list, and the others are still read. An empty object gives a set with an empty content type.
SearchableItemAttributeSet SearchableItemAttributeSet::fromJson(const QJsonObject& json) {
    SearchableItemAttributeSet set(json.value(Name::contentType).toString());
    set.keywords = list(json, Name::keywords);
    if (json.value(Name::rating).isDouble())
        set.rating = json.value(Name::rating).toDouble();
    set.addedDate = date(json, Name::addedDate);
    set.metadataModificationDate = date(json, Name::metadataModificationDate);
    set.lastUsedDate = date(json, Name::lastUsedDate);
    set.namedLocation = text(json, Name::namedLocation);
    set.country = text(json, Name::country);
    set.genre = text(json, Name::genre);
    set.title = text(json, Name::title);
    set.contentDescription = text(json, Name::contentDescription);
    set.languages = list(json, Name::languages);
    set.url = text(json, Name::url);
    set.containerTitle = text(json, Name::containerTitle);
    set.containerIdentifier = text(json, Name::containerIdentifier);
    set.publishers = list(json, Name::publishers);
    set.contributors = list(json, Name::contributors);
    set.director = text(json, Name::director);
    set.performers = list(json, Name::performers);
    set.producer = text(json, Name::producer);
    set.authorNames = list(json, Name::authorNames);
    set.editors = list(json, Name::editors);
    if (const auto data = text(json, Name::thumbnailData))
        set.thumbnailData = QByteArray::fromBase64(data->toLatin1());
    set.accountIdentifier = text(json, Name::accountIdentifier);
    set.contentURL = text(json, Name::contentURL);
    // The keys of an object are already unique, so they are appended directly, without the search
    // that setValue makes.
    for (auto it = json.begin(); it != json.end(); ++it)
        if (!standardNames().contains(it.key()))
            set.customAttributes.emplace_back(it.key(), it.value().toVariant());
    return set;
}

// The expiration stays a QDateTime here, unlike the dates inside the attributes, which toJson has
// turned into seconds. Without an expiration the key is absent.
QVariantMap SearchableItem::toVariantMap() const {
    QVariantMap map{{QStringLiteral("uniqueIdentifier"), uniqueIdentifier},
                    {QStringLiteral("domainIdentifier"), domainIdentifier},
                    {QStringLiteral("attributeSet"), attributeSet.toJson().toVariantMap()}};
    if (expirationDate)
        map.insert(QStringLiteral("expirationDate"), *expirationDate);
    return map;
}

// Missing keys give empty texts and an empty attribute set, so an empty map yields an item without
// an identifier, which indexSearchableItems refuses.
SearchableItem SearchableItem::fromVariantMap(const QVariantMap& map) {
    SearchableItem item;
    item.uniqueIdentifier = map.value(QStringLiteral("uniqueIdentifier")).toString();
    item.domainIdentifier = map.value(QStringLiteral("domainIdentifier")).toString();
    item.attributeSet = SearchableItemAttributeSet::fromJson(
        QJsonObject::fromVariantMap(map.value(QStringLiteral("attributeSet")).toMap()));
    // A missing key gives an invalid QVariant; the test keeps the expiration unset in that case
    // instead of filling it with an invalid date.
    if (const QVariant expiry = map.value(QStringLiteral("expirationDate")); expiry.isValid())
        item.expirationDate = expiry.toDateTime();
    return item;
}

} // namespace lv::searchindex
