#pragma once

#include "app/component/cocoa/CollectionViewKit.h"

#include <QAbstractItemView>
#include <QVariantList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace lv {

// The column of rows under a ViewContentList: rows of the delegate's height,
// `spacing` apart (negative spacing overlaps them), the row under the pointer
// painted with QStyle::State_MouseOver. No selection, no keys; a click is the
// view's clicked() signal.
class ViewContentListView : public QAbstractItemView {
    Q_OBJECT
public:
    enum Role { ElementRole = Qt::UserRole + 1, SectionRole, ItemRole };

    ViewContentListView(double spacing, bool mouseOverRow, bool scrollable, QWidget* parent = nullptr);
    ~ViewContentListView() override;

    // Replaces every row and measures them again.
    void setData(std::vector<QVariantList> data);
    const std::vector<QVariantList>& data() const { return data_; }
    int rowCount() const { return int(tops_.size()); }

    std::optional<IndexPath> hoverItem() const { return hoverItem_; }
    // A row's place in the content, from the top of the first row.
    QRect rowRect(int row) const;
    int totalHeight() const { return totalHeight_; }
    // Rows meeting the content span [top, bottom), in order: a tall row whose top
    // has scrolled away still counts.
    std::vector<int> rowsMeeting(int top, int bottom) const;
    // Measures the rows again (the delegate's heights changed).
    void calcLayout();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QModelIndex indexAt(const QPoint& point) const override;
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

protected:
    QModelIndex moveCursor(CursorAction, Qt::KeyboardModifiers) override { return {}; }
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect&, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection&) const override { return {}; }
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    class Model;
    int rowAtContent(QPoint content) const;
    void updateHoverItem();
    void setHoverRow(int row);
    QStyleOptionViewItem rowOption(int row) const;

    Model* model_;
    std::vector<QVariantList> data_;
    std::vector<IndexPath> paths_;            // flat row -> index path
    std::vector<int> tops_, heights_, reach_; // reach: the lowest bottom of rows 0..i
    int totalHeight_ = 0;
    double spacing_;
    bool mouseOverRow_;
    bool scrollable_;
    int measuredWidth_ = -1;
    std::optional<IndexPath> hoverItem_;
    int hoverRow_ = -1;
    std::optional<QPoint> lastHoverPoint_; // viewport coordinates
    bool pointerInside_ = false;
};

// A list of rows in sections, built by the caller's delegate (the row builder),
// with an empty view in its place while no section holds a row. Only the data
// changes after construction.
class ViewContentList : public QWidget {
    Q_OBJECT
public:
    ViewContentList(std::vector<QVariantList> data, double spacing, bool mouseOverRow, bool scrollable,
                    QAbstractItemDelegate* itemContent, std::function<QWidget*()> emptyContent,
                    QWidget* parent = nullptr);

    void update(std::vector<QVariantList> data);
    bool isEmpty() const;
    int rowCount() const { return view_->rowCount(); }
    ViewContentListView* view() const { return view_; }
    // Built the first time the list is empty; null before.
    QWidget* emptyContent() const { return empty_; }

signals:
    void clicked(IndexPath path, const QVariant& element);

private:
    void applyEmpty();
    ViewContentListView* view_;
    std::function<QWidget*()> makeEmpty_;
    QWidget* empty_ = nullptr;
};

} // namespace lv
