/*
 * Edits one note on a card laid over the notes tab. present loads the note and takes the save-note
 * action; editingNote_ is set from then until dismiss, and without it performSave and discard do
 * nothing. A save runs from commitNote to saveCompleted, which closes the card or, on an error,
 * keeps the note open and lets the editor ask. Discard closes at once when the text is unchanged.
 * Both ways end in dismiss, which gives up the action, tells the owner and empties the editor
 * later.
 */
#include "app/window/library/itemview/panel/QuickNoteSheet.h"

#include "app/component/declarative/Spinner.h"
#include "app/themes/LvTheme.h"
#include "app/util/AppLog.h"
#include "app/util/LocalizedString.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/util/PublisherSinks.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

namespace lv {

namespace {

// Also the bottom margin of the loading overlay, which lifts the ring: in a sheet 400 px high its
// centre lies at (400 - 36) / 2 = 182, not at 200.
constexpr int barHeight = 36;
// Height left free under the card, where its shadow shows: a sheet 400 px high gets a card of 370
// px.
constexpr int bottomStrip = 30;
constexpr int spinnerSize = 32;

// The card's shadow: 3 px of black fading downwards, as the card casts it.
class CardShadow final : public QWidget {
public:
    using QWidget::QWidget;
    QColor color = QColor(0, 0, 0, 31);
    QWidget* card = nullptr;

protected:
    // Paints the widest and faintest layer first: 1/6, 2/6, then 3/6 of the colour's alpha. The
    // layers end 3, 2 and 1 px below the card, so the first pixel row under it gets three layers
    // and the third row one, which makes the fade. The card lies above this widget and hides the
    // rest.
    void paintEvent(QPaintEvent*) override {
        if (!card)
            return;
        QPainter painter(this);
        painter.fillRect(rect(), QColor(255, 255, 255, 13));
        const QRect below = card->geometry().translated(0, 3);
        for (int step = 3; step >= 1; --step) {
            QColor c = color;
            c.setAlphaF(color.alphaF() * (4 - step) / 6.0);
            painter.fillRect(below.adjusted(-step + 1, 0, step - 1, step - 3), c);
        }
    }
};

} // namespace

QuickNoteSheet::QuickNoteSheet(NoteEditorController* noteEditor, ActionRegistry* actionRegistry, QWidget* parent)
    : QWidget(parent), noteEditor_(noteEditor), actionRegistry_(actionRegistry) {
    setObjectName(QStringLiteral("QuickNoteSheet"));
    commitNote = [this] {
        return noteEditor_ ? noteEditor_->commitEditingNote(true)
                           : NoteEditorController::Commit::resolved(Void{});
    };

    auto* shadow = new CardShadow(this);
    // The shadow spans the whole sheet, so it must not take the mouse.
    shadow->setAttribute(Qt::WA_TransparentForMouseEvents);
    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("QuickNoteCard"));
    card_->setAutoFillBackground(true);
    QPalette white = card_->palette();
    white.setColor(QPalette::Window, Qt::white);
    card_->setPalette(white);
    shadow->card = card_;

    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The layout makes the editor a child of the card, so Qt deletes it with the card unless it is
    // moved out before.
    if (noteEditor)
        column->addWidget(noteEditor, 1);
    auto* separator = new QWidget(card_);
    separator->setFixedHeight(1);
    separator->setAutoFillBackground(true);
    column->addWidget(separator);
    auto* bar = new QWidget(card_);
    bar->setObjectName(QStringLiteral("QuickNoteButtonBar"));
    bar->setFixedHeight(barHeight);
    bar->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 0, 10, 0);
    row->addStretch(1);
    // No keys of their own: Save is reached through the window's save-note action.
    discardButton_ = new QPushButton(localizedString(QStringLiteral("action.discard")), bar);
    saveButton_ = new QPushButton(localizedString(QStringLiteral("action.save")), bar);
    for (QPushButton* button : {discardButton_, saveButton_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        row->addWidget(button);
    }
    connect(discardButton_, &QPushButton::clicked, this, &QuickNoteSheet::discard);
    connect(saveButton_, &QPushButton::clicked, this, &QuickNoteSheet::performSave);
    column->addWidget(bar);

    overlay_ = new QWidget(this);
    overlay_->setObjectName(QStringLiteral("QuickNoteLoading"));
    overlay_->setAutoFillBackground(true);
    auto* overlayColumn = new QVBoxLayout(overlay_);
    overlayColumn->setContentsMargins(0, 0, 0, barHeight);
    overlay_->hide();

    useUITheme<LvTheme>(this, [shadow, separator, bar](QuickNoteSheet* sheet, const LvTheme& theme) {
        const auto colors = theme.library().panel;
        shadow->color = QColor(0, 0, 0, theme.isDarkTheme() ? 179 : 31);
        shadow->update();
        QPalette s = separator->palette();
        s.setColor(QPalette::Window, colors.separator);
        separator->setPalette(s);
        QPalette b = bar->palette();
        b.setColor(QPalette::Window, colors.background);
        bar->setPalette(b);
        QPalette o = sheet->overlay_->palette();
        QColor dim = colors.background;
        // At 30 % the note still shows through, while the overlay on top keeps mouse clicks from
        // the card during a save.
        dim.setAlphaF(0.3);
        o.setColor(QPalette::Window, dim);
        sheet->overlay_->setPalette(o);
        // The ring takes its colour when made: a new one for a new theme.
        if (!sheet->spinner_ || sheet->spinner_->resolvedColor() != colors.button) {
            // Deleting the old ring also takes it out of the layout, so there is one at a time.
            // The first time the pointer is null, which delete accepts.
            delete sheet->spinner_;
            sheet->spinner_ = new Spinner(colors.button, 2, sheet->overlay_);
            sheet->spinner_->setFixedSize(spinnerSize, spinnerSize);
            sheet->overlay_->layout()->addWidget(sheet->spinner_);
            sheet->overlay_->layout()->setAlignment(sheet->spinner_, Qt::AlignCenter);
        }
    });
}

QuickNoteSheet::~QuickNoteSheet() {
    cancelLoadingDelay();
}

QMessageBox* QuickNoteSheet::discardAlert() const {
    return discardAlert_;
}

// The sheet has no layout of its own, so its three children are placed here by hand. A sheet lower
// than the bottom strip gives the card a height of 0 instead of a negative one.
void QuickNoteSheet::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    card_->setGeometry(0, 0, width(), std::max(0, height() - bottomStrip));
    for (QObject* child : children())
        if (auto* shadow = dynamic_cast<CardShadow*>(child))
            shadow->setGeometry(rect());
    overlay_->setGeometry(rect());
}

// A hidden sheet needs no ring. The save itself goes on, and isSaving_ stays set until its answer
// comes.
void QuickNoteSheet::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    cancelLoadingDelay();
}

void QuickNoteSheet::present(const DbNote& note) {
    editingNote_ = note;
    // A close just before must not empty the editor under the new note.
    if (clearEditor_) {
        clearEditor_->cancel();
        clearEditor_.reset();
    }
    if (noteEditor_)
        noteEditor_->edit(NoteEditorController::NoteObject::from(note));
    if (actionRegistry_) {
        auto publisher = ActionRegistry::Publisher::make(actionRegistry_, saveNoteAction);
        QPointer<QuickNoteSheet> self(this);
        auto subscription = publisher->sink([self](const ActionSender&) {
            if (self)
                self->performSave();
        });
        // The subscription holds the publisher, which the registry holds only weakly.
        saveSubscription_ = reactive::AnyCancellable([subscription, publisher] { subscription.cancel(); });
    }
}

// Reached from the Save button and from the save-note action, so a second request during a save,
// or one with no note open, must be dropped here.
void QuickNoteSheet::performSave() {
    if (isSaving_ || !editingNote_)
        return;
    const auto commit = commitNote();
    isSaving_ = true;
    cancelLoadingDelay();
    QPointer<QuickNoteSheet> self(this);
    // The ring shows only for saves that take longer than a moment.
    loadingDelay_ = dispatch::DispatchWorkItem([self] {
        if (self && self->isSaving_)
            self->setShowLoading(true);
    });
    dispatch::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(loadingDelayMS), *loadingDelay_);
    // Attached last: even if the commit is already resolved, as with no editor, saveCompleted then
    // finds isSaving_ and the delay in place and can clear them.
    oneshotSink(commit, [self](const std::optional<Void>&, const std::optional<AnyError>& error) {
        if (self)
            self->saveCompleted(error);
    });
}

// isSaving_ falls on failure too, and editingNote_ is kept, so the user can press Save again. The
// note is given up only if the editor's error question answers with cancelSave.
void QuickNoteSheet::saveCompleted(const std::optional<AnyError>& error) {
    isSaving_ = false;
    setShowLoading(false);
    cancelLoadingDelay();
    if (!error) {
        dismiss();
        return;
    }
    AppLog::error(QStringLiteral("[QuickNoteEditor] Failed to save note: ") + error->description());
    if (!noteEditor_)
        return;
    QPointer<QuickNoteSheet> self(this);
    noteEditor_->presentSaveError([self](bool cancelSave) {
        if (self && cancelSave)
            self->discardAndDismiss();
    });
}

void QuickNoteSheet::discard() {
    if (isSaving_ || !editingNote_ || !noteEditor_)
        return;
    // Compares with the markdown the note was opened with, so text typed and taken out again
    // counts as unchanged and closes without a question.
    if (noteEditor_->editor()->string() == editingNote_->markdown) {
        discardAndDismiss();
        return;
    }
    // A sheet that isn't visible has no window to ask in, so it discards at once.
    QWidget* top = isVisible() ? window() : nullptr;
    if (!top) {
        discardAndDismiss();
        return;
    }
    // An empty id marks a note not stored yet, which picks the wording for adding instead of
    // editing.
    const bool isNew = editingNote_->id.isEmpty();
    auto* box = new QMessageBox(top);
    box->setWindowModality(Qt::WindowModal);
    box->setText(localizedString(isNew ? QStringLiteral("noteEditor.discard.add.title")
                                       : QStringLiteral("noteEditor.discard.edit.title")));
    box->setInformativeText(localizedString(isNew ? QStringLiteral("noteEditor.discard.add.message")
                                                  : QStringLiteral("noteEditor.discard.edit.message")));
    QPushButton* yes = box->addButton(localizedString(QStringLiteral("action.yes")), QMessageBox::DestructiveRole);
    QPushButton* no = box->addButton(localizedString(QStringLiteral("action.no")), QMessageBox::RejectRole);
    yes->setObjectName(QStringLiteral("yes"));
    no->setObjectName(QStringLiteral("no"));
    // Escape and Return both mean No, so text is lost only by choosing Yes.
    box->setEscapeButton(no);
    box->setDefaultButton(no);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QuickNoteSheet> self(this);
    // The buttons are custom ones, so the clicked button is compared, not the result code.
    connect(box, &QMessageBox::finished, this, [self, box, yes] {
        if (self && box->clickedButton() == yes)
            self->discardAndDismiss();
    });
    // The box deletes itself on closing, and the QPointer then reads null.
    discardAlert_ = box;
    box->open();
}

// Changes go first, because the editor that dismiss empties later must hold nothing unsaved.
void QuickNoteSheet::discardAndDismiss() {
    if (noteEditor_)
        noteEditor_->discardChanges();
    dismiss();
}

// The note and the action are released before onDismiss runs, so a save or discard asked for from
// there does nothing. The sheet must outlive that call, since its members are used afterwards.
void QuickNoteSheet::dismiss() {
    editingNote_.reset();
    saveSubscription_.cancel();
    saveSubscription_ = {};
    if (onDismiss)
        onDismiss();
    // Emptied once the card has moved away; the note is clean by now.
    QPointer<NoteEditorController> editor = noteEditor_;
    // Kept in a member so that present can cancel it when a note opens within the 500 ms.
    clearEditor_ = dispatch::DispatchWorkItem([editor] {
        if (editor)
            editor->edit(std::nullopt);
    });
    dispatch::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(clearEditorDelayMS), *clearEditor_);
}

void QuickNoteSheet::setShowLoading(bool show) {
    showLoading_ = show;
    overlay_->setVisible(show);
    if (show)
        overlay_->raise();
}

// Does nothing when no delay is pending, so it can be called on every way out of a save.
void QuickNoteSheet::cancelLoadingDelay() {
    if (loadingDelay_) {
        loadingDelay_->cancel();
        loadingDelay_.reset();
    }
}

} // namespace lv
