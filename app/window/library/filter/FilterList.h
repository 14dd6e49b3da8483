#pragma once

#include "app/window/library/filter/FilterListCollectionView.h"
#include "lib/records/DbDocKeyConst.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class QLabel;

namespace lv {

class FilterListCoordinator;
class LvDbStore;

// A list of attribute values in titled sections: the owner rebuilds a provider
// on every refresh, and hears selections, renames and deletions through its callbacks.
struct FilterList {
    using Selection = QHash<DbDocKeyConst, QSet<QString>>;

    struct Section {
        DbDocKeyConst id; // the attribute key; the section's identity
        QString title;
        QStringList values; // shown in this order
        friend bool operator==(const Section&, const Section&) = default;
    };

    struct DataProvider {
        using Coordinator = FilterListCoordinator;
        // Renames `oldValue` to `newValue` in every item; the completion tells whether it did.
        using EditValue = std::function<void(const DbDocKeyConst& key, const QString& newValue,
                                             const QString& oldValue, std::function<void(bool)> completion)>;

        std::vector<Section> data;
        Selection selection;
        EditValue editValue;
        std::function<void(const Selection&)> deleteValues;
        std::function<void(const Selection&)> selectValues;

        bool isEmpty() const;
        std::unique_ptr<FilterListCoordinator> makeCoordinator() const;
    };

    // Callbacks that change every item of the store: a rename from the old value to
    // the new one, answered on the main queue, and a deletion nobody waits for.
    // Without the store a rename answers false and a deletion does nothing.
    static DataProvider::EditValue storeEditValue(std::weak_ptr<LvDbStore> store);
    static std::function<void(const Selection&)> storeDeleteValues(std::weak_ptr<LvDbStore> store);

    // The owner's text, in the secondary colour at the top of the list's place.
    class EmptyContent : public QWidget {
    public:
        explicit EmptyContent(const QString& text, QWidget* parent = nullptr);
        QLabel* label() const { return label_; }

    private:
        QLabel* label_;
    };
};

// Keeps a filter list's collection view in step with the provider: data changes
// as row differences, the provider's selection mirrored without being reported
// back, and the user's selections, renames and deletions sent to its callbacks.
class FilterListCoordinator final : public QObject, public EditableCollectionViewDelegate {
    Q_OBJECT
public:
    FilterListCoordinator();
    ~FilterListCoordinator() override;

    QWidget* view() const;
    FilterListCollectionView* collectionView() const { return collectionView_; }
    FilterListDataSource* dataSource() const { return dataSource_; }
    const std::optional<FilterList::DataProvider>& dataProvider() const { return dataProvider_; }
    bool blockSelectionChange() const { return blockSelectionChange_; }

    void update(const FilterList::DataProvider& provider);
    FilterList::Selection selection(const std::vector<IndexPath>& paths) const;
    // Asks, then deletes the values at the paths through the provider.
    void confirmDelete(const std::vector<IndexPath>& paths);
    // The question confirmDelete() asks: message and informative text.
    std::pair<QString, QString> deleteQuestion(const FilterList::Selection& selection) const;

    // The context menu's commands.
    void menuEdit(IndexPath path);
    void menuDelete(IndexPath path);
    // The gap under a section: only the last one has a footer.
    QSize referenceSizeForFooterInSection(int section) const;

    QMenu* menuForItemAt(EditableCollectionView* view, IndexPath path) override;
    void didHighlightItemForMenuAt(EditableCollectionView* view, IndexPath path) override;
    void didUnhighlightItemForMenuAt(EditableCollectionView* view, IndexPath path) override;
    void didBeginEditingItemAt(EditableCollectionView* view, IndexPath path, QWidget* fieldEditor) override;
    void didEndEditingItemAt(EditableCollectionView* view, IndexPath path, const QString& text) override;

private:
    void selectionDidChange();

    std::optional<FilterList::DataProvider> dataProvider_;
    QPointer<FilterListCollectionView> collectionView_;
    FilterListDataSource* dataSource_ = nullptr;
    bool blockSelectionChange_ = false;
    bool applying_ = false; // the data source is applying sections
};

} // namespace lv
