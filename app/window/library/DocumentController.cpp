/*
 * Opens libraries and keeps track of the open ones, so that asking twice for the same path gives
 * the same document. openDocument answers from documents_, joins a read listed in pending_, or
 * starts a new read on a worker. The worker only reads; its result returns to the main queue,
 * where the lists change, the windows appear and the waiting completions run. Both lists are
 * searched by the path form canonicalPath makes.
 */
#include "app/window/library/DocumentController.h"

#include "app/util/AppGlobals.h"
#include "app/util/AppLog.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/LibraryOpeningProgress.h"
#include "app/window/library/LibraryPanels.h"
#include "lib/store/AnyError.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>

namespace lv {

namespace {

const QString recentKey = QStringLiteral("recentDocuments");

} // namespace

QString NotALibraryError::description() const {
    return QStringLiteral("“") + QFileInfo(path).fileName() + QStringLiteral("” is not a Lorvane library.");
}

DocumentController& DocumentController::shared() {
    static DocumentController controller;
    return controller;
}

QString DocumentController::canonicalPath(const QString& path) {
    // Works on the text and does not resolve symbolic links. In the folder /home/u,
    // "x/../A.lvlib/" becomes "/home/u/A.lvlib"; losing the last slash matters for the suffix
    // check in openDocument.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

LibraryDocument* DocumentController::documentForURL(const QString& packagePath) const {
    const QString path = canonicalPath(packagePath);
    for (auto* doc : documents_)
        if (doc->fileURL() == path)
            return doc;
    return nullptr;
}

QStringList DocumentController::recentDocumentURLs() const {
    return QSettings().value(recentKey).toStringList();
}

void DocumentController::noteNewRecentDocumentURL(const QString& packagePath) {
    QSettings settings;
    QStringList list = settings.value(recentKey).toStringList();
    // Removed before it is put in front, so a path is listed once: A, B, C becomes C, A, B when C
    // is noted. Entries past the limit fall off the end.
    list.removeAll(packagePath);
    list.prepend(packagePath);
    while (list.size() > maxRecentDocuments)
        list.removeLast();
    settings.setValue(recentKey, list);
    emit recentDocumentsChanged();
}

void DocumentController::clearRecentDocuments() {
    QSettings().remove(recentKey);
    emit recentDocumentsChanged();
}

// The completion may run before this returns, for an open document or a path that is no library,
// or later from the main queue after a read.
void DocumentController::openDocument(const QString& packagePath, bool display, Completion completion) {
    const QString path = canonicalPath(packagePath);
    if (auto* open = documentForURL(path)) {
        if (open->isClosing()) {
            // Its window was just closed and its store is going: handed out, it
            // would show nothing and find nothing. Opened anew once it is gone.
            connect(
                open, &LibraryDocument::documentDidClose, this,
                [this, path, display, completion] {
                    // Put off by one turn so that the retry doesn't run inside the closing
                    // document's signal.
                    dispatch::DispatchQueue::main().async(
                        [this, path, display, completion] { openDocument(path, display, completion); });
                },
                Qt::SingleShotConnection);
            return;
        }
        if (display)
            open->showWindows();
        completion(open, std::nullopt);
        return;
    }
    // A read of this path is already running; joining it keeps a second document from being made
    // for the same folder.
    if (auto it = pending_.find(path); it != pending_.end()) {
        it->second.push_back(std::move(completion));
        return;
    }
    // Only a package folder is read: a reading would give any other folder a
    // library id.
    const QFileInfo info(path);
    if (!info.isDir() || !path.endsWith(QStringLiteral(".lvlib"), Qt::CaseInsensitive)) {
        completion(nullptr, Error(NotALibraryError{path}));
        return;
    }
    // Entered before the worker starts, since this entry is what later calls for the path find.
    pending_[path].push_back(std::move(completion));
    auto* document = new LibraryDocument();
    QPointer<LibraryOpeningProgress> progress;
    if (display) {
        progress = new LibraryOpeningProgress(info.completeBaseName());
        progress->start();
    }
    dispatch::DispatchQueue::global().async([this, document, path, display, progress] {
        std::optional<Error> failure;
        // An exception must not leave the worker's block, so it is carried to the main queue as a
        // value. The two database errors are caught first to keep their own type; other standard
        // exceptions are wrapped.
        try {
            document->read(path);
        } catch (const LvDbCoordinator::Error& e) {
            failure = Error(e);
        } catch (const LvDbError& e) {
            failure = Error(e);
        } catch (const std::exception& e) {
            failure = Error(AnyError::current());
        }
        dispatch::DispatchQueue::main().async([this, document, path, display, failure, progress] {
            // The list is taken out before any completion runs. A completion that opens the same
            // path again then finds the open document, or after a failure starts a new read,
            // instead of joining a finished one.
            auto completions = std::move(pending_[path]);
            pending_.erase(path);
            if (failure) {
                if (progress)
                    progress->finish();
                AppLog::error(QStringLiteral("[Document] Failed to open ") + path + QStringLiteral(": ") +
                              failure->localizedDescription());
                // Never entered in documents_, so it is deleted here; the completions get a null
                // document and the error.
                delete document;
                for (auto& c : completions)
                    c(nullptr, failure);
                return;
            }
            // Listed before the windows and completions, so code they run can already find it by
            // path.
            documents_.append(document);
            noteNewRecentDocumentURL(path);
            if (display) {
                document->makeWindowControllers();
                document->showWindows();
            }
            // Ends only after the library window is shown, so the progress covers the whole wait.
            if (progress)
                progress->finish();
            for (auto& c : completions)
                c(document, std::nullopt);
        });
    });
    // The window, its toolbar and menus are built while the worker reads; the
    // read's answer comes to this thread after them.
    if (display)
        document->prepareWindowController();
}

std::optional<QString> DocumentController::runOpenPanel(QWidget* parent) const {
    // A panel function that has been set replaces the built-in panel; the save panel works the
    // same way.
    return openPanel_ ? openPanel_(parent) : runLibraryOpenPanel(parent);
}

std::optional<QString> DocumentController::runSavePanel(QWidget* parent) const {
    return savePanel_ ? savePanel_(parent) : runLibrarySavePanel(parent);
}

void DocumentController::removeDocument(LibraryDocument* document) {
    // Only takes the document off the list; it does not delete it.
    documents_.removeAll(document);
}

} // namespace lv
