/*
 * Converts a view selection to a short path string and back, and builds and recognises in-app
 * navigation URLs. The round trip loses detail: a path holds the kind and at most one id, so
 * fromPath takes author and source filters from its caller. A path it has no branch for opens all
 * items.
 */
#include "lib/store/DocumentView.h"

namespace lv {

namespace {
const QString navigationPrefix = QStringLiteral("app-navigate:");
}

QString DocumentView::Select::path() const {
    switch (kind) {
    case Kind::author:
        return QStringLiteral("/author");
    case Kind::source:
        return QStringLiteral("/source");
    // fromPath has no branch for this path or for "/blank", so saving either selection and
    // reopening it gives all items.
    case Kind::advanceSearch:
        return QStringLiteral("/advSearch");
    case Kind::group:
        return QStringLiteral("/group/") + id;
    case Kind::tag:
        return QStringLiteral("/tag/") + id;
    case Kind::notes:
        return QStringLiteral("/notes/") + id;
    case Kind::blank:
        return QStringLiteral("/blank");
    case Kind::allItems:
        return QStringLiteral("/allItems");
    case Kind::archive:
        return QStringLiteral("/archive");
    }
    return QStringLiteral("/allItems");
}

DocumentView::Select DocumentView::Select::fromPath(const QString& path, const Filter& authors,
                                                    const Filter& sources) {
    if (path.startsWith(QStringLiteral("/archive")))
        return archive();
    if (path.startsWith(QStringLiteral("/tag/")))
        return tag(QString(path).remove(QStringLiteral("/tag/")));
    if (path.startsWith(QStringLiteral("/group/")))
        return group(QString(path).remove(QStringLiteral("/group/")));
    if (path.startsWith(QStringLiteral("/author")))
        return author(authors);
    if (path.startsWith(QStringLiteral("/source")))
        return source(sources);
    if (path.startsWith(QStringLiteral("/notes")))
        return notes(QString(path).remove(QStringLiteral("/notes/")));
    return allItems();
}

// For key "k" and value "C# 1" the text ends in "attribute/k/C%23%201". A bare "#" would start a
// URL fragment and cut the value short.
std::optional<QUrl> DocumentView::navigationURL(const QString& value, const DbDocKeyConst& attribute) {
    // The query-allowed set of characters: "/" and the sub-delimiters stay as
    // they are, everything else outside the unreserved set is encoded.
    const QByteArray encoded = QUrl::toPercentEncoding(u'/' + attribute.rawValue + u'/' + value,
                                                       QByteArrayLiteral("/!$&'()*+,;=:@?"));
    QUrl url(navigationPrefix + QStringLiteral("attribute") + QString::fromLatin1(encoded), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

bool DocumentView::isNavigationURL(const QUrl& url) {
    // Tests only the scheme prefix, so a URL with something other than "attribute" after it also
    // counts.
    return url.toString(QUrl::FullyEncoded).startsWith(navigationPrefix);
}

} // namespace lv
