#pragma once

#include "app/component/declarative/CustomList.h"
#include "app/window/library/filter/FilterList.h"
#include "lib/store/DocumentView.h"
#include "lib/store/ItemStatistics.h"

#include <QWidget>

#include <memory>

namespace lv {

class LvDbStore;

// The authors or the sources of the open library as a filter list, following the
// store's statistics and the window's selection: choosing values filters the
// items, renaming or deleting a value changes every item holding it.
class AttributeFilterList : public QWidget {
    Q_OBJECT
public:
    explicit AttributeFilterList(std::shared_ptr<LvDbStore> store, QWidget* parent = nullptr);

    CustomList<FilterList::DataProvider>& list() const { return *list_; }

    // The provider for these values and this selection; the callbacks act on the store.
    static FilterList::DataProvider makeProvider(const std::weak_ptr<LvDbStore>& store,
                                                 const ItemStatistics& statistics,
                                                 const DocumentView::Select& select);
    // The list's sections: the selection's attribute keys with values, in key order,
    // each sorted in the file-name order of the locale.
    static std::vector<FilterList::Section> sections(const ItemStatistics& statistics,
                                                     const DocumentView::Select& select);
    // The key of the text shown while there are no values.
    static QString emptyTextKey(const DocumentView::Select& select);

private:
    void refresh();

    std::shared_ptr<LvDbStore> store_;
    CustomList<FilterList::DataProvider>* list_ = nullptr;
    FilterList::EmptyContent* empty_ = nullptr;
};

} // namespace lv
