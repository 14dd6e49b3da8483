#pragma once

#include "lib/store/Store.h"
#include "lib/store/TransientUIState.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace lv {

class CustomTextField;

// One date-range choice of the filter bar: selected when the bound day filter
// holds its span; a click chooses it, or clears the filter when it was chosen.
class RecessedButton : public QWidget {
    Q_OBJECT
public:
    RecessedButton(const QString& text, double value, std::function<std::optional<double>()> get,
                   std::function<void(std::optional<double>)> set, QWidget* parent = nullptr);

    bool isSelected() const;
    bool isHovered() const { return hovered_; }
    double value() const { return value_; }
    void click();
    // Text and background for a state, light or dark.
    static std::pair<QColor, QColor> colours(bool selected, bool hovered, bool dark);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    double value_;
    std::function<std::optional<double>()> get_;
    std::function<void(std::optional<double>)> set_;
    bool hovered_ = false;
};

// The bar above the item table: the last 7 days, 1 month or 3 months, and the
// text filter. It keeps no state: both filters live in the library's transient
// interface state, the text written trimmed 0.15 s after the last keystroke.
class ItemTableFilterbar : public QWidget {
    Q_OBJECT
public:
    static constexpr double spans[3] = {604800, 2592000, 7776000};

    explicit ItemTableFilterbar(Store::Module<TransientUIState>& state, QWidget* parent = nullptr);

    CustomTextField* textField() const { return textField_; }
    RecessedButton* button(int i) const { return buttons_[i]; }
    bool isActive() const;
    bool isEditing() const { return editing_; }

private:
    void applyStored();
    void applyTheme();

    Store::Module<TransientUIState>& state_;
    CustomTextField* textField_ = nullptr;
    QWidget* fieldFrame_ = nullptr;
    QWidget* icon_ = nullptr;
    QWidget* separator_ = nullptr;
    RecessedButton* buttons_[3] = {};
    bool editing_ = false;
};

} // namespace lv
