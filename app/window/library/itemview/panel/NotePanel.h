#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QGraphicsBlurEffect;
class QLabel;
class QPropertyAnimation;

namespace lv {

class ItemPanelToolbarButton;
class LibraryActions;
class LvDbStore;
class NotePanelListCoordinator;
class QuickNoteSheet;

// The notes tab of the item panel: a header with Export and Add, then the
// notes of the one selected item in the note list, or a message that counts
// the notes of several items, or says there are none. A new note, and a note
// opened with the list's quick edit, is edited in the quick note sheet, which
// slides down over the blurred tab.
class NotePanel : public QWidget {
    Q_OBJECT
public:
    class Storage;
    static constexpr int sheetAnimationMS = 250;

    NotePanel(std::shared_ptr<LvDbStore> store, LibraryActions* actions, QWidget* parent = nullptr);
    ~NotePanel() override;

    Storage& storage() const { return *storage_; }
    NotePanelListCoordinator* list() const { return list_.get(); }
    ItemPanelToolbarButton* exportButton() const { return exportButton_; }
    ItemPanelToolbarButton* addButton() const { return addButton_; }
    QLabel* messageLabel() const { return message_; }
    // The sheet while it is on screen (also while it moves away).
    QuickNoteSheet* sheet() const;
    bool isBlurred() const;

    // The Export button: every note of every selected item.
    void exportNotes();
    // The Add button: asks the window for a new note of the selected item.
    void addNote();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void quickEditNoteChanged();
    void layoutSheet();

    QPointer<LibraryActions> actions_;
    std::unique_ptr<NotePanelListCoordinator> list_;
    QWidget* body_ = nullptr;
    QWidget* separator_ = nullptr;
    ItemPanelToolbarButton* exportButton_ = nullptr;
    ItemPanelToolbarButton* addButton_ = nullptr;
    QLabel* message_ = nullptr;
    QGraphicsBlurEffect* blur_ = nullptr;
    QPointer<QuickNoteSheet> sheet_;
    QPointer<QPropertyAnimation> sheetAnimation_;
    std::unique_ptr<Storage> storage_;
};

} // namespace lv
