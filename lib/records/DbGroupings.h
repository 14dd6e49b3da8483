#pragma once

#include "lib/records/DbItem.h"
#include "lib/records/DbNote.h"

#include <QHash>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lv {

// The fixed keys by which library records are grouped, ordered and looked up.
// Every grouping keeps input order within a group; every ordering is the
// stable localized standard order.
class DbGroupings {
public:
    // One row of the group query: ("parent", "id"), each absent when missing
    // or not text.
    using GroupRow = std::pair<std::optional<QString>, std::optional<QString>>;

    // Parent id to child ids; a missing, empty or "-1" parent is the root "ap_rg_".
    static QHash<QString, QStringList> groupParentMap(const std::vector<GroupRow>& rows);
    // Notes by their item id.
    static QHash<QString, std::vector<DbNote>> notesByItem(const std::vector<DbNote>& notes);
    // Ids ordered by the title of their cached item; uncached ids sort as "".
    static QStringList itemIdsByTitle(const QStringList& ids,
                                      const QHash<QString, std::shared_ptr<DbItem>>* itemCache);
    // (id, title) pairs ordered by title.
    static std::vector<std::pair<QString, QString>>
    titlesSorted(std::vector<std::pair<QString, QString>> titles);

    // Any records grouped by a key function, input order kept per key.
    template <class T, class KeyFn>
    static QHash<QString, std::vector<T>> groupBy(const std::vector<T>& records, KeyFn key) {
        QHash<QString, std::vector<T>> out;
        for (const T& r : records)
            out[key(r)].push_back(r);
        return out;
    }

    // The first style whose id (or name) is the same text, canonically
    // equivalent forms counting as equal; case and blanks count.
    template <class Style>
    static const Style* firstById(const std::vector<Style>& styles, const QString& id) {
        return firstMatching(styles, id, [](const Style& s) -> const QString& { return s.id; });
    }
    template <class Style>
    static const Style* firstByName(const std::vector<Style>& styles, const QString& name) {
        return firstMatching(styles, name, [](const Style& s) -> const QString& { return s.name; });
    }

    static bool canonicallyEqual(const QString& a, const QString& b);

private:
    template <class Style, class Field>
    static const Style* firstMatching(const std::vector<Style>& styles, const QString& text, Field field) {
        for (const Style& s : styles) {
            if (canonicallyEqual(field(s), text))
                return &s;
        }
        return nullptr;
    }
};

} // namespace lv
