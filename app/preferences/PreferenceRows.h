#pragma once

#include "app/preferences/PreferenceRowCatalogue.h"

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <optional>

namespace lv {

// A pane's column: no margins, no spacing.
QVBoxLayout* makePaneLayout(QWidget* pane);
// A bold section title over an indented block of rows.
QLabel* makeSectionTitle(const QString& key, QWidget* parent = nullptr);
// The indented block under a title; `spacing` between its rows.
QVBoxLayout* addSection(QVBoxLayout* pane, const QString& titleKey, int spacing = 5);
// A dimmed, indented line of explanation.
QLabel* makeHintLine(const QString& key, QWidget* parent = nullptr);

// A check box over one catalogue row: it writes the row's setting when clicked
// and follows the setting when it changes elsewhere.
QCheckBox* makeCheckBoxRow(const PreferenceRow& row, const std::shared_ptr<LvDbStore>& store,
                           QWidget* parent = nullptr, std::shared_ptr<SharedRowState> shared = {});
QCheckBox* makeCheckBoxRow(const QString& key, const std::shared_ptr<LvDbStore>& store,
                           QWidget* parent = nullptr);
// Calls `changed` on the main thread whenever the row's setting may have changed.
void followRow(const PreferenceRow& row, const std::shared_ptr<LvDbStore>& store, QObject* owner,
               std::function<void()> changed);

// The colour well's rule: no text, or one that does not parse, is the clear
// colour (the default); the clear colour stores nothing, any other its hex text.
namespace colorwell {
QColor color(const std::optional<QString>& hex);
std::optional<QString> hex(const QColor& color);
Binding<QColor> colorBinding(Binding<std::optional<QString>> hexColor);
} // namespace colorwell

// A swatch (or "ui.default") opening the shared colour popover, and
// "ui.useDefault" to clear it.
class ColorWell : public QWidget {
    Q_OBJECT
public:
    ColorWell(std::optional<QString> DevicePayload::*keyPath, QWidget* parent = nullptr);
    QToolButton* swatch() const { return swatch_; }
    QLabel* resetLabel() const { return reset_; }
    void openPopover();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    Binding<std::optional<QString>> hexColor_;
    QToolButton* swatch_;
    QLabel* reset_;
};

// The number row's rules: the buttons step by one within 8 to 50; the field
// takes any whole number of at least 1 (a size of 0 or less would leave the
// tables unusable).
namespace numberrow {
constexpr double minimum = 8;
constexpr double maximum = 50;
double stepped(double value, int direction);
std::optional<double> parse(const QString& text);
} // namespace numberrow

// A label, a whole-number field and up and down buttons over a device number.
class NumberRow : public QWidget {
    Q_OBJECT
public:
    NumberRow(const QString& labelKey, double DevicePayload::*keyPath, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

private:
    void refresh();
    void commitField();
    Binding<double> value_;
    QLineEdit* field_;
    QToolButton* up_;
    QToolButton* down_;
};

} // namespace lv
