/*
 * Supplies the fixed list of sticky selectors, built once on first use, and marks each of them
 * sticky in the constructor, before any component can register.
 */
#include "app/window/library/LibraryActions.h"

namespace lv {

const QList<Selector>& LibraryActions::stickySelectors() {
    static const QList<Selector> selectors{
        "revealNote:",        "locateNote:",           "addNote:",   "editNote:", "locateAnnotation:",
        "focusDetailEditor:", "addNoteToItemOnPanel:", "locateItem:"};
    return selectors;
}

LibraryActions::LibraryActions(QObject* parent) : ActionRegistry(parent) {
    for (const Selector& selector : stickySelectors())
        setSticky(selector, 0);
}

} // namespace lv
