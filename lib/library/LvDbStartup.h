#pragma once

#include "lib/util/LvLibLogger.h"

#include <QString>

#include <memory>

namespace lv::LvLib {

// Once at launch, before any library opens: stores the working folder and the
// framework logger, forwards the document database's warnings and errors to
// docDbLogger, and removes stale working copies.
void initialize(const QString& workingDir, std::shared_ptr<LvLibLogger> logger,
                std::shared_ptr<LvLibLogger> docDbLogger);

// Deletes working copies under workingDir/libs whose database was last modified
// more than 30 days before `now` and whose package is gone.
void removeStaleWorkingCopies(qint64 now);

// The package a working copy belongs to, as its last open recorded it.
inline const QString packageRecordName = QStringLiteral(".package");

} // namespace lv::LvLib
