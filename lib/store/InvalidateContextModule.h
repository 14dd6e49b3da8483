#pragma once

#include "lib/records/DbDocKeyConst.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace lv {

// What the last writes changed, per record kind, so that views reload only that.
// Each record describes one change: a new record never equals the one before it,
// even when the same ids changed again. For items, an absent set means "all".
struct InvalidateContextModule {
    // Unique per record: clock ticks can repeat, a stamp cannot.
    class Stamp {
    public:
        Stamp();
        friend bool operator==(const Stamp&, const Stamp&) = default;

    private:
        std::uint64_t serial_;
    };

    struct Items {
        Items() : items(QSet<QString>()), attributes(QSet<DbDocKeyConst>()) {}
        Items(std::optional<QSet<QString>> items, std::optional<QSet<DbDocKeyConst>> attributes)
            : items(std::move(items)), attributes(std::move(attributes)) {}

        std::optional<QSet<QString>> items;
        std::optional<QSet<DbDocKeyConst>> attributes;
        Stamp timestampe;

        friend bool operator==(const Items&, const Items&) = default;
    };

    struct Assets {
        QSet<QString> assets;
        Stamp timestampe;
        friend bool operator==(const Assets&, const Assets&) = default;
    };

    struct Notes {
        QSet<QString> notes;
        Stamp timestampe;
        friend bool operator==(const Notes&, const Notes&) = default;
    };

    Items lastUpdatedItems;
    Assets lastUpdatedAssets;
    Notes lastUpdatedNotes;

    friend bool operator==(const InvalidateContextModule&, const InvalidateContextModule&) = default;

    bool shouldInvalidateItem(const QString& id) const;
    bool shouldInvalidateItems(const QList<QString>& ids) const;
    bool shouldInvalidateItems(const QSet<QString>& ids) const;
    QSet<QString> itemsNeedInvalidation(const QSet<QString>& ids) const;
    bool shouldInvalidateItemAttribute(const DbDocKeyConst& key) const;
    bool shouldInvalidateItemAttributes(const QList<DbDocKeyConst>& keys) const;
    bool shouldInvalidateAsset(const QString& id) const;
    bool shouldInvalidateNote(const QString& id) const;
};

} // namespace lv
