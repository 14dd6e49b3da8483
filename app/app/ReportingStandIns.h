#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace lv {

// Stand-in for the crash and usage reporting client: it keeps the calls and logs
// what it would do; nothing leaves the computer. The application secret is a
// setting ("crashReporterSecret") and is never logged.
namespace CrashReporter {
void start(const QString& secret, const QStringList& services);
bool isStarted();
// The attachments of a crash report: one text file, "system.txt".
std::vector<std::pair<QString, QString>> crashReportAttachments();
// An exception that reached the event loop.
void reportException(const QString& description);
} // namespace CrashReporter

// Stand-in for the software updater: keeps its schedule and logs the checks.
namespace Updater {
void configureUpdater();
bool automaticallyChecksForUpdates();
int updateCheckInterval();
// A check the user asked for; the stand-in only notes it.
void checkForUpdates();
} // namespace Updater

} // namespace lv
