#pragma once

// The note editor: the note text view with its toolbar and empty state, driven
// by a NoteEditorModel. It switches notes, schedules the crash copy and the
// automatic commit after typing pauses, and commits when editing ends.

#include "app/component/noteeditor/EditLinkPopover.h"
#include "app/component/noteeditor/NoteEditorChrome.h"
#include "app/component/noteeditor/NoteEditorModel.h"
#include "app/component/noteeditor/NoteEditorTextView.h"
#include "app/component/noteeditor/NoteLineCommands.h"
#include "app/component/noteeditor/NoteTyping.h"
#include "lib/util/Debouncer.h"
#include "platform/reactive/Cancellable.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QHBoxLayout;
class QKeyEvent;
class QMessageBox;

namespace lv {

class BackgroundView;
class NoteEditorToolbarStackView;
class LvDbStore;

class NoteEditorController : public QWidget, public NoteEditorTextViewDelegate {
    Q_OBJECT
public:
    using NoteObject = NoteEditorModel::NoteObject;
    using Commit = NoteEditorModel::Commit;
    using ToolbarStyle = NoteEditorChrome::ToolbarStyle;

    static constexpr std::int64_t autoSaveDelayMS = 1'500;
    static constexpr std::int64_t autoCommitDelayMS = 8'000;

    static NoteEditorController* instantiate(const std::shared_ptr<LvDbStore>& store,
                                             QWidget* parent = nullptr);
    explicit NoteEditorController(std::shared_ptr<NoteEditorModel> model, QWidget* parent = nullptr);
    ~NoteEditorController() override;

    void setDelegate(NoteEditorDelegate* delegate);
    NoteEditorDelegate* delegate() const { return delegate_; }

    // Switches to another note, or to none, once the editing one is committed.
    void edit(std::optional<NoteObject> note);
    Commit commitEditingNote(bool isFinal);
    // Forgets the unsaved changes; the text shown stays.
    void discardChanges();
    // The save-failure alert: true when the user chose to go on without saving;
    // false for OK, and at once when the editor has no window.
    void presentSaveError(std::function<void(bool)> completion);
    // Puts the caret at the end of the text and the focus in it, when a note is open.
    void focusEditor();

    // Set by the creator.
    bool autoFocus = false;
    bool autoCommit = false;
    QSize textInset{35, 35};
    ToolbarStyle toolbarStyle = ToolbarStyle::floating;
    void applyToolbarStyle();
    void updateTextContainerInset();

    const std::optional<NoteObject>& editingNote() const { return model_->editingNote(); }
    const std::optional<NoteObject>& pendingEditNote() const { return pendingEditNote_; }
    bool isDirty() const { return model_->isDirty(); }
    bool isCommitting(const QString& id) const { return model_->isCommitting(id); }
    NoteEditorModel& model() const { return *model_; }
    const std::shared_ptr<NoteEditorModel>& sharedModel() const { return model_; }
    NoteEditorTextView* editor() const { return editor_; }
    QWidget* toolbar() const;
    BackgroundView* backgroundView() const { return backgroundView_; }
    // The text container inset last applied, and the room under the text.
    NoteEditorChrome::TextInsets textInsets() const { return insets_; }
    // The save-failure alert showing now, if any (for tests).
    QMessageBox* saveErrorAlert() const;

    // The editing commands, named after their actions; the sender is ignored.
    void editorInsertH1(QObject* sender = nullptr);
    void editorInsertH2(QObject* sender = nullptr);
    void editorInsertH3(QObject* sender = nullptr);
    void editorInsertH4(QObject* sender = nullptr);
    void editorInsertH5(QObject* sender = nullptr);
    void editorInsertH6(QObject* sender = nullptr);
    void editorInsertQuote(QObject* sender = nullptr);
    void editorInsertList(QObject* sender = nullptr);
    void editorInsertOrderList(QObject* sender = nullptr);
    void editorInsertTaskList(QObject* sender = nullptr);
    void editorInsertHorizontalRule(QObject* sender = nullptr);
    void editorInsertBold(QObject* sender = nullptr);
    void editorInsertItalic(QObject* sender = nullptr);
    void editorInsertUnderline(QObject* sender = nullptr);
    void editorInsertStrikeThrough(QObject* sender = nullptr);
    void editorInsertHighlight(QObject* sender = nullptr);
    void editorInsertSubscript(QObject* sender = nullptr);
    void editorInsertSuperscript(QObject* sender = nullptr);
    void editorInsertCode(QObject* sender = nullptr);
    void editorInsertCodeblock(QObject* sender = nullptr);
    void editorInsertMath(QObject* sender = nullptr);
    void editorCompleteTodo(QObject* sender = nullptr);
    void editorIncompleteTodo(QObject* sender = nullptr);
    void toggleEditorToolbar(QObject* sender = nullptr);
    // Opens the editor's help page with the desktop's application for it.
    void editorHelp(QObject* sender = nullptr);
    // Opens the link popover over the link at the selection, or for a new one.
    void editorInsertLink(QObject* sender = nullptr);
    // The link popover while it shows (for tests).
    EditLinkPopover* linkPopover() const { return linkPopover_; }
    // Opens a file dialog; each chosen file is copied in and linked at the selection.
    void editorInsertFile(QObject* sender = nullptr);
    // The action of a command by its name ("editorInsertH1"), if there is one.
    QAction* action(const QString& name) const;
    // Whether the command can run now: the task commands need a task box in
    // the selected blocks; a command not built yet never can.
    bool validateAction(const QString& name) const;
    // Enables or disables every command's action after validateAction().
    void validateActions();

    // NoteEditorTextViewDelegate
    std::optional<QUrl> fileURL(const QString& attachmentLink) override;
    // Copies the file into the attachment folder and links it at the selection.
    void insertFile(const QUrl& file) override;
    // Writes the image into the attachment folder and links it at the selection.
    void insertImage(const QImage& image, const QString& pathExtension) override;
    // The title and the "vidur://" target of a file in the attachment folder.
    std::pair<QString, QString> attachmentLink(const QString& fileName) const;
    // The name a file is copied in under: one its link reads back as the same file.
    static QString attachmentFileName(const QString& name);
    // The file dialog of the file command, while it shows (for tests).
    QWidget* fileDialog() const { return fileDialog_; }
    void textDidChange() override;
    void noteTextViewDidApplyStyle() override;
    void editLinkAttachment(qsizetype position) override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether the selected blocks hold a task box, for the task commands.
    bool selectionHasTaskBoxes() const;
    void openPendingNote();
    void switchOnceCommitted(const QString& id);
    void editorTextChanged();
    void textDidEndEditing(bool isFinal);
    void showEditorState(bool noteOpen);
    void layoutToolbar();
    void watchWindow();
    void cancelDebouncers();
    // Typing that does more than insert: pairs, and lists continued by Return.
    bool typingKeyPress(QKeyEvent* event);
    // The enabled command whose key equivalent the event is, if any.
    QAction* commandForKey(const QKeyEvent* event) const;
    void apply(const NoteTyping::Edit& edit);
    void apply(const NoteLineCommands::Change& change);
    void setUpCommands();
    void togglePrefix(NoteLineCommands::Prefix prefix);
    void toggleMarkers(CMNodeType type, const std::optional<QString>& marker, bool blockMode);

    std::shared_ptr<NoteEditorModel> model_;
    NoteEditorDelegate* delegate_ = nullptr;
    BackgroundView* backgroundView_ = nullptr;
    NoteEditorTextView* editor_ = nullptr;
    class ToolbarPanel;
    ToolbarPanel* toolbarBg_ = nullptr;
    QHBoxLayout* toolbar_ = nullptr;
    NoteEditorToolbarStackView* toolbarStack_ = nullptr;
    QPointer<QWidget> watchedWindow_;
    QPointer<QMessageBox> saveErrorAlert_;
    QPointer<QWidget> fileDialog_;
    QPointer<EditLinkPopover> linkPopover_;
    void showLinkEditor(const QString& title, const QString& url, CMRange range);
    // Puts a link to a file now in the attachment folder in place of the selection.
    void insertAttachmentLink(const QString& path, bool asImage);
    std::optional<NoteObject> pendingEditNote_;
    bool hasPendingEdit_ = false; // pendingEditNote_ may be none: a switch to no note
    bool focusWhenOpened_ = false;
    Debouncer autoSaveDebouncer_;
    Debouncer autoCommitDebouncer_;
    Debouncer validationDebouncer_;
    NoteEditorChrome::TextInsets insets_;
    bool toolbarHidden_ = false;
    bool loadingNote_ = false;
    std::optional<qsizetype> lastContinuation_; // the caret after the last list continuation
    std::vector<reactive::AnyCancellable> cancelBag_;
    QHash<QString, QAction*> actions_;
};

} // namespace lv
