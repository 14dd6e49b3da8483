#include "lib/library/LvDbStartup.h"
#include "platform/container/AppGroupContainer.h"

#include "lib/library/LvDbFiles.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/library/LvDbPackage.h"
#include "lib/library/LvDbSpotlight.h"
#include "lib/text/citation/LvJSRuntime.h"
#include "lib/text/citekey/CitationPrefix.h"
#include "platform/docdb/Log.h"
#include "platform/sqlite/ErrorLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <optional>

namespace lv::LvLib {

namespace {

QString domainName(docdb::LogDomain domain) {
    switch (domain) {
    case docdb::LogDomain::Database:
        return QStringLiteral("Database");
    case docdb::LogDomain::Query:
        return QStringLiteral("Query");
    case docdb::LogDomain::SQL:
        return QStringLiteral("SQL");
    }
    return QString();
}

// The content of a file; absent when there is none. A file that is there but
// cannot be read reads as "" with failed set.
std::optional<QByteArray> readIfPresent(const QString& path, bool& failed) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        failed = file.exists();
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    failed = file.error() != QFileDevice::NoError;
    return bytes;
}

// Whether the package the working copy recorded still exists and still has the
// id that names this working copy. A record or id that fails to read keeps the
// working copy: only a package proven gone lets it be deleted.
bool packageExists(const QString& folder) {
    bool failed = false;
    const auto package = readIfPresent(QDir(folder).filePath(packageRecordName), failed);
    if (failed)
        return true;
    if (!package)
        return false;
    const auto id =
        readIfPresent(QDir(QString::fromUtf8(*package)).filePath(LvDbPackage::idFileName), failed);
    if (failed)
        return true;
    return id && LvDbPackage::libraryFolder(QString::fromUtf8(*id).trimmed()) == QDir::cleanPath(folder);
}

} // namespace

QString defaultSharedDocumentURL() {
    // Under the user's configuration folder, beside the program's settings: the
    // home folder's root is not ours to fill.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Lorvane/.lorvane_config");
}

void initialize(const QString& workingDir, std::shared_ptr<LvLibLogger> logger,
                std::shared_ptr<LvLibLogger> docDbLogger, const QString& sharedDocumentURLForSSResource,
                std::shared_ptr<SpotlightIndex> spotlightIndex) {
    AppGroupContainer::setWorkingDir(workingDir);
    if (logger)
        setFrameworkLogger(std::move(logger));
    if (docDbLogger) {
        docdb::Log::setCustomSink(
            [docDbLogger](docdb::LogLevel level, docdb::LogDomain domain, const QString& m) {
                const QString text = u'[' + domainName(domain) + QStringLiteral("] ") + m;
                if (level == docdb::LogLevel::Warning)
                    docDbLogger->warn(text);
                else if (level == docdb::LogLevel::Error)
                    docDbLogger->error(text);
            });
    }
    // SQLite's error reports, from the document database and the full-text index alike.
    sqlite::setErrorLogHandler([](int code, const QString& message) {
        logError(QStringLiteral("[SQLite ERR] ") + sqlite::describeResultCode(code) + QStringLiteral(": ") +
                 message);
    });
    docdb::Log::forwardSqliteLog();
    LvDbLibrary::installOpener();
    // Markdown bibliographies prefix each entry by a cite-key pattern.
    LvJSRuntime::setCitationPrefixFormatter(citekey::formatCitationPrefix);
    if (const auto spotlight = LvDbSpotlight::installed())
        spotlight->configureMode(sharedDocumentURLForSSResource.isEmpty() ? defaultSharedDocumentURL()
                                                                          : sharedDocumentURLForSSResource,
                                 std::move(spotlightIndex));
    removeStaleWorkingCopies(QDateTime::currentSecsSinceEpoch());
}

void removeStaleWorkingCopies(qint64 now) {
    const QDir libs(AppGroupContainer::workingDir() + QStringLiteral("/libs"));
    for (const QString& name : libs.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString folder = QDir::cleanPath(libs.filePath(name));
        if (!QFileInfo(folder).isDir())
            continue;
        // A working copy whose package exists is never deleted: its backups and
        // bookmarks are the library's.
        if (packageExists(folder))
            continue;
        const QFileInfo main(LvDbFiles::mainFile(folder + QStringLiteral("/active")));
        if (!main.exists()) {
            logError(QStringLiteral("[LvLib] Failed to cleanup stale lib ") + name +
                     QStringLiteral(": no database at ") + main.filePath());
            continue;
        }
        if (now - main.lastModified().toSecsSinceEpoch() <= 2592000)
            continue;
        // Open in another process of ours: in use, however old its file.
        std::optional<LvDbFiles::LibraryLock> lock;
        try {
            lock.emplace(folder);
        } catch (const std::exception&) {
            continue;
        }
        // A library with entries in the search index keeps its working copy
        // until the index has dropped them: the state names the entries.
        const auto spotlight = LvDbSpotlight::installed();
        const auto state = spotlight ? spotlight->loadState(folder) : std::nullopt;
        logInfo(QStringLiteral("[LvLib] Removing stale lib: ") + name);
        if (state) {
            lock.reset();
            if (spotlight->deleteDocuments(state->libraryUUID, staleSpotlightDeletionLimit))
                QDir(folder).removeRecursively();
            continue;
        }
        if (!QDir(folder).removeRecursively())
            logError(QStringLiteral("[LvLib] Failed to cleanup stale lib ") + name +
                     QStringLiteral(": could not delete"));
    }
}

} // namespace lv::LvLib
