#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <limits>
#include <vector>

namespace lv {

// The row operations that turn one id list into another (both without repeats):
// removals, then moves, then insertions. Rows that keep their relative order (a
// longest increasing run) stay where they are, so one item sinking far costs one
// move, not one per row it passes.
struct ItemTableEditScript {
    struct Move {
        qsizetype from; // position before the move
        qsizetype to;   // position after it, counted with the row taken out
        friend bool operator==(const Move&, const Move&) = default;
    };

    std::vector<qsizetype> removed;  // old positions, ascending
    std::vector<Move> moves;         // applied one after another to the list left
    std::vector<qsizetype> inserted; // new positions, ascending

    qsizetype operationCount() const { return qsizetype(removed.size() + moves.size() + inserted.size()); }

    // The script from old to new; moves are left out (movesOmitted) when there
    // would be more than maxMoves of them.
    static ItemTableEditScript make(const QStringList& oldIds, const QStringList& newIds,
                                    qsizetype maxMoves = std::numeric_limits<qsizetype>::max());
    // The script of a reordering of the same rows: targets[i] is the new
    // position of row i (a permutation).
    static ItemTableEditScript reorder(const std::vector<qsizetype>& targets,
                                       qsizetype maxMoves = std::numeric_limits<qsizetype>::max());
    bool movesOmitted = false;
    // How many rows the script moves (also when the moves were left out).
    qsizetype moveCount = 0;

    // Old list with the script applied (the new ids at the inserted places).
    QStringList apply(const QStringList& oldIds, const QStringList& newIds) const;

private:
    // The moves that bring the remaining rows (by new position, old order) in order.
    void addMoves(const std::vector<qsizetype>& targets, qsizetype maxMoves);
};

} // namespace lv
