#pragma once

// A private D-Bus session bus for one test, with the fake settings portal on it when
// asked. Header only, so that the tests of higher folders reuse it.
#include "platform/appearance/DesktopAppearance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <QUuid>

#include <functional>

namespace lv::test {

// Runs the event loop until the condition holds or the time runs out; generous
// limits keep it stable on a loaded machine.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

class PrivateBus {
public:
    PrivateBus() {
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments(
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        daemon_.start();
        if (!daemon_.waitForStarted(10000)) {
            return;
        }
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10000)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        connectionName_ = QStringLiteral("lv-test-") + QUuid::createUuid().toString(QUuid::Id128);
    }

    ~PrivateBus() {
        for (QProcess* process : {&portal_, &daemon_}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
        if (!connectionName_.isEmpty()) {
            QDBusConnection::disconnectFromBus(connectionName_);
        }
    }

    bool isRunning() const { return !address_.isEmpty(); }
    QString address() const { return address_; }

    QDBusConnection connection() const { return QDBusConnection::connectToBus(address_, connectionName_); }

    // Starts the fake portal with its first colour scheme; true once it owns its name.
    bool startPortal(uint scheme, bool silent = false) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        portal_.setProcessEnvironment(env);
        QStringList args{QString::number(scheme)};
        if (silent) {
            args << QStringLiteral("silent");
        }
        portal_.start(QStringLiteral(LV_FAKE_PORTAL), args);
        if (!portal_.waitForStarted(10000)) {
            return false;
        }
        while (!portal_.canReadLine() && portal_.waitForReadyRead(10000)) {
        }
        return portal_.readLine().trimmed() == "ready";
    }

    // The portal announces the new scheme with SettingChanged before it answers.
    bool setColorScheme(uint scheme) const {
        QDBusMessage call = QDBusMessage::createMethodCall(
            DesktopAppearance::portalService, DesktopAppearance::portalPath,
            QStringLiteral("org.lorvane.test.FakePortal"), QStringLiteral("SetColorScheme"));
        call << scheme;
        return connection().call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
    }

private:
    QProcess daemon_;
    QProcess portal_;
    QString address_;
    QString connectionName_;
};

} // namespace lv::test
