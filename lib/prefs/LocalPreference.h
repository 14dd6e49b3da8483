#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace lv {

// View state of one library kept on this computer only, in the file ".localpref"
// of the library's working-copy folder.
struct LocalPreference {
    static inline const QString fileName = QStringLiteral(".localpref");
    static inline const QString legacyFileName = QStringLiteral("local.pref");

    QString lastSelect = QStringLiteral("/all");
    QMap<QString, QStringList> lastAuthorSelectFilter;
    QMap<QString, QStringList> lastSourceSelectFilter;
    QStringList selectedItems;
    bool tableShowKeyword = false;
    QStringList recentQuickAccess;

    friend bool operator==(const LocalPreference&, const LocalPreference&) = default;

    // Compact JSON with the six members.
    QByteArray encode() const;
    // Absent unless all six members are present with their types.
    static std::optional<LocalPreference> decode(const QByteArray& data);

    // Moves an old "local.pref" in the folder to ".localpref" (or deletes it when
    // both exist) and reads ".localpref"; any failure gives the default value.
    // `unreadable` tells a file that is there but failed to read, which must not
    // be written over.
    static LocalPreference readFromFolder(const QString& folder, bool* unreadable = nullptr);
    // Replaces the file atomically (temporary file, sync, rename); false on failure.
    bool writeTo(const QString& filePath) const;
};

} // namespace lv
