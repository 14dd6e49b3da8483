/*
 * Lays out a library window as a splitter with a sidebar and a main view, and keeps the sidebar's
 * visibility and its preference in step both ways. A preference change goes through
 * applySidebarVisibility() to setSidebarCollapsed(); a drag of the handle or a resize goes to
 * observeCollapsed(), which writes the preference. Both sides share lastCollapsed_, the last known
 * state, and animation_, which holds back observing and width recording while it is set.
 * LibraryContentController stays empty until setUp() gives it a store.
 */
#include "app/window/library/LibraryContentController.h"

#include "app/util/DevicePreference.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/LibraryMainViewController.h"
#include "app/window/library/LibraryPanes.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace lv {

namespace {

using Payload = DevicePreference::Payload;
const QString sidebarID = QStringLiteral("Sidebar");
const QString mainViewID = QStringLiteral("MainView");
constexpr int defaultSidebarWidth = 200;

} // namespace

ContentSplitViewController::ContentSplitViewController(std::shared_ptr<LvDbStore> store,
                                                       LibraryActions* actions, QWidget* parent)
    : LvSplitViewController(true, parent), store_(std::move(store)), actions_(actions) {}

ContentSplitViewController::~ContentSplitViewController() {
    if (animation_)
        animation_->stop();
}

QWidget* ContentSplitViewController::sidebar() {
    if (!sidebar_) {
        std::weak_ptr<LvDbStore> weakStore = store_;
        QPointer<LibraryActions> actions = actions_;
        // The pane is built by a callback that holds the store weakly, so the sidebar's host does
        // not keep the store alive.
        auto* item = new LvHostingController([weakStore, actions]() -> QWidget* {
            const auto& factory = LibraryPanes::sidebar();
            auto store = weakStore.lock();
            if (factory && store)
                return factory(store, actions);
            return nullptr; // the window's background shows
        });
        item->setObjectName(sidebarID);
        item->setMinimumWidth(sidebarMinimum);
        item->setMaximumWidth(sidebarMaximum);
        item->resize(defaultSidebarWidth, 600);
        sidebar_ = item;
        // Starting from the hidden state means that finding the sidebar collapsed is no change and
        // writes no preference.
        if (!DevicePreference::shared().payload().showSidebar)
            lastCollapsed_ = true;
    }
    return sidebar_;
}

LibraryMainViewController* ContentSplitViewController::mainView() {
    if (!mainView_) {
        auto* view = new LibraryMainViewController;
        view->resize(200, 600);
        view->setObjectName(mainViewID);
        mainView_ = view;
    }
    return mainView_;
}

// Before the splitter is set up the preference is the only answer. During an animation the sizes
// are in between, so the state being moved to is given instead.
bool ContentSplitViewController::isSidebarCollapsed() const {
    if (!sidebar_ || !isSetUp())
        return !DevicePreference::shared().payload().showSidebar;
    if (animation_)
        return lastCollapsed_.value_or(false);
    const QList<int> sizes = const_cast<ContentSplitViewController*>(this)->splitView()->sizes();
    return !sizes.isEmpty() && sizes.first() == 0;
}

bool ContentSplitViewController::isAnimating() const {
    return animation_ != nullptr;
}

int ContentSplitViewController::sidebarWidth() const {
    if (!sidebar_ || !isSetUp())
        return 0;
    const QList<int> sizes = const_cast<ContentSplitViewController*>(this)->splitView()->sizes();
    return sizes.isEmpty() ? 0 : sizes.first();
}

void ContentSplitViewController::setUpItems() {
    addSplitViewItem(sidebar());
    addSplitViewItem(mainView());
    auto* view = splitView();
    view->setCollapsible(0, true);
    view->setCollapsible(1, false);
    // With factors 0 and 1, extra width from enlarging the window goes to the main view and the
    // sidebar keeps its own.
    view->setStretchFactor(0, 0);
    view->setStretchFactor(1, 1);
    sidebar_->installEventFilter(this);

    QPointer<ContentSplitViewController> weak(this);
    DevicePreference::shared()
        .publisher(&Payload::showSidebar)
        .sink([weak](const bool& show) {
            if (weak)
                weak->applySidebarVisibility(show);
        })
        .store(cancelBag_);
    // A pane collapsed by dragging may get no resize event, since it keeps its minimum width, so
    // the handle's movement is observed as well as the filter's events.
    connect(view, &QSplitter::splitterMoved, this, [this] { observeCollapsed(); });
}

std::optional<double> ContentSplitViewController::storedThickness(const QString& identifier) const {
    const Payload& prefs = DevicePreference::shared().payload();
    // A window opening with the sidebar collapsed takes no widths: they would
    // open the sidebar again on the first layout.
    if (!prefs.showSidebar)
        return std::nullopt;
    const auto it = prefs.libraryContentThickness.find(identifier);
    if (it == prefs.libraryContentThickness.end() || !std::isfinite(it.value()))
        return std::nullopt;
    // A width from elsewhere is held within the pane's bounds.
    if (identifier == sidebarID)
        return std::clamp(it.value(), double(sidebarMinimum), double(sidebarMaximum));
    return std::max(it.value(), double(LibraryMainViewController::minimumWidth));
}

void ContentSplitViewController::itemDidResize(const QString& identifier, double width) {
    // A collapsed pane is moved aside at its minimum width: the splitter's
    // own size of it says 0. It keeps the width it had while open.
    auto* view = splitView();
    for (int i = 0; i < view->count(); ++i)
        if (view->widget(i)->objectName() == identifier)
            width = view->sizes().value(i);
    // Widths of 0 and the steps of an animation are not recorded; otherwise the sidebar would
    // reopen at some passing width.
    if (width <= 0 || animation_)
        return;
    thickness_.record(identifier, width);
}

bool ContentSplitViewController::eventFilter(QObject* watched, QEvent* event) {
    const bool result = LvSplitViewController::eventFilter(watched, event);
    if (watched == sidebar_ && event->type() == QEvent::Resize) {
        observeCollapsed();
        const int width = sidebarWidth();
        // A resize event can come with the splitter's size unchanged, for instance when only the
        // height differs, and is then not announced.
        if (width != lastSidebarWidth_) {
            lastSidebarWidth_ = width;
            emit sidebarWidthChanged(width);
        }
    }
    return result;
}

// With the flag off, one change is applied at once and the flag is turned on, so the changes after
// it are animated.
void ContentSplitViewController::applySidebarVisibility(bool show) {
    if (toggleSidebarAnimate_) {
        setSidebarCollapsed(!show, true);
    } else {
        setSidebarCollapsed(!show, false);
        toggleSidebarAnimate_ = true;
    }
}

void ContentSplitViewController::setSidebarCollapsed(bool collapsed, bool animate) {
    auto* view = splitView();
    if (view->count() < 2)
        return;
    // Stopping short of the end does not emit finished, so the old run's closing step does not
    // interfere with the new one.
    if (animation_) {
        animation_->stop();
        delete animation_.data();
    }
    const QList<int> sizes = view->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    int target = 0;
    if (!collapsed) {
        // A missing or zero stored width means the default of 200. The result is held within the
        // sidebar's bounds, then reduced if the main view would get less than its minimum; that
        // last cut may go below the sidebar's own minimum, but not below 0.
        const auto stored = DevicePreference::shared().payload().libraryContentThickness.value(sidebarID, 0);
        target = std::clamp(stored > 0 ? int(std::lround(stored)) : defaultSidebarWidth, sidebarMinimum,
                            sidebarMaximum);
        if (total > 0)
            target = std::max(0, std::min(target, total - mainView_->minimumSizeHint().width()));
    }
    // Set before any size changes, so that the resize events these cause compare against the new
    // state and do not write the preference back.
    lastCollapsed_ = collapsed;
    const int from = sizes.value(0);
    // Nothing to animate when the window is hidden, has no sizes yet or is already at the target.
    // With a total of 900 and a target of 200, the panes get 200 and 700.
    if (!animate || total <= 0 || from == target || !isVisible()) {
        view->setSizes({target, std::max(0, total - target)});
        return;
    }
    // Steps below the minimum width would snap; the minimum returns at the end.
    sidebar_->setMinimumWidth(0);
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(animationMS);
    animation->setStartValue(from);
    animation->setEndValue(target);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, total](const QVariant& value) {
        const int width = value.toInt();
        splitView()->setSizes({width, std::max(0, total - width)});
    });
    // The final sizes are set again after the minimum width returns, as restoring it can shift the
    // panes. animation_ is cleared before observeCollapsed(), which would otherwise return at
    // once.
    connect(animation, &QVariantAnimation::finished, this, [this, target, total] {
        sidebar_->setMinimumWidth(sidebarMinimum);
        splitView()->setSizes({target, std::max(0, total - target)});
        animation_->deleteLater();
        animation_ = nullptr;
        observeCollapsed();
    });
    animation_ = animation;
    animation->start();
}

void ContentSplitViewController::observeCollapsed() {
    if (animation_ || !isSetUp())
        return;
    const bool collapsed = isSidebarCollapsed();
    if (lastCollapsed_ == collapsed)
        return;
    // Recorded before the preference is written: the write can come back through the subscription,
    // and the state must already be the new one by then.
    lastCollapsed_ = collapsed;
    storeSidebarVisibility(collapsed);
}

void ContentSplitViewController::storeSidebarVisibility(bool collapsed) {
    DevicePreference::shared().setBool(!collapsed, &Payload::showSidebar);
}

LibraryContentController::LibraryContentController(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// Only the first call has an effect; a later one, even with another store, keeps the existing
// split view.
void LibraryContentController::setUp(std::shared_ptr<LvDbStore> store, LibraryActions* actions) {
    if (splitViewController_)
        return;
    splitViewController_ = new ContentSplitViewController(std::move(store), actions, this);
    layout()->addWidget(splitViewController_);
}

} // namespace lv
