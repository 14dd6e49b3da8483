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

double uniform(QRandomGenerator& rng, double lo, double hi) {
    return lo + (hi - lo) * rng.generateDouble();
}

} // namespace

QColor EmptyStatePicture::gradientTop(int i) {
    return QColor(kGradients[i % 11][0]);
}
QColor EmptyStatePicture::gradientBottom(int i) {
    return QColor(kGradients[i % 11][1]);
}
QColor EmptyStatePicture::ringColour(int i) {
    return QColor(kRingColours[i % 11]);
}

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

EmptyStatePicture EmptyStatePicture::random(QRandomGenerator& rng) {
    EmptyStatePicture p;
    const double cardW = width - 2 * padding, cardH = height - 2 * padding;
    p.gradient = int(rng.bounded(11));
    const QPointF anchor = kAnchors[rng.bounded(4)];
    const double jx = uniform(rng, -0.15, 0.15), jy = uniform(rng, -0.15, 0.15);
    p.translation = {(anchor.x() + jx) * cardW, (anchor.y() + jy) * cardH};
    p.sides = 4 + int(rng.bounded(6));
    const double a = uniform(rng, 0.3, 0.7), b = uniform(rng, 8, 10), c = uniform(rng, 0.04, 0.08);
    p.rings = makeRings(p.sides, a, b, c, cardH);
    p.colour = int(rng.bounded(11));
    p.duration = uniform(rng, 30, 45);
    return p;
}

void EmptyStatePicture::paint(QPainter& painter, double seconds, bool dark) const {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card(padding, padding, width - 2 * padding, height - 2 * padding);
    QLinearGradient gradient(card.topLeft(), card.bottomLeft());
    gradient.setColorAt(0, gradientTop(this->gradient));
    gradient.setColorAt(1, gradientBottom(this->gradient));
    if (dark) {
        // A soft black shadow around the card.
        for (int spread = 2; spread >= 1; --spread) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, int(255 * 0.2 / spread)));
            painter.drawRoundedRect(card.adjusted(-spread, -spread, spread, spread), 2 + spread, 2 + spread);
        }
    } else {
        // The glow: the gradient darkened by 0.75 EV (a factor of 2^-0.75), blurred by one point.
        QLinearGradient glow(card.topLeft(), card.bottomLeft());
        const double f = std::pow(2.0, -0.75);
        auto darker = [f](QColor col) {
            return QColor::fromRgbF(col.redF() * f, col.greenF() * f, col.blueF() * f);
        };
        glow.setColorAt(0, darker(gradientTop(this->gradient)));
        glow.setColorAt(1, darker(gradientBottom(this->gradient)));
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        for (int blur = -1; blur <= 1; ++blur) {
            painter.setOpacity(0.4 / 3);
            painter.drawRoundedRect(card.adjusted(-1 + blur, -1 + blur, 1 - blur, 1 - blur), 2, 2);
        }
        painter.setOpacity(1);
    }
    QPainterPath clip;
    clip.addRoundedRect(card, 2, 2);
    painter.setClipPath(clip);
    painter.fillRect(card, gradient);
    painter.translate(card.topLeft() + translation);
    const QColor colour = ringColour(this->colour);
    const int m = int(rings.size());
    for (int j = 0; j < m; ++j) {
        const Ring& ring = rings[size_t(j)];
        // Inner rings turn faster: (m - j) sides' worth of angle more per turn.
        const double turn = (m - j) * 2 * M_PI / sides + 2 * M_PI;
        const double angle = seconds / duration * turn; // cumulative: one more turn each period
        painter.save();
        painter.rotate(angle * 180 / M_PI);
        QPen pen(colour, ring.lineWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.setOpacity(ring.opacity);
        painter.drawPolyline(ring.path);
        painter.restore();
    }
}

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

NSEmptyState::NSEmptyState(std::function<quint32()> random, QWidget* parent)
    : QWidget(parent), rng_(random ? random() : QRandomGenerator::global()->generate()) {
    setFixedSize(150, 170);
    timer_.setInterval(33);
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    clock_.start();
    UIThemeNotifier::of(this).addHandler([self = QPointer<NSEmptyState>(this)](const UITheme&) {
        if (self && self->lastSelect_)
            self->redraw();
    });
}

bool NSEmptyState::update(const DocumentView::Select& select) {
    if (lastSelect_ && *lastSelect_ == select)
        return false;
    lastSelect_ = select;
    redraw();
    return true;
}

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

EmptyState::EmptyState(Store::Module<DocumentView>& documentView, bool hasFilter, QWidget* parent)
    : EmptyState(documentView.snapshot()->select, hasFilter, parent) {
    StoredState<DocumentView, DocumentView::Select>::readOnly(
        this, documentView, [](const DocumentView& view) { return view.select; },
        [this](const DocumentView::Select& select) { update(select, hasFilter_); });
}

void EmptyState::setHasFilter(bool hasFilter) {
    update(select_, hasFilter);
}

void EmptyState::update(const DocumentView::Select& select, bool hasFilter) {
    select_ = select;
    hasFilter_ = hasFilter;
    picture_->update(select);
    message_->setText(emptyStateMessage(select, hasFilter));
}

} // namespace lv
