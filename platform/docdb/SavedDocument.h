#pragma once

#include "platform/docdb/Document.h"

namespace lv::docdb {

// The document as saving `saved` stores it, its content already decoded: for a
// writer that keeps what it wrote instead of reading it back.
Document savedDocument(const MutableDocument& saved);

} // namespace lv::docdb
