#pragma once

#include "platform/searchindex/SearchableItem.h"

#include <QString>

#include <functional>
#include <optional>

class QMessageBox;
class QWidget;

namespace lv {

class LibraryDocument;

// Opening a desktop-search result (or the helper's "locate an item" request):
// the library's window comes forward, or the library opens, and the record is
// shown; entries of libraries and records that are gone are removed.
class SpotlightLocate {
public:
    // The index and package look-ups; tests replace them.
    struct Hooks {
        std::function<std::optional<QString>(const QString& libraryID)> userDocumentURL;
        std::function<void(const QString& libraryID)> deleteLibraryEntries;
        std::function<void(const QString& documentID, const QString& libraryID)> deleteDocumentEntry;
    };
    static Hooks& hooks();
    static void resetHooks();

    // True when the activity was a search result and was taken over.
    static bool continueUserActivity(const searchindex::SearchActivity& activity);
    // True when the library is open or opening; false when it cannot be found.
    static bool locateItemForSpotlight(const QString& documentID, const QString& libraryID);
    // Closes every window, shows the erase panel, erases the application's
    // desktop-search data and quits, whether the erase succeeded or not.
    static void deleteAllSpotlightContentAndQuit();
    // Asks with the caller's alert (a Cancel button added when asked); the
    // first button erases and quits.
    static void showDeleteSpotlightDataConfirmation(QMessageBox* alert, bool addCancel, QWidget* host);

    static void finishSpotlightLocate(LibraryDocument* document, const std::optional<QString>& error,
                                      const QString& documentID, const QString& libraryID);
};

} // namespace lv
