#pragma once

// Internal: how the database makes documents from stored rows.

#include "platform/docdb/Document.h"
#include "platform/docdb/JsonCodec.h"

#include <atomic>
#include <mutex>

namespace lv::docdb::detail {

struct DocumentState {
    QString id;
    QByteArray json;
    // Set when made from content about to be saved: the text is encoded on
    // first asking, as most such documents are never asked for it.
    bool encodeLater = false;
    std::once_flag encoded;
    std::shared_ptr<const BlobLoader> loader;
    std::once_flag decoded;
    // Set once `content` holds the decoded text.
    std::atomic<bool> isDecoded{false};
    Dictionary content;
    bool unreadable = false;
};

struct DocumentAccess {
    static Document make(QString id, QByteArray json, std::shared_ptr<const BlobLoader> loader) {
        Document d;
        d.d_ = std::make_shared<DocumentState>();
        d.d_->id = std::move(id);
        d.d_->json = std::move(json);
        d.d_->loader = std::move(loader);
        return d;
    }
    static const DocumentState& state(const Document& d) { return *d.d_; }
    // The stored form of a document about to be saved, its content set.
    static Document makeDecoded(const MutableDocument& saved);
};

} // namespace lv::docdb::detail
