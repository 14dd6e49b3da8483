#pragma once

#include "app/window/library/filter/EditableCollectionView.h"

#include <QStyledItemDelegate>

#include <functional>
#include <map>

namespace lv {

// The model of a filter list: its values can be edited in place.
class FilterListDataSource final : public DiffingCollectionViewDataSource {
    Q_OBJECT
public:
    using DiffingCollectionViewDataSource::DiffingCollectionViewDataSource;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
};

// The collection view of a filter list: a double click edits the value under
// it, focus recolours the selected rows, and the last section may end with a
// footer gap. Rows remember whether they are edited or a menu's target.
class FilterListCollectionView final : public EditableCollectionView {
    Q_OBJECT
public:
    struct RowState {
        bool isEditing = false;
        bool isMenuHighlighting = false;
    };

    explicit FilterListCollectionView(QWidget* parent = nullptr);

    RowState rowState(IndexPath path) const;
    // Both do nothing when no row shows at the path.
    void setRowEditing(IndexPath path, bool editing);
    void setRowMenuHighlighting(IndexPath path, bool highlighting);
    // Repaints a row as it stands in the model.
    void reloadItem(IndexPath path);
    // Height of the footer under a section (0: none).
    void setFooterProvider(std::function<int(int section)> footer) { footer_ = std::move(footer); }

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void updateGeometries() override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    std::map<IndexPath, RowState> rows_;
    std::function<int(int)> footer_;
};

// Paints a filter list: value rows (selection background with the focus
// colour, menu-target border, the value inset 8 points) and section headers
// (12-point medium titles on the list's background), and edits a value in a line edit.
class FilterListRows final : public SimpleCollectionHeaderView {
    Q_OBJECT
public:
    static constexpr int itemHeight = 25, headerHeight = 28, lineSpacing = 1, sideInset = 7;

    explicit FilterListRows(FilterListCollectionView* view);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // The colours a value row is drawn with, for its state.
    struct Look {
        QColor label;
        QColor background; // transparent: none
        int borderWidth = 0;
        double cornerRadius = 2;
    };
    static Look look(bool selected, bool focused, FilterListCollectionView::RowState state);

protected:
    void paintHeader(QPainter* painter, const QRect& rect, const QString& title) const override;

private:
    FilterListCollectionView* list_;
};

} // namespace lv
