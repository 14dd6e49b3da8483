#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;

namespace lv {

class LibraryActions;
class LvDbStore;

// The panes of a library window come from the issues that build them: each
// installs its factory at start-up. A pane without a factory shows the theme's
// background, and a command that would only open that pane is disabled.
class LibraryPanes {
public:
    using Factory = std::function<QWidget*(const std::shared_ptr<LvDbStore>& store, LibraryActions* actions)>;
    using ToolbarFactory =
        std::function<QWidget*(const std::shared_ptr<LvDbStore>& store, LibraryActions* actions)>;

    static Factory& sidebar();
    static Factory& itemView();
    static Factory& notesView();
    // The toolbar's search field (a QLineEdit) and library name control.
    static ToolbarFactory& searchField();
    static ToolbarFactory& documentName();
};

} // namespace lv
