/*
 * Wraps opening and creating a library in futures. openLibrary() settles the path, from its
 * argument or the panel, and passes it to openLibraryDocument(), which turns the
 * DocumentController's callback into an outcome. createLibrary() asks for a path, makes the
 * package on a background queue and comes back to the main queue to report. A dismissed panel is
 * given as OpenCancelledError, without an alert.
 */
#include "app/window/library/LibraryOpening.h"

#include "app/util/Alerts.h"
#include "app/util/AppGlobals.h"
#include "app/util/TakeResult.h"
#include "app/window/library/DocumentController.h"
#include "app/window/library/LibraryDocument.h"
#include "lib/store/LvDbCoordinator.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QPointer>

namespace lv {

namespace {

using DocFuture = EnhancedFuture<LibraryDocument*, Error>;
using UrlFuture = EnhancedFuture<QString, Error>;

// The creation refused because a library is already there.
struct LibraryExistsError {
    QString description() const { return localized(QStringLiteral("create.error.exists")); }
};

// Queued rather than shown at once: the callers answer their promise right after this call, so
// whoever waits has the failure before the alert comes up.
void alertLater(const QString& titleKey, const Error& error) {
    dispatch::DispatchQueue::main().async(
        [titleKey, error] { showErrorAlert(nullptr, localized(titleKey), error); });
}

} // namespace

reactive::AnyPublisher<LibraryDocument*, Error> openLibrary(std::optional<QString> url, QWidget* window,
                                                            bool displayErrors) {
    DocFuture future([&](const DocFuture::Promise& promise) {
        std::optional<QString> path = url;
        if (!path)
            path = DocumentController::shared().runOpenPanel(window);
        if (!path) {
            promise(DocFuture::Outcome::failure(Error(OpenCancelledError{})));
            return;
        }
        // The callback copies the promise because it can run after this function has returned. A
        // null doc is taken to mean that error is set.
        takeResult<DocFuture>(openLibraryDocument(*path, displayErrors),
                              [promise](LibraryDocument* const* doc, const Error* error) {
                                  if (doc)
                                      promise(DocFuture::Outcome::success(*doc));
                                  else
                                      promise(DocFuture::Outcome::failure(*error));
                              });
    });
    return future.eraseToAnyPublisher();
}

DocFuture openLibraryDocument(const QString& url, bool displayErrors) {
    return DocFuture([&](const DocFuture::Promise& promise) {
        // displayErrors decides only whether an alert is shown; the error is given to the caller
        // either way.
        DocumentController::shared().openDocument(
            url, true, [promise, displayErrors](LibraryDocument* doc, std::optional<Error> error) {
                if (doc) {
                    promise(DocFuture::Outcome::success(doc));
                } else if (error) {
                    if (displayErrors)
                        alertLater(QStringLiteral("open.error.title"), *error);
                    promise(DocFuture::Outcome::failure(*error));
                } else {
                    // Neither a document nor an error still answers the promise, so the caller is
                    // not left waiting.
                    promise(DocFuture::Outcome::failure(Error(UnexpectedOpenError{})));
                }
            });
    });
}

UrlFuture createLibrary(QWidget* window) {
    return UrlFuture([&](const UrlFuture::Promise& promise) {
        const auto path = DocumentController::shared().runSavePanel(window);
        if (!path) {
            promise(UrlFuture::Outcome::failure(Error(OpenCancelledError{})));
            return;
        }
        // Made canonical once, so the path created and the path given back are the same string.
        const QString target = DocumentController::canonicalPath(*path);
        // Only the promise and the path go to the background queue; the window stays behind, as
        // widgets belong to the main thread.
        dispatch::DispatchQueue::global().async([promise, target] {
            std::optional<Error> failure;
            try {
                // False means that a library is already there; other failures come as exceptions.
                // Both end up in failure, so a single check on the main queue covers them.
                if (!LvDbCoordinator::createDatabase(target))
                    failure = Error(LibraryExistsError{});
            } catch (const std::exception&) {
                failure = Error(AnyError::current());
            }
            dispatch::DispatchQueue::main().async([promise, target, failure] {
                if (failure) {
                    alertLater(QStringLiteral("create.error.title"), *failure);
                    promise(UrlFuture::Outcome::failure(*failure));
                } else {
                    promise(UrlFuture::Outcome::success(target));
                }
            });
        });
    });
}

} // namespace lv
