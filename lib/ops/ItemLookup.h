#pragma once

#include "lib/ops/ItemOperationFrame.h"

#include <QList>
#include <QStringList>

#include <optional>
#include <utility>

// Naming items and creating an empty one.
namespace lv::ops {

using IdFuture = EnhancedFuture<QString, AnyError>;
using TitlesFuture = EnhancedFuture<QList<std::optional<QString>>, AnyError>;
using IdTitle = std::pair<QString, QString>;
using AllTitlesFuture = EnhancedFuture<QList<IdTitle>, AnyError>;

// A live item with exactly this title; LvDbError::documentNotExist("") without one.
IdFuture itemID(const StorePtr& store, const QString& title);
// From the loaded items, else read at once; none while the library closes.
std::optional<QString> itemTitle(const StorePtr& store, const QString& id);
// One entry per id: the title of a live or archived item, else none.
TitlesFuture itemTitles(const StorePtr& store, const QStringList& ids);
// Every live item with a title, in the localized standard order of the titles.
AllTitlesFuture titleOfAllItems(const StorePtr& store);

// A new live item with only a title and the favourite type, filed in the group or
// tag the window shows; its id. The item stays when the view cannot be refreshed
// afterwards, which fails the future.
IdFuture addItem(const StorePtr& store, const QString& title, bool updateSelection);

} // namespace lv::ops
