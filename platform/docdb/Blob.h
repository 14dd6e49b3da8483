#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace lv::docdb {

namespace detail {
struct BlobState;
}

// Attached bytes inside a document. A new blob holds its bytes; a blob read
// from a database holds only its digest and loads the bytes on demand, so that
// reading a document never pulls its attachments.
class Blob {
public:
    Blob();
    explicit Blob(const QByteArray& content, const QString& contentType = {});

    const QString& contentType() const;
    qint64 length() const;
    // "sha1-" and the base64 SHA-1 of the bytes: identical bytes share storage.
    const QString& digest() const;
    // The bytes; empty when the blob's database has been closed or lost them.
    QByteArray content() const;
    // Whether the bytes are held in memory (a new blob) rather than stored.
    bool hasContentInMemory() const;

    bool operator==(const Blob& other) const;

    // Used by the database when it reads a stored blob reference.
    static Blob stored(const QString& digest, qint64 length, const QString& contentType,
                       std::function<QByteArray(const QString& digest)> loader);

private:
    std::shared_ptr<const detail::BlobState> d_;
};

} // namespace lv::docdb
