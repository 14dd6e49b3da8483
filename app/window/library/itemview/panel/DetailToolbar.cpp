/*
 * Shows the type of the selected items and offers the controls that change it or switch the
 * panel's mode. Storage turns the store's selection state into a label text and calls back when it
 * has recomputed it. The controls write only to the store or the device preferences; the display
 * follows through the subscriptions, so a change made elsewhere takes the same path as a click
 * here. A change of the read-only mode rebuilds the controls, while the extra-authors switch only
 * updates its button.
 */
#include "app/window/library/itemview/panel/DetailToolbar.h"

#include "app/component/cocoa/TintedSvg.h"
#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/itemview/panel/ItemPanelToolbarButton.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/store/LvDbStore.h"

#include <QHBoxLayout>
#include <QLabel>

namespace lv {

namespace {

QString multipleTypeText() {
    return localizedString(QStringLiteral("panel.detail.multipleType"));
}

QString panelImage(const char* name) {
    return QStringLiteral(":/lv/images/panel/") + QLatin1String(name) + QStringLiteral(".svg");
}

// The drop-down mark beside the type, tinted like the toolbar's icons.
QPixmap dropdownPixmap(const QColor& colour, qreal ratio) {
    return tintedSvg(panelImage("ui_dropdown"), QSize(16, 16), colour, ratio);
}

} // namespace

// ---------------------------------------------------------------------------

void DetailToolbar::Storage::setup(const std::shared_ptr<LvDbStore>& store,
                                   std::function<void()> updateTrigger) {
    // A live store_ means the subscription below already exists, so only the callback is swapped.
    // An expired or never assigned one goes through the full setup.
    if (!store_.expired()) {
        updateTrigger_ = std::move(updateTrigger);
        return;
    }
    store_ = store;
    updateTrigger_ = nullptr; // the first reload flips nothing
    reload();
    if (!store)
        return;
    selectedTypesSub_ = store->transientUIState()
                            .publisher([](const TransientUIState& s) { return s.selectedDocTypes; })
                            .sink([this](const Void&) { reload(); });
    // Installed after the first reload, so the owner is told only of later ones and has to read
    // the first text itself, as the toolbar does in rebuild().
    updateTrigger_ = std::move(updateTrigger);
}

// Recomputes the types and the text from the current snapshot. If the store is gone, both keep
// their last values and nobody is called.
void DetailToolbar::Storage::reload() {
    const auto store = store_.lock();
    if (!store)
        return;
    const auto state = store->transientUIState().snapshot();
    docTypes_.clear();
    for (const auto& counted : state->selectedDocTypes)
        docTypes_.append(counted.type);
    // An empty selection shows the name of GNRC, [A] shows the name of A, and [A, B] shows the
    // mixed text.
    if (docTypes_.size() < 2)
        docTypeDisplay_ = (docTypes_.isEmpty() ? DbItemDocType::GNRC : docTypes_.front()).localizedName();
    else
        docTypeDisplay_ = multipleTypeText();
    if (updateTrigger_)
        updateTrigger_();
}

// ---------------------------------------------------------------------------

DetailToolbar::DetailToolbar(std::shared_ptr<LvDbStore> store, Binding<bool> readOnly, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), readOnly_(std::move(readOnly)) {
    setObjectName(QStringLiteral("DetailToolbar"));
    setFixedHeight(height);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(5, 0, 5, 0);
    row_->setSpacing(2);

    typeArea_ = new QWidget(this);
    auto* typeRow = new QHBoxLayout(typeArea_);
    typeRow->setContentsMargins(4, 0, 4, 0);
    typeRow->setSpacing(6);
    typeLabel_ = new QLabel(typeArea_);
    QFont font = typeLabel_->font();
    font.setPixelSize(14);
    font.setWeight(QFont::Normal);
    typeLabel_->setFont(font);
    dropdown_ = new QLabel(typeArea_);
    dropdown_->setFixedSize(16, 16);
    typeRow->addWidget(typeLabel_);
    typeRow->addWidget(dropdown_);
    row_->addWidget(typeArea_);
    row_->addStretch(1);

    // Comes after typeLabel_ exists, because the callback writes to it, and before rebuild(),
    // which reads the text that the first reload produces.
    storage_.setup(store_, [this] { refreshLabel(); });
    useUITheme<LvTheme>(this, [](DetailToolbar* self, const LvTheme& theme) {
        const QColor button = theme.library().panel.button;
        QPalette p = self->typeLabel_->palette();
        p.setColor(QPalette::WindowText, button);
        self->typeLabel_->setPalette(p);
        self->dropdown_->setPixmap(dropdownPixmap(button, self->devicePixelRatioF()));
    });
    rebuild();
    // Either switch may change from elsewhere (the other window, the menu).
    deviceSub_ = DevicePreference::shared().didChange().sink([this](const Void&) {
        // The mode decides which controls exist, so it needs a rebuild; comparing first avoids one
        // for every unrelated preference.
        if (readOnly_.get() != shownReadOnly_)
            rebuild();
        refreshButtons();
    });
}

DetailToolbar::~DetailToolbar() = default;

void DetailToolbar::refreshLabel() {
    typeLabel_->setText(storage_.docTypeDisplay());
}

// Replaces the mode-dependent controls and records the mode they were built for. The type label,
// the mark and the stretch stay, so the new buttons are appended behind the stretch and gather at
// the far end of the row.
void DetailToolbar::rebuild() {
    shownReadOnly_ = readOnly_.get();
    refreshLabel();
    // A button may be rebuilding its own toolbar from its click: removed now, deleted later.
    for (QWidget* old :
         {static_cast<QWidget*>(typeMenu_.data()), static_cast<QWidget*>(authorsButton_.data()),
          static_cast<QWidget*>(readModeButton_.data())}) {
        if (!old)
            continue;
        old->hide();
        row_->removeWidget(old);
        old->deleteLater();
    }
    // deleteLater() leaves the old widgets alive until the event loop runs, so the QPointers would
    // still point at them. Clearing them keeps refreshButtons() and the accessors off the outgoing
    // controls, above all in read-only mode, where two of them get no successor.
    typeMenu_ = nullptr;
    authorsButton_ = nullptr;
    readModeButton_ = nullptr;
    dropdown_->setVisible(!shownReadOnly_);
    if (!shownReadOnly_) {
        // The click starts an asynchronous update that may ask for the window after the toolbar is
        // gone; the QPointer then yields null, and the weak pointer keeps the menu from holding
        // the store.
        std::weak_ptr<LvDbStore> weak = store_;
        QPointer<DetailToolbar> self(this);
        typeMenu_ = new CustomMenu([this] { return typeMenuItems(); },
                                   [weak, self](const CustomMenuItem& item) {
                                       if (const auto store = weak.lock())
                                           typeMenuItemClicked(store, item, [self]() -> QWidget* {
                                               return self ? self->window() : nullptr;
                                           });
                                   },
                                   QPoint(-17, 7), typeArea_);
        // The menu is in no layout, so it is sized by hand to cover the type area and raised above
        // the label and the mark to receive their clicks. show() is needed because a child added
        // to a visible parent starts hidden.
        typeMenu_->setGeometry(typeArea_->rect());
        typeMenu_->raise();
        typeMenu_->show();
        authorsButton_ = new ItemPanelToolbarButton(
            panelImage("pnl_authors"), localizedString(QStringLiteral("panel.detail.button.authors")),
            DevicePreference::shared().payload().showExtraAuthor, [this](QPointF) { toggleExtraAuthor(); },
            true, this);
        authorsButton_->setObjectName(QStringLiteral("pnl_authors"));
        row_->addWidget(authorsButton_);
    }
    readModeButton_ = new ItemPanelToolbarButton(
        panelImage("pnl_readmode"), localizedString(QStringLiteral("panel.detail.button.readmode")),
        shownReadOnly_, [this](QPointF) { toggleReadOnly(); }, true, this);
    readModeButton_->setObjectName(QStringLiteral("pnl_readmode"));
    row_->addWidget(readModeButton_);
}

void DetailToolbar::refreshButtons() {
    if (authorsButton_)
        authorsButton_->setSelected(DevicePreference::shared().payload().showExtraAuthor);
    if (readModeButton_)
        readModeButton_->setSelected(readOnly_.get());
}

void DetailToolbar::toggleExtraAuthor() {
    auto& prefs = DevicePreference::shared();
    prefs.setBool(!prefs.payload().showExtraAuthor, &DevicePreference::Payload::showExtraAuthor);
}

// Writes the value only. Setting shownReadOnly_ here too would make the comparison in the
// deviceSub_ callback find no difference, and the controls would not be rebuilt.
void DetailToolbar::toggleReadOnly() {
    readOnly_.set(!readOnly_.get());
}

CustomMenuItems DetailToolbar::typeMenuItems() const {
    return typeMenuItems(storage_, (*store_->userPreference().snapshot())->favouriteDocTypes());
}

// Puts the favourites and a separator before the full sorted list, and for a mixed selection the
// mixed entry and another separator before those. With N sorted types, two distinct favourites and
// a mixed selection that makes N + 5 entries.
CustomMenuItems DetailToolbar::typeMenuItems(const Storage& storage, const QStringList& favouriteDocTypes) {
    const QString shown = storage.docTypeDisplay();
    // The current type is found by its title, so a favourite is marked both among the favourites
    // and in the full list.
    const auto entry = [&](const DbItemDocType& type, const QString& title) {
        return std::make_shared<CustomMenuItem>(title, true, title == shown, QVariant(type.rawValue));
    };
    CustomMenuItems all;
    for (const DbItemDocTypeNamed& pair : DbItemDocType::allSorted())
        all.push_back(entry(pair.type, pair.name));
    CustomMenuItems items;
    if (!favouriteDocTypes.isEmpty()) {
        QList<DbItemDocType> favourites;
        for (const QString& code : favouriteDocTypes) {
            // Compared after conversion, so two codes that give the same type yield one entry, at
            // the place of the first.
            const DbItemDocType type = DbItemDocType::fromRawValue(code);
            if (!favourites.contains(type))
                favourites.append(type);
        }
        for (const DbItemDocType& type : favourites)
            items.push_back(entry(type, type.localizedName()));
        items.push_back(CustomMenuItem::separator());
    }
    items.insert(items.end(), all.begin(), all.end());
    if (storage.docTypes().size() >= 2) {
        // Both inserts go to the front, so they run in reverse: the separator first, then the
        // mixed entry ahead of it.
        items.insert(items.begin(), CustomMenuItem::separator());
        items.insert(items.begin(), std::make_shared<CustomMenuItem>(multipleTypeText(), true, true));
    }
    return items;
}

} // namespace lv
