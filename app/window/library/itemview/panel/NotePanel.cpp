/*
 * Shows the notes of the selected items as a list or a message, with export and add buttons above
 * and a quick-edit sheet that slides down over them. The storage object holds the state: its
 * sectionsChanged callback leads to refresh(), and its quickEditNoteChanged callback moves the
 * sheet. Dismissing the sheet only clears the note in the storage, and the same callback then
 * slides it away. List, message and buttons sit in a body widget that can be blurred, while the
 * sheet is the body's sibling and stays sharp.
 */
#include "app/window/library/itemview/panel/NotePanel.h"

#include "app/component/noteeditor/NoteExporter.h"
#include "app/themes/LvTheme.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/itemview/panel/ItemPanelToolbarButton.h"
#include "app/window/library/itemview/panel/NotePanelList.h"
#include "app/window/library/itemview/panel/NotePanelStorage.h"
#include "app/window/library/itemview/panel/QuickNoteSheet.h"
#include "lib/prefs/UIThemeUser.h"

#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QVBoxLayout>

namespace lv {

NotePanel::NotePanel(std::shared_ptr<LvDbStore> store, LibraryActions* actions, QWidget* parent)
    : QWidget(parent), actions_(actions), list_(std::make_unique<NotePanelListCoordinator>(store, actions)) {
    setObjectName(QStringLiteral("NotePanel"));
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("NotePanelBody"));
    body_->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The body always takes the tab's size; the message wraps to it.
    column->setSizeConstraint(QLayout::SetNoConstraint);

    auto* header = new QWidget(body_);
    header->setFixedHeight(30);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(5, 0, 5, 0);
    row->setSpacing(2);
    row->addStretch(1);
    // The button handlers check this pointer before calling into the panel.
    QPointer<NotePanel> self(this);
    exportButton_ = new ItemPanelToolbarButton(QStringLiteral("panel/pnl_export"),
                                               localizedString(QStringLiteral("panel.notes.export")), false,
                                               [self](QPointF) {
                                                   if (self)
                                                       self->exportNotes();
                                               });
    addButton_ = new ItemPanelToolbarButton(QStringLiteral("panel/ui_add"),
                                            localizedString(QStringLiteral("panel.notes.add")), false,
                                            [self](QPointF) {
                                                if (self)
                                                    self->addNote();
                                            });
    row->addWidget(exportButton_);
    row->addWidget(addButton_);
    column->addWidget(header);

    separator_ = new QWidget(body_);
    separator_->setFixedHeight(1);
    separator_->setAutoFillBackground(true);
    column->addWidget(separator_);

    // The list stays in place while hidden, keeping its state.
    column->addWidget(list_->scrollView(), 1);
    message_ = new QLabel(body_);
    message_->setObjectName(QStringLiteral("NotePanelMessage"));
    message_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    message_->setWordWrap(true);
    message_->setMargin(16);
    QFont font = message_->font();
    font.setPixelSize(15);
    font.setWeight(QFont::Normal);
    message_->setFont(font);
    column->addWidget(message_);
    column->addStretch(0);

    // The effect is set on the body and not on the panel, since an effect on a parent would blur
    // the sheet too. It stays installed and is merely switched on and off; the widget owns it.
    blur_ = new QGraphicsBlurEffect(body_);
    blur_->setBlurRadius(3);
    blur_->setEnabled(false);
    body_->setGraphicsEffect(blur_);

    useUITheme<LvTheme>(this, [](NotePanel* panel, const LvTheme& theme) {
        const auto colors = theme.library().panel;
        QPalette p = panel->body_->palette();
        p.setColor(QPalette::Window, colors.background);
        panel->body_->setPalette(p);
        QPalette s = panel->separator_->palette();
        s.setColor(QPalette::Window, colors.separator);
        panel->separator_->setPalette(s);
        QPalette m = panel->message_->palette();
        m.setColor(QPalette::WindowText, colors.foreground);
        panel->message_->setPalette(m);
    });

    // Created after the widgets, because its callbacks use them. They are attached once it exists,
    // so the refresh() below is what brings in the state it already holds.
    storage_ = std::make_unique<Storage>(store, this, actions);
    storage_->sectionsChanged = [this] { refresh(); };
    storage_->quickEditNoteChanged = [this] { quickEditNoteChanged(); };
    refresh();
}

NotePanel::~NotePanel() {
    // The storage commits the sheet's note while its editor still stands; the
    // list's widgets are this panel's children, and the coordinator goes first.
    storage_.reset();
    list_.reset();
}

QuickNoteSheet* NotePanel::sheet() const {
    return sheet_;
}

bool NotePanel::isBlurred() const {
    return blur_->isEnabled();
}

// Brings every part of the body in line with the storage and may be called at any time after the
// storage exists. No sections means an empty list, not the notes shown before.
void NotePanel::refresh() {
    const bool showsList = storage_->showsList();
    // The list always holds the first item's notes; hidden, it keeps its place and state.
    list_->updateNotes(storage_->sections().isEmpty() ? QList<DbNote>() : storage_->sections().front().notes);
    list_->scrollView()->setVisible(showsList);
    // Follows the storage's total count and not the list's visibility, so export can be offered
    // while the list is hidden.
    exportButton_->setVisible(storage_->totalNoteCount() > 0);
    const auto message = storage_->message();
    message_->setText(message.value_or(QString()));
    message_->setVisible(message.has_value());
    // The wrapped message changes height with its text, so the layout must drop its cached sizes.
    body_->layout()->invalidate();
}

// The ids come from the storage and not from the visible list. With no store or no ids nothing is
// started.
void NotePanel::exportNotes() {
    const auto store = list_->store();
    QWidget* top = window();
    const QStringList ids = storage_->exportNoteIDs();
    if (!store || !top || ids.isEmpty())
        return;
    std::make_shared<NoteExporter>(store, ids)->begin(top);
}

// Sends the request through the library's action handler and leaves the list alone; a new note
// shows up here when the storage reports changed sections.
void NotePanel::addNote() {
    if (actions_ && window())
        actions_->handleAction(Storage::addNoteToItemOnPanelAction, ActionSender());
}

void NotePanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The body is in no layout of the panel, since the sheet has to overlap it, so its geometry is
    // set by hand.
    body_->setGeometry(rect());
    layoutSheet();
}

// Keeps the sheet as large as the panel and parks it at its resting place: y 0 with a note, else
// just above the top edge. If a 600-pixel panel grows to 800, the parked sheet moves from -600 to
// -800 and stays out of view. While a slide runs only the size is set, as the animation controls
// the position.
void NotePanel::layoutSheet() {
    if (!sheet_)
        return;
    sheet_->resize(size());
    if (!sheetAnimation_ || sheetAnimation_->state() != QAbstractAnimation::Running)
        sheet_->move(0, storage_->quickEditNote() ? 0 : -height());
}

// Handles three cases: a note opens or replaces the one in the sheet, no note slides the sheet up,
// and no note without a sheet does nothing. The sheet is created for the first note, then hidden
// and reused.
void NotePanel::quickEditNoteChanged() {
    const auto& note = storage_->quickEditNote();
    // An animation stopped early doesn't emit finished, so a slide cut short neither focuses the
    // editor nor hides the sheet.
    if (sheetAnimation_)
        sheetAnimation_->stop();
    if (note && !sheet_) {
        NoteEditorController* editor = storage_->noteEditor();
        // Without an editor there is no sheet to show, so the request is withdrawn from the
        // storage. Should that call this method again, it ends at the missing-sheet check below.
        if (!editor) {
            storage_->setQuickEditNote(std::nullopt);
            return;
        }
        sheet_ = new QuickNoteSheet(editor, actions_, this);
        sheet_->onDismiss = [this] { storage_->setQuickEditNote(std::nullopt); };
    }
    if (!sheet_)
        return;
    blur_->setEnabled(note.has_value());
    // No start value is set, so the slide begins wherever the sheet is. One interrupted at y -200
    // on its way down in a 600-pixel panel goes from -200 to -600.
    auto* animation = new QPropertyAnimation(sheet_, "pos", this);
    animation->setDuration(sheetAnimationMS);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    sheet_->resize(size());
    if (note) {
        // Placed above the top edge before it is shown, so the slide starts out of view; a second
        // note arriving while the sheet is open makes it drop in again.
        sheet_->move(0, -height());
        sheet_->show();
        sheet_->raise();
        sheet_->present(*note);
        animation->setEndValue(QPoint(0, 0));
        // The editor opens the note a turn after it is asked: the caret goes in once the card is down.
        QPointer<QuickNoteSheet> sheet = sheet_;
        connect(animation, &QPropertyAnimation::finished, this, [sheet] {
            if (sheet && sheet->noteEditor() && sheet->editingNote())
                sheet->noteEditor()->focusEditor();
        });
    } else {
        animation->setEndValue(QPoint(0, -height()));
        QPointer<QuickNoteSheet> sheet = sheet_;
        connect(animation, &QPropertyAnimation::finished, this, [this, sheet] {
            // Checked at the end of the slide, so the sheet is hidden only if there is still no
            // note to edit.
            if (sheet && !storage_->quickEditNote())
                sheet->hide();
        });
    }
    // Stored before the start, so that layoutSheet() can see the running slide; the animation
    // deletes itself when it stops.
    sheetAnimation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace lv
