/*
 * Edits one note at a time in a text view with a command toolbar. A key or command becomes one
 * text change, which passes through apply() into the view; the view's change signal then reaches
 * editorTextChanged(), which schedules the saves and hands the text to the model. Switching notes
 * commits the open one first and loads the next once that succeeds or the user gives up the text.
 * Losing focus or hiding the window commits too. The delayed saves act on whichever note is open
 * when they fire, so a switch cancels them.
 */
#include "app/component/noteeditor/NoteEditorController.h"

#include "app/component/cocoa/BackgroundView.h"
#include "app/component/noteeditor/EditLinkPopover.h"
#include "app/component/noteeditor/MathPreviewPopover.h"
#include "app/component/noteeditor/NoteEditorToolbarViews.h"
#include "app/component/noteeditor/NoteExportResources.h"
#include "app/component/noteeditor/cache/NoteAttachmentWatchers.h"
#include "app/themes/LvTheme.h"
#include "app/themes/SystemColors.h"
#include "app/themes/ThemePalette.h"
#include "app/util/AppGlobals.h"
#include "app/util/AppLog.h"
#include "app/util/ChooseFiles.h"
#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "app/util/NoteEditorCommands.h"
#include "app/util/Workspace.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/util/LvUtil.h"
#include "lib/util/PublisherSinks.h"
#include "lib/util/Regex.h"
#include "lib/util/gui/ImageWriter.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>
#include <QUuid>

namespace lv {

// The toolbar's surface: a rounded panel when floating, a flat strip when fixed.
class NoteEditorController::ToolbarPanel final : public QWidget {
public:
    using QWidget::QWidget;
    // Set from outside by the theme callback. Assigning it repaints nothing by itself, hence the
    // update() that follows there.
    QColor color;
    int radius = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // A radius of 0 gives a plain rectangle. A larger one leaves the corners unpainted, so
        // whatever lies beneath the panel shows there.
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }
};

// The attachment folder is put under watch before the controller exists, because the model is
// moved into the controller on the next line and can't be asked for its folder here afterwards.
NoteEditorController* NoteEditorController::instantiate(const std::shared_ptr<LvDbStore>& store,
                                                        QWidget* parent) {
    auto model = NoteEditorModel::create(store);
    NoteAttachmentWatchers::watch(model->attachmentDir());
    return new NoteEditorController(std::move(model), parent);
}

// The debouncers are trailing: each run() restarts the wait, so the work happens once, on the main
// queue, after the calls stop. Their delays differ because they guard different costs: the crash
// copy, the commit to the store and the check of the task commands.
NoteEditorController::NoteEditorController(std::shared_ptr<NoteEditorModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)),
      autoSaveDebouncer_(Debouncer::milliseconds(autoSaveDelayMS, Debouncer::Mode::trailing,
                                                 dispatch::DispatchQueue::main())),
      autoCommitDebouncer_(Debouncer::milliseconds(autoCommitDelayMS, Debouncer::Mode::trailing,
                                                   dispatch::DispatchQueue::main())),
      validationDebouncer_(
          Debouncer::milliseconds(100, Debouncer::Mode::trailing, dispatch::DispatchQueue::main())) {
    backgroundView_ = new BackgroundView(std::nullopt, std::nullopt, this);
    editor_ = new NoteEditorTextView(true, false, this);
    editor_->setDelegate(this);
    editor_->setAutoFillBackground(true);
    noteTextViewDidApplyStyle();
    // The same filter object later watches the window too, so eventFilter() has to compare the
    // watched object before it acts on an event.
    editor_->installEventFilter(this);
    connect(editor_, &NoteEditorTextView::textChanged, this, &NoteEditorController::editorTextChanged);
    // The task commands follow the selection; the parse waits for a pause in typing.
    connect(editor_, &NoteEditorTextView::selectionChanged, this, [this] {
        // The callback may come due after the controller is gone, so it holds a QPointer and tests
        // it. Moving the caret quickly through a note restarts the 100 ms each time and costs one
        // check at the end.
        validationDebouncer_.run([self = QPointer(this)] {
            if (self)
                self->validateActions();
        });
        // Once the selection change and its restyle are done.
        QTimer::singleShot(0, editor_, &NoteEditorTextView::updateMathEditing);
    });

    toolbarBg_ = new ToolbarPanel(this);
    toolbarBg_->setObjectName(QStringLiteral("noteEditorToolbar"));
    toolbar_ = new QHBoxLayout(toolbarBg_);
    toolbar_->setContentsMargins(6, 4, 6, 4);
    toolbarStack_ = new NoteEditorToolbarStackView(toolbarBg_);
    toolbar_->addWidget(toolbarStack_);
    toolbarBg_->setMinimumHeight(34);

    useUITheme<LvTheme>(this, [](NoteEditorController* self, const LvTheme& theme) {
        self->backgroundView_->setColor(theme.library().noteView.editorBg);
        // The panel stands in for the window's material; in the buttons' own grey
        // the light separators, drawn in that same grey, vanished.
        self->toolbarBg_->color =
            systemColor(SystemColor::windowBackground, theme.isDarkTheme() ? darkPalette() : lightPalette());
        self->toolbarBg_->update();
        self->backgroundView_->update();
    });
    // The order matters: the commands fill the toolbar and actions_, validation goes through those
    // actions, and the toolbar can be measured once its buttons exist. The editor then starts in
    // its state without a note.
    setUpCommands();
    validateActions();
    applyToolbarStyle();
    showEditorState(false);

    QPointer<NoteEditorController> self(this);
    DevicePreference::shared()
        .publisher(&DevicePreference::Payload::editorToolbarHidden)
        .sink([self](const bool& hidden) {
            if (!self)
                return;
            self->toolbarHidden_ = hidden;
            // The action is used without a null check, which holds because setUpCommands() has run
            // before this subscription is made. Its name must stay the same as in the command
            // table.
            QAction* toggle = self->actions_.value(QStringLiteral("toggleEditorToolbar"));
            toggle->setText(localizedString(hidden ? QStringLiteral("noteEditor.toolbar.show")
                                                   : QStringLiteral("noteEditor.toolbar.hide")));
            toggle->setChecked(hidden);
            // Hiding the toolbar changes two things that must agree: whether the panel shows, and
            // how much room the text leaves for it at the bottom.
            self->showEditorState(self->editingNote().has_value());
            self->updateTextContainerInset();
        })
        .store(cancelBag_);
}

// Nothing is committed here. Text still waiting for its delayed commit relies on the commit that
// eventFilter() makes when the editor loses focus or its window hides.
NoteEditorController::~NoteEditorController() {
    cancelDebouncers();
    validationDebouncer_.cancel();
}

void NoteEditorController::setDelegate(NoteEditorDelegate* delegate) {
    delegate_ = delegate;
    model_->setDelegate(delegate);
}

// Leaves validationDebouncer_ alone, since a late validation just looks at the current selection.
// A late save, on the other hand, would write for whichever note is open by then.
void NoteEditorController::cancelDebouncers() {
    autoSaveDebouncer_.cancel();
    autoCommitDebouncer_.cancel();
}

// Asking for the note that is already open, or for none when none is open, does nothing. Otherwise
// the request is stored first and the open note committed, so the switch itself may happen long
// after this returns. A second request made meanwhile replaces the stored one: with A open, asking
// for B and then C ends in C.
void NoteEditorController::edit(std::optional<NoteObject> note) {
    const auto& current = editingNote();
    if (note.has_value() == current.has_value() && (!note || note->id == current->id))
        return;
    pendingEditNote_ = std::move(note);
    hasPendingEdit_ = true;
    cancelDebouncers();
    // A commit already under way is waited for instead of starting another one beside it;
    // switchOnceCommitted() then comes back through edit() with the same request.
    if (current && isCommitting(current->id)) {
        AppLog::info(QStringLiteral("[NoteEditor] EditingNote ") + current->id +
                     QStringLiteral(" is already commiting."));
        switchOnceCommitted(current->id);
        return;
    }
    QPointer<NoteEditorController> self(this);
    // With no note open this path is taken as well, and the model answers the commit. The callback
    // may arrive after the controller is deleted, so it works through the QPointer.
    oneshotSink(commitEditingNote(true), [self](const std::optional<Void>&,
                                                const std::optional<AnyError>& error) {
        if (!self)
            return;
        if (!error) {
            self->openPendingNote();
            return;
        }
        AppLog::error(QStringLiteral("[NoteEditor] Failed to commit note for edit: ") + error->description());
        // The answer true gives up the unsaved text and opens the pending note. The answer false
        // keeps the current note open, and the delegate is told to reveal it, because whoever
        // asked for the switch may already show the other one.
        self->presentSaveError([self](bool cancelSave) {
            if (!self)
                return;
            if (cancelSave) {
                self->openPendingNote();
                return;
            }
            self->focusWhenOpened_ = false; // the switch it was asked with is off
            if (self->delegate_ && self->editingNote())
                self->delegate_->revealNote(self->editingNote()->id);
        });
    });
}

// A click in the notes list ends the editing first, and that commit is still in
// flight when the list asks for the other note: the switch waits for it rather
// than being dropped. A failed commit leaves the note open, as before.
void NoteEditorController::switchOnceCommitted(const QString& id) {
    const auto inFlight = model_->commitment(id);
    if (!inFlight)
        return;
    QPointer<NoteEditorController> self(this);
    oneshotSink(*inFlight, [self, id](const std::optional<Void>&, const std::optional<AnyError>& error) {
        // Several requests during one commit leave several of these callbacks, and one of them is
        // enough. The first to run takes the request; a later one finds it gone, another note open
        // or a new commit of this note in progress, and leaves the switch to that.
        if (!self || error || !self->hasPendingEdit_ || !self->editingNote() ||
            self->editingNote()->id != id || self->isCommitting(id))
            return;
        // The request is taken out before edit() is called, since edit() stores it again. Going
        // through edit() also commits text typed while the earlier commit was running, which
        // opening the note directly would lose.
        auto pending = std::exchange(self->pendingEditNote_, std::nullopt);
        self->hasPendingEdit_ = false;
        self->edit(std::move(pending));
    });
}

// Loads the stored request, which may be no note at all. The model opens first because the view's
// text comes from it. While loadingNote_ is set, the change signal from setString() is ignored;
// otherwise loading a note would count as typing and schedule a save.
void NoteEditorController::openPendingNote() {
    hasPendingEdit_ = false;
    loadingNote_ = true;
    model_->open(std::exchange(pendingEditNote_, std::nullopt));
    editor_->formatter().clearCaches();
    editor_->setString(model_->text());
    // The text view is reused from note to note. Without this, undo after a switch could bring the
    // previous note's text into the new one.
    editor_->undoStack()->clear();
    loadingNote_ = false;
    updateTextContainerInset(); // a new document lost its margins
    showEditorState(editingNote().has_value());
    // Saves scheduled for the previous note would otherwise fire against the one just opened,
    // because their callbacks ask for the note at the time they run.
    cancelDebouncers();
    validateActions();
    editor_->viewport()->update();
    if (std::exchange(focusWhenOpened_, false))
        focusEditor();
}

// Goes on only for real typing in an open note: loading is excluded by the flag, and a pure format
// change by comparing the view's text with the model's. The comparison needs the model to still
// hold the old text, so the model is told last.
void NoteEditorController::editorTextChanged() {
    // Restyling rewrites formats only; the note changes when its characters do.
    if (loadingNote_ || !editingNote() || editor_->string() == model_->text())
        return;
    // A list continuation is remembered for the very next key. Any other change of the text makes
    // it stale; typingKeyPress() sets it again after its own edit has passed through here.
    lastContinuation_.reset();
    QPointer<NoteEditorController> self(this);
    autoSaveDebouncer_.run([self] {
        if (self)
            self->model_->autoSave();
    });
    // The delayed commit skips a note whose content is empty when the timer fires, so clearing the
    // text to start over is not stored during the pause. The commits made on a switch or at the
    // end of editing don't have this test.
    if (autoCommit)
        autoCommitDebouncer_.run([self] {
            if (self && self->editingNote() && !self->editingNote()->content.isEmpty())
                self->commitEditingNote(false);
        });
    model_->textDidChange(editor_->string());
}

void NoteEditorController::textDidChange() {
    editorTextChanged();
}

// Both palette roles are set because the view paints its text area with Base and, with auto fill
// on, the surrounding widget with Window. Without a style yet, the palette stays as it is.
void NoteEditorController::noteTextViewDidApplyStyle() {
    // The margins around the text take the note's own background.
    const auto style = editor_->formatter().style();
    if (!style)
        return;
    QPalette palette = editor_->palette();
    palette.setColor(QPalette::Base, style->editor().background);
    palette.setColor(QPalette::Window, style->editor().background);
    editor_->setPalette(palette);
}

NoteEditorController::Commit NoteEditorController::commitEditingNote(bool isFinal) {
    return model_->commitEditingNote(isFinal);
}

// The undo history goes along with the changes, so undo can't bring the discarded text back, and
// the timers are stopped before the model drops the text they would save.
void NoteEditorController::discardChanges() {
    editor_->undoStack()->clear();
    cancelDebouncers();
    model_->discardChanges();
}

void NoteEditorController::textDidEndEditing(bool isFinal) {
    if (editingNote())
        commitEditingNote(isFinal);
}

void NoteEditorController::setUpCommands() {
    using Slot = void (NoteEditorController::*)(QObject*);
    struct Command {
        const char* name;
        Slot slot; // none: not built yet, shown disabled
        bool onToolbar;
        bool separatorAfter = false; // on the toolbar, ends a group
    };
    // The order here is the order on the toolbar, and the separators split it into four groups:
    // headings, bold and italic, the line prefixes, then code to horizontal rule. The name is the
    // key for everything else: the translation, the shortcut, the icon file and the entry in
    // actions_.
    static const Command commands[] = {
        {"editorInsertH1", &NoteEditorController::editorInsertH1, true},
        {"editorInsertH2", &NoteEditorController::editorInsertH2, true},
        {"editorInsertH3", &NoteEditorController::editorInsertH3, true, true},
        {"editorInsertH4", &NoteEditorController::editorInsertH4, false},
        {"editorInsertH5", &NoteEditorController::editorInsertH5, false},
        {"editorInsertH6", &NoteEditorController::editorInsertH6, false},
        {"editorInsertBold", &NoteEditorController::editorInsertBold, true},
        {"editorInsertItalic", &NoteEditorController::editorInsertItalic, true, true},
        {"editorInsertQuote", &NoteEditorController::editorInsertQuote, true},
        {"editorInsertList", &NoteEditorController::editorInsertList, true},
        {"editorInsertOrderList", &NoteEditorController::editorInsertOrderList, true},
        {"editorInsertTaskList", &NoteEditorController::editorInsertTaskList, true, true},
        {"editorInsertCode", &NoteEditorController::editorInsertCode, true},
        {"editorInsertMath", &NoteEditorController::editorInsertMath, true},
        {"editorInsertLink", &NoteEditorController::editorInsertLink, true},
        {"editorInsertFile", &NoteEditorController::editorInsertFile, true},
        {"editorInsertHorizontalRule", &NoteEditorController::editorInsertHorizontalRule, true},
        {"editorInsertUnderline", &NoteEditorController::editorInsertUnderline, false},
        {"editorInsertStrikeThrough", &NoteEditorController::editorInsertStrikeThrough, false},
        {"editorInsertHighlight", &NoteEditorController::editorInsertHighlight, false},
        {"editorInsertSubscript", &NoteEditorController::editorInsertSubscript, false},
        {"editorInsertSuperscript", &NoteEditorController::editorInsertSuperscript, false},
        {"editorInsertCodeblock", &NoteEditorController::editorInsertCodeblock, false},
        {"editorCompleteTodo", &NoteEditorController::editorCompleteTodo, false},
        {"editorIncompleteTodo", &NoteEditorController::editorIncompleteTodo, false},
        {"toggleEditorToolbar", &NoteEditorController::toggleEditorToolbar, false},
        {"editorHelp", &NoteEditorController::editorHelp, false},
    };
    for (const Command& command : commands) {
        const QString name = QString::fromLatin1(command.name);
        auto* action = new QAction(localizedString(QStringLiteral("noteEditor.command.") + name), this);
        action->setObjectName(name);
        action->setToolTip(action->text());
        // An empty string means the command has no shortcut. The context limits a shortcut to the
        // time when the focus is inside this widget, so the same keys can mean something else in
        // the rest of the window.
        if (const char* keys = noteEditorShortcut(command.name); *keys) {
            action->setShortcut(QKeySequence(QString::fromLatin1(keys)));
            action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        }
        if (command.slot)
            connect(action, &QAction::triggered, this,
                    [this, slot = command.slot] { (this->*slot)(sender()); });
        else
            action->setEnabled(false);
        // Remembers whether the command has a slot at all. The enabled state can't tell, since it
        // also changes with the selection, and validation must not enable a command that does
        // nothing.
        action->setProperty("lvBuilt", command.slot != nullptr);
        // The window's menu shows it checked while the toolbar is hidden.
        action->setCheckable(name == QStringLiteral("toggleEditorToolbar"));
        // An action with a widget shortcut context responds only if it has been added to a widget,
        // so this is needed for the commands without a toolbar button as much as for the others.
        addAction(action);
        actions_.insert(name, action);
        if (!command.onToolbar)
            continue;
        auto* button = new NoteEditorToolbarButton(QStringLiteral(":/lv/images/noteeditor/") + name +
                                                   QStringLiteral(".svg"));
        button->setObjectName(name);
        button->setDefaultAction(action);
        toolbarStack_->addView(button);
        if (command.separatorAfter)
            toolbarStack_->addView(new NoteEditorToolbarSeparator);
    }
}

namespace {

bool isTaskCommand(const QString& name) {
    return name == QStringLiteral("editorCompleteTodo") || name == QStringLiteral("editorIncompleteTodo");
}

} // namespace

bool NoteEditorController::selectionHasTaskBoxes() const {
    if (!editingNote())
        return false;
    // The formatter's parse of the shown text, when it has one: parsing again
    // after every pause in typing took as long as the key in a long note.
    CMDocument& shown = editor_->ast();
    // The parse counts only while its content equals the shown text. Just after an edit it may
    // describe the earlier text, and its ranges would then point at the wrong characters.
    if (shown.content() == editor_->string())
        return !NoteLineCommands::taskBoxRanges(shown, editor_->selectedRange()).empty();
    return !NoteLineCommands::taskBoxRanges(editor_->string(), editor_->selectedRange()).empty();
}

// Asks for the command's present state and not for the action's enabled flag, which can lag behind
// the selection by the length of the debounce.
bool NoteEditorController::validateAction(const QString& name) const {
    const QAction* action = actions_.value(name);
    if (!action || !action->property("lvBuilt").toBool())
        return false;
    return !isTaskCommand(name) || selectionHasTaskBoxes();
}

void NoteEditorController::validateActions() {
    // Stays empty until a task command is met, so the text is searched at most once per pass,
    // however many task commands there are.
    std::optional<bool> taskBoxes; // looked for once for both task commands
    for (auto it = actions_.cbegin(); it != actions_.cend(); ++it) {
        if (!isTaskCommand(it.key()) || !it.value()->property("lvBuilt").toBool()) {
            it.value()->setEnabled(validateAction(it.key()));
            continue;
        }
        if (!taskBoxes)
            taskBoxes = selectionHasTaskBoxes();
        it.value()->setEnabled(*taskBoxes);
    }
}

QWidget* NoteEditorController::toolbar() const {
    return toolbarBg_;
}

QMessageBox* NoteEditorController::saveErrorAlert() const {
    return saveErrorAlert_;
}

QAction* NoteEditorController::action(const QString& name) const {
    return actions_.value(name);
}

// Edits from commands, special keys, links and attachments all come through here, so the tests for
// an open note and a writable view hold for them even if a caller skipped them. The change carries
// its own selection, which places the caret after the edit.
void NoteEditorController::apply(const NoteLineCommands::Change& change) {
    if (!editingNote() || editor_->isReadOnly())
        return;
    // A caret step alone (over a closing bracket) changes no character.
    editor_->replaceCharactersFixingLists(change.range, change.replacement, change.selection);
}

void NoteEditorController::togglePrefix(NoteLineCommands::Prefix prefix) {
    apply(NoteLineCommands::toggleLinePrefix(editor_->string(), editor_->selectedRange(), prefix));
}

void NoteEditorController::editorInsertH1(QObject*) {
    togglePrefix(NoteLineCommands::Prefix::h1);
}
void NoteEditorController::editorInsertH2(QObject*) {
    togglePrefix(NoteLineCommands::Prefix::h2);
}
void NoteEditorController::editorInsertH3(QObject*) {
    togglePrefix(NoteLineCommands::Prefix::h3);
}
void NoteEditorController::editorInsertH4(QObject*) {
    togglePrefix(NoteLineCommands::Prefix::h4);
}
void NoteEditorController::editorInsertH5(QObject*) {
    togglePrefix(NoteLineCommands::Prefix::h5);
}
void NoteEditorController::editorInsertH6(QObject*) {
    togglePrefix(NoteLineCommands::Prefix::h6);
}
void NoteEditorController::editorInsertQuote(QObject*) {
    togglePrefix(NoteLineCommands::Prefix::quote);
}
void NoteEditorController::editorInsertList(QObject*) {
    togglePrefix(NoteLineCommands::Prefix::bulletList);
}
void NoteEditorController::editorInsertOrderList(QObject*) {
    togglePrefix(NoteLineCommands::Prefix::orderedList);
}

void NoteEditorController::editorInsertTaskList(QObject*) {
    // Unlike the other list buttons this doesn't go through togglePrefix(): repeated use cycles a
    // line through several states and doesn't just switch one prefix on and off.
    apply(NoteLineCommands::cycleTaskList(editor_->string(), editor_->selectedRange()));
}

void NoteEditorController::toggleMarkers(CMNodeType type, const std::optional<QString>& marker,
                                         bool blockMode) {
    apply(NoteLineCommands::toggleMarkers(editor_->string(), editor_->selectedRange(), type, marker,
                                          blockMode));
}

void NoteEditorController::editorInsertBold(QObject*) {
    toggleMarkers(CMNodeType::strong, std::nullopt, false);
}
// Italic and underline share one node type, so the marker has to be given to tell them apart: an
// asterisk for italic, an underscore for underline. Where a type has one use here, the marker is
// left open.
void NoteEditorController::editorInsertItalic(QObject*) {
    toggleMarkers(CMNodeType::emphasis, QStringLiteral("*"), false);
}
void NoteEditorController::editorInsertUnderline(QObject*) {
    toggleMarkers(CMNodeType::emphasis, QStringLiteral("_"), false);
}
void NoteEditorController::editorInsertStrikeThrough(QObject*) {
    toggleMarkers(CMNodeType::strikethrough, std::nullopt, false);
}
void NoteEditorController::editorInsertHighlight(QObject*) {
    toggleMarkers(CMNodeType::highlight, std::nullopt, false);
}
void NoteEditorController::editorInsertSubscript(QObject*) {
    toggleMarkers(CMNodeType::subscript, std::nullopt, false);
}
void NoteEditorController::editorInsertSuperscript(QObject*) {
    toggleMarkers(CMNodeType::superscript, std::nullopt, false);
}
void NoteEditorController::editorInsertCode(QObject*) {
    toggleMarkers(CMNodeType::code, std::nullopt, false);
}
void NoteEditorController::editorInsertCodeblock(QObject*) {
    // The one command in block mode: the markers belong around whole lines and not around
    // characters within a line.
    toggleMarkers(CMNodeType::codeBlock, std::nullopt, true);
}
void NoteEditorController::editorInsertMath(QObject*) {
    apply(NoteLineCommands::toggleMath(editor_->string(), editor_->selectedRange()));
}

void NoteEditorController::editorCompleteTodo(QObject*) {
    // No change comes back when there is nothing to set, and then the note isn't touched and no
    // undo step is made.
    if (const auto change = NoteLineCommands::setTaskBoxes(editor_->string(), editor_->selectedRange(), true))
        apply(*change);
}

void NoteEditorController::editorIncompleteTodo(QObject*) {
    if (const auto change =
            NoteLineCommands::setTaskBoxes(editor_->string(), editor_->selectedRange(), false))
        apply(*change);
}

void NoteEditorController::editorInsertHorizontalRule(QObject*) {
    apply(NoteLineCommands::insertHorizontalRule(editor_->string(), editor_->selectedRange()));
}

// Writes just the preference. The subscription made in the constructor then updates the menu text,
// the check mark, the panel and the text's margins, so a change of the preference from elsewhere
// has the same effect.
void NoteEditorController::toggleEditorToolbar(QObject*) {
    DevicePreference::shared().setBool(!DevicePreference::shared().payload().editorToolbarHidden,
                                       &DevicePreference::Payload::editorToolbarHidden);
}

void NoteEditorController::editorHelp(QObject*) {
    const QString page = NoteExportResources::shared().editorHelpPage;
    // openFile is a replaceable function and may be unset, so it is tested before the call, along
    // with the page being a real file.
    if (!page.isEmpty() && QFileInfo(page).isFile() && Workspace::shared().openFile)
        Workspace::shared().openFile(page);
}

// Asks what to do with text that couldn't be saved and reports true when it may be dropped. A
// hidden editor gets the answer false at once, within this call, which keeps the text. Otherwise
// the box opens without blocking and the answer comes when it closes, so callers must cope with
// both timings.
void NoteEditorController::presentSaveError(std::function<void(bool)> completion) {
    if (!isVisible()) {
        completion(false);
        return;
    }
    auto* box = new QMessageBox(window());
    box->setIcon(QMessageBox::Warning);
    box->setWindowModality(Qt::WindowModal);
    box->setText(localizedString(QStringLiteral("noteEditor.error.saveNote.title")));
    box->setInformativeText(localizedString(QStringLiteral("noteEditor.error.saveNote.message")));
    QPushButton* ok = box->addButton(localizedString(QStringLiteral("action.ok")), QMessageBox::AcceptRole);
    QPushButton* cancelSave = box->addButton(localizedString(QStringLiteral("noteEditor.cancelSave")),
                                             QMessageBox::DestructiveRole);
    ok->setObjectName(QStringLiteral("ok"));
    cancelSave->setObjectName(QStringLiteral("cancelSave"));
    // Escape and a closing window keep the text: dropping it takes a deliberate click.
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Deletion on close is deferred to the event loop, so the box can still be asked for its
    // clicked button here. With this controller as context, nothing is called once it has been
    // destroyed.
    connect(box, &QMessageBox::finished, this, [box, cancelSave, completion = std::move(completion)] {
        completion(box->clickedButton() == cancelSave);
    });
    saveErrorAlert_ = box;
    box->open();
}

void NoteEditorController::focusEditor() {
    // Asked for with a switch that waits for a commit: the note opened next gets it too.
    if (hasPendingEdit_)
        focusWhenOpened_ = true;
    if (!editingNote())
        return;
    editor_->setFocus(Qt::OtherFocusReason);
    // An empty selection at the text's length puts the caret at the end of the note.
    editor_->setSelection(editor_->string().size(), editor_->string().size());
}

// Turns a note's attachment link into a local file address without looking whether the file
// exists. A link ending in "/ab/x.png" gives x.png in the current attachment folder, whatever "ab"
// is; one ending in a slash has an empty name and gives none.
std::optional<QUrl> NoteEditorController::fileURL(const QString& attachmentLink) {
    const QString dir = model_->attachmentDir();
    if (dir.isEmpty() || !attachmentLink.startsWith(QStringLiteral("vidur://")))
        return std::nullopt;
    // Only the last component names the file: a link never leaves the folder.
    const QString name = attachmentLink.section(u'/', -1);
    if (name.isEmpty() || name == QStringLiteral("..") || name == QStringLiteral("."))
        return std::nullopt;
    return QUrl::fromLocalFile(dir + u'/' + name);
}

QString NoteEditorController::attachmentFileName(const QString& name) {
    // Blanks, brackets, "<", ">" and the URL delimiters would end the link, or
    // change the file it names.
    static const Regex unsafe(QStringLiteral("[\\s()\\[\\]<>%#?\\\\^{}|`\"]"));
    QString safe = LvUtil::getSafeFileName(name);
    safe = replacingOccurrences(safe, unsafe, QStringLiteral("_"));
    // The names "." and ".." mean folders and an empty name means nothing, so all three become
    // "_". In the step before, each unsafe character is replaced singly: "a (1).png" turns into
    // "a__1_.png".
    return safe.isEmpty() || safe == QStringLiteral(".") || safe == QStringLiteral("..") ? QStringLiteral("_")
                                                                                         : safe;
}

// Returns the visible title and the link's target. The target takes the file name exactly as
// given, so the name must have been through attachmentFileName() before the file was created. The
// folder's own name goes in between, and fileURL() skips it when reading the link back.
std::pair<QString, QString> NoteEditorController::attachmentLink(const QString& fileName) const {
    static const Regex titleUnsafe(QStringLiteral("[\\(\\)[\\\\]<>]"));
    return {replacingOccurrences(fileName, titleUnsafe, QStringLiteral("_")),
            QStringLiteral("vidur://") + QFileInfo(model_->attachmentDir()).fileName() + u'/' + fileName};
}

void NoteEditorController::insertAttachmentLink(const QString& path, bool asImage) {
    model_->addAttachment(QUrl::fromLocalFile(path));
    const auto [title, target] = attachmentLink(QFileInfo(path).fileName());
    const QString link =
        (asImage ? QStringLiteral("![") : QStringLiteral("[")) + title + QStringLiteral("](") + target + u')';
    const CMRange selection = editor_->selectedRange();
    // The link replaces the selection and the caret lands right behind it: with 4 characters
    // selected at position 10 and a link of 30, the caret is at 40. A following insertion
    // therefore continues after this link.
    apply(NoteLineCommands::Change{selection, link, {selection.location + link.size(), 0}});
}

// The link is written last, after the copy has succeeded, so a failure leaves the note's text as
// it was. The early test keeps a file from being copied for a note that couldn't take the link.
void NoteEditorController::insertFile(const QUrl& file) {
    if (!editingNote() || editor_->isReadOnly() || model_->attachmentDir().isEmpty())
        return;
    const QString source = file.toLocalFile();
    if (const auto error = LvUtil::ensureDirectory(model_->attachmentDir())) {
        AppLog::error(QStringLiteral("[NoteEditor] Failed to insert image: ") + error->description());
        return;
    }
    const QString destination = LvUtil::getNextAvailableFilename(
        model_->attachmentDir() + u'/' + attachmentFileName(QFileInfo(source).fileName()));
    // QFile::copy() refuses to overwrite an existing file, so a free name is looked up first;
    // should the name be taken in between, the copy fails and an older attachment keeps its
    // content.
    if (!QFile::copy(source, destination)) {
        AppLog::error(QStringLiteral("[NoteEditor] Failed to insert image: could not copy ") + source);
        return;
    }
    // The suffix is compared in lower case, so a file ending in ".PNG" is shown as an image too.
    // Other files become plain links.
    insertAttachmentLink(
        destination, NoteLineCommands::imageExtensions().contains(QFileInfo(destination).suffix().toLower()));
}

void NoteEditorController::insertImage(const QImage& image, const QString& pathExtension) {
    if (!editingNote() || editor_->isReadOnly() || model_->attachmentDir().isEmpty())
        return;
    if (const auto error = LvUtil::ensureDirectory(model_->attachmentDir())) {
        AppLog::error(QStringLiteral("[NoteEditor] Failed to insert image: ") + error->description());
        return;
    }
    // A fresh UUID serves as the name, since an image from memory has none, and it makes the
    // search for a free name needless. The extension is cleaned for the file name, while the
    // writer gets it unchanged to choose the format.
    const QString destination = model_->attachmentDir() + u'/' +
                                QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u'.' +
                                attachmentFileName(pathExtension);
    const auto written = saveTo(image, destination, pathExtension);
    if (written.isFailure()) {
        AppLog::error(QStringLiteral("[NoteEditor] Failed to insert image: ") +
                      written.error().description());
        return;
    }
    // The writer can end without an error and still report that nothing was written. No link is
    // inserted then, as it would name a file that isn't there.
    if (!written.value()) {
        AppLog::info(QStringLiteral("[NoteEditor] Image is not added, pathExt: ") + pathExtension);
        return;
    }
    insertAttachmentLink(destination, true);
}

void NoteEditorController::editorInsertLink(QObject*) {
    if (!editingNote() || editor_->isReadOnly())
        return;
    editor_->setFocus(Qt::OtherFocusReason);
    const auto link = NoteLineCommands::linkToEdit(editor_->string(), editor_->selectedRange());
    showLinkEditor(link.title, link.target, link.range);
}

void NoteEditorController::editLinkAttachment(qsizetype position) {
    // The caret is moved first because the link to edit is found from the selection.
    editor_->setSelection(position, position);
    editorInsertLink(nullptr);
}

// One popover at a time: while one is open, further requests are ignored, so two edits can't hold
// ranges into the same text.
void NoteEditorController::showLinkEditor(const QString& title, const QString& url, CMRange range) {
    if (!editor_->window() || linkPopover_)
        return;
    auto* popover = new EditLinkPopover(editor_);
    popover->setTitle(title);
    popover->setLink(url);
    QRect rect = editor_->cursorRect(range.location);
    const QRect end = editor_->cursorRect(range.upperBound());
    // The anchor is stretched to the end of the range only when both ends are on the same line.
    // For a link that wraps it stays at the start, since the end's position belongs to another
    // line.
    if (end.top() == rect.top())
        rect.setRight(end.right());
    if (rect.width() < 10) {
        rect.moveLeft(rect.left() - rect.width() / 2);
        rect.setWidth(10);
    }
    linkPopover_ = popover;
    // Only this popover's closing applies its edit, and not a cancelled one.
    connect(popover, &EditLinkPopover::willClose, this, [this, popover, range] {
        if (popover->isCancelled() || !editingNote())
            return;
        // The range dates from the opening of the popover, while the text is read at closing. If
        // the edit comes to nothing, no change is returned and the note stays as it is.
        if (const auto change =
                NoteLineCommands::applyLinkEdit(editor_->string(), range, popover->link(), popover->title()))
            apply(*change);
    });
    popover->show(rect, editor_->viewport());
}

void NoteEditorController::editorInsertFile(QObject*) {
    if (!window() || !editingNote() || fileDialog_)
        return;
    auto* dialog = new QFileDialog(window(), QString(), rememberedFolder(FileDialogPurpose::noteInsertFile));
    useOwnFileDialog(*dialog);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    fileDialog_ = dialog;
    // The dialog doesn't block, so this runs later, and insertFile() tests again that a note is
    // open. Each insertion leaves the caret behind its link, so several files end up as links in
    // the order they were chosen.
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
        if (!files.isEmpty())
            rememberFolder(FileDialogPurpose::noteInsertFile, files.front());
        for (const QString& file : files)
            insertFile(QUrl::fromLocalFile(file));
    });
    dialog->open();
}

// The background and the editor fill the same area, so exactly one of them is shown. The toolbar
// overlaps the editor as its sibling and must be raised to be seen and clicked.
void NoteEditorController::showEditorState(bool noteOpen) {
    backgroundView_->setVisible(!noteOpen);
    editor_->setVisible(noteOpen);
    toolbarBg_->setVisible(NoteEditorChrome::showsToolbar(noteOpen, toolbarHidden_));
    toolbarBg_->raise();
}

void NoteEditorController::applyToolbarStyle() {
    const bool floating = toolbarStyle == ToolbarStyle::floating;
    if (floating) {
        auto* shadow = new QGraphicsDropShadowEffect(toolbarBg_);
        shadow->setBlurRadius(8);
        shadow->setOffset(0, 1);
        shadow->setColor(QColor(0, 0, 0, 60));
        // The widget takes ownership of the effect and deletes the one it had before, so calling
        // this again doesn't pile up shadows. Setting none in the other branch removes the shadow
        // the same way.
        toolbarBg_->setGraphicsEffect(shadow);
        toolbarBg_->radius = NoteEditorChrome::cornerRadius;
    } else {
        toolbarBg_->setGraphicsEffect(nullptr);
        toolbarBg_->radius = 0;
    }
    layoutToolbar();
    updateTextContainerInset();
}

// Has to run again whenever the toolbar's style or visibility changes and after each load, since
// the margins belong to the text document and not to the view.
void NoteEditorController::updateTextContainerInset() {
    insets_ = NoteEditorChrome::textInsets(textInset, toolbarStyle, toolbarHidden_);
    editor_->setTextContainerOrigin(insets_.origin);
    // The origin sets the top and left; the inset keeps the right and the bottom
    // clear, the bottom of a shown toolbar included.
    editor_->setTextContainerInset(insets_.inset);
}

void NoteEditorController::layoutToolbar() {
    const QMargins margins = toolbar_->contentsMargins();
    const int widest =
        toolbarStyle == ToolbarStyle::fixed ? width() : width() - 2 * NoteEditorChrome::floatingMargin;
    // The buttons are fitted to the width before the size is asked for, and the layout's cached
    // hint is dropped in between; otherwise the panel would be sized for the earlier set of
    // buttons. At a width of 800 a floating toolbar leaves 800 - 48 - 12 = 740 for them.
    toolbarStack_->fitTo(widest - margins.left() - margins.right());
    toolbar_->invalidate();
    const QSize hint = toolbar_->sizeHint().expandedTo(toolbarBg_->minimumSize());
    if (toolbarStyle == ToolbarStyle::fixed) {
        toolbarBg_->setGeometry(0, height() - hint.height(), width(), hint.height());
        return;
    }
    const int available = width() - 2 * NoteEditorChrome::floatingMargin;
    // Centres the panel: in an editor of 800 by 600, a hint of 500 by 34 gives x = 150 and y = 600
    // - 24 - 34 = 542. Below a width of 48 the available room is negative, and the lower bound
    // keeps the panel's width at 0.
    const int w = std::max(0, std::min(hint.width(), available));
    toolbarBg_->setGeometry((width() - w) / 2, height() - NoteEditorChrome::floatingBottom - hint.height(), w,
                            hint.height());
}

void NoteEditorController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    backgroundView_->setGeometry(rect());
    editor_->setGeometry(rect());
    layoutToolbar();
}

void NoteEditorController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The controller may have been put into another window since it was last shown, so the watched
    // window is looked up again on each show.
    watchWindow();
    if (autoFocus && editingNote())
        focusEditor();
}

void NoteEditorController::watchWindow() {
    QWidget* top = window();
    if (top == watchedWindow_)
        return;
    // The filter leaves the earlier window, so hiding that one no longer ends the editing here.
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    top->installEventFilter(this);
}

// Returns true when the key has been dealt with; false lets the text view treat it in its usual
// way. The keypad flag is removed first, so Enter and the digits there behave like those on the
// main keys.
bool NoteEditorController::typingKeyPress(QKeyEvent* event) {
    if (editor_->isReadOnly() || !editingNote())
        return false;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const QString& text = editor_->string();
    const CMRange selection = editor_->selectedRange();
    if (event->key() == Qt::Key_Tab && !modifiers) {
        const auto change = NoteTyping::insertTab(text, selection);
        if (!change)
            return false; // a tab character, as usual
        apply(*change);
        return true;
    }
    // Shift+Tab arrives as Backtab with Shift still set, so Shift is left out of the test. The key
    // is consumed even when no indentation is there to remove.
    if (event->key() == Qt::Key_Backtab && (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier) {
        // Shift+Tab never moves the keyboard out of the note.
        if (const auto change = NoteTyping::insertBacktab(text, selection))
            apply(*change);
        return true;
    }
    std::optional<NoteTyping::Edit> edit;
    std::optional<qsizetype> continuation;
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !modifiers)
        edit = NoteTyping::insertNewline(text, selection, lastContinuation_, &continuation);
    else if (event->key() == Qt::Key_Backspace && !modifiers)
        edit = NoteTyping::deleteBackward(text, selection, editor_->autoPairingEnabled());
    else if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
             event->text().size() == 1 && event->text().at(0).isPrint())
        edit = NoteTyping::insertText(text, selection, event->text(), editor_->autoPairingEnabled());
    if (!edit)
        return false;
    apply(*edit);
    // Set after apply(), because the edit's change signal clears it in editorTextChanged(). It is
    // empty for every key but Return, so a second Return right after the first can be told from
    // one that follows other typing.
    lastContinuation_ = continuation;
    return true;
}

void NoteEditorController::apply(const NoteTyping::Edit& edit) {
    apply(NoteLineCommands::Change{edit.range, edit.replacement, {edit.caret, 0}});
}

QAction* NoteEditorController::commandForKey(const QKeyEvent* event) const {
    const QKeySequence pressed(
        QKeyCombination(event->modifiers() & ~Qt::KeypadModifier, Qt::Key(event->key())));
    // A command whose keys match but which can't be used now gives none, and the key then goes on
    // as ordinary input: it isn't swallowed by a disabled action.
    for (QAction* action : actions_)
        if (!action->shortcut().isEmpty() && action->shortcut().matches(pressed) == QKeySequence::ExactMatch)
            return validateAction(action->objectName()) ? action : nullptr;
    return nullptr;
}

bool NoteEditorController::eventFilter(QObject* watched, QEvent* event) {
    // The editor's keys come before the window's (Ctrl+1 is a heading here, a
    // rating elsewhere): claimed as an override, they arrive as key presses.
    if (watched == editor_ && event->type() == QEvent::ShortcutOverride &&
        commandForKey(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    if (watched == editor_ && event->type() == QEvent::KeyPress) {
        if (QAction* command = commandForKey(static_cast<QKeyEvent*>(event))) {
            // trigger() does nothing on a disabled action, so the enabled state has to be current
            // before the call.
            validateActions(); // the selection's may still wait for its pause
            command->trigger();
            return true;
        }
        // Commands go first; typing help sees just the keys that no usable command has claimed.
        if (typingKeyPress(static_cast<QKeyEvent*>(event)))
            return true;
    }
    if (watched == editor_ && event->type() == QEvent::FocusOut) {
        // The formula's preview floats over other windows: it goes with the keys.
        if (editor_->mathPreviewPopover())
            editor_->mathPreviewPopover()->hide();
        // A menu or another application taking the keyboard ends no editing.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // A closing library window ends the editing for good.
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            textDidEndEditing(window()->property(windowClosingProperty).toBool());
    } else if (watched == watchedWindow_ && event->type() == QEvent::Hide && !event->spontaneous()) {
        // The window closes (a minimised one hides spontaneously): the last
        // commit, which also lets the store drop unlinked attachments.
        textDidEndEditing(true);
    }
    // Focus and hide events are observed and then passed on, so the text view and the window still
    // handle them themselves.
    return QWidget::eventFilter(watched, event);
}

} // namespace lv
