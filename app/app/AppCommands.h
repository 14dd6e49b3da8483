#pragma once

#include "app/window/library/LibraryWindowController.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace lv {

// The commands of the application-wide menus: a new library, the web pages and
// support, the log export, the appearance and the update check.
class AppCommands {
public:
    // Settings keys (QSettings) and their defaults.
    static inline const QString websiteKey = QStringLiteral("productWebsite");
    static inline const QString supportAddressKey = QStringLiteral("supportEmail");
    static inline const QString supportChatPageKey = QStringLiteral("supportChatPage");
    static inline const QString supportChatSiteKey = QStringLiteral("supportChatWebsiteID");

    // Routes the commands and their validation through every library window.
    static void install();

    static bool perform(const Selector& action);
    static std::optional<LibraryWindowController::Validation> validate(const UserInterfaceItem& item);

    static QUrl websiteURL();
    static QUrl changeLogURL();
    static QUrl supportMailURL();
    // The support chat page with the site's id and the language of the
    // locale ("de_DE" gives "de"; none gives an empty value); none while no
    // page is set.
    static std::optional<QUrl> supportChatURL(const QString& localeName);

    // Writes the folder's content into a zip archive at `target` (entries
    // stored, the folder itself not an entry), beside it first and then
    // renamed, never holding the archive itself. False on any failure, with
    // nothing left behind.
    static bool writeFolderArchive(const QString& folder, const QString& target, QString* error = nullptr);
    // Asks where to save the logs, writes them and reveals the archive.
    static void exportLogs();
};

} // namespace lv
