/*
 * Looks up display texts in JSON tables from the program's resources. Each table is loaded on
 * first use and then kept in memory, under one lock that all lookups share.
 */
#include "lib/records/DbStrings.h"

#include "lib/util/LvLibLogger.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

namespace lv {

namespace {

// A table that cannot be opened gives an empty result silently; broken JSON is logged as well. A
// value that is not a string is stored as an empty text.
QHash<QString, QString> loadTable(const QString& table) {
    QHash<QString, QString> out;
    QFile file(QStringLiteral(":/lv/strings/en/") + table + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        logError(QStringLiteral("Failed to read strings table ") + table + QStringLiteral(": ") +
                 error.errorString());
        return out;
    }
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(it.key(), it.value().toString());
    return out;
}

} // namespace

QString DbStrings::localizedString(const QString& key, const QString& defaultValue, const QString& table) {
    static std::mutex mutex;
    static QHash<QString, QHash<QString, QString>> tables;
    std::lock_guard lock(mutex);
    auto it = tables.find(table);
    // A failed load is stored too, as an empty table, so it is not tried again and its keys give
    // their defaults.
    if (it == tables.end())
        it = tables.insert(table, loadTable(table));
    const auto found = it->constFind(key);
    return found == it->constEnd() ? defaultValue : *found;
}

} // namespace lv
