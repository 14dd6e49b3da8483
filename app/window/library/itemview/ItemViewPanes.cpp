/*
 * Keeps one factory slot for each pane in a function-local static and hands it out by reference,
 * so assigning to the result installs a factory for all later readers.
 */
#include "app/window/library/itemview/ItemViewPanes.h"

#include "app/window/library/filter/KeywordFilterList.h"

namespace lv {

LibraryPanes::Factory& ItemViewPanes::attributeFilterList() {
    static Factory factory;
    return factory;
}

LibraryPanes::Factory& ItemViewPanes::keywordList() {
    static Factory factory = [](const std::shared_ptr<LvDbStore>& store, LibraryActions*) -> QWidget* {
        return new KeywordFilterList(store);
    };
    return factory;
}

LibraryPanes::Factory& ItemViewPanes::itemTable() {
    static Factory factory;
    return factory;
}

LibraryPanes::Factory& ItemViewPanes::itemPanel() {
    static Factory factory;
    return factory;
}

} // namespace lv
