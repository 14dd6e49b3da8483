#pragma once

#include "lib/util/LvLibLogger.h"

#include <QString>

#include <chrono>
#include <memory>

namespace lv {
class SpotlightIndex;
}

namespace lv::LvLib {

// Once at launch, before any library opens: stores the working folder and the
// framework logger, forwards the document database's warnings and errors to
// docDbLogger, sets up the desktop search index with the shared document and
// the application's own index (none: the system's), and removes stale working
// copies.
void initialize(const QString& workingDir, std::shared_ptr<LvLibLogger> logger,
                std::shared_ptr<LvLibLogger> docDbLogger, const QString& sharedDocumentURLForSSResource = {},
                std::shared_ptr<SpotlightIndex> spotlightIndex = nullptr);

// The shared document the application hands to the start-up:
// "$XDG_CONFIG_HOME/Lorvane/.lorvane_config".
QString defaultSharedDocumentURL();

// How long the clean-up waits for the search index to drop a stale library's entries.
inline constexpr std::chrono::seconds staleSpotlightDeletionLimit{30};

// Deletes working copies under workingDir/libs whose database was last modified
// more than 30 days before `now` and whose package is gone.
void removeStaleWorkingCopies(qint64 now);

// The package a working copy belongs to, as its last open recorded it.
inline const QString packageRecordName = QStringLiteral(".package");

} // namespace lv::LvLib
