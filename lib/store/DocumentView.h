#pragma once

#include "lib/records/DbDocKeyConst.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace lv {

class DbItem;
class ItemTitleKeys;

// What the item area of a library window shows: the sidebar selection, the ids of
// the items it stands for, and the item views loaded so far.
struct DocumentView {
    struct Select {
        enum class Kind { author, source, advanceSearch, group, tag, notes, blank, allItems, archive };
        using Filter = QHash<DbDocKeyConst, QSet<QString>>;

        static Select author(Filter filter) { return Select(Kind::author, std::move(filter)); }
        static Select source(Filter filter) { return Select(Kind::source, std::move(filter)); }
        static Select advanceSearch(QString rule, std::optional<QString> groupID) {
            Select s(Kind::advanceSearch);
            s.rule = std::move(rule);
            s.groupID = std::move(groupID);
            return s;
        }
        static Select group(QString id) { return Select(Kind::group, {}, std::move(id)); }
        static Select tag(QString id) { return Select(Kind::tag, {}, std::move(id)); }
        static Select notes(QString id) { return Select(Kind::notes, {}, std::move(id)); }
        static Select blank() { return Select(Kind::blank); }
        static Select allItems() { return Select(Kind::allItems); }
        static Select archive() { return Select(Kind::archive); }

        Kind kind = Kind::blank;
        Filter filter;                  // author, source
        QString rule;                   // advanceSearch
        std::optional<QString> groupID; // advanceSearch
        QString id;                     // group, tag, notes

        // The same case with equal payloads.
        friend bool operator==(const Select&, const Select&) = default;

        // The form kept in the local preferences ("/group/<id>", "/author", ...):
        // no filter, no rule.
        QString path() const;
        // The selection a saved path opens; filters come from the remembered ones.
        static Select fromPath(const QString& path, const Filter& authors, const Filter& sources);

    private:
        explicit Select(Kind k, Filter f = {}, QString i = {})
            : kind(k), filter(std::move(f)), id(std::move(i)) {}
    };

    // "app-navigate:attribute" with "/<key>/<value>" percent-encoded; none when
    // that makes no URL.
    static std::optional<QUrl> navigationURL(const QString& value, const DbDocKeyConst& attribute);
    static bool isNavigationURL(const QUrl& url);

    Select select = Select::blank();
    QSet<QString> items;
    QHash<QString, std::shared_ptr<const DbItem>> itemCache;
    // The title keys of the items this view's resolution loaded, when the
    // table's saved sort reads titles.
    std::shared_ptr<ItemTitleKeys> titleKeys;
};

} // namespace lv
