/*
 * Builds in-memory records for the annotation tests from a few literals. A test names just the
 * Anno fields it cares about, and make() turns them into an FTAnnotation; asset() gives the file
 * that such records are grouped under.
 */
#pragma once

#include "lib/records/DbAsset.h"
#include "lib/records/DbAttachmentResolver.h"
#include "lib/store/FTAnnotation.h"

#include <optional>

namespace lv::annotest {

// Asset paths become files under /library/.
class Resolver : public DbAttachmentResolver {
public:
    std::optional<QUrl> expandAttachmentURL(const QString& path, bool) const override {
        return QUrl::fromLocalFile(QStringLiteral("/library/") + path);
    }
    std::optional<QUrl> getFullAssetURL(const QString& path) const override {
        return QUrl::fromLocalFile(QStringLiteral("/library/") + path);
    }
};

inline DbAsset asset(const QString& id, const QString& fileName) {
    return DbAsset(id,
                   docdb::Dictionary{{"path", QStringLiteral("assets/") + fileName}, {"pathname", fileName}},
                   Resolver());
}

// Designated initialisers must follow the member order, so moving a field breaks callers. The
// default colour is yellow.
struct Anno {
    QString type = QStringLiteral("Highlight");
    qint64 page = 0;
    qint64 index = 0;
    std::optional<QString> user{};
    std::optional<QString> note{};
    std::optional<QString> marked{};
    DbColor color{1, 1, 0, 1};
    QString docId{};
};

inline FTAnnotation make(const Anno& a) {
    FTAnnotation f(a.type, a.page, 0, std::nullopt, a.user, QRectF(), a.note, a.marked, a.color);
    // The constructor call above takes neither value, so both are assigned afterwards.
    f.index = a.index;
    f.docId = a.docId;
    return f;
}

} // namespace lv::annotest
