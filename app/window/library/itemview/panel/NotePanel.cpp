#include "app/window/library/itemview/panel/NotePanel.h"

#include "app/window/library/LibraryActions.h"
#include "app/window/library/itemview/panel/NotePanelList.h"
#include "lib/store/LvDbStore.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace lv {

NotePanel::NotePanel(std::shared_ptr<LvDbStore> store, LibraryActions* actions, QWidget* parent)
    : QWidget(parent), store_(store), list_(std::make_unique<NotePanelListCoordinator>(store, actions)) {
    setObjectName(QStringLiteral("NotePanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(list_->scrollView());
    if (store) {
        QPointer<NotePanel> self(this);
        const auto reloadSoon = [self](const Void&) {
            if (self)
                self->reload();
        };
        store->transientUIState()
            .publisher([](const TransientUIState& s) { return s.selectedItems; })
            .sink(reloadSoon)
            .store(cancelBag_);
        store->invalidateContext()
            .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedNotes; })
            .sink(reloadSoon)
            .store(cancelBag_);
        // A note added to or removed from an item changes the item's notes.
        store->invalidateContext()
            .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedItems; })
            .sink(reloadSoon)
            .store(cancelBag_);
    }
    reload();
}

NotePanel::~NotePanel() {
    // The list's widgets are this panel's children; the coordinator goes first.
    list_.reset();
}

void NotePanel::reload() {
    const auto store = store_.lock();
    if (!store)
        return;
    QList<DbNote> notes;
    try {
        for (const auto& group : store->notesOfItems(store->transientUIState().snapshot()->selectedItems))
            notes += group.notes;
    } catch (const std::exception&) {
        // The library is closing: the list keeps what it shows until the window goes.
        return;
    }
    list_->updateNotes(notes);
}

} // namespace lv
