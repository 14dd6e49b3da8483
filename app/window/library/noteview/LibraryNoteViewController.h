#pragma once

// The notes view of the library window: every note of the library on the left,
// the note editor on the right. Save Note (Ctrl+S) commits the open note while
// the keyboard is anywhere in the view.

#include "app/component/cocoa/SplitViews.h"
#include "app/component/noteeditor/NoteEditorController.h"
#include "app/window/library/ActionRegistry.h"
#include "app/window/library/PaneThicknessWriter.h"
#include "app/window/library/noteview/NoteViewListTable.h"

#include <QPointer>

#include <memory>
#include <optional>

namespace lv {

class LibraryActions;
class LvDbStore;
class NoteViewListController;

class LibraryNoteViewController : public LvSplitViewController, public ActionHandler {
    Q_OBJECT
public:
    static inline const QString noteListID = QStringLiteral("NoteList");
    static inline const QString noteEditorID = QStringLiteral("NoteEditor");
    static inline const Selector saveNoteAction = "saveNote:";

    struct Bounds {
        int minimum;
        int maximum; // 0: none
    };
    static Bounds bounds(const QString& identifier);

    LibraryNoteViewController(const std::shared_ptr<LvDbStore>& store, LibraryActions* actionRegistry,
                              QWidget* parent = nullptr);
    ~LibraryNoteViewController() override;

    // Makes this the library window's notes view.
    static void install();

    NoteViewListController* noteList() const { return noteList_.get(); }
    NoteViewListTable* noteListItem() const { return noteListItem_; }
    NoteEditorController* noteEditor() const { return noteEditor_; }

    // Commits the open note, not finally; the outcome is not awaited.
    void saveNote();
    bool canSaveNote() const;

    // ActionHandler: the view answers Save Note before the window does.
    bool respondsToAction(const Selector& action) const override { return action == saveNoteAction; }
    bool validateAction(const Selector& action) const override;
    void performAction(const Selector& action, const ActionSender& sender) override;

protected:
    void setUpItems() override;
    std::optional<double> storedThickness(const QString& identifier) const override;
    void itemDidResize(const QString& identifier, double width) override;

private:
    std::unique_ptr<NoteViewListController> noteList_;
    QPointer<NoteViewListTable> noteListItem_;
    QPointer<NoteEditorController> noteEditor_;
    PaneThicknessWriter thickness_;
};

} // namespace lv
