#pragma once

#include "lib/prefs/LocalPreference.h"
#include "lib/prefs/UserPreference.h"
#include "lib/records/DbAsset.h"
#include "lib/records/DbColor.h"
#include "lib/records/DbDocKeyConst.h"
#include "lib/records/DbDocTypeConst.h"
#include "lib/records/DbNote.h"
#include "lib/store/DocumentView.h"
#include "lib/store/FTAnnotation.h"
#include "lib/store/FTContent.h"
#include "lib/store/InvalidateContextModule.h"
#include "lib/store/ItemStatistics.h"
#include "lib/store/ItemTitleKeys.h"
#include "lib/store/LvDb.h"
#include "lib/store/LvDbModuleData.h"
#include "lib/store/Store.h"
#include "lib/store/TransientUIState.h"
#include "lib/util/NamedCancellableBag.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace lv {

namespace sqlite {
class Connection;
using Database = Connection;
} // namespace sqlite
class FullTextProvider;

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

    // ---- groups
    // Hangs the groups into their parents' lists, asks the smart-group engine for
    // the items of smart groups, numbers the tree and sets the module.
    void loadGroups(const QList<DbGroup>& groups, docdb::Database db);
    // Follows the smart-group engine's changes; once, on the main thread.
    void setupGroupModule();
    // Numbers the groups reachable from id in pre-order from n; the next free number.
    static int reindexGroups(QHash<QString, DbGroup>& payload, const QString& id, int n);
    // The group, then its descendants level by level, from the stored parents.
    static QStringList computeGroupHierarchy(const QString& id, const docdb::Database& db);
    EnhancedFuture<QString, AnyError> addGroup(const QString& name, const QString& rule,
                                               const std::optional<QString>& parentId);
    EnhancedFuture<Void, AnyError> deleteGroup(const QString& id);
    EnhancedFuture<Void, AnyError> updateGroup(const QString& id, const std::optional<QString>& name,
                                               const std::optional<QString>& rule);
    // A move under the group itself or one of its descendants is refused with
    // LvDbError::invalidArgument("parentId").
    EnhancedFuture<Void, AnyError> moveGroup(const QString& id, const std::optional<QString>& toParent,
                                             int index);

    // ---- document view and selection
    EnhancedFuture<Void, AnyError> setDocumentViewSelect(const DocumentView::Select& select);
    // Resolves the selection on the calling thread, writes the document view and
    // renews the dependency subscription. Throws the query's error, writing nothing.
    // withTitleKeys: the items loaded come with their title keys (titleKeys).
    void resolveDocumentViewSelect(const DocumentView::Select& select, const docdb::Database& db,
                                   bool withTitleKeys = false);
    void subscribeDocumentViewDependencies(const DocumentView::Select& select);
    void restoreDocumentViewSelect();
    // The local preferences with the current selection and filters written in.
    LocalPreference persistDocumentViewSelect(LocalPreference local) const;
    // Stores persistDocumentViewSelect() in the localPreference module.
    void persistDocumentViewSelect();
    void setupDocumentViewModule();
    // Follows an "app-navigate:" link of item text. Main thread.
    void handleNavigationURL(const QUrl& url);

    // ---- item cache
    EnhancedFuture<Void, AnyError> setPartialItemAttributes(const QSet<DbDocKeyConst>& keys);
    // Stores the keys without the basic ones ("source" standing for the three
    // source keys); the keys not stored before.
    QSet<DbDocKeyConst> updatePartialItemAttributes(const QSet<DbDocKeyConst>& keys);
    // Loads the item views the cache lacks; whether any id was left to load.
    // titleKeys, when given, is handed each item loaded.
    bool loadDocumentViewItems(const QSet<QString>& ids, QHash<QString, std::shared_ptr<const DbItem>>& cache,
                               const docdb::Database& db, ItemTitleKeys::Maker* titleKeys = nullptr) const;
    // Loads these ids, none of them in the cache; whether there was any.
    bool loadMissingDocumentViewItems(const QStringList& missing,
                                      QHash<QString, std::shared_ptr<const DbItem>>& cache,
                                      const docdb::Database& db,
                                      ItemTitleKeys::Maker* titleKeys = nullptr) const;
    void reloadDocumentViewItems(const QSet<QString>& ids);
    static QHash<QString, int> countDocumentsByProperty(const docdb::Database& db,
                                                        const DbDocKeyConst& property,
                                                        const DbDocTypeConst& kind);

    // ---- transient interface state
    void setSelectedItems(const QStringList& ids);
    void setSelectedItems(const QSet<QString>& ids) { setSelectedItems(QStringList(ids.begin(), ids.end())); }
    void setupSelectionModule();
    void fetchKeywords();

    // ---- notes
    // The notes of one item, newest first; itemID "" for notes without an item.
    struct GroupedNotes {
        QString itemID;
        QString itemTitle;
        QList<DbNote> notes;
    };
    // Notes without an item or of a live item; 0 when the query fails.
    static int calcNoteCount(const docdb::Database& db);
    // The saved note's id: a new one when the id names no note.
    EnhancedFuture<QString, AnyError> saveNote(const QString& id, const QString& content,
                                               const QDateTime& mtime, const QString& toItem,
                                               const QList<QUrl>& attachments);
    EnhancedFuture<Void, AnyError> deleteNotes(const QStringList& ids);
    // Deletes the listed files inside the package that the note no longer links.
    void removeUnusedAttachments(const QList<QUrl>& attachments, const QString& forNote);
    QList<GroupedNotes> allNotes();
    QList<GroupedNotes> notesOfItems(const QStringList& itemIDs);
    QList<DbNote> notesByIDs(const QStringList& ids) const;
    std::optional<DbNote> noteByID(const QString& id) const;

    struct SourcePosition {
        int line = 0;
        int column = 0;
    };
    // Ticks or clears one task-list box in the note's Markdown and stored HTML.
    EnhancedFuture<Void, AnyError> updateNoteCheckbox(const QString& noteID, bool checked,
                                                      SourcePosition start, SourcePosition end);

    // ---- tags
    EnhancedFuture<QString, AnyError> addTag(const QString& name, const DbColor& color, int index);
    EnhancedFuture<Void, AnyError> updateTag(const QString& id, const std::optional<QString>& name,
                                             const std::optional<DbColor>& color);
    EnhancedFuture<Void, AnyError> deleteTag(const QString& id);
    EnhancedFuture<Void, AnyError> arrangeTags(const QStringList& ids);

    // ---- statistics
    void initItemStatistics();
    void setupStatisticsModule();
    // The distinct values of the keys among the live items. Throws the query's error.
    static QHash<DbDocKeyConst, QSet<QString>> queryAttributeValues(const QSet<DbDocKeyConst>& keys,
                                                                    const docdb::Database& db);
    void updateStatisticsValues(const QSet<DbDocKeyConst>& keys, bool force);
    void computeDominantDocTypes(const docdb::Database& db);
    QHash<DbDocKeyConst, DbItemDocTypePair>
    dominantDocTypeOfAttributes(const QList<DbItemDocType>& types) const;
    void updateTypeInterestedAttributes(const QSet<DbDocKeyConst>& base);
    void scheduleStatisticsRefresh(const QList<DbDocKeyConst>& keys, bool withDocTypes);

    // ---- full-text search
    using FullTextMatches = std::pair<std::vector<FTContent>, std::vector<FTAnnotation>>;
    // Matching documents and annotations, again whenever the index changes;
    // delivered on the main queue.
    reactive::AnyPublisher<FullTextMatches, AnyError> searchFullText(const QString& pattern);
    static std::vector<FTContent> fetchDocumentMatches(sqlite::Database& db, const QString& pattern,
                                                       const FullTextProvider& provider);
    static std::vector<FTAnnotation> fetchAnnotationMatches(sqlite::Database& db, const QString& pattern,
                                                            const FullTextProvider& provider);

    // Called when spotlightEnabled or spotlightForNotes changes after start-up; the
    // system-search indexer installs it.
    static void setSpotlightCheckScheduler(std::function<void(const std::shared_ptr<LvDb>&)> scheduler);
    // The asset module's set-up, run last at start-up on the main thread; the
    // library operations install it.
    static void setAssetModuleSetup(std::function<void(LvDbStore&)> setup);

    NamedCancellableBag& cancelBag() { return cancelBag_; }
    // Expires when the store begins to go: handlers installed from outside hold
    // the store through it, as the store's own do.
    std::weak_ptr<LvDbStore* const> lifeToken() const { return alive_; }

    // Working state shared by the library operations.
    QSet<DbDocKeyConst> partialItemAttributes;
    QHash<DbDocKeyConst, QSet<QString>> lastSelectedAuthors;
    QHash<DbDocKeyConst, QSet<QString>> lastSelectedSources;
    QSet<DbDocKeyConst> typeInterestedAttributes;
    QSet<DbDocKeyConst> valueInterestedAttributes;
    std::atomic<bool> statisticsIgnoreItemInvalidation{false};
    std::atomic<bool> keywordUpdateIgnoreItemInvalidation{false};
    std::atomic<bool> assetUpdateIgnoreItemInvalidation{false};
    // Each item's attached files in display order; items without files have no
    // entry. Main thread only: the asset operations read it, and the store drops
    // an item's entry as it records a change of its files, before anyone hears it.
    QHash<QString, QList<DbAsset>> assetsCache;

private:
    struct MergeWindows;

    void setupInvalidateContext();
    void setupSpotlightFollowUp();
    // Handlers and jobs hold the store through this token, not the store itself;
    // it dies first when the store goes.
    using Life = std::weak_ptr<LvDbStore* const>;
    Life life() const { return alive_; }

    void refreshSmartGroups(const QSet<QString>& ids, docdb::Database db);
    void followGroupChange(const LvDbModuleData::Group& old, const LvDbModuleData::Group& now,
                           const QString& id);
    void followTagChange(const QList<DbTag>& old, const QList<DbTag>& now, const QString& id);
    void followStatisticsChange(const QHash<DbDocKeyConst, QSet<QString>>& old,
                                const QHash<DbDocKeyConst, QSet<QString>>& now,
                                const DocumentView::Select::Filter& filter, DocumentView::Select::Kind kind);
    void resolveNow(const DocumentView::Select& select);
    void refreshDocumentViewCache();
    void followTableShowKeyword();
    void pruneSelectedItems(const QSet<QString>& items);
    void refreshKeywordsAfterItemChange();
    // The selection's type counts (TransientUIState::selectedDocTypes), on the main thread.
    struct SelectedTypeChange {
        QString id;
        std::optional<DbItemDocType> before; // none: not in the item views
        std::optional<DbItemDocType> after;
    };
    void recountSelectedDocTypes();
    void countLoadedSelectedItems();
    void followSelectedTypeChanges(const QList<SelectedTypeChange>& changes);
    QString itemTitleForSorting(const QString& id) const;
    // Deletes, in the background, the files inside the package that neither the
    // used paths nor any note's stored "files" name.
    void removeAttachments(const QList<QUrl>& files, const QSet<QString>& usedPaths, const QString& noteId);
    QHash<QString, GroupedNotes> groupedNotes(const docdb::Expression& where);

    std::shared_ptr<LvDbStore* const> alive_;
    // Guards the statistics' interest sets, read by refresh jobs.
    mutable std::mutex statisticsMutex_;

    std::shared_ptr<LvDb> database_;
    QString localPrefURL_;
    // The file failed to read at start: it is never written over.
    bool localPrefUnreadable_ = false;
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
    // Selected ids the item views do not hold, so uncounted; the selection as a
    // set, built once a changed item must be found in it. Main thread only.
    QSet<QString> selectionUncounted_;
    std::optional<QSet<QString>> selectionIndex_;
};

} // namespace lv
