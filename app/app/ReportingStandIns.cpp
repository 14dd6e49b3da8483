#include "app/app/ReportingStandIns.h"

#include "app/util/AppLog.h"

namespace lv {

namespace {
bool started = false;
bool automaticChecks = false;
int checkInterval = 0;
} // namespace

namespace CrashReporter {

void start(const QString& secret, const QStringList& services) {
    started = !secret.isEmpty();
    AppLog::info(QStringLiteral("[AppDelegate] Crash and usage reporting would start with: ") +
                 services.join(QStringLiteral(", ")));
}

bool isStarted() {
    return started;
}

std::vector<std::pair<QString, QString>> crashReportAttachments() {
    return {{QStringLiteral("system.txt"), QStringLiteral("MAS: false")}};
}

void reportException(const QString& description) {
    AppLog::error(QStringLiteral("[AppDelegate] Uncaught exception: ") + description);
    AppLog::flush();
}

} // namespace CrashReporter

namespace Updater {

// Debian's packages update the program: there is nothing to check, and the
// log says so rather than a schedule nobody keeps.
void configureUpdater() {
    automaticChecks = false;
    checkInterval = 0;
    AppLog::info(
        QStringLiteral("[AppDelegate] Update checks: none, the system's packages update the program"));
}

bool automaticallyChecksForUpdates() {
    return automaticChecks;
}
int updateCheckInterval() {
    return checkInterval;
}

} // namespace Updater

void Updater::checkForUpdates() {
    AppLog::info(QStringLiteral("[Updater] Update check requested"));
}

} // namespace lv
