#pragma once

#include "lib/text/citekey/JabrefFomatter.h"

#include <QHash>
#include <QString>

#include <functional>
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
    // Main thread only: running addAssets calls per item; an item leaves the
    // asset module's adding set with the last of its calls.
    QHash<QString, int> addingAssetCalls;

    static std::shared_ptr<StoreOpsState> of(const std::shared_ptr<LvDbStore>& store);

    // Runs `release` on the main queue after the store's invalidation module has
    // sent its next change signal: a flag raised now then covers the record
    // written next. On the main thread.
    static void afterNextInvalidationSignal(const std::shared_ptr<LvDbStore>& store,
                                            std::function<void(const std::shared_ptr<LvDbStore>&)> release);
};

} // namespace lv
