/*
 * Each accessor gives a reference to its own static slot, which is empty until a factory is
 * assigned through it, so readers must test the slot before calling it.
 */
#include "app/window/library/LibraryPanes.h"

namespace lv {

LibraryPanes::Factory& LibraryPanes::sidebar() {
    static Factory factory;
    return factory;
}

LibraryPanes::Factory& LibraryPanes::itemView() {
    static Factory factory;
    return factory;
}

LibraryPanes::Factory& LibraryPanes::notesView() {
    static Factory factory;
    return factory;
}

LibraryPanes::ToolbarFactory& LibraryPanes::searchField() {
    static ToolbarFactory factory;
    return factory;
}

LibraryPanes::ToolbarFactory& LibraryPanes::documentName() {
    static ToolbarFactory factory;
    return factory;
}

} // namespace lv
