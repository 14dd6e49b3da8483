#pragma once

// A test's child process whose reads of chosen files fail with EIO (the shim
// ReadFaultShim.c, preloaded; a program gets it with lv_add_test's READ_FAULTS).
// The child is a test of the same program that acts only as such a child; the
// parent compares what the failed read left behind.

#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lv::test {

// In the child: reads of the listed files fail.
inline bool isReadFaultChild() {
    return qEnvironmentVariableIsSet("LV_READ_FAULT_LIST");
}

// Runs the test `name` ("Suite.Test") of this program with every read of
// `files` failing, `vars` added to its environment; what it printed.
inline QByteArray runWithReadFaults(const QString& name, const QStringList& files,
                                    const QMap<QString, QString>& vars = {}) {
    QTemporaryDir dir;
    QFile list(dir.filePath(QStringLiteral("faults")));
    EXPECT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(files.join(u'\n').toUtf8() + '\n');
    list.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(LV_READ_FAULT_SHIM));
    env.insert(QStringLiteral("LV_READ_FAULT_LIST"), list.fileName());
    // A sanitizer build's runtime must otherwise come first.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    for (auto it = vars.begin(); it != vars.end(); ++it)
        env.insert(it.key(), it.value());
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
                  {QStringLiteral("--gtest_filter=") + name});
    EXPECT_TRUE(process.waitForFinished(120000));
    const QByteArray out = process.readAllStandardOutput();
    EXPECT_EQ(process.exitCode(), 0) << out.constData();
    return out;
}

// The rest of the child's line that starts with key and a blank.
inline QString printedValue(const QByteArray& out, const QByteArray& key) {
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith(key + ' '))
            return QString::fromUtf8(line.mid(key.size() + 1));
    return {};
}

} // namespace lv::test
