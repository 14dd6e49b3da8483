/*
 * Turns menu selectors into actions for the whole application. install() puts perform() and
 * validate() into two static hooks of LibraryWindowController. Both first look the selector up in
 * one shared set and decline what is not in it, so their answers cover the same commands. Web,
 * mail and chat links are built from QSettings on every call, which lets a changed setting take
 * effect without a restart. The log export asks for a path, then packs the log folder into a
 * temporary zip that is renamed into place.
 */
#include "app/app/AppCommands.h"

#include "app/app/ReportingStandIns.h"
#include "app/util/AppGlobals.h"
#include "app/util/AppLog.h"
#include "app/util/TakeResult.h"
#include "app/util/Workspace.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/LibraryOpening.h"
#include "lib/prefs/UIThemeManager.h"
#include "lib/util/PublisherSinks.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QUrlQuery>

#include <zip.h>

#include <filesystem>

namespace lv {

namespace {

const QString defaultWebsite = QStringLiteral("https://lorvane.app");
const QString defaultSupportAddress = QStringLiteral("support@lorvane.app");
const QString defaultChatSite = QStringLiteral("5e0d1f42-7a93-4c6b-b8d2-93f1a7c04e61");

// An empty result means "not a theme command", so validate() and perform() use this one mapping
// both to recognise the three theme selectors and to get their value.
std::optional<UIThemeManager::Appearance> appearanceOf(const Selector& action) {
    using A = UIThemeManager::Appearance;
    if (action == "setThemeLight:")
        return A::light;
    if (action == "setThemeDark:")
        return A::dark;
    if (action == "setThemeAuto:")
        return A::automatic;
    return std::nullopt;
}

// The gate for both hooks: a selector missing here is declined even if perform() has a branch for
// it. A new command needs an entry here and a branch there, since an entry alone would be reported
// as handled while doing nothing.
const QSet<Selector>& commands() {
    static const QSet<Selector> set{"newLibrary:",      "visitWebsite:",   "viewChangeLogs:", "viewUserManual:",
                                    "customerService:", "contactViaEmail:", "exportLogs:",     "setThemeLight:",
                                    "setThemeDark:",    "setThemeAuto:",   "checkForUpdates:"};
    return set;
}

// The path is relative to the executable's folder, and the canonical form removes the "..". A
// missing manual gives an empty string, which disables the menu item and makes perform() skip the
// opening.
QString manualPath() {
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources/manual.pdf");
    return QFileInfo::exists(path) ? QFileInfo(path).canonicalFilePath() : QString();
}

} // namespace

void AppCommands::install() {
    LibraryWindowController::applicationTarget() = [](const Selector& action, const ActionSender&) {
        return perform(action);
    };
    LibraryWindowController::applicationValidator() = [](const UserInterfaceItem& item) { return validate(item); };
}

QUrl AppCommands::websiteURL() {
    // The default applies only while the key is absent; a stored value, even an empty one, wins.
    return QUrl(QSettings().value(websiteKey, defaultWebsite).toString());
}

QUrl AppCommands::changeLogURL() {
    QUrl url = websiteURL();
    // Only the path changes, so a query in the configured address survives. Path "/app" and path
    // "/app/" both give "/app/changelog", without a doubled slash.
    url.setPath(url.path().endsWith(u'/') ? url.path() + QStringLiteral("changelog")
                                          : url.path() + QStringLiteral("/changelog"));
    return url;
}

QUrl AppCommands::supportMailURL() {
    return QUrl(QStringLiteral("mailto:") + QSettings().value(supportAddressKey, defaultSupportAddress).toString());
}

std::optional<QUrl> AppCommands::supportChatURL(const QString& localeName) {
    // Unlike the site id, the page has no default, so the chat stays off until this key is set.
    const QString page = QSettings().value(supportChatPageKey).toString();
    if (page.isEmpty())
        return std::nullopt;
    QUrl url(page);
    // The language code alone: "de_DE" gives "de", "C" or an empty name none;
    // an empty value still names the key ("locale=").
    QString language = localeName.section(u'_', 0, 0).section(u'-', 0, 0);
    if (language == QStringLiteral("C") || language == QStringLiteral("POSIX"))
        language.clear();
    const QString site = QSettings().value(supportChatSiteKey, defaultChatSite).toString();
    // Parameters already on the page are kept: "a=1" with "de_DE" becomes
    // "a=1&website_id=...&locale=de".
    QString query = url.query(QUrl::FullyEncoded);
    if (!query.isEmpty())
        query += u'&';
    // Both values are percent-encoded so that a "&" or "=" inside one cannot start another
    // parameter.
    query += QStringLiteral("website_id=") + QString::fromLatin1(QUrl::toPercentEncoding(site)) +
             QStringLiteral("&locale=") + QString::fromLatin1(QUrl::toPercentEncoding(language));
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

// An empty result means the item is not one of these commands, which differs from a command that
// is disabled.
std::optional<LibraryWindowController::Validation> AppCommands::validate(const UserInterfaceItem& item) {
    if (!commands().contains(item.action))
        return std::nullopt;
    LibraryWindowController::Validation v;
    // Only theme items get a check mark state, and just the one matching the current appearance is
    // checked.
    if (const auto appearance = appearanceOf(item.action))
        v.checked = UIThemeManager::shared().appearance() == *appearance;
    // Uses the same lookup as perform(), so the item is enabled exactly when there is a page to
    // open.
    if (item.action == "customerService:")
        v.enabled = supportChatURL(QLocale().name()).has_value();
    if (item.action == "viewUserManual:")
        v.enabled = !manualPath().isEmpty();
    return v;
}

// True means the selector belongs here, not that something opened: a missing manual or chat page
// still returns true.
bool AppCommands::perform(const Selector& action) {
    if (!commands().contains(action))
        return false;
    Workspace& workspace = Workspace::shared();
    if (const auto appearance = appearanceOf(action)) {
        UIThemeManager::shared().setAppearance(*appearance);
    } else if (action == "visitWebsite:") {
        workspace.openURL(websiteURL());
    } else if (action == "viewChangeLogs:") {
        workspace.openURL(changeLogURL());
    } else if (action == "contactViaEmail:") {
        workspace.openURL(supportMailURL());
    } else if (action == "customerService:") {
        if (const auto url = supportChatURL(QLocale().name()))
            workspace.openURL(*url);
    } else if (action == "viewUserManual:") {
        if (const QString path = manualPath(); !path.isEmpty())
            workspace.openFile(path);
    } else if (action == "exportLogs:") {
        exportLogs();
    } else if (action == "checkForUpdates:") {
        Updater::checkForUpdates();
    } else if (action == "newLibrary:") {
        // A cancelled save panel or a failure ends here; the creation shows
        // the errors it displays.
        oneshotSink(createLibrary(nullptr), [](const std::optional<QString>& url, const std::optional<Error>&) {
            if (url)
                sinkUntilCompletion(openLibraryDocument(*url, true));
        });
    }
    return true;
}

bool AppCommands::writeFolderArchive(const QString& folder, const QString& target, QString* error) {
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    const QFileInfo targetInfo(target);
    // For "/tmp/Logs.zip" this is "/tmp/.Logs.zip.partial". Staying in the target's folder matters
    // because a rename cannot cross file systems.
    const QString temporary =
        targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName() + QStringLiteral(".partial");
    // ZIP_EXCL refuses an existing file, so a leftover from an interrupted run has to go first.
    QFile::remove(temporary);
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(temporary).constData(), ZIP_CREATE | ZIP_EXCL, &code);
    if (!archive)
        return fail(QStringLiteral("cannot create ") + temporary);
    const QDir root(folder);
    const QString targetPath = targetInfo.absoluteFilePath();
    bool ok = true;
    // Hidden files are included, which also brings the temporary file into view when the target
    // lies inside the folder. Linked folders are not entered.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (ok && it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // The archive never holds itself, nor its half-written twin.
        if (info.absoluteFilePath() == targetPath || info.absoluteFilePath() == QFileInfo(temporary).absoluteFilePath())
            continue;
        // Entry names are relative to the folder: "logs/a/b.log" under "logs" becomes "a/b.log".
        const QByteArray name = root.relativeFilePath(path).toUtf8();
        // Folders get their own entries so that empty ones survive. A link to a folder falls
        // through and is skipped by the file test below.
        if (info.isDir() && !info.isSymLink()) {
            ok = zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8) >= 0;
            continue;
        }
        if (!info.isFile())
            continue;
        // Start 0 and length -1 cover the whole file. Its content is read only in zip_close(), so
        // the file must stay in place until then.
        zip_source_t* source = zip_source_file(archive, QFile::encodeName(path).constData(), 0, -1);
        if (!source) {
            ok = false;
            break;
        }
        // On success the archive owns the source; on failure it still belongs to this function and
        // must be freed here.
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            ok = false;
            break;
        }
        ok = zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0) == 0;
    }
    if (!ok) {
        // The text is copied first because the message belongs to the archive, which zip_discard()
        // frees.
        const QString text = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        QFile::remove(temporary);
        return fail(text);
    }
    // The data is written here, so read and disk errors can first appear at this point. A failed
    // close leaves the archive open, hence the discard.
    if (zip_close(archive) != 0) {
        const QString text = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        QFile::remove(temporary);
        return fail(text);
    }
    // rename(2) replaces an older archive in one step.
    std::error_code renameError;
    // The error_code overload does not throw, so a failed rename still reaches the removal of the
    // temporary file.
    std::filesystem::rename(QFile::encodeName(temporary).toStdString(), QFile::encodeName(target).toStdString(),
                            renameError);
    if (renameError) {
        QFile::remove(temporary);
        return fail(QStringLiteral("cannot rename to ") + target);
    }
    return true;
}

void AppCommands::exportLogs() {
    // The rest runs in the panel's callback; no path means nothing is written. A failure is only
    // logged, and the archive is revealed only after success.
    Workspace::shared().chooseSaveFile(nullptr, QStringLiteral("LorvaneLogs"), QStringLiteral("zip"),
                                       [](const std::optional<QString>& path) {
                                           if (!path)
                                               return;
                                           QString error;
                                           if (!writeFolderArchive(logsDirectory(), *path, &error)) {
                                               AppLog::error(QStringLiteral("[AppDelegate] Failed to export logs: ") +
                                                             error);
                                               return;
                                           }
                                           Workspace::shared().revealFiles({*path});
                                       });
}

} // namespace lv
