/*
 * Makes and shows the picture and message for an empty list. EmptyState keeps the selection and
 * filter and passes the selection to NSEmptyState, which generates a new random EmptyStatePicture
 * when it differs from the last one or the theme changes. While the widget is shown, a timer asks
 * for about 30 repaints a second, and paint() works out each ring's angle from the time since the
 * picture was made. The card comes from a cache, while the rings are drawn afresh in each frame.
 */
#include "app/component/declarative/EmptyState.h"

#include "lib/prefs/UIThemeManager.h"
#include "lib/prefs/UIThemeNotifier.h"
#include "lib/store/StoredState.h"

#include <QCoreApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace lv {
namespace {

const char* const kGradients[11][2] = {{"#FAD961", "#F76B1C"}, {"#15F5FD", "#036CDA"}, {"#C56CD6", "#3425AF"},
                                       {"#B3EB50", "#429421"}, {"#DFEC51", "#73AA0A"}, {"#E3E3E3", "#5D6874"},
                                       {"#0FF0B3", "#036ED9"}, {"#FF57B9", "#A704FD"}, {"#F5515F", "#A1051D"},
                                       {"#DFE4EF", "#899CFC"}, {"#FFDBD5", "#FE69BD"}};
const char* const kRingColours[11] = {"#FFE53B", "#6284FF", "#FF2525", "#21D4FD", "#B721FF", "#08AEEA",
                                      "#2AF598", "#FF3CAC", "#2B86C5", "#784BA0", "#333542"};
const QPointF kAnchors[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};

// The part of a convex polygon inside a rectangle (Sutherland-Hodgman).
QPolygonF clipToRect(const QPolygonF& polygon, const QRectF& r) {
    QPolygonF out = polygon;
    // Each pass cuts the polygon at one side of the rectangle and leaves the result in out for the
    // next. Starting prev at the last point covers the closing edge, and adding the crossing
    // before the current point keeps the outline in order. The early return is needed because
    // last() must not be called on a polygon already cut away.
    auto pass = [&](auto inside, auto cross) {
        if (out.isEmpty())
            return;
        QPolygonF in = std::move(out);
        out = QPolygonF();
        QPointF prev = in.last();
        for (const QPointF& cur : in) {
            const bool curIn = inside(cur), prevIn = inside(prev);
            if (curIn != prevIn)
                out << cross(prev, cur);
            if (curIn)
                out << cur;
            prev = cur;
        }
    };
    // Called only for an edge whose ends lie on different sides of x, so the divisor is not 0. For
    // a = (-4, 0), b = (4, 8) and x = -2, y is 0 + 8 * 2 / 8 = 2.
    auto atX = [](QPointF a, QPointF b, double x) {
        return QPointF(x, a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x()));
    };
    auto atY = [](QPointF a, QPointF b, double y) {
        return QPointF(a.x() + (b.x() - a.x()) * (y - a.y()) / (b.y() - a.y()), y);
    };
    pass([&](QPointF p) { return p.x() >= r.left(); },
         [&](QPointF a, QPointF b) { return atX(a, b, r.left()); });
    pass([&](QPointF p) { return p.x() <= r.right(); },
         [&](QPointF a, QPointF b) { return atX(a, b, r.right()); });
    pass([&](QPointF p) { return p.y() >= r.top(); },
         [&](QPointF a, QPointF b) { return atY(a, b, r.top()); });
    pass([&](QPointF p) { return p.y() <= r.bottom(); },
         [&](QPointF a, QPointF b) { return atY(a, b, r.bottom()); });
    return out;
}

// The first corner lies at angle itself. As y points down, a growing angle turns the polygon
// clockwise.
QPolygonF regularPolygon(QPointF centre, double radius, int sides, double angle) {
    QPolygonF polygon;
    polygon.reserve(sides);
    for (int k = 0; k < sides; ++k) {
        const double a = angle + 2 * M_PI * k / sides;
        polygon << centre + QPointF(std::cos(a), std::sin(a)) * radius;
    }
    return polygon;
}

double uniform(QRandomGenerator& rng, double lo, double hi) {
    return lo + (hi - lo) * rng.generateDouble();
}

} // namespace

// An index past the end wraps, so 12 gives entry 1. i must not be negative, since % keeps the
// sign.
QColor EmptyStatePicture::gradientTop(int i) {
    return QColor(kGradients[i % 11][0]);
}
QColor EmptyStatePicture::gradientBottom(int i) {
    return QColor(kGradients[i % 11][1]);
}
QColor EmptyStatePicture::ringColour(int i) {
    return QColor(kRingColours[i % 11]);
}

// Works outwards in steps of 12 until the line width is used up or the radius reaches 2 * h. With
// h = 160 the radius allows 26 rings (12 to 312), but b = 8 and a = 0.7 stop after 12, as a 13th
// would have the width 8 - 8.4. n must be at least 3 for the cosine below to be positive.
std::vector<EmptyStatePicture::Ring> EmptyStatePicture::makeRings(int n, double a, double b, double c,
                                                                  double h) {
    std::vector<Ring> rings;
    double radius = 12, opacity = 1;
    while (b > 0 && 2 * h > radius) {
        Ring ring;
        for (int k = 0; k < n; ++k) {
            const double angle = 2 * M_PI * k / n;
            ring.path << QPointF(std::cos(angle), std::sin(angle)) * (radius - b / 2);
        }
        ring.path << ring.path.first();
        ring.lineWidth = b;
        // A mitred stroke of a regular polygon is the band between two regular
        // polygons, the half width out and in along each corner's bisector.
        const double reach = b / 2 / std::cos(M_PI / n);
        // paint() builds the band from these two radii, not from path. For n = 4, radius 12 and b
        // = 8, reach is 4 / 0.707 = 5.66 and the band runs from 2.34 to 13.66. With b = 10 the
        // inner value would be 7 - 7.07, so it is held at 0 and the band has no hole.
        ring.outerRadius = radius - b / 2 + reach;
        ring.innerRadius = std::max(0.0, radius - b / 2 - reach);
        ring.opacity = std::min(1.0, opacity);
        rings.push_back(std::move(ring));
        b -= a;
        if (b <= 0)
            break;
        radius += 12;
        if (!(2 * h > radius))
            break;
        opacity += c;
    }
    return rings;
}

// The order of the draws decides the picture for a given seed; moving or adding one changes what
// that seed produces.
EmptyStatePicture EmptyStatePicture::random(QRandomGenerator& rng) {
    EmptyStatePicture p;
    const double cardW = width - 2 * padding, cardH = height - 2 * padding;
    p.gradient = int(rng.bounded(11));
    const QPointF anchor = kAnchors[rng.bounded(4)];
    const double jx = uniform(rng, -0.15, 0.15), jy = uniform(rng, -0.15, 0.15);
    // The centre may lie just outside the card: corner (1, 0) with shifts of 0.1 and -0.1 on the
    // 140 by 160 card gives (154, -16).
    p.translation = {(anchor.x() + jx) * cardW, (anchor.y() + jy) * cardH};
    p.sides = 4 + int(rng.bounded(6));
    const double a = uniform(rng, 0.3, 0.7), b = uniform(rng, 8, 10), c = uniform(rng, 0.04, 0.08);
    p.rings = makeRings(p.sides, a, b, c, cardH);
    p.colour = int(rng.bounded(11));
    p.duration = uniform(rng, 30, 45);
    return p;
}

// Though const, this writes to cache_ and its layer. Copies of a picture share one cache until one
// of them needs another.
void EmptyStatePicture::paint(QPainter& painter, double seconds, bool dark) const {
    const QRectF card(padding, padding, width - 2 * padding, height - 2 * padding);
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    if (!cache_ || cache_->dark != dark || cache_->gradient != gradient || cache_->dpr != dpr) {
        // Drawn once per picture and look; each frame only turns the rings.
        auto cache = std::make_shared<Cache>();
        cache->dark = dark;
        cache->gradient = gradient;
        cache->dpr = dpr;
        // Sized in device pixels but painted in points: at a ratio of 2 the image is 300 by 340,
        // and the drawing below still uses 150 by 170.
        cache->card = QImage(QSize(int(width), int(height)) * dpr, QImage::Format_ARGB32_Premultiplied);
        cache->card.setDevicePixelRatio(dpr);
        cache->card.fill(Qt::transparent);
        QPainter p(&cache->card);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient fill(card.topLeft(), card.bottomLeft());
        fill.setColorAt(0, gradientTop(gradient));
        fill.setColorAt(1, gradientBottom(gradient));
        p.setPen(Qt::NoPen);
        if (dark) {
            // A soft black shadow around the card.
            for (int spread = 2; spread >= 1; --spread) {
                // The wider, fainter shape comes first: alpha 25 at 2 points out, then 51 at 1
                // point.
                p.setBrush(QColor(0, 0, 0, int(255 * 0.2 / spread)));
                p.drawRoundedRect(card.adjusted(-spread, -spread, spread, spread), 2 + spread, 2 + spread);
            }
        } else {
            // The glow: the gradient darkened by 0.75 EV (a factor of 2^-0.75), blurred by one point.
            QLinearGradient glow(card.topLeft(), card.bottomLeft());
            const double f = std::pow(2.0, -0.75);
            auto darker = [f](QColor c) {
                return QColor::fromRgbF(c.redF() * f, c.greenF() * f, c.blueF() * f);
            };
            glow.setColorAt(0, darker(gradientTop(gradient)));
            glow.setColorAt(1, darker(gradientBottom(gradient)));
            p.setBrush(glow);
            // Three shapes reaching 2, 1 and 0 points beyond the card make the blur. The outermost
            // point gets one coat, about 0.13 opaque, and the next gets two, about 0.25.
            for (int blur = -1; blur <= 1; ++blur) {
                p.setOpacity(0.4 / 3);
                p.drawRoundedRect(card.adjusted(-1 + blur, -1 + blur, 1 - blur, 1 - blur), 2, 2);
            }
            p.setOpacity(1);
        }
        p.setBrush(fill);
        p.drawRoundedRect(card, 2, 2);
        p.end();
        const QSize layerSize = (card.size() * dpr).toSize();
        cache->mask = QImage(layerSize, QImage::Format_ARGB32_Premultiplied);
        cache->mask.setDevicePixelRatio(dpr);
        cache->mask.fill(Qt::transparent);
        QPainter m(&cache->mask);
        m.setRenderHint(QPainter::Antialiasing);
        m.setPen(Qt::NoPen);
        m.setBrush(Qt::black);
        m.drawRoundedRect(QRectF(QPointF(0, 0), card.size()), 2, 2);
        m.end();
        cache->layer = QImage(layerSize, QImage::Format_ARGB32_Premultiplied);
        cache->layer.setDevicePixelRatio(dpr);
        cache_ = std::move(cache);
    }
    painter.drawImage(QPointF(0, 0), cache_->card);

    // The rings in a layer the card's size, cut to its rounded corners at the end.
    QImage& layer = cache_->layer;
    layer.fill(Qt::transparent);
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor colour = ringColour(this->colour);
    // Only what meets the card is rasterised: each band is cut to the layer first.
    const QRectF bounds = QRectF(QPointF(0, 0), card.size()).adjusted(-2, -2, 2, 2);
    // A ring's hole holds a circle of innerRadius * cos(pi / sides) at any angle, so a ring can be
    // skipped once that exceeds the distance to the farthest corner. With the centre at (0, 0)
    // that corner is (142, 162), 215.4 away: for 4 sides an inner radius of 300 (212.1) is still
    // drawn, one of 310 (219.2) is not.
    double farthest = 0;
    for (const QPointF corner :
         {bounds.topLeft(), bounds.topRight(), bounds.bottomLeft(), bounds.bottomRight()})
        farthest = std::max(farthest, std::hypot(corner.x() - translation.x(), corner.y() - translation.y()));
    const int m = int(rings.size());
    for (int j = 0; j < m; ++j) {
        const Ring& ring = rings[size_t(j)];
        // The card lies wholly inside this ring's hole: nothing of it shows.
        if (ring.innerRadius * std::cos(M_PI / sides) > farthest)
            continue;
        // Inner rings turn faster: (m - j) sides' worth of angle more per turn.
        const double turn = (m - j) * 2 * M_PI / sides + 2 * M_PI;
        // After one duration each ring has turned by a whole number of sides, so it looks as it
        // did at the start and the motion repeats without a jump. With 20 rings of 5 sides the
        // innermost makes 20 / 5 + 1 = 5 turns in that time, the outermost 1.2.
        const double angle = seconds / duration * turn; // cumulative: one more turn each period
        const QPolygonF outer =
            clipToRect(regularPolygon(translation, ring.outerRadius, sides, angle), bounds);
        if (outer.size() < 3)
            continue;
        // Odd-even filling makes the inner polygon a hole in the outer one. With fewer than 3
        // inner points left, the hole lies off the card and the band is filled whole.
        QPainterPath band;
        band.setFillRule(Qt::OddEvenFill);
        band.addPolygon(outer);
        band.closeSubpath();
        const QPolygonF inner =
            clipToRect(regularPolygon(translation, ring.innerRadius, sides, angle), bounds);
        if (inner.size() >= 3) {
            band.addPolygon(inner);
            band.closeSubpath();
        }
        colour.setAlphaF(float(ring.opacity));
        p.fillPath(band, colour);
    }
    p.resetTransform();
    // Keeps the rings only where the mask is opaque. The mode must be set after the bands are
    // drawn, or they would erase each other.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(QPointF(0, 0), cache_->mask);
    p.end();
    painter.drawImage(card.topLeft(), layer);
}

// An active filter takes precedence over the kind of selection. Notes get an empty text, as does a
// value the switch does not name.
QString emptyStateMessage(const DocumentView::Select& select, bool hasFilter) {
    auto tr = [](const char* key) { return QCoreApplication::translate("EmptyState", key); };
    if (hasFilter)
        return tr("No Results");
    using K = DocumentView::Select::Kind;
    switch (select.kind) {
    case K::author:
        return tr("Please select one or more authors");
    case K::source:
        return tr("Please select one or more sources");
    case K::advanceSearch:
        return tr("No search result");
    case K::group:
        return tr("There are no items in this group");
    case K::tag:
        return tr("There are no items associated with this tag");
    case K::notes:
        return QString();
    case K::blank:
        return tr("No Data");
    case K::allItems:
        return tr("There are no items in the library");
    case K::archive:
        return tr("There are no archived items");
    }
    return QString();
}

// random, when given, is called once for the seed, so a fixed value gives a repeatable series of
// pictures.
NSEmptyState::NSEmptyState(std::function<quint32()> random, QWidget* parent)
    : QWidget(parent), rng_(random ? random() : QRandomGenerator::global()->generate()) {
    setFixedSize(150, 170);
    timer_.setInterval(33);
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    clock_.start();
    // The handler may be called after the widget is gone, so it holds a QPointer. Before the first
    // selection there is no picture to renew.
    UIThemeNotifier::of(this).addHandler([self = QPointer<NSEmptyState>(this)](const UITheme&) {
        if (self && self->lastSelect_)
            self->redraw();
    });
}

// lastSelect_ starts empty, so the first call makes a picture whatever the selection.
bool NSEmptyState::update(const DocumentView::Select& select) {
    if (lastSelect_ && *lastSelect_ == select)
        return false;
    lastSelect_ = select;
    redraw();
    return true;
}

// The new picture has no cache yet, and its rings start from angle 0 with the clock. The QWidget::
// prefix is needed because update(select) hides the inherited update().
void NSEmptyState::redraw() {
    picture_ = EmptyStatePicture::random(rng_);
    ++redraws_;
    clock_.restart();
    QWidget::update();
}

void NSEmptyState::paintEvent(QPaintEvent*) {
    if (!lastSelect_)
        return;
    QPainter painter(this);
    picture_.paint(painter, clock_.elapsed() / 1000.0, UIThemeManager::shared().currentTheme().isDarkTheme());
}

void NSEmptyState::showEvent(QShowEvent*) {
    timer_.start();
}
// Only the repaints stop. clock_ runs on, so when shown again the rings stand where they would
// have been.
void NSEmptyState::hideEvent(QHideEvent*) {
    timer_.stop();
}

EmptyState::EmptyState(const DocumentView::Select& select, bool hasFilter, QWidget* parent)
    : QWidget(parent), picture_(new NSEmptyState), message_(new QLabel) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 60, 20, 60);
    column->setSpacing(20);
    column->addWidget(picture_, 0, Qt::AlignHCenter);
    QFont font = message_->font();
    font.setPixelSize(14);
    message_->setFont(font);
    message_->setAlignment(Qt::AlignCenter);
    message_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(message_, 0, Qt::AlignHCenter);
    column->addStretch();
    update(select, hasFilter);
}

// The snapshot's selection is shown first, then changes follow. The callback reads hasFilter_
// rather than the argument, so a later setHasFilter() still holds when the selection changes.
EmptyState::EmptyState(Store::Module<DocumentView>& documentView, bool hasFilter, QWidget* parent)
    : EmptyState(documentView.snapshot()->select, hasFilter, parent) {
    StoredState<DocumentView, DocumentView::Select>::readOnly(
        this, documentView, [](const DocumentView& view) { return view.select; },
        [this](const DocumentView::Select& select) { update(select, hasFilter_); });
}

void EmptyState::setHasFilter(bool hasFilter) {
    update(select_, hasFilter);
}

// NSEmptyState ignores an unchanged selection, so a change of filter alone replaces the message
// and leaves the rings turning.
void EmptyState::update(const DocumentView::Select& select, bool hasFilter) {
    select_ = select;
    hasFilter_ = hasFilter;
    picture_->update(select);
    message_->setText(emptyStateMessage(select, hasFilter));
}

} // namespace lv
