/*
 * Builds a library window's toolbar, keeps its controls in step with stored state and sends their
 * commands to the window controller. The constructor makes the views once; setItemIdentifiers
 * places them in disposable entries and does so again when the shared arrangement changes.
 * configure then fills the search and name holders and binds the toggles to the store and the
 * device preferences. Buttons and their menu forms sit under the same identifier in separate
 * hashes, which is how state, validation and the overflow menu reach both.
 */
#include "app/window/library/LibraryToolbar.h"

#include "app/component/cocoa/TintedSvg.h"
#include "app/themes/LvTheme.h"
#include "app/util/DevicePreference.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/LibraryPanes.h"
#include "app/window/library/LibraryToolbarArrangement.h"
#include "app/window/library/LibraryToolbarCustomizeDialog.h"
#include "app/window/library/LibraryToolbarDocumentName.h"
#include "app/window/library/LibraryToolbarSearchField.h"
#include "app/window/library/LibraryToolbarSeparator.h"
#include "app/window/library/LibraryWindowController.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/records/DbStrings.h"
#include "lib/store/LvDbStore.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>

namespace lv {

namespace {

using Payload = DevicePreference::Payload;
constexpr int iconExtent = 18;
constexpr int spaceWidth = 8;

// An identifier serves as hash key, object name and label key, and for buttons also as the SVG's
// base name, so its spelling must match the arrangement's own constants and the resources.
const QString leftPanel = QStringLiteral("toolbar.leftpanel");
const QString importItem = QStringLiteral("toolbar.importItem");
const QString addItem = QStringLiteral("toolbar.addItem");
const QString addNote = QStringLiteral("toolbar.addNote");
const QString itemKeyword = QStringLiteral("toolbar.itemKeyword");
const QString filterItem = QStringLiteral("toolbar.filterItem");
const QString quickAccess = QStringLiteral("toolbar.quickAccess");
const QString search = QStringLiteral("toolbar.search");
const QString documentName = QStringLiteral("toolbar.documentName");
const QString panels = QStringLiteral("toolbar.panels");
// The button QToolBar shows when items do not fit (Qt's own name for it).
const QString overflowButtonName = QStringLiteral("qt_toolbar_ext_button");

// The action each button sends; the toggles go through forwardToggle first.
Selector actionOf(const QString& identifier) {
    static const QHash<QString, Selector> actions{{leftPanel, "toggleSidebarCustom:"},
                                                  {importItem, "showImportPanel:"},
                                                  {addItem, "addItem:"},
                                                  {addNote, "performAddNote:"},
                                                  {itemKeyword, "toggleKeywordList:"},
                                                  {filterItem, "toggleFilterBar:"},
                                                  {quickAccess, "openQuickAccess:"}};
    return actions.value(identifier);
}

// These three show a stored state, so their buttons and menu forms are checkable and their clicks
// go through forwardToggle before dispatch.
bool isToggle(const QString& identifier) {
    return identifier == leftPanel || identifier == itemKeyword || identifier == filterItem;
}

// Renders one SVG in a colour per listed mode and check state. The colours are baked into the
// pixmaps, so applyTheme has to build new icons when the theme changes.
QIcon templateIcon(const QString& name, const LvThemes::LibraryWindow::Titlebar& titlebar) {
    const QString resource = QStringLiteral(":/lv/images/toolbar/") + name + QStringLiteral(".svg");
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QColor disabled = titlebar.buttonFg;
    // Scales the theme's own alpha rather than replacing it: a foreground at 0.8 becomes 0.28, an
    // opaque one 0.35.
    disabled.setAlphaF(disabled.alphaF() * 0.35);
    const auto tinted = [&](const QColor& color) {
        return tintedSvg(resource, QSize(iconExtent, iconExtent), color, ratio);
    };
    QIcon icon;
    icon.addPixmap(tinted(titlebar.buttonFg), QIcon::Normal, QIcon::Off);
    icon.addPixmap(tinted(titlebar.buttonFgOn), QIcon::Normal, QIcon::On);
    icon.addPixmap(tinted(titlebar.buttonFgHover), QIcon::Active, QIcon::Off);
    icon.addPixmap(tinted(titlebar.buttonFgOn), QIcon::Active, QIcon::On);
    icon.addPixmap(tinted(disabled), QIcon::Disabled, QIcon::Off);
    icon.addPixmap(tinted(disabled), QIcon::Disabled, QIcon::On);
    return icon;
}

// Makes a new widget per call, since spaces may repeat and are not kept in views_ between
// arrangements. The flexible kind takes up spare width.
QWidget* spacer(bool flexible, QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setProperty("lvSpace", true);
    if (flexible)
        view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    else
        view->setFixedWidth(spaceWidth);
    return view;
}

} // namespace

LibraryToolbar::LibraryToolbar(LibraryWindowController* controller) : controller_(controller) {
    setObjectName(identifier);
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(iconExtent, iconExtent));
    // A right click on the toolbar (outside a control with its own menu) offers its customisation.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        // A right click on the library name opens its path menu instead.
        QWidget* name = views_.value(documentName);
        // childAt gives the innermost widget, so the walk goes up through the parents to learn
        // whether the click fell inside the name holder.
        for (QWidget* hit = childAt(position); hit && hit != this; hit = hit->parentWidget())
            if (hit == name)
                return;
        QMenu menu(this);
        menu.setObjectName(QStringLiteral("LibraryToolbarContextMenu"));
        connect(menu.addAction(LibraryToolbarCustomizeDialog::title()), &QAction::triggered, this,
                &LibraryToolbar::runCustomizationPalette);
        menu.exec(mapToGlobal(position));
    });
    makeItems();
    connect(&LibraryToolbarArrangement::shared(), &LibraryToolbarArrangement::changed, this,
            &LibraryToolbar::setItemIdentifiers);
    useUITheme<LvTheme>(this, [](LibraryToolbar* self, const LvTheme&) {
        self->applyTheme();
        self->setNeedsValidation();
    });
    // Moving the focus can change which commands apply; a burst of focus changes within one turn
    // shares a single pass.
    connect(qApp, &QApplication::focusChanged, this, [this] { setNeedsValidation(); });
    // Items without room show as menu entries, never as a second row of the toolbar.
    if (QToolButton* overflow = overflowButton())
        overflow->installEventFilter(this);
    if (controller_ && controller_->window())
        controller_->window()->addToolBar(Qt::TopToolBarArea, this);
}

LibraryToolbar::~LibraryToolbar() = default;

QStringList LibraryToolbar::defaultItemIdentifiers() {
    return LibraryToolbarArrangement::defaultItemIdentifiers();
}

QStringList LibraryToolbar::allowedItemIdentifiers() {
    return LibraryToolbarArrangement::allowedItemIdentifiers();
}

void LibraryToolbar::runCustomizationPalette() {
    LibraryToolbarCustomizeDialog::showFor(window());
}

QString LibraryToolbar::label(const QString& identifier) {
    return DbStrings::localizedString(identifier, identifier, QStringLiteral("Manual"));
}

// Fills views_ with hidden children of the toolbar, then places the stored arrangement. It must
// run before configure, which looks up the search and name holders there.
void LibraryToolbar::makeItems() {
    // Every item's view is made once and keeps its bindings; an arrangement
    // only places the views it lists.
    QStringList identifiers = allowedItemIdentifiers();
    // The allowed list leaves quick access out, yet the default set names it, so its view has to
    // exist as well.
    identifiers << quickAccess;
    for (const QString& id : std::as_const(identifiers)) {
        // Spaces are made afresh in placeItem, and the tracking separator is a position in the
        // list rather than a widget, so neither gets a stored view.
        if (LibraryToolbarArrangement::isRepeatable(id) || id == QLatin1String(sidebarTrackingSeparator))
            continue;
        if (QWidget* view = makeItem(id, this))
            view->hide();
    }
    setItemIdentifiers(LibraryToolbarArrangement::shared().items());
}

// Wraps a stored view in a fresh entry for the caller to add; putting the view into the box
// reparents it. An identifier with no stored view gives null, which the callers skip.
QWidget* LibraryToolbar::placeItem(const QString& id, QWidget* parent) {
    if (LibraryToolbarArrangement::isRepeatable(id))
        return spacer(id == QLatin1String(flexibleSpace), parent);
    QWidget* view = views_.value(id);
    if (!view)
        return nullptr;
    // The entry is the arrangement's; the view inside it outlives it.
    auto* entry = new QWidget(parent);
    entry->setObjectName(QStringLiteral("entry.") + id);
    auto* box = new QHBoxLayout(entry);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(view);
    view->show();
    return entry;
}

// Rebuilds the toolbar from a list that is normalized first, so unknown names and repeated single
// items are gone before anything is placed. An unchanged list returns early once entries exist.
void LibraryToolbar::setItemIdentifiers(const QStringList& identifiers) {
    const QStringList items = LibraryToolbarArrangement::normalized(identifiers);
    if (items == arrangement_ && !entries_.isEmpty())
        return;
    // Takes the views out of their entries before those are deleted below. A view left inside
    // would be destroyed with its parent while views_, buttons_ and the bindings still refer to
    // it.
    for (QWidget* view : std::as_const(views_)) {
        if (view->parentWidget() != this) {
            view->hide();
            view->setParent(this);
        }
    }
    for (QAction* entry : std::as_const(entries_)) {
        removeAction(entry);
        delete entry; // and the entry's widget
    }
    entries_.clear();
    // The section was the widget of a deleted entry, so the old pointer must not reach
    // setSidebarWidth.
    sidebarSection_ = nullptr;
    arrangement_ = items;
    int first = 0;
    // In the default arrangement the separator is at index 3: items 0 to 2 go into the section and
    // the later loop starts at 4. Without a separator the index is -1, no section is made and
    // placing starts at 0.
    const int tracking = items.indexOf(QString::fromLatin1(sidebarTrackingSeparator));
    if (tracking >= 0) {
        // The entries before the tracking separator lie over the sidebar.
        sidebarSection_ = new QWidget(this);
        sidebarSection_->setProperty("lvSpace", true);
        auto* row = new QHBoxLayout(sidebarSection_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(2);
        for (int i = 0; i < tracking; ++i)
            if (QWidget* view = placeItem(items[i], sidebarSection_))
                row->addWidget(view);
        if (row->isEmpty())
            row->addStretch();
        entries_ << addWidget(sidebarSection_);
        first = tracking + 1;
    }
    for (int i = first; i < items.size(); ++i)
        if (QWidget* view = placeItem(items[i], this))
            entries_ << addWidget(view);
    // A new section lacks the fixed width of the old one, so the remembered width is applied
    // again. Zero is the initial value, before a width was given.
    if (sidebarWidth_ > 0)
        setSidebarWidth(sidebarWidth_);
    setNeedsValidation();
}

// Makes the view for one identifier. Holders, the panels control and buttons are also recorded in
// views_, where placeItem finds them later. An identifier with neither a case here nor an action
// gives null.
QWidget* LibraryToolbar::makeItem(const QString& id, QWidget* parent) {
    if (id == QLatin1String(flexibleSpace) || id == QLatin1String(space))
        return spacer(id == QLatin1String(flexibleSpace), parent);
    if (id == search || id == documentName) {
        // The item table's surroundings bring these; until then the place is empty.
        QWidget* holder = new QWidget(parent);
        holder->setObjectName(id);
        auto* box = new QHBoxLayout(holder);
        box->setContentsMargins(0, 0, 0, 0);
        holder->setProperty("lvSpace", true);
        views_.insert(id, holder);
        return holder;
    }
    if (id == QLatin1String(separatorItem)) {
        auto* separator = new LibraryToolbarSeparator(parent);
        separator->setObjectName(id);
        separator->setToolTip(label(id));
        return separator;
    }
    if (id == panels) {
        auto* control = new QWidget(parent);
        control->setObjectName(panels);
        control->setToolTip(label(panels));
        auto* box = new QHBoxLayout(control);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        for (int i = 0; i < 2; ++i) {
            auto* segment = new QToolButton(control);
            segment->setObjectName(panels + QStringLiteral(".") + QString::number(i));
            segment->setCheckable(true);
            segment->setAutoRaise(true);
            segment->setIconSize(QSize(iconExtent, iconExtent));
            // clicked comes after the check state has flipped, so togglePanels reads the new
            // state. setChecked in updatePanelControls does not emit it, so the two cannot loop.
            connect(segment, &QToolButton::clicked, this, [this, segment] { togglePanels(segment); });
            box->addWidget(segment);
        }
        panels_ = control;
        makeMenuForm(id, true);
        views_.insert(id, control);
        return control;
    }
    if (!actionOf(id).isEmpty()) {
        QToolButton* button = makeButton(id);
        button->setParent(parent);
        return button;
    }
    return nullptr;
}

QToolButton* LibraryToolbar::makeButton(const QString& id) {
    auto* button = new QToolButton;
    button->setObjectName(id);
    button->setAutoRaise(true);
    button->setIconSize(QSize(iconExtent, iconExtent));
    button->setToolTip(label(id));
    button->setAccessibleName(label(id));
    // Plain buttons read this back when clicked, and validateNow uses it to ask whether the action
    // is allowed.
    button->setProperty("lvSelector", actionOf(id));
    if (isToggle(id)) {
        button->setCheckable(true);
        const Selector action = actionOf(id);
        connect(button, &QToolButton::clicked, this,
                [this, button, action] { forwardToggle(button, action); });
    } else {
        connect(button, &QToolButton::clicked, this, [this, button] {
            if (controller_)
                controller_->dispatch(button->property("lvSelector").toByteArray(), ActionSender(button));
        });
    }
    buttons_.insert(id, button);
    views_.insert(id, button);
    makeMenuForm(id, isToggle(id));
    return button;
}

void LibraryToolbar::makeMenuForm(const QString& id, bool checkable) {
    // Owned by the toolbar, never added to it: the overflow menu borrows it.
    auto* form = new QAction(label(id), this);
    form->setObjectName(id);
    form->setCheckable(checkable);
    if (id == panels) {
        connect(form, &QAction::triggered, this, [this, form] { togglePanels(form); });
    } else if (isToggle(id)) {
        connect(form, &QAction::triggered, this, [this, form, action = actionOf(id)] { forwardToggle(form, action); });
    } else {
        connect(form, &QAction::triggered, this, [this, form, action = actionOf(id)] {
            if (controller_)
                controller_->dispatch(action, ActionSender(form));
        });
    }
    menuForms_.insert(id, form);
}

QToolButton* LibraryToolbar::overflowButton() const {
    return findChild<QToolButton*>(overflowButtonName, Qt::FindDirectChildrenOnly);
}

// Reads what the toolbar's layout has hidden instead of measuring widths. Spaces and the tracking
// separator have no stored view and are skipped.
QStringList LibraryToolbar::overflowedItems() const {
    QStringList out;
    for (const QString& id : arrangement_) {
        QWidget* view = views_.value(id);
        if (!view)
            continue;
        // The toolbar hides the entry it has no room for (the sidebar's
        // section holds two items in one entry).
        QWidget* entry = view;
        // Climbs to the direct child of the toolbar, the level at which the layout hides things.
        // For an item in the sidebar section that is the section itself, so when it has no room
        // each stored item in it is reported.
        while (entry->parentWidget() && entry->parentWidget() != this)
            entry = entry->parentWidget();
        if (entry->isHidden())
            out << id;
    }
    return out;
}

// Refills one reused menu on each opening. The search field and the library name have no menu
// form, so they are left out even when hidden; if nothing remains, no menu opens.
void LibraryToolbar::showOverflowMenu() {
    if (!overflowMenu_) {
        overflowMenu_ = new QMenu(this);
        overflowMenu_->setObjectName(QStringLiteral("LibraryToolbarOverflow"));
    }
    overflowMenu_->clear(); // the entries belong to the toolbar and stay
    // Brings the enabled states up to date now, because a queued pass might run only after the
    // menu is up.
    validateNow();
    for (const QString& id : overflowedItems())
        if (QAction* form = menuForms_.value(id))
            overflowMenu_->addAction(form);
    if (overflowMenu_->isEmpty())
        return;
    QToolButton* button = overflowButton();
    // Falls back to the toolbar's bottom right corner when the overflow button is absent or
    // hidden. popup returns at once, so the menu has to outlive this call.
    overflowMenu_->popup(button && button->isVisible() ? button->mapToGlobal(button->rect().bottomLeft())
                                                       : mapToGlobal(rect().bottomRight()));
}

bool LibraryToolbar::eventFilter(QObject* watched, QEvent* event) {
    // Keeps presses, releases and double clicks from the overflow button, so QToolBar's own
    // expansion does not open, and shows the menu on a left press instead. Other events pass
    // through.
    if (watched == overflowButton()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                showOverflowMenu();
            return true;
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return true;
        default:
            break;
        }
    }
    return QToolBar::eventFilter(watched, event);
}

QToolButton* LibraryToolbar::panelSegment(int index) const {
    return panels_ ? panels_->findChild<QToolButton*>(panels + QStringLiteral(".") + QString::number(index))
                   : nullptr;
}

QLineEdit* LibraryToolbar::searchField() const {
    QWidget* holder = views_.value(search);
    return holder ? holder->findChild<QLineEdit*>() : nullptr;
}

// Rebuilds palette, style sheet and icons from the current theme. When that is not an LvTheme the
// cast gives null and the present look stays.
void LibraryToolbar::applyTheme() {
    const LvTheme* theme = dynamic_cast<const LvTheme*>(&UIThemeManager::shared().currentTheme());
    if (!theme)
        return;
    const auto titlebar = theme->library().titlebar;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, titlebar.backgroundBigSur);
    palette.setColor(QPalette::Button, titlebar.backgroundBigSur);
    palette.setColor(QPalette::ButtonText, titlebar.buttonFg);
    setPalette(palette);
    setAutoFillBackground(true);
    setStyleSheet(
        QStringLiteral("QToolBar#%1 { border: none; background: %2; spacing: 2px; padding: 2px 6px; }")
            .arg(identifier, titlebar.backgroundBigSur.name(QColor::HexArgb)));
    // The hash key is also the SVG's base name. The panels control is not in buttons_, so its
    // segments get their icons separately below.
    for (auto it = buttons_.cbegin(); it != buttons_.cend(); ++it)
        it.value()->setIcon(templateIcon(it.key(), titlebar));
    if (auto* segment = panelSegment(0))
        segment->setIcon(templateIcon(QStringLiteral("toolbar.bottompanel"), titlebar));
    if (auto* segment = panelSegment(1))
        segment->setIcon(templateIcon(QStringLiteral("toolbar.rightpanel"), titlebar));
}

void LibraryToolbar::configure(const std::shared_ptr<LvDbStore>& store) {
    store_ = store;
    // The search field and the name control, when their issue installed them.
    // An installed factory stands in for the toolbar's own controls (tests use one).
    for (const auto& [id, factory] : {std::pair{search, LibraryPanes::searchField()},
                                      std::pair{documentName, LibraryPanes::documentName()}}) {
        QWidget* holder = views_.value(id);
        // A holder that already has a control is skipped, so a second call does not add another
        // beside it.
        if (!holder || holder->layout()->count() > 0)
            continue;
        QWidget* view = nullptr;
        if (factory)
            view = factory(store, controller_ ? controller_->actionRegistry() : nullptr);
        else if (id == search)
            view = new SearchField;
        else
            view = new DocumentName;
        if (view)
            holder->layout()->addWidget(view);
    }
    // Drops the subscriptions of an earlier call before new ones are added; otherwise an old store
    // could go on setting the toggles.
    cancelBag_.clear();
    // The callbacks hold a QPointer rather than this, so one that arrives after the toolbar is
    // gone does nothing.
    QPointer<LibraryToolbar> weak(this);
    if (store) {
        store->localPreference()
            .values(&LocalPreference::tableShowKeyword)
            .sink([weak](const bool& on) {
                if (weak)
                    weak->setToggleState(on, itemKeyword);
            })
            .store(cancelBag_);
        store->transientUIState()
            .values(&TransientUIState::tableShowFilter)
            .sink([weak](const bool& on) {
                if (weak)
                    weak->setToggleState(on, filterItem);
            })
            .store(cancelBag_);
        for (StoreModule* module :
             std::initializer_list<StoreModule*>{&store->documentView(), &store->transientUIState()})
            module->didChange()
                .sink([weak](const Void&) {
                    if (weak)
                        weak->setNeedsValidation();
                })
                .store(cancelBag_);
    }
    // Sits outside the store check because these settings belong to the device, so the sidebar and
    // panel controls follow them even with a null store. The notice carries no value; the payload
    // is read when it arrives.
    DevicePreference::shared()
        .didChange()
        .sink([weak](const Void&) {
            if (!weak)
                return;
            const Payload& prefs = DevicePreference::shared().payload();
            weak->updatePanelControls(prefs.showSidebar, prefs.showTableFileDisplay, prefs.showPanel);
        })
        .store(cancelBag_);
    setNeedsValidation();
}

// setChecked emits neither clicked nor triggered, so writing the state here does not send the
// command again.
void LibraryToolbar::setToggleState(bool on, const QString& id) {
    if (auto* button = buttons_.value(id))
        button->setChecked(on);
    if (QAction* form = menuForms_.value(id))
        form->setChecked(on);
}

void LibraryToolbar::updatePanelControls(bool showSidebar, bool showTableFileDisplay, bool showPanel) {
    if (auto* segment = panelSegment(0))
        segment->setChecked(showTableFileDisplay);
    if (auto* segment = panelSegment(1))
        segment->setChecked(showPanel);
    if (QAction* form = menuForms_.value(panels))
        form->setChecked(showPanel);
    setToggleState(showSidebar, leftPanel);
}

// Say the stored value is on and the user clicks: Qt unchecks the button, this checks it again,
// the command stores off, and the binding unchecks it. If the command changes nothing, the button
// still matches the stored value.
void LibraryToolbar::forwardToggle(QObject* sender, const Selector& action) {
    // The click flipped the button (or menu entry); it shows the stored value,
    // set below by the binding once the command has changed it.
    if (auto* button = qobject_cast<QAbstractButton*>(sender))
        button->setChecked(!button->isChecked());
    else if (auto* entry = qobject_cast<QAction*>(sender))
        entry->setChecked(!entry->isChecked());
    if (controller_)
        controller_->dispatch(action, ActionSender(sender));
}

// Writes the device preferences directly instead of going through the controller. sendDidChange
// comes after the write, so the binding made in configure reads the new values.
void LibraryToolbar::togglePanels(QObject* sender) {
    auto& prefs = DevicePreference::shared();
    if (auto* entry = qobject_cast<QAction*>(sender)) {
        // The menu form has one entry: the item panel. It keeps no state: the
        // binding checks it from the stored value.
        entry->setChecked(!entry->isChecked());
        Payload& payload = prefs.mutablePayload();
        payload.showPanel = !payload.showPanel;
        prefs.sendDidChange();
        return;
    }
    if (!sender || !panels_ || (sender != panels_ && sender->parent() != panels_))
        return;
    // The segments are written together; the sidebar keeps its own toggle.
    Payload& payload = prefs.mutablePayload();
    // Unlike a toggle in forwardToggle, a segment is not put back after a click: its flipped state
    // is the new value.
    if (auto* segment = panelSegment(0))
        payload.showTableFileDisplay = segment->isChecked();
    if (auto* segment = panelSegment(1))
        payload.showPanel = segment->isChecked();
    prefs.sendDidChange();
}

void LibraryToolbar::focusSearchField() {
    // The field can exist while the arrangement leaves the search item out, so the list is checked
    // too; otherwise the focus would go to a hidden field.
    QLineEdit* field = searchField();
    if (!field || !arrangement_.contains(search))
        return;
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
}

void LibraryToolbar::setNeedsValidation() {
    // While a pass is pending, further requests return at once, so several changes in one turn
    // lead to one pass.
    if (validationPending_)
        return;
    validationPending_ = true;
    QPointer<LibraryToolbar> weak(this);
    dispatch::DispatchQueue::main().async([weak] {
        if (weak)
            weak->validateNow();
    });
}

void LibraryToolbar::validateNow() {
    // Cleared before the work, so a request raised during validation queues another pass instead
    // of being lost.
    validationPending_ = false;
    ++validationCount_;
    if (!controller_)
        return;
    for (QToolButton* button : std::as_const(buttons_)) {
        UserInterfaceItem item;
        item.action = button->property("lvSelector").toByteArray();
        item.control = button;
        const bool enabled = controller_->validateUserInterfaceItem(item).enabled;
        button->setEnabled(enabled);
        // The object name is the identifier set in makeButton, which leads to the matching menu
        // form.
        if (QAction* form = menuForms_.value(button->objectName()))
            form->setEnabled(enabled);
    }
}

void LibraryToolbar::setSidebarWidth(int width) {
    // Remembered even without a section, since a later arrangement may bring one.
    sidebarWidth_ = width;
    if (!sidebarSection_)
        return;
    // The size hint is the width the section's items need. A section still at x 0 has not been
    // laid out, so its offset is estimated as the left margin plus 6, the side padding set in
    // applyTheme.
    const int natural = sidebarSection_->layout()->sizeHint().width();
    // The toolbar's own left margin and spacing come before the section.
    const int offset = sidebarSection_->x() > 0 ? sidebarSection_->x() : contentsMargins().left() + 6;
    // With a sidebar of 240, a section at x 8 and items needing 120, the section gets 232. A
    // sidebar of 100 would leave 92, so the natural 120 wins.
    sidebarSection_->setFixedWidth(std::max(natural, width - offset));
}

// Lets free toolbar space act like a title bar: it toggles the maximised state and returns true. A
// button or text field between the hit widget and the toolbar gives false and leaves the window
// alone. With no child under the pointer the loop ends at once and the window toggles.
bool LibraryToolbar::handleDoubleClick(const QPoint& position) {
    for (QWidget* hit = childAt(position); hit && hit != this; hit = hit->parentWidget()) {
        if (qobject_cast<QAbstractButton*>(hit) || qobject_cast<QLineEdit*>(hit))
            return false;
    }
    QWidget* window = this->window();
    if (window->isMaximized())
        window->showNormal();
    else
        window->showMaximized();
    return true;
}

void LibraryToolbar::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && handleDoubleClick(event->position().toPoint())) {
        event->accept();
        return;
    }
    QToolBar::mouseDoubleClickEvent(event);
}

} // namespace lv
