/*
 * Lets the user narrow a table by a time span and a text, both held in the shared interface state.
 * Buttons and field write to the store, and changes there come back through applyStored(), which
 * corrects the field and repaints the rest. Buttons, frame and icon ask for their state through
 * callbacks while painting, so they need a repaint but no new values. Whether the field is being
 * edited is known only here, and together with the stored text it decides if the field looks
 * active.
 */
#include "app/window/library/filter/ItemTableFilterbar.h"

#include "app/component/declarative/CustomTextField.h"
#include "app/component/declarative/HoverTrap.h"
#include "app/themes/LvTheme.h"
#include "app/themes/SystemColors.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/LocalizedString.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/store/StoredState.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace lv {
namespace {

// The field's rounded background and border, brighter while the filter is active.
class FieldFrame final : public QWidget {
public:
    // The callback is asked at every paint, so the owner must call update() when its answer
    // changes.
    FieldFrame(std::function<bool()> active, QWidget* parent) : QWidget(parent), active_(std::move(active)) {}
    QWidget* icon = nullptr;

protected:
    void resizeEvent(QResizeEvent*) override {
        // The icon is in no layout, so it is centred by hand: in a frame 26 high the 16-point icon
        // gets y = 5. It is null until the bar sets it.
        if (icon)
            icon->move(3, (height() - icon->height()) / 2);
    }
    void paintEvent(QPaintEvent*) override {
        const auto table = theme().library().table;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double line = 0.7;
        // Half the line width on each side keeps the whole 0.7 stroke inside the widget; the fill
        // uses the full rectangle.
        const QRectF box = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
        p.setPen(Qt::NoPen);
        p.setBrush(active_() ? table.filterBgHighlight : table.filterBg);
        p.drawRoundedRect(QRectF(rect()), 3, 3);
        QColor border = table.filterBorder;
        // Scales the theme's own opacity instead of replacing it: 0.5 becomes 0.4.
        border.setAlphaF(border.alphaF() * 0.8f);
        QPen pen(border, line, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, 3, 3);
    }

private:
    std::function<bool()> active_;
};

// A funnel, tinted by the bar; clicks go through to the field.
class FilterIcon final : public QWidget {
public:
    FilterIcon(std::function<QColor()> tint, QWidget* parent) : QWidget(parent), tint_(std::move(tint)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(16, 16);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Coordinates fit the fixed 16 by 16 size: the mouth runs from 3 to 13, the stem is 2.4
        // wide and ends in a slant.
        QPainterPath funnel;
        funnel.moveTo(3, 4);
        funnel.lineTo(13, 4);
        funnel.lineTo(9.2, 8.6);
        funnel.lineTo(9.2, 12.5);
        funnel.lineTo(6.8, 11.3);
        funnel.lineTo(6.8, 8.6);
        funnel.closeSubpath();
        p.fillPath(funnel, tint_());
    }

private:
    std::function<QColor()> tint_;
};

} // namespace

RecessedButton::RecessedButton(const QString& text, double value, std::function<std::optional<double>()> get,
                               std::function<void(std::optional<double>)> set, QWidget* parent)
    : QWidget(parent), text_(text), value_(value), get_(std::move(get)), set_(std::move(set)) {
    // Set on the widget so that sizeHint() measures with the same font paintEvent() draws with.
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Hovering only stores the flag and repaints; a click goes through click(), the same way a
    // direct call does.
    onEnhancedHover(this,
                    Binding<bool>([this] { return hovered_; },
                                  [this](const bool& h) {
                                      hovered_ = h;
                                      QWidget::update();
                                  }),
                    [this] { click(); });
}

bool RecessedButton::isSelected() const {
    const auto day = get_ ? get_() : std::nullopt;
    // Exact comparison of doubles works because click() stores this very value. A stored span that
    // matches no button leaves them all unselected.
    return day && *day == value_;
}

void RecessedButton::click() {
    // With 604800 stored, clicking that button stores nothing, while clicking the 2592000 one
    // replaces the value. The bar's buttons share one stored value, so two are never selected
    // together.
    if (set_)
        set_(isSelected() ? std::nullopt : std::optional<double>(value_));
}

std::pair<QColor, QColor> RecessedButton::colours(bool selected, bool hovered, bool dark) {
    // Selection is tested before hover, so a selected button looks the same under the pointer.
    if (selected)
        return dark ? std::pair{QColor(43, 44, 48), QColor(182, 183, 187)}
                    : std::pair{QColor(Qt::white), QColor(154, 154, 154)};
    if (hovered)
        return dark ? std::pair{QColor(43, 44, 48), QColor(88, 89, 93)}
                    : std::pair{QColor::fromRgbF(0.9805f, 0.9865f, 1.0f), QColor(192, 192, 192)};
    // The transparent background makes paintEvent() skip the fill.
    return {systemColor(SystemColor::secondaryLabel), QColor(Qt::transparent)};
}

QSize RecessedButton::sizeHint() const {
    const QFontMetrics fm(font());
    // The extra 10 and 2 are the margins paintEvent() takes off again: 5 at each side, 1 above and
    // below.
    return {fm.horizontalAdvance(text_) + 10, fm.height() + 2};
}

void RecessedButton::paintEvent(QPaintEvent*) {
    const auto [fg, bg] = colours(isSelected(), hovered_, theme().isDarkTheme());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (bg.alpha() > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(bg);
        p.drawRoundedRect(QRectF(rect()), 3, 3);
    }
    p.setPen(fg);
    p.drawText(rect().adjusted(5, 1, -5, -1), Qt::AlignCenter, text_);
}

// ---------------------------------------------------------------------------

ItemTableFilterbar::ItemTableFilterbar(Store::Module<TransientUIState>& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QWidget(this);
    // With the separator of 1 below it the bar is 31 high.
    row->setFixedHeight(30);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(8, 0, 8, 0);

    auto* dayLabel = new QLabel(localizedString(QStringLiteral("table.filter.daylabel")), row);
    QFont small = dayLabel->font();
    small.setPixelSize(10);
    dayLabel->setFont(small);
    dayLabel->setObjectName(QStringLiteral("dayLabel"));
    line->addWidget(dayLabel);
    const char* const keys[3] = {"table.filter.7days", "table.filter.1month", "table.filter.3month"};
    // Both closures are copied into every button and capture the bar. The buttons are its
    // descendants, so they do not outlive it.
    auto getDay = [this] { return state_.snapshot()->tableDayFilter; };
    auto setDay = [this](std::optional<double> day) {
        state_.update([&](TransientUIState& s) { s.tableDayFilter = day; });
    };
    // Keys and spans are matched by position, so both must keep the same order. The spans are
    // seconds: 7 * 86400 = 604800, and a month counts as 30 days.
    for (int i = 0; i < 3; ++i) {
        buttons_[i] =
            new RecessedButton(localizedString(QString::fromLatin1(keys[i])), spans[i], getDay, setDay, row);
        line->addWidget(buttons_[i]);
    }
    line->addStretch(1);

    fieldFrame_ = new FieldFrame([this] { return isActive(); }, row);
    fieldFrame_->setMaximumWidth(250);
    fieldFrame_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* fieldLayout = new QVBoxLayout(fieldFrame_);
    fieldLayout->setContentsMargins(0, 0, 0, 0);
    CustomTextField::Config config;
    config.text =
        Binding<QString>([this] { return state_.snapshot()->tableTextFilter; },
                         [this](const QString& text) {
                             // The store holds only trimmed text: " cat " is stored as "cat", and
                             // applyStored() relies on that when it compares.
                             const QString trimmed = text.trimmed();
                             state_.update([&](TransientUIState& s) { s.tableTextFilter = trimmed; });
                         });
    config.borderRadius = 0;
    // The left padding of 21 clears the icon, which starts at 3 and is 16 wide, so it ends at 19.
    config.padding = QMarginsF(21, 2.5, 6, 3.5);
    config.lineHeightMultiple = 1.0;
    config.focusRing = false;
    config.autofocus = true;
    config.debounce = 0.15;
    // Editing makes the bar active even with an empty text, so frame and icon need a repaint at
    // its start and end.
    config.onEditingChanged = [this](bool editing) {
        editing_ = editing;
        applyStored();
    };
    textField_ = new CustomTextField(config, fieldFrame_);
    fieldLayout->addWidget(textField_);
    icon_ = new FilterIcon(
        [this] {
            return isActive() ? theme().library().highlight : theme().library().table.filterPlaceholder;
        },
        fieldFrame_);
    // The icon lies over the field's left padding and has to stay above it.
    icon_->raise();
    // The member is a plain QWidget because FieldFrame is local to this source; the cast holds
    // since the object was created as one above.
    static_cast<FieldFrame*>(fieldFrame_)->icon = icon_;
    auto* fieldBox = new QVBoxLayout();
    fieldBox->setContentsMargins(0, 2, 0, 2);
    fieldBox->addWidget(fieldFrame_);
    line->addLayout(fieldBox, 1);
    column->addWidget(row);

    separator_ = new QWidget(this);
    separator_->setFixedHeight(1);
    separator_->setAutoFillBackground(true);
    column->addWidget(separator_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // Subscriptions and theme come last: applyStored() uses the field, frame, icon and buttons
    // without null checks, so all of them must exist first.
    StoredState<TransientUIState, QString>::readOnly(
        this, state_, [](const TransientUIState& s) { return s.tableTextFilter; },
        [this](const QString&) { applyStored(); });
    StoredState<TransientUIState, std::optional<double>>::readOnly(
        this, state_, [](const TransientUIState& s) { return s.tableDayFilter; },
        [this](const std::optional<double>&) { applyStored(); });
    useUITheme<LvTheme>(this, [](ItemTableFilterbar* bar, const LvTheme&) { bar->applyTheme(); });
    applyStored();
}

bool ItemTableFilterbar::isActive() const {
    // The day filter does not count: a chosen span alone leaves the field in its quiet colours.
    return editing_ || !state_.snapshot()->tableTextFilter.isEmpty();
}

void ItemTableFilterbar::applyStored() {
    // A text set elsewhere shows in the field; the user's own spaces stay while typing.
    const QString stored = state_.snapshot()->tableTextFilter;
    LvTextField* field = textField_->field();
    // With "red " in the field and "red" stored the two match and the field is left alone. Setting
    // it anyway would remove the space just typed.
    if (field->string().trimmed() != stored)
        field->setString(stored);
    fieldFrame_->update();
    icon_->update();
    for (auto* b : buttons_)
        b->update();
}

void ItemTableFilterbar::applyTheme() {
    const auto colours = theme().library();
    LvTextField* field = textField_->field();
    // The placeholder carries its own font and colour, so it has to be built anew for each theme.
    QFont placeholderFont = field->font();
    placeholderFont.setPixelSize(12);
    field->setPlaceholder(AttributedText{localizedString(QStringLiteral("ui.filter")), placeholderFont,
                                         colours.table.filterPlaceholder});
    field->setForegroundColor(colours.highlight);
    QPalette p = separator_->palette();
    p.setColor(QPalette::Window, colours.table.borderColor);
    separator_->setPalette(p);
    // Frame, icon and buttons read the theme while painting, and this repaints them.
    applyStored();
}

} // namespace lv
