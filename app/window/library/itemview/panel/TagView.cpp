/*
 * Turns tags into coloured chips, flows them into lines and paints them, with a one-line label in
 * their place when there are no tags. setTags hands the tags to the cloud child, whose
 * rebuildLayers makes the chips and, once the parent has a width, their frames. Painting and the
 * tool tip of cut names then read chips and frames by the same index. A new width runs the layout
 * again from resizeEvent, while heightForWidth uses the same static layout without storing its
 * result. Presses are handled by the tag view itself, which opens the menu if its store still
 * exists.
 */
#include "app/window/library/itemview/panel/TagView.h"

#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/itemview/panel/GroupTagMenus.h"
#include "lib/prefs/UIThemeManager.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/gui/ColorHelpers.h"

#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>
#include <tuple>

namespace lv {

namespace {

// Measuring in chipSize and drawing in the cloud's paintEvent must share this font, or names would
// no longer fit the chips sized for them.
const QFont& tagFont() {
    static const QFont font = [] {
        QFont f;
        f.setPixelSize(13);
        return f;
    }();
    return font;
}

QColor qColor(const DbColor& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

QFont labelFont() {
    QFont font;
    font.setPixelSize(13);
    return font;
}

} // namespace

OverviewInfoLabel::OverviewInfoLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFont(labelFont());
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setWordWrap(false);
    // Ignored lets a layout give any width, whatever the text needs; paintEvent then cuts the text
    // to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QSize OverviewInfoLabel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

// Draws the text itself because QLabel would clip a long line without an ellipsis. text() keeps
// the whole string, so the size hint still asks for the full width.
void OverviewInfoLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect r = contentsRect();
    painter.drawText(r, int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
}

void OverviewInfoLabel::mousePressEvent(QMouseEvent* event) {
    if (action && event->button() == Qt::LeftButton) {
        event->accept();
        action();
        return;
    }
    QLabel::mousePressEvent(event);
}

// The 10 is the 5 of padding on each side that paintEvent leaves around the text. Rounding up
// keeps a name from being cut in its own chip: a text 40.3 wide gives 50.3, so the chip is 51.
QSizeF TagView::chipSize(const QString& name) {
    const QFontMetricsF metrics(tagFont());
    return QSizeF(std::ceil(metrics.horizontalAdvance(name) + 10), std::ceil(metrics.height() + 4));
}

std::pair<QColor, QColor> TagView::chipColors(const QColor& color, bool darkTheme) {
    QColor border;
    // On a dark theme a dark fill would sink into the background, so below brightness 0.3 it gets
    // a lighter outline; other fills are outlined in their own colour. The text colour depends on
    // the fill alone.
    if (darkTheme)
        border = brightness(color) < 0.3 ? lighten(color, 0.5) : color;
    else
        border = darken(color, 0.5);
    return {border, suitableTextColor(color)};
}

TagView::Chip TagView::makeChip(const DbTag& tag, bool darkTheme) {
    Chip chip;
    chip.string = tag.name;
    chip.color = qColor(tag.color);
    std::tie(chip.calcBorderColor, chip.calcTextColor) = chipColors(chip.color, darkTheme);
    chip.size = chipSize(tag.name);
    return chip;
}

// Example for width 100 and chips 40, 50 and 30 wide, all 20 high: the first sits at x 0, the
// second at 43, leaving x at 96. The third does not fit in the remaining 4 and goes to x 0, y 23.
// The size is 100 by 43; without the third chip it would be 93 by 20.
TagView::Layout TagView::layoutTags(const std::vector<QSizeF>& sizes, double width) {
    Layout layout;
    double x = 0, y = 0, previousHeight = 0;
    for (const QSizeF& size : sizes) {
        double w = size.width();
        const double h = size.height();
        if (w > width - x) {
            x = 0;
            y += previousHeight + 3;
            w = std::min(width, w);
        }
        layout.frames.emplace_back(x, y, w, h);
        x += w + 3;
        previousHeight = h;
    }
    // Takes off the gap after the last chip; the maximum keeps an empty list at 0 rather than -3.
    const double lineWidth = std::max(0.0, x - 3);
    // A single line reports the width it really takes, several lines the whole width. The height
    // adds just the last chip's height to y, which relies on chips of equal height, as chipSize
    // gives them.
    layout.size = QSizeF(y == 0 ? std::min(lineWidth, width) : width, previousHeight + y);
    return layout;
}

TagView::TagCloudView::TagCloudView() {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TagView::TagCloudView::rebuildLayers() {
    chips.clear();
    const bool dark = UIThemeManager::shared().currentTheme().isDarkTheme();
    for (const DbTag& tag : std::as_const(tags))
        chips.push_back(makeChip(tag, dark));
    // Before the parent has a width the layout waits. The -1 differs from any real width, so the
    // next resizeEvent is sure to lay out; until then frames may still belong to the earlier
    // chips.
    if (parentWidget() && parentWidget()->width() != 0)
        layoutTags(parentWidget()->width());
    else
        layoutedWidth = -1;
    update();
}

void TagView::TagCloudView::layoutTags(double width) {
    std::vector<QSizeF> sizes;
    sizes.reserve(chips.size());
    for (const Chip& chip : chips)
        sizes.push_back(chip.size);
    Layout layout = TagView::layoutTags(sizes, width);
    frames = std::move(layout.frames);
    layoutedSize = layout.size;
    layoutedWidth = width;
    // The cloud is in no layout, so it sizes itself to its lines. The parent's geometry is then
    // updated because its height follows from them.
    resize(int(std::ceil(layoutedSize.width())), int(std::ceil(layoutedSize.height())));
    updateGeometry();
    if (parentWidget())
        parentWidget()->updateGeometry();
    update();
}

QSize TagView::TagCloudView::sizeHint() const {
    return QSize(int(std::ceil(layoutedSize.width())), int(std::ceil(layoutedSize.height())));
}

void TagView::TagCloudView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(tagFont());
    // Both bounds are needed, as chips can be rebuilt while the frames wait for a width.
    for (size_t i = 0; i < chips.size() && i < frames.size(); ++i) {
        const Chip& chip = chips[i];
        const QRectF slot = frames[i];
        // Half a pixel inwards, a pen of width 1 covers whole pixels: in a slot from 0 to 20 the
        // line runs at 0.5 and 19.5 and stays inside the slot.
        const QRectF outline = slot.adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath capsule;
        capsule.addRoundedRect(outline, slot.height() / 2, slot.height() / 2);
        painter.fillPath(capsule, chip.color);
        if (chip.calcBorderColor.alpha() != 0) {
            painter.setPen(QPen(chip.calcBorderColor, 1));
            painter.drawPath(capsule);
        }
        painter.setPen(chip.calcTextColor);
        const QRectF text(slot.x() + 5, slot.y(), slot.width() - 10, slot.height());
        painter.drawText(text, Qt::AlignCenter,
                         QFontMetricsF(tagFont()).elidedText(chip.string, Qt::ElideRight, text.width()));
    }
}

TagView::TagView(QWidget* parent) : QWidget(parent) {
    emptyLabel_ = new OverviewInfoLabel(localizedString(QStringLiteral("panel.tag.none")), this);
    // Presses and moves over the label must reach the tag view, which sets the cursor and opens
    // the menu.
    emptyLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    cloudView_ = new TagCloudView;
    cloudView_->setParent(this);
    cloudView_->hide();
    // Without tracking, moves would arrive only while a button is held, and the cursor would not
    // change on hover.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    useUITheme<LvTheme>(this, [](TagView* self, const LvTheme&) { self->applyTheme(); });
}

TagView::~TagView() = default;

void TagView::applyTheme() {
    QPalette p = emptyLabel_->palette();
    p.setColor(QPalette::WindowText, theme().library().panel.foreground);
    emptyLabel_->setPalette(p);
}

const QList<DbTag>& TagView::tags() const {
    return cloudView_->tags;
}

void TagView::setTags(const QList<DbTag>& tags) {
    cloudView_->tags = tags;
    cloudView_->rebuildLayers();
    emptyLabel_->setVisible(tags.isEmpty());
    cloudView_->setVisible(!tags.isEmpty());
    updateGeometry();
}

// A frame is narrower than its chip's own size only where the layout clamped it: a chip 150 wide
// in a view of 100 has a frame of 100, so its name is returned.
QString TagView::cutNameAt(const QPoint& point) const {
    const QPointF at = cloudView_->mapFrom(this, point);
    for (size_t i = 0; i < cloudView_->chips.size() && i < cloudView_->frames.size(); ++i)
        if (cloudView_->frames[i].contains(at) &&
            cloudView_->frames[i].width() < cloudView_->chips[i].size.width())
            return cloudView_->chips[i].string;
    return {};
}

bool TagView::event(QEvent* event) {
    // A chip cut to the width shows its whole name; elsewhere the view's own tip.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (const QString name = cutNameAt(help->pos()); !name.isEmpty()) {
            QToolTip::showText(help->globalPos(), name, this);
            return true;
        }
    }
    return QWidget::event(event);
}

// QWidget's setToolTip is not virtual, so call this one through a TagView; toolTip reads the copy
// kept by the cloud.
void TagView::setToolTip(const QString& tip) {
    emptyLabel_->setToolTip(tip);
    cloudView_->setToolTip(tip);
    QWidget::setToolTip(tip);
}

QString TagView::toolTip() const {
    return cloudView_->toolTip();
}

// Works from the chip sizes and leaves the stored frames alone, so a parent layout may ask about
// widths the view never gets.
int TagView::heightForWidth(int width) const {
    if (cloudView_->tags.isEmpty())
        return emptyLabel_->sizeHint().height();
    std::vector<QSizeF> sizes;
    for (const Chip& chip : cloudView_->chips)
        sizes.push_back(chip.size);
    return int(std::ceil(layoutTags(sizes, width).size.height()));
}

QSize TagView::sizeHint() const {
    if (cloudView_->tags.isEmpty())
        return QSize(emptyLabel_->sizeHint().width(), emptyLabel_->sizeHint().height());
    // Before the view has a width, the height is estimated for 200.
    const int w = width() > 0 ? width() : 200;
    return QSize(int(std::ceil(cloudView_->layoutedSize.width())), heightForWidth(w));
}

QSize TagView::minimumSizeHint() const {
    return QSize(0, cloudView_->tags.isEmpty() ? emptyLabel_->sizeHint().height() : heightForWidth(width()));
}

void TagView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emptyLabel_->setGeometry(0, 0, width(), emptyLabel_->sizeHint().height());
    // layoutTags updates this view's geometry, which can lead to another resize; skipping an
    // unchanged width ends that round.
    if (std::abs(cloudView_->layoutedWidth - width()) > 0.000001)
        cloudView_->layoutTags(width());
}

QWidget* TagView::showingChild() const {
    // isHidden tells what setTags chose even while the whole view is not on screen, where
    // isVisible would be false for both children.
    return emptyLabel_->isHidden() ? static_cast<QWidget*>(cloudView_) : emptyLabel_;
}

void TagView::mouseMoveEvent(QMouseEvent* event) {
    setCursor(showingChild()->geometry().contains(event->position().toPoint()) ? Qt::PointingHandCursor
                                                                               : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void TagView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton ||
        !showingChild()->geometry().contains(event->position().toPoint()))
        return QWidget::mousePressEvent(event);
    // The press counts as handled even when the store is gone and no menu opens.
    event->accept();
    const auto s = store.lock();
    if (!s)
        return;
    QMenu* menu = makeTagMenu(selectedItemsOf(*s), s, this);
    // The menu's first row over the view's top-left corner, as a pop-up's.
    menu_ = popUpMenu(menu, this, menu->actions().value(0));
}

} // namespace lv
