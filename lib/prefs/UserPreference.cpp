/*
 * Holds the stored settings as one parsed JSON object and decodes each into a typed slot when it
 * is first read. A codec per type does the conversion, write() compares against the resolved value
 * before it marks a change and sends an event, and serializedChanges() lays the resolved slots
 * over the original object. The const getters still fill slots and flags behind the d pointer, so
 * even reading alters shared state. The table header and sort functions work on the "last" entry
 * of a map setting and go through the same read and write path.
 */
#include "lib/prefs/UserPreference.h"

#include "lib/prefs/PrefsJson.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/util/LvLibLogger.h"
#include "platform/reactive/Subjects.h"

#include <cmath>
#include <limits>

namespace lv {

using prefsjson::DecodeError;
using prefsjson::Json;

namespace {

// Always throws, so the scalar decode() functions below need no return value. read() catches the
// exception and keeps the stored member.
[[noreturn]] void notA(const char* type, const Json& value) {
    throw DecodeError(std::string("Expected to decode ") + type + " but found " + value.dump() + " instead.");
}

// How one setting type is read from and written to its stored member. `direct`
// takes a member that already has the type; `decode` reads an array or object.
template <class T> struct Codec;

// Nothing is coerced: a stored 1 or "true" gives no value here, and read() falls back to the
// default.
template <> struct Codec<bool> {
    static std::optional<bool> direct(const Json& v) {
        return v.is_boolean() ? std::optional(v.get<bool>()) : std::nullopt;
    }
    static bool decode(const Json& v) { notA("Bool", v); }
    static Json encode(bool value) { return value; }
};

template <> struct Codec<qint64> {
    static std::optional<qint64> direct(const Json& v) {
        // Unsigned values come first because is_number_integer() is true for them as well:
        // 9223372036854775808 would reach the signed branch and wrap to a negative number.
        if (v.is_number_unsigned())
            return v.get<quint64>() <= quint64(std::numeric_limits<qint64>::max())
                       ? std::optional(v.get<qint64>())
                       : std::nullopt;
        if (v.is_number_integer())
            return v.get<qint64>();
        if (v.is_number_float()) {
            // Whole numbers stored as floats are accepted: 3.0 gives 3, while 3.5 fails the trunc
            // test. The range test has to come before the cast, since converting an out-of-range
            // double is undefined.
            const double d = v.get<double>();
            // 2^63 itself is out of range; every double below it converts exactly.
            if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
                return qint64(d);
        }
        return std::nullopt;
    }
    static qint64 decode(const Json& v) { notA("Int", v); }
    static Json encode(qint64 value) { return value; }
};

template <> struct Codec<QString> {
    static std::optional<QString> direct(const Json& v) {
        return v.is_string() ? std::optional(prefsjson::toQString(v)) : std::nullopt;
    }
    static QString decode(const Json& v) { notA("String", v); }
    static Json encode(const QString& value) { return prefsjson::fromQString(value); }
};

template <> struct Codec<QStringList> {
    static std::optional<QStringList> direct(const Json& v) {
        if (!v.is_array())
            return std::nullopt;
        // read() calls direct() outside its try block, so the entries are checked before the list
        // is decoded. A mixed array such as ["a", 1] gives nothing here and goes on to decode(),
        // which runs inside the try block.
        for (const Json& entry : v) {
            if (!entry.is_string())
                return std::nullopt;
        }
        return prefsjson::decodeStringList(v);
    }
    static QStringList decode(const Json& v) { return prefsjson::decodeStringList(v); }
    static Json encode(const QStringList& value) { return prefsjson::encodeStringList(value); }
};

// direct() declines everything, which sends arrays and objects to decode(), where read() can catch
// a DecodeError. A stored scalar never gets that far and ends in the warning. The two map codecs
// below work the same way.
template <> struct Codec<UserPreference::RuleList> {
    static std::optional<UserPreference::RuleList> direct(const Json&) { return std::nullopt; }
    static UserPreference::RuleList decode(const Json& v) { return prefsjson::decodeRules(v); }
    static Json encode(const UserPreference::RuleList& value) { return prefsjson::encodeRules(value); }
};

template <> struct Codec<UserPreference::HeaderMap> {
    static std::optional<UserPreference::HeaderMap> direct(const Json&) { return std::nullopt; }
    static UserPreference::HeaderMap decode(const Json& v) { return prefsjson::decodeHeaderMap(v); }
    static Json encode(const UserPreference::HeaderMap& value) { return prefsjson::encodeHeaderMap(value); }
};

template <> struct Codec<UserPreference::HeaderSortMap> {
    static std::optional<UserPreference::HeaderSortMap> direct(const Json&) { return std::nullopt; }
    static UserPreference::HeaderSortMap decode(const Json& v) { return prefsjson::decodeHeaderSortMap(v); }
    static Json encode(const UserPreference::HeaderSortMap& value) {
        return prefsjson::encodeHeaderSortMap(value);
    }
};

// The number forms the member name, so 9 becomes "CU9"; changing a number cuts the setting off
// from its stored value. `value` starts as the default, and `inited` says that the stored member
// was looked at, not that it was usable.
template <class T> struct PrefStorage {
    PrefStorage(int number, T defaultValue)
        : key("CU" + std::to_string(number)), value(std::move(defaultValue)) {}

    std::string key;
    T value;
    bool inited = false;
    // The stored member could not be read and the setting has not been changed
    // since: saving writes the member back as it was instead of the default.
    bool keepStored = false;
};

} // namespace

struct UserPreference::Impl {
    // Set by the constructor and left alone by write(), so it keeps the stored state while the
    // slots hold the current one.
    Json originalCache = Json::object();
    // Not cleared after serialising: once one change was made, serializedChanges() goes on
    // returning text.
    bool modified = false;
    reactive::PassthroughSubject<Void> didChange;

// Storage and encoding are generated from the same two lists, so a setting added to either gets
// both.
#define LV_PREF_STORAGE(Type, name, setter, number, defaultValue)                                            \
    PrefStorage<Type> name{number, defaultValue};
    LV_USER_PREFERENCE_SETTINGS(LV_PREF_STORAGE)
    LV_USER_PREFERENCE_PRIVATE_SETTINGS(LV_PREF_STORAGE)
#undef LV_PREF_STORAGE

    template <class T> const T& read(PrefStorage<T>& storage) {
        if (storage.inited)
            return storage.value;
        // Set before the lookup, so an unreadable member is logged once and not on each read.
        storage.inited = true;
        const auto it = originalCache.find(storage.key);
        // A missing or null member counts as unset, not as unreadable: keepStored stays false and
        // the next encode() writes the default in its place.
        if (it == originalCache.end() || it->is_null())
            return storage.value;
        if (auto value = Codec<T>::direct(*it)) {
            storage.value = std::move(*value);
            return storage.value;
        }
        // Only arrays and objects are worth decoding. For a bool setting, the string "yes" goes
        // straight to the warning, while [true] reaches decode(), which throws and is logged as an
        // error.
        if (it->is_array() || it->is_object()) {
            try {
                storage.value = Codec<T>::decode(*it);
                return storage.value;
            } catch (const DecodeError& error) {
                logError(QStringLiteral("[UserPref] Failed to parse data: ") +
                         QString::fromUtf8(error.what()));
            }
        } else {
            logWarn(QStringLiteral("[UserPref] Value of key ") + QString::fromStdString(storage.key) +
                    QStringLiteral(" can't be convert to json: ") + prefsjson::describe(*it));
        }
        // Both failures end here with `value` still at its default, because a throwing decode()
        // never reaches the assignment.
        storage.keepStored = true;
        return storage.value;
    }

    // The read() call does more than compare: it resolves the slot first, as otherwise a later
    // read would replace the new value with the stored one. Writing the default over an unreadable
    // member compares equal, so it changes nothing and the stored member stays.
    template <class T> void write(PrefStorage<T>& storage, T value) {
        if (read(storage) == value)
            return;
        storage.value = std::move(value);
        storage.keepStored = false;
        modified = true;
        // Sent last, so a subscriber that reads or serialises in response finds the new value and
        // the modified flag in place.
        didChange.send(Void{});
    }

    template <class T> void encodeInto(Json& out, PrefStorage<T>& storage) {
        // keepStored is only known after read(). Without this call, a setting that was never asked
        // for would overwrite its unreadable member with the default.
        read(storage);
        if (!storage.keepStored)
            out[storage.key] = Codec<T>::encode(storage.value);
    }

    // Starts from the stored object so that members unknown to this version survive.
    Json encode() {
        Json out = originalCache;
#define LV_PREF_ENCODE(Type, name, setter, number, defaultValue) encodeInto(out, name);
        LV_USER_PREFERENCE_SETTINGS(LV_PREF_ENCODE)
        LV_USER_PREFERENCE_PRIVATE_SETTINGS(LV_PREF_ENCODE)
#undef LV_PREF_ENCODE
        return out;
    }
};

UserPreference::UserPreference(const QString& json) : d(std::make_unique<Impl>()) {
    // With exceptions off, malformed text yields a discarded value, which is not an object. Like a
    // valid array or number, it leaves originalCache as the empty object.
    Json parsed = Json::parse(json.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object())
        d->originalCache = std::move(parsed);
}

// Defined here because the unique_ptr needs the complete Impl to destroy it.
UserPreference::~UserPreference() = default;

// Expanded for the public list alone; the private settings get no accessors and are reached
// through d->read() and d->write() in the functions below.
#define LV_DEFINE_PREF(Type, name, setter, number, defaultValue)                                             \
    auto UserPreference::name() const->Type {                                                                \
        return d->read(d->name);                                                                             \
    }                                                                                                        \
    void UserPreference::setter(Type value) {                                                                \
        d->write(d->name, std::move(value));                                                                 \
    }
LV_USER_PREFERENCE_SETTINGS(LV_DEFINE_PREF)
#undef LV_DEFINE_PREF

ExportationID UserPreference::fastCopy() const {
    return ExportationID(d->read(d->fastCopyRaw));
}

void UserPreference::setFastCopy(const ExportationID& value) {
    d->write(d->fastCopyRaw, value.id());
}

namespace {

const QString kLastEntry = QStringLiteral("last");

// Reads the "last" entry of a header setting; an empty or missing one is reset to
// the default list, which is a change like any other.
template <class Entry, class Read, class Write>
QList<Entry> lastEntryOrReset(Read read, Write write, const QList<Entry>& defaults, const char* warning) {
    // A copy of the whole map, so entries under other names survive the reset.
    auto map = read();
    if (const auto it = map.constFind(kLastEntry); it != map.cend() && !it->isEmpty())
        return *it;
    logWarn(QString::fromUtf8(warning));
    map.insert(kLastEntry, defaults);
    // With a non-empty default list the map now differs, so this getter marks the preferences
    // modified and sends an event. If the stored member was unreadable, the map started empty and
    // this write replaces that member.
    write(std::move(map));
    return defaults;
}

} // namespace

QList<UserPreference::HeaderInfo> UserPreference::unifiedTableHeader() {
    return lastEntryOrReset([this] { return d->read(d->tableHeader); },
                            [this](HeaderMap map) { d->write(d->tableHeader, map); }, defaultTableHeader(),
                            "[UserPref] Invalid tableHeader, will reset");
}

// Replaces the "last" entry and keeps the others. Passing the columns already held is no change,
// unless a width is not a number, which makes the lists unequal each time.
void UserPreference::setUnifiedTableHeader(const QList<HeaderInfo>& columns) {
    HeaderMap map = d->read(d->tableHeader);
    map.insert(kLastEntry, columns);
    d->write(d->tableHeader, std::move(map));
}

QList<UserPreference::HeaderSortInfo> UserPreference::unifiedTableHeaderSort() {
    return lastEntryOrReset([this] { return d->read(d->tableHeaderSort); },
                            [this](HeaderSortMap map) { d->write(d->tableHeaderSort, map); },
                            defaultTableHeaderSort(), "[UserPref] Invalid tableSort, will reset");
}

QList<UserPreference::HeaderSortInfo> UserPreference::unifiedTableHeaderSortOrDefault() {
    const HeaderSortMap map = d->read(d->tableHeaderSort);
    if (const auto it = map.constFind(kLastEntry); it != map.cend() && !it->isEmpty())
        return *it;
    return defaultTableHeaderSort();
}

void UserPreference::setUnifiedTableHeaderSort(const QList<HeaderSortInfo>& sort) {
    HeaderSortMap map = d->read(d->tableHeaderSort);
    map.insert(kLastEntry, sort);
    d->write(d->tableHeaderSort, std::move(map));
}

QList<UserPreference::HeaderInfo> UserPreference::defaultTableHeader() {
    QList<HeaderInfo> columns;
    for (const DbDocKeyConst& key : DbItemAttributes::tableDisplayDefault())
        columns.append(HeaderInfo{key.rawValue, 0});
    return columns;
}

QList<UserPreference::HeaderSortInfo> UserPreference::defaultTableHeaderSort() {
    // Never empty, so after a reset the next read accepts the stored entry instead of resetting
    // again.
    return {HeaderSortInfo{DbDocKeyConst::itemTitle.rawValue, false}};
}

std::optional<QString> UserPreference::serializedChanges() const {
    if (!d->modified)
        return std::nullopt;
    try {
        // dump() throws when a string is not valid UTF-8. The caller then gets the same empty
        // result as when nothing changed, and only the log tells the two apart.
        return QString::fromStdString(d->encode().dump());
    } catch (const std::exception& error) {
        logError(QStringLiteral("[UserPref] Failed to serialize ") + QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

reactive::AnyPublisher<Void> UserPreference::objectDidChange() const {
    return d->didChange.eraseToAnyPublisher();
}

} // namespace lv
