/*
 * Turns a chosen search result into a record on screen. An activity is decoded into a document ID
 * and a library ID, the open libraries are tried first, and only when none matches is the package
 * looked up and opened; both ways end in finishSpotlightLocate. Index entries that lead nowhere
 * are removed through a table of hooks shared by the whole process. A separate path, with its own
 * question to the user, erases the search data and quits.
 */
#include "app/app/SpotlightLocate.h"

#include "app/util/AppLog.h"
#include "app/util/TakeResult.h"
#include "app/window/library/DocumentController.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/LibraryOpening.h"
#include "app/window/library/LibraryWindowController.h"
#include "lib/fulltext/SpotlightManager.h"
#include "lib/store/LvDb.h"

#include "app/util/Alerts.h"
#include "app/util/LocalizedString.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace lv {

namespace {

SpotlightLocate::Hooks managerHooks() {
    SpotlightLocate::Hooks h;
    h.userDocumentURL = [](const QString& libraryID) { return SpotlightManager::userDocumentURL(libraryID); };
    h.deleteLibraryEntries = [](const QString& libraryID) {
        SpotlightManager::shared().deleteDocuments(libraryID, {});
    };
    h.deleteDocumentEntry = [](const QString& documentID, const QString& libraryID) {
        SpotlightManager::shared().deleteDocument(documentID, libraryID);
    };
    return h;
}

} // namespace

// Built on first use and handed out by reference, so a hook replaced by one caller stays replaced
// for the whole process until resetHooks assigns the defaults again.
SpotlightLocate::Hooks& SpotlightLocate::hooks() {
    static Hooks h = managerHooks();
    return h;
}

void SpotlightLocate::resetHooks() {
    hooks() = managerHooks();
}

// An activity that yields no document ID returns false before any look-up, so it cannot cost an
// index entry.
bool SpotlightLocate::continueUserActivity(const searchindex::SearchActivity& activity) {
    const auto id = SpotlightManager::documentID(activity);
    if (!id)
        return false;
    return locateItemForSpotlight(id->documentID, id->libraryID);
}

bool SpotlightLocate::locateItemForSpotlight(const QString& documentID, const QString& libraryID) {
    AppLog::info(QStringLiteral("[Spotlight] Locate item: ") + documentID + QStringLiteral(". Library: ") +
                 libraryID);
    // The open libraries, in window order (front first).
    QList<LibraryDocument*> open;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<LibraryWindow*>(w); window && window->controller())
            if (LibraryDocument* doc = window->controller()->document(); doc && !open.contains(doc))
                open << doc;
    // Adds documents that no library window led to; the contains check keeps one found both ways
    // from being tried twice.
    for (LibraryDocument* doc : DocumentController::shared().documents())
        if (!open.contains(doc))
            open << doc;
    for (LibraryDocument* doc : open) {
        // A closing library's store is going: a locate in it would find nothing
        // and drop a valid entry. It is opened again below, once it has closed.
        if (doc->isClosing())
            continue;
        // A document may have no database; it is passed over like one with another uuid, and the
        // search goes on.
        const auto db = doc->database();
        if (db && db->uuid() == libraryID) {
            doc->showWindows();
            finishSpotlightLocate(doc, std::nullopt, documentID, libraryID);
            return true;
        }
    }
    // An unset hook counts as a library that was not found, so its entries are removed below just
    // as for a missing package.
    const auto url = hooks().userDocumentURL ? hooks().userDocumentURL(libraryID) : std::nullopt;
    if (!url) {
        AppLog::warn(QStringLiteral("[SP] Delete invalid library: ") + libraryID);
        if (hooks().deleteLibraryEntries)
            hooks().deleteLibraryEntries(libraryID);
        return false;
    }
    // Both IDs are captured by value because the result may come after this call has returned.
    // True therefore means only that the opening was started.
    takeResult<reactive::AnyPublisher<LibraryDocument*, Error>>(
        openLibrary(*url, nullptr, true), [documentID, libraryID](LibraryDocument* const* doc, const Error* error) {
            finishSpotlightLocate(doc ? *doc : nullptr,
                                  error ? std::optional(error->localizedDescription()) : std::nullopt, documentID,
                                  libraryID);
        });
    return true;
}

// Removes an entry only when a library with a window controller reports that it cannot show the
// record. A failed opening or a missing controller returns earlier and keeps the entry, since
// neither says anything about the record.
void SpotlightLocate::finishSpotlightLocate(LibraryDocument* document, const std::optional<QString>& error,
                                            const QString& documentID, const QString& libraryID) {
    if (error)
        AppLog::error(QStringLiteral("[AppDelegate] Failed to open document for spotlight: ") + *error);
    if (!document || !document->windowController())
        return;
    if (!document->windowController()->showDocumentFromSpotlight(documentID)) {
        AppLog::warn(QStringLiteral("[SP] Delete invalid document: ") + documentID + QStringLiteral(", libraryID: ") +
                     libraryID);
        if (hooks().deleteDocumentEntry)
            hooks().deleteDocumentEntry(documentID, libraryID);
    }
}

void SpotlightLocate::deleteAllSpotlightContentAndQuit() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            w->close();
    // Stays until the application ends.
    auto* panel = new QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    panel->setObjectName(QStringLiteral("DeleteSLDataPanel"));
    // The panel does not count among the windows whose last closing ends the application.
    panel->setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(new QLabel(localizedString(QStringLiteral("Deleting library data from Spotlight...")), panel));
    panel->setWindowTitle(QString());
    AppLog::warn(QStringLiteral("[AppDelegate] Deleting all spotlight content"));
    panel->show();
    panel->raise();
    panel->activateWindow();
    // The quit is posted to the main queue, so it runs there whichever thread the completion
    // arrives on.
    SpotlightManager::shared().eraseAllData([](std::optional<SearchIndexError>) {
        dispatch::DispatchQueue::main().async([] { AppHooks::requestQuit(); });
    });
}

void SpotlightLocate::showDeleteSpotlightDataConfirmation(QMessageBox* alert, bool addCancel, QWidget* host) {
    if (!alert)
        return;
    if (addCancel) {
        QPushButton* cancel =
            alert->addButton(localizedString(QStringLiteral("action.cancel")), QMessageBox::RejectRole);
        alert->setEscapeButton(cancel);
    }
    // Without buttons, first stays null and the answer does nothing.
    const QList<QAbstractButton*> buttons = alert->buttons();
    QAbstractButton* first = buttons.isEmpty() ? nullptr : buttons.front();
    auto answer = [alert, first] {
        if (first && alert->clickedButton() == first)
            deleteAllSpotlightContentAndQuit();
    };
    // With a visible host the alert is window-modal and this call returns before the answer. The
    // flags are passed again because setParent without them would clear the window flags and embed
    // the alert in the host.
    if (host && host->window() && host->window()->isVisible()) {
        alert->setParent(host->window(), alert->windowFlags());
        alert->setWindowModality(Qt::WindowModal);
        QObject::connect(alert, &QMessageBox::finished, alert, answer);
        alert->open();
        return;
    }
    // Without a visible host, exec blocks until the alert is closed, and the answer is then read
    // directly.
    alert->exec();
    answer();
}

} // namespace lv
