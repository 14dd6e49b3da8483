/*
 * Builds the widgets of the preference panes and keeps them in step with the stored settings. Each
 * control follows the same cycle: it takes its first value from a Binding, writes user input back
 * through it, and listens to the store's didChange signal to read the value again. Because every
 * change signal leads to a fresh read, controls showing one setting agree without knowing of each
 * other. The colorwell and numberrow functions hold the conversions and limits apart from the
 * widgets, so they can be used without any window.
 */
#include "app/preferences/PreferenceRows.h"

#include "app/component/cocoa/ColorPopover.h"
#include "app/util/LocalizedString.h"
#include "lib/prefs/UserPreference.h"
#include "lib/records/DbColor.h"
#include "lib/store/LvDbStore.h"
#include "lib/store/StoredState.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace lv {

// The untranslated key becomes the object name, so the label can be found whatever the language.
QLabel* makeSectionTitle(const QString& key, QWidget* parent) {
    auto* title = new QLabel(localizedString(key), parent);
    title->setObjectName(key);
    QFont font = title->font();
    font.setPointSize(13);
    font.setBold(true);
    title->setFont(font);
    title->setContentsMargins(0, 0, 0, 10);
    return title;
}

// The title is made without a parent; Qt gives it one when the pane's layout belongs to a widget.
// The returned layout is owned by the pane's layout, so callers add rows to it but do not delete
// it.
QVBoxLayout* addSection(QVBoxLayout* pane, const QString& titleKey, int spacing) {
    pane->addWidget(makeSectionTitle(titleKey));
    auto* body = new QVBoxLayout;
    body->setSpacing(spacing);
    body->setContentsMargins(20, 0, 20, 20);
    pane->addLayout(body);
    return body;
}

QVBoxLayout* makePaneLayout(QWidget* pane) {
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// The dimming halves the opacity of the palette's own text colour, so it suits light and dark
// themes alike. The left margin of 18 is the same as in NumberRow, which lines the two up.
QLabel* makeHintLine(const QString& key, QWidget* parent) {
    auto* hint = new QLabel(localizedString(key), parent);
    hint->setObjectName(key);
    hint->setWordWrap(true);
    hint->setContentsMargins(18, 0, 0, 5);
    QPalette palette = hint->palette();
    QColor text = palette.color(QPalette::WindowText);
    text.setAlphaF(0.5);
    palette.setColor(QPalette::WindowText, text);
    hint->setPalette(palette);
    return hint;
}

// Shared-default rows match neither branch and are not followed; their box changes only through
// its own state. The callback usually captures the owner's widgets, so it must not run after the
// owner is gone, which is why the Link is created on the owner. Any device change calls it, not
// just one to this row's field, so it should compare before acting.
void followRow(const PreferenceRow& row, const std::shared_ptr<LvDbStore>& store, QObject* owner,
               std::function<void()> changed) {
    if (row.store == PreferenceStore::device) {
        new storedstate::Link(
            owner, DevicePreference::shared().didChange().sink([changed](const Void&) { changed(); }));
    } else if (row.store == PreferenceStore::library && store) {
        // Every change signal, not only changed values: the box may differ from a
        // value that went and came back within one flush.
        new storedstate::Link(
            owner, store->userPreference().didChange().sink([changed](const Void&) { changed(); }));
    }
}

QCheckBox* makeCheckBoxRow(const PreferenceRow& row, const std::shared_ptr<LvDbStore>& store, QWidget* parent,
                           std::shared_ptr<SharedRowState> shared) {
    auto* box = new QCheckBox(localizedString(row.key), parent);
    box->setObjectName(row.key);
    if (row.store == PreferenceStore::sharedDefault && !shared)
        shared = PreferenceRowCatalogue::makeSharedState(row);
    const Binding<bool> binding = PreferenceRowCatalogue::binding(row, store, shared);
    // Set before toggled is connected, so that showing the stored value does not write it back.
    box->setChecked(binding.get());
    // A library's setting with no library open has nowhere to go.
    box->setEnabled(row.store != PreferenceStore::library || store);
    QObject::connect(box, &QCheckBox::toggled, box, [binding, box](bool on) {
        binding.set(on);
        // A write the store refused shows the stored value again.
        if (binding.get() != on) {
            // Without the blocker, putting the box back would emit toggled and start another write
            // from inside this one.
            const QSignalBlocker blocker(box);
            box->setChecked(binding.get());
        }
    });
    followRow(row, store, box, [box, binding] {
        if (box->isChecked() != binding.get()) {
            // The new value came from the store, so it must not be sent there again as if the user
            // had clicked.
            const QSignalBlocker blocker(box);
            box->setChecked(binding.get());
        }
    });
    return box;
}

// The key must be in the catalogue, which Q_ASSERT checks in debug builds. No state is passed
// along, so a shared-default row made this way gets its own.
QCheckBox* makeCheckBoxRow(const QString& key, const std::shared_ptr<LvDbStore>& store, QWidget* parent) {
    const PreferenceRow* row = PreferenceRowCatalogue::row(key);
    Q_ASSERT(row);
    return makeCheckBoxRow(*row, store, parent);
}

namespace colorwell {

QColor color(const std::optional<QString>& hex) {
    if (!hex)
        return QColor(Qt::transparent);
    const auto parsed = DbColor::fromHexString(*hex);
    if (!parsed)
        return QColor(Qt::transparent);
    return QColor::fromRgbF(float(parsed->red), float(parsed->green), float(parsed->blue),
                            float(parsed->alpha));
}

// Only the exact clear colour, with all four components zero, counts as unset. Red with alpha 0
// still has its red component, so it is stored as "#ff000000".
std::optional<QString> hex(const QColor& color) {
    if (!color.isValid() || color.rgba() == QColor(Qt::transparent).rgba())
        return std::nullopt;
    // Whole components, so that 8-bit values come back as they were.
    const QColor rgb = color.toRgb();
    // Each component takes two lowercase hex digits, padded with a zero, and alpha is added at the
    // end only when it is not full. Thus 255, 128, 0 gives "#ff8000", and the same colour with
    // alpha 128 gives "#ff800080".
    QString text = QStringLiteral("#%1%2%3")
                       .arg(rgb.red(), 2, 16, QLatin1Char('0'))
                       .arg(rgb.green(), 2, 16, QLatin1Char('0'))
                       .arg(rgb.blue(), 2, 16, QLatin1Char('0'));
    if (rgb.alpha() != 255)
        text += QStringLiteral("%1").arg(rgb.alpha(), 2, 16, QLatin1Char('0'));
    return text;
}

Binding<QColor> colorBinding(Binding<std::optional<QString>> hexColor) {
    return Binding<QColor>([hexColor] { return color(hexColor.get()); },
                           [hexColor](const QColor& c) { hexColor.set(hex(c)); });
}

} // namespace colorwell

ColorWell::ColorWell(std::optional<QString> DevicePayload::*keyPath, QWidget* parent)
    : QWidget(parent), hexColor_(devicePreferenceBinding(keyPath)), swatch_(new QToolButton(this)),
      reset_(new QLabel(localizedString(QStringLiteral("ui.useDefault")), this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(swatch_);
    layout->addWidget(reset_);
    layout->addStretch(1);
    setFixedWidth(150);
    swatch_->setObjectName(QStringLiteral("colorSwatch"));
    swatch_->setFixedHeight(20);
    swatch_->setIconSize(QSize(40, 20));
    reset_->setObjectName(QStringLiteral("colorReset"));
    QFont underlined = reset_->font();
    underlined.setUnderline(true);
    reset_->setFont(underlined);
    reset_->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so the reset label's mouse events are caught in
    // eventFilter().
    reset_->installEventFilter(this);
    connect(swatch_, &QToolButton::clicked, this, &ColorWell::openPopover);
    new storedstate::Link(this,
                          DevicePreference::shared().didChange().sink([this](const Void&) { refresh(); }));
    refresh();
}

// All wells share one popover, so each opening must bind it to this well's field before showing
// it. That binding holds only the member pointer, not the well.
void ColorWell::openPopover() {
    auto& popover = ColorPopover::shared();
    popover.setShowAlpha(false);
    popover.setColorBinding(colorwell::colorBinding(hexColor_));
    popover.showBeside(swatch_);
}

bool ColorWell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == reset_ && event->type() == QEvent::MouseButtonRelease) {
        // The swatch is not updated here; the change signal brings refresh() round.
        hexColor_.set(std::nullopt);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ColorWell::refresh() {
    const QColor c = colorwell::color(hexColor_.get());
    // Uses the same test as hex(), so the swatch shows the default text exactly for colours that
    // would be stored as nothing.
    const bool isDefault = c.alpha() == 0 && c.rgba() == QColor(Qt::transparent).rgba();
    if (isDefault) {
        swatch_->setIcon(QIcon());
        swatch_->setToolButtonStyle(Qt::ToolButtonTextOnly);
        swatch_->setText(localizedString(QStringLiteral("ui.default")));
    } else {
        // Matches the icon size set in the constructor, so the colour fills the icon without
        // scaling.
        QPixmap pixmap(40, 20);
        pixmap.fill(c);
        swatch_->setIcon(QIcon(pixmap));
        swatch_->setToolButtonStyle(Qt::ToolButtonIconOnly);
        swatch_->setText(QString());
    }
    reset_->setVisible(!isDefault);
}

namespace numberrow {

// The result is clamped, not the input, so a value typed outside the range jumps to its nearer
// end: 3 stepped up gives 8, 72 stepped down gives 50, and 50 stepped up stays 50.
double stepped(double value, int direction) {
    return std::clamp(value + direction, minimum, maximum);
}

// Surrounding spaces are ignored, so " 12 " gives 12. Text such as "12.5", "0" or a number too
// large for 64 bits is refused. There is no upper limit of 50 here; that applies to the buttons
// alone.
std::optional<double> parse(const QString& text) {
    bool ok = false;
    const qlonglong whole = text.trimmed().toLongLong(&ok);
    if (!ok || whole < 1)
        return std::nullopt;
    return double(whole);
}

} // namespace numberrow

NumberRow::NumberRow(const QString& labelKey, double DevicePayload::*keyPath, QWidget* parent)
    : QWidget(parent), value_(devicePreferenceBinding(keyPath)), field_(new QLineEdit(this)),
      up_(new QToolButton(this)), down_(new QToolButton(this)) {
    setObjectName(labelKey);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 0, 0, 0);
    layout->setSpacing(0);
    auto* label = new QLabel(localizedString(labelKey), this);
    label->setContentsMargins(0, 0, 8, 0);
    layout->addWidget(label);
    field_->setFixedWidth(40);
    layout->addWidget(field_);
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(0);
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (auto* b : {up_, down_}) {
        b->setFixedSize(16, 11);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    layout->addStretch(1);
    // Steps start from the stored value, not from the text in the field.
    connect(up_, &QToolButton::clicked, this, [this] { value_.set(numberrow::stepped(value_.get(), 1)); });
    connect(down_, &QToolButton::clicked, this, [this] { value_.set(numberrow::stepped(value_.get(), -1)); });
    connect(field_, &QLineEdit::editingFinished, this, &NumberRow::commitField);
    new storedstate::Link(this,
                          DevicePreference::shared().didChange().sink([this](const Void&) { refresh(); }));
    refresh();
}

// Rewriting the text also tidies accepted input, "012" becoming "12". It clears the field's
// modified flag too, so refresh() may replace the text again.
void NumberRow::commitField() {
    if (const auto v = numberrow::parse(field_->text()))
        value_.set(*v);
    // A refused text gives way to the stored value.
    field_->setText(QString::number(std::llround(value_.get())));
}

// Focus and the modified flag must both be set for the text to be kept; a field that merely has
// focus still follows the store.
void NumberRow::refresh() {
    // Text being typed stays until it is committed.
    if (!field_->hasFocus() || !field_->isModified())
        field_->setText(QString::number(std::llround(value_.get())));
}

} // namespace lv
