/*
 * Builds splitters with coloured dividers and gives their panes back the sizes they had. One
 * controller leaves storage to its subclasses, through hooks for stored and changed widths; the
 * other takes a list of pane descriptions and keeps their state as JSON in the settings. Both
 * collect wanted sizes in a map that placePanes() applies once the splitter is visible and has a
 * size, and both learn of resizes by filtering the events of the splitter and its panes. Panes are
 * matched by object name, so a name has to be set before its pane goes in.
 */
#include "app/component/cocoa/SplitViews.h"

#include "app/themes/LvTheme.h"
#include "app/util/AppLog.h"
#include "lib/prefs/UIThemeUser.h"

#include <QEvent>
#include <QJsonDocument>
#include <QPainter>
#include <QSettings>
#include <QSplitterHandle>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace lv {
namespace {

// Asks the splitter for the colour at each paint, so a colour change needs no more than an
// update() of the handles.
class LvSplitHandle : public QSplitterHandle {
public:
    LvSplitHandle(Qt::Orientation o, LvSplitView* parent) : QSplitterHandle(o, parent), view_(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), view_->dividerColor());
    }

private:
    LvSplitView* view_;
};

// NaN means that no thickness is set and equals nothing, not even itself, so the first real
// thickness always counts as a change.
bool sameThickness(double a, double b) { return !std::isnan(a) && !std::isnan(b) && a == b; }

// Gives the named panes their sizes and shares what is left among the others,
// keeping their proportions. Waits (returns false) while the splitter has no size.
bool placePanes(QSplitter* split, std::map<QString, double>& pending) {
    if (pending.empty()) return true;
    const int extent = split->orientation() == Qt::Horizontal ? split->width() : split->height();
    // The map is left as it is here, so that the event filters can try again on the splitter's
    // next Resize or Show.
    if (!split->isVisible() || extent <= 0 || split->count() == 0) return false;
    // The dividers take their share first: three panes in 1002 pixels with 1 pixel handles have
    // 1000 to divide.
    const int avail = std::max(0, extent - split->handleWidth() * (split->count() - 1));
    const QList<int> current = split->sizes();
    // -1 marks a pane without a pending size; the second loop fills in just those.
    QList<int> sizes(split->count(), -1);
    int fixedSum = 0, freeCurrent = 0, freeCount = 0;
    for (int i = 0; i < split->count(); ++i) {
        auto it = pending.find(split->widget(i)->objectName());
        if (it != pending.end()) {
            // With 1000 pixels available, 240 stays 240 and -0.25 becomes 250.
            const double v = it->second >= 0 ? it->second : -it->second * avail; // negative: a fraction
            // The limit holds for one pane at a time. Should the named panes together want more
            // than there is, the rest below comes out as 0, not negative.
            sizes[i] = std::clamp(int(std::lround(v)), 0, avail);
            fixedSum += sizes[i];
        } else {
            freeCurrent += current.value(i);
            ++freeCount;
        }
    }
    const int rest = std::max(0, avail - fixedSum);
    for (int i = 0; i < split->count(); ++i) {
        if (sizes[i] >= 0) continue;
        // With 750 left and two free panes now at 200 and 100, they get 500 and 250. If the free
        // panes all stand at 0 there is no proportion to keep and they share evenly; freeCount is
        // at least 1 here, since this pane was counted.
        sizes[i] = freeCurrent > 0 ? int(std::lround(double(rest) * current.value(i) / freeCurrent)) : rest / freeCount;
    }
    // Emptied before setSizes(), so a call that comes back in here while the panes move finds
    // nothing to do. Names that matched no pane are dropped too.
    pending.clear();
    split->setSizes(sizes);
    return true;
}

} // namespace

LvSplitView::LvSplitView(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {
    // No pane can be dragged shut by default; CustomSplitView::update() allows it again pane by
    // pane.
    setChildrenCollapsible(false);
    // Only the user's moves: sizes set by code or by a resize are not choices to keep.
    connect(this, &QSplitter::splitterMoved, this, [this] {
        if (autosaveName_.isEmpty()) return;
        QVariantList sizes;
        for (int size : this->sizes()) sizes << size;
        QSettings().setValue(autosaveName_, sizes);
    });
}

void LvSplitView::setAutosaveName(const QString& name) {
    autosaveName_ = name;
    if (name.isEmpty()) return;
    // A missing entry reads as an empty list. Sizes are applied only if there is one for each
    // pane, so three saved sizes do nothing for a splitter that now has two panes; the name is
    // kept all the same, and the user's next move overwrites them.
    const QVariantList saved = QSettings().value(name).toList();
    if (saved.size() != count()) return;
    QList<int> sizes;
    for (const QVariant& size : saved) {
        bool ok = false;
        sizes << size.toInt(&ok);
        // Another shape (an older form, an edited file) is not ours to apply.
        if (!ok || sizes.last() < 0) return;
    }
    setSizes(sizes);
}

QSplitterHandle* LvSplitView::createHandle() { return new LvSplitHandle(orientation(), this); }

void LvSplitView::setDividerColor(const QColor& color) {
    if (color == dividerColor_) return;
    dividerColor_ = color;
    for (int i = 0; i < count(); ++i)
        if (auto* h = handle(i)) h->update();
}

bool LvSplitView::setDividerThickness(double thickness) {
    const bool changed = !sameThickness(thickness, dividerThickness_);
    dividerThickness_ = thickness;
    // At least one pixel, so the divider never vanishes: 0.3 rounds to 0 and is raised to 1. NaN
    // leaves the handle width alone.
    if (changed && !std::isnan(thickness)) setHandleWidth(std::max(1, int(std::lround(thickness))));
    return changed;
}

// ---------------------------------------------------------------------------

LvSplitViewController::LvSplitViewController(bool vertical, QWidget* parent)
    : QWidget(parent), vertical_(vertical),
      debouncer_(Debouncer::milliseconds(500, Debouncer::Mode::trailing, dispatch::DispatchQueue::main())) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The values are kept in fields as well, since the splitter is made on first use and may not
    // exist yet; splitView() then hands them to it.
    useUITheme<LvTheme>(this, [](LvSplitViewController* self, const LvTheme& theme) {
        const auto divider = theme.library().splitDivider;
        self->dividerColor_ = divider.color;
        self->dividerThickness_ = divider.thickness;
        if (self->splitView_) {
            self->splitView_->setDividerColor(divider.color);
            self->splitView_->setDividerThickness(divider.thickness);
        }
    });
}

LvSplitViewController::~LvSplitViewController() = default;

// An override has to return a new splitter, but need not set its orientation, dividers or parent:
// splitView() does that afterwards.
LvSplitView* LvSplitViewController::makeSplitView() {
    auto* view = new LvSplitView;
    view->resize(600, 600);
    return view;
}

LvSplitView* LvSplitViewController::splitView() {
    if (!splitView_) {
        // Made on first use, so that a subclass's makeSplitView() is the one called.
        splitView_ = makeSplitView();
        // vertical_ speaks of the divider: a vertical divider has its panes side by side, which Qt
        // calls Horizontal.
        splitView_->setOrientation(vertical_ ? Qt::Horizontal : Qt::Vertical);
        splitView_->installEventFilter(this);
        connect(splitView_, &QSplitter::splitterMoved, this, [this] { dragUnreported_ = true; });
        splitView_->setDividerColor(dividerColor_);
        splitView_->setDividerThickness(dividerThickness_);
        layout()->addWidget(splitView_);
    }
    return splitView_;
}

// Unlike splitView(), a lookup does not create the splitter; before first use it finds nothing.
QWidget* LvSplitViewController::splitViewItem(const QString& identifier) const {
    if (!splitView_) return nullptr;
    for (int i = 0; i < splitView_->count(); ++i)
        if (splitView_->widget(i)->objectName() == identifier) return splitView_->widget(i);
    return nullptr;
}

// The object name is the key to the stored width, so a pane without one goes in with no width
// restored. An index of -1 appends.
void LvSplitViewController::insertSplitViewItem(QWidget* item, int index) {
    auto* view = splitView();
    const QString id = item->objectName();
    const std::optional<double> stored = id.isEmpty() ? std::nullopt : storedThickness(id);
    view->insertWidget(index, item);
    item->installEventFilter(this);
    if (!stored) return;
    // The stored value is a width, whatever the orientation.
    const double width = stored.value();
    item->resize(int(std::lround(width)), view->height());
    // Only side by side does a width measure the pane along the split. In a stack it serves for
    // the resize above and nothing is left pending.
    if (view->orientation() == Qt::Horizontal) {
        pending_[id] = width;
        placePanes(view, pending_);
    }
}

void LvSplitViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!setUp_ && window()->isVisible()) {
        // Set before the hook runs, so a show event the hook brings about cannot start the set-up
        // a second time.
        setUp_ = true;
        setUpItems();
    }
}

// Only watches: the events go on to the splitter and the panes. The splitter's own events place
// the pending widths, the panes' events start the delayed report and the check of the minimum.
bool LvSplitViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == splitView_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        placePanes(splitView_, pending_);
    if (event->type() == QEvent::Resize && splitView_ && watched->parent() == splitView_)
        splitViewDidResizeSubviews();
    // A pane collapsed or opened: looked at once the splitter placed them all.
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) && splitView_ &&
        watched->parent() == splitView_ && !minimumCheckPosted_) {
        // One move of a divider resizes or moves several panes; the flag lets them share a single
        // queued check.
        minimumCheckPosted_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                minimumCheckPosted_ = false;
                updateMinimum();
            },
            Qt::QueuedConnection);
    }
    // A pane's own minimum changed (its content's panes did): the splitter
    // hears it, and does not pass it on.
    if (watched == splitView_ && event->type() == QEvent::LayoutRequest)
        updateMinimum();
    return QWidget::eventFilter(watched, event);
}

void LvSplitViewController::updateMinimum() {
    const QSize hint = minimumSizeHint();
    const int minimum = splitView_->orientation() == Qt::Horizontal ? hint.width() : hint.height();
    // Without this comparison each layout request from the splitter would announce a new geometry,
    // even when nothing had changed. lastMinimum_ starts at -1, which no sum of sizes can be, so
    // the first check gets through. The splitter must exist by now.
    if (minimum == lastMinimum_) return;
    lastMinimum_ = minimum;
    updateGeometry(); // what the window around needs changed
}

// Adds up along the split and keeps the base's value across it. Panes needing 200 and 300 with a
// collapsed one between them and 1 pixel handles give 200 + 0 + 300 + 2 = 502.
QSize LvSplitViewController::minimumSizeHint() const {
    QSize hint = QWidget::minimumSizeHint();
    if (!splitView_) return hint;
    const bool horizontal = splitView_->orientation() == Qt::Horizontal;
    int along = 0, shown = 0;
    for (int i = 0; i < splitView_->count(); ++i) {
        QWidget* pane = splitView_->widget(i);
        // isHidden() is about an explicit hide, so panes still count before the window is first
        // shown.
        if (pane->isHidden()) continue;
        ++shown; // its divider stays, also when it is collapsed
        if (isPaneCollapsed(pane)) continue;
        // An explicit minimum wins over the content's, as the splitter does it.
        const int set = horizontal ? pane->minimumWidth() : pane->minimumHeight();
        const QSize content = pane->minimumSizeHint();
        along += set > 0 ? set : std::max(0, horizontal ? content.width() : content.height());
    }
    along += splitView_->handleWidth() * std::max(0, shown - 1);
    horizontal ? hint.setWidth(along) : hint.setHeight(along);
    return hint;
}

void LvSplitViewController::hideEvent(QHideEvent* event) {
    // A divider dragged just before the window closed is the user's choice: it
    // goes out now, since the delayed report skips a window no longer shown.
    if (dragUnreported_ && splitView_) reportWidths();
    QWidget::hideEvent(event);
}

void LvSplitViewController::splitViewDidResizeSubviews() {
    // The guarded pointer is needed because the delayed call can come after the controller is
    // gone.
    debouncer_.run([self = QPointer<LvSplitViewController>(this)] {
        // A window closed since then reports nothing: its panes are a layout no
        // one sees, and their widths would replace those an open window stored.
        if (!self || !self->splitView_ || !self->window()->isVisible()) return;
        self->reportWidths();
    });
}

// Reports widths in a stack too, matching what insertSplitViewItem() expects back. Callers make
// sure that the splitter exists.
void LvSplitViewController::reportWidths() {
    dragUnreported_ = false;
    for (int i = 0; i < splitView_->count(); ++i) {
        QWidget* pane = splitView_->widget(i);
        if (!pane->objectName().isEmpty()) itemDidResize(pane->objectName(), pane->width());
    }
}

// ---------------------------------------------------------------------------

LvHostingController::LvHostingController(std::function<QWidget*()> content, QWidget* parent)
    : QWidget(parent), builder_(std::move(content)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void LvHostingController::setContentBuilder(std::function<QWidget*()> content) {
    builder_ = std::move(content);
    if (content_) {
        // The old content has to go first, since build() does nothing while there is some.
        release();
        build();
    }
}

void LvHostingController::build() {
    // A builder that returns null leaves the holder not ready, and the next show calls it again.
    if (content_ || !builder_) return;
    content_ = builder_();
    if (content_) layout()->addWidget(content_);
}

void LvHostingController::release() {
    delete content_.data();
    content_ = nullptr;
}

void LvHostingController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (window()->isVisible()) build();
}

bool LvHostingController::event(QEvent* event) {
    // Moving to another parent keeps the content, so a pane can be put in a new place in its
    // splitter without being rebuilt.
    if (event->type() == QEvent::ParentChange && !parentWidget()) release(); // left its window
    return QWidget::event(event);
}

// ---------------------------------------------------------------------------

CustomSplitView::CustomSplitView(std::optional<QString> autosaveName, bool isVertical, QWidget* parent)
    : QWidget(parent), autosaveName_(std::move(autosaveName)), isVertical_(isVertical),
      splitView_(new LvSplitView(isVertical ? Qt::Horizontal : Qt::Vertical, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitView_);
    splitView_->installEventFilter(this);
    // Without a name nothing is read, and autoSave_ stays empty, which also keeps the event filter
    // from saving.
    if (autosaveName_) {
        const QByteArray saved = QSettings().value(settingsKey(*autosaveName_)).toByteArray();
        if (auto infos = decode(saved)) itemInfos_ = std::move(*infos);
        autoSave_ = Debouncer::milliseconds(500, Debouncer::Mode::trailing, dispatch::DispatchQueue::main());
    }
}

CustomSplitView::~CustomSplitView() = default;

// All or nothing: one entry that is no object, or lacks a boolean "collapsed" or a number
// "thickness", rejects the whole text, as does empty input. A valid one looks like
// {"list":{"collapsed":false,"thickness":240}}.
std::optional<std::map<QString, CustomSplitView::ItemInfo>> CustomSplitView::decode(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    std::map<QString, ItemInfo> out;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it->isObject()) return std::nullopt;
        const QJsonObject entry = it->toObject();
        if (!entry.value("collapsed").isBool() || !entry.value("thickness").isDouble()) return std::nullopt;
        out[it.key()] = {entry.value("collapsed").toBool(), entry.value("thickness").toDouble()};
    }
    return out;
}

QByteArray CustomSplitView::encode(const std::map<QString, ItemInfo>& infos) {
    QJsonObject object;
    for (const auto& [id, info] : infos) object.insert(id, QJsonObject{{"collapsed", info.collapsed}, {"thickness", info.thickness}});
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

LvHostingController* CustomSplitView::pane(const QString& id) const {
    for (int i = 0; i < splitView_->count(); ++i)
        if (splitView_->widget(i)->objectName() == id) return qobject_cast<LvHostingController*>(splitView_->widget(i));
    return nullptr;
}

// Limits apply along the split, so to the width when the divider is vertical. A limit of 0 or less
// leaves Qt's own in place, and fractions are cut off: 180.6 becomes 180.
void CustomSplitView::applyLimits(LvHostingController* pane, const SplitViewItem& item) {
    const bool across = isVertical_;
    if (item.thickness.min > 0) across ? pane->setMinimumWidth(int(item.thickness.min)) : pane->setMinimumHeight(int(item.thickness.min));
    if (item.thickness.max > 0) across ? pane->setMaximumWidth(int(item.thickness.max)) : pane->setMaximumHeight(int(item.thickness.max));
}

void CustomSplitView::update(const Divider& divider, const std::vector<SplitViewItem>& items) {
    splitView_->setDividerColor(divider.color);
    splitView_->setDividerThickness(divider.thickness);

    std::vector<LvHostingController*> panes;
    for (const SplitViewItem& item : items) {
        LvHostingController* existing = pane(item.id);
        // A pane serves one item per call, so an id listed a second time gets a new pane instead
        // of sharing the first.
        if (existing && std::find(panes.begin(), panes.end(), existing) == panes.end()) {
            existing->setContentBuilder(item.content);
            panes.push_back(existing);
            continue;
        }
        auto* made = new LvHostingController(item.content);
        made->setObjectName(item.id);
        applyLimits(made, item);
        made->installEventFilter(this);
        panes.push_back(made);
        const bool sidebar = item.behavior == SplitViewItem::Behavior::sidebar ||
                             item.behavior == SplitViewItem::Behavior::opaqueSidebar;
        // Without an explicit choice, only the sidebar kinds can be collapsed.
        made->setProperty("lvCanCollapse", item.canCollapse.value_or(sidebar));
        if (item.thickness.holdingPriority) made->setProperty("lvHolding", *item.thickness.holdingPriority);
        // A saved state wins over the preferred fraction. A pane saved as collapsed at 220 is
        // placed at 0, while itemInfos_ goes on holding the 220.
        if (auto info = itemInfos_.find(item.id); info != itemInfos_.end())
            pendingThickness_[item.id] = info->second.collapsed ? 0.0 : info->second.thickness;
        else if (item.thickness.preferredFraction > 0)
            pendingThickness_[item.id] = -item.thickness.preferredFraction; // negative: a fraction
    }
    // Panes no description names any more go.
    for (int i = splitView_->count() - 1; i >= 0; --i) {
        QWidget* w = splitView_->widget(i);
        if (std::find(panes.begin(), panes.end(), w) == panes.end()) delete w;
    }
    for (size_t i = 0; i < panes.size(); ++i) {
        // insertWidget() moves a pane that is already in, so the order ends up as described. The
        // settings below go by index and must follow the insertion.
        splitView_->insertWidget(int(i), panes[i]);
        splitView_->setCollapsible(int(i), panes[i]->property("lvCanCollapse").toBool());
        // A higher holding priority keeps its size when the window resizes.
        const QVariant holding = panes[i]->property("lvHolding");
        // A stretch of 0 holds the size: a priority of 260 gives 0, while 250 or none at all gives
        // 1.
        splitView_->setStretchFactor(int(i), holding.isValid() && holding.toInt() > 250 ? 0 : 1);
    }
    restore(nullptr);
}

void CustomSplitView::restore(LvHostingController*) { placePanes(splitView_, pendingThickness_); }

bool CustomSplitView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == splitView_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) restore(nullptr);
    // Any resize of a pane leads to a save, whether the user, the window or code caused it;
    // LvSplitView's own autosave follows only the user's moves.
    if (event->type() == QEvent::Resize && watched->parent() == splitView_ && autoSave_) {
        autoSave_->run([self = QPointer<CustomSplitView>(this)] {
            if (self) self->save();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void CustomSplitView::save() {
    if (!autosaveName_) return;
    // Starts from what is known, so panes that are absent now or were never built keep their saved
    // entries.
    std::map<QString, ItemInfo> infos = itemInfos_;
    const QList<int> sizes = splitView_->sizes();
    for (int i = 0; i < splitView_->count(); ++i) {
        auto* pane = qobject_cast<LvHostingController*>(splitView_->widget(i));
        if (!pane || pane->objectName().isEmpty() || !pane->isReady()) continue;
        const bool collapsed = i < sizes.size() && sizes[i] == 0;
        auto existing = infos.find(pane->objectName());
        // A pane saved at 240 and then dragged shut becomes collapsed with 240 still stored, not
        // 0.
        if (collapsed && existing != infos.end()) {
            existing->second.collapsed = true; // keeps the thickness it had while open
            continue;
        }
        infos[pane->objectName()] = {collapsed, double(isVertical_ ? pane->width() : pane->height())};
    }
    itemInfos_ = infos;
    const QByteArray json = encode(infos);
    AppLog::debug(QStringLiteral("SplitViewInfo: ") + QString::fromUtf8(json));
    QSettings().setValue(settingsKey(*autosaveName_), json);
}

} // namespace lv
