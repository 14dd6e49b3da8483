/*
 * Encodes a document's content to JSON at construction and gathers, through the sink, its blobs
 * with content in memory.
 */
#include "platform/docdb/EncodedDocument.h"

#include "platform/docdb/Document.h"
#include "platform/docdb/JsonCodec.h"

namespace lv::docdb {

EncodedDocument::EncodedDocument(const MutableDocument& document) : id_(document.id()) {
    const detail::BlobSink sink = [this](const Blob& b) { blobs_.push_back(b); };
    detail::appendJson(json_, document.toDictionary(), &sink);
}

} // namespace lv::docdb
