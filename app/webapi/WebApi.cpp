/*
 * Runs the add-in's local server and tracks whether the system trusts its certificate. The
 * preference switch starts and stops the server; the slow set-up and port search run on queue_,
 * and their result returns to the main thread as a signal. Changed document ids are sorted into
 * items and deletions and pushed to controllers that have clients. Trust checks run on a global
 * queue and publish on the main thread. Work that leaves the main thread carries copies and a weak
 * pointer, which is tested only once back there, because this object may be gone by then.
 */
#include "app/webapi/WebApi.h"

#include "app/util/AppLog.h"
#include "app/util/DevicePreference.h"
#include "app/webapi/JSONResponse.h"
#include "app/webapi/WebApiCertificates.h"
#include "app/webapi/WebApiControllerV1.h"
#include "app/webapi/WebServer.h"
#include "app/webapi/WebServerLog.h"
#include "app/window/library/LibraryDocument.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbDocTypeConst.h"
#include "lib/text/citation/CSLManager.h"

#include <QPointer>

namespace lv {

WebApi::WebApi() : WebApi(Options{}) {}

WebApi::WebApi(Options options)
    : options_(std::move(options)),
      serverLog_(std::make_shared<WebServerLog>(QStringLiteral("lorvane.webapi.server"))),
      queue_(QStringLiteral("lorvane.webapi")) {
    WebApiCertificates::initializeOpenSSL();
    // Both defaults must be filled in before the lines below: the controller takes the preferences
    // by reference, and the trust check reads the folder.
    if (!options_.preferences)
        options_.preferences = &DevicePreference::shared();
    if (options_.materialFolder.isEmpty())
        options_.materialFolder = WebApiCertificates::defaultFolder();
    controllers_.push_back(std::make_shared<WebApiControllerV1>(*options_.preferences));

    // The documents hand over their changed ids on the main thread.
    connect(
        &DocumentCenter::shared(), &DocumentCenter::documentItemsChanged, this,
        [this](LibraryDocument* document, const QStringList& ids) { broadcastItemUpdate(ids, document); });

    checkCATrust();

    QPointer<WebApi> weak(this);
    // An unset preference counts as off. Duplicates are dropped after that mapping, so a change
    // from unset to false does not call shutdown() again.
    options_.preferences->publisher(&DevicePreference::Payload::_citationForWord)
        .map([](const std::optional<bool>& on) { return on.value_or(false); })
        .removeDuplicates()
        .sink([weak](const bool& on) {
            if (weak)
                weak->applyIntegrationSwitch(on);
        })
        .store(cancelBag_);
}

WebApi::~WebApi() {
    // The subscription ends first, so that no change of the preference can start a server again
    // after the shutdown.
    cancelBag_.clear();
    shutdown();
}

// Returns a reference to the pointer, so the code that makes the object also sets it here. Null
// until then, and not owned.
WebApi*& WebApi::shared() {
    static WebApi* instance = nullptr;
    return instance;
}

QString WebApi::materialFolder() const {
    return options_.materialFolder;
}

void WebApi::applyIntegrationSwitch(bool on) {
    if (on)
        start();
    else
        shutdown();
}

void WebApi::start() {
    // A later start replaces the server: exactly one serves.
    shutdown();
    app_ = std::make_shared<WebServer>(serverLog_);
    // The routes are in place before the server is handed to the queue, so it never serves without
    // them.
    for (const auto& controller : controllers_)
        controller->boot(app_->routes());
    // The style catalogue, the TLS material and the ports, off the main thread.
    serveOnFirstFreePort(app_);
}

void WebApi::serveOnFirstFreePort(std::shared_ptr<WebServer> server) {
    // Copied here because the job on queue_ may outlive this object and must not read its members.
    const QString folder = options_.materialFolder;
    const std::uint16_t first = options_.firstPort;
    const int count = options_.portCount;
    std::vector<std::shared_ptr<WebApiControllerV1>> controllers = controllers_;
    QPointer<WebApi> weak(this);
    auto finished = [weak](int port) {
        dispatch::DispatchQueue::main().async([weak, port] {
            if (weak)
                emit weak->portSearchFinished(port);
        });
    };
    queue_.async([server, folder, first, count, controllers, finished] {
        // The first catalogue load takes a while: here, never on the main thread.
        CSLManager::shared();
        for (const auto& controller : controllers)
            controller->subscribeToStyles();

        // Without TLS there is no server: a plain-HTTP one must never open.
        QString error;
        // Whichever of the two steps fails leaves its reason in error; setTLS is not tried without
        // material.
        const auto material = WebApiCertificates(folder).prepare(&error);
        if (!material || !server->setTLS(material->chainPEM, material->keyPEM, &error)) {
            AppLog::error(QStringLiteral("[WebApi] Failed to register api: ") + error);
            return finished(0);
        }
        for (int i = 0; i < count; ++i) {
            // A shutdown() during the search ends it, so 0 can also mean that the server was
            // stopped meanwhile.
            if (server->isShutdown())
                return finished(0);
            // With firstPort 7770 and portCount 5, a taken 7770 leads to 7771 and so on up to
            // 7774.
            const auto port = static_cast<std::uint16_t>(first + i);
            if (server->serve(port, nullptr)) {
                AppLog::info(QStringLiteral("[WebApi] Running at ") + QString::number(port));
                return finished(port);
            }
        }
        finished(0);
    });
}

// Does nothing before the first start or when repeated: app_ stays set afterwards, and
// isShutdown() tells that it is done.
void WebApi::shutdown() {
    if (!app_ || app_->isShutdown())
        return;
    // The controllers close their sockets while the server still runs, since the clients' answers
    // must come through it. A failure is logged and does not keep the server from stopping.
    for (const auto& controller : controllers_)
        if (const auto error = controller->shutdown(options_.closeWait))
            AppLog::error(QStringLiteral("[WebApi] Failed to shutdown api controller: ") + *error);
    app_->shutdown();
    for (const auto& controller : controllers_)
        controller->removeAllClients();
}

std::uint16_t WebApi::servingPort() const {
    return app_ && app_->isServing() ? app_->port() : 0;
}

// Without a connected client nothing is read from the database. The callback holds the ids, the
// library's UUID and shared pointers to the controllers, and does not touch this object.
void WebApi::broadcastItemUpdate(const QStringList& ids, LibraryDocument* document) {
    std::vector<std::shared_ptr<WebApiControllerV1>> targets;
    for (const auto& controller : controllers_)
        if (controller->hasConnectedClients())
            targets.push_back(controller);
    if (targets.empty() || !document)
        return;
    const auto library = std::dynamic_pointer_cast<LvDbLibrary>(document->database());
    if (!library)
        return;
    const QString libraryUuid = library->uuid();
    library->accessDb([ids, libraryUuid, targets](std::optional<docdb::Database> db) {
        if (!db)
            return;
        QList<docdb::Dictionary> items;
        QStringList deletion;
        for (const QString& id : ids) {
            std::optional<docdb::Document> doc;
            try {
                // A document that cannot be read is skipped by itself; the other ids still go out.
                doc = db->document(id);
            } catch (const std::exception&) {
                continue;
            }
            if (!doc)
                continue;
            // Sorts by the type stored in the document: with an item a, an archived b and a
            // missing c, items holds a, deletion holds b, and c is left out. Documents of other
            // types are left out too.
            const auto kind = doc->string(DbDocKeyConst::type.rawValue);
            if (!kind)
                continue;
            if (*kind == DbDocTypeConst::tpItem.rawValue)
                items.append(doc->toDictionary());
            else if (*kind == DbDocTypeConst::tpDeleted.rawValue ||
                     *kind == DbDocTypeConst::tpArchive.rawValue)
                deletion.append(id);
        }
        if (items.isEmpty() && deletion.isEmpty())
            return;
        // Must be a copy, as plain auto makes it: payload() returns a reference into a temporary
        // that is gone after this line.
        const auto json = JSONResponse(items).payload();
        if (!json)
            return;
        const WSServerMessage::V1::ItemUpdate update{libraryUuid, QString::fromUtf8(*json), deletion};
        for (const auto& controller : targets)
            controller->broadcastWebsocketMessage(update);
    });
}

// Calls made while a check is running are dropped. Each way out of the check must therefore clear
// isCheckingCA_, or no later one could start.
void WebApi::checkCATrust() {
    if (certificateUnusable_ || isCheckingCA_)
        return;
    isCheckingCA_ = true;
    QPointer<WebApi> weak(this);
    const QString folder = options_.materialFolder;
    dispatch::DispatchQueue::global().async([weak, folder] {
        QString error;
        const auto material = WebApiCertificates(folder).prepare(&error);
        std::optional<QString> verdict;
        bool untrusted = false;
        if (material)
            verdict = WebApiCertificates::verifyTrust(material->serverCertificateDER, &untrusted);
        // Only the fact that there is material goes back to the main thread, not the certificates
        // and key.
        dispatch::DispatchQueue::main().async(
            [weak, material = material.has_value(), error, verdict, untrusted] {
                if (!weak)
                    return;
                if (!material) {
                    AppLog::error(QStringLiteral("[WebApi] Failed to parse cert"));
                    // Never reset: once the material could not be prepared, this object makes no
                    // further checks.
                    weak->certificateUnusable_ = true;
                    weak->isCheckingCA_ = false;
                    return;
                }
                weak->checkServerCATrusted(verdict, untrusted);
            });
    });
}

// Three outcomes: no error publishes yes, an untrusted certificate publishes no, and any other
// error leaves the last published answer standing.
void WebApi::checkServerCATrusted(const std::optional<QString>& error, bool untrusted) {
    // An authority the user has not installed yet is the usual state, not a
    // failure: the answer is no, said only when it was yes before (the
    // preferences check again every two seconds).
    if (error && untrusted) {
        // Asked before publishing, which would overwrite the old answer.
        if (isServerCATrusted_.value())
            AppLog::info(QStringLiteral("[WebApi] The local CA is no longer trusted: ") + *error);
        publishTrustResult(false);
        return;
    }
    if (error) {
        AppLog::error(QStringLiteral("[WebApi] Failed to check CA: ") + *error);
        // This path publishes nothing, so it clears the mark itself to let the next check run.
        isCheckingCA_ = false;
        return;
    }
    publishTrustResult(true);
}

void WebApi::publishTrustResult(bool trusted) {
    // Cleared before sending, so that a subscriber reacting to the new value already sees the
    // check as finished. An unchanged answer is not sent again.
    isCheckingCA_ = false;
    if (isServerCATrusted_.value() != trusted)
        isServerCATrusted_.send(trusted);
}

} // namespace lv
