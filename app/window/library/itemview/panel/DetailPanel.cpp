/*
 * Stacks a toolbar, a thin line and an attribute view in one column, and swaps the view when the
 * per-device read-only preference flips. The views come from two replaceable factories, so the
 * panel needs none of their classes. The preference is the single source of the mode: the toolbar
 * writes it through a binding, and the panel learns of it through its own subscription, comparing
 * it with shownReadOnly_, the mode now on screen.
 */
#include "app/window/library/itemview/panel/DetailPanel.h"

#include "app/themes/LvTheme.h"
#include "app/util/DevicePreference.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/itemview/panel/DetailToolbar.h"
#include "lib/prefs/UIThemeUser.h"

#include <QVBoxLayout>

namespace lv {

struct DetailPanel::Subscription {
    reactive::AnyCancellable cancellable;
};

// Hands out a reference to one shared slot, so assigning to it installs the editor. The slot is
// read when a view is built; a panel already showing one keeps it until a later switch.
DetailPanel::AttributeViewFactory& DetailPanel::detailEditor() {
    static AttributeViewFactory factory;
    return factory;
}

DetailPanel::AttributeViewFactory& DetailPanel::readonlyItemAttributesView() {
    static AttributeViewFactory factory;
    return factory;
}

const std::vector<DbDocKeyConst>& DetailPanel::extraAttributeKeys() {
    static const std::vector<DbDocKeyConst> keys{DbDocKeyConst::itemDate,    DbDocKeyConst::itemAccessDate,
                                                 DbDocKeyConst::itemLang,    DbDocKeyConst::itemUrl,
                                                 DbDocKeyConst::itemArchive, DbDocKeyConst::itemArchiveLoc,
                                                 DbDocKeyConst::itemExtra};
    return keys;
}

DetailPanel::DetailPanel(std::shared_ptr<LvDbStore> store, LibraryActions* actions, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), actions_(actions),
      deviceSub_(std::make_unique<Subscription>()) {
    setObjectName(QStringLiteral("DetailPanel"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    auto& prefs = DevicePreference::shared();
    Binding<bool> readOnly([] { return DevicePreference::shared().payload().readOnlyDetailPanel; },
                           [](const bool& value) {
                               DevicePreference::shared().setBool(
                                   value, &DevicePreference::Payload::readOnlyDetailPanel);
                           });
    toolbar_ = new DetailToolbar(store_, readOnly, this);
    separator_ = new QWidget(this);
    separator_->setFixedHeight(1);
    separator_->setAutoFillBackground(true);
    column_->addWidget(toolbar_);
    column_->addWidget(separator_);
    setAutoFillBackground(true);
    useUITheme<LvTheme>(this, [](DetailPanel* self, const LvTheme& theme) {
        const auto panel = theme.library().panel;
        QPalette p = self->palette();
        p.setColor(QPalette::Window, panel.background);
        self->setPalette(p);
        QPalette line = self->separator_->palette();
        line.setColor(QPalette::Window, panel.separator);
        self->separator_->setPalette(line);
    });
    shownReadOnly_ = prefs.payload().readOnlyDetailPanel;
    buildAttributeView();
    // A change of the switch builds the other view afresh.
    deviceSub_->cancellable = prefs.didChange().sink([this](const Void&) {
        if (DevicePreference::shared().payload().readOnlyDetailPanel != shownReadOnly_) {
            shownReadOnly_ = !shownReadOnly_;
            buildAttributeView();
        }
    });
}

// Defaulted here because destroying deviceSub_ needs the complete Subscription, which the header
// only declares.
DetailPanel::~DetailPanel() = default;

void DetailPanel::buildAttributeView() {
    if (attributeView_)
        attributeView_->deleteLater();
    const auto& factory = shownReadOnly_ ? readonlyItemAttributesView() : detailEditor();
    QWidget* view = factory ? factory(store_, actions_) : nullptr;
    if (!view) {
        // Nothing to show yet: the panel's background.
        view = new QWidget;
        view->setObjectName(QStringLiteral("DetailPanelPlaceholder"));
    }
    view->setParent(this);
    attributeView_ = view;
    // Index 2 follows the toolbar and the line; an old view awaiting deletion moves behind the new
    // one. Stretch 1 then gives the view the remaining height: of 531 pixels, 30 go to the
    // toolbar, 1 to the line and 500 here.
    column_->insertWidget(2, view, 1);
}

} // namespace lv
