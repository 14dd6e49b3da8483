#pragma once

#include "lib/records/DbItemDocType.h"

#include <vector>

namespace lv {

// The distinct document types, most frequent first; equal counts keep the
// order in which the types first appear, so the dominant type of a mixed
// selection does not change from one call to the next.
std::vector<DbItemDocType> docTypesSortedByCount(const std::vector<DbItemDocType>& types);

} // namespace lv
