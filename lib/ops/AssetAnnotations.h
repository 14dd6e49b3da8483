#pragma once

#include "lib/store/FullTextProvider.h"
#include "lib/store/LvDbStore.h"

#include <QSet>
#include <QString>

namespace lv::ops {

// The PDF annotations of the assets as the library's full-text index holds them,
// grouped by asset id (assets without any have no key), again after each change,
// delivered on the main queue. Fails at once with LvDbError::notOpened when the
// index is not open.
reactive::AnyPublisher<FullTextProvider::AnnotationMap, AnyError> annotations(const LvDbStore& store,
                                                                              const QSet<QString>& assets);

} // namespace lv::ops
