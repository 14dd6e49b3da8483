/*
 * Links the application to its helper login item: it exports an IPCMain object on an anonymous
 * listener, hands that listener's endpoint to the mediator, launches the helper and waits for it
 * to connect back. create() builds and starts the server; the blocking work, _connectMediator()
 * and then _startHelper(), runs on queue_ with retries. An accepted connection is parked in
 * _tempRawHelperConnection and announced through helperWaitSmp_, and _startHelper() moves it into
 * helperConn_ once the helper has answered with a fitting version. A lost connection queues its
 * step again, until terminating_ stops both loops.
 */
#include "app/ipc/IPCMainServer.h"

#include "app/ipc/IPCMain.h"
#include "app/util/AppLog.h"
#include "ipc/IPCMainProtocol.h"
#include "ipc/IPCMediatorClientProtocol.h"
#include "ipc/LoginItemConnection.h"
#include "ipc/XpcInterfaceBuilder.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/launch/Bundle.h"
#include "platform/launch/LoginItems.h"
#include "platform/launch/RunningApplications.h"
#include "platform/xpc/XpcListener.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <thread>

namespace lv {

const QString IPCMainServer::helperBundleId = QStringLiteral("app.lorvane.desktop.osx.LorvaneHelper");

namespace {

const QString helperSubpath = QStringLiteral("/Contents/Library/LoginItems/LorvaneHelper.app");
const QString ipcDomain = QStringLiteral("IPC");
const QString cocoaDomain = QStringLiteral("NSCocoaErrorDomain");
// launchHelper() gives these two codes to a missing program and to one without execute permission;
// _startHelper() takes both, in the Cocoa domain, as final and does not try again.
constexpr qint64 fileReadUnknown = 256;
constexpr qint64 fileReadNoPermission = 257;
// One round pauses 0, 100, up to 900 ms before its tries, 4.5 s in all beside the time the calls
// take.
constexpr int mediatorAttempts = 10;
// Compared with a count that starts at 0: tries 0 to 6 refuse a mediator of another version, and
// from count 7, the eighth try, it is accepted with a warning.
constexpr int unmatchedMediatorAfter = 6;
constexpr int helperAttempts = 10;
// An attempt that fails or must be repeated raises the wait to the later value. Ten attempts on a
// helper that starts but never connects wait 800 + 9 * 3000 ms and pause 4500 ms between them,
// about 32 s.
constexpr auto firstHelperWait = std::chrono::milliseconds(800);
constexpr auto laterHelperWait = std::chrono::milliseconds(3000);

// The application log behind the XPC layer's logger protocol.
class ShLogger final : public LvLogger {
public:
    // Debug and verbose messages arrive as callables and are dropped uncalled, so their text is
    // not even built.
    void debug(const std::function<QString()>&) override {}
    void verbose(const std::function<QString()>&) override {}
    void info(const QString& message) override { AppLog::info(message); }
    void notice(const QString& message) override { AppLog::info(message); }
    void warning(const QString& message) override { AppLog::warn(message); }
    void error(const QString& message) override { AppLog::error(message); }
    void critical(const QString& message) override { AppLog::error(message); }
};

// What the mediator calls back on the application's connection.
class MediatorClient final : public IPCMediatorClientProtocol {
public:
    // Held weakly, so that an object exported on a connection the server owns does not keep the
    // server itself alive; a call that comes after the server is gone does nothing.
    explicit MediatorClient(std::weak_ptr<IPCMainServer> ipc) : ipc_(std::move(ipc)) {}
    void mainConnectionChanged() override {
        if (auto server = ipc_.lock())
            server->mainConnectionChanged();
    }

private:
    std::weak_ptr<IPCMainServer> ipc_;
};

} // namespace

// Returns the stored handler by reference, so assigning to the result installs it; it is empty
// until then. No lock guards it and IPCMain reads it on the main queue, so it has to be set there
// too.
std::function<void(const QString&, const QString&)>& IPCMainServer::locateItemHandler() {
    static std::function<void(const QString&, const QString&)> handler;
    return handler;
}

namespace {

xpc::NSError errorWithReason(const QString& domain, qint64 code, const QString& reason) {
    return xpc::NSError{domain, code, {{xpc::NSLocalizedFailureReasonErrorKey, reason}}};
}

// The failure reason is appended after a space only when there is one, which keeps a trailing
// blank out of the log lines.
QString describe(const xpc::NSError& error) {
    const QString reason = error.failureReason();
    return reason.isEmpty() ? error.localizedDescription() : error.localizedDescription() + u' ' + reason;
}

void sleepFor(std::chrono::milliseconds duration) {
    if (duration.count() > 0)
        std::this_thread::sleep_for(duration);
}

} // namespace

// Empty until someone assigns to the returned reference; create() does not do so itself.
std::shared_ptr<IPCMainServer>& IPCMainServer::shared() {
    static std::shared_ptr<IPCMainServer> server;
    return server;
}

// start() is kept out of the constructor because it calls shared_from_this(), which works only
// once a shared_ptr owns the object. Without a listener the result is null and nothing has been
// started.
std::shared_ptr<IPCMainServer> IPCMainServer::create() {
    xpc::NSError error;
    auto listener = xpc::XpcListener::anonymous(&error);
    if (!listener) {
        AppLog::error(QStringLiteral("[IPC] No listener: ") + describe(error));
        return nullptr;
    }
    auto server = std::make_shared<IPCMainServer>(Tag{}, std::move(listener));
    server->start();
    return server;
}

IPCMainServer::IPCMainServer(Tag, std::shared_ptr<xpc::XpcListener> listener)
    : LvXPCServer(std::move(listener), IPCMainProtocol::xpcInterface()) {
    // Without a bundle, or with a value that cannot be read, the field stays empty and later code
    // acts on that: an empty bundleVersion_ or helperVersion_ turns off its version check, an
    // empty helperLocation_ ends a helper start as unavailable, and an empty bundleIdentifier_
    // makes terminate() skip the search for other instances.
    const auto& bundle = launch::Bundle::main();
    // 1. The application's version.
    if (auto version = bundle ? bundle->version() : std::nullopt) {
        bundleVersion_ = *version;
    } else {
        AppLog::warn(QStringLiteral("[IPC] No version"));
    }
    // 2. The helper version this build expects.
    QFile versionFile(bundle ? bundle->pathForResource(QStringLiteral("helper"), QStringLiteral("ver"))
                             : QString());
    // Trimmed because the helper's version is compared for exact equality: a file holding "1.2"
    // and a line break must still match "1.2".
    if (!versionFile.fileName().isEmpty() && versionFile.open(QIODevice::ReadOnly))
        helperVersion_ = QString::fromUtf8(versionFile.readAll()).trimmed();
    else
        AppLog::warn(QStringLiteral("[IPC] No helper version"));
    bundleIdentifier_ = bundle ? bundle->identifier() : QString();
    // 3-5.
    helperWaitSmp_ = std::make_shared<dispatch::DispatchSemaphore>(0);
    helperConn_ = LvXPCConnection<IPCHelperProtocol>::create(dispatch::DispatchQueue::global());
    helperLocation_ = bundle ? bundle->path() + helperSubpath : QString();
    isHelperInstalled_ = !helperLocation_.isEmpty() && QFileInfo::exists(helperLocation_);
    // Enabling and at once disabling the helper as a login item would start it
    // and stop it again here, even one another instance of the application is
    // using: it is left out; the helper start below launches the bundle itself.
}

IPCMainServer::~IPCMainServer() = default;

// Logger, exported object and handlers are set before resume(), so that no connection is accepted
// by a half-configured server. Connecting the mediator sleeps and waits for replies, so it is
// queued and this method returns without its result.
void IPCMainServer::start() {
    std::weak_ptr<IPCMainServer> weak = std::static_pointer_cast<IPCMainServer>(shared_from_this());
    // 8.
    setLabel(QStringLiteral("Main"));
    setLogger(std::make_shared<ShLogger>());
    setExportedObject(ipc::exportedObject<IPCMainProtocol>(std::make_shared<IPCMain>()));
    // 9. A lost helper connection starts the helper again. The connection is
    // taken away at once, so that the requests waiting on it fail as having no
    // connection and later ones wait for the next helper.
    helperConn_->setLabel(QStringLiteral("Helper"));
    helperConn_->setLogger(std::make_shared<ShLogger>());
    // The handlers are stored in helperConn_, which the server owns, so they capture it weakly.
    // During termination the connection is left to terminate(), and the start queued here ends at
    // the terminating_ checks.
    auto restart = [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        if (!self->terminating_)
            self->helperConn_->setConnection(nullptr);
        self->queue_.async([weak] {
            if (auto self = weak.lock())
                self->_startHelper(false);
        });
    };
    helperConn_->setInvalidationHandler(restart);
    helperConn_->setInterruptionHandler(restart);
    // 10-11.
    resume();
    queue_.async([weak] {
        if (auto self = weak.lock())
            self->_connectMediator();
    });
}

void IPCMainServer::setTerminateApplication(std::function<void()> handler) {
    std::lock_guard lock(terminateMutex_);
    terminateApplication_ = std::move(handler);
}

bool IPCMainServer::validateIncomingConnection(const std::shared_ptr<xpc::XpcConnection>& connection) {
    // Only the helper login item is taken for it.
    return connection->bundleId().endsWith(QStringLiteral("LorvaneHelper"));
}

// Connection and semaphore are handled under one lock, so the semaphore signalled is the one
// current when the connection was stored. A newer connection replaces one not yet claimed. The
// signal follows the unlock, so the woken waiter does not run straight into a held mutex.
void IPCMainServer::onConnectionAccepted(const std::shared_ptr<xpc::XpcConnection>& connection) {
    connection->setRemoteObjectInterface(IPCHelperProtocol::xpcInterface());
    std::shared_ptr<dispatch::DispatchSemaphore> semaphore;
    {
        std::lock_guard lock(tempRawHelperConnMutex_);
        _tempRawHelperConnection = connection;
        semaphore = helperWaitSmp_;
    }
    semaphore->signal();
}

// Leaves the connection in place, so terminate() can still find and close it while _startHelper()
// is asking for its version.
std::shared_ptr<xpc::XpcConnection> IPCMainServer::peekTempConnection() {
    std::lock_guard lock(tempRawHelperConnMutex_);
    return _tempRawHelperConnection;
}

// Empties the slot under the lock, so just one caller gets the connection and becomes responsible
// for invalidating it.
std::shared_ptr<xpc::XpcConnection> IPCMainServer::takeTempConnection() {
    std::lock_guard lock(tempRawHelperConnMutex_);
    return std::exchange(_tempRawHelperConnection, nullptr);
}

// The flag goes first: the handlers and loops that react to the connections dropped below check it
// and would otherwise begin to connect again.
void IPCMainServer::terminate() {
    terminating_ = true;
    helperConn_->invalidate();
    if (auto temp = takeTempConnection())
        temp->invalidate();
    std::shared_ptr<LvXPCConnection<IPCMediatorProtocol>> mediator;
    {
        std::lock_guard lock(mediatorMutex_);
        // Swapped out under the lock and invalidated after it, so no handler can run while
        // mediatorMutex_ is held.
        mediator.swap(mediatorConn_);
    }
    if (mediator) {
        mediator->setInvalidationHandler(nullptr);
        mediator->invalidate();
    }
    // This process counts as one, so more than one means another instance is still running and may
    // need the mediator; its login item then stays enabled.
    if (!bundleIdentifier_.isEmpty() && launch::runningApplications(bundleIdentifier_).size() > 1) {
        AppLog::warn(QStringLiteral("[IPC] Keeping mediator"));
        return;
    }
    launch::SMLoginItemSetEnabled(mediatorBundleID, false);
}

void IPCMainServer::mainConnectionChanged() {
    AppLog::warn(QStringLiteral("Main app substituted!"));
    // At once, not in terminate(): a helper start the lost helper connection
    // began on the same queue retries for half a minute ahead of it otherwise.
    terminating_ = true;
    std::weak_ptr<IPCMainServer> weak = std::static_pointer_cast<IPCMainServer>(shared_from_this());
    // The teardown runs on queue_ and the application's own handler afterwards on the main queue,
    // so the connections are already closed when it is called.
    queue_.async([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        self->terminate();
        dispatch::DispatchQueue::main().async([weak] {
            AppLog::info(QStringLiteral("Terminate due to substituted."));
            auto self = weak.lock();
            std::function<void()> handler;
            if (self) {
                // Copied under the lock but called outside it: the mutex is not recursive, and a
                // handler that called setTerminateApplication() would block itself.
                std::lock_guard lock(self->terminateMutex_);
                handler = self->terminateApplication_;
            }
            if (handler)
                handler();
        });
    });
}

// Tries until the mediator has taken the listener's endpoint, then stores the connection and goes
// on to the helper. Each try builds a new connection, and a failed one is invalidated before the
// next. It blocks its thread, so it has to run on queue_.
void IPCMainServer::_connectMediator() {
    std::weak_ptr<IPCMainServer> weak = std::static_pointer_cast<IPCMainServer>(shared_from_this());
    int count = 0;
    for (;;) {
        if (terminating_)
            return;
        sleepFor(std::chrono::milliseconds(100 * count));
        AppLog::info(QStringLiteral("[IPC] Connect mediator: ") + QString::number(count));
        auto connection = LvXPCConnection<IPCMediatorProtocol>::createWithLoginItemName(
            mediatorBundleID + QStringLiteral(".app"), dispatch::DispatchQueue::global());
        connection->setLabel(QStringLiteral("Mediator"));
        connection->setLogger(std::make_shared<ShLogger>());
        connection->setExportedInterface(IPCMediatorClientProtocol::xpcInterface());
        connection->setExportedObject(
            ipc::exportedObject<IPCMediatorClientProtocol>(std::make_shared<MediatorClient>(weak)));
        std::optional<xpc::NSError> failure = connection->resume();
        if (!failure) {
            // Through this endpoint the helper later reaches the anonymous listener, which has no
            // name to look up. The mediator's answer is its version, compared below with the
            // application's; an empty bundleVersion_ accepts whatever it says.
            const xpc::XpcEndpoint endpoint = serverListener()->endpoint();
            auto reply = connection->requestSync<QString>(dispatch::now() + waitBound,
                                                          [endpoint](IPCMediatorProtocol& proxy, auto done) {
                                                              proxy.setupMainListenerEndpoint(endpoint, done);
                                                              return std::nullopt;
                                                          });
            if (!reply.ok()) {
                failure = reply.error();
            } else if (!bundleVersion_.isEmpty() && reply.value() != bundleVersion_) {
                if (count > unmatchedMediatorAfter)
                    AppLog::warn(QStringLiteral("[IPC] Using unmatched mediator (") + reply.value() +
                                 QStringLiteral("), required: ") + bundleVersion_);
                else
                    failure = errorWithReason(ipcDomain, 1,
                                              QStringLiteral("[IPC] Mediator unmacth: (") + reply.value() +
                                                  QStringLiteral("), required: ") + bundleVersion_);
            }
        }
        if (!failure) {
            // A mediator that restarts comes back empty: its interruption counts
            // as an invalidation, so the endpoint is handed over again.
            auto lost = [weak] {
                if (auto self = weak.lock())
                    self->queue_.async([weak] {
                        if (auto self = weak.lock())
                            self->reconnectMediator();
                    });
            };
            connection->setInvalidationHandler(lost);
            connection->setInterruptionHandler(lost);
            {
                std::lock_guard lock(mediatorMutex_);
                // Checked under the same mutex that terminate() takes after setting the flag.
                // Either this line sees the flag and drops the connection, or terminate() finds
                // the stored connection and closes it; none is left open between the two.
                if (terminating_) {
                    connection->setInvalidationHandler(nullptr);
                    connection->setInterruptionHandler(nullptr);
                    connection->invalidate();
                    return;
                }
                mediatorConn_ = connection;
            }
            _startHelper(true);
            return;
        }
        ++count;
        AppLog::error(QStringLiteral("[IPC] Failed to create mediator conn: ") + describe(*failure));
        // Stops the mediator that failed or had the wrong version, so the next try does not simply
        // meet the same process again.
        launch::SMLoginItemSetEnabled(mediatorBundleID, false);
        connection->setInvalidationHandler(nullptr);
        connection->setInterruptionHandler(nullptr);
        connection->invalidate();
        if (count >= mediatorAttempts) {
            // With no mediator stored, _startHelper() only queues _connectMediator() again, so a
            // failed round is followed by a new one counting from 0.
            _startHelper(true);
            return;
        }
    }
}

// The handlers are cleared before the old connection is invalidated, or dropping it here could
// queue yet another reconnect. If none is stored, this goes straight to connecting.
void IPCMainServer::reconnectMediator() {
    AppLog::info(QStringLiteral("[IPC] Disconnect mediator"));
    std::shared_ptr<LvXPCConnection<IPCMediatorProtocol>> old;
    {
        std::lock_guard lock(mediatorMutex_);
        old.swap(mediatorConn_);
    }
    if (old) {
        old->setInvalidationHandler(nullptr);
        old->setInterruptionHandler(nullptr);
        old->invalidate();
    }
    _connectMediator();
}

// Returns no error both when it launched the helper and when one was already running.
// alreadyRunning is written only in the second case, so the caller has to set it to false
// beforehand.
std::optional<xpc::NSError> IPCMainServer::launchHelper(const QString& at, int counter,
                                                        bool* alreadyRunning) {
    const auto bundle = launch::Bundle::open(at);
    if (bundle && !bundle->identifier().isEmpty() &&
        !launch::runningApplications(bundle->identifier()).empty()) {
        AppLog::info(QStringLiteral("[IPC] Helper already running: ") + QString::number(counter));
        if (alreadyRunning)
            *alreadyRunning = true;
        return std::nullopt;
    }
    AppLog::info(QStringLiteral("[IPC] Launching helper: ") + QString::number(counter));
    std::optional<xpc::NSError> error;
    const QString executable = bundle ? bundle->executablePath() : QString();
    if (executable.isEmpty() || !QFileInfo(executable).isFile())
        error = errorWithReason(cocoaDomain, fileReadUnknown, QStringLiteral("The helper has no program"));
    else if (!QFileInfo(executable).isExecutable())
        error =
            errorWithReason(cocoaDomain, fileReadNoPermission, QStringLiteral("The helper cannot be run"));
    else if (!launch::launchDetached(*bundle))
        error = errorWithReason(xpc::NSPOSIXErrorDomain, 5, QStringLiteral("The helper did not start"));
    if (error)
        AppLog::error(QStringLiteral("[IPC] Failed to launch helper: ") + describe(*error));
    return error;
}

// Makes up to ten attempts to get a helper of the right version into helperConn_. With
// keepRunningHelper a helper that is already connected is left alone; the restart after a lost
// connection passes false, so that an old proxy is not taken for a living helper.
void IPCMainServer::_startHelper(bool keepRunningHelper) {
    std::shared_ptr<LvXPCConnection<IPCMediatorProtocol>> mediator;
    {
        std::lock_guard lock(mediatorMutex_);
        mediator = mediatorConn_;
    }
    if (!mediator) {
        std::weak_ptr<IPCMainServer> weak = std::static_pointer_cast<IPCMainServer>(shared_from_this());
        // Queued rather than called: the two methods would otherwise nest deeper with each failed
        // round, and other work on queue_, such as the teardown after a substitution, gets its
        // turn in between.
        queue_.async([weak] {
            if (auto self = weak.lock())
                self->_connectMediator();
        });
        return;
    }
    bool keep = keepRunningHelper;
    if (helperConn_->hasProxy() && keep) {
        AppLog::warn(QStringLiteral("[IPC] Helper already connected"));
        return;
    }
    auto waitTime = std::chrono::milliseconds(firstHelperWait);
    bool heartbeatChecked = false;
    // keep can hold for attempt 0 only; every later one first takes the old connection away. The
    // loop has no end condition because attempt 9, the last, always leaves through a return.
    for (int attempt = 0;; ++attempt, keep = false) {
        if (terminating_)
            return;
        // 4. Is the mediator alive? A stopped one costs the bound once, then the
        // start goes on; one that answers with an error ends the start.
        if (!heartbeatChecked) {
            heartbeatChecked = true;
            const auto error =
                mediator->requestSync(dispatch::now() + waitBound, [](IPCMediatorProtocol& proxy, auto done) {
                    proxy.heartbeatWithReply(done);
                    return std::nullopt;
                });
            if (error) {
                AppLog::error(QStringLiteral("[IPC] Mediator heartbeart error: ") + describe(*error));
                if (!(error->domain == LvXPCErrorDomain && error->code == qint64(LvXPCError::timedOut)))
                    return;
            }
        }
        // 5.
        sleepFor(std::chrono::milliseconds(100 * attempt));
        // A new semaphore for each attempt, so a signal left over from an earlier one cannot end
        // this wait too soon.
        std::shared_ptr<dispatch::DispatchSemaphore> semaphore =
            std::make_shared<dispatch::DispatchSemaphore>(0);
        {
            std::lock_guard lock(tempRawHelperConnMutex_);
            helperWaitSmp_ = semaphore;
        }
        // 6.
        if (helperLocation_.isEmpty() || !QFileInfo::exists(helperLocation_)) {
            AppLog::warn(QStringLiteral("[IPC] Helper is unavailable"));
            isHelperInstalled_ = false;
            return;
        }
        // 7.
        isHelperInstalled_ = true;
        if (!keep)
            helperConn_->setConnection(nullptr);
        bool failed = false;
        bool retry = false;
        bool giveUp = false;
        std::optional<xpc::NSError> failure;
        // 8. A helper that cannot be read is reported and left as it is.
        bool alreadyRunning = false;
        if (auto error = launchHelper(helperLocation_, attempt, &alreadyRunning)) {
            // An error that a retry cannot cure ends the start at once. Another launch error goes
            // to the next attempt with the wait time unchanged, except on the last one.
            if (error->domain == cocoaDomain &&
                (error->code == fileReadUnknown || error->code == fileReadNoPermission)) {
                giveUp = true;
            } else if (attempt == helperAttempts - 1) {
                giveUp = true;
            } else {
                continue;
            }
        }
        if (!giveUp) {
            // 9.
            // A helper left running by an application that ended first hears of
            // this one from the mediator, then connects: on a busy machine that
            // takes longer than a fresh start's first wait, and it is no error.
            const auto wait = alreadyRunning ? std::max(waitTime, laterHelperWait) : waitTime;
            // The slot is looked at before waiting because a helper may have connected before the
            // semaphore was replaced; its signal went to the old one, and this wait would run out
            // for nothing.
            if (!peekTempConnection() && !semaphore->wait(wait)) {
                failure = toNSError(LvXPCError::timedOut);
                failed = true;
            }
        }
        std::shared_ptr<xpc::XpcConnection> connection;
        if (!giveUp && !failed) {
            // 10.
            connection = peekTempConnection();
            if (!connection) {
                AppLog::warn(QStringLiteral("[IPC] No connection"));
                retry = true;
            }
        }
        if (connection) {
            // 11.
            struct VersionBox {
                // Shared with both callbacks, so an answer that comes after the timeout still
                // writes to living memory. Whichever callback runs first, reply or error, signals
                // done, and the mutex orders its writes before the reads below.
                std::mutex mutex;
                std::optional<QString> version;
                bool upgraded = false;
                std::optional<xpc::NSError> error;
                dispatch::DispatchSemaphore done{0};
            };
            auto box = std::make_shared<VersionBox>();
            xpc::XpcProxy proxy =
                connection->remoteObjectProxyWithErrorHandler([box](const xpc::NSError& error) {
                    {
                        std::lock_guard lock(box->mutex);
                        box->error = error;
                    }
                    box->done.signal();
                });
            // The interface is the one onConnectionAccepted() set; a proxy without it, or with
            // another, could not be called as a helper and counts as a failed attempt.
            if (!proxy.interface() || proxy.interface()->name != IPCHelperProtocol::xpcInterface()->name) {
                failure = toNSError(LvXPCError::invalidRemoteProxy);
                failed = true;
            } else {
                IPCHelperProtocol::makeProxy(std::move(proxy))
                    ->getVersionWithReply([box](std::optional<QString> version, bool upgraded) {
                        {
                            std::lock_guard lock(box->mutex);
                            box->version = std::move(version);
                            box->upgraded = upgraded;
                        }
                        box->done.signal();
                    });
                const bool answered =
                    box->done.wait(std::chrono::duration_cast<dispatch::Duration>(waitBound));
                std::lock_guard lock(box->mutex);
                if (!answered) {
                    failure = toNSError(LvXPCError::timedOut);
                    failed = true;
                } else if (box->error) {
                    failure = box->error;
                    failed = true;
                } else {
                    // A reply without a version becomes an empty string, which fails the
                    // comparison whenever an expected version is known. With helperVersion_ empty,
                    // any version passes.
                    const QString version = box->version.value_or(QString());
                    if (!helperVersion_.isEmpty() && version != helperVersion_) {
                        // 12.
                        AppLog::warn(QStringLiteral("[IPC] Invalid helper version: '") + version +
                                     QStringLiteral("', expected: '") + helperVersion_ + u'\'');
                        retry = true;
                    } else if (box->upgraded) {
                        AppLog::info(QStringLiteral("[IPC] Restart helper due to upgraded"));
                        retry = true;
                    } else {
                        // 13.
                        AppLog::info(QStringLiteral("[IPC] Helper v") + version +
                                     QStringLiteral(" connected"));
                        // Termination may have begun while the version was awaited; the connection
                        // is then closed instead of being handed on.
                        if (terminating_) {
                            connection->invalidate();
                            return;
                        }
                        // helperConn_ takes the connection before the slot is cleared, so it is
                        // not lost in between. The slot is emptied only if it still holds this
                        // one; a newer connection accepted meanwhile stays there.
                        helperConn_->setConnection(connection);
                        std::lock_guard tempLock(tempRawHelperConnMutex_);
                        if (_tempRawHelperConnection == connection)
                            _tempRawHelperConnection.reset();
                        return;
                    }
                }
            }
        }
        if (failed) {
            // 14.
            AppLog::error(QStringLiteral("[IPC] Wait for helper error: ") + describe(*failure));
            // After a timeout or a broken proxy the parked connection is useless. It is removed,
            // so that the next attempt's first look finds an empty slot and really waits for a new
            // one.
            if (auto temp = takeTempConnection())
                temp->invalidate();
            {
                std::lock_guard lock(tempRawHelperConnMutex_);
                helperWaitSmp_ = std::make_shared<dispatch::DispatchSemaphore>(0);
            }
            if (attempt == helperAttempts - 1)
                giveUp = true;
            waitTime = laterHelperWait;
        } else if (retry) {
            // 15.
            waitTime = laterHelperWait;
            if (attempt == helperAttempts - 1)
                giveUp = true;
        }
        if (giveUp) {
            // 16.
            AppLog::error(QStringLiteral("[IPC] Failed to launch helper"));
            // Ends this start without queueing another; a later one has to come from a lost
            // connection's handler.
            helperConn_->setConnection(nullptr);
            return;
        }
    }
}

} // namespace lv
