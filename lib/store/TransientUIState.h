#pragma once

#include "lib/records/DbItemDocType.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace lv {

// State of a library window's item area that is not kept in the library.
struct TransientUIState {
    struct DocTypeCount {
        DbItemDocType type;
        int count = 0;
        friend bool operator==(const DocTypeCount&, const DocTypeCount&) = default;
    };

    bool tableShowFilter = false;
    QString tableTextFilter;
    std::optional<double> tableDayFilter; // seconds before now
    QStringList keywords;                 // written by the store only
    QSet<QString> selectedKeywords;
    QStringList selectedItems; // written by the store only, in title order
    // How many selected items have each type, most frequent first (equal
    // counts by code). Written by the store only and kept as the selection and
    // the item views change; an item the views do not hold yet counts once
    // they load it.
    QList<DocTypeCount> selectedDocTypes;
    std::optional<QString> highlightedItem;

    friend bool operator==(const TransientUIState&, const TransientUIState&) = default;
};

} // namespace lv
