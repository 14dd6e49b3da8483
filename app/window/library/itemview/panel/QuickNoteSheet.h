#pragma once

#include "app/component/noteeditor/NoteEditorController.h"
#include "app/window/library/ActionRegistry.h"
#include "lib/records/DbNote.h"
#include "platform/dispatch/DispatchWorkItem.h"
#include "platform/reactive/Cancellable.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QMessageBox;
class QPushButton;

namespace lv {

class Spinner;

// The card that edits one note over the notes tab: the note editor above a bar
// with Discard and Save. Only Save writes the note; a save that takes longer
// than 250 ms shows a busy ring until it answers. The editor is the panel's and
// serves every opening; it is emptied 500 ms after the card closes, once the
// card has moved away.
class QuickNoteSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int loadingDelayMS = 250;
    static constexpr int clearEditorDelayMS = 500;
    static inline const Selector saveNoteAction = QByteArrayLiteral("saveNote:");

    QuickNoteSheet(NoteEditorController* noteEditor, ActionRegistry* actionRegistry, QWidget* parent = nullptr);
    ~QuickNoteSheet() override;

    // Opens the note in the editor and takes the window's save-note action.
    void present(const DbNote& note);
    const std::optional<DbNote>& editingNote() const { return editingNote_; }

    void performSave();
    void discard();

    // Called when the card closes; the panel then clears its note.
    std::function<void()> onDismiss;
    // The final commit of the editor; replaceable by tests.
    std::function<NoteEditorController::Commit()> commitNote;

    NoteEditorController* noteEditor() const { return noteEditor_; }
    bool isSaving() const { return isSaving_; }
    bool showsLoading() const { return showLoading_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* discardButton() const { return discardButton_; }
    QWidget* card() const { return card_; }
    QWidget* loadingOverlay() const { return overlay_; }
    // The discard question showing now, if any.
    QMessageBox* discardAlert() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void saveCompleted(const std::optional<AnyError>& error);
    void setShowLoading(bool show);
    void cancelLoadingDelay();
    void dismiss();
    void discardAndDismiss();

    QPointer<NoteEditorController> noteEditor_;
    QPointer<ActionRegistry> actionRegistry_;
    std::optional<DbNote> editingNote_;
    bool isSaving_ = false;
    bool showLoading_ = false;
    std::optional<dispatch::DispatchWorkItem> loadingDelay_;
    std::optional<dispatch::DispatchWorkItem> clearEditor_;
    reactive::AnyCancellable saveSubscription_;
    QWidget* card_ = nullptr;
    QWidget* overlay_ = nullptr;
    Spinner* spinner_ = nullptr;
    QPushButton* discardButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPointer<QMessageBox> discardAlert_;
};

} // namespace lv
