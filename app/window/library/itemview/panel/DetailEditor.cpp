/*
 * Creates the detail form and registers its factory with the detail panel.
 */
#include "app/window/library/itemview/panel/DetailEditor.h"

#include "app/window/library/itemview/panel/DetailEditorCoordinator.h"
#include "app/window/library/itemview/panel/DetailPanel.h"
#include "app/window/library/itemview/table/ItemTableCommands.h"

#include <QScrollArea>

namespace lv {

QWidget* DetailEditor::make(const std::shared_ptr<LvDbStore>& store, LibraryActions* actionRegistry) {
    // The coordinator makes itself a child of the scroll area, so nobody else has to delete it.
    return (new DetailEditorCoordinator(store, actionRegistry))->scrollView();
}

void DetailEditor::install() {
    // A second call ends here too.
    if (DetailPanel::detailEditor())
        return;
    DetailPanel::detailEditor() = &DetailEditor::make;
    ItemTableCommands::panes().detailEditor = true;
}

} // namespace lv
