#include "app/window/library/itemview/panel/DetailToolbar.h"

#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/DevicePreference.h"
#include "app/util/LocalizedString.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/records/DbItem.h"
#include "lib/store/LvDbStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace lv {

namespace {

QString multipleTypeText() {
    return localizedString(QStringLiteral("panel.detail.multipleType"));
}

// The glyphs of the stand-in buttons, drawn in the button's colour.
QIcon glyph(const QString& name, const QColor& colour) {
    QPixmap pixmap(QSize(32, 32));
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.3));
    p.setBrush(Qt::NoBrush);
    if (name == QLatin1String("pnl_authors")) {
        // Two heads and shoulders.
        p.drawEllipse(QPointF(6, 5.5), 2.3, 2.3);
        p.drawArc(QRectF(2, 9, 8, 8), 0, 180 * 16);
        p.drawEllipse(QPointF(11, 6.5), 2, 2);
        p.drawArc(QRectF(8, 10, 7, 7), 0, 180 * 16);
    } else if (name == QLatin1String("ui_dropdown")) {
        QPainterPath v;
        v.moveTo(4.5, 6.5);
        v.lineTo(8, 10);
        v.lineTo(11.5, 6.5);
        p.drawPath(v);
    } else {
        // An open book: reading, not editing.
        QPainterPath book;
        book.moveTo(8, 4.5);
        book.cubicTo(6, 3.5, 3.5, 3.5, 2, 4.2);
        book.lineTo(2, 13);
        book.cubicTo(3.5, 12.3, 6, 12.3, 8, 13.3);
        book.cubicTo(10, 12.3, 12.5, 12.3, 14, 13);
        book.lineTo(14, 4.2);
        book.cubicTo(12.5, 3.5, 10, 3.5, 8, 4.5);
        book.lineTo(8, 13.3);
        p.drawPath(book);
    }
    return QIcon(pixmap);
}

// Until the item panel's toolbar buttons are installed: a flat checkable icon
// button that shows its setting.
class StandInButton final : public QToolButton {
public:
    StandInButton(const DetailToolbar::ButtonSpec& spec, QWidget* parent) : QToolButton(parent), spec_(spec) {
        setObjectName(spec.name);
        setAutoRaise(true);
        setCheckable(true);
        setToolTip(spec.tooltip);
        setFixedSize(24, 24);
        setIconSize(QSize(16, 16));
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (spec_.clickHandler)
                spec_.clickHandler();
            refresh();
        });
        useUITheme<LvTheme>(this, [](StandInButton* self, const LvTheme&) { self->refresh(); });
    }
    void refresh() {
        const auto panel = theme().library().panel;
        const bool on = spec_.selected && spec_.selected();
        setChecked(on);
        setIcon(glyph(spec_.name, on ? panel.buttonSelected : panel.button));
    }

private:
    DetailToolbar::ButtonSpec spec_;
};

} // namespace

// ---------------------------------------------------------------------------

void DetailToolbar::Storage::setup(const std::shared_ptr<LvDbStore>& store,
                                   std::function<void()> updateTrigger) {
    if (!store_.expired()) {
        updateTrigger_ = std::move(updateTrigger);
        return;
    }
    store_ = store;
    updateTrigger_ = nullptr; // the first reload flips nothing
    reload();
    if (!store)
        return;
    selectedItemSub_ = store->transientUIState()
                           .publisher([](const TransientUIState& s) { return s.selectedItems; })
                           .sink([this](const Void&) { reload(); });
    invalidateSub_ = store->invalidateContext()
                         .publisher([](const InvalidateContextModule& c) { return c.lastUpdatedItems; })
                         .sink([this](const Void&) { itemsInvalidated(); });
    updateTrigger_ = std::move(updateTrigger);
}

void DetailToolbar::Storage::reload() {
    const auto store = store_.lock();
    if (!store)
        return;
    selectedItems_ = store->transientUIState().snapshot()->selectedItems;
    const auto view = store->documentView().snapshot();
    docTypes_.clear();
    for (const QString& id : selectedItems_) {
        const auto found = view->itemCache.constFind(id);
        if (found == view->itemCache.constEnd() || !*found)
            continue;
        const DbItemDocType& type = (*found)->docType();
        if (!docTypes_.contains(type))
            docTypes_.append(type);
    }
    if (docTypes_.size() < 2)
        docTypeDisplay_ = (docTypes_.isEmpty() ? DbItemDocType::GNRC : docTypes_.front()).localizedName();
    else
        docTypeDisplay_ = multipleTypeText();
    if (updateTrigger_)
        updateTrigger_();
}

void DetailToolbar::Storage::itemsInvalidated() {
    const auto store = store_.lock();
    if (!store)
        return;
    const auto context = store->invalidateContext().snapshot();
    // Only a type change of a selected item can change the label.
    if (context->shouldInvalidateItemAttribute(DbDocKeyConst::itemDocType) &&
        context->shouldInvalidateItems(selectedItems_))
        reload();
}

// ---------------------------------------------------------------------------

DetailToolbar::ButtonFactory& DetailToolbar::buttonFactory() {
    static ButtonFactory factory = [](const ButtonSpec& spec, QWidget* parent) -> QAbstractButton* {
        return new StandInButton(spec, parent);
    };
    return factory;
}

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

    storage_.setup(store_, [this] { refreshLabel(); });
    useUITheme<LvTheme>(this, [](DetailToolbar* self, const LvTheme& theme) {
        const QColor button = theme.library().panel.button;
        QPalette p = self->typeLabel_->palette();
        p.setColor(QPalette::WindowText, button);
        self->typeLabel_->setPalette(p);
        self->dropdown_->setPixmap(glyph(QStringLiteral("ui_dropdown"), button).pixmap(16, 16));
    });
    rebuild();
    // Either switch may change from elsewhere (the other window, the menu).
    deviceSub_ = DevicePreference::shared().didChange().sink([this](const Void&) {
        if (readOnly_.get() != shownReadOnly_)
            rebuild();
        for (QAbstractButton* b : {authorsButton_.data(), readModeButton_.data()})
            if (auto* standIn = dynamic_cast<StandInButton*>(b))
                standIn->refresh();
    });
}

DetailToolbar::~DetailToolbar() = default;

void DetailToolbar::refreshLabel() {
    typeLabel_->setText(storage_.docTypeDisplay());
}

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
    typeMenu_ = nullptr;
    authorsButton_ = nullptr;
    readModeButton_ = nullptr;
    dropdown_->setVisible(!shownReadOnly_);
    if (!shownReadOnly_) {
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
        typeMenu_->setGeometry(typeArea_->rect());
        typeMenu_->raise();
        typeMenu_->show();
        authorsButton_ = buttonFactory()({QStringLiteral("pnl_authors"),
                                          localizedString(QStringLiteral("panel.detail.button.authors")),
                                          [] { return DevicePreference::shared().payload().showExtraAuthor; },
                                          [this] { toggleExtraAuthor(); }},
                                         this);
        row_->addWidget(authorsButton_);
    }
    readModeButton_ = buttonFactory()({QStringLiteral("pnl_readmode"),
                                       localizedString(QStringLiteral("panel.detail.button.readmode")),
                                       [this] { return readOnly_.get(); }, [this] { toggleReadOnly(); }},
                                      this);
    row_->addWidget(readModeButton_);
}

void DetailToolbar::toggleExtraAuthor() {
    auto& prefs = DevicePreference::shared();
    prefs.setBool(!prefs.payload().showExtraAuthor, &DevicePreference::Payload::showExtraAuthor);
}

void DetailToolbar::toggleReadOnly() {
    readOnly_.set(!readOnly_.get());
}

CustomMenuItems DetailToolbar::typeMenuItems() const {
    return typeMenuItems(storage_, (*store_->userPreference().snapshot())->favouriteDocTypes());
}

CustomMenuItems DetailToolbar::typeMenuItems(const Storage& storage, const QStringList& favouriteDocTypes) {
    const QString shown = storage.docTypeDisplay();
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
        items.insert(items.begin(), CustomMenuItem::separator());
        items.insert(items.begin(), std::make_shared<CustomMenuItem>(multipleTypeText(), true, true));
    }
    return items;
}

} // namespace lv
