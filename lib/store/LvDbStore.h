#pragma once

#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbDocTypeConst.h"
#include "lib/prefs/LocalPreference.h"
#include "lib/prefs/UserPreference.h"
#include "lib/store/DocumentView.h"
#include "lib/store/InvalidateContextModule.h"
#include "lib/store/ItemStatistics.h"
#include "lib/store/LvDb.h"
#include "lib/store/LvDbModuleData.h"
#include "lib/store/Store.h"
#include "lib/store/TransientUIState.h"
#include "lib/util/NamedCancellableBag.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lv {

// The observable store of one open library, created by its LvDb while it opens.
// Every module is set from any thread and signals on the main thread.
class LvDbStore final : public Store {
public:
    // Reads the library under one access lease. Throws LvDbError::notOpened when
    // the library is not open, and the document database's error when the archive
    // or item query fails.
    explicit LvDbStore(std::shared_ptr<LvDb> database);
    // Writes the local preferences (with the selected items) to localPrefURL().
    ~LvDbStore() override;

    Module<LocalPreference>& localPreference() const { return *localPreference_; }
    Module<std::shared_ptr<UserPreference>>& userPreference() const { return *userPreference_; }
    Module<LvDbModuleData::Item>& item() const { return *item_; }
    Module<LvDbModuleData::Archive>& archive() const { return *archive_; }
    Module<LvDbModuleData::Tag>& tag() const { return *tag_; }
    Module<LvDbModuleData::Group>& group() const { return *group_; }
    Module<LvDbModuleData::Note>& note() const { return *note_; }
    Module<LvDbModuleData::Asset>& asset() const { return *asset_; }
    Module<DocumentView>& documentView() const { return *documentView_; }
    Module<ItemStatistics>& statistics() const { return *statistics_; }
    Module<TransientUIState>& transientUIState() const { return *transientUIState_; }
    Module<InvalidateContextModule>& invalidateContext() const { return *invalidateContext_; }

    const std::shared_ptr<LvDb>& database() const { return database_; }
    const QString& localPrefURL() const { return localPrefURL_; }

    // The record kind of a document; absent for an unknown id, and while the
    // library closes or cannot be read.
    std::optional<DbDocTypeConst> documentType(const QString& id) const;

    // Record what a write changed. Writes of one kind between two signals of the
    // invalidation module merge into one record; absent sets mean "all", and a given
    // but empty item or key set records nothing.
    void invalidateItems(const std::optional<QSet<QString>>& ids,
                         const std::optional<QSet<DbDocKeyConst>>& attributes);
    void invalidateItems(const std::optional<QSet<QString>>& ids, const DbDocKeyConst& attribute);
    void invalidateNotes(const QList<QString>& ids);
    // The ids of the assets whose records changed (the keys of a rename result).
    void invalidateAssets(const QList<QString>& assetIds);

    // Called when spotlightEnabled or spotlightForNotes changes after start-up; the
    // system-search indexer installs it.
    static void setSpotlightCheckScheduler(std::function<void(const std::shared_ptr<LvDb>&)> scheduler);

    // Working state shared by the library operations.
    QSet<DbDocKeyConst> partialItemAttributes;
    QHash<DbDocKeyConst, QSet<QString>> lastSelectedAuthors;
    QHash<DbDocKeyConst, QSet<QString>> lastSelectedSources;
    QSet<DbDocKeyConst> typeInterestedAttributes;
    QSet<DbDocKeyConst> valueInterestedAttributes;
    std::atomic<bool> statisticsIgnoreItemInvalidation{false};
    std::atomic<bool> keywordUpdateIgnoreItemInvalidation{false};
    std::atomic<bool> assetUpdateIgnoreItemInvalidation{false};

private:
    struct MergeWindows;

    void setupInvalidateContext();
    void setupSpotlightFollowUp();

    std::shared_ptr<LvDb> database_;
    QString localPrefURL_;
    std::shared_ptr<MergeWindows> merging_;
    NamedCancellableBag cancelBag_;

    std::shared_ptr<Module<LocalPreference>> localPreference_;
    std::shared_ptr<Module<std::shared_ptr<UserPreference>>> userPreference_;
    std::shared_ptr<Module<LvDbModuleData::Item>> item_;
    std::shared_ptr<Module<LvDbModuleData::Archive>> archive_;
    std::shared_ptr<Module<LvDbModuleData::Tag>> tag_;
    std::shared_ptr<Module<LvDbModuleData::Group>> group_;
    std::shared_ptr<Module<LvDbModuleData::Note>> note_;
    std::shared_ptr<Module<LvDbModuleData::Asset>> asset_;
    std::shared_ptr<Module<DocumentView>> documentView_;
    std::shared_ptr<Module<ItemStatistics>> statistics_;
    std::shared_ptr<Module<TransientUIState>> transientUIState_;
    std::shared_ptr<Module<InvalidateContextModule>> invalidateContext_;
};

} // namespace lv
