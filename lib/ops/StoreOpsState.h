#pragma once

#include "lib/text/citekey/JabrefFomatter.h"

#include <memory>

namespace lv {

class LvDbStore;

// What the item operations keep per store: the two pattern formatters (cite keys,
// names of attached files) and the holds on the store's invalidation flags. Made
// on first use and kept while the store lives.
struct StoreOpsState {
    JabrefFomatter citeKeyFormatter;
    JabrefFomatter assetNameGenerator;
    // Main thread only: writes whose invalidation the statistics and the keyword
    // list must not follow, until the flush that carries it has been sent.
    int statisticsHolds = 0;
    int keywordHolds = 0;

    static std::shared_ptr<StoreOpsState> of(const std::shared_ptr<LvDbStore>& store);
};

} // namespace lv
