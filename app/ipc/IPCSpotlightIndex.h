#pragma once

#include "platform/searchindex/SpotlightIndex.h"

namespace lv {

// A search index that forwards every call to the helper login item, which
// writes the desktop's index: each call is one request over the helper
// connection of IPCMainServer::shared(), waiting there until the helper is
// connected. The handler gets the helper's error or none, on the connection's
// result queue; without a server it gets an error at once.
class IPCSpotlightIndex final : public SpotlightIndex {
public:
    void deleteAllSearchableItems(Handler completionHandler) override;
    void deleteSearchableItems(const QStringList& domainIdentifiers, Handler completionHandler) override;
    void deleteSearchableItemsWithIdentifiers(const QStringList& identifiers, Handler completionHandler) override;
    void indexSearchableItems(const std::vector<searchindex::SearchableItem>& items,
                              Handler completionHandler) override;
};

} // namespace lv
