#include "lib/library/LvDbLibrary.h"

#include "lib/library/LvDbLibraryDetail.h"
#include "lib/library/LvDbPackage.h"
#include "lib/library/LvDbSSRBookmarks.h"
#include "lib/util/PathText.h"

namespace lv {

std::optional<QUrl> LvDbLibrary::expandAttachmentURL(const QString& path, bool checkExists) const {
    const auto full = LvDbPackage::expandAttachmentPath(userDbUrl_, path, checkExists);
    return full ? std::optional(QUrl::fromLocalFile(*full)) : std::nullopt;
}

std::optional<QUrl> LvDbLibrary::getFullAssetURL(const QString& storedPath) const {
    if (storedPath.isEmpty())
        return std::nullopt;
    const QString path = QString(storedPath).replace(u'\\', u'/');
    // The same check as for attachments: a stored path never leaves the package.
    if (isPathStartsWithFolder(path, QStringLiteral("assets")))
        return expandAttachmentURL(path, false);
    // On Linux "\" may be part of a linked file's name: its bookmark is kept
    // under the path as it was stored.
    if (path != storedPath) {
        if (auto url = resolveSSRURL(storedPath))
            return url;
    }
    return resolveSSRURL(path);
}

QString LvDbLibrary::ssrBookmarkFileURL() const {
    return ssrBookmarks_->fileURL();
}

void LvDbLibrary::storeSSRBookmark(const QUrl& url) {
    ssrBookmarks_->store(url);
}

std::optional<QUrl> LvDbLibrary::resolveSSRURL(const QString& path) const {
    return ssrBookmarks_->resolve(path);
}

QHash<QString, QUrl> LvDbLibrary::ssrBookmarkCache() const {
    return ssrBookmarks_->cache();
}

} // namespace lv
