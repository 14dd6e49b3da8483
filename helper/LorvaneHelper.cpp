/*
 * Keeps two links alive, one to the mediator and one to the application, and exports an object on
 * each so that the other side can call in. A look for the application runs as a job on queue_; a
 * look that leaves a link missing plans the next one or ends the program, and a lost link plans
 * one too. Calls from the application come in beside that queue, so the connections and flags both
 * use are guarded by mutex_, which is released before scheduleConnect is called because that takes
 * it again. The first version request may swap the helper's bundle through the service, after
 * which the program restarts. Queued jobs and handlers hold only weak pointers, so the object must
 * be owned by a shared_ptr before start() runs.
 */
#include "helper/LorvaneHelper.h"

#include "ipc/HelperStaging.h"
#include "ipc/IPCMediatorClientProtocol.h"
#include "ipc/LoginItemConnection.h"
#include "ipc/XpcInterfaceBuilder.h"
#include "platform/launch/Bundle.h"
#include "platform/searchindex/SearchableIndex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QUrl>

namespace lv {

const QString LorvaneHelper::serviceName = QStringLiteral("app.lorvane.desktop.osx.LorvaneHelper.service");
// The index the application's libraries write to.
const QString LorvaneHelper::searchIndexName = QStringLiteral("lorvane");

namespace {

// Bounds one endpoint request and each try in enablePages; the bundle swap in upgrade() has its
// own, longer limit.
constexpr auto waitBound = std::chrono::seconds(5);
// Pause after a failed or lost link. connectLoop doubles it to 1 s when only the mediator is
// missing, since the application is still being served then.
constexpr auto retryPause = std::chrono::milliseconds(500);
// With the default grace period of 60 s this gives at most about 30 looks before the helper gives
// up.
constexpr auto noApplicationPause = std::chrono::seconds(2);
// Base name for three files: the resources helper.ver and helper.zip in the application bundle,
// and the staged copy, which has the version appended.
const QString archiveName = QStringLiteral("helper");

// Exported on the mediator link. The helper owns that connection, so a strong pointer back from
// here would keep both alive for good.
class MediatorClient final : public IPCMediatorClientProtocol {
public:
    explicit MediatorClient(std::weak_ptr<LorvaneHelper> helper) : helper_(std::move(helper)) {}
    void mainConnectionChanged() override {
        if (auto helper = helper_.lock())
            helper->mainConnectionChanged();
    }

private:
    std::weak_ptr<LorvaneHelper> helper_;
};

// An absent error stays absent, which is how the caller sees success. Each index failure gets the
// same domain and code, so only the description tells them apart.
std::optional<xpc::NSError> indexError(const std::optional<SearchIndexError>& error) {
    if (!error)
        return std::nullopt;
    return xpc::NSError{QStringLiteral("SearchIndex"), 1, {{xpc::NSLocalizedDescriptionKey, error->description()}}};
}

// What the application calls on the helper.
class HelperObject final : public IPCHelperProtocol {
public:
    explicit HelperObject(std::weak_ptr<LorvaneHelper> helper) : helper_(std::move(helper)) {}

    // Answers even when the helper is gone, so the caller is not left waiting for a reply. The
    // flag is true only when an upgrade has just been put in place.
    void getVersionWithReply(std::function<void(std::optional<QString>, bool)> reply) override {
        if (auto helper = helper_.lock())
            helper->getVersion(std::move(reply));
        else
            reply(std::nullopt, false);
    }
    // No Pages citation plug-in is installed on this system.
    void pages_pluginInstalledWithReply(std::function<void(bool)> reply) override { reply(false); }
    void pages_enable(bool enable, const QStringList& styleNames,
                      std::function<void(std::optional<xpc::NSError>)> reply) override {
        if (auto helper = helper_.lock())
            helper->enablePages(enable, styleNames, std::move(reply));
        else
            reply(toNSError(LvXPCError::noConnection));
    }
    void sl_deleteAllSearchableItemsWithReply(std::function<void(std::optional<xpc::NSError>)> reply) override {
        // Capturing by reference is fine for the outer lambda because withIndex runs it before
        // returning. The inner one copies reply, as the index may finish after this call has
        // returned.
        withIndex(reply, [&](SearchableIndex& index) {
            index.deleteAllSearchableItems([reply](auto error) { reply(indexError(error)); });
        });
    }
    void sl_deleteSearchableItemsWithDomainIdentifiers(
        const QStringList& domainIdentifiers, std::function<void(std::optional<xpc::NSError>)> reply) override {
        withIndex(reply, [&](SearchableIndex& index) {
            index.deleteSearchableItems(domainIdentifiers, [reply](auto error) { reply(indexError(error)); });
        });
    }
    void sl_deleteSearchableItemsWithIdentifiers(const QStringList& identifiers,
                                                 std::function<void(std::optional<xpc::NSError>)> reply) override {
        withIndex(reply, [&](SearchableIndex& index) {
            index.deleteSearchableItemsWithIdentifiers(identifiers,
                                                       [reply](auto error) { reply(indexError(error)); });
        });
    }
    void sl_indexSearchableItems(const QList<QVariantMap>& items,
                                 std::function<void(std::optional<xpc::NSError>)> reply) override {
        // The maps that came over the connection are turned into index items first, so the index
        // sees the whole batch in one call.
        std::vector<searchindex::SearchableItem> converted;
        for (const QVariantMap& map : items)
            converted.push_back(searchindex::SearchableItem::fromVariantMap(map));
        withIndex(reply, [&](SearchableIndex& index) {
            index.indexSearchableItems(converted, [reply](auto error) { reply(indexError(error)); });
        });
    }

private:
    // Runs job at once on the calling thread, or replies with noConnection if the helper no longer
    // exists. The local shared pointer keeps the helper, and with it the index, alive while job
    // runs; job itself has to see to the reply.
    void withIndex(const std::function<void(std::optional<xpc::NSError>)>& reply,
                   const std::function<void(SearchableIndex&)>& job) {
        if (auto helper = helper_.lock())
            job(helper->searchIndex());
        else
            reply(toNSError(LvXPCError::noConnection));
    }

    std::weak_ptr<LorvaneHelper> helper_;
};

} // namespace

LorvaneHelper::LorvaneHelper(Options options, std::shared_ptr<LvLog> log)
    : options_(std::move(options)), log_(std::move(log)) {}

// Defined here because the header only forward-declares SearchableIndex, and destroying the
// unique_ptr to it needs the complete type.
LorvaneHelper::~LorvaneHelper() = default;

// Creates the index on first use, under the lock so that two requests arriving together share one.
// It is not replaced later, so the reference stays valid as long as the helper lives. Callers must
// not hold mutex_, which is not recursive.
SearchableIndex& LorvaneHelper::searchIndex() {
    std::lock_guard lock(mutex_);
    if (!index_)
        index_ = std::make_unique<SearchableIndex>(searchIndexName);
    return *index_;
}

// The grace period already counts from construction, because noApplicationSince_ is set there, not
// here.
void LorvaneHelper::start() {
    log_->info(QStringLiteral("Start v") + options_.version);
    scheduleConnect(std::chrono::milliseconds(0));
}

// Plans one look on the queue. While one is pending further requests are dropped, even those with
// a shorter delay: if a look is due in 2 s, a request for 0 ms does not bring it forward.
void LorvaneHelper::scheduleConnect(std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(mutex_);
        if (connectScheduled_ || exiting_)
            return;
        connectScheduled_ = true;
    }
    std::weak_ptr<LorvaneHelper> weak = weak_from_this();
    queue_.asyncAfter(delay, [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        {
            std::lock_guard lock(self->mutex_);
            // Cleared before the look starts, otherwise the look could not plan its own successor.
            self->connectScheduled_ = false;
        }
        self->connectLoop();
    });
}

// One look: restores the mediator link, then finds and connects the application if none is
// connected. It runs on queue_, so looks do not overlap each other or the job from
// mainConnectionChanged.
void LorvaneHelper::connectLoop() {
    if (exiting_)
        return;
    std::shared_ptr<LvXPCConnection<IPCMediatorProtocol>> mediator;
    std::shared_ptr<LvXPCConnection<IPCMainProtocol>> main;
    {
        // Copies are taken so that the lock is not held during the connection attempts below,
        // which take it themselves.
        std::lock_guard lock(mutex_);
        mediator = mediatorConn_;
        main = mainConn_;
    }
    const bool mediatorUp = mediator || connectMediator();
    // With an application connected the helper goes on serving without a mediator and tries for it
    // again after 1 s. Neither the grace period nor a missing mediator can end the program on this
    // path.
    if (main)
        return mediatorUp ? void() : scheduleConnect(retryPause * 2);
    if (!mediatorUp) {
        // Neither the application nor the mediator is there: nothing to serve.
        end(QStringLiteral("Application and mediator are gone"));
        return;
    }
    std::chrono::steady_clock::time_point since;
    {
        std::lock_guard lock(mutex_);
        since = noApplicationSince_;
    }
    // Checked before asking for an endpoint. With 60 s of grace and an application lost at second
    // 0, a look at second 59 still asks, while one at second 60 ends the program.
    if (std::chrono::steady_clock::now() - since >= options_.gracePeriod) {
        end(QStringLiteral("No application for ") +
            QString::number(std::chrono::duration_cast<std::chrono::seconds>(options_.gracePeriod).count()) +
            QStringLiteral(" s"));
        return;
    }
    const auto endpoint = fetchEndpoint();
    if (!endpoint) {
        // No application now: the mediator tells us when one comes, so the
        // look here is only a fallback and each one logs a failed request.
        scheduleConnect(noApplicationPause);
        return;
    }
    if (!connectMain(*endpoint))
        scheduleConnect(retryPause);
}

// The exit function can be replaced by one that returns, so callers return right after this.
// exiting_ is set first to stop looks from being planned or run in the meantime, and the log is
// flushed before the program goes.
void LorvaneHelper::end(const QString& why) {
    log_->info(why);
    exiting_ = true;
    log_->flush();
    options_.exit(0);
}

// Opens the mediator link and stores it only once resume() has succeeded, so a set mediatorConn_
// means that a link was established. A failure leaves the member as it was, and connectLoop
// decides what follows.
bool LorvaneHelper::connectMediator() {
    auto connection = LvXPCConnection<IPCMediatorProtocol>::createWithMachServerName(
        mediatorBundleID, dispatch::DispatchQueue::global());
    connection->setLabel(QStringLiteral("Mediator"));
    connection->setLogger(log_);
    connection->setExportedInterface(IPCMediatorClientProtocol::xpcInterface());
    connection->setExportedObject(
        ipc::exportedObject<IPCMediatorClientProtocol>(std::make_shared<MediatorClient>(weak_from_this())));
    if (auto error = connection->resume()) {
        connection->invalidate();
        return false;
    }
    std::weak_ptr<LorvaneHelper> weak = weak_from_this();
    std::weak_ptr<LvXPCConnection<IPCMediatorProtocol>> weakConnection = connection;
    // Serves both invalidation and interruption. It holds the connection weakly, since a
    // connection owning a handler that owns the connection would never be freed.
    auto lost = [weak, weakConnection] {
        auto self = weak.lock();
        if (!self)
            return;
        {
            std::lock_guard lock(self->mutex_);
            // A late event from a connection that has since been replaced must not drop the new
            // one.
            if (self->mediatorConn_ != weakConnection.lock())
                return;
            self->mediatorConn_.reset();
        }
        self->log_->info(QStringLiteral("Mediator lost"));
        self->scheduleConnect(retryPause);
    };
    connection->setInvalidationHandler(lost);
    connection->setInterruptionHandler(lost);
    std::lock_guard lock(mutex_);
    mediatorConn_ = connection;
    return true;
}

// Blocks the calling queue job for up to 5 s. No mediator, a timeout and an error reply all come
// back as nullopt, so callers cannot tell them apart and simply look again later.
std::optional<xpc::XpcEndpoint> LorvaneHelper::fetchEndpoint() {
    std::shared_ptr<LvXPCConnection<IPCMediatorProtocol>> mediator;
    {
        std::lock_guard lock(mutex_);
        // The local copy keeps the connection object alive during the request, even if its lost
        // handler clears the member meanwhile.
        mediator = mediatorConn_;
    }
    if (!mediator)
        return std::nullopt;
    auto result = mediator->requestSync<xpc::XpcEndpoint>(
        dispatch::now() + waitBound, [](IPCMediatorProtocol& proxy, auto reply) {
            proxy.getMainAppEndpointWithReply(
                [reply](std::optional<xpc::XpcEndpoint> endpoint, std::optional<xpc::NSError> error) {
                    reply(std::move(endpoint), std::move(error));
                });
            return std::nullopt;
        });
    if (!result.ok())
        return std::nullopt;
    return result.value();
}

// Unlike the mediator link, this one exports HelperObject, through which the application's
// requests reach the helper. On failure nothing is stored and the caller plans the retry.
bool LorvaneHelper::connectMain(const xpc::XpcEndpoint& endpoint) {
    auto connection =
        LvXPCConnection<IPCMainProtocol>::createWithServerEndpoint(endpoint, dispatch::DispatchQueue::global());
    connection->setLabel(QStringLiteral("Main"));
    connection->setLogger(log_);
    connection->setExportedInterface(IPCHelperProtocol::xpcInterface());
    connection->setExportedObject(
        ipc::exportedObject<IPCHelperProtocol>(std::make_shared<HelperObject>(weak_from_this())));
    if (auto error = connection->resume()) {
        connection->invalidate();
        return false;
    }
    std::weak_ptr<LorvaneHelper> weak = weak_from_this();
    std::weak_ptr<LvXPCConnection<IPCMainProtocol>> weakConnection = connection;
    auto lost = [weak, weakConnection] {
        auto self = weak.lock();
        if (!self)
            return;
        {
            std::lock_guard lock(self->mutex_);
            if (self->mainConn_ != weakConnection.lock())
                return;
            self->mainConn_.reset();
            // The grace period starts afresh with each loss, so an application that ran for hours
            // and quits still leaves the full period for a successor.
            self->noApplicationSince_ = std::chrono::steady_clock::now();
        }
        self->log_->info(QStringLiteral("Application lost"));
        self->scheduleConnect(std::chrono::milliseconds(0));
    };
    connection->setInvalidationHandler(lost);
    connection->setInterruptionHandler(lost);
    log_->info(QStringLiteral("Connected to the application"));
    std::lock_guard lock(mutex_);
    mainConn_ = connection;
    // Remembered so that mainConnectionChanged can tell a repeated announcement from a new
    // application.
    mainEndpoint_ = endpoint;
    return true;
}

void LorvaneHelper::mainConnectionChanged() {
    log_->info(QStringLiteral("Main connection changed"));
    std::weak_ptr<LorvaneHelper> weak = weak_from_this();
    // Fetched on the queue, after the request that brought the news returned. A
    // restarted mediator announces the endpoint we already use: the link stays.
    queue_.async([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        const auto endpoint = self->fetchEndpoint();
        std::shared_ptr<LvXPCConnection<IPCMainProtocol>> old;
        {
            std::lock_guard lock(self->mutex_);
            if (endpoint && self->mainConn_ && self->mainEndpoint_ == endpoint)
                return;
            // Reached also when no endpoint came back: the old link is then given up as well, and
            // a later look has to find the application. Swapping under the lock empties the member
            // before the old connection is closed outside it.
            old.swap(self->mainConn_);
        }
        if (old) {
            // The handlers are removed first, so that closing the link ourselves is not reported
            // as a lost application and does not plan an extra look.
            old->setInvalidationHandler(nullptr);
            old->setInterruptionHandler(nullptr);
            old->invalidate();
            std::lock_guard lock(self->mutex_);
            self->noApplicationSince_ = std::chrono::steady_clock::now();
        }
        // At once: the new application waits for us only briefly.
        if (!endpoint || !self->connectMain(*endpoint))
            self->scheduleConnect(retryPause);
    });
}

// Returns the cached service connection or opens one; nullptr means it could not be reached, which
// callers must check. Nothing connects ahead of need, so the service is first contacted by a style
// update or an upgrade.
std::shared_ptr<LvXPCConnection<XPCHelperServiceProtocol>> LorvaneHelper::service() {
    {
        std::lock_guard lock(mutex_);
        if (serviceConn_)
            return serviceConn_;
    }
    auto connection =
        LvXPCConnection<XPCHelperServiceProtocol>::createWithServiceName(serviceName, dispatch::DispatchQueue::global());
    connection->setLabel(QStringLiteral("Service"));
    connection->setLogger(log_);
    if (auto error = connection->resume()) {
        log_->error(QStringLiteral("Service unreachable: ") + error->localizedDescription());
        connection->invalidate();
        return nullptr;
    }
    // A service that ended is started again by the next call.
    std::weak_ptr<LorvaneHelper> weak = weak_from_this();
    std::weak_ptr<LvXPCConnection<XPCHelperServiceProtocol>> weakConnection = connection;
    // Only forgets the connection and plans nothing, because the next call to service() opens a
    // new one.
    auto lost = [weak, weakConnection] {
        auto self = weak.lock();
        if (!self)
            return;
        std::lock_guard lock(self->mutex_);
        if (self->serviceConn_ == weakConnection.lock())
            self->serviceConn_.reset();
    };
    connection->setInvalidationHandler(lost);
    connection->setInterruptionHandler(lost);
    std::lock_guard lock(mutex_);
    serviceConn_ = connection;
    return connection;
}

// Replies exactly once: without an error as soon as a try succeeds, or with the error at the end.
// Two tries of up to 5 s each can hold the calling thread for about 10 s; if no connection can be
// opened at all, the second try is skipped.
void LorvaneHelper::enablePages(bool enable, const QStringList& styleNames,
                                std::function<void(std::optional<xpc::NSError>)> reply) {
    log_->info(QStringLiteral("Pages ") + (enable ? QStringLiteral("on, ") : QStringLiteral("off, ")) +
               QString::number(styleNames.size()) + QStringLiteral(" styles"));
    // A killed service is noticed by the first call on its old connection: one
    // more try on a fresh one.
    for (int tries = 0; tries < 2; ++tries) {
        auto connection = service();
        if (!connection)
            break;
        // The style list is a message without reply; the file check after it
        // returns once the service has handled it.
        auto done = connection->requestSync<bool>(dispatch::now() + waitBound,
                                                  [styleNames](XPCHelperServiceProtocol& proxy, auto answer) {
                                                      proxy.updateEndnoteStyles(styleNames);
                                                      proxy.isFileExistsAtPath(
                                                          QStringLiteral("/"),
                                                          [answer](bool exists) { answer(exists, std::nullopt); });
                                                      return std::nullopt;
                                                  });
        // Only the arrival of an answer counts here, not whether the path exists.
        if (done.ok()) {
            reply(std::nullopt);
            return;
        }
        std::lock_guard lock(mutex_);
        if (serviceConn_ == connection)
            serviceConn_.reset();
        connection->invalidate();
    }
    reply(xpc::NSError{QStringLiteral("LorvaneHelper"),
                       1,
                       {{xpc::NSLocalizedFailureReasonErrorKey, QStringLiteral("The helper service is unreachable")}}});
}

// Replies with the running version, unless this call has just installed another one. upgradeTried_
// is never reset, so after one attempt, successful or not, later calls answer straight away until
// the program restarts.
void LorvaneHelper::getVersion(std::function<void(std::optional<QString>, bool)> reply) {
    bool justUpgraded = false;
    {
        std::lock_guard lock(mutex_);
        justUpgraded = upgradeTried_;
    }
    if (!justUpgraded && upgrade()) {
        // Read from the bundle now on disk, since options_.version still describes the running
        // program. If the bundle cannot be opened the version is absent, but the flag still
        // announces the restart.
        const auto installed = launch::Bundle::open(options_.bundlePath);
        reply(installed ? installed->version() : std::nullopt, true);
        // The new version starts; this one makes way.
        std::weak_ptr<LorvaneHelper> weak = weak_from_this();
        // Stops further looks, so no new link is planned during the 200 ms that leave the reply
        // time to go out.
        exiting_ = true;
        dispatch::DispatchQueue::global().asyncAfter(std::chrono::milliseconds(200), [weak] {
            if (auto self = weak.lock()) {
                self->log_->info(QStringLiteral("Restart after upgrade"));
                self->log_->flush();
                // Starting the bundle again is optional; without a relaunch function the program
                // just ends.
                if (self->options_.relaunch)
                    self->options_.relaunch();
                self->options_.exit(0);
            }
        });
        return;
    }
    reply(options_.version, false);
}

bool LorvaneHelper::upgrade() {
    {
        std::lock_guard lock(mutex_);
        // Set before anything can fail, so a missing archive or a refused swap is not tried again
        // by this process.
        upgradeTried_ = true;
    }
    const auto application = launch::Bundle::open(options_.applicationPath);
    if (!application)
        return false;
    QFile versionFile(application->pathForResource(archiveName, QStringLiteral("ver")));
    const QString archive = application->pathForResource(archiveName, QStringLiteral("zip"));
    if (archive.isEmpty() || versionFile.fileName().isEmpty() || !versionFile.open(QIODevice::ReadOnly))
        return false;
    const QString wanted = QString::fromUtf8(versionFile.readAll()).trimmed();
    // Versions are compared for equality only, so an application carrying an older helper also
    // causes a swap. Trimming matters here: a line break at the end of the version file would make
    // equal versions differ.
    if (wanted.isEmpty() || wanted == options_.version)
        return false;
    // Staged beside the installed helper, where the service takes archives from.
    const QString staging =
        QFileInfo(options_.bundlePath).absolutePath() + u'/' + HelperStaging::stagingFolderName;
    // For version 1.2 the staged file is called helper.1.2. The version in the name lets a later
    // start find an archive that is already staged and skip the copy.
    const QString target = staging + u'/' + archiveName + u'.' + wanted;
    if (!QFileInfo::exists(target)) {
        // Clears out archives staged for other versions, so that the folder holds just the one
        // about to be copied.
        QDir(staging).removeRecursively();
        if (!QDir().mkpath(staging) || !QFile::copy(archive, target)) {
            log_->error(QStringLiteral("Cannot stage helper ") + wanted);
            return false;
        }
    }
    const auto upgradable = HelperStaging::getHelperUpgradable(options_.bundlePath);
    if (!upgradable)
        return false;
    log_->info(QStringLiteral("Upgrade to ") + wanted);
    auto connection = service();
    if (!connection)
        return false;
    const QUrl from = QUrl::fromLocalFile(*upgradable);
    const QUrl to = QUrl::fromLocalFile(options_.bundlePath);
    // Waits up to 30 s rather than the usual 5, because the service replaces the whole bundle
    // before it answers.
    auto result = connection->requestSync<bool>(
        dispatch::now() + std::chrono::seconds(30), [from, to](XPCHelperServiceProtocol& proxy, auto reply) {
            proxy.upgradeHelperWithNewVersion(from, to, [reply](bool ok, std::optional<xpc::NSError> error) {
                reply(ok, std::move(error));
            });
            return std::nullopt;
        });
    // Two kinds of failure: the request itself failed and carries an error, or the service
    // answered false, which is logged as refused. Either way getVersion goes on to report the
    // running version.
    if (!result.ok() || !result.value()) {
        log_->error(QStringLiteral("Upgrade failed: ") +
                    (result.ok() ? QStringLiteral("refused") : result.error().localizedDescription()));
        return false;
    }
    return true;
}

} // namespace lv
