#include "app/window/library/itemview/table/ItemTableEditScript.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace lv {

namespace {

// Marks the members of one longest strictly increasing run of values.
std::vector<bool> longestIncreasingRun(const std::vector<qsizetype>& values) {
    const size_t n = values.size();
    std::vector<size_t> tails;            // index of the smallest tail per run length
    std::vector<qsizetype> before(n, -1); // predecessor in the run
    for (size_t i = 0; i < n; ++i) {
        // Mostly ordered lists (a few rows moved) extend the longest run at
        // almost every step: that needs no search.
        const auto at = !tails.empty() && values[tails.back()] < values[i]
                            ? tails.end()
                            : std::lower_bound(tails.begin(), tails.end(), values[i],
                                               [&](size_t t, qsizetype v) { return values[t] < v; });
        if (at != tails.begin())
            before[i] = qsizetype(*(at - 1));
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    std::vector<bool> kept(n, false);
    for (qsizetype i = tails.empty() ? -1 : qsizetype(tails.back()); i >= 0; i = before[size_t(i)])
        kept[size_t(i)] = true;
    return kept;
}

} // namespace

ItemTableEditScript ItemTableEditScript::make(const QStringList& oldIds, const QStringList& newIds,
                                              qsizetype maxMoves) {
    ItemTableEditScript script;
    QHash<QString, qsizetype> newPosition;
    newPosition.reserve(newIds.size());
    for (qsizetype i = 0; i < newIds.size(); ++i)
        newPosition.insert(newIds[i], i);

    // What stays, in old order, with its place in the new list.
    QSet<QString> staying;
    std::vector<qsizetype> targets; // new positions of the remaining rows, old order
    targets.reserve(size_t(oldIds.size()));
    for (qsizetype i = 0; i < oldIds.size(); ++i) {
        const auto found = newPosition.constFind(oldIds[i]);
        if (found == newPosition.cend()) {
            script.removed.push_back(i);
        } else {
            targets.push_back(*found);
            staying.insert(oldIds[i]);
        }
    }
    for (qsizetype i = 0; i < newIds.size(); ++i) {
        if (!staying.contains(newIds[i]))
            script.inserted.push_back(i);
    }

    script.addMoves(targets, maxMoves);
    return script;
}

ItemTableEditScript ItemTableEditScript::reorder(const std::vector<qsizetype>& targets, qsizetype maxMoves) {
    ItemTableEditScript script;
    script.addMoves(targets, maxMoves);
    return script;
}

void ItemTableEditScript::addMoves(const std::vector<qsizetype>& targets, qsizetype maxMoves) {
    const std::vector<bool> kept = longestIncreasingRun(targets);
    moveCount = qsizetype(std::count(kept.begin(), kept.end(), false));
    if (moveCount > maxMoves) {
        movesOmitted = true;
        return;
    }
    if (moveCount == 0)
        return;

    // Each moving row goes right after its predecessor in the new order, taken in
    // new order: that predecessor is already in place (kept, or moved before it),
    // and the rows in place always keep the new relative order.
    std::vector<qsizetype> current = targets; // the remaining list, by new position
    std::vector<qsizetype> movingByTarget;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (!kept[i])
            movingByTarget.push_back(targets[i]);
    }
    std::sort(movingByTarget.begin(), movingByTarget.end());
    // The remaining rows in new order, to find each one's predecessor.
    std::vector<qsizetype> remainingInNewOrder = targets;
    std::sort(remainingInNewOrder.begin(), remainingInNewOrder.end());
    for (qsizetype target : movingByTarget) {
        const auto rank = std::lower_bound(remainingInNewOrder.begin(), remainingInNewOrder.end(), target) -
                          remainingInNewOrder.begin();
        const qsizetype from = std::find(current.begin(), current.end(), target) - current.begin();
        qsizetype to = 0;
        if (rank > 0) {
            const qsizetype predecessor = remainingInNewOrder[size_t(rank - 1)];
            const qsizetype q = std::find(current.begin(), current.end(), predecessor) - current.begin();
            to = from < q ? q : q + 1;
        }
        if (to == from)
            continue;
        current.erase(current.begin() + from);
        current.insert(current.begin() + to, target);
        moves.push_back({from, to});
    }
}

QStringList ItemTableEditScript::apply(const QStringList& oldIds, const QStringList& newIds) const {
    QStringList list = oldIds;
    for (auto it = removed.rbegin(); it != removed.rend(); ++it)
        list.removeAt(*it);
    for (const Move& move : moves)
        list.move(move.from, move.to);
    for (qsizetype at : inserted)
        list.insert(at, newIds[at]);
    return list;
}

} // namespace lv
