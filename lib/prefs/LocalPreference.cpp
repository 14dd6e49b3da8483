/*
 * Turns a library's local view state into JSON and back, and keeps it in a file of the library's
 * folder. Reading first moves an old file into place, then loads the bytes and decodes them
 * strictly, so a single bad member discards the whole state in favour of the defaults. Decoding
 * problems are raised as exceptions by the helpers and end inside decode(), while file problems
 * are reported through return values and a flag.
 */
#include "lib/prefs/LocalPreference.h"

#include "lib/prefs/PrefsJson.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace lv {

using prefsjson::Json;

namespace {

// Starts from an explicit object so that an empty filter is written as {} and not as null, which
// decodeFilter() would reject.
Json encodeFilter(const QMap<QString, QStringList>& filter) {
    Json object = Json::object();
    for (auto it = filter.cbegin(); it != filter.cend(); ++it)
        object[it.key().toStdString()] = prefsjson::encodeStringList(it.value());
    return object;
}

QMap<QString, QStringList> decodeFilter(const Json& value) {
    if (!value.is_object())
        throw prefsjson::DecodeError("Expected a dictionary.");
    QMap<QString, QStringList> filter;
    for (const auto& [key, list] : value.items())
        filter.insert(QString::fromStdString(key), prefsjson::decodeStringList(list));
    return filter;
}

// Looks the key up with find() because operator[] on a const JSON object must not be used with a
// missing key. The returned reference lives only as long as the object.
const Json& member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end())
        throw prefsjson::DecodeError(std::string("No value associated with key \"") + key + "\".");
    return *it;
}

// An old "local.pref" gives way to ".localpref"; failures leave the files as they are.
void migrateLegacyFile(const QDir& folder) {
    const QString legacy = folder.filePath(LocalPreference::legacyFileName);
    if (!QFile::exists(legacy))
        return;
    const QString current = folder.filePath(LocalPreference::fileName);
    // QFile::rename() does not overwrite an existing target, so the two cases are told apart first
    // and the newer file name wins.
    if (QFile::exists(current))
        QFile::remove(legacy);
    else
        QFile::rename(legacy, current);
}

} // namespace

// The keys must stay the same as those decode() asks for. Renaming one here alone would make every
// file written afterwards read back as defaults.
QByteArray LocalPreference::encode() const {
    const Json object{{"lastSelect", lastSelect.toStdString()},
                      {"lastAuthorSelectFilter", encodeFilter(lastAuthorSelectFilter)},
                      {"lastSourceSelectFilter", encodeFilter(lastSourceSelectFilter)},
                      {"selectedItems", prefsjson::encodeStringList(selectedItems)},
                      {"tableShowKeyword", tableShowKeyword},
                      {"recentQuickAccess", prefsjson::encodeStringList(recentQuickAccess)}};
    return QByteArray::fromStdString(object.dump());
}

std::optional<LocalPreference> LocalPreference::decode(const QByteArray& data) {
    // With exceptions off, malformed or empty input parses to a discarded value. That is not an
    // object, so the next check covers it together with valid JSON of another kind.
    const Json object = Json::parse(data.begin(), data.end(), nullptr, /*allow_exceptions=*/false);
    if (!object.is_object())
        return std::nullopt;
    try {
        LocalPreference value;
        value.lastSelect = prefsjson::decodeString(member(object, "lastSelect"));
        value.lastAuthorSelectFilter = decodeFilter(member(object, "lastAuthorSelectFilter"));
        value.lastSourceSelectFilter = decodeFilter(member(object, "lastSourceSelectFilter"));
        value.selectedItems = prefsjson::decodeStringList(member(object, "selectedItems"));
        const Json& showKeyword = member(object, "tableShowKeyword");
        if (!showKeyword.is_boolean())
            return std::nullopt;
        value.tableShowKeyword = showKeyword.get<bool>();
        value.recentQuickAccess = prefsjson::decodeStringList(member(object, "recentQuickAccess"));
        return value;
    } catch (const prefsjson::DecodeError&) {
        return std::nullopt;
    }
}

LocalPreference LocalPreference::readFromFolder(const QString& folder, bool* unreadable) {
    const QDir dir(folder);
    migrateLegacyFile(dir);
    QFile file(dir.filePath(fileName));
    const bool opened = file.open(QIODevice::ReadOnly);
    const QByteArray bytes = opened ? file.readAll() : QByteArray();
    // A file that cannot be opened counts as failed only if it exists, so a library without one
    // yet reports false. If it did open, the error state is checked after readAll(), which itself
    // returns just the bytes it got.
    const bool failed = opened ? file.error() != QFileDevice::NoError : file.exists();
    if (unreadable)
        *unreadable = failed;
    if (!opened || failed)
        return {};
    // Bytes that were read but do not decode also give the defaults, with `unreadable` left false.
    return decode(bytes).value_or(LocalPreference{});
}

bool LocalPreference::writeTo(const QString& filePath) const {
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray data = encode();
    // A short write, such as on a full disk, is treated as failure. The data has gone to a
    // temporary file so far, so cancelling leaves the existing file as it was.
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace lv
