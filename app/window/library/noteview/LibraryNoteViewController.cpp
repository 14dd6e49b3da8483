#include "app/window/library/noteview/LibraryNoteViewController.h"

#include "app/component/noteeditor/NoteEditorController.h"
#include "app/util/DevicePreference.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/LibraryPanes.h"
#include "app/window/library/noteview/NoteViewListController.h"
#include "app/window/library/noteview/NoteViewListTable.h"

#include <algorithm>
#include <cmath>

namespace lv {

LibraryNoteViewController::Bounds LibraryNoteViewController::bounds(const QString& identifier) {
    if (identifier == noteListID)
        return {100, 400};
    return {300, 0};
}

LibraryNoteViewController::LibraryNoteViewController(const std::shared_ptr<LvDbStore>& store,
                                                     LibraryActions* actionRegistry, QWidget* parent)
    : LvSplitViewController(true, parent) {
    setObjectName(QStringLiteral("LibraryNoteView"));
    noteEditor_ = NoteEditorController::instantiate(store);
    noteEditor_->setObjectName(noteEditorID);
    noteList_ = NoteViewListController::instantiate(store, actionRegistry, noteEditor_->sharedModel());
    // The widget passes the list on to its model, and also reveals a note whose save failed.
    noteEditor_->setDelegate(noteList_.get());
    QPointer<NoteEditorController> editor = noteEditor_;
    noteList_->setEditor({[editor](std::optional<NoteEditorModel::NoteObject> note) {
                              if (editor)
                                  editor->edit(std::move(note));
                          },
                          [editor] {
                              if (editor)
                                  editor->focusEditor();
                          }});
    noteListItem_ = new NoteViewListTable(noteList_.get());
    noteListItem_->setObjectName(noteListID);
    for (const QString& id : {noteListID, noteEditorID}) {
        QWidget* pane = id == noteListID ? static_cast<QWidget*>(noteListItem_) : noteEditor_;
        const Bounds b = bounds(id);
        pane->setMinimumWidth(b.minimum);
        if (b.maximum > 0)
            pane->setMaximumWidth(b.maximum);
    }
    noteListItem_->resize(260, 600);
    noteEditor_->resize(500, 600);
}

LibraryNoteViewController::~LibraryNoteViewController() {
    // Leaving the view ends the editing, as the text losing the keyboard does;
    // the model stays alive until its save answers.
    if (noteEditor_) {
        noteEditor_->commitEditingNote(false);
        noteEditor_->setDelegate(nullptr);
    }
    // The panes hold the list: they go before it.
    delete noteListItem_.data();
    delete noteEditor_.data();
}

void LibraryNoteViewController::install() {
    LibraryPanes::notesView() = [](const std::shared_ptr<LvDbStore>& store,
                                   LibraryActions* actions) -> QWidget* {
        return new LibraryNoteViewController(store, actions);
    };
}

void LibraryNoteViewController::setUpItems() {
    addSplitViewItem(noteListItem_);
    addSplitViewItem(noteEditor_);
    // The list keeps its width; the editor takes what the window gains or loses.
    auto* view = splitView();
    for (int i = 0; i < view->count(); ++i) {
        view->setStretchFactor(i, view->widget(i) == noteEditor_ ? 1 : 0);
        view->setCollapsible(i, false);
    }
    // The list loads once it is on screen (the splitter shows its panes a turn
    // later): a new note asked for with the view (New Note) then gets the
    // keyboard after the list took it on appearing.
    QMetaObject::invokeMethod(
        this, [this] { noteList_->viewDidLoad(); }, Qt::QueuedConnection);
}

std::optional<double> LibraryNoteViewController::storedThickness(const QString& identifier) const {
    const auto& map = DevicePreference::shared().payload().libraryContentThickness;
    const auto it = map.find(identifier);
    if (it == map.end() || !std::isfinite(it.value()))
        return std::nullopt;
    const Bounds b = bounds(identifier);
    return b.maximum > 0 ? std::clamp(it.value(), double(b.minimum), double(b.maximum))
                         : std::max(it.value(), double(b.minimum));
}

void LibraryNoteViewController::itemDidResize(const QString& identifier, double width) {
    if (width > 0)
        thickness_.record(identifier, width);
}

bool LibraryNoteViewController::canSaveNote() const {
    if (!noteEditor_)
        return false;
    const auto& note = noteEditor_->editingNote();
    return note && noteEditor_->isDirty() && !noteEditor_->isCommitting(note->id);
}

void LibraryNoteViewController::saveNote() {
    if (noteEditor_)
        noteEditor_->commitEditingNote(false);
}

bool LibraryNoteViewController::validateAction(const Selector& action) const {
    return action == saveNoteAction && canSaveNote();
}

void LibraryNoteViewController::performAction(const Selector& action, const ActionSender& sender) {
    Q_UNUSED(sender)
    if (action == saveNoteAction)
        saveNote();
}

} // namespace lv
