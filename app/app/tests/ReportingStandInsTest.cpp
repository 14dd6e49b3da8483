/*
 * Checks what the crash reporter and updater report after the calls made at launch: started, with
 * one text attachment, and no update checks.
 */
#include "app/app/ReportingStandIns.h"

#include <gtest/gtest.h>

namespace lv {
namespace {

TEST(ReportingStandIns, KeepTheCallsTheLaunchMakes) {
    CrashReporter::start(QStringLiteral("secret"), {QStringLiteral("Crashes"), QStringLiteral("Analytics")});
    EXPECT_TRUE(CrashReporter::isStarted());
    const auto attachments = CrashReporter::crashReportAttachments();
    // Must stop the test on failure, since front() needs an element.
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments.front().first, QStringLiteral("system.txt"));
    EXPECT_EQ(attachments.front().second, QStringLiteral("MAS: false"));
    Updater::configureUpdater();
    // No update check runs here: none is scheduled either.
    EXPECT_FALSE(Updater::automaticallyChecksForUpdates());
    EXPECT_EQ(Updater::updateCheckInterval(), 0);
}

} // namespace
} // namespace lv
