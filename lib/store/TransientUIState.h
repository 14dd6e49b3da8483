#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace lv {

// State of a library window's item area that is not kept in the library.
struct TransientUIState {
    bool tableShowFilter = false;
    QString tableTextFilter;
    std::optional<double> tableDayFilter; // seconds before now
    QStringList keywords;                 // written by the store only
    QSet<QString> selectedKeywords;
    QStringList selectedItems; // written by the store only, in title order
    std::optional<QString> highlightedItem;

    friend bool operator==(const TransientUIState&, const TransientUIState&) = default;
};

} // namespace lv
