/*
 * Carries one library package from opened to closed. read() acquires the database on the reading
 * thread and sets up subscriptions whose callbacks run on the main queue; makeWindowControllers()
 * then binds the window. close() only asks the coordinator to release the database: the end comes
 * back through the database's close subject, which drops the pointer and calls performClose(). Two
 * threads use the database pointer, so it is read and written only under the mutex. Signals go out
 * through notifyOnMain(), first from the document and then from the shared center.
 */
#include "app/window/library/LibraryDocument.h"

#include "app/util/Alerts.h"
#include "app/util/AppGlobals.h"
#include "app/util/AppLog.h"
#include "app/window/library/DocumentController.h"
#include "app/window/library/LibraryWindowController.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/util/Error.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QFileInfo>

#include <atomic>
#include <thread>

namespace lv {

namespace {

// A QPointer, so it turns null by itself when that document is destroyed. An older document that
// still lives does not take its place.
QPointer<LibraryDocument>& lastCreatedValue() {
    static QPointer<LibraryDocument> value;
    return value;
}

// Atomic because it can be set from one thread while read() loads it on another.
std::atomic<std::int64_t>& retryIntervalMS() {
    static std::atomic<std::int64_t> value{100};
    return value;
}

bool isClosingError(const LvDbCoordinator::Error& e) {
    return e.code() == LvDbCoordinator::Error::Code::dbIsClosing;
}

} // namespace

DocumentCenter& DocumentCenter::shared() {
    static DocumentCenter center;
    return center;
}

LibraryDocument::LibraryDocument() : dbCoordinator_(std::make_unique<LvDbCoordinator>()) {
    lastCreatedValue() = this;
}

LibraryDocument::~LibraryDocument() = default;

LibraryDocument* LibraryDocument::lastCreated() {
    return lastCreatedValue().data();
}

void LibraryDocument::setRetryInterval(std::chrono::milliseconds interval) {
    retryIntervalMS() = interval.count();
}

QString LibraryDocument::displayName() const {
    return QFileInfo(fileURL_).fileName();
}

// Gives out a copy of the shared pointer, so the caller's database stays alive even if the close
// handler resets the member right after the lock is released.
std::shared_ptr<LvDb> LibraryDocument::database() const {
    std::lock_guard lock(mutex_);
    return database_;
}

void LibraryDocument::read(const QString& packagePath) {
    fileURL_ = packagePath;
    std::shared_ptr<LvDb> db;
    try {
        db = dbCoordinator_->acquireDatabase(packagePath);
    } catch (const LvDbCoordinator::Error& e) {
        // Only a library that is still closing is worth waiting for; other errors go straight to
        // the caller.
        if (!isClosingError(e))
            throw;
        AppLog::warn(QStringLiteral("[Document] Db is closing during opening."));
        // Each round sleeps before it asks, so at 100 ms ten rounds wait about a second. A close
        // that ends after 250 ms is picked up by the third try, at about 300 ms.
        for (int retry = 1; retry <= 10 && !db; ++retry) {
            // Blocks this reading thread only, never the main thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(retryIntervalMS().load()));
            AppLog::warn(QStringLiteral("[Document] Retrying open: ") + QString::number(retry));
            try {
                db = dbCoordinator_->acquireDatabase(packagePath);
            } catch (const LvDbCoordinator::Error& again) {
                if (!isClosingError(again))
                    throw;
            }
        }
        // A document without its database would be an empty window that cannot
        // be used: the open fails instead, like any other.
        if (!db)
            throw LvDbCoordinator::Error(LvDbCoordinator::Error::Code::dbIsClosing);
    }
    {
        std::lock_guard lock(mutex_);
        database_ = db;
    }
    // Comes after the pointer is stored, because it fetches the database back through database().
    subscribeToDatabase();
    notifyOnMain("documentDidOpen");
}

void LibraryDocument::subscribeToDatabase() {
    const auto db = database();
    QPointer<LibraryDocument> weak(this);
    // A database of another type has no document updates to hand on, so the subscription is left
    // empty.
    if (const auto library = std::dynamic_pointer_cast<LvDbLibrary>(db))
        dbDocUpdateSub_ = library->dbDocumentUpdateSubject()
                              .receiveOn(dispatch::DispatchQueue::main())
                              .sink([weak](const QStringList& ids) {
                                  if (weak)
                                      emit DocumentCenter::shared().documentItemsChanged(weak, ids);
                              });
    else
        dbDocUpdateSub_ = {};
    // The completion ends the document, not the shutdown states, which are ignored. A failed close
    // shows an alert and then goes the same way as a good one.
    dbCloseSub_ =
        db->closeSubject()
            .receiveOn(dispatch::DispatchQueue::main())
            .sink(
                [weak](const reactive::Completion<AnyError>& completion) {
                    if (!weak)
                        return;
                    if (completion.isFailure())
                        showAlert(weak->windowController() ? weak->windowController()->window() : nullptr,
                                  localized(QStringLiteral("close.error.title")),
                                  completion.error().description());
                    {
                        // The lock ends with this block. performClose() closes the window and
                        // emits signals, and a slot that called database() with the mutex still
                        // held would deadlock.
                        std::lock_guard lock(weak->mutex_);
                        weak->database_.reset();
                    }
                    weak->performClose();
                },
                [](LvDbShutDownState) {});
}

void LibraryDocument::prepareWindowController() {
    if (windowController_)
        return;
    auto* controller = new LibraryWindowController();
    // The document owns the controller as its child, so both go together.
    controller->setParent(this);
    windowController_ = controller;
}

void LibraryDocument::makeWindowControllers() {
    prepareWindowController();
    LibraryWindowController* controller = windowController_;
    controller->setDocument(this);
    controller->closeLaunchWindow();
    // The open counts as finished once the window has stood for a moment.
    QPointer<LibraryDocument> weak(this);
    // After two seconds the document may be gone or its database reset; the cast of a null pointer
    // gives null, so neither case marks the open as successful.
    dispatch::DispatchQueue::main().asyncAfter(std::chrono::seconds(2), [weak] {
        if (!weak)
            return;
        if (auto library = std::dynamic_pointer_cast<LvDbLibrary>(weak->database()))
            library->markSuccessfulOpen();
    });
}

LibraryWindowController* LibraryDocument::windowController() const {
    return windowController_.data();
}

void LibraryDocument::showWindows() {
    if (windowController_)
        windowController_->showWindow();
}

void LibraryDocument::close() {
    AppLog::info(QStringLiteral("[Document] Close()"));
    const auto db = database();
    // Without a database no close completion will arrive, so the document finishes here.
    if (!db) {
        performClose();
        return;
    }
    closing_ = true;
    // A close already under way will reach performClose() through the subscription, so the
    // database is not released a second time.
    if (db->isClosing()) {
        AppLog::warn(QStringLiteral("[Document] Database is already closing"));
        return;
    }
    notifyOnMain("documentWillClose");
    dbCoordinator_->releaseDatabase(db, true);
}

void LibraryDocument::performClose() {
    // Lets the end run once. The flag is set before the window is closed, so a call that comes
    // back from that closing returns here.
    if (closed_)
        return;
    AppLog::info(QStringLiteral("[Document] performClose()"));
    closed_ = true;
    if (windowController_)
        windowController_->closeWindowForDocument();
    DocumentController::shared().removeDocument(this);
    notifyOnMain("documentDidClose");
    // Deferred because the callers are still inside this object's methods or its close callback.
    deleteLater();
}

void LibraryDocument::notifyOnMain(const char* name) {
    // Copied because the posted block can run after the caller's string is gone. On the main
    // thread the block runs at once, so documentWillClose is out before close() releases the
    // database.
    const QByteArray n(name);
    QPointer<LibraryDocument> weak(this);
    auto post = [weak, n] {
        if (!weak)
            return;
        auto& center = DocumentCenter::shared();
        if (n == "documentDidOpen") {
            emit weak->documentDidOpen(weak);
            emit center.documentDidOpen(weak);
        } else if (n == "documentWillClose") {
            emit weak->documentWillClose(weak);
            emit center.documentWillClose(weak);
        } else if (n == "documentDidClose") {
            emit weak->documentDidClose(weak);
            emit center.documentDidClose(weak);
        }
    };
    if (dispatch::isMainThread())
        post();
    else
        dispatch::DispatchQueue::main().async(post);
}

} // namespace lv
