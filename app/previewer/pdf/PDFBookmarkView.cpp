/*
 * Shows a document's page bookmarks in a two-column table and keeps the table and the page view in
 * step, in both directions. The table model works on a copy of the document's list: renames and
 * moves are passed to the document, and the copy is read again after them and whenever the
 * document reports a change. Selecting a row moves the page view, and a page change there selects
 * a row; two flags stop either side from answering a change that came from the other. Without a
 * document or a page view, navigation does nothing.
 */
#include "app/previewer/pdf/PDFBookmarkView.h"

#include "app/previewer/pdf/CustomPDFView.h"
#include "app/previewer/pdf/PDFReaderRules.h"
#include "app/util/LocalizedString.h"
#include "lib/fulltext/LvPDFDocument.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTableView>
#include <QVBoxLayout>

namespace lv {

// The rows of the bookmark table: a copy of the document's list, refreshed on
// each of its changes; renames and moves go to the document.
class BookmarkTableModel : public QAbstractTableModel {
public:
    explicit BookmarkTableModel(QObject* parent) : QAbstractTableModel(parent) {}

    // Not owned. While it is null the table is empty and refuses renames and drops; it has to be
    // set before reload() to take effect.
    LvPDFDocument* document = nullptr;
    std::vector<LvPDFDocument::Bookmark> rows;

    void reload() {
        // The reset invalidates the view's indexes along with its current row and selection, so an
        // index taken before a reload must not be used after it.
        beginResetModel();
        rows = document ? document->bookmarks() : std::vector<LvPDFDocument::Bookmark>{};
        endResetModel();
    }
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(rows.size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override {
        // The row is checked against the copy, so an index left from a longer list yields an empty
        // value instead of reading past the end.
        if (!index.isValid() || index.row() >= int(rows.size()))
            return {};
        const auto& row = rows[size_t(index.row())];
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return index.column() == 0 ? QVariant(QString::number(row.pageIndex + 1)) : QVariant(row.title);
        if (role == Qt::ForegroundRole && index.column() == 0)
            return QPalette().brush(QPalette::PlaceholderText);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // Rows can be dragged but take no drops; only the invalid root index does. That makes the
        // view offer the gaps between rows as targets and not the rows themselves. The name column
        // alone is editable.
        Qt::ItemFlags flags = QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled;
        if (index.isValid() && index.column() == 1)
            flags |= Qt::ItemIsEditable;
        if (!index.isValid())
            flags |= Qt::ItemIsDropEnabled;
        return flags;
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (role != Qt::EditRole || index.column() != 1 || !document)
            return false;
        // An empty name is stored too.
        const bool stored = document->updateBookmark(index.row(), value.toString());
        // Read back even when the document refused the name, so the table shows what is stored and
        // not what was typed.
        reload();
        return stored;
    }
    QStringList mimeTypes() const override { return {QString::fromLatin1(PDFBookmarkView::rowMimeType)}; }
    QMimeData* mimeData(const QModelIndexList& indexes) const override {
        if (indexes.isEmpty())
            return nullptr;
        // Selecting a row selects both of its cells, which share one row number, so the first
        // index is enough. The number travels as decimal text.
        auto* data = new QMimeData;
        data->setData(QString::fromLatin1(PDFBookmarkView::rowMimeType),
                      QByteArray::number(indexes.first().row()));
        return data;
    }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    // Only between rows (or after the last), never onto one.
    bool canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                         const QModelIndex& parent) const override {
        // A drop that falls in no gap arrives with row -1; it is accepted only while the table is
        // empty.
        return data && data->hasFormat(QString::fromLatin1(PDFBookmarkView::rowMimeType)) &&
               !parent.isValid() && (row >= 0 || rows.empty());
    }
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override {
        if (!canDropMimeData(data, action, row, column, parent) || !document)
            return false;
        bool ok = false;
        const int source = data->data(QString::fromLatin1(PDFBookmarkView::rowMimeType)).toInt(&ok);
        // The drop row counts gaps before the move: with four rows, 0 lies above the first and 4
        // below the last. The rules turn it into the document's target, or into none when there is
        // nothing to move.
        const int dropRow = row < 0 ? int(rows.size()) : row;
        const auto target = ok ? PDFReaderRules::bookmarkDropTarget(source, dropRow) : std::nullopt;
        if (!target)
            return false;
        document->moveRow(source, *target);
        reload();
        // Refused, so the view does not remove the dragged row a second time.
        return false;
    }
};

PDFBookmarkView::PDFBookmarkView(QWidget* parent)
    : QWidget(parent), hint_(new QLabel(localizedString(QStringLiteral("filedisplay.empty.bookmark")), this)),
      table_(new QTableView(this)), model_(new BookmarkTableModel(this)) {
    hint_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    hint_->setForegroundRole(QPalette::PlaceholderText);
    // The view creates its selection model here, so the connection to currentRowChanged below has
    // to come after this call.
    table_->setModel(model_);
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setShowGrid(false);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // No click or key starts the editor; renaming begins only through beginEditing(), which the
    // context menu calls.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setDragEnabled(true);
    table_->setAcceptDrops(true);
    table_->setDropIndicatorShown(true);
    table_->setDragDropMode(QAbstractItemView::InternalMove);
    table_->setDragDropOverwriteMode(false);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(15);
    layout->addWidget(hint_);
    layout->addWidget(table_);
    // Both signals are needed: currentRowChanged also covers the keyboard, while clicked covers a
    // click on the row that is already current, which takes the reader back to its page.
    connect(table_, &QTableView::clicked, this, [this](const QModelIndex& index) { navigate(index.row()); });
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& index) { navigate(index.row()); });
    connect(table_, &QWidget::customContextMenuRequested, this, &PDFBookmarkView::showMenu);
    reloadBookmarks();
}

PDFBookmarkView::~PDFBookmarkView() = default;

void PDFBookmarkView::setPdfDocument(LvPDFDocument* document) {
    // Dropped first, so that a document no longer shown cannot refresh the table. On the first
    // call the connection is still empty and this does nothing.
    QObject::disconnect(changed_);
    document_ = document;
    model_->document = document;
    if (document)
        changed_ = connect(document, &LvPDFDocument::PDFDocumentBookmarkChanged, this,
                           &PDFBookmarkView::reloadBookmarks);
    reloadBookmarks();
}

void PDFBookmarkView::reloadBookmarks() {
    // Changes of the current row during the reload are not choices of the user and must not turn
    // the page.
    ignoreSelectionChange_ = true;
    model_->reload();
    ignoreSelectionChange_ = false;
    // The width follows the longest page number: page 120 has three digits and gives 10 * 3 + 8 =
    // 38 pixels. An empty list still counts as one digit, 18 pixels.
    int largest = 0;
    for (const auto& bookmark : model_->rows)
        largest = std::max(largest, bookmark.pageIndex + 1);
    // 10 pixels a digit of the largest page number.
    table_->setColumnWidth(0, 10 * std::max(1, int(QString::number(largest).size())) + 8);
    hint_->setVisible(model_->rows.empty());
    table_->setVisible(!model_->rows.empty());
}

void PDFBookmarkView::navigate(int row) {
    if (ignoreSelectionChange_ || row < 0 || row >= int(model_->rows.size()) || !pdfView_ || !document_)
        return;
    const int page = model_->rows[size_t(row)].pageIndex;
    // A bookmark may name a page that the page view does not have; it stays in the list but leads
    // nowhere.
    if (page < 0 || page >= pdfView_->layout().pageCount())
        return;
    // Set around the jump so that a page change reported during it does not make
    // currentPageChanged() select another row, which matters when several bookmarks share the
    // page.
    selectionIsChanging_ = true;
    pdfView_->layout().goToPage(page);
    selectionIsChanging_ = false;
}

// Selects the first bookmark of the viewed page. When the page has none, the earlier selection
// stays as it is.
void PDFBookmarkView::currentPageChanged() {
    if (selectionIsChanging_ || !document_ || !pdfView_ || pdfView_->layout().currentPage() < 0)
        return;
    const int page = pdfView_->layout().currentPage();
    for (int row = 0; row < int(model_->rows.size()); ++row) {
        if (model_->rows[size_t(row)].pageIndex != page)
            continue;
        if (table_->currentIndex().row() == row)
            return;
        // Selecting the row fires currentRowChanged; without the flag navigate() would send the
        // page view to the start of a page it is already showing.
        ignoreSelectionChange_ = true;
        table_->selectRow(row);
        table_->scrollTo(model_->index(row, 0));
        ignoreSelectionChange_ = false;
        return;
    }
}

void PDFBookmarkView::beginEditing(int row) {
    if (row < 0 || row >= int(model_->rows.size()))
        return;
    const QModelIndex index = model_->index(row, 1);
    table_->scrollTo(index);
    // Making the row current also runs navigate(), so renaming a bookmark from another row first
    // goes to its page.
    table_->setCurrentIndex(index);
    table_->edit(index);
}

void PDFBookmarkView::showMenu(const QPoint& pos) {
    // The position is in viewport coordinates. Below the last row there is no row, and no menu
    // opens.
    const int row = table_->rowAt(pos.y());
    if (row < 0)
        return;
    QMenu menu;
    menu.addAction(localizedString(QStringLiteral("ui.edit")), this, [this, row] { beginEditing(row); });
    menu.addAction(localizedString(QStringLiteral("ui.delete")), this, [this, row] {
        // Checked when the action runs, because exec() keeps handling events and the document may
        // have been unset since the menu opened.
        if (document_)
            document_->removeBookmark(row);
    });
    menu.exec(table_->viewport()->mapToGlobal(pos));
}

} // namespace lv
