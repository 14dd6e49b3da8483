#pragma once

#include <libxml/parser.h>

#include <mutex>

namespace lv {

// libxml2 builds its globals on first use, without a lock, unless this ran
// first: documents, note pictures and records are read on several workers at
// once. Call it before any other libxml2 call on a thread.
inline void readyXmlParser() {
    static std::once_flag once;
    std::call_once(once, xmlInitParser);
}

} // namespace lv
