#pragma once

#include "app/util/Binding.h"
#include "app/window/library/itemview/table/ItemTableFilter.h"
#include "app/window/library/itemview/table/ItemTableSort.h"
#include "lib/store/DocumentView.h"
#include "lib/store/LvDbModuleData.h"
#include "platform/reactive/Cancellable.h"
#include "platform/reactive/Subjects.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QMimeData;
class QTimer;

namespace lv {

class ItemTableView;
class LvDbStore;
struct ItemTableEditScript;
struct TransientUIState;

// One tag dot of a cell: the tag's name (its tool tip) and colour.
struct ItemTableTagDot {
    QString name;
    QColor color;
};

// What one cell shows, answered per paint without building anything: texts are
// the item's own strings or cached ones.
struct ItemTableCell {
    enum class Kind { none, image, text, rating, tags };
    enum class Image { tick, empty };

    Kind kind = Kind::none;
    QString text;
    Image image = Image::empty;
    int rating = 0;
    const QList<ItemTableTagDot>* tags = nullptr;
    bool bold = false;
    bool centered = false;
};

// The item table's rows: the ids of the chosen sidebar entry's items that pass the
// table's filters, in the order of its sort descriptors, kept current as items
// change and with the table's selection mirrored in the store. Columns are the
// keys the view appended. Main thread only.
class ItemTableDataSource : public QAbstractTableModel {
    Q_OBJECT
public:
    // The pasteboard type of dragged rows.
    static const QString& internalNodeDragType(); // "app.lorvane.desktop.ItemTable.internalNodeDragType"

    explicit ItemTableDataSource(QObject* parent = nullptr);
    ~ItemTableDataSource() override;

    // Follows the store's items, filters and selection and the view's sort; the
    // rows are there when it returns.
    void bind(const std::shared_ptr<LvDbStore>& store, ItemTableView* tableView);

    // The rows: row r shows the item whose id stands at r.
    const QStringList& itemListDisplay() const { return itemListDisplay_; }
    std::shared_ptr<LvDbStore> store() const { return store_.lock(); }
    ItemTableView* tableView() const { return tableView_; }
    bool isReloadingRow() const { return isReloadingRow_; }
    // True while rows are rebuilt, reordered or reloaded: selection changes are
    // then reported once, when it ends.
    bool isUpdating() const { return updating_ > 0; }

    bool showYearOnly() const { return showYearOnly_; }
    void setShowYearOnly(bool yearOnly);
    void setTableEmptyBinding(std::optional<Binding<bool>> binding) {
        isTableEmptyBinding_ = std::move(binding);
    }
    // Run when the row list becomes empty (the owner refreshes its preview).
    void setOnEmptyList(std::function<void()> handler) { onEmptyList_ = std::move(handler); }
    // The clock of the recency filter.
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

    // ---- columns (the view appends them)
    void appendColumn(const QString& key, const QString& title);
    void removeColumn(const QString& key);
    // Renames a column (its tool tip for icon columns).
    void setColumnTitle(const QString& key, const QString& title);
    QString columnKey(int column) const {
        return column >= 0 && column < int(columns_.size()) ? columns_[size_t(column)].key : QString();
    }
    int columnOf(const QString& key) const;
    QStringList columnKeys() const;

    // ---- cells
    ItemTableCell cellView(int column, int row) const;
    // The group column's text: the group's path, cached per group.
    QString groupDisplay(const QString& groupId) const;
    // The item of a row in the snapshot the rows were made from.
    const DbItem* itemAt(int row) const;
    // The row of an id, or -1.
    int rowOf(const QString& id) const;
    // The rows of the ids shown, ascending.
    QList<int> rowsOf(const QSet<QString>& ids) const;

    // ---- updates
    // Rebuilds the rows from the filtered set and the view's sort.
    void rebuild();
    // What an item update of the store does: caches of the items (all when none
    // are named) dropped, their rows refreshed, filtered and sorted again.
    void applyInvalidation(const std::optional<QSet<QString>>& ids,
                           const std::optional<QSet<DbDocKeyConst>>& attributes, bool groupTouched);
    // Empties every per-item cache (benchmarks start cold with it).
    void dropCaches();

    // ---- selection and updates
    void selectItem(const QString& id);
    void readSelectionFromStore();
    void writeSelectionToStore();
    // The same write on the next turn of the loop, so that a click shows its
    // preview before the store's listeners run; changes until then are written
    // once. A selection another writer gives the store meanwhile wins, as it
    // would over a write made at once.
    void writeSelectionToStoreSoon();
    // A write still waiting goes out now (the window or its library closes).
    void flushSelectionWrite();
    bool isSelectionWritePending() const { return pendingWriteBase_ != nullptr; }
    void reloadItems(const std::optional<QSet<QString>>& ids,
                     const std::optional<QSet<DbDocKeyConst>>& attributes);
    void applyItemChanges(const QSet<QString>& changed, const QList<int>& columns);
    void animateRows(const QStringList& from, const QStringList& to);
    void restoreSelection(const QStringList& ids, std::optional<QPoint> scrollOrigin);
    // The shown rows in the order of the descriptors, the selection and scroll kept.
    void sortRowsAgain(const SortDescriptors& descriptors);

    // ---- filtering
    std::optional<QSet<QString>> filterIfCurrent(const QSet<QString>& items,
                                                 const ItemTableFilterValues& filter);
    QSet<QString> filterItems(const QSet<QString>& ids, const QSet<QString>& keywords,
                              std::optional<double> dayFilter, const QString& textFilter);
    // The item's lowercased texts of the searched columns, joined (see
    // ItemTableFilter::joinTextFilterValues).
    const QString& textFilterDisplayValues(const DbItem& item);
    const QString& textFilterDisplayValues(const QString& id, const DbItem& item);
    const QStringList& textFilterDisplayAttrs() const { return textFilterDisplayAttrs_; }
    // Whether every item of the rows' snapshot has its search text made (a
    // worker makes them after the rows show, so that the first typed key
    // finds them ready; keys typed meanwhile make what they need).
    bool isTextFilterPrepared() const;
    bool isTextFilterPreparing() const { return textFilterPreparationCancelled_ != nullptr; }
    qsizetype textFilterCacheSize() const { return textFilterDisplayCache_.size(); }
    ItemTableFilterValues filter() const { return filter_.value(); }

    // Edit scripts longer than this become one layout change.
    static constexpr qsizetype maxRowSignals = 64;

    // ---- QAbstractItemModel
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    // One property-list dictionary {"rowKey", "itemIdKey"} per row, in row order.
    QMimeData* mimeDataForRows(const QList<int>& rows) const;
    // Each row with a string id, in order; -1 for a row without its number.
    static QList<std::pair<int, QString>> decodeDraggedRows(const QByteArray& plist);

    // Measured by the tests and benchmarks.
    qsizetype displayCacheSize() const { return display_.size(); }
    qsizetype sortKeyColumnCount() const { return sortKeys_.columnCount(); }

signals:
    // A rebuild or an update ended (tests and the owner wait for it).
    void rowsDidUpdate();
    // An item update of the store was handled (whether or not rows changed).
    void itemsDidUpdate();

private:
    // Texts made once per item for painting: dates, counts, tag dots, each
    // held once in a pool and shared by the items that show it (none: empty).
    struct ItemDisplay {
        const QString* openAt = nullptr;
        const QString* importAt = nullptr;
        const QString* modifyAt = nullptr;
        const QString* noteCount = nullptr;
        const QString* assetCount = nullptr;
        const QList<ItemTableTagDot>* tags = nullptr;
        bool datesMade = false;
        bool tagsMade = false;
    };
    struct TextHash {
        size_t operator()(const QString& text) const { return qHash(text); }
    };
    struct Column {
        QString key;
        QString title;
    };

    void handleItemInvalidation();
    // mayNarrow: a set the rows hold all of keeps their order (a typed key).
    void showFilteredItems(const QSet<QString>& ids, const SortDescriptors& descriptors,
                           bool mayNarrow = false);
    // The rows that show the ids, in their order, with the sort's values kept in
    // step; none when an id has no row or the sort or what it reads changed.
    std::optional<QStringList> narrowedRows(const QSet<QString>& ids, const SortDescriptors& descriptors);
    SortDescriptors currentSortDescriptors() const;
    ItemSortContext sortContext() const;
    void takeSnapshot();
    ItemDisplay& displayOf(const DbItem& item) const;
    const ItemDisplay& datesOf(const DbItem& item) const;
    const QList<ItemTableTagDot>& tagDotsOf(const DbItem& item) const;
    QString dateText(double seconds) const;
    const QString* pooledText(const QString& text) const;
    static const QString& textOf(const QString* text);
    void dropItemCaches(const std::optional<QSet<QString>>& ids,
                        const std::optional<QSet<DbDocKeyConst>>& attributes);
    // The searched columns: those shown, in their order, but the excluded.
    QStringList currentTextFilterAttrs() const;
    void setTextFilterAttrs(const QStringList& attrs);
    // Every search text dropped at once (columns, year display, all items).
    void clearTextFilterCache();
    void prepareTextFilterSoon();
    void prepareTextFilter();
    void takePreparedTextFilter(quint64 generation, const std::weak_ptr<const DocumentView>& view,
                                QHash<QString, QString> prepared);
    QList<int> selectedRows() const;
    void selectRows(const QList<int>& rows, bool scrollToFirst);
    // targets, when given, are the new rows of a reordering of the same rows.
    void applyScript(const QStringList& from, const QStringList& to, const ItemTableEditScript& script,
                     const std::vector<qsizetype>* targets = nullptr);
    void endUpdate();

    QStringList itemListDisplay_;
    mutable QHash<QString, QString> groupDisplayCache_;
    QHash<QString, QString> textFilterDisplayCache_;
    QStringList textFilterDisplayAttrs_;
    // Moves on whenever the whole cache is dropped: a worker's texts made for
    // an older one are not taken.
    quint64 textFilterGeneration_ = 0;
    // Items dropped while a worker makes texts: their texts it made are old.
    std::optional<QSet<QString>> textFilterDroppedWhilePreparing_;
    // Set to stop the running worker; none when no worker runs.
    std::shared_ptr<std::atomic<bool>> textFilterPreparationCancelled_;
    // The view whose items a worker made texts for in this generation: later
    // rebuilds of it look no further (an item edited since makes its own).
    std::weak_ptr<const DocumentView> textFilterPreparedView_;
    // Starts the worker once the rows have settled (a burst of rebuilds, an import).
    QTimer* textFilterPreparationTimer_ = nullptr;
    bool textFilterWaitsForRows_ = false; // until the view paints its first rows
    // The last text filtering, so that one more typed character searches only
    // the rows the shorter text kept. Dropped whenever an item's values change.
    struct LastTextFilter {
        QSet<QString> ids;
        QSet<QString> keywords;
        std::optional<double> dayFilter;
        QStringList attrs;
        QStringList tokens;
        // The items the kept ids were read from: another view may lack some.
        std::weak_ptr<const DocumentView> view;
        QSet<QString> kept;
        // What the first text of this run of keys kept, with the search texts,
        // and where the last text's rows stand in it: the next key reads these
        // in a row, with no lookup and no copy per item.
        struct Searched {
            QString id;
            QString text;
        };
        std::shared_ptr<const std::vector<Searched>> searched;
        std::vector<qsizetype> keptAt;
    };
    std::optional<LastTextFilter> lastTextFilter_;
    std::weak_ptr<LvDbStore> store_;
    QPointer<ItemTableView> tableView_;
    bool isReloadingRow_ = false;
    std::optional<Binding<bool>> isTableEmptyBinding_;
    std::vector<reactive::AnyCancellable> cancelBag_;
    reactive::CurrentValueSubject<ItemTableFilterValues> filter_{ItemTableFilterValues{}};
    reactive::CurrentValueSubject<QSet<QString>> filteredSet_{QSet<QString>{}};
    // The selection this table last wrote, until the store's next selection
    // change: only that value coming back is the table's own echo. The store
    // sends one change per turn, so another writer's value may come instead.
    std::optional<QStringList> writtenSelection_;
    struct RowSelection {
        std::optional<QString> highlighted;
        QStringList ids; // by row, each once
    };
    RowSelection currentSelection() const;
    void writeSelection(const RowSelection& selection);
    // The store's state when the waiting write was asked for; none when no
    // write waits.
    std::shared_ptr<const TransientUIState> pendingWriteBase_;
    bool selectionWritePosted_ = false;
    std::optional<DocumentView::Select> lastDocumentSelect_;
    bool showYearOnly_ = true;

    std::vector<Column> columns_;
    // The store's document view the rows were made from, held for painting.
    std::shared_ptr<const DocumentView> snapshot_;
    std::shared_ptr<const LvDbModuleData::Tag> tags_;
    std::shared_ptr<const LvDbModuleData::Group> groups_;
    mutable QHash<QString, ItemDisplay> display_;
    // Node-based: the items' displays point at their elements.
    mutable std::unordered_set<QString, TextHash> textPool_;
    mutable std::unordered_map<QString, QList<ItemTableTagDot>, TextHash> tagDotPool_;
    ItemSortKeyCache sortKeys_;
    // What the last sort compared, row by row, kept in step with the rows.
    SortedRowValues rowValues_;
    // What the rows were last sorted by; updates since keep them in that order.
    struct RowOrder {
        SortDescriptors descriptors;
        bool showYearOnly = true;
        std::shared_ptr<const LvDbModuleData::Tag> tags;
        std::shared_ptr<const LvDbModuleData::Group> groups;
    };
    std::optional<RowOrder> rowOrder_;
    std::function<void()> onEmptyList_;
    std::function<QDateTime()> now_;
    mutable QHash<QString, int> rowIndex_; // id -> row, made on demand
    int updating_ = 0;
    bool followingRows_ = false;
};

} // namespace lv
