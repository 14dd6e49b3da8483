#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace lv {

class LvDb;
class LvDbLibrary;
class SpotlightIndex;

// The desktop search upkeep, as the framework's start-up and a library's open,
// changes and close call it. The full-text layer implements it and installs it
// with the full-text factory; without one these calls do nothing.
class LvDbSpotlight {
public:
    // A working copy's stored search state, as the start-up clean-up reads it.
    struct WorkingCopyState {
        QString libraryUUID;
    };

    virtual ~LvDbSpotlight() = default;

    // Start-up: the shared document and the kind of index.
    virtual void configureMode(const QString& sharedDocumentURL, std::shared_ptr<SpotlightIndex> index) = 0;
    // The state stored in a working-copy folder; absent when it has none.
    virtual std::optional<WorkingCopyState> loadState(const QString& libraryFolder) = 0;
    // Removes every entry of the library; true once the index confirmed it
    // within the limit.
    virtual bool deleteDocuments(const QString& libraryID, std::chrono::milliseconds limit) = 0;
    // The open, before the database loads: the library's state is made.
    virtual void libraryOpening(const LvDbLibrary& library) = 0;
    // The open failed: the state made for it is dropped unwritten.
    virtual void libraryOpenFailed(const LvDbLibrary& library) = 0;
    // The open succeeded (store and listener in place): a check of the library
    // and the updates of texts that become available.
    virtual void libraryOpened(const std::shared_ptr<LvDbLibrary>& library) = 0;
    // The change listener's ids.
    virtual void documentsChanged(const std::shared_ptr<LvDbLibrary>& library, const QStringList& ids) = 0;
    // The close: no more text updates; the state is written.
    virtual void libraryClosing(const LvDbLibrary& library) = 0;

    static void install(std::shared_ptr<LvDbSpotlight> spotlight);
    static std::shared_ptr<LvDbSpotlight> installed();
};

} // namespace lv
