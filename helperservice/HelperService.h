#pragma once

#include "ipc/LvLog.h"
#include "ipc/LvXPCServer.h"
#include "ipc/XPCHelperServiceProtocol.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace lv {

// The preferences of EndNote's Pages plug-in: a property list named after the
// domain in the user's configuration folder.
namespace EndnotePreferences {
inline const QString domain = QStringLiteral("com.ThomsonResearchSoft.EndNote");
inline const QString favoriteStylesKey = QStringLiteral("favoriteStyles");
// $XDG_CONFIG_HOME (or ~/.config) + "/<domain>.plist".
QString path();
// Replaces the key's value, keeping the file's other keys; the file is replaced
// whole, never left half written. False when it cannot be written.
bool setValue(const QString& file, const QString& key, const QVariant& value);
QVariantMap read(const QString& file);
} // namespace EndnotePreferences

// The exported object: the helper's swap, file checks and the plug-in's style
// list. The swap takes only the helper bundle that holds this service, from
// that helper's staging folder.
class HelperService final : public XPCHelperServiceProtocol {
public:
    HelperService(QString helperBundlePath, std::shared_ptr<LvLog> log);

    void upgradeHelperWithNewVersion(const QUrl& newVersion, const QUrl& to,
                                     std::function<void(bool, std::optional<xpc::NSError>)> reply) override;
    void isFileExistsAtPath(const QString& path, std::function<void(bool)> reply) override;
    void updateEndnoteStyles(const QStringList& styleNames) override;

private:
    QString helperBundlePath_;
    std::shared_ptr<LvLog> log_;
};

// The service's listener: serves only the helper whose bundle holds the service,
// and ends the program once its last client has gone.
class HelperServiceServer final : public LvXPCServer {
public:
    HelperServiceServer(std::shared_ptr<xpc::XpcListener> listener, QString helperBundlePath,
                        std::function<void()> lastClientGone);

    bool validateIncomingConnection(const std::shared_ptr<xpc::XpcConnection>& connection) override;
    void onConnectionAccepted(const std::shared_ptr<xpc::XpcConnection>& connection) override;
    void onConnectionInterrupted(const std::shared_ptr<xpc::XpcConnection>& connection) override;
    void onConnectionInvalidated(const std::shared_ptr<xpc::XpcConnection>& connection) override;

    int clientCount() const { return clients_; }

private:
    void clientGone();

    QString helperBundlePath_;
    std::function<void()> lastClientGone_;
    std::atomic<int> clients_{0};
};

// The bundle folder holding the process's program; empty outside a bundle.
QString bundlePathOfProcess(long pid);

} // namespace lv
