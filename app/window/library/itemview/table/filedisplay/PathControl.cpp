/*
 * Paints a row of titled segments and opens a menu for the one that is clicked. Painting, hit
 * testing and menu placement all take their geometry from segmentRects(), which works it out
 * afresh from the current segments, font and width, so the three cannot disagree. A left press
 * goes through segmentAt() to popUpMenu(), which gets the menu from the controller, shows it and
 * disposes of it.
 */
#include "app/window/library/itemview/table/filedisplay/PathControl.h"

#include "app/window/library/itemview/table/filedisplay/FileDisplayController.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace lv {

namespace {
constexpr int iconSize = 16;
constexpr int padding = 6;
constexpr int arrowWidth = 12;
} // namespace

PathControl::PathControl(FileDisplayController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("PathControl"));
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::PreventContextMenu);
    // The width hint is ignored, so the layout decides the width; the height stays at the hint's
    // 22.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

PathControl::MenuRunner& PathControl::menuRunnerForTesting() {
    // One runner shared by all path controls; once assigned it stays in force until it is replaced
    // or emptied.
    static MenuRunner runner;
    return runner;
}

void PathControl::setSegments(const QList<Segment>& segments) {
    segments_ = segments;
    update();
}

QSize PathControl::sizeHint() const {
    return {200, 22};
}

QSize PathControl::minimumSizeHint() const {
    return {20, 22};
}

QList<QRect> PathControl::segmentRects() const {
    QList<QRect> rects;
    if (segments_.isEmpty())
        return rects;
    // Each segment takes what its text needs; when the width is short they
    // share it, and the text is elided.
    const QFontMetrics fm(font());
    QList<int> wanted;
    int total = 0;
    for (const Segment& s : segments_) {
        const int w =
            fm.horizontalAdvance(s.title) + 2 * padding + (s.icon.isNull() ? 0 : iconSize + 4) + arrowWidth;
        wanted.append(w);
        total += w;
    }
    const int available = std::max(0, width());
    int x = 0;
    for (int i = 0; i < wanted.size(); ++i) {
        int w = wanted[i];
        // Shares are proportional and round down, so together they never exceed the width: wanted
        // 240 and 160 in a width of 200 give 120 and 80.
        if (total > available)
            w = available * wanted[i] / std::max(1, total);
        rects.append(QRect(x, 0, w, height()));
        x += w;
    }
    return rects;
}

int PathControl::segmentAt(const QPoint& pos) const {
    const QList<QRect> rects = segmentRects();
    for (int i = 0; i < rects.size(); ++i)
        if (rects[i].contains(pos))
            return i;
    return -1;
}

void PathControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QList<QRect> rects = segmentRects();
    const QFontMetrics fm(font());
    const QColor fg = palette().color(QPalette::WindowText);
    for (int i = 0; i < rects.size(); ++i) {
        const Segment& s = segments_[i];
        QRect r = rects[i].adjusted(padding, 0, -arrowWidth, 0);
        // A segment squeezed to 16 pixels or less drops its icon and leaves the room to the title.
        if (!s.icon.isNull() && r.width() > iconSize) {
            s.icon.paint(&p, QRect(r.left(), r.center().y() - iconSize / 2, iconSize, iconSize));
            r.setLeft(r.left() + iconSize + 4);
        }
        // Set again for each segment, because the chevron below leaves its thicker pen in the
        // painter.
        p.setPen(fg);
        p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, fm.elidedText(s.title, Qt::ElideMiddle, r.width()));
        if (i + 1 < rects.size()) {
            // The separating chevron.
            const int cx = rects[i].right() - arrowWidth / 2;
            const int cy = rects[i].center().y();
            QPen pen(fg);
            pen.setWidthF(1.2);
            p.setPen(pen);
            p.drawLine(cx - 2, cy - 4, cx + 2, cy);
            p.drawLine(cx + 2, cy, cx - 2, cy + 4);
        }
    }
}

void PathControl::mousePressEvent(QMouseEvent* event) {
    if (!controller_ || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A press beside the segments yields -1, which popUpMenu() turns down.
    popUpMenu(segmentAt(event->position().toPoint()));
}

bool PathControl::popUpMenu(int segment) {
    if (!controller_ || segment < 0 || segment >= segments_.size())
        return false;
    QMenu* menu = controller_->pathMenu(segment);
    if (!menu)
        return false;
    // The menu belongs to this method once pathMenu() returns it, so an empty one is deleted here.
    if (menu->actions().isEmpty()) {
        delete menu;
        return false;
    }
    QAction* positioned = nullptr;
    for (QAction* action : menu->actions())
        if (action->isChecked()) {
            positioned = action;
            break;
        }
    // With nothing checked the first entry is lined up with the segment; the list is known not to
    // be empty here.
    if (!positioned)
        positioned = menu->actions().first();
    // The menu opens on the shown entry, without its check mark.
    positioned->setChecked(false);
    positioned->setCheckable(false);
    const QRect rect = segmentRects().at(segment);
    const QPoint at = mapToGlobal(QPoint(rect.left() - 15, rect.top() + 1));
    if (const MenuRunner& runner = menuRunnerForTesting())
        runner(menu, at, positioned);
    else
        menu->exec(at, positioned);
    // Deferred, so the menu and its actions outlive this call until the event loop runs again.
    menu->deleteLater();
    return true;
}

} // namespace lv
