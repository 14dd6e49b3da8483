/*
 * Draws a table of items under a header of its own and turns clicks, keys, drags and menu requests
 * into signals, menus and drag images. Rows and cells come from the ItemTableDataSource passed to
 * setDataSource. A header click sorts nothing here: it rewrites the sort descriptors and emits
 * sortDescriptorsChanged. Columns are looked up by string key, because the user can move them.
 * Selection changes that arrive while the source is updating are held until flushSelectionChange
 * is called. Changed ratings are timed by item id, and a timer repaints the viewport until the
 * last one has run out.
 */
#include "app/window/library/itemview/table/ItemTableView.h"

#include "app/themes/LvTheme.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/Alerts.h"
#include "app/util/AppLog.h"
#include "app/window/library/itemview/table/ItemTableCellDelegate.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/records/DbItemAttributes.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/LocalizedCompare.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDrag>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace lv {

namespace {

constexpr int headerHeight = 31;
// Applied twice: as the header's minimum section size and again in makeColumn. It is one more than
// the default width of the icon columns (32), so those end up 33 wide.
constexpr int minimumColumnWidth = 33;

} // namespace

// ---- header

HeaderView::HeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setFixedHeight(headerHeight);
    // A header created by hand is not clickable by default, and without this sectionClicked would
    // not reach clickColumnHeader.
    setSectionsClickable(true);
    // Once a section is dragged, its visual position differs from its column in the model. Code
    // that needs the order on screen has to go through visualIndex or logicalIndex, as
    // visualColumnKeys does.
    setSectionsMovable(true);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setMinimumSectionSize(minimumColumnWidth);
}

// Renders the SVG once and keeps it for the last tint asked for; another tint renders it again.
// The reference is to a static pixmap that the next call with a different tint replaces, so draw
// from it at once. As a QPixmap it belongs to the GUI thread.
const QPixmap& HeaderCell::headerIconSheet(const QColor& tint) {
    static QPixmap sheet;
    static QRgb made = 0;
    static bool built = false;
    if (!built || made != tint.rgba()) {
        QSvgRenderer renderer(QStringLiteral(":/lv/images/table_header.svg"));
        sheet = QPixmap(192, 64);
        // At ratio 2 the 192 by 64 pixels are painted as 96 by 32 units. Each of the three icons
        // therefore takes 64 pixels of the sheet, which is the step draw uses for its source
        // rectangle.
        sheet.setDevicePixelRatio(2.0);
        sheet.fill(Qt::transparent);
        QPainter p(&sheet);
        renderer.render(&p, QRectF(0, 0, 96, 32));
        // SourceAtop keeps the alpha already in the sheet, so the fill colours only the icon
        // shapes and the space around them stays transparent.
        p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        p.fillRect(QRectF(0, 0, 96, 32), tint);
        made = tint.rgba();
        built = true;
    }
    return sheet;
}

// Paints one header cell from its arguments alone, without asking a view. A pressed cell gets a
// grey wash and full-height lines on both sides. Otherwise the line at the right is 16 shorter
// than the cell: in a cell 31 high starting at 0, the centre is 15, h is 15 and the line runs from
// 8 to 22. The last column and a column without a key get no line at the right.
void HeaderCell::draw(QPainter* painter, const QRect& rect, const QString& key, const QString& title,
                      bool pressed, bool lastColumn, std::optional<Qt::SortOrder> sortOrder, const QColor& fg,
                      const QColor& grid, const QFont& font) {
    int h = rect.height();
    if (pressed)
        painter->fillRect(rect, QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.1f));
    else
        h = rect.height() - 16;
    const int top = rect.center().y() - h / 2;
    if (!lastColumn && !key.isEmpty())
        painter->fillRect(QRect(rect.right(), top, 1, h), grid);
    if (pressed)
        painter->fillRect(QRect(rect.left() - 1, top, 1, h), grid);
    const QRect interior(rect.left(), rect.center().y() - 7, rect.width(), 15);
    // The number is the icon's place in the sheet, so the order here must match the order of the
    // drawings in the SVG.
    const int icon = key == QLatin1String("notes")    ? 0
                     : key == QLatin1String("marked") ? 1
                     : key == QLatin1String("assets") ? 2
                                                      : -1;
    if (icon >= 0) {
        // The target is in logical units and the source in the sheet's own pixels: 64 pixels shown
        // at 16 units stay sharp on screens of up to four times the density.
        const QRect target(interior.center().x() - 7, interior.center().y() - 7, 16, 16);
        painter->drawPixmap(target, headerIconSheet(fg), QRect(icon * 64, 0, 64, 64));
    }
    QRect text = interior.adjusted(8, 0, 0, 0);
    // The arrow is 8 wide and starts 12 before the right edge, so it ends 4 short of it. The text
    // is then cut by 16, which leaves 4 between title and arrow; the cut has to come before the
    // title is elided to the remaining width.
    if (sortOrder) {
        // The sort indicator at the right end.
        const int x = text.right() - 12;
        const int y = text.center().y();
        QPolygon arrow;
        if (*sortOrder == Qt::AscendingOrder)
            arrow << QPoint(x, y + 2) << QPoint(x + 8, y + 2) << QPoint(x + 4, y - 3);
        else
            arrow << QPoint(x, y - 2) << QPoint(x + 8, y - 2) << QPoint(x + 4, y + 3);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fg);
        painter->drawPolygon(arrow);
        painter->restore();
        text.setRight(text.right() - 16);
    }
    if (!title.isEmpty()) {
        painter->setFont(font);
        painter->setPen(fg);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetrics(font).elidedText(title, Qt::ElideRight, text.width()));
    }
}

void HeaderView::paintEvent(QPaintEvent* event) {
    {
        // This painter lives in a block of its own so that it has ended before the base class
        // opens another on the same viewport; Qt allows one active painter per widget. The
        // background goes first, since the sections are painted over it.
        QPainter painter(viewport());
        const LvThemes::LibraryWindow colours = theme().library();
        painter.fillRect(event->rect(), colours.table.headerBg.isValid() ? colours.table.headerBg
                                                                         : palette().color(QPalette::Button));
    }
    QHeaderView::paintEvent(event);
    QPainter painter(viewport());
    const auto* table = qobject_cast<const ItemTableView*>(parentWidget());
    const QColor grid = table ? table->gridColor() : palette().color(QPalette::Mid);
    // Drawn after the sections so that they do not cover it: a line one pixel high along the
    // bottom, also past the last column.
    painter.fillRect(QRect(event->rect().x(), height() - 1, event->rect().width(), 1), grid);
}

// Replaces the style's drawing of a section completely. Until the table has a data source nothing
// is painted, as key and title both come from there.
void HeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    const auto* table = qobject_cast<const ItemTableView*>(parentWidget());
    if (!table || !table->dataSource())
        return;
    const ItemTableDataSource* source = table->dataSource();
    const QString key = source->columnKey(logicalIndex);
    std::optional<Qt::SortOrder> order;
    const SortDescriptors& sort = table->sortDescriptors();
    // Only the first descriptor shows an arrow; the further ones take part in the sort without a
    // sign in the header.
    if (!sort.isEmpty() && sort.first().key == key)
        order = sort.first().ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
    // The pressed look is worked out from the mouse at paint time and not stored, so it holds only
    // while the left button is down with the cursor inside this section.
    const bool pressed = QApplication::mouseButtons() & Qt::LeftButton &&
                         rect.contains(mapFromGlobal(QCursor::pos())) && underMouse();
    // Compared by visual position, because the rightmost section need not be the model's last
    // column.
    const bool last = visualIndex(logicalIndex) == count() - 1;
    const QString title = source->headerData(logicalIndex, Qt::Horizontal, Qt::DisplayRole).toString();
    QFont font = this->font();
    font.setPixelSize(12);
    HeaderCell::draw(painter, rect, key, title, pressed, last, order, theme().library().table.headerFg,
                     table->gridColor(), font);
}

// Builds a new menu at each call, with a checkable entry per attribute, ticked when the table has
// that column. Choosing an entry only emits toggleColumn with its key; adding or removing the
// column is left to whoever is connected. The menu is a child of the header, so a caller that
// shows it must also see to its deletion. Null without a data source.
QMenu* HeaderView::columnMenu() {
    auto* table = qobject_cast<ItemTableView*>(parentWidget());
    if (!table || !table->dataSource())
        return nullptr;
    const QStringList shown = table->dataSource()->columnKeys();
    // Stays empty without a store or when the statistics name no dominant type; otherwise the
    // first dominant type decides how the attributes are named in the menu.
    std::optional<DbItemDocType> docType;
    if (const auto store = table->dataSource()->store()) {
        const auto statistics = store->statistics().snapshot();
        if (!statistics->dominantDocType.isEmpty())
            docType = statistics->dominantDocType.first();
    }
    struct Entry {
        QString key;
        QString title;
    };
    QList<Entry> entries;
    for (const DbDocKeyConst& key : DbItemAttributes::all()) {
        // The title is left out, so this menu cannot switch its column off. The drag image depends
        // on that column being there.
        if (key == DbDocKeyConst::itemTitle)
            continue;
        entries.append({key.rawValue, DbItemAttributes::attrName(key, docType)});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return localizedStandardCompare(a.title, b.title) < 0;
    });
    auto* menu = new QMenu(this);
    for (const Entry& entry : entries) {
        QAction* action = menu->addAction(entry.title);
        action->setCheckable(true);
        action->setChecked(shown.contains(entry.key));
        action->setData(entry.key);
        connect(action, &QAction::triggered, table,
                [table, key = entry.key] { emit table->toggleColumn(key); });
    }
    return menu;
}

void HeaderView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = columnMenu();
    if (!menu)
        return;
    // Popup returns at once, so the menu cannot be deleted here. Without this attribute each right
    // click would leave another menu behind as a child of the header.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- table

const QHash<QString, double>& ItemTableView::defaultColumnWidths() {
    static const QHash<QString, double> widths{
        {"marked", 32}, {"assets", 32}, {"notes", 32},    {"rating", 86}, {"tags", 60},
        {"date", 60},   {"title", 300}, {"au0", 160},     {"au1", 160},   {"au2", 160},
        {"au3", 160},   {"au4", 160},   {"subtitle", 160}};
    return widths;
}

// The columns a header click may sort by; clickColumnHeader ignores a click on any other key.
const QSet<QString>& ItemTableView::sortableColumnKeys() {
    static const QSet<QString> keys{
        "doctype", "rating", "marked",  "tags",     "group",    "assets",    "notes",  "au0",
        "au1",     "au2",    "au3",     "au4",      "title",    "subtitle",  "openat", "importat",
        "_mtime",  "series", "volume",  "edition",  "place",    "distr",     "date",   "page",
        "isbn",    "medium", "lang",    "duration", "history",  "container", "event",  "doi",
        "issn",    "genre",  "section", "no",       "sssn",     "issue",     "jrnl",   "cntry",
        "assgn",   "auth",   "appno",   "status",   "filedate", "source"};
    return keys;
}

// The same three keys for which HeaderCell::draw has an icon.
const QSet<QString>& ItemTableView::iconColumnKeys() {
    static const QSet<QString> keys{"marked", "assets", "notes"};
    return keys;
}

ItemTableView::ItemTableView(QWidget* parent) : QTableView(parent) {
    defaultFont_ = font();
    defaultFont_.setPixelSize(12);
    boldFont_ = defaultFont_;
    boldFont_.setBold(true);
    // Must come before the connect to sectionClicked below, which would otherwise be made to the
    // default header that this call replaces.
    setHorizontalHeader(new HeaderView(this));
    // The row header is hidden but still holds the row height: setRowHeight and rowHeight go
    // through its default section size, and Fixed keeps all rows equal, which the grid lines and
    // the page keys count on.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(8);
    verticalHeader()->setDefaultSectionSize(24);
    // The built-in grid draws both directions or none, so it is switched off and paintEvent draws
    // the lines setGridLines asks for.
    setShowGrid(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setWordWrap(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setAlternatingRowColors(true);
    setTabKeyNavigation(false);
    horizontalHeader()->setStretchLastSection(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &ItemTableView::clickColumnHeader);
    delegate_ = new ItemTableCellDelegate(this);
    setItemDelegate(delegate_);
    animationTimer_ = new QTimer(this);
    animationTimer_->setInterval(16);
    // Runs about 60 times a second while ratings animate. Entries past their time are removed
    // first and the viewport is updated even on the tick that stops the timer, so that the last
    // frame shows the finished state.
    connect(animationTimer_, &QTimer::timeout, this, [this] {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (auto it = ratingAnimations_.begin(); it != ratingAnimations_.end();) {
            if (now - it.value() >= ratingAnimationMS_)
                it = ratingAnimations_.erase(it);
            else
                ++it;
        }
        if (ratingAnimations_.isEmpty())
            animationTimer_->stop();
        viewport()->update();
    });
    useUITheme<LvTheme>(this, [](ItemTableView* self, const LvTheme&) { self->applyTheme(); });
    // An invalid row colour means applyTheme has not run yet. Then it is called here, so that the
    // view does not start without colours.
    if (!defaultRowBg_.isValid())
        applyTheme();
}

ItemTableView::~ItemTableView() = default;

// Copies the theme's table colours into the view and its palette. It also runs when the alternate
// row colour changes, since that one reaches the rows through the palette's AlternateBase. The
// selected rows are read before the repaint and selected again at the end.
void ItemTableView::applyTheme() {
    const LvThemes::LibraryWindow colours = theme().library();
    defaultGridColor_ = colours.table.borderColor;
    defaultRowBg_ = colours.table.bg;
    defaultAltRowBg_ = colours.table.bgAlt;
    const QList<QColor> rows = rowBackgroundColors();
    QPalette p = palette();
    p.setColor(QPalette::Base, rows.value(0));
    p.setColor(QPalette::AlternateBase, rows.value(1));
    p.setColor(QPalette::Text, colours.table.fg);
    setPalette(p);
    const QList<int> selected = selectedRowList();
    viewport()->update();
    horizontalHeader()->viewport()->update();
    if (!selected.isEmpty())
        selectRows(selected);
}

void ItemTableView::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
}

void ItemTableView::setDataSource(ItemTableDataSource* dataSource) {
    if (dataSource_ == dataSource)
        return;
    dataSource_ = dataSource;
    // The call makes a new selection model and hands it to setSelectionModel, so the connection to
    // selectionChanged has to follow it; made earlier, it would be to the previous selection
    // model.
    setModel(dataSource);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ItemTableView::selectionChangedByModel);
    connect(dataSource, &QAbstractItemModel::dataChanged, this, &ItemTableView::dataChangedByModel);
}

// Gives both headers an empty selection model of their own, so they do not follow the table's
// selection. The base call comes first: it puts the headers on the new model, which leaves the old
// private one unused when it is deleted.
void ItemTableView::setSelectionModel(QItemSelectionModel* selectionModel) {
    QTableView::setSelectionModel(selectionModel);
    if (!model() || selectionModel->model() != model())
        return;
    delete headerSelection_.data();
    headerSelection_ = new QItemSelectionModel(model(), this);
    horizontalHeader()->setSelectionModel(headerSelection_);
    verticalHeader()->setSelectionModel(headerSelection_);
}

bool ItemTableView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // A new current row asks whether to start editing, which builds a style
    // option and the cell's rectangle at every click; nothing is edited in
    // place here, so only a lasting editor could take it.
    if (trigger == CurrentChanged && !event && editTriggers() == NoEditTriggers &&
        !isPersistentEditorOpen(index))
        return false;
    return QTableView::edit(index, trigger, event);
}

void ItemTableView::selectionChangedByModel() {
    // Row signals of an update change the selection row by row: one report at its end.
    if (dataSource_ && dataSource_->isUpdating()) {
        selectionPending_ = true;
        return;
    }
    selectionPending_ = false;
    emit selectionDidChange();
}

// Sends the report that selectionChangedByModel held back, one signal however many changes came
// in. It has to be called once the update has ended. The flag is cleared before the signal, so a
// slot that calls this again finds nothing pending.
void ItemTableView::flushSelectionChange() {
    if (!selectionPending_)
        return;
    selectionPending_ = false;
    emit selectionDidChange();
}

// Starts the rating animation for the rows a single-row reload touched; changes of other kinds are
// left to the base view. Start times are kept by item id and not by row, so an animation stays
// with its item when rows move, and a second change starts it over.
void ItemTableView::dataChangedByModel(const QModelIndex& topLeft, const QModelIndex& bottomRight) {
    if (!dataSource_ || !dataSource_->isReloadingRow())
        return;
    const int rating = dataSource_->columnOf(QStringLiteral("rating"));
    if (rating < topLeft.column() || rating > bottomRight.column() || rating < 0)
        return;
    // Only rows on screen animate; one scrolled in later paints at once.
    const int first = rowAt(0);
    // rowAt gives -1 when the rows end above the bottom of the viewport; then there is no lower
    // limit to check.
    const int last = rowAt(viewport()->height() - 1);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        if (row < first || (last >= 0 && row > last))
            continue;
        ratingAnimations_.insert(dataSource_->itemListDisplay().value(row), now);
    }
    if (!ratingAnimations_.isEmpty() && !animationTimer_->isActive())
        animationTimer_->start();
}

// How far the item's rating animation has run, from 0 to 1; an item without one counts as
// finished. The clamp covers a paint after the end but before the timer removes the entry, and a
// system clock set back.
double ItemTableView::ratingProgress(const QString& itemId) const {
    if (ratingAnimations_.isEmpty())
        return 1.0;
    const auto found = ratingAnimations_.constFind(itemId);
    if (found == ratingAnimations_.cend())
        return 1.0;
    return std::clamp(double(QDateTime::currentMSecsSinceEpoch() - *found) / ratingAnimationMS_, 0.0, 1.0);
}

// The column is appended first, because the header has no section to size until the model has the
// column. A width below 33 asks for the default: "marked" with width 0 takes 32 and is then raised
// to 33, while "title" takes 300.
void ItemTableView::makeColumn(const QString& key, const QString& title, double width) {
    if (!dataSource_)
        return;
    dataSource_->appendColumn(key, title);
    const int column = dataSource_->columnCount() - 1;
    const double w = width < minimumColumnWidth ? defaultColumnWidths().value(key, 100) : width;
    horizontalHeader()->setSectionResizeMode(column, QHeaderView::Interactive);
    horizontalHeader()->resizeSection(column, std::max(minimumColumnWidth, int(w)));
}

// The keys from left to right as shown, which after a move differ from the data source's own
// order.
QStringList ItemTableView::visualColumnKeys() const {
    QStringList keys;
    if (!dataSource_)
        return keys;
    const QHeaderView* header = horizontalHeader();
    for (int v = 0; v < header->count(); ++v)
        keys.append(dataSource_->columnKey(header->logicalIndex(v)));
    return keys;
}

int ItemTableView::columnOfKey(const QString& key) const {
    return dataSource_ ? dataSource_->columnOf(key) : -1;
}

// Stores the order, repaints the arrow and tells listeners; the rows are not touched here. Setting
// equal descriptors does nothing, so a listener may set the same ones back without starting a
// loop.
void ItemTableView::setSortDescriptors(const SortDescriptors& descriptors) {
    if (descriptors == sortDescriptors_)
        return;
    sortDescriptors_ = descriptors;
    horizontalHeader()->viewport()->update();
    emit sortDescriptorsChanged();
}

// A click on the leading column turns its direction; a click on another puts it in front,
// ascending, and the earlier keys stay behind it as tie-breakers. From title ascending, date
// descending, a click on date gives date ascending, title ascending, and a second click date
// descending, title ascending. The old entry is removed first so that no key appears twice.
void ItemTableView::clickColumnHeader(int logicalIndex) {
    if (!dataSource_)
        return;
    const QString key = dataSource_->columnKey(logicalIndex);
    if (!sortableColumnKeys().contains(key))
        return;
    SortDescriptors next = sortDescriptors_;
    if (!next.isEmpty() && next.first().key == key) {
        next.first().ascending = !next.first().ascending;
    } else {
        next.erase(
            std::remove_if(next.begin(), next.end(), [&](const SortDescriptor& d) { return d.key == key; }),
            next.end());
        next.prepend({key, true});
    }
    setSortDescriptors(next);
}

// The current row if it is selected, otherwise the lowest selected row on screen (the highest
// index), or -1 without a selection.
int ItemTableView::selectedRow() const {
    if (!selectionModel())
        return -1;
    const QModelIndex current = selectionModel()->currentIndex();
    if (current.isValid() && selectionModel()->isRowSelected(current.row(), {}))
        return current.row();
    const QList<int> rows = selectedRowList();
    return rows.isEmpty() ? -1 : rows.last();
}

// Ranges come in any order and may cover a row more than once, so the rows are sorted and made
// unique. Callers rely on the ascending order: menuForEvent searches the list by halves.
QList<int> ItemTableView::selectedRowList() const {
    QList<int> rows;
    if (!selectionModel())
        return rows;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        for (int r = range.top(); r <= range.bottom(); ++r)
            rows.append(r);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// Replaces the selection with the given rows, in any order and with repeats allowed; an empty list
// clears it. Neighbouring rows are joined into one range to keep the selection small: 7, 3, 4, 4,
// 5 sorts to 3, 4, 4, 5, 7 and gives the ranges 3 to 5 and 7.
void ItemTableView::selectRows(const QList<int>& wanted) {
    if (!selectionModel() || !model())
        return;
    QList<int> rows = wanted;
    std::sort(rows.begin(), rows.end());
    QItemSelection selection;
    const int lastColumn = std::max(0, model()->columnCount() - 1);
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype j = i;
        while (j + 1 < rows.size() && rows[j + 1] <= rows[j] + 1)
            ++j;
        selection.select(model()->index(rows[i], 0), model()->index(rows[j], lastColumn));
        i = j + 1;
    }
    // The current row follows, without a selection change of its own, so that
    // the keys move from the row selected last.
    if (!rows.isEmpty() &&
        !(selectionModel()->currentIndex().isValid() &&
          std::binary_search(rows.cbegin(), rows.cend(), selectionModel()->currentIndex().row())))
        selectionModel()->setCurrentIndex(model()->index(rows.last(), 0), QItemSelectionModel::NoUpdate);
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ItemTableView::scrollRowToVisible(int row) {
    if (model() && row >= 0 && row < model()->rowCount())
        scrollTo(model()->index(row, 0), QAbstractItemView::EnsureVisible);
}

// The base class would also scroll sideways to the index's column. The horizontal position is put
// back, so that moving through the rows or showing one does not shift the columns.
void ItemTableView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    const int x = horizontalScrollBar()->value();
    QTableView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(x);
}

QPoint ItemTableView::scrollOrigin() const {
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

// Takes a value from scrollOrigin. Both are in pixels, as both directions scroll per pixel, and
// the scroll bars limit values beyond their range.
void ItemTableView::scrollToOrigin(const QPoint& origin) {
    horizontalScrollBar()->setValue(origin.x());
    verticalScrollBar()->setValue(origin.y());
}

void ItemTableView::setBorderColor(const std::optional<QColor>& color) {
    if (color == borderColor_)
        return;
    borderColor_ = color;
    viewport()->update();
    horizontalHeader()->viewport()->update();
}

void ItemTableView::setAlternateRowColor(const std::optional<QColor>& color) {
    if (color == alternateRowColor_)
        return;
    alternateRowColor_ = color;
    applyTheme();
}

// The colours of even and odd rows. A colour set with setAlternateRowColor wins over the theme's
// and survives a theme change; setting none brings the theme's back.
QList<QColor> ItemTableView::rowBackgroundColors() const {
    return {defaultRowBg_, alternateRowColor_ ? *alternateRowColor_ : defaultAltRowBg_};
}

void ItemTableView::setGridLines(bool horizontal, bool vertical) {
    // Bit 2 stands for the lines between rows and bit 1 for those between columns; with 0
    // paintEvent skips the grid.
    gridMask_ = (horizontal ? 2 : 0) | (vertical ? 1 : 0);
    viewport()->update();
}

void ItemTableView::setRowFontSize(double size) {
    // Fractions are cut off, so 12.7 becomes 12. The bold font is derived anew from the normal one
    // to keep both the same size. The row height does not follow and is set separately.
    defaultFont_.setPixelSize(int(size));
    boldFont_ = defaultFont_;
    boldFont_.setBold(true);
    viewport()->update();
}

void ItemTableView::setRowHeight(int height) {
    verticalHeader()->setDefaultSectionSize(height);
    viewport()->update();
}

int ItemTableView::rowHeight() const {
    return verticalHeader()->defaultSectionSize();
}

void ItemTableView::paintEvent(QPaintEvent* event) {
    // The base class paints first and ends its painter, then the grid lines go on top of the
    // cells.
    QTableView::paintEvent(event);
    // Reported once in the life of the view, at the first paint that has rows; painting an empty
    // table does not count.
    if (!rowsPainted_ && model() && model()->rowCount() > 0) {
        rowsPainted_ = true;
        AppLog::info(QStringLiteral("Item table painted its first rows (%1 rows).").arg(model()->rowCount()));
        AppHooks::firstRowsPainted();
        emit firstRowsPainted();
    }
    if (gridMask_ == 0 || !model())
        return;
    QPainter painter(viewport());
    painter.setPen(QPen(gridColor(), 0));
    const QRect area = event->rect();
    if (gridMask_ & 2) {
        const int first = std::max(0, rowAt(area.top()));
        int last = rowAt(area.bottom());
        if (last < 0)
            last = model()->rowCount() - 1;
        for (int row = first; row <= last; ++row) {
            // The line takes the last pixel of the row: with rows of 24 and no scrolling, row 2
            // starts at 48 and its line is at 71.
            const int y = rowViewportPosition(row) + rowHeight() - 1;
            painter.drawLine(area.left(), y, area.right(), y);
        }
    }
    if (gridMask_ & 1) {
        const QHeaderView* header = horizontalHeader();
        for (int v = 0; v < header->count(); ++v) {
            const int logical = header->logicalIndex(v);
            if (header->isSectionHidden(logical))
                continue;
            const int x = columnViewportPosition(logical) + columnWidth(logical) - 1;
            if (x >= area.left() && x <= area.right())
                painter.drawLine(x, area.top(), x, area.bottom());
        }
    }
}

QModelIndex ItemTableView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    // Page keys move by the rows one page shows (the hidden row header makes
    // the table's own step run to the last row).
    if ((cursorAction == MovePageDown || cursorAction == MovePageUp) && model() && model()->rowCount() > 0) {
        // One row less than fits, so that a row of the old page stays in sight: 480 high with rows
        // of 24 holds 20 and moves by 19. The inner maximum avoids a division by zero, the outer
        // one makes a page at least one row.
        const int page = std::max(1, viewport()->height() / std::max(1, rowHeight()) - 1);
        const int current = std::max(0, currentIndex().row());
        const int row =
            std::clamp(current + (cursorAction == MovePageDown ? page : -page), 0, model()->rowCount() - 1);
        return model()->index(row, std::max(0, currentIndex().column()));
    }
    return QTableView::moveCursor(cursorAction, modifiers);
}

void ItemTableView::mousePressEvent(QMouseEvent* event) {
    // A right press opens the menu for the rows under it; it never selects.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    // Kept in viewport coordinates for startDrag, which needs the place of the press to put the
    // drag image under the cursor.
    pressPos_ = event->position().toPoint();
    QTableView::mousePressEvent(event);
}

// The menu works on the whole selection when the row under the pointer is part of it, otherwise on
// that row alone, and the selection stays as it is. The result is the view's shared rowMenu_,
// prepared anew for these rows at each call, so the caller must not delete it. Null below the last
// row or when no menu is set.
QMenu* ItemTableView::menuForEvent(const QPoint& viewportPos) {
    const int row = rowAt(viewportPos.y());
    if (row < 0 || !model() || row >= model()->rowCount())
        return nullptr;
    const QList<int> selected = selectedRowList();
    const QList<int> rows =
        std::binary_search(selected.cbegin(), selected.cend(), row) ? selected : QList<int>{row};
    if (rows.isEmpty() || !rowMenu_)
        return nullptr;
    if (prepareContextMenu_)
        prepareContextMenu_(rowMenu_, rows, row);
    return rowMenu_;
}

void ItemTableView::contextMenuEvent(QContextMenuEvent* event) {
    // A mouse's request comes through the viewport, in its coordinates; only
    // the keyboard's comes to the view itself.
    const QPoint pos = event->reason() == QContextMenuEvent::Keyboard
                           ? viewport()->mapFrom(this, event->pos())
                           : event->pos();
    if (QMenu* menu = menuForEvent(pos))
        menu->popup(event->globalPos());
}

// The tip for a position in the viewport: the tag's name over a tag dot, or the full text of a
// cell whose text is too wide for it. The width is measured in the bold font for bold cells, as
// the normal one would miss some cut texts. Empty means no tip.
QString ItemTableView::toolTipAt(const QPoint& pos) const {
    if (!dataSource_)
        return {};
    const int row = rowAt(pos.y());
    const int column = columnAt(pos.x());
    if (row < 0 || column < 0)
        return {};
    const ItemTableCell cell = dataSource_->cellView(column, row);
    const QRect rect = visualRect(model()->index(row, column));
    const double fontSize = defaultFont_.pixelSize();
    if (cell.kind == ItemTableCell::Kind::tags) {
        const QList<QRect> dots = ItemTableCellDelegate::tagDotRects(rect, int(cell.tags->size()), fontSize);
        // Later dots lie on top of earlier ones.
        for (qsizetype i = dots.size() - 1; i >= 0; --i) {
            if (dots[i].contains(pos))
                return cell.tags->at(i).name;
        }
        return {};
    }
    if (cell.kind == ItemTableCell::Kind::text) {
        const QFontMetrics metrics(cell.bold ? boldFont_ : defaultFont_);
        if (metrics.horizontalAdvance(cell.text) > ItemTableCellDelegate::textRect(rect).width())
            return cell.text;
    }
    return {};
}

bool ItemTableView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = toolTipAt(help->pos());
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        // Handled here in both cases; passing the event on would let the base class ask the
        // delegate for a tip as well.
        return true;
    }
    return QTableView::viewportEvent(event);
}

// The frame of the drag image in viewport coordinates: the title column's width, from the top of
// the highest given row to the bottom of the lowest. Rows 1 and 4 at 24 each, unscrolled, give 24
// to 120, with the gap between them included. Rows scrolled out of view count too, so it can reach
// beyond the viewport. Empty without rows or without a title column.
QRect ItemTableView::dragImageRect(const QList<int>& rows, const QPoint& pressPos) const {
    const int title = columnOfKey(QStringLiteral("title"));
    if (title < 0 || rows.isEmpty())
        return {};
    const int grabbed = std::max(0, columnAt(pressPos.x()));
    // The title cells are shown where they are: the grabbed column's left edge
    // moved by the distance to the title column's.
    const int dx = columnViewportPosition(title) - columnViewportPosition(grabbed);
    const int left = columnViewportPosition(grabbed) + dx;
    int top = std::numeric_limits<int>::max();
    int bottom = std::numeric_limits<int>::min();
    for (int row : rows) {
        const int y = rowViewportPosition(row);
        top = std::min(top, y);
        bottom = std::max(bottom, y + rowHeight());
    }
    return QRect(left, top, columnWidth(title), bottom - top);
}

QPixmap ItemTableView::dragPixmap(const QList<int>& rows) const {
    const int title = columnOfKey(QStringLiteral("title"));
    const QRect frame = dragImageRect(rows, QPoint(columnViewportPosition(std::max(0, title)), 0));
    if (frame.isEmpty())
        return {};
    // Sized in device pixels and marked with the ratio, so the painting below can use the view's
    // own units and stays sharp on dense screens.
    QPixmap pixmap(frame.size() * devicePixelRatioF());
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    for (int row : rows) {
        const QRect cell = visualRect(model()->index(row, title));
        // Rows scrolled out of view give no image.
        if (!cell.intersects(viewport()->rect()))
            continue;
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        // Moves the cell from viewport coordinates to the pixmap's, where the frame's top left
        // corner is the origin.
        option.rect = cell.translated(-frame.topLeft());
        option.state |= QStyle::State_Selected;
        itemDelegate()->paint(&painter, option, model()->index(row, title));
    }
    return pixmap;
}

// Drags the selected rows with the data source's mime data. Without a title column the frame is
// empty and the drag goes ahead without an image of its own. Qt deletes the QDrag after the drag,
// so it is not deleted here.
void ItemTableView::startDrag(Qt::DropActions supportedActions) {
    const QList<int> rows = selectedRowList();
    if (rows.isEmpty() || !dataSource_)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(dataSource_->mimeDataForRows(rows));
    const QRect frame = dragImageRect(rows, pressPos_);
    if (!frame.isEmpty()) {
        drag->setPixmap(dragPixmap(rows));
        // Keeps the image lying over the cells it shows: a press at (420, 60) with the frame at
        // (100, 24) gives (320, 36). A press outside the title column puts the hot spot outside
        // the image.
        drag->setHotSpot(pressPos_ - frame.topLeft());
    }
    drag->exec(supportedActions, Qt::MoveAction);
}

} // namespace lv
