/*
 * Shows one pane, items or notes, under two toolbar strips and follows the kind of the store's
 * current selection. Being shown starts a subscription to the store reached through the enclosing
 * window; each value goes to switchContent(), which builds the pane with a factory from
 * LibraryPanes and puts it in the third layout place. When the window itself goes away, pane and
 * subscription are dropped together, so the next showing starts afresh.
 */
#include "app/window/library/LibraryMainViewController.h"

#include "app/component/cocoa/BackgroundView.h"
#include "app/themes/LvTheme.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/LibraryPanes.h"
#include "app/window/library/LibraryWindowController.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/store/LvDbStore.h"

#include <QVBoxLayout>

#include <algorithm>

namespace lv {

LibraryMainViewController::LibraryMainViewController(QWidget* parent)
    : QWidget(parent),
      // Qt's toolbar lies above the content, so the strip behind it has no height.
      toolbarBackground_(new BackgroundView(std::nullopt, 0.0, this)),
      toolbarSeparator_(new BackgroundView(std::nullopt, 0.0, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbarBackground_);
    layout->addWidget(toolbarSeparator_);
    layout->addStretch(1); // until content comes
    useUITheme<LvTheme>(this, [](LibraryMainViewController* self, const LvTheme& theme) {
        const auto titlebar = theme.library().titlebar;
        self->toolbarBackground_->setColor(titlebar.backgroundBigSur);
        self->toolbarSeparator_->setColor(titlebar.gap);
        self->toolbarSeparator_->setHeight(titlebar.gapSizeBigSur);
    });
}

LibraryMainViewController::~LibraryMainViewController() = default;

QSize LibraryMainViewController::minimumSizeHint() const {
    QSize hint = QWidget::minimumSizeHint();
    // The larger width wins: content that needs 300 still gives 400, content that needs 520 gives
    // 520.
    hint.setWidth(std::max(hint.width(), minimumWidth));
    return hint;
}

LibraryWindowController* LibraryMainViewController::windowController() const {
    // Null while this view stands outside a LibraryWindow; the callers treat that like a store not
    // yet bound.
    auto* window = qobject_cast<LibraryWindow*>(this->window());
    return window ? window->controller() : nullptr;
}

void LibraryMainViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Repeated show events, as after a minimise, keep the running subscription instead of adding
    // another.
    if (!selectChangeSub_)
        subscribe();
}

void LibraryMainViewController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window stays visible; a closed one does not.
    if (!window()->isVisible())
        dropContent();
}

void LibraryMainViewController::subscribe() {
    auto* controller = windowController();
    auto store = controller ? controller->boundStore() : nullptr;
    if (!store)
        return; // the next appearance tries again
    QPointer<LibraryMainViewController> weak(this);
    // The selection is reduced to notes or not, so moving between two other kinds gives false
    // again and switchContent() leaves the pane alone.
    selectChangeSub_ = store->documentView()
                           .values(&DocumentView::select)
                           .map([](const DocumentView::Select& select) {
                               return select.kind == DocumentView::Select::Kind::notes;
                           })
                           .sink([weak](const bool& notes) {
                               if (weak)
                                   weak->switchContent(notes);
                           });
}

void LibraryMainViewController::dropContent() {
    delete content_.data();
    content_ = nullptr;
    // An empty subscription is what showEvent() tests, so clearing it lets a reopened window
    // subscribe again.
    selectChangeSub_.cancel();
    selectChangeSub_ = {};
}

void LibraryMainViewController::switchContent(bool notes) {
    auto* controller = windowController();
    auto store = controller ? controller->boundStore() : nullptr;
    if (!store)
        return;
    const ContentKind wanted = notes ? ContentKind::notesView : ContentKind::itemView;
    // kind_ starts as itemView before any pane exists, so content_ must be tested too, or the
    // first item view would not be built.
    if (content_ && kind_ == wanted)
        return;
    const auto& factory = notes ? LibraryPanes::notesView() : LibraryPanes::itemView();
    QWidget* made = factory ? factory(store, controller->actionRegistry()) : nullptr;
    if (!made)
        made = new QWidget; // the theme's background shows until the pane's issue installs it
    delete content_.data();
    content_ = made;
    kind_ = wanted;
    auto* box = static_cast<QVBoxLayout*>(layout());
    // Places 0 and 1 hold the strips. The first time, place 2 holds the stretch, which has no
    // widget; takeAt() hands over its ownership, so it is deleted here. Later the deleted pane has
    // already left the layout, the count is 2 and nothing is removed.
    if (box->count() > 2 && !box->itemAt(2)->widget())
        delete box->takeAt(2);
    box->insertWidget(2, made, 1);
    made->show();
}

} // namespace lv
