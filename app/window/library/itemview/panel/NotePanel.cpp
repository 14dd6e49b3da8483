#include "app/window/library/itemview/panel/NotePanel.h"

#include "app/window/library/LibraryActions.h"
#include "app/window/library/itemview/panel/NotePanelList.h"
#include "lib/store/LvDbStore.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include <optional>

namespace lv {

NotePanel::NotePanel(std::shared_ptr<LvDbStore> store, LibraryActions* actions, QWidget* parent)
    : QWidget(parent), store_(store), list_(std::make_unique<NotePanelListCoordinator>(store, actions)) {
    setObjectName(QStringLiteral("NotePanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(list_->scrollView());
    if (store) {
        QPointer<NotePanel> self(this);
        const auto reloadIf = [self](bool (NotePanel::*concerned)() const) {
            return [self, concerned](const Void&) {
                if (self && (!concerned || (self->*concerned)()))
                    self->reload();
            };
        };
        store->transientUIState()
            .publisher([](const TransientUIState& s) { return s.selectedItems; })
            .sink(reloadIf(nullptr))
            .store(cancelBag_);
        store->invalidateContext()
            .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedNotes; })
            .sink(reloadIf(&NotePanel::notesChanged))
            .store(cancelBag_);
        // A note added to or removed from an item changes the item's notes.
        store->invalidateContext()
            .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedItems; })
            .sink(reloadIf(&NotePanel::itemsChanged))
            .store(cancelBag_);
    }
    reload();
}

NotePanel::~NotePanel() {
    // The list's widgets are this panel's children; the coordinator goes first.
    list_.reset();
}

bool NotePanel::notesChanged() const {
    const auto store = store_.lock();
    if (!store)
        return false;
    // A read still running may have taken its notes before this change.
    return reading_ || shownNotes_.intersects(store->invalidateContext().snapshot()->lastUpdatedNotes.notes);
}

bool NotePanel::itemsChanged() const {
    const auto store = store_.lock();
    if (!store)
        return false;
    const auto context = store->invalidateContext().snapshot();
    return context->shouldInvalidateItemAttribute(DbDocKeyConst::itemNotes) &&
           context->shouldInvalidateItems(store->transientUIState().snapshot()->selectedItems);
}

void NotePanel::reload() {
    const auto store = store_.lock();
    if (!store)
        return;
    const quint64 read = ++reads_;
    const QStringList selected = store->transientUIState().snapshot()->selectedItems;
    if (selected.isEmpty()) {
        reading_ = false;
        showNotes({});
        return;
    }
    reading_ = true;
    QPointer<NotePanel> self(this);
    std::weak_ptr<LvDbStore> weak = store;
    dispatch::DispatchQueue::global().async([self, weak, selected, read] {
        auto store = weak.lock();
        if (!store)
            return;
        std::optional<QList<DbNote>> notes(std::in_place);
        try {
            for (const auto& group : store->notesOfItems(selected))
                *notes += group.notes;
        } catch (const std::exception&) {
            // The library is closing: the list keeps what it shows until the window goes.
            notes.reset();
        }
        // The store goes back with the answer, so that its last owner lets it go on the main thread.
        dispatch::DispatchQueue::main().async([self, notes = std::move(notes), read, store = std::move(store)] {
            if (!self || read != self->reads_)
                return;
            self->reading_ = false;
            if (notes)
                self->showNotes(*notes);
        });
    });
}

void NotePanel::showNotes(const QList<DbNote>& notes) {
    shownNotes_.clear();
    for (const DbNote& note : notes)
        shownNotes_.insert(note.id);
    list_->updateNotes(notes);
}

} // namespace lv
