/*
 * Shows the rendered picture of a formula in a small frameless window next to the text being
 * edited. show() moves the window at once if its TeX is already rendered, and otherwise asks the
 * renderer, whose answer sets the picture and its size before placing the window. Each request
 * takes a new number and an answer with an older one is dropped, so answers may arrive late or out
 * of order. Hiding during a render also raises the number, which cancels the pending answer.
 */
#include "app/component/noteeditor/MathPreviewPopover.h"

#include "app/component/noteeditor/NoteJSBridge.h"
#include "app/component/noteeditor/SVGDecoder.h"
#include "lib/prefs/UIThemeManager.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace lv {

namespace {

// A result that holds no string becomes none, which show() treats as a failed render.
void renderWithBridge(const QString& tex, const QString& color, float size, bool isInline,
                      std::function<void(std::optional<QString>)> done) {
    NoteJSBridge::shared().renderMathFixed(tex, color, size, isInline,
                                           [done = std::move(done)](const NoteJSBridge::Result& result) {
                                               const QString* svg = std::get_if<QString>(&result);
                                               done(svg ? std::optional(*svg) : std::nullopt);
                                           });
}

} // namespace

MathPreviewPopover::MathPreviewPopover(QWidget* parent, Render render)
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint),
      render_(render ? std::move(render) : Render(renderWithBridge)) {
    setObjectName(QStringLiteral("mathPreviewPopover"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    imageView_ = new QLabel(this);
    imageView_->setAlignment(Qt::AlignCenter);
    layout->addWidget(imageView_);
    setFixedSize(80, 32);
}

// Widens small pictures to 56 by 16, caps the width at 350 with the height in proportion, then
// adds the layout's margins, 24 and 16. A 700 by 40 image becomes 350 by 20, so the popover is 374
// by 36. An empty image gives 80 by 32, the size set in the constructor.
QSize MathPreviewPopover::contentSize(QSizeF image) {
    double w = std::max(56.0, image.width());
    double h = std::max(16.0, image.height());
    if (w > 350) {
        h = h / w * 350;
        w = 350;
    }
    return {int(std::lround(w + 24)), int(std::lround(h + 16))};
}

void MathPreviewPopover::show(const QString& tex, bool display, const QRect& rect, QWidget* view) {
    if (tex == math_ && !rendering_) {
        place(display, rect, view);
        return;
    }
    if (tex == math_)
        return; // its answer places it
    math_ = tex;
    const bool dark = UIThemeManager::shared().currentTheme().isDarkTheme();
    const quint64 request = ++request_;
    // Set before the call, because a renderer may answer before it returns, and its answer must be
    // the one to clear this.
    rendering_ = true;
    // Either widget may be destroyed before the answer comes. Without the popover nothing is done;
    // without the view the picture is set but not placed.
    QPointer<MathPreviewPopover> self = this;
    QPointer<QWidget> target = view;
    render_(tex, dark ? QStringLiteral("#ddd") : QStringLiteral("#333"), 16, !display,
            [self, target, request, display, rect](std::optional<QString> svg) {
                if (!self || request != self->request_)
                    return;
                self->rendering_ = false;
                if (!svg) {
                    // Forgotten so that the same TeX is rendered anew next time instead of being
                    // taken as ready.
                    self->math_.clear();
                    self->hide();
                    return;
                }
                if (const auto decoded = SVGDecoder::shared().decode(svg->toUtf8()))
                    self->setImage(decoded->image);
                if (target)
                    self->place(display, rect, target);
            });
}

// A hide during a render clears the TeX too, so showing it again starts a new request. After a
// finished render the TeX stays, and the picture can be reused.
void MathPreviewPopover::setVisible(bool visible) {
    if (!visible && rendering_) {
        ++request_;
        rendering_ = false;
        math_.clear();
    }
    QFrame::setVisible(visible);
}

void MathPreviewPopover::setImage(const QImage& image) {
    const double ratio = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1;
    // Image pixels divided by the ratio give points: 1400 by 80 at ratio 2 counts as 700 by 40.
    imageSize_ = QSizeF(image.size()) / ratio;
    const QSize size = contentSize(imageSize_);
    // Centred at its own shape; only one wider than the popover's limit shrinks.
    QPixmap pixmap = QPixmap::fromImage(image);
    const QSizeF room(size.width() - 24, size.height() - 16);
    // The half point absorbs the rounding in contentSize(): a width of 100.4 gets room for 100 and
    // is left unscaled.
    if (imageSize_.width() > room.width() + 0.5) {
        pixmap = pixmap.scaled((room * ratio).toSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(ratio);
    }
    imageView_->setPixmap(pixmap);
    setFixedSize(size);
}

// Uses the popover's current width and height, so setImage() has to come first for a new picture.
void MathPreviewPopover::place(bool display, const QRect& rect, QWidget* view) {
    const QRect global(view->mapToGlobal(rect.topLeft()), rect.size());
    QPoint at = display ? QPoint(global.left() - width() - 4, global.center().y() - height() / 2)
                        : QPoint(global.center().x() - width() / 2, global.top() - height() - 4);
    // Kept on the screen: without room on its side it goes to the other one.
    if (const QScreen* screen = view->screen()) {
        const QRect area = screen->availableGeometry();
        if (display && at.x() < area.left())
            at.setX(global.right() + 4);
        if (!display && at.y() < area.top())
            at.setY(global.bottom() + 4);
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // requires, when the popover is larger than the screen area.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height())));
    }
    move(at);
    // Named through the base because this class's own show() hides the one without arguments.
    QFrame::show();
}

} // namespace lv
