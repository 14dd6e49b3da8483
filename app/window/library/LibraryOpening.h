#pragma once

#include "lib/util/EnhancedFuture.h"
#include "lib/util/Error.h"

#include <QString>

#include <optional>

class QWidget;

namespace lv {

class LibraryDocument;

// The user dismissed the open or save panel, or it gave no path.
struct OpenCancelledError {
    QString description() const { return QStringLiteral("The panel was cancelled."); }
};
// Opening ended with neither a document nor an error.
struct UnexpectedOpenError {
    QString description() const {
        return QStringLiteral("The library could not be opened for an unknown reason.");
    }
};

// Every road by which a library reaches the screen. Main thread only.
//
// The library at url, or at the path picked in the open panel (a sheet on
// window when given); the opened document once, or the failure.
reactive::AnyPublisher<LibraryDocument*, Error> openLibrary(std::optional<QString> url, QWidget* window,
                                                            bool displayErrors);
// Opens the package and shows its window; an open one is brought forward.
EnhancedFuture<LibraryDocument*, Error> openLibraryDocument(const QString& url, bool displayErrors);
// Asks where a new library goes, creates it there (off the main thread) and
// gives its path; a failure is shown and given. Nothing is opened.
EnhancedFuture<QString, Error> createLibrary(QWidget* window);

} // namespace lv
