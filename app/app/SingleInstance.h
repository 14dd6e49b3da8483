#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace lv {

// One running program per staged bundle: the first start listens on a socket
// named after the bundle's folder; a later start hands its request (the paths
// to open, or none for a plain reopen) to it and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // "lorvane-<hash of the bundle folder>.sock" in the group's private runtime
    // folder; empty when there is no folder of ours alone to put it in.
    static QString socketPath(const QString& bundlePath);
    // True when a running program of the same user took the request.
    static bool passToRunningInstance(const QString& socketPath, const QStringList& paths,
                                      int timeoutMS = 5000);

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;
    // Listens, replacing a socket left behind by a program that is gone.
    bool listen(const QString& socketPath);

signals:
    void requestReceived(const QStringList& paths);

private:
    QLocalServer* server_;
};

} // namespace lv
