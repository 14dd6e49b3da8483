#pragma once

#include <QColor>
#include <QObject>
#include <QString>

class QAbstractItemView;
class QPainter;
class QRect;
class QWidget;

namespace lv {

// What the application's tables paint behind a row: the selection, in the theme's
// table colours (active while the table has focus in the active window), and with
// a grid, the row's separator. Item delegates call it; the colours are kept here
// and refreshed at theme changes, never read from the theme while painting.
class GenericTableRowView : public QObject {
    Q_OBJECT
public:
    static const QString& reuseIdentifier(); // "GenericTableRow"

    // Starts with the application palette's selection colours.
    explicit GenericTableRowView(QObject* parent = nullptr);

    QColor selectBg() const { return selectBg_; }
    QColor selectBgInactive() const { return selectBgInactive_; }
    void setSelectBg(const QColor& color) { selectBg_ = color; }
    void setSelectBgInactive(const QColor& color) { selectBgInactive_ = color; }

    // The current theme's table.bgSelected and table.bgSelectedInactive.
    void updateThemeColors();
    // updateThemeColors() now and after every theme change.
    void followTheme();

    // True when the table has focus in the active window.
    static bool isActive(const QAbstractItemView* table);
    QColor selectionColor(bool active) const { return active ? selectBg_ : selectBgInactive_; }

    void drawSelection(QPainter* painter, const QRect& rowRect, bool active) const;
    // Draws the line at the row's bottom only inside a table showing its grid.
    void drawSeparator(QPainter* painter, const QRect& rowRect, const QWidget* view) const;
    // The table the separator rule looks at: the first QTableView up from view.
    static bool showsHorizontalGrid(const QWidget* view);

private:
    QColor selectBg_;
    QColor selectBgInactive_;
};

} // namespace lv
