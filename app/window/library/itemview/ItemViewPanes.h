#pragma once

#include "app/window/library/LibraryPanes.h"

namespace lv {

// The item area's panes come from the issues that build them; each installs
// its factory at start-up. A pane without a factory shows the theme's
// background. The keyword list is there from the start.
class ItemViewPanes {
public:
    using Factory = LibraryPanes::Factory;
    static Factory& attributeFilterList();
    static Factory& keywordList();
    static Factory& itemTable();
    static Factory& itemPanel();
};

} // namespace lv
