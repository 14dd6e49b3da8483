/*
 * Provides the floating controls for editing annotations: a frame with handles for moving and
 * resizing, a popover for an annotation's text, and one for highlight colour and kind. None of
 * them changes the document directly. The frame reports rectangles through a signal, the text
 * popover hands its text to a callback when it closes, and the highlight popover passes choices to
 * the PDFHighlightEditing it was given. Both popovers treat hiding as the end of the edit, so a
 * click outside, Escape and a call to close all commit the same way.
 */
#include "app/previewer/pdf/PDFAnnotationWidgets.h"

#include "app/component/cocoa/ColorPopover.h"
#include "app/component/cocoa/Popovers.h"
#include "app/util/LocalizedString.h"
#include "lib/fulltext/PDFAnnotationParsing.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>

#include <cmath>

namespace lv {

namespace {

const QColor frameBlue = QColor::fromRgbF(0, 0.5150874f, 1);

// Judged by the widget's own window colour: a lightness under 128, on a scale to 255, counts as
// dark.
bool darkPalette(const QWidget* widget) {
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

// Parts 1 to 8 are the handles, and opposite handles share a cursor; each such pair adds up to 9.
// Part 0, the whole frame, and no part at all give the open hand.
Qt::CursorShape cursorOf(std::optional<int> part) {
    switch (part.value_or(0)) {
    case 1:
    case 8:
        return Qt::SizeFDiagCursor;
    case 3:
    case 6:
        return Qt::SizeBDiagCursor;
    case 2:
    case 7:
        return Qt::SizeVerCursor;
    case 4:
    case 5:
        return Qt::SizeHorCursor;
    default:
        return Qt::OpenHandCursor;
    }
}

// Places a popup of `size` below the anchor (in `of`), or above it when the
// screen has no room below.
QPoint popupPosition(const QRect& anchor, QWidget* of, const QSize& size) {
    const QPoint below = of->mapToGlobal(QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 4));
    QScreen* screen = of->screen();
    if (!screen)
        return below;
    const QRect area = screen->availableGeometry();
    QPoint at = below;
    // Example: a popup 160 high that would start at 1000 on a screen ending at 1079 does not fit.
    // With the anchor's top at 980 it goes to 980 - 160 - 4 = 816.
    if (at.y() + size.height() > area.bottom())
        at.setY(of->mapToGlobal(anchor.topLeft()).y() - size.height() - 4);
    // The inner std::max keeps the upper limit from falling under the lower one when the popup is
    // wider than the screen, which std::clamp does not allow; the popup then starts at the left
    // edge.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    // With too little room above as well, the popup stays at the top of the screen and may cover
    // its anchor.
    at.setY(std::max(at.y(), area.top()));
    return at;
}

// The kind's glyph: a letter marked as the kind marks text.
QIcon kindIcon(int kind, const QColor& ink) {
    // Twice the 20 by 20 icon size of the buttons, so the glyph keeps its detail on dense screens.
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(26);
    font.setBold(true);
    const QRectF box(4, 4, 32, 32);
    // Filled before the letter is drawn, so that the letter stays on top of the marker colour.
    if (kind == 0)
        painter.fillRect(QRectF(6, 8, 28, 26), QColor(255, 214, 10));
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(box, Qt::AlignCenter, QStringLiteral("A"));
    QPen pen(ink, 2.5);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    if (kind == 1)
        painter.drawLine(QPointF(8, 35), QPointF(32, 35));
    if (kind == 2)
        painter.drawLine(QPointF(6, 21), QPointF(34, 21));
    if (kind == 3) {
        QPainterPath wave(QPointF(6, 35));
        // Starting from (6, 35), the seven points step 4 to the right and alternate between 31 and
        // 35, ending at (34, 31).
        for (int i = 0; i < 7; ++i)
            wave.lineTo(QPointF(10 + 4 * i, i % 2 ? 35 : 31));
        painter.drawPath(wave);
    }
    return QIcon(pixmap);
}

// The order counts: the same index picks the name here, the glyph in kindIcon and the entry in
// PDFHighlightEditing::kinds(). Reordering one without the others gives buttons that apply a
// different kind from the one they show.
const char* const kindKeys[] = {"pdf.format.highlight", "pdf.format.underline", "pdf.format.strikeOut",
                                "pdf.format.squiggly"};

// The colour swatch: 40 × 32, a 16 × 16 square at (12, 8).
class ColorWell : public QWidget {
public:
    explicit ColorWell(QWidget* parent) : QWidget(parent) {
        setFixedSize(40, 32);
        setCursor(Qt::PointingHandCursor);
    }
    QColor color;
    std::function<void()> clicked;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath swatch;
        swatch.addRoundedRect(QRectF(12, 8, 16, 16), 2, 2);
        painter.fillPath(swatch, color);
    }
    void mousePressEvent(QMouseEvent*) override {
        if (clicked)
            clicked();
    }
};

class Separator : public QWidget {
public:
    explicit Separator(QWidget* parent) : QWidget(parent) { setFixedSize(1, 22); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), darkPalette(this)
                                            ? QColor::fromRgbF(0.5970585f, 0.5971617f, 0.5970449f)
                                            : QColor::fromRgbF(0.7632664f, 0.7633958f, 0.7632493f));
    }
};

} // namespace

// ResizerControl

ResizerControl::ResizerControl(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
}

void ResizerControl::setContentRect(const std::optional<QRectF>& content, double scale) {
    // Without a rectangle the last one stays, so a change of zoom can be passed as a new scale
    // alone.
    if (content)
        content_ = *content;
    scale_ = scale;
    // Kept for painting and hit testing, which must agree on where the handles are. It depends on
    // both the rectangle and the scale, so it is worked out again when either is set.
    layout_ = PDFResizerGeometry::layout(content_, scale_);
    place();
}

void ResizerControl::setScrollOffset(const QPointF& offset) {
    offset_ = offset;
    place();
}

void ResizerControl::place() {
    // The scroll offset is subtracted because the widget sits in the visible area while the frame
    // is worked out for the unscrolled content.
    const QRectF frame = PDFResizerGeometry::frame(content_, scale_).translated(-offset_);
    // Rounds outwards to whole pixels, so no edge of the frame is cut off.
    setGeometry(frame.toAlignedRect());
    update();
}

void ResizerControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(frameBlue, scale_));
    painter.setBrush(Qt::NoBrush);
    // Entry 0 is the outline of the whole frame; the handles start at 1.
    painter.drawRect(layout_.rects[0]);
    painter.setPen(QPen(frameBlue, 1));
    painter.setBrush(Qt::white);
    for (size_t i = 1; i < layout_.rects.size(); ++i)
        if (!layout_.hidden[i])
            painter.drawEllipse(layout_.rects[i].adjusted(3, 3, -3, -3));
}

void ResizerControl::updateCursor(const QPointF& point) {
    setCursor(cursorOf(PDFResizerGeometry::hit(layout_, point)));
}

void ResizerControl::beginDrag(const QPointF& globalPosition, bool move) {
    const QPointF local = mapFromGlobal(globalPosition);
    // A press that hits no part counts as part 0, so it moves the whole rectangle, just as when
    // the caller asks for a move.
    part_ = move ? 0 : PDFResizerGeometry::hit(layout_, local).value_or(0);
    if (*part_ == 0)
        setCursor(Qt::ClosedHandCursor);
    // Global, because the widget itself moves while it is dragged and local positions would shift
    // along with it.
    pressAt_ = globalPosition;
    // Every report is worked out from this rectangle and the total distance, so rounding does not
    // add up over a long drag.
    startRect_ = content_;
    reported_ = false;
}

void ResizerControl::dragTo(const QPointF& globalPosition, bool finished) {
    if (!part_)
        return;
    // Screen distance becomes content distance: at a scale of 0.5, a drag of 10 pixels moves the
    // rectangle by 5.
    const double dx = (globalPosition.x() - pressAt_.x()) * scale_;
    const double dy = (globalPosition.y() - pressAt_.y()) * scale_;
    const int part = *part_;
    // Cleared before the signal goes out, so a slot that calls back into this control finds no
    // drag running; the local copy still names the part.
    if (finished)
        part_.reset();
    // Back at the press after a report: the rectangle returns to the start.
    if (dx == 0 && dy == 0 && !reported_)
        return;
    // Set by interim reports and cleared by the last one. A click without movement returns above
    // and reports nothing, so it leaves no change behind.
    reported_ = !finished;
    // The start rectangle goes out with every report and the last flag is false only at the end.
    // This is the form PDFAnnotationEditor::changeBounds takes to make one undo step for the whole
    // drag.
    emit frameChanged(startRect_, PDFResizerGeometry::dragged(part, startRect_, dx, dy), !finished);
}

void ResizerControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    beginDrag(event->globalPosition(), false);
}

void ResizerControl::mouseMoveEvent(QMouseEvent* event) {
    if (part_)
        dragTo(event->globalPosition(), false);
    else
        updateCursor(event->position());
}

void ResizerControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    dragTo(event->globalPosition(), true);
    // The drag is over, so the closed hand gives way to the cursor for the part now under the
    // pointer.
    updateCursor(event->position());
}

// TextPopover

TextPopover::TextPopover() {
    // A framed box of its own: the page behind is white too.
    auto* frame = new QFrame(nullptr, Qt::Popup);
    frame->setFrameShape(QFrame::Box);
    frame->setForegroundRole(QPalette::Mid);
    frame->setAutoFillBackground(true);
    frame->setBackgroundRole(QPalette::Base);
    popup_ = frame;
    popup_->setObjectName(QStringLiteral("TextPopover"));
    popup_->resize(260, 160);
    text_ = new QTextEdit(popup_);
    // Leaves one pixel on each side for the frame: 260 by 160 becomes 258 by 158.
    text_->setGeometry(1, 1, 258, 158);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setAcceptRichText(false);
    QFont font = text_->font();
    font.setPointSize(13);
    text_->setFont(font);
    text_->document()->setDocumentMargin(10);
    delete_ = new QToolButton(popup_);
    delete_->setObjectName(QStringLiteral("TextPopoverDelete"));
    delete_->setIcon(QApplication::style()->standardIcon(QStyle::SP_TrashIcon));
    delete_->setAutoRaise(true);
    // Puts the button 5 pixels from the right and bottom edges, at (239, 139).
    delete_->setGeometry(260 - 5 - 16, 160 - 5 - 16, 16, 16);
    delete_->setIconSize(QSize(14, 14));
    QObject::connect(delete_, &QToolButton::clicked, this, [this] { emit deleteAction(); });
    // A Qt::Popup window hides by itself on a click outside. Watching its events is how such a
    // closing is noticed and the text committed.
    popup_->installEventFilter(this);

    previewText_ = new QTextEdit;
    previewText_->setReadOnly(true);
    previewText_->setFrameShape(QFrame::NoFrame);
    previewText_->setFocusPolicy(Qt::NoFocus);
    previewText_->document()->setDocumentMargin(10);
    preview_ = new LvPopover(previewText_);
    preview_->setObjectName(QStringLiteral("TextPopoverPreview"));
}

TextPopover::~TextPopover() {
    // The popup has no parent, so it is deleted here; the text field and the delete button go with
    // it as its children.
    delete popup_;
    delete preview_;
}

void TextPopover::show(const QRect& anchor, QWidget* of, const pdf::PDFAnnotation& annotation,
                       bool editable) {
    // A switch between editing and looking starts afresh.
    if (model_.annotation() && model_.editable() != editable)
        close();
    // The text is filled in only when the model answers true; otherwise what has been typed so far
    // stays.
    if (model_.show(annotation, editable)) {
        QTextEdit* view = editable ? text_ : previewText_;
        view->setPlainText(annotation.contents().value_or(QString()));
        // Undo inside the field must not bring back the text of an annotation shown earlier.
        view->document()->clearUndoRedoStacks();
        delete_->setVisible(editable);
    }
    if (editable) {
        // Placed on every call, so an open popup follows its anchor; it is shown and given the
        // focus only when it was hidden.
        popup_->move(popupPosition(anchor, of, popup_->size()));
        if (!popup_->isVisible()) {
            popup_->show();
            text_->setFocus(Qt::PopupFocusReason);
        }
    } else {
        preview_->show(anchor, of, LvPopover::Alignment::center, LvPopover::AlignmentSide::bottom,
                       QSize(260, 160));
    }
}

bool TextPopover::isShown() const {
    return popup_->isVisible() || preview_->isVisible();
}

void TextPopover::close() {
    // An open editor is closed by hiding it, which leads to closed() through the event filter. The
    // read-only preview has no such filter, so closed() is called directly for it.
    if (popup_->isVisible())
        popup_->hide(); // the event filter commits
    else
        closed();
    if (preview_->isVisible())
        preview_->close();
}

void TextPopover::closed() {
    // Stops a second run if closing the model leads back here.
    if (closing_)
        return;
    closing_ = true;
    // Both values are read before the model is closed, as the commit below still needs them
    // afterwards.
    const bool editable = model_.editable();
    const auto annotation = model_.annotation();
    const auto text = model_.close(editable ? text_->toPlainText() : previewText_->toPlainText());
    text_->document()->clearUndoRedoStacks();
    // Reset before the callback, so that code run by textChanged may show or close the popover
    // again.
    closing_ = false;
    // Text is handed on only from the editable popup and only when the model returns some; the
    // preview never changes an annotation.
    if (annotation && text && editable && textChanged)
        textChanged(*annotation, *text);
}

bool TextPopover::eventFilter(QObject* watched, QEvent* event) {
    // Covers every way the popup can hide. The event is not consumed and goes on to its normal
    // handling.
    if (watched == popup_ && event->type() == QEvent::Hide)
        closed();
    // Escape commits rather than cancels: hiding sends a Hide event through this same filter.
    if (watched == popup_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        popup_->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// HighlightPopover

HighlightPopover::HighlightPopover(PDFHighlightEditing& editing)
    : QWidget(nullptr, Qt::Popup), editing_(editing) {
    setObjectName(QStringLiteral("HighlightPopover"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(0);
    auto* well = new ColorWell(this);
    well->setObjectName(QStringLiteral("HighlightPopoverColorWell"));
    well->color = editing_.color();
    well_ = well;
    // The colour picker is shared and may send a colour after this popover is gone, so the handler
    // checks the pointer first.
    QPointer<HighlightPopover> self(this);
    well->clicked = [self, well] {
        auto& picker = ColorPopover::shared();
        picker.setColor(well->color);
        // The completion handler owns the subscription, which keeps it alive after this lambda
        // returns; it is let go when the publisher completes.
        auto subscription = std::make_shared<reactive::AnyCancellable>();
        *subscription = picker.colorPublisher().sink(
            [subscription](const reactive::Completion<reactive::Never>&) mutable { subscription.reset(); },
            [self](const QColor& color) {
                if (self)
                    self->pickColor(color);
            });
        picker.showBeside(well);
    };
    row->addWidget(well);
    row->addWidget(new Separator(this));
    row->addSpacing(4);
    for (int i = 0; i < 4; ++i) {
        auto* button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(kindKeys[i]));
        button->setFixedSize(32, 32);
        button->setIconSize(QSize(20, 20));
        button->setAutoRaise(true);
        button->setCheckable(true);
        button->setToolTip(localizedString(QString::fromLatin1(kindKeys[i])));
        connect(button, &QToolButton::clicked, this, [this, i] {
            editing_.select(PDFHighlightEditing::kinds()[size_t(i)]);
            // A click toggles a checkable button by itself, so the marks are set again from the
            // editing state. Clicking the chosen kind therefore cannot leave its button out of
            // step.
            markButtons();
        });
        buttons_[size_t(i)] = button;
        row->addWidget(button);
    }
    markButtons();
}

void HighlightPopover::markButtons() {
    // With no kind selected, all four buttons are left unchecked and in the plain text colour.
    const auto kind = editing_.selectedKind();
    const bool dark = darkPalette(this);
    for (int i = 0; i < 4; ++i) {
        const bool selected = kind && *kind == PDFHighlightEditing::kinds()[size_t(i)];
        buttons_[size_t(i)]->setChecked(selected);
        const QColor tint = !selected ? palette().color(QPalette::Text)
                            : dark    ? QColor(90, 200, 250)
                                      : palette().color(QPalette::Highlight);
        buttons_[size_t(i)]->setIcon(kindIcon(i, tint));
    }
}

void HighlightPopover::pickColor(const QColor& color) {
    // The cast holds because the constructor puts a ColorWell into well_.
    static_cast<ColorWell*>(well_)->color = color;
    well_->update();
    editing_.applyColor(color);
}

void HighlightPopover::show(const QRect& anchor, QWidget* of,
                            const std::optional<pdf::PDFAnnotation>& annotation,
                            const std::vector<pdf::PDFPageSelection>& selection) {
    // Comes first, because the colour and the marked button below are read from the state it sets
    // up.
    editing_.show(annotation, selection);
    static_cast<ColorWell*>(well_)->color = editing_.color();
    PDFHighlightEditing::storeColor(editing_.color());
    markButtons();
    adjustSize();
    move(popupPosition(anchor, of, sizeHint()));
    // A popover already open is only updated and moved. Hiding it first would run hideEvent and
    // commit the edit early.
    if (!isVisible())
        QWidget::show();
}

void HighlightPopover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        hide();
    else
        QWidget::keyPressEvent(event);
}

// The single end of an edit, whatever hid the popover. The colour is stored again since it may
// have been changed after show, and then the edit is committed.
void HighlightPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    PDFHighlightEditing::storeColor(editing_.color());
    editing_.commit();
}

} // namespace lv
