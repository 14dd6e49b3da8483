/*
 * Shows the right-hand pane of a library window by folding three inputs, the store's item
 * selection, the store's document selection and the preferred tab, into one small state-and-tab
 * value. refresh() computes that value and calls rebuild() only when it differs from the one on
 * show, so moving between items leaves the existing tab view in place and updates just the count
 * line. rebuild() replaces the whole content widget with a placeholder, the archive layout or the
 * tabbed layout. The tab views come from a static factory table, which is also what decides
 * whether a tab button is enabled. A click on a tab writes the preference and nothing else; the
 * panel changes when the preference publishes.
 */
#include "app/window/library/itemview/panel/ItemPanel.h"
#include "app/window/library/itemview/panel/AnnotationPanel.h"

#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/LibraryActions.h"
#include "app/window/library/itemview/ItemViewPanes.h"
#include "app/window/library/itemview/panel/AssetPanel.h"
#include "app/window/library/itemview/panel/AttributeFilterList.h"
#include "app/window/library/itemview/panel/DetailPanel.h"
#include "app/window/library/itemview/panel/ItemPanelToolbarButton.h"
#include "app/window/library/itemview/panel/NotePanel.h"
#include "app/window/library/itemview/table/ItemTableCommands.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/store/LvDbStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <array>

namespace lv {

// Returns a reference into a table shared by the whole process, so assigning to the result
// replaces the factory for every panel. Panels already built keep their view and button state
// until their next rebuild.
ItemPanel::TabFactory& ItemPanel::tabFactory(Tab tab) {
    // The order follows the numeric value of Tab, as in title() and iconName(); a new tab needs an
    // entry in all three and in tabs(), and a higher clamp limit. Out-of-range values are clamped
    // first, so 7 reads entry 3 and at() has nothing to throw on.
    static std::array<TabFactory, 4> factories{
        TabFactory{}, // the overview is the inspector's
        [](const std::shared_ptr<LvDbStore>& store, LibraryActions* actions) -> QWidget* {
            return new DetailPanel(store, actions);
        },
        [](const std::shared_ptr<LvDbStore>& store, LibraryActions* actions) -> QWidget* {
            return new NotePanel(store, actions);
        },
        [](const std::shared_ptr<LvDbStore>& store, LibraryActions* actions) -> QWidget* {
            return new AnnotationPanel(store, actions);
        },
    };
    return factories.at(std::clamp(int(tab), 0, 3));
}

void ItemPanel::install() {
    // The notes tab takes the table's add-note command.
    ItemTableCommands::panes().notesPanel = true;
    // Both hooks are filled only while empty, so one assigned before this call stays, and calling
    // install() twice changes nothing the second time.
    if (!ItemViewPanes::itemPanel())
        ItemViewPanes::itemPanel() = [](const std::shared_ptr<LvDbStore>& store,
                                        LibraryActions* actions) -> QWidget* {
            return new ItemPanel(store, actions);
        };
    if (!ItemViewPanes::attributeFilterList())
        ItemViewPanes::attributeFilterList() = [](const std::shared_ptr<LvDbStore>& store,
                                                  LibraryActions*) -> QWidget* {
            return new AttributeFilterList(store);
        };
}

const std::vector<ItemPanel::Tab>& ItemPanel::tabs() {
    static const std::vector<Tab> all{Tab::overview, Tab::detail, Tab::note, Tab::pdf};
    return all;
}

QString ItemPanel::title(Tab tab) {
    static const char* keys[] = {"panel.overview", "panel.detail", "panel.note", "panel.pdf"};
    return localizedString(QString::fromLatin1(keys[std::clamp(int(tab), 0, 3)]));
}

// Builds a full resource path: value 1 with selected true gives
// ":/lv/images/panel/panel_detail_select.svg". The leading colon matters, since the button uses
// such a name as it stands instead of adding its own prefix and suffix.
QString ItemPanel::iconName(Tab tab, bool selected) {
    static const char* names[] = {"panel_overview", "panel_detail", "panel_note", "panel_pdf"};
    return QStringLiteral(":/lv/images/panel/") + QLatin1String(names[std::clamp(int(tab), 0, 3)]) +
           (selected ? QStringLiteral("_select.svg") : QStringLiteral(".svg"));
}

// The empty selection is tested first, so the archive with nothing selected shows the placeholder
// and not the archive layout.
ItemPanel::State ItemPanel::state(const QStringList& selectedItems, const DocumentView::Select& select) {
    if (selectedItems.isEmpty())
        return State::nothingSelected;
    if (select.kind == DocumentView::Select::Kind::archive)
        return State::archive;
    return State::tabs;
}

ItemPanel::ItemPanel(std::shared_ptr<LvDbStore> store, LibraryActions* actions, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), actions_(actions) {
    setObjectName(QStringLiteral("ItemPanelView"));
    setAutoFillBackground(true);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    useUITheme<LvTheme>(this, [](ItemPanel* self, const LvTheme& theme) {
        QPalette p = self->palette();
        p.setColor(QPalette::Window, theme.library().panel.background);
        p.setColor(QPalette::WindowText, theme.library().panel.foreground);
        self->setPalette(p);
    });
    // The callbacks hold a QPointer and check it, so one delivered after the panel is gone does
    // nothing.
    QPointer<ItemPanel> self(this);
    if (store_) {
        // Each publisher picks out the one field the panel depends on, and the sinks ignore the
        // delivered value: refresh() reads all inputs again from their snapshots, so it doesn't
        // matter which one changed.
        store_->transientUIState()
            .publisher([](const TransientUIState& s) { return s.selectedItems; })
            .sink([self](const Void&) {
                if (self)
                    self->refresh();
            })
            .store(cancelBag_);
        store_->documentView()
            .publisher([](const DocumentView& v) { return v.select; })
            .sink([self](const Void&) {
                if (self)
                    self->refresh();
            })
            .store(cancelBag_);
    }
    DevicePreference::shared()
        .publisher(&DevicePreference::Payload::tablePanelTab)
        .sink([self](const Tab&) {
            if (self)
                self->refresh();
        })
        .store(cancelBag_);
    // Forced, because shown_ starts as "nothing selected" on the overview tab and an equal first
    // value must still build the content.
    refresh(true);
}

ItemPanel::~ItemPanel() = default;

// Gives null outside the tabbed state, because rebuild() empties the list and only makeTabBar()
// fills it.
ItemPanelToolbarButton* ItemPanel::tabButton(Tab tab) const {
    for (const auto& [t, button] : tabButtons_)
        if (t == tab)
            return button;
    return nullptr;
}

void ItemPanel::refresh(bool force) {
    // Without a store the selection counts as empty, which leads state() to the placeholder.
    const QStringList selected =
        store_ ? store_->transientUIState().snapshot()->selectedItems : QStringList();
    const DocumentView::Select select =
        store_ ? store_->documentView().snapshot()->select : DocumentView::Select::blank();
    const Shown next{state(selected, select), DevicePreference::shared().payload().tablePanelTab};
    // Going from one selected item to three keeps state and tab equal, so nothing is rebuilt and
    // the tab view keeps its scroll position and edits; only the count below changes.
    if (force || !built_ || !(next == shown_)) {
        shown_ = next;
        rebuild();
    }
    // Runs after a possible rebuild, so it also fills a label just created. The line shows from
    // two items on: with one selected it is hidden, with three it reads the localized form of "3
    // items selected".
    if (countLine_) {
        countLine_->setVisible(selected.size() >= 2);
        countLine_->setText(localizedFormat(localizedString(QStringLiteral("%d items selected")),
                                            {QString::number(selected.size())}));
    }
}

// Reads shown_.tab for the highlight, so rebuild() must run after shown_ is updated. The bar has
// no parent until the caller adds it to a layout.
QWidget* ItemPanel::makeTabBar() {
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("ItemPanelTabbar"));
    bar->setFixedHeight(30);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    tabButtons_.clear();
    for (const Tab tab : tabs()) {
        const bool selected = tab == shown_.tab;
        // The button gets no press effect, so its tint depends on the selection alone.
        auto* button = new ItemPanelToolbarButton(
            iconName(tab, selected), title(tab), selected,
            [tab](QPointF) {
                // The preference announces only a change; the panel follows it.
                DevicePreference::shared().setByteEnum(tab, &DevicePreference::Payload::tablePanelTab);
            },
            false);
        button->setObjectName(QStringLiteral("ItemPanelTab%1").arg(int(tab)));
        // A tab whose view has not been built yet cannot be chosen.
        button->setEnabled(bool(tabFactory(tab)));
        // The button is 24 pixels square (16 for the icon plus 4 on each side); the 32 by 28 frame
        // centres it and so sets the spacing, while the stretches at both ends centre the row.
        auto* frame = new QWidget;
        frame->setFixedSize(32, 28);
        auto* center = new QHBoxLayout(frame);
        center->setContentsMargins(0, 0, 0, 0);
        center->addWidget(button, 0, Qt::AlignCenter);
        row->addWidget(frame);
        tabButtons_.emplace_back(tab, button);
    }
    row->addStretch(1);
    return bar;
}

void ItemPanel::rebuild() {
    built_ = true;
    if (content_) {
        // A tab button may be rebuilding the panel from its own click: out now, deleted later.
        content_->hide();
        column_->removeWidget(content_);
        // Detached from the panel as well, so the old content is no longer among its children
        // while it waits for the event loop to delete it.
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("ItemPanelContent"));
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // Deletion is deferred, so these QPointers would still point into the old content; they are
    // cleared by hand, and the states that don't create a given part leave it null.
    tabView_ = nullptr;
    countLine_ = nullptr;
    assetPanel_ = nullptr;
    tabButtons_.clear();
    const auto panel = theme().library().panel;
    // The separator is created without a parent; adding it to the stack, whose layout is already
    // set on content, gives it one.
    const auto line = [&panel] {
        auto* separator = new QWidget;
        separator->setFixedHeight(1);
        separator->setAutoFillBackground(true);
        QPalette p = separator->palette();
        p.setColor(QPalette::Window, panel.separator);
        separator->setPalette(p);
        return separator;
    };

    switch (shown_.state) {
    case State::nothingSelected: {
        auto* placeholder = new QLabel(localizedString(QStringLiteral("No item selected")), content);
        placeholder->setObjectName(QStringLiteral("ItemPanelPlaceholder"));
        QFont font = placeholder->font();
        font.setPixelSize(15);
        placeholder->setFont(font);
        placeholder->setAlignment(Qt::AlignCenter);
        stack->addWidget(placeholder, 1);
        break;
    }
    case State::archive: {
        // The attributes view comes from a replaceable factory that may be empty or return null;
        // the stretch then takes its place and keeps the files at the bottom.
        const auto& factory = DetailPanel::readonlyItemAttributesView();
        // The attributes take the height the files leave.
        if (QWidget* view = factory ? factory(store_, actions_) : nullptr)
            stack->addWidget(view, 1);
        else
            stack->addStretch(1);
        assetPanel_ = new AssetPanel(store_, shown_.tab, actions_, content);
        stack->addWidget(assetPanel_);
        break;
    }
    case State::tabs: {
        stack->addWidget(makeTabBar());
        stack->addWidget(line());
        // An empty factory is possible here although its button is disabled, because the tab comes
        // from the stored preference; the stretch then holds the space.
        const auto& factory = tabFactory(shown_.tab);
        QWidget* view = factory ? factory(store_, actions_) : nullptr;
        if (view) {
            tabView_ = view;
            stack->addWidget(view, 1);
        } else {
            stack->addStretch(1);
        }
        // Starts without text and not yet hidden; refresh(), the one caller of rebuild(), sets
        // both straight afterwards.
        auto* count = new QLabel(content);
        count->setObjectName(QStringLiteral("ItemPanelCount"));
        QFont font = count->font();
        font.setPixelSize(12);
        font.setWeight(QFont::Light);
        count->setFont(font);
        count->setContentsMargins(4, 4, 4, 4);
        count->setAlignment(Qt::AlignCenter);
        QPalette p = count->palette();
        p.setColor(QPalette::WindowText, panel.label);
        count->setPalette(p);
        countLine_ = count;
        stack->addWidget(count);
        assetPanel_ = new AssetPanel(store_, shown_.tab, actions_, content);
        stack->addWidget(assetPanel_);
        break;
    }
    }
    content_ = content;
    column_->addWidget(content, 1);
}

} // namespace lv
