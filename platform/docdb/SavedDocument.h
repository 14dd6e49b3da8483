#pragma once

#include "platform/docdb/Document.h"

namespace lv::docdb {

// The document as saving `saved` stores it, its content already decoded: for a
// writer that keeps what it wrote instead of reading it back.
Document savedDocument(const MutableDocument& saved);
// The same, kept as its stored text and not decoded, as a read gives it: for a
// writer that keeps many (an import's new items, whose views read a few fields
// from the text; decoded, they held several times as much). Blobs in it are
// not loaded.
Document storedDocument(const MutableDocument& saved);

} // namespace lv::docdb
