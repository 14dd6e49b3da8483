#pragma once

#include "app/window/library/itemview/table/ItemTableSort.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QHeaderView>
#include <QMenu>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTableView>

#include <functional>
#include <optional>

namespace lv {

class ItemTableDataSource;
class ItemTableCellDelegate;

// The header row: 31 high, each section drawn as the table's header cell, with
// the column menu on a right click.
class HeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit HeaderView(QWidget* parent = nullptr);

    // The menu that shows and hides columns (title has no entry); none without a table.
    QMenu* columnMenu();

protected:
    void paintEvent(QPaintEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

// Draws one header cell: a pressed shade, the separators and the title or icon.
struct HeaderCell {
    static void draw(QPainter* painter, const QRect& rect, const QString& key, const QString& title,
                     bool pressed, bool lastColumn, std::optional<Qt::SortOrder> sortOrder, const QColor& fg,
                     const QColor& grid, const QFont& font);
    // The notes, marked and assets icons, tinted with the header colour.
    static const QPixmap& headerIconSheet(const QColor& tint);
};

// The library window's item table: one row per item of the data source, columns
// made from item keys, a list of sort descriptors the header sets, the grid drawn
// from the mask, fixed row height. Selection is reported once per change (and
// once at the end of a data source update) through selectionDidChange.
class ItemTableView : public QTableView {
    Q_OBJECT
public:
    explicit ItemTableView(QWidget* parent = nullptr);
    ~ItemTableView() override;

    // Widths of new columns and the keys whose columns sort or show an icon.
    static const QHash<QString, double>& defaultColumnWidths();
    static const QSet<QString>& sortableColumnKeys();
    static const QSet<QString>& iconColumnKeys();

    void setDataSource(ItemTableDataSource* dataSource);
    ItemTableDataSource* dataSource() const { return dataSource_; }

    // Appends a column for the key: width from the defaults below 33, never narrower.
    void makeColumn(const QString& key, const QString& title, double width = 0);
    // Column keys in the header's visual order.
    QStringList visualColumnKeys() const;
    int columnOfKey(const QString& key) const;

    const SortDescriptors& sortDescriptors() const { return sortDescriptors_; }
    void setSortDescriptors(const SortDescriptors& descriptors);
    // A header click: the column's key goes first ascending, or turns when first.
    void clickColumnHeader(int logicalIndex);

    // The row selected last, or -1.
    int selectedRow() const;
    QList<int> selectedRowList() const;
    void selectRows(const QList<int>& rows);
    void scrollRowToVisible(int row);
    // Rows are revealed vertically only: a click or a key on a row keeps the
    // horizontal position rather than bringing the cell's column into view.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QPoint scrollOrigin() const;
    void scrollToOrigin(const QPoint& origin);
    // Reports a selection change held back during an update.
    void flushSelectionChange();
    // A selection the model's reset cleared without a signal: reported at the
    // update's end like one the rows changed.
    void noteSelectionChange() { selectionPending_ = true; }
    // The headers keep a selection of their own: neither highlights the
    // selected rows, and following the table's, each redrew itself at every click.
    void setSelectionModel(QItemSelectionModel* selectionModel) override;
    using QTableView::edit;

    // Colours and fonts.
    QColor gridColor() const { return borderColor_ ? *borderColor_ : defaultGridColor_; }
    std::optional<QColor> borderColor() const { return borderColor_; }
    void setBorderColor(const std::optional<QColor>& color);
    std::optional<QColor> alternateRowColor() const { return alternateRowColor_; }
    void setAlternateRowColor(const std::optional<QColor>& color);
    QList<QColor> rowBackgroundColors() const;
    void setGridLines(bool horizontal, bool vertical);
    int gridMask() const { return gridMask_; }
    void setRowFontSize(double size);
    void setRowHeight(int height);
    int rowHeight() const;
    // Whether rows have been painted since the view was made.
    bool hasPaintedRows() const { return rowsPainted_; }
    const QFont& defaultFont() const { return defaultFont_; }
    const QFont& boldFont() const { return boldFont_; }

    // The row context menu: the rows it acts on and the clicked row go to the
    // hook (the item commands fill the menu); none below the last row.
    void setRowMenu(QMenu* menu) { rowMenu_ = menu; }
    void setPrepareContextMenu(std::function<void(QMenu*, const QList<int>&, int)> hook) {
        prepareContextMenu_ = std::move(hook);
    }
    QMenu* menuForEvent(const QPoint& viewportPos);

    // Where the drag image of the rows lies in the viewport: the on-screen title
    // cells, as wide as the title column; empty without a title column or rows.
    QRect dragImageRect(const QList<int>& rows, const QPoint& pressPos) const;
    QPixmap dragPixmap(const QList<int>& rows) const;

    // Ratings reloaded on screen animate for this long (250 ms).
    void setRatingAnimationDuration(int ms) { ratingAnimationMS_ = ms; }
    // The share of a rating's animation done (1 when none runs).
    double ratingProgress(const QString& itemId) const;

    // Tool tips: a tag dot's name, or the whole text of an elided cell.
    QString toolTipAt(const QPoint& viewportPos) const;

signals:
    void firstRowsPainted();
    void sortDescriptorsChanged();
    void selectionDidChange();
    // The column menu's choice (the coordinator shows or hides the column).
    void toggleColumn(const QString& key);

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void changeEvent(QEvent* event) override;

private:
    void applyTheme();
    void selectionChangedByModel();
    void dataChangedByModel(const QModelIndex& topLeft, const QModelIndex& bottomRight);

    ItemTableDataSource* dataSource_ = nullptr;
    ItemTableCellDelegate* delegate_ = nullptr;
    SortDescriptors sortDescriptors_;
    QColor defaultGridColor_, defaultRowBg_, defaultAltRowBg_;
    std::optional<QColor> borderColor_, alternateRowColor_;
    QFont defaultFont_, boldFont_;
    int gridMask_ = 0;
    QPointer<QMenu> rowMenu_;
    std::function<void(QMenu*, const QList<int>&, int)> prepareContextMenu_;
    bool selectionPending_ = false;
    // The first paint with rows is logged once: the launch's measure of when items show.
    bool rowsPainted_ = false;
    QPoint pressPos_;
    QHash<QString, qint64> ratingAnimations_; // item id -> start (ms)
    int ratingAnimationMS_ = 250;
    class QTimer* animationTimer_ = nullptr;
    QPointer<QItemSelectionModel> headerSelection_;
};

} // namespace lv
