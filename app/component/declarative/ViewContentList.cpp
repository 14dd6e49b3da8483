#include "app/component/declarative/ViewContentList.h"

#include <QAbstractListModel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace lv {

// The rows, flattened; each knows its element and index path.
class ViewContentListView::Model final : public QAbstractListModel {
public:
    explicit Model(ViewContentListView* view) : QAbstractListModel(view), view_(view) {}
    // The change runs between the two reset calls, so the view drops its old indexes and never
    // reads half-replaced rows.
    void reset(const std::function<void()>& change) {
        beginResetModel();
        change();
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat list: a valid parent is a row, and rows have no children.
        return parent.isValid() ? 0 : int(view_->paths_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        // With sections of 2 and 3 items, row 3 has the path {1, 1}: section 1, item 1.
        const IndexPath p = view_->paths_[size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole:
        case ElementRole:
            return view_->data_[size_t(p.section)].at(p.item);
        case SectionRole:
            return p.section;
        case ItemRole:
            return p.item;
        default:
            return {};
        }
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

private:
    ViewContentListView* view_;
};

ViewContentListView::ViewContentListView(double spacing, bool mouseOverRow, bool scrollable, QWidget* parent)
    : QAbstractItemView(parent), model_(new Model(this)), spacing_(spacing), mouseOverRow_(mouseOverRow),
      scrollable_(scrollable) {
    setModel(model_);
    setSelectionMode(NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setEditTriggers(NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without scrolling the view is as tall as its rows: sizeHint() reports the full height and
    // the fixed policy holds the layout to it.
    if (!scrollable) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // Without tracking, moves arrive only while a button is held, and hover would not follow the
    // pointer.
    viewport()->setMouseTracking(mouseOverRow);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

ViewContentListView::~ViewContentListView() = default;

// The order matters: paths first, then the old hover is dropped because its row number may no
// longer exist, then the rows are measured, and only then is the row under the pointer looked up.
// Empty sections add no rows.
void ViewContentListView::setData(std::vector<QVariantList> data) {
    model_->reset([&] {
        data_ = std::move(data);
        paths_.clear();
        for (int s = 0; s < int(data_.size()); ++s)
            for (int i = 0; i < int(data_[size_t(s)].size()); ++i)
                paths_.push_back({s, i});
    });
    // A hovered row that went away is forgotten; the pointer names the new one.
    hoverRow_ = -1;
    hoverItem_.reset();
    calcLayout();
    if (pointerInside_)
        updateHoverItem();
}

// Serves measuring and painting alike. The width is given so that a delegate can fit its height to
// it; the height stays 0 until paintEvent() sets the real rectangle. The hover state comes from
// hoverRow_ alone.
QStyleOptionViewItem ViewContentListView::rowOption(int row) const {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = QRect(0, 0, viewport()->width(), 0);
    option.state &= ~QStyle::State_MouseOver;
    if (row == hoverRow_)
        option.state |= QStyle::State_MouseOver;
    return option;
}

// Heights 20, 0 and 30 with spacing 4 give tops 0, 24 and 28, reaches 20, 24 and 58, and a total
// of 58, as no spacing follows the last row. Negative spacing makes rows overlap: two rows of 20
// at -1 start at 0 and 19 and total 39.
void ViewContentListView::calcLayout() {
    const int n = int(paths_.size());
    tops_.resize(size_t(n));
    heights_.resize(size_t(n));
    reach_.resize(size_t(n));
    const int spacing = qRound(spacing_);
    auto* delegate = itemDelegate();
    int y = 0, reach = 0;
    for (int r = 0; r < n; ++r) {
        const int h =
            delegate ? std::max(0, delegate->sizeHint(rowOption(r), model_->index(r, 0)).height()) : 0;
        tops_[size_t(r)] = y;
        heights_[size_t(r)] = h;
        // A running maximum, because with overlapping rows an earlier tall row may end below a
        // later one. It never falls, as the binary search in rowsMeeting() needs.
        reach = std::max(reach, y + h);
        reach_[size_t(r)] = reach;
        y += h + spacing;
    }
    totalHeight_ = n > 0 ? y - spacing : 0;
    // Remembered so that resizeEvent() measures again only when the width changes; a new height
    // affects the scroll range alone.
    measuredWidth_ = viewport()->width();
    updateGeometries();
    if (!scrollable_)
        updateGeometry();
    viewport()->update();
}

// In content coordinates, before scrolling; a row out of range gives an empty rectangle.
QRect ViewContentListView::rowRect(int row) const {
    if (row < 0 || row >= int(tops_.size()))
        return {};
    return QRect(0, tops_[size_t(row)], viewport()->width(), heights_[size_t(row)]);
}

// Covers top up to but not including bottom. With tops 0, 24 and 28 and heights 20, 0 and 30,
// asking for 22 to 30 starts the search at row 1, skips it for its zero height and returns row 2.
std::vector<int> ViewContentListView::rowsMeeting(int top, int bottom) const {
    std::vector<int> rows;
    // The first row reaching below `top` (reach never falls), up to the first row starting at `bottom`.
    const auto first = std::upper_bound(reach_.begin(), reach_.end(), top) - reach_.begin();
    const auto end = std::lower_bound(tops_.begin(), tops_.end(), bottom) - tops_.begin();
    // The reach may come from an earlier row, so each candidate's own bottom is tested too.
    for (auto r = first; r < end; ++r)
        if (heights_[size_t(r)] > 0 && tops_[size_t(r)] + heights_[size_t(r)] > top)
            rows.push_back(int(r));
    return rows;
}

int ViewContentListView::rowAtContent(QPoint content) const {
    if (content.x() < 0 || content.x() >= viewport()->width())
        return -1;
    // A band one pixel high; a point in the spacing between rows meets none and gives -1.
    const auto rows = rowsMeeting(content.y(), content.y() + 1);
    // Overlapping rows: the later one lies on top.
    return rows.empty() ? -1 : rows.back();
}

QModelIndex ViewContentListView::indexAt(const QPoint& point) const {
    const int row = rowAtContent(point + QPoint(0, verticalOffset()));
    return row < 0 ? QModelIndex() : model_->index(row, 0);
}

QRect ViewContentListView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model_)
        return {};
    return rowRect(index.row()).translated(0, -verticalOffset());
}

void ViewContentListView::scrollTo(const QModelIndex& index, ScrollHint) {
    if (!scrollable_ || !index.isValid())
        return;
    // Scrolls no further than needed. In a viewport of 100 at offset 0, a row at 150 to 179 sets
    // the bar to 80 and becomes the lowest visible row. For a row taller than the viewport the
    // smaller value is its top, so its beginning shows.
    const QRect r = rowRect(index.row());
    auto* bar = verticalScrollBar();
    if (r.top() < bar->value())
        bar->setValue(r.top());
    else if (r.bottom() >= bar->value() + viewport()->height())
        bar->setValue(std::min(r.top(), r.bottom() + 1 - viewport()->height()));
}

int ViewContentListView::verticalOffset() const {
    return scrollable_ ? verticalScrollBar()->value() : 0;
}

void ViewContentListView::updateGeometries() {
    if (scrollable_) {
        auto* bar = verticalScrollBar();
        bar->setPageStep(viewport()->height());
        bar->setSingleStep(20);
        // Content of 250 in a viewport of 100 scrolls from 0 to 150; shorter content gives the
        // range 0 to 0, which also brings the bar back to the top.
        bar->setRange(0, std::max(0, totalHeight_ - viewport()->height()));
    }
    QAbstractItemView::updateGeometries();
}

QSize ViewContentListView::sizeHint() const {
    // Unmeasured or empty: 10 high, as the column's least content height.
    const int h = std::max(10, totalHeight_) + 2 * frameWidth();
    return {QAbstractItemView::sizeHint().width(), scrollable_ ? QAbstractItemView::sizeHint().height() : h};
}

QSize ViewContentListView::minimumSizeHint() const {
    return scrollable_ ? QAbstractItemView::minimumSizeHint() : sizeHint();
}

void ViewContentListView::scrollContentsBy(int dx, int dy) {
    viewport()->scroll(dx, dy);
    // The rows move under a resting pointer and no mouse move follows, so the hover is looked up
    // again from the last point.
    if (mouseOverRow_ && pointerInside_)
        updateHoverItem();
}

void ViewContentListView::paintEvent(QPaintEvent* event) {
    auto* delegate = itemDelegate();
    if (!delegate)
        return;
    QPainter painter(viewport());
    const int offset = verticalOffset();
    const QRect area = event->rect();
    bool hoverShown = false;
    auto paintRow = [&](int r) {
        QStyleOptionViewItem option = rowOption(r);
        option.rect = rowRect(r).translated(0, -offset);
        delegate->paint(&painter, option, model_->index(r, 0));
    };
    // QRect::bottom() is the last pixel inside, hence the 1 added for the exclusive end. Rows
    // outside the exposed area are not painted.
    for (int r : rowsMeeting(offset + area.top(), offset + area.bottom() + 1)) {
        if (r == hoverRow_) {
            hoverShown = true;
            continue;
        }
        paintRow(r);
    }
    // The hovered row last: with overlapping rows its edges stay whole.
    if (hoverShown)
        paintRow(hoverRow_);
}

void ViewContentListView::resizeEvent(QResizeEvent* event) {
    QAbstractItemView::resizeEvent(event);
    if (viewport()->width() != measuredWidth_)
        calcLayout();
    else
        updateGeometries();
}

void ViewContentListView::mouseMoveEvent(QMouseEvent* event) {
    if (mouseOverRow_) {
        pointerInside_ = true;
        // Kept in viewport coordinates; the scroll offset is added at each lookup, so the point
        // stays right after scrolling.
        lastHoverPoint_ = event->position().toPoint();
        updateHoverItem();
    }
    QAbstractItemView::mouseMoveEvent(event);
}

bool ViewContentListView::viewportEvent(QEvent* event) {
    if (mouseOverRow_ && event->type() == QEvent::Leave) {
        // The last point remains stored; this flag keeps setData() and scrolling from using it
        // once the pointer has left.
        pointerInside_ = false;
        setHoverRow(-1);
    }
    return QAbstractItemView::viewportEvent(event);
}

void ViewContentListView::updateHoverItem() {
    const int row = lastHoverPoint_ ? rowAtContent(*lastHoverPoint_ + QPoint(0, verticalOffset())) : -1;
    setHoverRow(row);
}

// Takes -1 for none or a valid index into paths_. hoverRow_ and hoverItem_ change together here,
// so they name the same row.
void ViewContentListView::setHoverRow(int row) {
    if (row == hoverRow_)
        return;
    const int old = hoverRow_;
    hoverRow_ = row;
    hoverItem_ = row < 0 ? std::nullopt : std::optional<IndexPath>(paths_[size_t(row)]);
    const int offset = verticalOffset();
    // Exactly the two rows change their look; their neighbours share an edge.
    if (old >= 0)
        viewport()->update(rowRect(old).translated(0, -offset).adjusted(0, -1, 0, 1));
    if (row >= 0)
        viewport()->update(rowRect(row).translated(0, -offset).adjusted(0, -1, 0, 1));
}

// ---------------------------------------------------------------------------

ViewContentList::ViewContentList(std::vector<QVariantList> data, double spacing, bool mouseOverRow,
                                 bool scrollable, QAbstractItemDelegate* itemContent,
                                 std::function<QWidget*()> emptyContent, QWidget* parent)
    : QWidget(parent), view_(new ViewContentListView(spacing, mouseOverRow, scrollable, this)),
      makeEmpty_(std::move(emptyContent)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (itemContent) {
        // The view does not take ownership of a delegate set on it; as its child the delegate is
        // deleted with it.
        itemContent->setParent(view_);
        view_->setItemDelegate(itemContent);
    }
    // Only a scrolling list takes up spare height; the other keeps the height of its rows.
    column->addWidget(view_, scrollable ? 1 : 0);
    connect(view_, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        const auto s = index.data(ViewContentListView::SectionRole),
                   i = index.data(ViewContentListView::ItemRole);
        if (s.isValid() && i.isValid())
            emit clicked({s.toInt(), i.toInt()}, index.data(ViewContentListView::ElementRole));
    });
    // Comes last because it measures with the delegate and may add the empty view to the layout.
    update(std::move(data));
}

bool ViewContentList::isEmpty() const {
    return view_->rowCount() == 0;
}

void ViewContentList::update(std::vector<QVariantList> data) {
    view_->setData(std::move(data));
    applyEmpty();
}

void ViewContentList::applyEmpty() {
    const bool empty = isEmpty();
    // Empty: the list folds away and the empty view stands in its place.
    view_->setVisible(!empty);
    // The empty view is built when first needed and then reused. If the factory returns null,
    // nothing stands in for the list and the factory is asked again at the next empty update.
    if (empty && !empty_ && makeEmpty_) {
        empty_ = makeEmpty_();
        if (empty_)
            static_cast<QVBoxLayout*>(layout())->addWidget(empty_, 1);
    }
    if (empty_)
        empty_->setVisible(empty);
}

} // namespace lv
