#pragma once

#include "lib/ops/ItemOperationFrame.h"
#include "lib/prefs/ExportationID.h"

#include <QStringList>

namespace lv::ops {

using TextFuture = EnhancedFuture<QString, AnyError>;

// The loaded items among the ids as a bibliography file ("@bibtex", "@biblatex",
// "@csl", "@ris") or formatted by a citation style rule ("#" and its id), each
// entry under its own cite key. An unknown rule id gives the empty text; a store
// gone before the conversion fails with LvDbError::notOpened.
TextFuture exportItems(const StorePtr& store, const QStringList& items, const ExportationID& exportID);

} // namespace lv::ops
