#pragma once

#include "platform/searchindex/SpotlightIndex.h"

#include <QString>

#include <memory>
#include <optional>

namespace lv {

class SearchableIndexImpl;

// The desktop's search index on this system: a named index in one SQLite file
// of the application-group container ("SearchIndex/<name>.sqlite"). Every
// operation runs later, in order, on the index's own queue; handlers run on
// that queue once the change is committed, so a handler must not wait for
// another operation of the same index.
class SearchableIndex final : public SpotlightIndex {
public:
    explicit SearchableIndex(const QString& name);
    // An index kept in the given file (tests, benchmarks).
    SearchableIndex(const QString& name, const QString& path);
    ~SearchableIndex() override;

    static QString defaultPath(const QString& name);

    const QString& name() const;
    QString path() const;

    void deleteAllSearchableItems(Handler completionHandler) override;
    void deleteSearchableItems(const QStringList& domainIdentifiers, Handler completionHandler) override;
    void deleteSearchableItemsWithIdentifiers(const QStringList& identifiers,
                                              Handler completionHandler) override;
    void indexSearchableItems(const std::vector<searchindex::SearchableItem>& items,
                              Handler completionHandler) override;

    // Reads, after every operation submitted before them. Expired entries are not given.
    std::optional<searchindex::SearchableItem> item(const QString& uniqueIdentifier) const;
    std::vector<searchindex::SearchableItem> items(const QString& domainIdentifier) const;
    std::vector<searchindex::SearchableItem> allItems() const;
    qint64 count() const;

private:
    std::shared_ptr<SearchableIndexImpl> impl_;
};

} // namespace lv
