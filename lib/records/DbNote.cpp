/*
 * Builds notes in two ways: a fresh one for an item, stamped with the current time, or one read
 * from a stored dictionary, where a missing text becomes an empty string.
 */
#include "lib/records/DbNote.h"

#include "lib/records/DbAttachmentResolver.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbSupport.h"

namespace lv {

DbNote::DbNote(const QString& itemID_)
    : itemID(itemID_), modifyAt(QDateTime::fromSecsSinceEpoch(dbsupport::nowSeconds(), Qt::UTC)) {}

DbNote::DbNote(const QString& id_, const docdb::Dictionary& d, const DbAttachmentResolver& db) : id(id_) {
    itemID = d.string(u"item").value_or(QString());
    markdown = d.string(u"md").value_or(QString());
    excerpt = d.string(u"excerpt").value_or(QString());
    header = d.string(u"header").value_or(QString());
    html = d.string(u"html").value_or(QString());
    files = d.stringArray(u"files");
    if (const auto path = d.string(u"imagePath")) {
        image = db.expandAttachmentURL(*path, true);
        // The plain URL is only a fallback: a path that is empty or fails strict parsing leaves
        // the image absent.
        if (!image) {
            const QUrl url(*path, QUrl::StrictMode);
            if (url.isValid() && !path->isEmpty())
                image = url;
        }
    }
    // The stored time is in seconds, possibly with a fraction: 1.5 becomes 1500 ms.
    modifyAt = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(d.doubleValue(DbDocKeyConst::modifyTime) * 1000.0), Qt::UTC);
}

} // namespace lv
