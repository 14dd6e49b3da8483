/*
 * Keeps a blob's fields in one state object that is filled in once and then shared, as const, by
 * every copy of the blob, so copying costs a pointer and nothing can change under another holder.
 * Blobs made from bytes carry them; stored ones carry a digest and a loader that content() calls.
 */
#include "platform/docdb/Blob.h"

#include <QCryptographicHash>

namespace lv::docdb {

namespace detail {
struct BlobState {
    QByteArray content;
    bool inMemory = false;
    QString digest;
    QString contentType;
    qint64 length = 0;
    std::function<QByteArray(const QString&)> loader;
};
} // namespace detail

namespace {
// Built on first use and shared by all default blobs, so d_ is set there too and the accessors
// need no null check.
const std::shared_ptr<const detail::BlobState>& emptyBlobState() {
    static const auto state = [] {
        auto s = std::make_shared<detail::BlobState>();
        s->inMemory = true;
        // The digest of zero bytes is filled in so that Blob() equals a blob made from an empty
        // array without a content type.
        s->digest =
            QStringLiteral("sha1-") +
            QString::fromLatin1(QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha1).toBase64());
        return std::shared_ptr<const detail::BlobState>(std::move(s));
    }();
    return state;
}
} // namespace

Blob::Blob() : d_(emptyBlobState()) {}

Blob::Blob(const QByteArray& content, const QString& contentType) {
    auto s = std::make_shared<detail::BlobState>();
    s->content = content;
    s->inMemory = true;
    s->length = content.size();
    s->contentType = contentType;
    // The 20 hash bytes become 28 base64 characters, 33 with the prefix.
    s->digest = QStringLiteral("sha1-") +
                QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toBase64());
    d_ = std::move(s);
}

// digest and length are taken as given, without loading the bytes, so the caller must pass those
// of the stored content.
Blob Blob::stored(const QString& digest, qint64 length, const QString& contentType,
                  std::function<QByteArray(const QString&)> loader) {
    auto s = std::make_shared<detail::BlobState>();
    s->digest = digest;
    s->length = length;
    s->contentType = contentType;
    s->loader = std::move(loader);
    Blob b;
    b.d_ = std::move(s);
    return b;
}

const QString& Blob::contentType() const {
    return d_->contentType;
}
qint64 Blob::length() const {
    return d_->length;
}
const QString& Blob::digest() const {
    return d_->digest;
}
bool Blob::hasContentInMemory() const {
    return d_->inMemory;
}

// The flag decides, not whether content is empty: a new blob of no bytes never reaches for a
// loader. Loaded bytes are not kept, so each call on a stored blob runs the loader again.
QByteArray Blob::content() const {
    if (d_->inMemory)
        return d_->content;
    return d_->loader ? d_->loader(d_->digest) : QByteArray();
}

// Compares digests, so neither side's bytes are loaded.
bool Blob::operator==(const Blob& other) const {
    return d_->digest == other.d_->digest && d_->contentType == other.d_->contentType;
}

} // namespace lv::docdb
