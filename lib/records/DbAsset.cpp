/*
 * Builds an asset record from a database dictionary, deriving both the file URL and the link flag
 * from the stored path.
 */
#include "lib/records/DbAsset.h"

#include "lib/records/DbAttachmentResolver.h"
#include "lib/util/LvLibLogger.h"

namespace lv {

DbAsset::DbAsset(const QString& id_, const docdb::Dictionary& dictionary, const DbAttachmentResolver& db)
    : id(id_) {
    name = dictionary.string(u"pathname").value_or(QString());
    const QString path = dictionary.string(u"path").value_or(QString());
    if (auto url = db.getFullAssetURL(path)) {
        fileURL = *url;
    } else {
        logWarn(QString::fromLatin1(LogPrefix::dbAsset) + QStringLiteral("Failed to generate url for: ") +
                path);
        // The separators are replaced in a copy, so "a\b.pdf" becomes "a/b.pdf" here while path
        // stays as stored for the prefix test below, which therefore accepts both.
        fileURL = QUrl::fromLocalFile(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
    }
    isLink = path.startsWith(QStringLiteral("assets/")) || path.startsWith(QStringLiteral("assets\\"));
    itemID = dictionary.string(u"item").value_or(QString());
}

} // namespace lv
