#pragma once

#include "app/component/noteeditor/NoteEditorTextView.h"
#include "app/window/library/ActionRegistry.h"
#include "lib/records/DbNote.h"
#include "platform/reactive/Cancellable.h"

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace lv {

class BackgroundView;
class LvDbStore;
class NotePanelListItem;

// The notes of one item in the notes tab, one under the other, each drawn in
// full. A task ticked in a note is saved at once, and the list comes back to
// the place the user was looking at when the saved note returns.
class NotePanelListCoordinator : public QObject, public ActionHandler {
    Q_OBJECT
public:
    static inline const Selector revealNoteAction = QByteArrayLiteral("revealNote:");
    static inline const Selector quickEditNoteAction = QByteArrayLiteral("quickEditNote:");
    static inline const Selector editNoteAction = QByteArrayLiteral("editNote:");

    NotePanelListCoordinator(std::shared_ptr<LvDbStore> store, ActionRegistry* actionRegistry);
    ~NotePanelListCoordinator() override;

    QScrollArea* scrollView() const { return scrollView_; }
    QWidget* stackView() const { return stackView_; }
    ActionRegistry* actionRegistry() const { return actionRegistry_; }
    std::shared_ptr<LvDbStore> store() const { return store_.lock(); }
    const QList<DbNote>& notes() const { return notes_; }
    const QHash<QString, QRect>& editingNotes() const { return editingNotes_; }
    QList<NotePanelListItem*> items() const;

    // Commands on one note.
    void editNote(const QString& noteID, const QString& itemID);
    void quickEditNote(const QString& noteID, const QString& itemID);
    void deleteNote(const QString& noteID, const QString& itemID);
    // Whether the window has a taker for quick edit and for edit now.
    bool canQuickEdit() const;
    bool canEdit() const;
    static bool canExport() { return true; }
    // Asks where to write the note and in which format, then writes it.
    void exportNote(const QString& noteID, QWidget* window);
    void revealNote(const ActionSender& sender);
    void saveNote(const DbNote& note, const QString& newContent, const QRect& displayRect);
    // Brings the column in line with the notes, in display order.
    void updateNotes(const QList<DbNote>& notes);
    void applyHideControlCharacters(bool hide);

    // How the list scrolls, replaceable by tests: to a rectangle of a text
    // view, or back to the top.
    std::function<void(QWidget* textView, const QRect& rect)> scrollRectToVisible;
    std::function<void()> scrollToTop;
    int updateCount() const { return updateCount_; }

    bool validateAction(const Selector& action) const override;
    void performAction(const Selector& action, const ActionSender& sender) override;

private:
    std::weak_ptr<LvDbStore> store_;
    QPointer<ActionRegistry> actionRegistry_;
    QScrollArea* scrollView_ = nullptr;
    QWidget* stackView_ = nullptr;
    QVBoxLayout* stack_ = nullptr;
    QList<DbNote> notes_;
    QHash<QString, QRect> editingNotes_;
    std::vector<reactive::AnyCancellable> cancelBag_;
    int updateCount_ = 0;
};

// One note in the list: a strip with its date and, while the pointer is over
// the strip, the quick edit and delete buttons, above the note drawn read-only.
class NotePanelListItem : public QWidget, public NoteEditorTextViewDelegate {
    Q_OBJECT
public:
    NotePanelListItem(NotePanelListCoordinator* coordinator, DbNote note);
    ~NotePanelListItem() override;

    const DbNote& note() const { return note_; }
    // The note as last listed; the text and date are the coordinator's to show.
    void setNote(DbNote note) { note_ = std::move(note); }
    NoteEditorTextView* editor() const { return editor_; }
    QLabel* timeLabel() const { return timeLabel_; }
    QToolButton* editButton() const { return editButton_; }
    QToolButton* deleteButton() const { return deleteButton_; }
    BackgroundView* separator() const { return separator_; }
    QWidget* toolbarBg() const { return toolbarBg_; }
    void setSeparatorHeight(int height);
    // The note's date as the list shows it: the locale's short date.
    static QString dateText(const QDateTime& date);
    // The menu of the note, built anew each time.
    QMenu* makeMenu();

    // NoteEditorTextViewDelegate
    std::optional<QUrl> fileURL(const QString& attachmentLink) override;
    void noteTextViewDidCompleteLayout() override;
    QMenu* contextMenu(const QPoint& globalPos) override;
    void textDidChange() override;

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<NotePanelListCoordinator> coordinator_;
    DbNote note_;
    BackgroundView* separator_ = nullptr;
    QWidget* toolbarBg_ = nullptr;
    QLabel* timeLabel_ = nullptr;
    QToolButton* editButton_ = nullptr;
    QToolButton* deleteButton_ = nullptr;
    NoteEditorTextView* editor_ = nullptr;
};

} // namespace lv
