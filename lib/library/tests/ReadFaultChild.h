#pragma once

// Runs this test program again as a child under the read-fault shim (reads of
// the files listed in $LV_READ_FAULT_LIST fail with EIO), with the one test
// `filter` names and the variables given; returns what the child printed.
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

namespace lv::testing {

inline QByteArray runUnderReadFaultShim(const QString& shim, const QString& filter,
                                        const QMap<QString, QString>& vars) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), shim);
    // A sanitizer build's runtime must otherwise come first.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    for (auto it = vars.begin(); it != vars.end(); ++it)
        env.insert(it.key(), it.value());
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
                  {QStringLiteral("--gtest_filter=") + filter});
    process.waitForFinished(120000);
    const QByteArray out = process.readAllStandardOutput();
    EXPECT_EQ(process.exitCode(), 0) << out.constData();
    return out;
}

} // namespace lv::testing
