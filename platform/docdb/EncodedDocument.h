#pragma once

#include "platform/docdb/Blob.h"

#include <QString>

#include <string>
#include <vector>

namespace lv::docdb {

class MutableDocument;

namespace detail {
class DatabaseImpl;
}

// A document in its stored encoding, made before it is saved. Encoding needs no
// database, so many documents can be encoded side by side and outside the batch
// that saves them; the batch then only writes.
class EncodedDocument {
public:
    // Throws DocDbError (InvalidParameter) for a NaN or infinite number.
    explicit EncodedDocument(const MutableDocument& document);

    const QString& id() const { return id_; }

private:
    friend class detail::DatabaseImpl;
    QString id_;
    std::string json_;
    std::vector<Blob> blobs_;
};

} // namespace lv::docdb
