/*
 * Edits and paints one line of text whose value is kept in a subject. Typing goes to the subject
 * first and then to the delegate. An editing turn, opened by focus-in or autofocus and closed by
 * focus-out or Return, decides whether an assigned string also replaces the visible text. Font,
 * padding and line height changes all pass through updateMetrics, which fixes the height again.
 */
#include "app/component/cocoa/LvTextField.h"

#include "app/component/cocoa/LineMetrics.h"
#include "platform/reactive/Operators.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace lv {

LvTextField::LvTextField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Must be set before applyPalette, which copies it into the palette.
    foregroundColor_ = QApplication::palette().color(QPalette::Text);
    applyPalette();
    updateMetrics();
    // Qt emits textEdited for the user's edits but not for setText. The value is stored before the
    // delegate is told, so the delegate can read it from string().
    connect(this, &QLineEdit::textEdited, this, [this](const QString&) {
        storeEditedText();
        if (delegate_)
            delegate_->controlTextDidChange(this);
    });
}

LvTextField::~LvTextField() {
    // A field going away mid-turn tells nobody: its owner is going away too.
    delegate_ = nullptr;
}

void LvTextField::setPlaceholder(std::optional<AttributedText> placeholder) {
    placeholder_ = std::move(placeholder);
    if (string().isEmpty() && !editing_)
        update();
}

void LvTextField::setInsertionPointColor(std::optional<QColor> color) {
    insertionPointColor_ = color;
    applyPalette();
}

void LvTextField::setTextFont(const QFont& font) {
    if (font == this->font())
        return;
    setFont(font);
    updateMetrics();
}

void LvTextField::setForegroundColor(const QColor& color) {
    if (color == foregroundColor_)
        return;
    foregroundColor_ = color;
    applyPalette();
}

void LvTextField::setBackgroundColor(const QColor& color) {
    if (color == backgroundColor_)
        return;
    backgroundColor_ = color;
    update();
}

void LvTextField::setBorderRadius(double radius) {
    if (radius == borderRadius_)
        return;
    borderRadius_ = radius;
    update();
}

void LvTextField::setLineHeightMultiple(double multiple) {
    if (multiple == lineHeightMultiple_)
        return;
    lineHeightMultiple_ = multiple;
    updateMetrics();
}

void LvTextField::setPadding(const QMarginsF& padding) {
    if (padding == padding_)
        return;
    padding_ = padding;
    updateMetrics();
}

void LvTextField::setShowsFocusRing(bool show) {
    focusRing_ = show;
    update();
}

void LvTextField::setString(const QString& value) {
    *originateFromUser_ = true;
    // The flag is up only around this send. The filter in stringPublisher drops the value, while
    // direct subscribers of the subject still receive it.
    stringSubject_.send(value);
    *originateFromUser_ = false;
    if (!editing_) {
        // Keeps setText from announcing the assignment through textChanged.
        const QSignalBlocker quiet(this);
        setText(value);
    }
    update();
}

reactive::AnyPublisher<QString, reactive::Never> LvTextField::stringPublisher() const {
    // Shares the flag, not the field: the publisher may outlive it.
    return stringSubject_.filter([flag = originateFromUser_](const QString&) { return !*flag; });
}

int LvTextField::intrinsicHeight() const {
    const LineMetrics m = lineMetrics(font(), lineHeightMultiple_);
    // The sum is rounded, not its parts: a line of 20.8 with padding 4 and 4 gives 29.
    return static_cast<int>(std::lround(m.lineHeight + padding_.top() + padding_.bottom()));
}

QSize LvTextField::sizeHint() const {
    // The width is the owner's to give.
    return QSize(0, intrinsicHeight());
}

QSize LvTextField::minimumSizeHint() const {
    return QSize(0, intrinsicHeight());
}

void LvTextField::updateMetrics() {
    setTextMargins(static_cast<int>(std::lround(padding_.left())), static_cast<int>(std::lround(padding_.top())),
                   static_cast<int>(std::lround(padding_.right())),
                   static_cast<int>(std::lround(padding_.bottom())));
    setFixedHeight(intrinsicHeight());
    updateGeometry();
    update();
}

void LvTextField::applyPalette() {
    // Starting from the current palette keeps the other roles, such as the highlight used by the
    // focus ring.
    QPalette p = palette();
    // The background is painted by the field itself, under its rounded corners.
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, foregroundColor_);
    setPalette(p);
}

void LvTextField::paintEvent(QPaintEvent* event) {
    {
        // This painter's block must end before QLineEdit paints, since a widget can have only one
        // active painter at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (backgroundColor_.alpha() > 0) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), borderRadius_, borderRadius_);
            painter.fillPath(path, backgroundColor_);
        }
        if (!editing_ && text().isEmpty() && placeholder_ && !placeholder_->text.isEmpty()) {
            const LineMetrics m = lineMetrics(font(), lineHeightMultiple_);
            // drawText takes a baseline position, so the offset is added to the top padding.
            const double y = padding_.top() + m.baselineOffset;
            const double width = this->width() - padding_.left() - padding_.right();
            painter.setFont(placeholder_->font);
            painter.setPen(placeholder_->color);
            const QFontMetricsF metrics(placeholder_->font);
            const QString shown = metrics.elidedText(placeholder_->text, Qt::ElideRight, width);
            painter.drawText(QPointF(padding_.left(), y), shown);
        }
    }
    // Draws the text over the background filled above, which shows through because the Base colour
    // is transparent.
    QLineEdit::paintEvent(event);
    if (focusRing_ && hasFocus()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // The pen is 2 wide and centred on its path, so an inset of 1 keeps the whole stroke
        // inside the field.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), borderRadius_, borderRadius_);
    }
    // The caret takes its own colour: paint it again over the text's.
    if (editing_ && insertionPointColor_ && hasFocus() && !hasSelectedText()) {
        QPainter painter(this);
        const QRect caret = cursorRect();
        painter.fillRect(QRect(caret.center().x(), caret.top(), 1, caret.height()), *insertionPointColor_);
    }
}

void LvTextField::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Stored first, so that commit subscribers find the final text in string().
        storeEditedText();
        // The turn is still open here: a string assigned by a subscriber is overwritten by the
        // edited text when the turn ends.
        commitPublisher_.send(Void{});
        // Ending the turn before giving up focus makes the later focus-out find no turn, so the
        // delegate hears one end.
        endFieldEditing();
        clearFocus();
        event->accept();
        return;
    case Qt::Key_Escape:
        // Empties and keeps editing; a dialog around the field does not close.
        if (editing_) {
            setText(QString());
            // setText does not emit textEdited, so storing and telling the delegate are done by
            // hand.
            storeEditedText();
            if (delegate_)
                delegate_->controlTextDidChange(this);
        }
        event->accept();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void LvTextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    beginFieldEditing();
}

void LvTextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // A context menu of the field's own keeps the turn going.
    if (event->reason() != Qt::PopupFocusReason)
        endFieldEditing();
}

void LvTextField::showEvent(QShowEvent* event) {
    QLineEdit::showEvent(event);
    if (autofocus_ && !autofocused_) {
        // Autofocus happens once; hiding the field and showing it again does not take the focus
        // back.
        autofocused_ = true;
        setFocus(Qt::OtherFocusReason);
        // Offscreen and hidden windows give no focus-in; the turn begins anyway.
        beginFieldEditing();
    }
}

void LvTextField::beginFieldEditing() {
    if (editing_ || !window())
        return;
    // Set before the delegate is called, so a string it assigns now changes the stored value but
    // not the visible text.
    editing_ = true;
    // The edited text starts from the stored value.
    if (text() != string()) {
        const QSignalBlocker quiet(this);
        setText(string());
    }
    if (delegate_)
        delegate_->controlTextDidBeginEditing(this);
    update();
}

void LvTextField::endFieldEditing() {
    if (!editing_)
        return;
    // Cleared before storing, so a subscriber that answers by assigning a string also changes the
    // visible text. The delegate comes last and sees the outcome.
    editing_ = false;
    storeEditedText();
    update();
    if (delegate_)
        delegate_->controlTextDidEndEditing(this);
}

void LvTextField::storeEditedText() {
    // Sends without comparing, so ending a turn sends the text again even when nothing changed.
    stringSubject_.send(text());
}

} // namespace lv
