#pragma once

// The stored encoding of documents: compact JSON text, which SQLite's JSON
// functions read for queries and expression indexes. Integers are written
// without and doubles always with a fraction or exponent, so 90 and 90.0 stay
// apart through a save and a read. A blob is written as a reference
// dictionary {"@type":"blob", "content_type", "digest", "length"}.

#include "platform/docdb/Value.h"

#include <functional>
#include <string>

namespace lv::docdb::detail {

// Receives each blob whose bytes are in memory, so they can be stored.
using BlobSink = std::function<void(const Blob&)>;
// Loads a stored blob's bytes by digest.
using BlobLoader = std::function<QByteArray(const QString&)>;

// Throws DocDbError (InvalidParameter) for a NaN or infinite number.
void appendJson(std::string& out, const Value& value, const BlobSink* sink);
void appendJson(std::string& out, const Dictionary& dictionary, const BlobSink* sink);

// False when [begin, end) is not one complete JSON value.
bool parseJson(const char* begin, const char* end, Value& out, const BlobLoader* loader);
bool parseJsonObject(const char* begin, const char* end, Dictionary& out, const BlobLoader* loader);
// Whether parseJsonObject() would decode [begin, end), found without building
// anything: a read checks what it hands on, and the caller decodes it later.
bool decodesAsObject(const char* begin, const char* end);

} // namespace lv::docdb::detail
