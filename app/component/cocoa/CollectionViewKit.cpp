#include "app/component/cocoa/CollectionViewKit.h"

#include <QDebug>
#include <QHash>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>

#include <algorithm>
#include <map>
#include <utility>

namespace lv {
namespace {

// Keys that tell repeats apart: the k-th occurrence of a value.
std::vector<int> occurrences(const auto& keys) {
    QHash<QString, int> seen;
    std::vector<int> occ;
    occ.reserve(size_t(keys.size()));
    for (const auto& k : keys)
        occ.push_back(seen[k]++);
    return occ;
}

QHash<QString, int> counts(const auto& keys) {
    QHash<QString, int> n;
    for (const auto& k : keys)
        ++n[k];
    return n;
}

// For each old value, the place of the same value among the new ones (-1:
// gone). A value that repeats is matched in order: its k-th old occurrence with
// its k-th new one. One hash pass over each list; the rest is integer work.
std::vector<int> matchValues(const QStringList& have, const QStringList& want) {
    // Equal runs at both ends match place for place (a repeat inside them is
    // still its k-th occurrence on both sides); only the middle is hashed.
    qsizetype head = 0;
    const qsizetype shorter = std::min(have.size(), want.size());
    while (head < shorter && have.at(head) == want.at(head))
        ++head;
    qsizetype tail = 0;
    while (tail < shorter - head && have.at(have.size() - 1 - tail) == want.at(want.size() - 1 - tail))
        ++tail;
    // A short common end is not worth its check: it goes with the middle.
    if (tail > 0 && (have.size() - head - tail) + (want.size() - head - tail) > tail)
        tail = 0;
    if (tail > 0) {
        // Matching the end place for place keeps the k-th-with-k-th rule only
        // for values that do not also occur in a middle.
        QSet<QString> middles;
        for (qsizetype k = head; k < have.size() - tail; ++k)
            middles.insert(have.at(k));
        for (qsizetype k = head; k < want.size() - tail; ++k)
            middles.insert(want.at(k));
        for (qsizetype k = have.size() - tail; k < have.size() && tail > 0; ++k)
            if (middles.contains(have.at(k)))
                tail = 0;
    }
    if (head > 0 || tail > 0) {
        const QStringList oldMiddle = have.mid(head, have.size() - head - tail);
        const QStringList newMiddle = want.mid(head, want.size() - head - tail);
        std::vector<int> toNew(size_t(have.size()));
        for (qsizetype k = 0; k < head; ++k)
            toNew[size_t(k)] = int(k);
        const std::vector<int> middle = oldMiddle.isEmpty() || newMiddle.isEmpty()
                                            ? std::vector<int>(size_t(oldMiddle.size()), -1)
                                            : matchValues(oldMiddle, newMiddle);
        for (size_t k = 0; k < middle.size(); ++k)
            toNew[size_t(head) + k] = middle[k] < 0 ? -1 : int(head) + middle[k];
        for (qsizetype k = 0; k < tail; ++k)
            toNew[size_t(have.size() - 1 - k)] = int(want.size() - 1 - k);
        return toNew;
    }
    QHash<QString, int> ids;
    ids.reserve(have.size());
    std::vector<int> oldId(size_t(have.size()));
    int n = 0;
    for (qsizetype k = 0; k < have.size(); ++k) {
        int& slot = ids[have.at(k)];
        if (slot == 0)
            slot = ++n;
        oldId[size_t(k)] = slot - 1;
    }
    // The new places of each value, in order (a counting sort by value).
    std::vector<int> newId(size_t(want.size()));
    std::vector<int> start(size_t(n) + 1, 0);
    for (qsizetype p = 0; p < want.size(); ++p) {
        const int id = ids.value(want.at(p), 0) - 1;
        newId[size_t(p)] = id;
        if (id >= 0)
            ++start[size_t(id) + 1];
    }
    for (size_t id = 0; id < size_t(n); ++id)
        start[id + 1] += start[id];
    std::vector<int> places(size_t(start[size_t(n)]));
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (qsizetype p = 0; p < want.size(); ++p)
        if (newId[size_t(p)] >= 0)
            places[size_t(fill[size_t(newId[size_t(p)])]++)] = int(p);
    std::vector<int> toNew(size_t(have.size()), -1);
    std::vector<int> used(size_t(n), 0);
    for (size_t k = 0; k < oldId.size(); ++k) {
        const size_t id = size_t(oldId[k]);
        const int at = start[id] + used[id]++;
        if (at < start[id + 1])
            toNew[k] = places[size_t(at)];
    }
    return toNew;
}

} // namespace

DiffingCollectionViewDataSource::DiffingCollectionViewDataSource(QAbstractItemView* collectionView,
                                                                 QObject* parent)
    : QAbstractListModel(parent), collectionView_(collectionView) {
    if (collectionView)
        collectionView->setModel(this);
}

void DiffingCollectionViewDataSource::rebuildStarts() {
    starts_.resize(sections_.size());
    int row = 0;
    for (size_t s = 0; s < sections_.size(); ++s) {
        starts_[s] = row;
        row += 1 + int(sections_[s].values.size());
    }
}

int DiffingCollectionViewDataSource::numberOfItems(int section) const {
    if (section < 0 || section >= int(sections_.size()))
        return 0;
    return int(sections_[size_t(section)].values.size());
}

int DiffingCollectionViewDataSource::headerRow(int section) const {
    if (section < 0 || section >= int(starts_.size()))
        return -1;
    return starts_[size_t(section)];
}

QModelIndex DiffingCollectionViewDataSource::indexFor(IndexPath path) const {
    if (path.item < 0 || path.item >= numberOfItems(path.section))
        return {};
    return index(starts_[size_t(path.section)] + 1 + path.item, 0);
}

DiffingCollectionViewDataSource::Located DiffingCollectionViewDataSource::locate(int row) const {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), row);
    const int section = int(it - starts_.begin()) - 1;
    return {section, row - starts_[size_t(section)] - 1};
}

std::optional<IndexPath> DiffingCollectionViewDataSource::pathFor(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this || index.row() >= rowCount())
        return std::nullopt;
    const Located at = locate(index.row());
    if (at.item < 0)
        return std::nullopt;
    return IndexPath{at.section, at.item};
}

const CollectionSection* DiffingCollectionViewDataSource::getSafeSection(int section,
                                                                         std::optional<int> itemIndex) const {
    if (section < 0 || section >= int(sections_.size())) {
        qWarning().noquote() << "[DiffingDS] Invalid section index: " + QString::number(section) +
                                    ", section count: " + QString::number(sections_.size());
        return nullptr;
    }
    const auto& s = sections_[size_t(section)];
    if (itemIndex && (*itemIndex < 0 || *itemIndex >= s.values.size())) {
        qWarning().noquote() << "[DiffingDS] Invalid item index: " + QString::number(*itemIndex) +
                                    ", item count: " + QString::number(s.values.size());
        return nullptr;
    }
    return &s;
}

std::optional<QString> DiffingCollectionViewDataSource::getSafeValue(IndexPath path) const {
    const CollectionSection* s = getSafeSection(path.section, path.item);
    if (!s)
        return std::nullopt;
    return s->values.at(path.item);
}

int DiffingCollectionViewDataSource::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || sections_.empty())
        return 0;
    return starts_.back() + 1 + int(sections_.back().values.size());
}

QVariant DiffingCollectionViewDataSource::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Located at = locate(index.row());
    switch (role) {
    case IsHeaderRole:
        return at.item < 0;
    case SectionRole:
        return at.section;
    case ItemRole:
        return at.item;
    default:
        break;
    }
    if (at.item < 0)
        return sectionHeaderData(at.section, role);
    const QString& value = sections_[size_t(at.section)].values.at(at.item);
    if (role == ValueRole)
        return value;
    return valueData({at.section, at.item}, value, role);
}

Qt::ItemFlags DiffingCollectionViewDataSource::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (locate(index.row()).item < 0)
        return Qt::ItemIsEnabled; // headers never select
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant DiffingCollectionViewDataSource::valueData(IndexPath, const QString& value, int role) const {
    return role == Qt::DisplayRole ? QVariant(value) : QVariant();
}

QVariant DiffingCollectionViewDataSource::sectionHeaderData(int section, int role) const {
    return role == Qt::DisplayRole ? QVariant(sections_[size_t(section)].title) : QVariant();
}

void DiffingCollectionViewDataSource::update(std::vector<CollectionSection> newSections) {
    if (!collectionView_)
        return;
    if (sections_.empty() || newSections.empty()) {
        beginResetModel();
        sections_ = std::move(newSections);
        rebuildStarts();
        endResetModel();
        return;
    }

    // The selection by identity, before anything moves.
    std::map<int, QStringList> selectedBySection;
    if (auto* selection = collectionView_->selectionModel()) {
        for (const QModelIndex& i : selection->selectedIndexes())
            if (auto path = pathFor(i))
                selectedBySection[path->section].append(
                    sections_[size_t(path->section)].values.at(path->item));
    }
    std::vector<std::pair<QString, QStringList>> remembered;
    for (auto& [section, values] : selectedBySection)
        remembered.emplace_back(sections_[size_t(section)].id, values);

    auto sectionIds = [](const std::vector<CollectionSection>& list) {
        QStringList ids;
        ids.reserve(qsizetype(list.size()));
        for (const auto& s : list)
            ids << s.id;
        return ids;
    };
    const QStringList newIds = sectionIds(newSections);
    const auto newIdCount = counts(newIds);
    const auto newIdOcc = occurrences(newIds);
    std::vector<int> curOcc = occurrences(sectionIds(sections_));
    std::vector<bool> survivor;

    // Sections gone, from the back so the rows ahead keep their places.
    for (int s = int(sections_.size()) - 1; s >= 0; --s) {
        const auto& sec = sections_[size_t(s)];
        if (curOcc[size_t(s)] < newIdCount.value(sec.id))
            continue;
        beginRemoveRows({}, starts_[size_t(s)], starts_[size_t(s)] + int(sec.values.size()));
        sections_.erase(sections_.begin() + s);
        curOcc.erase(curOcc.begin() + s);
        rebuildStarts();
        endRemoveRows();
    }
    survivor.assign(sections_.size(), true);

    // Sections into their new order; new ones come with their values.
    for (size_t i = 0; i < newSections.size(); ++i) {
        const QString& id = newSections[i].id;
        const int occ = newIdOcc[i];
        if (i < sections_.size() && sections_[i].id == id && curOcc[i] == occ)
            continue;
        size_t j = i + 1;
        while (j < sections_.size() && !(sections_[j].id == id && curOcc[j] == occ))
            ++j;
        if (j < sections_.size()) {
            const int first = starts_[j], last = first + int(sections_[j].values.size());
            beginMoveRows({}, first, last, {}, starts_[i]);
            std::rotate(sections_.begin() + qsizetype(i), sections_.begin() + qsizetype(j),
                        sections_.begin() + qsizetype(j) + 1);
            std::rotate(curOcc.begin() + qsizetype(i), curOcc.begin() + qsizetype(j),
                        curOcc.begin() + qsizetype(j) + 1);
            std::rotate(survivor.begin() + qsizetype(i), survivor.begin() + qsizetype(j),
                        survivor.begin() + qsizetype(j) + 1);
            rebuildStarts();
            endMoveRows();
        } else {
            const int at = i < sections_.size() ? starts_[i] : rowCount();
            beginInsertRows({}, at, at + int(newSections[i].values.size()));
            sections_.insert(sections_.begin() + qsizetype(i), newSections[i]);
            curOcc.insert(curOcc.begin() + qsizetype(i), occ);
            survivor.insert(survivor.begin() + qsizetype(i), false);
            rebuildStarts();
            endInsertRows();
        }
    }

    // Items of the surviving sections. Removals and insertions go in runs;
    // the survivors' new order is one layout change, which keeps the cost of
    // a few moves independent of how much is selected.
    std::vector<std::vector<int>> order(
        newSections.size()); // per section: new place of each survivor, in current order
    bool anyMove = false;
    for (size_t i = 0; i < newSections.size(); ++i) {
        if (!survivor[i])
            continue;
        QStringList& have = sections_[i].values;
        const std::vector<int> toNew = matchValues(have, newSections[i].values);
        for (int k = int(have.size()) - 1; k >= 0;) {
            if (toNew[size_t(k)] >= 0) {
                --k;
                continue;
            }
            int first = k;
            while (first > 0 && toNew[size_t(first - 1)] < 0)
                --first;
            const int base = starts_[i] + 1;
            beginRemoveRows({}, base + first, base + k);
            have.remove(first, k - first + 1);
            rebuildStarts();
            endRemoveRows();
            k = first - 1;
        }
        std::vector<int>& place = order[i];
        place.reserve(toNew.size());
        for (int p : toNew)
            if (p >= 0)
                place.push_back(p);
        if (!std::is_sorted(place.begin(), place.end()))
            anyMove = true;
    }
    if (anyMove) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::NoLayoutChangeHint);
        std::vector<int> rowMap(static_cast<size_t>(rowCount()));
        for (size_t r = 0; r < rowMap.size(); ++r)
            rowMap[r] = int(r);
        for (size_t i = 0; i < newSections.size(); ++i) {
            if (!survivor[i] || std::is_sorted(order[i].begin(), order[i].end()))
                continue;
            std::vector<int> byPlace(order[i].size());
            for (size_t k = 0; k < byPlace.size(); ++k)
                byPlace[k] = int(k);
            std::sort(byPlace.begin(), byPlace.end(),
                      [&](int x, int y) { return order[i][size_t(x)] < order[i][size_t(y)]; });
            QStringList& have = sections_[i].values;
            QStringList sorted;
            sorted.reserve(have.size());
            const int base = starts_[i] + 1;
            for (size_t n = 0; n < byPlace.size(); ++n) {
                sorted << have.at(byPlace[n]);
                rowMap[size_t(base + byPlace[n])] = base + int(n);
            }
            have = sorted;
        }
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& idx : from)
            to << index(rowMap[size_t(idx.row())], 0);
        changePersistentIndexList(from, to);
        emit layoutChanged({}, QAbstractItemModel::NoLayoutChangeHint);
    }

    for (size_t i = 0; i < newSections.size(); ++i) {
        if (!survivor[i])
            continue;
        const QStringList& want = newSections[i].values;
        QStringList& have = sections_[i].values;
        // Survivors now stand in the new order; the new values fill the gaps.
        std::vector<bool> kept(size_t(want.size()), false);
        for (int place : order[i])
            kept[size_t(place)] = true;
        for (qsizetype p = 0; p < want.size();) {
            if (kept[size_t(p)]) {
                ++p;
                continue;
            }
            qsizetype last = p;
            while (last + 1 < want.size() && !kept[size_t(last + 1)])
                ++last;
            const int base = starts_[i] + 1;
            beginInsertRows({}, base + int(p), base + int(last));
            for (qsizetype q = p; q <= last; ++q)
                have.insert(q, want.at(q));
            rebuildStarts();
            endInsertRows();
            p = last + 1;
        }
        sections_[i].title = newSections[i].title;
    }
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0));

    // Selected values that still exist are selected again.
    auto* selection = collectionView_ ? collectionView_->selectionModel() : nullptr;
    if (!selection)
        return;
    // Rows that kept their place through the changes are still selected.
    QSet<int> stillSelected;
    for (const QModelIndex& i : selection->selectedIndexes())
        stillSelected.insert(i.row());
    QItemSelection restore;
    std::optional<QModelIndex> firstSelected;
    for (const auto& [id, values] : remembered) {
        auto sec =
            std::find_if(sections_.begin(), sections_.end(), [&](const auto& s) { return s.id == id; });
        if (sec == sections_.end())
            continue;
        const int s = int(sec - sections_.begin());
        for (const QString& v : values) {
            const qsizetype k = sec->values.indexOf(v);
            if (k < 0)
                continue;
            const QModelIndex at = indexFor({s, int(k)});
            if (!firstSelected)
                firstSelected = at;
            if (!stillSelected.contains(at.row()))
                restore.select(at, at);
        }
    }
    if (!restore.isEmpty())
        selection->select(restore, QItemSelectionModel::Select);
    if (firstSelected) {
        // Scrolling needs every row's place: on the view's next turn, with the
        // layout it makes anyway, not a second one forced here.
        QPointer<QAbstractItemView> view = collectionView_;
        const QPersistentModelIndex first(*firstSelected);
        QMetaObject::invokeMethod(
            view,
            [view, first] {
                if (view && first.isValid())
                    view->scrollTo(first, QAbstractItemView::EnsureVisible);
            },
            Qt::QueuedConnection);
    }
}

// ---------------------------------------------------------------------------

LvCollectionView::LvCollectionView(QWidget* parent) : QListView(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust); // rows follow the width
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setItemDelegate(new SimpleCollectionHeaderView(this));
}

void LvCollectionView::setModel(QAbstractItemModel* model) {
    QListView::setModel(model);
    clickAnchor_.reset();
    watchSelection();
}

void LvCollectionView::watchSelection() {
    if (!selectionModel())
        return;
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!selectionModel()->hasSelection())
            clickAnchor_.reset();
    });
}

DiffingCollectionViewDataSource* LvCollectionView::dataSource() const {
    return qobject_cast<DiffingCollectionViewDataSource*>(model());
}

void LvCollectionView::setItemHeight(int height) {
    itemHeight_ = height;
    doItemsLayout();
}

void LvCollectionView::setHeaderHeight(int height) {
    headerHeight_ = height;
    doItemsLayout();
}

std::vector<IndexPath> LvCollectionView::selectionIndexPaths() const {
    std::vector<IndexPath> paths;
    auto* ds = dataSource();
    if (!ds || !selectionModel())
        return paths;
    for (const QModelIndex& i : selectionModel()->selectedIndexes())
        if (auto p = ds->pathFor(i))
            paths.push_back(*p);
    std::sort(paths.begin(), paths.end());
    return paths;
}

void LvCollectionView::setSelectionIndexPaths(const std::vector<IndexPath>& paths) {
    auto* ds = dataSource();
    if (!ds || !selectionModel())
        return;
    QItemSelection selection;
    for (const IndexPath& p : paths) {
        const QModelIndex i = ds->indexFor(p);
        if (i.isValid())
            selection.select(i, i);
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

std::optional<IndexPath> LvCollectionView::itemAt(const QPoint& pos) const {
    auto* ds = dataSource();
    return ds && !inPinnedHeader(pos) ? ds->pathFor(indexAt(pos)) : std::nullopt;
}

void LvCollectionView::setSectionHeadersPinToVisibleBounds(bool pinned) {
    pinHeaders_ = pinned;
    if (pinned)
        setVerticalScrollMode(ScrollPerPixel);
    viewport()->update();
}

void LvCollectionView::setPinnedHeaderBackground(const QColor& color) {
    pinnedBackground_ = color;
    viewport()->update();
}

std::optional<int> LvCollectionView::pinnedSection() const {
    auto* ds = dataSource();
    if (!pinHeaders_ || !ds || ds->numberOfSections() == 0 || headerHeight_ <= 0)
        return std::nullopt;
    const QModelIndex top = QListView::indexAt(QPoint(1, 0));
    if (!top.isValid())
        return std::nullopt;
    const int section = top.data(DiffingCollectionViewDataSource::SectionRole).toInt();
    // Its own row at the very top shows the title in place already.
    if (visualRect(ds->index(ds->headerRow(section), 0)).top() >= 0)
        return std::nullopt;
    return section;
}

QRect LvCollectionView::pinnedHeaderRect() const {
    const auto section = pinnedSection();
    if (!section)
        return {};
    auto* ds = dataSource();
    int top = 0;
    // The next title pushes the pinned one out as it arrives.
    if (const QModelIndex next = ds->index(ds->headerRow(*section + 1), 0); next.isValid())
        top = std::min(0, visualRect(next).top() - headerHeight_);
    return {0, top, viewport()->width(), headerHeight_};
}

QModelIndex LvCollectionView::indexAt(const QPoint& point) const {
    if (pinHeaders_) {
        if (const auto section = pinnedSection(); section && pinnedHeaderRect().contains(point))
            return model()->index(dataSource()->headerRow(*section), 0);
    }
    return QListView::indexAt(point);
}

bool LvCollectionView::inPinnedHeader(const QPoint& pos) const {
    return pinHeaders_ && pinnedHeaderRect().contains(pos);
}

void LvCollectionView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    const auto section = pinnedSection();
    if (!section)
        return;
    const QRect rect = pinnedHeaderRect();
    if (rect.bottom() < 0)
        return;
    auto* ds = dataSource();
    QPainter painter(viewport());
    painter.fillRect(rect, pinnedBackground_.isValid() ? pinnedBackground_
                                                       : palette().color(viewport()->backgroundRole()));
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = rect;
    itemDelegate()->paint(&painter, option, ds->index(ds->headerRow(*section), 0));
}

void LvCollectionView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    // Scrolling moves the painted pixels, the pinned title with them: paint it all again.
    if (pinHeaders_)
        viewport()->update();
}

void LvCollectionView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (inPinnedHeader(event->position().toPoint())) {
        event->accept();
        return;
    }
    QListView::mouseDoubleClickEvent(event);
}

void LvCollectionView::mouseMoveEvent(QMouseEvent* event) {
    // A drag from a row does not select what lies under the pinned title.
    if ((event->buttons() & Qt::LeftButton) && inPinnedHeader(event->position().toPoint())) {
        event->accept();
        return;
    }
    QListView::mouseMoveEvent(event);
}

void LvCollectionView::mousePressEvent(QMouseEvent* event) {
    // A pinned title is a header: clicks on it select nothing.
    pressedPinnedHeader_ = inPinnedHeader(event->position().toPoint());
    if (pressedPinnedHeader_) {
        event->accept();
        return;
    }
    const auto mode = selectionMode();
    auto* ds = dataSource();
    if (!ds || (mode != ExtendedSelection && mode != MultiSelection))
        return QListView::mousePressEvent(event);
    const auto clicked = itemAt(event->position().toPoint());
    if (!clicked)
        return QListView::mousePressEvent(event);
    const auto mods = event->modifiers();
    if (mods & Qt::ShiftModifier) {
        if (!clickAnchor_)
            return QListView::mousePressEvent(event);
        IndexPath cur = std::min(*clickAnchor_, *clicked);
        const IndexPath end = std::max(*clickAnchor_, *clicked);
        std::vector<IndexPath> range;
        const int n = ds->numberOfSections();
        while (cur.section < n) {
            if (cur.item >= ds->numberOfItems(cur.section)) {
                cur = {cur.section + 1, 0};
                continue;
            }
            range.push_back(cur);
            if (cur == end)
                break;
            ++cur.item;
        }
        setSelectionIndexPaths(range);
        selectionModel()->setCurrentIndex(ds->indexFor(*clicked), QItemSelectionModel::NoUpdate);
        return;
    }
    if (!(mods & Qt::ControlModifier)) {
        const QModelIndex at = ds->indexFor(*clicked);
        if (selectionModel()->isSelected(at)) {
            setSelectionIndexPaths({*clicked});
            selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
            return;
        }
    }
    QListView::mousePressEvent(event);
}

void LvCollectionView::mouseReleaseEvent(QMouseEvent* event) {
    if (std::exchange(pressedPinnedHeader_, false)) {
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
    if (event->modifiers() & Qt::ShiftModifier)
        return;
    if (auto at = itemAt(event->position().toPoint()))
        clickAnchor_ = at;
}

std::optional<IndexPath> LvCollectionView::currentForKeys() const {
    auto paths = selectionIndexPaths();
    if (paths.empty())
        return std::nullopt;
    return paths.front();
}

void LvCollectionView::selectPreviousItem() {
    auto* ds = dataSource();
    if (!ds || ds->numberOfSections() == 0)
        return;
    const int n = ds->numberOfSections();
    const IndexPath cur = currentForKeys().value_or(IndexPath{0, 0});
    std::optional<IndexPath> target;
    if (cur.item >= 1) {
        target = IndexPath{cur.section, cur.item - 1};
    } else {
        for (int step = 1; step <= n && !target; ++step) {
            const int s = ((cur.section - step) % n + n) % n;
            if (ds->numberOfItems(s) > 0)
                target = IndexPath{s, ds->numberOfItems(s) - 1};
        }
    }
    if (!target)
        return;
    setSelectionIndexPaths({*target});
    scrollSelectionToVisible(*target);
}

void LvCollectionView::selectNextItem() {
    auto* ds = dataSource();
    if (!ds || ds->numberOfSections() == 0)
        return;
    const int n = ds->numberOfSections();
    const IndexPath cur = currentForKeys().value_or(IndexPath{n - 1, ds->numberOfItems(n - 1)});
    std::optional<IndexPath> target;
    if (cur.item + 1 < ds->numberOfItems(cur.section)) {
        target = IndexPath{cur.section, cur.item + 1};
    } else {
        for (int step = 1; step <= n && !target; ++step) {
            const int s = (cur.section + step) % n;
            if (ds->numberOfItems(s) > 0)
                target = IndexPath{s, 0};
        }
    }
    if (!target)
        return;
    setSelectionIndexPaths({*target});
    scrollSelectionToVisible(*target);
}

void LvCollectionView::scrollSelectionToVisible(IndexPath path) {
    auto* ds = dataSource();
    if (!ds)
        return;
    const QModelIndex at = ds->indexFor(path);
    if (!at.isValid())
        return;
    selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    scrollTo(at, QAbstractItemView::EnsureVisible);
    if (!pinHeaders_)
        return;
    // An item that lands under the pinned title moves down to just below it.
    const int top = visualRect(at).top();
    if (top < headerHeight_ && pinnedSection())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + top - headerHeight_);
}

// ---------------------------------------------------------------------------

SimpleCollectionHeaderView::SimpleCollectionHeaderView(LvCollectionView* view)
    : QStyledItemDelegate(view), view_(view) {}

QSize SimpleCollectionHeaderView::sizeHint(const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const {
    const bool header = index.data(DiffingCollectionViewDataSource::IsHeaderRole).toBool();
    const int height = view_ ? (header ? view_->headerHeight() : view_->itemHeight()) : option.rect.height();
    // Rows span the visible width: no sideways scrolling for long titles.
    return {view_ ? view_->viewport()->width() : option.rect.width(), height};
}

void SimpleCollectionHeaderView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    if (!index.data(DiffingCollectionViewDataSource::IsHeaderRole).toBool())
        return QStyledItemDelegate::paint(painter, option, index);
    if (option.rect.height() <= 0)
        return;
    painter->save();
    paintHeader(painter, option.rect, index.data(Qt::DisplayRole).toString());
    painter->restore();
}

void SimpleCollectionHeaderView::paintHeader(QPainter* painter, const QRect& rect,
                                             const QString& title) const {
    if (background_.alpha() > 0)
        painter->fillRect(rect, background_);
    const QString text = painter->fontMetrics().elidedText(title, Qt::ElideRight, rect.width());
    painter->drawText(rect, Qt::AlignCenter, text);
}

void PopoverCollectionHeaderView::paintHeader(QPainter* painter, const QRect& rect,
                                              const QString& title) const {
    if (background_.alpha() > 0)
        painter->fillRect(rect, background_);
    QFont font = painter->font();
    font.setPointSizeF(12);
    font.setWeight(QFont::Medium);
    painter->setFont(font);
    QColor tertiary = view_ ? view_->palette().color(QPalette::Text) : QColor(Qt::black);
    tertiary.setAlphaF(0.26f);
    painter->setPen(tertiary);
    const QRect inner = rect.adjusted(8, 0, -8, 0);
    painter->drawText(inner, Qt::AlignCenter,
                      QFontMetrics(font).elidedText(title, Qt::ElideRight, inner.width()));
}

} // namespace lv
