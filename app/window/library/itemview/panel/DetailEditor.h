#pragma once

#include <memory>

class QWidget;

namespace lv {

class LibraryActions;
class LvDbStore;

// The detail tab's editable form, hosted by the detail panel.
class DetailEditor {
public:
    // The form's view; its coordinator lives as long as the view.
    static QWidget* make(const std::shared_ptr<LvDbStore>& store, LibraryActions* actionRegistry);
    // Puts the form into the detail panel and turns on the item table's edit
    // command, unless a program installed its own form.
    static void install();
};

} // namespace lv
