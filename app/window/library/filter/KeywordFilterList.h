#pragma once

#include "app/component/declarative/CustomList.h"
#include "app/window/library/filter/FilterList.h"

#include <QWidget>

#include <memory>

namespace lv {

class LvDbStore;

// The keywords of the open library as a filter list: selecting filters the item
// table, renaming and deleting change every item through the store.
class KeywordFilterList : public QWidget {
    Q_OBJECT
public:
    explicit KeywordFilterList(std::shared_ptr<LvDbStore> store, QWidget* parent = nullptr);

    CustomList<FilterList::DataProvider>& list() const { return *list_; }
    // The provider as the store stands now.
    FilterList::DataProvider makeProvider() const;

private:
    void refresh();

    std::shared_ptr<LvDbStore> store_;
    CustomList<FilterList::DataProvider>* list_ = nullptr;
};

} // namespace lv
