#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>

#include <compare>
#include <optional>
#include <vector>

namespace lv {

struct IndexPath {
    int section = 0;
    int item = 0;
    auto operator<=>(const IndexPath&) const = default;
};

// One section of a collection: identified by id, its items identified by value.
struct CollectionSection {
    QString id;
    QStringList values;
    QString title;
    bool operator==(const CollectionSection& o) const { return id == o.id && values == o.values; }
};

// The model of a sectioned list: each section is a header row (never
// selectable) followed by its values. Index paths and rows map here only.
class DiffingCollectionViewDataSource : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IsHeaderRole = Qt::UserRole + 1, SectionRole, ItemRole, ValueRole };

    // Installs itself as the view's model; the view is held weakly.
    explicit DiffingCollectionViewDataSource(QAbstractItemView* collectionView, QObject* parent = nullptr);

    // Applies the difference as row removals, moves and insertions, then selects
    // again the values that were selected in sections that still exist.
    void update(std::vector<CollectionSection> sections);
    const std::vector<CollectionSection>& sections() const { return sections_; }

    const CollectionSection* getSafeSection(int section, std::optional<int> itemIndex = std::nullopt) const;
    std::optional<QString> getSafeValue(IndexPath path) const;

    int numberOfSections() const { return int(sections_.size()); }
    int numberOfItems(int section) const;
    int headerRow(int section) const;
    QModelIndex indexFor(IndexPath path) const;
    std::optional<IndexPath> pathFor(const QModelIndex& index) const; // none for headers

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

protected:
    // Display of a value and of a header; subclasses show their own.
    virtual QVariant valueData(IndexPath path, const QString& value, int role) const;
    virtual QVariant sectionHeaderData(int section, int role) const;

private:
    struct Located {
        int section;
        int item; // -1: the header
    };
    Located locate(int row) const;
    void rebuildStarts();

    QPointer<QAbstractItemView> collectionView_;
    std::vector<CollectionSection> sections_;
    std::vector<int> starts_; // flat row of each section's header
};

// A QListView over a DiffingCollectionViewDataSource with Shift-click ranges
// from a remembered anchor, and arrow keys that wrap across sections.
class LvCollectionView : public QListView {
    Q_OBJECT
public:
    explicit LvCollectionView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    DiffingCollectionViewDataSource* dataSource() const;

    std::optional<IndexPath> clickAnchor() const { return clickAnchor_; }
    std::vector<IndexPath> selectionIndexPaths() const;
    void setSelectionIndexPaths(const std::vector<IndexPath>& paths);

    void selectPreviousItem();
    void selectNextItem();
    // Scrolls the item into view; under a pinned header it comes to lie just below it.
    void scrollSelectionToVisible(IndexPath path);

    // The title of the section at the top stays in view while the list
    // scrolls, pushed out by the next one; it selects nothing. Pinned titles
    // need scrolling by pixels, which this turns on.
    void setSectionHeadersPinToVisibleBounds(bool pinned);
    bool sectionHeadersPinToVisibleBounds() const { return pinHeaders_; }
    // The section whose title is pinned now (none while its own row shows it
    // in place), and where it is painted, in viewport coordinates.
    std::optional<int> pinnedSection() const;
    QRect pinnedHeaderRect() const;
    // What shows behind a pinned title: the viewport's own colour unless set.
    void setPinnedHeaderBackground(const QColor& color);
    // Under a pinned title, its header row: what lies beneath is out of reach.
    QModelIndex indexAt(const QPoint& point) const override;

    // Row heights: headers and items; a list without headers gives 0.
    void setItemHeight(int height);
    void setHeaderHeight(int height);
    int itemHeight() const { return itemHeight_; }
    int headerHeight() const { return headerHeight_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

private:
    struct PinnedHeader {
        int section = 0;
        QRect rect;
    };
    // The pinned title, looked up once for all that one paint or move asks.
    std::optional<PinnedHeader> pinnedHeader() const;
    std::optional<PinnedHeader> findPinnedHeader() const;
    bool inPinnedHeader(const QPoint& pos) const;
    std::optional<IndexPath> currentForKeys() const;
    std::optional<IndexPath> itemAt(const QPoint& pos) const;
    void watchSelection();

    std::optional<IndexPath> clickAnchor_;
    int itemHeight_ = 25;
    int headerHeight_ = 22;
    bool pinHeaders_ = false;
    bool pressedPinnedHeader_ = false;
    QColor pinnedBackground_;
    bool pinnedScoped_ = false;                       // inside a paint or a move
    mutable std::optional<std::optional<PinnedHeader>> pinnedCache_; // set once looked up there
};

// Section header rows: a background with the centred title.
class SimpleCollectionHeaderView : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit SimpleCollectionHeaderView(LvCollectionView* view);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setBackgroundColor(const QColor& color) { background_ = color; }

protected:
    virtual void paintHeader(QPainter* painter, const QRect& rect, const QString& title) const;
    QColor background_ = Qt::transparent;
    QPointer<LvCollectionView> view_;
};

// The header of lists inside popovers: medium 12 pt title in the tertiary colour.
class PopoverCollectionHeaderView : public SimpleCollectionHeaderView {
    Q_OBJECT
public:
    using SimpleCollectionHeaderView::SimpleCollectionHeaderView;

protected:
    void paintHeader(QPainter* painter, const QRect& rect, const QString& title) const override;
};

} // namespace lv
