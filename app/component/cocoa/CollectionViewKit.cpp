/*
 * Shows sections of string values in a list view as one flat run of rows, a header row ahead of
 * the items of its section. The data source turns a new list of sections into row removals, moves
 * and insertions, so the view keeps its place, and then selects the same values again. starts_
 * ties rows to sections and has to be rebuilt inside each row change, before the end call lets
 * listeners read the model. The view works in section and item pairs, adds range selection and
 * draws a pinned title over the rows; the delegates size and paint rows and titles alike.
 */
#include "app/component/cocoa/CollectionViewKit.h"

#include "app/component/cocoa/PinnedHeaderEvents.h"

#include <QDebug>
#include <QHash>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>

#include <algorithm>
#include <climits>
#include <array>
#include <cstdint>
#include <map>
#include <utility>

namespace lv {
namespace {

// Keys that tell repeats apart: the k-th occurrence of a value.
std::vector<int> occurrences(const auto& keys) {
    // A key not seen yet starts at zero, so a, b, a gives 0, 0, 1.
    QHash<QString, int> seen;
    std::vector<int> occ;
    occ.reserve(size_t(keys.size()));
    for (const auto& k : keys)
        occ.push_back(seen[k]++);
    return occ;
}

// Read together with occurrences: an old section whose occurrence number is not below the new
// count of its id has no partner and goes.
QHash<QString, int> counts(const auto& keys) {
    QHash<QString, int> n;
    for (const auto& k : keys)
        ++n[k];
    return n;
}

// For each old value, the place of the same value among the new ones (-1:
// gone). A value that repeats is matched in order: its k-th old occurrence with
// its k-th new one.
//
// Both lists are walked side by side: equal values in step match at once, and
// a value met on one side only waits in a queue for its equal on the other.
// Whatever the order of the walk, each value's waiting occurrences are matched
// first in, first out, which is exactly the k-th-with-k-th rule; the order
// only decides how few wait. Lists that differ in a few places therefore cost
// one comparison a value, and a hash only for the few that wait.
class ValueMatcher {
public:
    // The lists are held by reference and must outlive the matcher. Links and results start at -1,
    // which stands for no next entry and no match.
    ValueMatcher(const QStringList& have, const QStringList& want)
        : have_(have), want_(want), toNew_(size_t(have.size()), -1), nextOld_(size_t(have.size()), -1),
          nextNew_(size_t(want.size()), -1) {}

    // Have a, b, c and want b, c, a: b is found one step ahead in the old list, so the old a
    // waits, b and c match in step, and the new a then takes the waiting one. The result is 2, 0,
    // 1. The result vector is moved out at the end, so a matcher serves one run.
    std::vector<int> run() {
        const qsizetype n = have_.size(), m = want_.size();
        qsizetype i = 0, j = 0;
        while (i < n && j < m) {
            const QString& a = have_.at(i);
            const QString& b = want_.at(j);
            if (same(a, b)) {
                // Nothing waits on either side: a pair in step is matched as it stands.
                if (waitingCount_ == 0) {
                    toNew_[size_t(i)] = int(j);
                    ++i;
                    ++j;
                    continue;
                }
                // While other values wait, a pair in step may be matched directly if neither
                // filter counts its key. Otherwise an earlier equal may be waiting and has to go
                // first: with an old a waiting from place 0, the pair's old a queues behind it and
                // the new a goes to place 0.
                const uint32_t key = quickKey(a);
                if (filterOld_[key] == 0 && filterNew_[key] == 0)
                    toNew_[size_t(i)] = int(j);
                else {
                    takeOld(i, key);
                    takeNew(j, key);
                }
                ++i;
                ++j;
                continue;
            }
            // An element whose equal waits on the other side goes first.
            const uint32_t keyA = quickKey(a), keyB = quickKey(b);
            if (filterNew_[keyA] > 0 && waiting(pendingNew_, a)) {
                takeOld(i++, keyA);
                continue;
            }
            if (filterOld_[keyB] > 0 && waiting(pendingOld_, b)) {
                takeNew(j++, keyB);
                continue;
            }
            // A short run inserted or removed: the side that has it steps over it.
            const int skip = lookAhead(i, j);
            // The old value turns up later among the new ones, so the new value in front of it is
            // the extra one. Have a, b and want x, a, b: x waits, then a and b match in step as 1
            // and 2.
            if (skip > 0) {
                takeNew(j++, keyB);
                continue;
            }
            if (skip < 0) {
                takeOld(i++, keyA);
                continue;
            }
            // No equal close by: both values wait, and both sides move on, so the loop makes
            // progress on each turn.
            takeOld(i++, keyA);
            takeNew(j++, keyB);
        }
        // The rest of the longer list still goes through the queues, since its values may equal
        // ones that wait from the other side. What is left waiting after this has no match: such
        // an old value keeps its -1.
        for (; i < n; ++i)
            takeOld(i, quickKey(have_.at(i)));
        for (; j < m; ++j)
            takeNew(j, quickKey(want_.at(j)));
        return std::move(toNew_);
    }

private:
    // Has to be a power of two, since quickKey cuts its result down with filterSize - 1 as a mask.
    static constexpr uint32_t filterSize = 1024;
    // A first in, first out chain of list places. The links are kept in nextOld_ or nextNew_, so a
    // waiting repeat needs no allocation of its own; -1 in both fields means empty.
    struct Queue {
        int head = -1;
        int tail = -1;
    };

    // A cheap stand-in for a hash, from the length and three units; values
    // that share it are told apart by the tables behind the filters.
    static uint32_t quickKey(const QString& v) {
        // Equal strings give equal keys, so a filter count of zero proves that no equal value
        // waits. A count above zero may come from another string and calls for a look in the hash.
        // Empty strings return early because they have no unit to read.
        const qsizetype n = v.size();
        if (n == 0)
            return 0;
        const QChar* d = v.constData();
        uint32_t h = uint32_t(n) * 0x9E3779B1u;
        h ^= d[0].unicode() + (h << 6) + (h >> 2);
        h ^= d[n / 2].unicode() + (h << 6) + (h >> 2);
        h ^= d[n - 1].unicode() + (h << 6) + (h >> 2);
        return (h ^ (h >> 15)) & (filterSize - 1);
    }

    // Values handed on from one list to the next share their text: equal
    // without reading it.
    static bool same(const QString& a, const QString& b) {
        return a.size() == b.size() && (a.constData() == b.constData() || a == b);
    }

    // An emptied queue stays in the hash with head -1, so finding the entry is not enough.
    static bool waiting(const QHash<QString, Queue>& pending, const QString& v) {
        const auto it = pending.constFind(v);
        return it != pending.cend() && it->head >= 0;
    }

    // 1: the old value comes a little later among the new ones; -1: the new
    // value comes a little later among the old ones; 0: neither.
    int lookAhead(qsizetype i, qsizetype j) const {
        // The nearest equal wins, and at the same distance the new list is tried first. An equal
        // more than 8 places away is not seen here; both values then wait in the queues, which
        // costs more but leads to the same matches.
        constexpr qsizetype window = 8;
        for (qsizetype d = 1; d <= window; ++d) {
            if (j + d < want_.size() && same(have_.at(i), want_.at(j + d)))
                return 1;
            if (i + d < have_.size() && same(want_.at(j), have_.at(i + d)))
                return -1;
        }
        return 0;
    }

    // Takes the oldest waiting place of the value, or -1 if none waits. The tail is cleared with
    // the last entry, so that the next push sets a new head and does not link to a place already
    // handed out.
    static int pop(QHash<QString, Queue>& pending, const QString& v, std::vector<int>& next) {
        const auto it = pending.find(v);
        if (it == pending.end() || it->head < 0)
            return -1;
        const int front = it->head;
        it->head = next[size_t(front)];
        if (it->head < 0)
            it->tail = -1;
        return front;
    }

    // A place is pushed at most once, so its own link is still -1 and marks the end of the chain.
    static void push(QHash<QString, Queue>& pending, const QString& v, int at, std::vector<int>& next) {
        Queue& q = pending[v];
        if (q.tail >= 0)
            next[size_t(q.tail)] = at;
        else
            q.head = at;
        q.tail = at;
    }

    // Pairs the old value with the oldest equal new one that waits, or queues it. A value joins a
    // queue just when the other side has no equal waiting, so equal values never wait on both
    // sides at once. The filter and the waiting count have to change together with the queue, or
    // run() would take its short cuts wrongly.
    void takeOld(qsizetype i, uint32_t key) {
        const QString& v = have_.at(i);
        if (filterNew_[key] > 0) {
            if (const int j = pop(pendingNew_, v, nextNew_); j >= 0) {
                --filterNew_[key];
                --waitingCount_;
                toNew_[size_t(i)] = j;
                return;
            }
        }
        push(pendingOld_, v, int(i), nextOld_);
        ++filterOld_[key];
        ++waitingCount_;
    }

    // The mirror of takeOld. The result is still written at the old value's place, because toNew_
    // is indexed by the old list.
    void takeNew(qsizetype j, uint32_t key) {
        const QString& v = want_.at(j);
        if (filterOld_[key] > 0) {
            if (const int i = pop(pendingOld_, v, nextOld_); i >= 0) {
                --filterOld_[key];
                --waitingCount_;
                toNew_[size_t(i)] = int(j);
                return;
            }
        }
        push(pendingNew_, v, int(j), nextNew_);
        ++filterNew_[key];
        ++waitingCount_;
    }

    const QStringList& have_;
    const QStringList& want_;
    std::vector<int> toNew_;
    std::vector<int> nextOld_, nextNew_;
    QHash<QString, Queue> pendingOld_, pendingNew_;
    // Number of waiting values per quick key, one table a side; together they add up to
    // waitingCount_.
    std::array<uint32_t, filterSize> filterOld_{}, filterNew_{};
    qsizetype waitingCount_ = 0; // values queued on either side
};

std::vector<int> matchValues(const QStringList& have, const QStringList& want) {
    return ValueMatcher(have, want).run();
}

} // namespace

DiffingCollectionViewDataSource::DiffingCollectionViewDataSource(QAbstractItemView* collectionView,
                                                                 QObject* parent)
    : QAbstractListModel(parent), collectionView_(collectionView) {
    if (collectionView)
        collectionView->setModel(this);
}

// Two sections with 3 and 2 values start at rows 0 and 4: a header row and the values take 4 rows
// in the first. An empty section still takes its header row.
void DiffingCollectionViewDataSource::rebuildStarts() {
    starts_.resize(sections_.size());
    int row = 0;
    for (size_t s = 0; s < sections_.size(); ++s) {
        starts_[s] = row;
        row += 1 + int(sections_[s].values.size());
    }
}

// A section out of range counts as empty, which lets indexFor turn down a bad path with one test.
int DiffingCollectionViewDataSource::numberOfItems(int section) const {
    if (section < 0 || section >= int(sections_.size()))
        return 0;
    return int(sections_[size_t(section)].values.size());
}

// Gives -1 past the last section. The pinned title asks for the section after its own and gets an
// invalid index from that.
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

// Finds the last section that starts at or before the row. With starts 0 and 4, row 2 is section
// 0, item 1, and row 4 is section 1, item -1, which marks a header. The row must lie within the
// model; callers test that first.
DiffingCollectionViewDataSource::Located DiffingCollectionViewDataSource::locate(int row) const {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), row);
    const int section = int(it - starts_.begin()) - 1;
    return {section, row - starts_[size_t(section)] - 1};
}

// Header rows have no path, and neither has an index of another model, so callers can pass
// whatever index the view gives them.
std::optional<IndexPath> DiffingCollectionViewDataSource::pathFor(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this || index.row() >= rowCount())
        return std::nullopt;
    const Located at = locate(index.row());
    if (at.item < 0)
        return std::nullopt;
    return IndexPath{at.section, at.item};
}

// Logs a bad index and returns null. The pointer leads into sections_ and is good until the next
// update changes them.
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

// Rows have no children, so a valid parent counts none. The total comes from the last start:
// starts 0 and 4 with 2 values in the last section give 4 + 1 + 2 = 7.
int DiffingCollectionViewDataSource::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || sections_.empty())
        return 0;
    return starts_.back() + 1 + int(sections_.back().values.size());
}

QVariant DiffingCollectionViewDataSource::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Located at = locate(index.row());
    // The three structural roles are answered for headers and items alike, since the view and its
    // delegate use them to tell the two apart. On a header the other roles, ValueRole among them,
    // go to sectionHeaderData.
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

// Works in a fixed order: remember the selection, remove and place sections, then remove, reorder
// and insert items, and last restore the selection. Later steps rely on earlier ones: sections_[i]
// and newSections[i] must be the same section before their items are compared. The rows change in
// brackets, so sections_ and starts_ are true to each other whenever listeners are told.
void DiffingCollectionViewDataSource::update(std::vector<CollectionSection> newSections) {
    if (!collectionView_)
        return;
    // To or from nothing there are no rows to carry over, so a reset does. It returns before the
    // selection is remembered, and nothing is selected afterwards.
    if (sections_.empty() || newSections.empty()) {
        beginResetModel();
        sections_ = std::move(newSections);
        rebuildStarts();
        endResetModel();
        return;
    }
    if (sections_ == newSections) {
        // Nothing moves: only the titles may be new.
        for (size_t i = 0; i < sections_.size(); ++i)
            sections_[i].title = newSections[i].title;
        // Both lists have sections here, so there is at least one header row and the range is
        // valid.
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0));
        return;
    }

    // The selection by identity, before anything moves: the selected item
    // numbers of each section, and their values under the section's id.
    QItemSelectionModel* selection = collectionView_->selectionModel();
    // Indexed by the old section numbers; origin leads back to them once the sections have moved.
    std::vector<std::vector<int>> selectedItems(sections_.size());
    if (selection) {
        for (const QModelIndex& i : selection->selectedIndexes())
            if (auto path = pathFor(i))
                selectedItems[size_t(path->section)].push_back(path->item);
    }
    // A second record by id and value, for a selected value whose own row does not survive but
    // which is still in the new list.
    std::vector<std::pair<QString, QStringList>> remembered;
    for (size_t s = 0; s < selectedItems.size(); ++s) {
        if (selectedItems[s].empty())
            continue;
        std::sort(selectedItems[s].begin(), selectedItems[s].end());
        QStringList values;
        for (int item : selectedItems[s])
            values << sections_[s].values.at(item);
        remembered.emplace_back(sections_[s].id, values);
    }
    // Every selected row would be a persistent index for Qt to move at each
    // row change; the selection sits out the changes and comes back after.
    if (selection && !remembered.empty()) {
        // With its signals blocked, the selection looks unchanged to listeners. The view's own
        // handler would otherwise see an empty selection and drop the click anchor at this point.
        const QSignalBlocker quiet(selection);
        selection->clearSelection();
    }

    auto sectionIds = [](const std::vector<CollectionSection>& list) {
        QStringList ids;
        ids.reserve(qsizetype(list.size()));
        for (const auto& s : list)
            ids << s.id;
        return ids;
    };
    const QStringList newIds = sectionIds(newSections);
    // Ids may repeat, so a section is known by its id together with its occurrence number. curOcc
    // is moved along with sections_ from here on and is not counted again.
    const auto newIdCount = counts(newIds);
    const auto newIdOcc = occurrences(newIds);
    std::vector<int> curOcc = occurrences(sectionIds(sections_));
    // Where each section came from: its place before the update, -1 when new.
    std::vector<int> origin(sections_.size());
    for (size_t s = 0; s < origin.size(); ++s)
        origin[s] = int(s);

    // Sections gone, from the back so the rows ahead keep their places.
    for (int s = int(sections_.size()) - 1; s >= 0; --s) {
        const auto& sec = sections_[size_t(s)];
        // Old ids a, a, b against a single new a: the first a has occurrence 0, below the count of
        // 1, and stays. The second has 1 and goes, as does b, whose count is 0.
        if (curOcc[size_t(s)] < newIdCount.value(sec.id))
            continue;
        // The range takes in the header: a section with 3 values that starts at row 4 removes rows
        // 4 to 7.
        beginRemoveRows({}, starts_[size_t(s)], starts_[size_t(s)] + int(sec.values.size()));
        sections_.erase(sections_.begin() + s);
        curOcc.erase(curOcc.begin() + s);
        origin.erase(origin.begin() + s);
        rebuildStarts();
        endRemoveRows();
    }

    // Sections into their new order; new ones come with their values.
    for (size_t i = 0; i < newSections.size(); ++i) {
        const QString& id = newSections[i].id;
        const int occ = newIdOcc[i];
        // Sections ahead of i are settled, so a partner that is not in place already can just be
        // further back.
        if (i < sections_.size() && sections_[i].id == id && curOcc[i] == occ)
            continue;
        size_t j = i + 1;
        while (j < sections_.size() && !(sections_[j].id == id && curOcc[j] == occ))
            ++j;
        if (j < sections_.size()) {
            const int first = starts_[j], last = first + int(sections_[j].values.size());
            // The target lies ahead of the moved rows because j is greater than i, so it is a
            // valid move. The rotation takes one section forward and shifts those between back by
            // one: A, B, C with i 0 and j 2 becomes C, A, B. The parallel lists have to turn the
            // same way.
            beginMoveRows({}, first, last, {}, starts_[i]);
            const auto at = qsizetype(i), from = qsizetype(j);
            std::rotate(sections_.begin() + at, sections_.begin() + from, sections_.begin() + from + 1);
            std::rotate(curOcc.begin() + at, curOcc.begin() + from, curOcc.begin() + from + 1);
            std::rotate(origin.begin() + at, origin.begin() + from, origin.begin() + from + 1);
            rebuildStarts();
            endMoveRows();
        } else {
            // Past the last section the new rows go at the end. The section arrives with its
            // header and values in one insertion, and its origin of -1 makes the item steps below
            // pass over it.
            const int at = i < sections_.size() ? starts_[i] : rowCount();
            beginInsertRows({}, at, at + int(newSections[i].values.size()));
            sections_.insert(sections_.begin() + qsizetype(i), newSections[i]);
            curOcc.insert(curOcc.begin() + qsizetype(i), occ);
            origin.insert(origin.begin() + qsizetype(i), -1);
            rebuildStarts();
            endInsertRows();
        }
    }

    // Items of the surviving sections. Removals and insertions go in runs;
    // the survivors' new order is one layout change.
    std::vector<std::vector<int>> toNew(newSections.size()); // per section: old item -> new place
    std::vector<std::vector<int>> order(newSections.size()); // per section: new place of each survivor, in current order
    bool anyMove = false;
    for (size_t i = 0; i < newSections.size(); ++i) {
        if (origin[i] < 0)
            continue;
        QStringList& have = sections_[i].values;
        // Matched against the old values before rows go, so toNew stays indexed by old item
        // numbers. The selection is carried over by these numbers at the end.
        toNew[i] = matchValues(have, newSections[i].values);
        const std::vector<int>& map = toNew[i];
        const auto survivors = std::count_if(map.begin(), map.end(), [](int p) { return p >= 0; });
        // Values removed or added: they are copied once, with room for the new
        // ones, here; not by the first removal and again by the first insertion.
        const qsizetype room = std::max(have.size(), newSections[i].values.size());
        if ((survivors < have.size() || survivors < newSections[i].values.size()) &&
            (!have.isDetached() || have.capacity() < room)) {
            QStringList owned;
            owned.reserve(room);
            owned.append(have);
            have = std::move(owned);
        }
        for (int k = int(have.size()) - 1; k >= 0;) {
            if (map[size_t(k)] >= 0) {
                --k;
                continue;
            }
            // Runs are taken from the back, so the map still fits the items ahead of them. A map
            // of 0, -1, -1, 1 keeps the last item and then removes items 1 and 2 in one step.
            int first = k;
            while (first > 0 && map[size_t(first - 1)] < 0)
                --first;
            const int base = starts_[i] + 1;
            beginRemoveRows({}, base + first, base + k);
            have.remove(first, k - first + 1);
            rebuildStarts();
            endRemoveRows();
            k = first - 1;
        }
        // A rising list of places means that the survivors already stand in the right order. One
        // section out of order is enough to need the layout change.
        std::vector<int>& place = order[i];
        place.reserve(map.size());
        for (int p : map)
            if (p >= 0)
                place.push_back(p);
        if (!std::is_sorted(place.begin(), place.end()))
            anyMove = true;
    }
    if (anyMove) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::NoLayoutChangeHint);
        // Read after the announcement, since listeners may create persistent indexes in answer to
        // it.
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to = from;
        for (size_t i = 0; i < newSections.size(); ++i) {
            if (origin[i] < 0 || std::is_sorted(order[i].begin(), order[i].end()))
                continue;
            // The survivors' new places are distinct: their ranks come from one pass.
            const std::vector<int>& place = order[i];
            // The places turned round: survivors bound for places 2 and 0 of 3 give 1, -1, 0.
            // Walking that list puts the second survivor at rank 0 and the first at rank 1; the
            // gap at place 1 is filled by an insertion later.
            std::vector<int> byPlace(newSections[i].values.size(), -1);
            for (size_t k = 0; k < place.size(); ++k)
                byPlace[size_t(place[k])] = int(k);
            QStringList& have = sections_[i].values;
            QStringList sorted;
            sorted.reserve(std::max(have.size(), newSections[i].values.size()));
            std::vector<int> rankOf(place.size());
            // Moved, not copied: no reference count changes hands.
            QString* values = have.data();
            for (int k : byPlace) {
                if (k < 0)
                    continue;
                rankOf[size_t(k)] = int(sorted.size());
                sorted.append(std::move(values[k]));
            }
            have = std::move(sorted);
            const int base = starts_[i] + 1;
            // Goes by rows within this section's survivors: a header comes out as -1 and other
            // sections fall outside the range, so their indexes stay as they are.
            for (qsizetype n = 0; n < from.size(); ++n) {
                const int row = from[n].row() - base;
                if (row >= 0 && row < int(rankOf.size()))
                    to[n] = index(base + rankOf[size_t(row)], 0);
            }
        }
        if (!from.isEmpty())
            changePersistentIndexList(from, to);
        emit layoutChanged({}, QAbstractItemModel::NoLayoutChangeHint);
    }

    for (size_t i = 0; i < newSections.size(); ++i) {
        if (origin[i] < 0)
            continue;
        const QStringList& want = newSections[i].values;
        QStringList& have = sections_[i].values;
        // Survivors now stand in the new order; the new values fill the gaps.
        if (qsizetype(order[i].size()) == want.size()) {
            // As many survivors as wanted values means there is nothing to insert.
            sections_[i].title = newSections[i].title;
            continue;
        }
        have.reserve(want.size());
        // Marks the places that survivors hold; the others are the gaps to fill.
        std::vector<char> kept(size_t(want.size()), 0);
        for (int place : order[i])
            kept[size_t(place)] = 1;
        for (qsizetype p = 0; p < want.size();) {
            if (kept[size_t(p)]) {
                ++p;
                continue;
            }
            // Gaps are filled from the front in runs. With 5 wanted values and survivors at 0 and
            // 3, places 1 and 2 go in together, then 4. What lies ahead of p is final by then, so
            // the wanted place is also the place to insert at.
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
    // Titles were changed without a signal of their own, and a kept value may be shown differently
    // now, so the whole list is announced as changed.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0));

    if (!selection || remembered.empty())
        return;
    // Selected values that still exist are selected again: each where its row
    // went, and one that lost its row at its first place in the first section
    // of its id.
    std::vector<int> rows;
    for (size_t i = 0; i < sections_.size(); ++i) {
        if (origin[i] < 0)
            continue;
        // Goes from the section now at i back to its old number, then from the old item to its new
        // place. Old item 3 that went to place 1 in a section starting at row 4 is row 6.
        for (int item : selectedItems[size_t(origin[i])])
            if (const int p = toNew[i][size_t(item)]; p >= 0)
                rows.push_back(starts_[i] + 1 + p);
    }
    std::sort(rows.begin(), rows.end());
    for (const auto& [id, values] : remembered) {
        const auto sec =
            std::find_if(sections_.begin(), sections_.end(), [&](const auto& s) { return s.id == id; });
        if (sec == sections_.end())
            continue;
        const int base = starts_[size_t(sec - sections_.begin())] + 1;
        // Values that already have a selected row in this section. They are left out below, or a
        // repeated value could gain a selection at its first place as well.
        QSet<QString> followed;
        for (auto it = std::lower_bound(rows.begin(), rows.end(), base);
             it != rows.end() && *it < base + int(sec->values.size()); ++it)
            followed.insert(sec->values.at(*it - base));
        for (const QString& v : values) {
            if (followed.contains(v))
                continue;
            if (const qsizetype k = sec->values.indexOf(v); k >= 0)
                rows.push_back(base + int(k));
        }
    }
    if (rows.empty())
        return;
    // Two remembered sections with the same id both look in the first section of that id and can
    // name the same row twice.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QItemSelection restore;
    // Neighbouring rows are joined into one range: 3, 4, 5, 9 becomes 3 to 5 and 9.
    for (size_t k = 0; k < rows.size();) {
        size_t last = k;
        while (last + 1 < rows.size() && rows[last + 1] == rows[last] + 1)
            ++last;
        restore.select(index(rows[k], 0), index(rows[last], 0));
        k = last + 1;
    }
    // The selection was emptied before the changes, so adding is enough. The signal blocker has
    // ended with its block, and listeners hear of this change.
    selection->select(restore, QItemSelectionModel::Select);
    // Scrolling needs every row's place: on the view's next turn, with the
    // layout it makes anyway, not a second one forced here.
    QPointer<QAbstractItemView> view = collectionView_;
    // A persistent index follows its row if the model changes before the queued call runs, and
    // turns invalid if the row goes.
    const QPersistentModelIndex first(index(rows.front(), 0));
    QMetaObject::invokeMethod(
        view,
        [view, first] {
            if (view && first.isValid())
                view->scrollTo(first, QAbstractItemView::EnsureVisible);
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------

LvCollectionView::LvCollectionView(QWidget* parent) : QListView(parent) {
    // Header and item rows differ in height, so uniform sizes stay off. The delegate takes the
    // view as its parent, which matters because setItemDelegate does not take ownership.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust); // rows follow the width
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setItemDelegate(new SimpleCollectionHeaderView(this));
}

// A new model brings a new selection model, so the watch has to be set up again, after the base
// class has switched. The anchor is a place in the old model and means nothing in the new one.
void LvCollectionView::setModel(QAbstractItemModel* model) {
    QListView::setModel(model);
    clickAnchor_.reset();
    watchSelection();
}

// An anchor without a selection would make the next Shift click select from a place that no longer
// shows.
void LvCollectionView::watchSelection() {
    if (!selectionModel())
        return;
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!selectionModel()->hasSelection())
            clickAnchor_.reset();
    });
}

// Null without a model or with one of another type; callers have to test it.
DiffingCollectionViewDataSource* LvCollectionView::dataSource() const {
    return qobject_cast<DiffingCollectionViewDataSource*>(model());
}

void LvCollectionView::setItemHeight(int height) {
    // The delegate reads this height in sizeHint, so the rows have to be laid out again to take
    // it.
    itemHeight_ = height;
    doItemsLayout();
}

void LvCollectionView::setHeaderHeight(int height) {
    headerHeight_ = height;
    doItemsLayout();
}

// Sorted by section and item, since the selection model gives no such order and currentForKeys
// takes the first.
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

// Replaces the selection in one change. Paths without a row are passed over, and an empty list
// clears it.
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

// Nothing on a header, on empty space or on the pinned title, even though an item may lie under
// that title.
std::optional<IndexPath> LvCollectionView::itemAt(const QPoint& pos) const {
    auto* ds = dataSource();
    return ds && !inPinnedHeader(pos) ? ds->pathFor(indexAt(pos)) : std::nullopt;
}

void LvCollectionView::setSectionHeadersPinToVisibleBounds(bool pinned) {
    pinHeaders_ = pinned;
    // The title is pushed out pixel by pixel, which stepping by whole rows would not show.
    if (pinned)
        setVerticalScrollMode(ScrollPerPixel);
    viewport()->update();
}

void LvCollectionView::setPinnedHeaderBackground(const QColor& color) {
    pinnedBackground_ = color;
    viewport()->update();
}

std::optional<int> LvCollectionView::pinnedSection() const {
    const auto pinned = pinnedHeader();
    return pinned ? std::optional(pinned->section) : std::nullopt;
}

QRect LvCollectionView::pinnedHeaderRect() const {
    const auto pinned = pinnedHeader();
    return pinned ? pinned->rect : QRect();
}

std::optional<LvCollectionView::PinnedHeader> LvCollectionView::pinnedHeader() const {
    // During a scoped event the answer is looked up once and reused. The cache has two levels, so
    // that "no pinned title" is remembered as well and not searched for again.
    if (!pinnedScoped_)
        return findPinnedHeader();
    if (!pinnedCache_)
        pinnedCache_ = findPinnedHeader();
    return *pinnedCache_;
}

std::optional<LvCollectionView::PinnedHeader> LvCollectionView::findPinnedHeader() const {
    auto* ds = dataSource();
    if (!pinHeaders_ || !ds || ds->numberOfSections() == 0 || headerHeight_ <= 0)
        return std::nullopt;
    // Calls the base class on purpose: this class's own indexAt asks for the pinned title and
    // would come back here.
    const QModelIndex top = QListView::indexAt(QPoint(1, 0));
    if (!top.isValid())
        return std::nullopt;
    const int section = top.data(DiffingCollectionViewDataSource::SectionRole).toInt();
    // Its own row at the very top shows the title in place already.
    if (visualRect(ds->index(ds->headerRow(section), 0)).top() >= 0)
        return std::nullopt;
    // With titles 24 high and the next one at 10, the pinned title sits at -14 and its lower edge
    // touches the next one. From 24 on it stays at 0. After the last section there is no next
    // title and it stays at 0 too.
    int y = 0;
    // The next title pushes the pinned one out as it arrives.
    if (const QModelIndex next = ds->index(ds->headerRow(section + 1), 0); next.isValid())
        y = std::min(0, visualRect(next).top() - headerHeight_);
    return PinnedHeader{section, QRect(0, y, viewport()->width(), headerHeight_)};
}

// A point on the pinned title gives the header row it stands for, not the row it covers.
QModelIndex LvCollectionView::indexAt(const QPoint& point) const {
    if (pinHeaders_) {
        if (const auto pinned = pinnedHeader(); pinned && pinned->rect.contains(point))
            return model()->index(dataSource()->headerRow(pinned->section), 0);
    }
    return QListView::indexAt(point);
}

bool LvCollectionView::inPinnedHeader(const QPoint& pos) const {
    return pinHeaders_ && pinnedHeaderRect().contains(pos);
}

bool LvCollectionView::viewportEvent(QEvent* event) {
    // An event that arrives while another is being handled goes straight on and shares the outer
    // cache; clearing the cache here would end the outer scope early.
    if (!pinHeaders_ || !looksUpPinnedHeaderOnce(event) || pinnedScoped_)
        return QListView::viewportEvent(event);
    pinnedScoped_ = true;
    pinnedCache_.reset();
    const bool result = QListView::viewportEvent(event);
    // Outside an event the rows may move, so the answer must not outlive this call.
    pinnedScoped_ = false;
    pinnedCache_.reset();
    return result;
}

QRegion LvCollectionView::visualRegionForSelection(const QItemSelection& selection) const {
    // Qt measures two rows of every range; after an update restores a
    // scattered selection that is hundreds of rows, nearly all out of view.
    // Rows lie top to bottom in order here, so ranges outside the rows at the
    // viewport's edges add nothing to the region.
    if (viewMode() != ListMode || flow() != TopToBottom || isWrapping() || selection.size() < 2)
        return QListView::visualRegionForSelection(selection);
    // Waiting layout work has to be done first, or the rows found at the edges would be out of
    // date.
    const_cast<LvCollectionView*>(this)->executeDelayedItemsLayout();
    const QModelIndex top = QListView::indexAt(QPoint(0, 0));
    if (!top.isValid())
        return QListView::visualRegionForSelection(selection);
    const QModelIndex bottom = QListView::indexAt(QPoint(0, viewport()->height() - 1));
    const int first = top.row();
    // With no row at the lower edge, the list ends above it, so there is no lower limit.
    const int last = bottom.isValid() ? bottom.row() : INT_MAX;
    QItemSelection shown;
    for (const QItemSelectionRange& range : selection)
        if (range.isValid() && range.bottom() >= first && range.top() <= last)
            shown.append(range);
    return QListView::visualRegionForSelection(shown);
}

void LvCollectionView::paintEvent(QPaintEvent* event) {
    // The rows come first, because the pinned title is drawn over them. The fill keeps rows from
    // showing through, and the same delegate paints the title as if its header row stood there.
    QListView::paintEvent(event);
    const auto pinned = pinnedHeader();
    if (!pinned || pinned->rect.bottom() < 0)
        return;
    auto* ds = dataSource();
    QPainter painter(viewport());
    painter.fillRect(pinned->rect, pinnedBackground_.isValid() ? pinnedBackground_
                                                               : palette().color(viewport()->backgroundRole()));
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = pinned->rect;
    itemDelegate()->paint(&painter, option, ds->index(ds->headerRow(pinned->section), 0));
}

void LvCollectionView::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    pinnedCache_.reset(); // the title moved
    // Scrolling moves the painted pixels, the pinned title with them: paint it all again.
    if (pinHeaders_)
        viewport()->update();
}

void LvCollectionView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Swallowed, so that a double click on the title does not act on the row beneath it.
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
    // The flag lets the release be swallowed as well, wherever the pointer is by then.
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
        // Without an anchor there is no range of ours to build, and the base class decides.
        if (!clickAnchor_)
            return QListView::mousePressEvent(event);
        // Ordering the two ends makes a click above the anchor work like one below it.
        IndexPath cur = std::min(*clickAnchor_, *clicked);
        const IndexPath end = std::max(*clickAnchor_, *clicked);
        std::vector<IndexPath> range;
        const int n = ds->numberOfSections();
        // Steps through the items and passes over empty sections. From section 0 item 1 to section
        // 1 item 0, with 3 items in section 0, it takes 0/1, 0/2 and 1/0. It stops after the last
        // section at the latest.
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
        // The current index moves to the clicked item and leaves the range alone. The base class
        // is not called, as it would put its own selection in place of this one.
        selectionModel()->setCurrentIndex(ds->indexFor(*clicked), QItemSelectionModel::NoUpdate);
        return;
    }
    if (!(mods & Qt::ControlModifier)) {
        const QModelIndex at = ds->indexFor(*clicked);
        // A plain click on one of several selected items narrows the selection to it at once. In
        // MultiSelection mode the base class would toggle the item off instead.
        if (selectionModel()->isSelected(at)) {
            setSelectionIndexPaths({*clicked});
            selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
            return;
        }
    }
    QListView::mousePressEvent(event);
}

void LvCollectionView::mouseReleaseEvent(QMouseEvent* event) {
    // Reads and clears the flag in one step, so the next release is handled as usual.
    if (std::exchange(pressedPinnedHeader_, false)) {
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
    // A Shift click leaves the anchor alone, so ranges keep starting from the same item: a click
    // on 2, then Shift clicks on 5 and 3, ends with 2 to 3.
    if (event->modifiers() & Qt::ShiftModifier)
        return;
    if (auto at = itemAt(event->position().toPoint()))
        clickAnchor_ = at;
}

// With several items selected, the arrow steps start from the topmost one, for both directions.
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
    // With nothing selected, it starts from the very first place, and the step back wraps round to
    // the last item of the list.
    const IndexPath cur = currentForKeys().value_or(IndexPath{0, 0});
    std::optional<IndexPath> target;
    if (cur.item >= 1) {
        target = IndexPath{cur.section, cur.item - 1};
    } else {
        for (int step = 1; step <= n && !target; ++step) {
            // Adding n keeps the remainder from going negative: one step back from section 0 of 3
            // is section 2. The last step comes back to the starting section, so a lone filled
            // section wraps round to its own last item.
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
    // With nothing selected, it starts just past the last item, so the step forward wraps round to
    // the first item there is.
    const IndexPath cur = currentForKeys().value_or(IndexPath{n - 1, ds->numberOfItems(n - 1)});
    std::optional<IndexPath> target;
    if (cur.item + 1 < ds->numberOfItems(cur.section)) {
        target = IndexPath{cur.section, cur.item + 1};
    } else {
        // Passes over empty sections and wraps after the last. If no section has items, no target
        // is found and the selection stays as it was.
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
    // The current index follows the selection but does not change it, since the caller has set it
    // already.
    selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    scrollTo(at, QAbstractItemView::EnsureVisible);
    if (!pinHeaders_)
        return;
    // An item that lands under the pinned title moves down to just below it.
    const int top = visualRect(at).top();
    // Tested after scrollTo, when the rows are in their new places. An item at 10 under a title 24
    // high lowers the scroll value by 14 and ends up at 24.
    if (top < headerHeight_ && pinnedSection())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + top - headerHeight_);
}

// ---------------------------------------------------------------------------

SimpleCollectionHeaderView::SimpleCollectionHeaderView(LvCollectionView* view)
    : QStyledItemDelegate(view), view_(view) {}

// Both heights come from the view, which lays the rows out again when they change. Without a view
// the option's own size is used.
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
    // A header height of 0 hides the titles; their rows stay in the model.
    if (option.rect.height() <= 0)
        return;
    // paintHeader may change font and pen; saving the painter keeps that from reaching rows
    // painted after this one.
    painter->save();
    paintHeader(painter, option.rect, index.data(Qt::DisplayRole).toString());
    painter->restore();
}

void SimpleCollectionHeaderView::paintHeader(QPainter* painter, const QRect& rect,
                                             const QString& title) const {
    // A fully transparent background is left out, so what lies behind the title shows.
    if (background_.alpha() > 0)
        painter->fillRect(rect, background_);
    const QString text = painter->fontMetrics().elidedText(title, Qt::ElideRight, rect.width());
    painter->drawText(rect, Qt::AlignCenter, text);
}

// Sets its own font and a faint text colour, taken from the view's palette so that it follows the
// theme, or black without a view.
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
    // Leaves 8 on each side, so a title 200 wide has 184 for its text. The text is shortened with
    // the metrics of the font set above, to the same width it is drawn in.
    const QRect inner = rect.adjusted(8, 0, -8, 0);
    painter->drawText(inner, Qt::AlignCenter,
                      QFontMetrics(font).elidedText(title, Qt::ElideRight, inner.width()));
}

} // namespace lv
