/*
 * Builds one attribute row from a title, a border, a text view and, in multi-line rows, a drag
 * handle. Typed text goes to the model at once and starts a delayed save; gaining or losing focus
 * goes through setEditing, which takes the model's snapshot at the start and saves at the end. The
 * coordinator supplies the store, the selection and the completions, and receives height changes
 * and moves between rows. It has to be set before setAttribute, as the model takes its store and
 * placeholder from it when created.
 */
#include "app/window/library/itemview/panel/AttributeEditorView.h"

#include "app/component/cocoa/LvLayoutManagerDelegate.h"
#include "app/component/cocoa/TintedSvg.h"
#include "app/themes/LvTheme.h"
#include "app/util/LocalizedString.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/records/DbItemAttributes.h"

#include <QAbstractTextDocumentLayout>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextBlock>

#include <cmath>

namespace lv {

namespace {

// Shared by the title label, the row height and the measuring that cuts the title, which have to
// agree on the font.
QFont titleFont() {
    QFont font;
    font.setPixelSize(13);
    font.setWeight(QFont::Light);
    return font;
}

} // namespace

// ---- TextViewBorder

TextViewBorder::TextViewBorder(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    refresh();
}

// Has to be called after shouldHighlight changes, since the border colour is picked here and not
// while painting. With a theme of another type the earlier colours stay.
void TextViewBorder::refresh() {
    const auto* theme = dynamic_cast<const LvTheme*>(&UIThemeManager::shared().currentTheme());
    if (theme) {
        const auto library = theme->library();
        borderColor_ = shouldHighlight ? library.highlight : library.panel.inputBorderColor;
        backgroundColor_ = library.panel.inputBg;
    }
    update();
}

void TextViewBorder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Moved in by half a pixel so that the 1 px pen falls on whole pixels: at width 100 the
    // outline runs from 0.5 to 99.5 and its stroke covers 0 to 100.
    path.addRoundedRect(
        QRectF(0, 0, std::floor(width()), std::floor(height())).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    painter.fillPath(path, backgroundColor_);
    painter.setPen(QPen(borderColor_, 1));
    painter.drawPath(path);
}

// ---- TextView

AttributeEditorView::TextView::TextView(AttributeEditorView* row, bool singleLine)
    : AutoSizingTextView(row), row_(row), singleLine_(singleLine) {
    // The kit's view starts as a label.
    setReadOnly(false);
    setTextInteractionFlags(Qt::TextEditorInteraction);
    setFrameShape(QFrame::NoFrame);
    setAcceptRichText(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(singleLine ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setLineWrapMode(singleLine ? QTextEdit::NoWrap : QTextEdit::WidgetWidth);
    // Tab is handled by the row's event filter, which asks the coordinator for the next row and
    // does not use Qt's focus chain.
    setTabChangesFocus(false);
    // The view paints no background of its own, so the TextViewBorder behind it shows through.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setFont(DetailEditorCoordinator::editorFont());
    setTextContainerInset(QSizeF(5, 0));
    document()->setDocumentMargin(0);
    // The row gives the height and the view scrolls within it: grown to its
    // text, the row would clip the lines under the caret.
    setVerticallyResizable(false);
}

void AttributeEditorView::TextView::insertFromMimeData(const QMimeData* source) {
    if (!singleLine_ || !source->hasText()) {
        AutoSizingTextView::insertFromMimeData(source);
        return;
    }
    // One line: pasted line breaks become spaces.
    QString text = source->text();
    // A whole run of breaks gives one space: "a\r\n\r\nb" becomes "a b".
    text.replace(QRegularExpression(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]+")), QStringLiteral(" "));
    textCursor().insertText(text);
}

// Coming back from another window also lands here. setEditing then finds the row already editing
// and returns, so the snapshot from the start of the edit is kept.
void AttributeEditorView::TextView::focusInEvent(QFocusEvent* event) {
    AutoSizingTextView::focusInEvent(event);
    row_->setEditing(true);
}

void AttributeEditorView::TextView::focusOutEvent(QFocusEvent* event) {
    // Another window taking the keyboard leaves the edit as it is.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) {
        // The same goes for a popup such as a context menu: nothing is saved and the selection
        // stays, so the menu can act on it.
        AutoSizingTextView::focusOutEvent(event);
        return;
    }
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) {
        cursor.setPosition(cursor.selectionStart());
        setTextCursor(cursor);
    }
    AutoSizingTextView::focusOutEvent(event);
    document()->clearUndoRedoStacks();
    // Ends the edit, which saves the text at once without waiting for the timer.
    row_->setEditing(false);
}

// ---- Resizer

AttributeEditorView::Resizer::Resizer(AttributeEditorView* row) : QWidget(row), editorView(row) {
    setFixedSize(10, 10);
    setCursor(Qt::OpenHandCursor);
}

void AttributeEditorView::Resizer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(
        0, 0,
        tintedSvg(QStringLiteral(":/lv/images/panel/panel_resizer.svg"), size(), tint, devicePixelRatioF()));
}

void AttributeEditorView::Resizer::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !editorView) {
        // Pressing another button ends a drag in progress, as moves without a start position are
        // ignored.
        panLocation_.reset();
        return;
    }
    // Global, because the handle moves with the row's lower edge as it is dragged, which would
    // shift a local position.
    panLocation_ = event->globalPosition().y();
    currentHeight_ = editorView->height();
    setCursor(Qt::ClosedHandCursor);
}

void AttributeEditorView::Resizer::mouseMoveEvent(QMouseEvent* event) {
    if (!editorView || !panLocation_)
        return;
    // Always computed from the height at the press, so rounding or limits do not add up over many
    // moves. Pressed at y 500 with a height of 80, the pointer at 530 asks for 110.
    if (editorView->coordinator)
        editorView->coordinator->setInputHeight(currentHeight_ + event->globalPosition().y() - *panLocation_,
                                                editorView);
}

void AttributeEditorView::Resizer::mouseReleaseEvent(QMouseEvent*) {
    panLocation_.reset();
    setCursor(Qt::OpenHandCursor);
}

// ---- AttributeEditorView

double AttributeEditorView::intrinsicHeight() {
    // Measured on the first call and kept, so a later change of either font has no effect on it.
    static const double height =
        QFontMetricsF(titleFont()).height() + DetailEditorCoordinator::editorLineHeight() + 10;
    return height;
}

AttributeEditorView::AttributeEditorView(bool arrayTyped, bool singleLine, QWidget* parent)
    : QWidget(parent), autoSaveDebouncer_(Debouncer::seconds(2.0, Debouncer::Mode::trailing,
                                                             dispatch::DispatchQueue::main())) {
    titleField_ = new QLabel(this);
    titleField_->setFont(titleFont());
    titleField_->setTextInteractionFlags(Qt::NoTextInteraction);
    // Created before the text view, because sibling widgets stack in order of creation and the
    // border has to lie behind the text.
    editorBorder_ = new TextViewBorder(this);
    singleLine_ = singleLine;
    text_ = new TextView(this, singleLine);
    text_->installEventFilter(this);
    text_->completionProvider = [this] { return completions(); };
    // Only changes made by the user count as edits; settingValue_ is set while setValueText fills
    // in a value.
    connect(text_, &QTextEdit::textChanged, this, [this] {
        if (!settingValue_)
            textDidChange();
    });
    if (!singleLine) {
        resizer_ = new Resizer(this);
        if (arrayTyped) {
            hintIcon_ = new QLabel(this);
            hintIcon_->setFixedSize(16, 16);
            hintIcon_->setToolTip(localizedString(QStringLiteral("panel.detail.arraytype.hint")));
        }
    }
    // Comes after the children are built, since applyTheme uses the title, the border and the text
    // view without null checks.
    useUITheme<LvTheme>(this, [](AttributeEditorView* self, const LvTheme&) { self->applyTheme(); });
}

AttributeEditorView::~AttributeEditorView() {
    // A save still waiting on the timer is cancelled, not run.
    autoSaveDebouncer_.cancel();
}

void AttributeEditorView::applyTheme() {
    const auto* theme = dynamic_cast<const LvTheme*>(&UIThemeManager::shared().currentTheme());
    if (!theme)
        return;
    const auto library = theme->library();
    // Kept in members because applyEditingColors needs them again at each start and end of an
    // edit.
    inputFg_ = library.panel.inputFg;
    inputFgFocus_ = library.panel.inputFgFocus;
    highlight_ = library.highlight;
    resizerColor_ = library.panel.inputResizerColor;
    QPalette title = titleField_->palette();
    title.setColor(QPalette::WindowText, library.panel.foreground);
    titleField_->setPalette(title);
    if (hintIcon_)
        hintIcon_->setPixmap(tintedSvg(QStringLiteral(":/lv/images/panel/ui_info.svg"), QSize(16, 16),
                                       library.panel.foreground, devicePixelRatioF()));
    editorBorder_->refresh();
    applyEditingColors();
}

void AttributeEditorView::applyEditingColors() {
    const QColor text = isEditing_ ? inputFgFocus_ : inputFg_;
    QPalette p = text_->palette();
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Base, Qt::transparent);
    text_->setPalette(p);
    if (resizer_) {
        resizer_->tint = isEditing_ ? highlight_ : resizerColor_;
        resizer_->update();
    }
}

void AttributeEditorView::setAttribute(const DbDocKeyConst& attribute) {
    // Setting the same attribute again keeps the model with its snapshot and unsaved text. The
    // model_ test lets the first call through even for itemTitle, which attribute_ already holds
    // by default.
    if (model_ && attribute_ == attribute)
        return;
    attribute_ = attribute;
    // Names may hold commas: an author row completes line by line.
    text_->completeAtLineBoundary = AttributeEditorModel::isLineListAttribute(attribute);
    text_->completeAtCommaBoundary = DbItemAttributes::isArrayType(attribute);
    // Without a coordinator the model gets an empty store pointer, and its saves return early.
    model_ = std::make_unique<AttributeEditorModel>(
        coordinator ? std::weak_ptr<LvDbStore>(coordinator->store()) : std::weak_ptr<LvDbStore>(), attribute,
        coordinator ? coordinator->multiValuePlaceholder() : QString());
}

void AttributeEditorView::setTitle(const QString& title) {
    if (title == title_)
        return;
    title_ = title;
    // A row keeps its place when the document type renames its field.
    layoutTitle();
}

QString AttributeEditorView::title() const {
    return title_;
}

const QHash<QString, QString>& AttributeEditorView::snapshotValues() const {
    // The method returns a reference, so the empty result needs to outlive the call.
    static const QHash<QString, QString> none;
    return model_ ? model_->snapshotValues() : none;
}

QString AttributeEditorView::text() const {
    return text_->toPlainText();
}

void AttributeEditorView::setValueText(const QString& text) {
    settingValue_ = true;
    // Equal text is not set again, because setPlainText would reset the caret and the undo
    // history.
    if (text_->toPlainText() != text)
        text_->setPlainText(text);
    settingValue_ = false;
}

void AttributeEditorView::beginEditing() {
    text_->setFocus(Qt::OtherFocusReason);
    text_->selectAll();
    // Focus events reach a widget only in an active window; the edit begins anyway.
    if (!isEditing_)
        setEditing(true);
}

void AttributeEditorView::finishEditing() {
    if (!isEditing_)
        return;
    // If the text view has focus, this runs focusOutEvent, which already ends the edit. The test
    // below covers a row whose edit began without focus, in a window that was not active.
    text_->clearFocus();
    if (isEditing_)
        setEditing(false);
}

void AttributeEditorView::setEditing(bool editing) {
    if (isEditing_ == editing)
        return;
    // Set before the coordinator is called, so that a nested call with the same value returns at
    // the test above.
    isEditing_ = editing;
    if (coordinator) {
        if (editing) {
            coordinator->setEditingItemView(this);
            // Taken before the user types, so the snapshot holds the values from before this edit.
            if (model_)
                model_->beginEditing(coordinator->selectedItemIDs());
        } else {
            saveChange();
            // Another row may have registered itself by now, and its entry must not be wiped.
            if (coordinator->editingItemView() == this)
                coordinator->setEditingItemView(nullptr);
        }
    }
    editorBorder_->shouldHighlight = editing;
    editorBorder_->refresh();
    applyEditingColors();
}

void AttributeEditorView::textDidChange() {
    if (!model_)
        return;
    // The model gets the text right away, so an edit that ends before the timer fires still saves
    // the latest text.
    model_->setText(text());
    QPointer<AttributeEditorView> self(this);
    // Each change restarts the wait: changes at 0, 1 and 2.5 s lead to one save at 4.5 s. The
    // guarded pointer covers a row deleted in the meantime.
    autoSaveDebouncer_.run([self] {
        if (self)
            self->saveChange();
    });
    // Only typed text opens the list.
    if (text_->keyEventShouldComplete) {
        // Cleared before the list is shown, so one set flag opens it once, even if showing it
        // changes the text.
        text_->keyEventShouldComplete = false;
        text_->showCompletions(false);
    }
}

void AttributeEditorView::saveChange() {
    if (!model_ || !coordinator)
        return;
    // Reads the selection at the moment of saving. The timer and the end of an edit may both call
    // this: once saved, the model is no longer dirty and the second call writes nothing.
    model_->saveChange(coordinator->selectedItemIDs());
}

QStringList AttributeEditorView::completions() const {
    if (!coordinator)
        return {};
    return coordinator->completionData().value(attribute_);
}

bool AttributeEditorView::handleCommand(int key, Qt::KeyboardModifiers modifiers) {
    const bool forward = key == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier);
    // Qt usually reports Shift-Tab as Key_Backtab, but Key_Tab with Shift is accepted too.
    const bool backward = key == Qt::Key_Backtab || (key == Qt::Key_Tab && (modifiers & Qt::ShiftModifier));
    const bool newline = (key == Qt::Key_Return || key == Qt::Key_Enter) && singleLine_;
    if (!forward && !backward && !newline)
        return false;
    // Return moves forward like Tab. In a multi-line row it never gets here, so the text view
    // receives it as a line break. The key counts as handled even without a coordinator, which
    // keeps a tab character out of the text.
    if (coordinator)
        coordinator->moveFocus(this, !backward);
    return true;
}

bool AttributeEditorView::eventFilter(QObject* watched, QEvent* event) {
    // While the completion list is open, its keys come first.
    if (watched == text_ && event->type() == QEvent::KeyPress && !text_->isShowingCompletions()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (handleCommand(key->key(), key->modifiers()))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

int AttributeEditorView::layoutTitle() {
    const QFontMetricsF metrics(titleFont());
    const int titleHeight = int(std::ceil(metrics.height()));
    // The info icon keeps its place beside a cut title.
    const int room = std::max(0, width() - (hintIcon_ ? 18 : 0));
    const QString shown = metrics.elidedText(title_, Qt::ElideRight, room);
    titleField_->setText(shown);
    titleField_->setToolTip(shown == title_ ? QString() : title_);
    // One spare pixel on top of the rounded-up width, within the room. In a row 100 wide with the
    // icon, the room is 82: a title measuring 60.4 gets 62 and the icon goes to 64, while a cut
    // title gets at most 82 and the icon at most 84, so it ends at the row's edge.
    const int titleWidth = std::min(room, int(std::ceil(metrics.horizontalAdvance(shown))) + 1);
    // Drawn 3 px higher, while the full height is returned, which leaves a 3 px gap above the
    // border.
    titleField_->setGeometry(0, -3, titleWidth, titleHeight);
    if (hintIcon_)
        hintIcon_->move(std::min(titleWidth + 2, std::max(0, width() - 16)), -3 + (titleHeight - 16) / 2);
    return titleHeight;
}

void AttributeEditorView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int titleHeight = layoutTitle();
    const QRect border(0, titleHeight, width(), std::max(0, height() - titleHeight));
    editorBorder_->setGeometry(border);
    // The 5 px above and below the text are the 10 that intrinsicHeight adds.
    text_->setGeometry(border.adjusted(0, 5, 0, -5));
    if (resizer_) {
        // QRect::right() is the last pixel inside, hence the + 1. In a row 200 wide it is 199, so
        // the 10 px handle starts at 188 and leaves 2 px free on its right.
        resizer_->move(border.right() - 2 - resizer_->width() + 1,
                       border.bottom() - 2 - resizer_->height() + 1);
        // The handle overlaps the text view and has to lie above it to receive the mouse.
        resizer_->raise();
    }
}

void AttributeEditorView::mousePressEvent(QMouseEvent* event) {
    // A click anywhere on a multi-line row starts editing it.
    if (!singleLine_)
        text_->setFocus(Qt::MouseFocusReason);
    // The base class ignores the press, so it also reaches the parent widget.
    QWidget::mousePressEvent(event);
}

} // namespace lv
