#pragma once

#include "platform/searchindex/SearchableItem.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace lv {

// A failure of the search index, reported to a handler.
class SearchIndexError : public std::runtime_error {
public:
    explicit SearchIndexError(const QString& description)
        : std::runtime_error(description.toStdString()), description_(description) {}
    const QString& description() const { return description_; }

private:
    QString description_;
};

// How the framework writes the desktop search index. A handler that is given is
// called exactly once, on any thread, with no error on success; an empty
// handler is none. Calls may come from several threads and overlap.
class SpotlightIndex {
public:
    using Handler = std::function<void(std::optional<SearchIndexError>)>;

    virtual ~SpotlightIndex() = default;
    virtual void deleteAllSearchableItems(Handler completionHandler) = 0;
    virtual void deleteSearchableItems(const QStringList& domainIdentifiers, Handler completionHandler) = 0;
    virtual void deleteSearchableItemsWithIdentifiers(const QStringList& identifiers,
                                                      Handler completionHandler) = 0;
    // An entry replaces an earlier one with the same unique identifier.
    virtual void indexSearchableItems(const std::vector<searchindex::SearchableItem>& items,
                                      Handler completionHandler) = 0;
};

} // namespace lv
