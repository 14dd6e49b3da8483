/*
 * Shows attribute values in titled sections and passes the user's selections, renames and
 * deletions to callbacks of a provider. The owner calls update() with a fresh provider; the
 * coordinator gives changed data to the data source, then turns the provider's selection into
 * positions in the view. In the other direction, view events become positions, which selection()
 * turns back into keys and values for the callbacks. Two flags separate changes made by update()
 * from the user's own. The store callbacks at the top are ready-made implementations an owner can
 * put into its provider.
 */
#include "app/window/library/filter/FilterList.h"

#include "app/component/cocoa/ConfirmAlert.h"
#include "app/themes/SystemColors.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/filter/FilterListCollectionView.h"
#include "lib/ops/AttributeValueOperations.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/LocalizedCompare.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include <algorithm>

namespace lv {

// The callback holds the store weakly, so a list that is still around does not keep it alive.
// Renaming "A" to "B" arrives here as ("B", "A") and is passed on as ("A", "B"); both are strings,
// so the compiler would not notice a swap.
FilterList::DataProvider::EditValue FilterList::storeEditValue(std::weak_ptr<LvDbStore> weak) {
    return [weak](const DbDocKeyConst& key, const QString& newValue, const QString& oldValue,
                  std::function<void(bool)> completion) {
        // The lock keeps the store alive while the operation is started. If the store is gone, the
        // completion is called right away, inside this call, and not through the main queue.
        const auto store = weak.lock();
        if (!store)
            return completion(false);
        // The list hands the new value first; the store takes the old one first.
        ops::frame::onOutcome(ops::editItemAttribute(store, key, oldValue, newValue),
                              [completion](const Result<Void, AnyError>& outcome) {
                                  const bool done = outcome.isSuccess();
                                  // The completion may touch widgets, as the coordinator's does
                                  // when a rename fails, so the answer is posted to the main
                                  // queue.
                                  dispatch::DispatchQueue::main().async(
                                      [completion, done] { completion(done); });
                              });
    };
}

std::function<void(const FilterList::Selection&)>
FilterList::storeDeleteValues(std::weak_ptr<LvDbStore> weak) {
    return [weak](const Selection& values) {
        if (const auto store = weak.lock())
            ops::deleteItemAttributes(store, values);
    };
}

// A list without sections counts as empty too, and so does one whose sections all have no values.
bool FilterList::DataProvider::isEmpty() const {
    return std::all_of(data.begin(), data.end(), [](const Section& s) { return s.values.isEmpty(); });
}

std::unique_ptr<FilterListCoordinator> FilterList::DataProvider::makeCoordinator() const {
    return std::make_unique<FilterListCoordinator>();
}

FilterList::EmptyContent::EmptyContent(const QString& text, QWidget* parent)
    : QWidget(parent), label_(new QLabel(text, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 16, 8, 8);
    label_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label_->setWordWrap(true);
    QPalette p = label_->palette();
    p.setColor(QPalette::WindowText, systemColor(SystemColor::secondaryLabel));
    label_->setPalette(p);
    column->addWidget(label_, 1, Qt::AlignHCenter | Qt::AlignTop);
}

// ---------------------------------------------------------------------------

FilterListCoordinator::FilterListCoordinator() : collectionView_(new FilterListCollectionView) {
    collectionView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    collectionView_->setEditableDelegate(this);
    dataSource_ = new FilterListDataSource(collectionView_, collectionView_);
    collectionView_->setFooterProvider(
        [this](int section) { return referenceSizeForFooterInSection(section).height(); });
    // Setting a model gives a Qt view a new selection model, so this connection is made after the
    // data source has been set up for the view.
    connect(collectionView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionDidChange(); });
}

// The view may already have been deleted by a parent widget, in which case the QPointer is null.
// Otherwise the delegate and the footer callback, which both point at this object, are taken away
// first, so that the view cannot call back while it is being destroyed.
FilterListCoordinator::~FilterListCoordinator() {
    if (collectionView_) {
        collectionView_->setEditableDelegate(nullptr);
        collectionView_->setFooterProvider({});
        delete collectionView_.data();
    }
}

QWidget* FilterListCoordinator::view() const {
    return collectionView_;
}

void FilterListCoordinator::selectionDidChange() {
    // Rows moving under an update are not the user's choice.
    if (applying_)
        return;
    // The block is good for one notification and is used up here. Changes that come while sections
    // are applied return earlier and leave it as it is.
    if (blockSelectionChange_) {
        blockSelectionChange_ = false;
        return;
    }
    if (dataProvider_ && dataProvider_->selectValues)
        dataProvider_->selectValues(selection(collectionView_->selectionIndexPaths()));
}

// The new provider is stored before anything is compared, because its callbacks may differ even
// when data and selection are equal, and functions cannot be compared. Equal data skips the data
// source; equal data and selection end the update.
void FilterListCoordinator::update(const FilterList::DataProvider& provider) {
    const std::optional<FilterList::DataProvider> old = std::move(dataProvider_);
    dataProvider_ = provider;
    if (old && old->data == provider.data) {
        if (old->selection == provider.selection)
            return;
    } else {
        std::vector<CollectionSection> sections;
        sections.reserve(provider.data.size());
        for (const auto& s : provider.data)
            sections.push_back({s.id.rawValue, s.values, s.title});
        // Removing or moving rows can change the view's selection. The flag keeps those changes
        // from reaching selectValues as if the user had made them.
        applying_ = true;
        dataSource_->update(std::move(sections));
        applying_ = false;
    }

    // The provider's selection as positions; values no longer listed are left out.
    std::vector<IndexPath> paths;
    // Counts the values the provider wants selected, including those in sections that are not
    // listed. Comparing it with the positions found shows whether something was lost.
    qsizetype wanted = 0;
    for (auto it = provider.selection.cbegin(); it != provider.selection.cend(); ++it) {
        wanted += it->size();
        const auto section = std::find_if(provider.data.begin(), provider.data.end(),
                                          [&](const FilterList::Section& s) { return s.id == it.key(); });
        if (section == provider.data.end())
            continue;
        for (qsizetype i = 0; i < section->values.size(); ++i)
            if (it->contains(section->values.at(i)))
                paths.push_back({int(section - provider.data.begin()), int(i)});
    }
    // The hash yields its sections in no fixed order, while the comparison with the view's paths
    // depends on order.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    const bool complete = qsizetype(paths.size()) == wanted;
    if (collectionView_->selectionIndexPaths() == paths) {
        // Nothing changes on screen, so no notification comes: a reduced
        // selection is reported here, once.
        blockSelectionChange_ = false;
        if (!complete && dataProvider_->selectValues)
            dataProvider_->selectValues(selection(paths));
        return;
    }
    // Set before the selection, since the notification comes during the call below. A complete
    // selection is the owner's own and is not reported back. If the provider asks for A and X but
    // the list holds A, B and C, one position is found for two wanted values, so the notification
    // passes and selectValues hears of A alone.
    blockSelectionChange_ = complete;
    collectionView_->setSelectionIndexPaths(paths);
}

// Reverses the mapping made in update(). Positions that no longer exist are skipped, and a key
// gets an entry when its first value is found, so no key comes with an empty set.
FilterList::Selection FilterListCoordinator::selection(const std::vector<IndexPath>& paths) const {
    FilterList::Selection result;
    for (const IndexPath& p : paths) {
        const CollectionSection* section = dataSource_->getSafeSection(p.section, p.item);
        if (!section || p.item >= section->values.size())
            continue;
        result[DbDocKeyConst(section->id)].insert(section->values.at(p.item));
    }
    return result;
}

// Values are merged across sections: "Ann" chosen in two of them is listed once, under both
// titles. Titles are sorted by the locale's rules and values by plain string order, because sets
// and hashes would give a different order from one time to the next.
std::pair<QString, QString>
FilterListCoordinator::deleteQuestion(const FilterList::Selection& selection) const {
    QStringList titles;
    QSet<QString> values;
    for (auto it = selection.cbegin(); it != selection.cend(); ++it) {
        values.unite(*it);
        if (!dataProvider_)
            continue;
        const auto& data = dataProvider_->data;
        const auto section = std::find_if(data.begin(), data.end(),
                                          [&](const FilterList::Section& s) { return s.id == it.key(); });
        if (section != data.end() && !titles.contains(section->title))
            titles << section->title;
    }
    std::sort(titles.begin(), titles.end(),
              [](const QString& a, const QString& b) { return localizedStandardCompare(a, b) < 0; });
    QStringList sortedValues(values.begin(), values.end());
    std::sort(sortedValues.begin(), sortedValues.end());
    return {localizedFormat(localizedString(QStringLiteral("Confirm to delete selected %@ ?")),
                            {titles.join(", ")}),
            localizedFormat(localizedString(QStringLiteral(
                                "The following data will be removed from all the items: \n%@")),
                            {sortedValues.join(", ")})};
}

void FilterListCoordinator::confirmDelete(const std::vector<IndexPath>& paths) {
    // The positions become values before the question is asked. Rows may move while it is open,
    // but what gets deleted stays what the question named.
    const FilterList::Selection chosen = selection(paths);
    if (!dataProvider_ || chosen.isEmpty())
        return;
    const auto [message, informative] = deleteQuestion(chosen);
    QWidget* window = collectionView_ && collectionView_->isVisible() ? collectionView_->window() : nullptr;
    // The coordinator may be destroyed before the answer comes, so the callback holds a guarded
    // pointer and its own copy of the values.
    QPointer<FilterListCoordinator> self(this);
    showConfirmAlert(message, informative, window, [self, chosen](bool confirmed) {
        // The provider at the moment of the answer: the list may have refreshed meanwhile.
        if (!confirmed || !self || !self->dataProvider_ || !self->dataProvider_->deleteValues)
            return;
        self->dataProvider_->deleteValues(chosen);
    });
}

void FilterListCoordinator::menuEdit(IndexPath path) {
    collectionView_->editItem(path);
}

// A right click leaves the selection alone, so the clicked item may lie outside it. With three
// items selected, Delete on one of them asks about all three; on a fourth item it asks about that
// one and ignores the selection.
void FilterListCoordinator::menuDelete(IndexPath path) {
    const auto selected = collectionView_->selectionIndexPaths();
    if (std::find(selected.begin(), selected.end(), path) != selected.end())
        confirmDelete(selected);
    else
        confirmDelete({path});
}

// With three sections, index 2 gets the 8 pixels and the others nothing. The view's footer
// callback uses the height alone.
QSize FilterListCoordinator::referenceSizeForFooterInSection(int section) const {
    if (dataProvider_ && section + 1 == int(dataProvider_->data.size()))
        return {100000, 8};
    return {0, 0};
}

// Makes a new menu on each call; showMenuAt() deletes it after it hides. The actions keep the path
// the menu was opened for, whatever is selected when they run.
QMenu* FilterListCoordinator::menuForItemAt(EditableCollectionView* view, IndexPath path) {
    auto* menu = new QMenu(view);
    QAction* edit = menu->addAction(localizedString(QStringLiteral("ui.edit")));
    QAction* remove = menu->addAction(localizedString(QStringLiteral("ui.delete")));
    edit->setObjectName(QStringLiteral("menuEdit"));
    remove->setObjectName(QStringLiteral("menuDelete"));
    QPointer<FilterListCoordinator> self(this);
    connect(edit, &QAction::triggered, this, [self, path] {
        if (self)
            self->menuEdit(path);
    });
    connect(remove, &QAction::triggered, this, [self, path] {
        if (self)
            self->menuDelete(path);
    });
    return menu;
}

void FilterListCoordinator::didHighlightItemForMenuAt(EditableCollectionView*, IndexPath path) {
    collectionView_->setRowMenuHighlighting(path, true);
}

void FilterListCoordinator::didUnhighlightItemForMenuAt(EditableCollectionView*, IndexPath path) {
    collectionView_->setRowMenuHighlighting(path, false);
}

void FilterListCoordinator::didBeginEditingItemAt(EditableCollectionView*, IndexPath path, QWidget*) {
    collectionView_->setRowEditing(path, true);
}

void FilterListCoordinator::didEndEditingItemAt(EditableCollectionView*, IndexPath path,
                                                const QString& text) {
    // Comes before the early returns, so the row leaves its editing look even when the text is
    // unchanged or there is no one to rename it.
    collectionView_->setRowEditing(path, false);
    const CollectionSection* section = dataSource_->getSafeSection(path.section, path.item);
    if (!section)
        return;
    // The old value is read from the sections on display. Text equal to it ends here, so
    // confirming an untouched field does not reach the store.
    const QString old = section->values.at(path.item);
    if (text == old || !dataProvider_ || !dataProvider_->editValue)
        return;
    QPointer<FilterListCoordinator> self(this);
    dataProvider_->editValue(DbDocKeyConst(section->id), text, old, [self, path](bool done) {
        // A failed rename shows the stored value again.
        if (!done && self && self->collectionView_)
            self->collectionView_->reloadItem(path);
    });
}

} // namespace lv
