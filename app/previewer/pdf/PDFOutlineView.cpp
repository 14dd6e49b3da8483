/*
 * Turns an outline tree into a Qt item model and keeps the tree's current row and the page view's
 * position in step. Each row carries its target page and optional point as item data, so a chosen
 * row can navigate without the outline. Navigation runs both ways, row to page and page to row,
 * and two flags keep one direction from setting off the other. A reload rebuilds the model and
 * expands rows again from the stored labels, so outline and labels have to be set before the
 * document.
 */
#include "app/previewer/pdf/PDFOutlineView.h"

#include "app/previewer/pdf/CustomPDFView.h"
#include "app/previewer/pdf/PDFReaderRules.h"
#include "app/util/LocalizedString.h"

#include <QHeaderView>
#include <QLabel>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace lv {

namespace {

enum Role { pageRole = Qt::UserRole + 1, pointRole };

void addEntries(QStandardItem* parent, const pdf::PDFOutline& outline) {
    for (const pdf::PDFOutline& entry : outline.children) {
        auto* item = new QStandardItem(entry.label);
        item->setEditable(false);
        if (entry.destination) {
            item->setData(entry.destination->pageIndex, pageRole);
            if (entry.destination->point)
                item->setData(*entry.destination->point, pointRole);
        }
        // The subtree is built while the item is still outside the model, so the model reports one
        // insertion for each top-level entry and not one for each nested row.
        addEntries(item, entry);
        parent->appendRow(item);
    }
}

} // namespace

PDFOutlineView::PDFOutlineView(QWidget* parent)
    : QWidget(parent), hint_(new QLabel(localizedString(QStringLiteral("filedisplay.empty.outline")), this)),
      tree_(new QTreeView(this)), model_(new QStandardItemModel(this)) {
    hint_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    hint_->setForegroundRole(QPalette::PlaceholderText);
    tree_->setModel(model_);
    tree_->setHeaderHidden(true);
    tree_->setIndentation(8);
    tree_->setFrameShape(QFrame::NoFrame);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setTextElideMode(Qt::ElideRight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(15);
    layout->addWidget(hint_);
    layout->addWidget(tree_);
    // setModel() gives the tree a new selection model, so this connection has to come after it.
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) { selectionChanged(index); });
    // A click on the row that is already current changes no current index; only this signal lets
    // the reader return to that entry after scrolling away.
    connect(tree_, &QTreeView::clicked, this, [this](const QModelIndex& index) { selectionChanged(index); });
    reloadOutline();
}

void PDFOutlineView::setPdfDocument(LvPDFDocument* document) {
    document_ = document;
    reloadOutline();
}

void PDFOutlineView::reloadOutline() {
    model_->clear();
    // No document, no outline and an outline without entries count alike: the hint takes the
    // tree's place.
    const bool any = document_ && outline_ && !outline_->children.empty();
    hint_->setVisible(!any);
    tree_->setVisible(any);
    if (!any)
        return;
    addEntries(model_->invisibleRootItem(), *outline_);
    // Parents first, so a child's expansion shows under an expanded parent.
    std::function<void(const QModelIndex&)> restore = [&](const QModelIndex& parent) {
        for (int row = 0; row < model_->rowCount(parent); ++row) {
            const QModelIndex index = model_->index(row, 0, parent);
            // Entries without a label are left collapsed, since one empty label in the set would
            // open every one of them.
            if (expandedOutlineLabels_.contains(index.data().toString()) &&
                !index.data().toString().isEmpty())
                tree_->expand(index);
            restore(index);
        }
    };
    restore({});
}

QSet<QString> PDFOutlineView::collectExpandedLabels() const {
    QSet<QString> out;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < model_->rowCount(parent); ++row) {
            const QModelIndex index = model_->index(row, 0, parent);
            if (tree_->isExpanded(index) && !index.data().toString().isEmpty())
                out.insert(index.data().toString());
            walk(index);
        }
    };
    walk({});
    return out;
}

void PDFOutlineView::selectionChanged(const QModelIndex& index) {
    if (ignoreSelectionChange_ || !index.isValid() || !pdfView_)
        return;
    const QVariant page = index.data(pageRole);
    if (!page.isValid())
        return;
    // Moving the page view can report a new page while this runs. Without the flag
    // currentPageChanged() could then move the row to another entry that fits the same page.
    selectionIsChanging_ = true;
    const QVariant point = index.data(pointRole);
    if (point.isValid())
        pdfView_->layout().go(page.toInt(), point.toPointF());
    else
        pdfView_->layout().goToPage(page.toInt());
    selectionIsChanging_ = false;
}

void PDFOutlineView::currentPageChanged() {
    if (selectionIsChanging_ || !document_ || !pdfView_ || pdfView_->layout().currentPage() < 0)
        return;
    std::vector<std::optional<int>> rowPages;
    std::vector<QModelIndex> rows;
    // indexBelow() skips the children of collapsed rows, so only rows on show can be chosen. Both
    // lists grow together, entries without a page included, so the row number found in one is
    // valid in the other.
    for (QModelIndex index = model_->index(0, 0); index.isValid(); index = tree_->indexBelow(index)) {
        const QVariant page = index.data(pageRole);
        rowPages.push_back(page.isValid() ? std::optional<int>(page.toInt()) : std::nullopt);
        rows.push_back(index);
    }
    const auto row = PDFReaderRules::outlineRowForPage(rowPages, pdfView_->layout().currentPage());
    if (!row)
        return;
    // Setting the row emits currentChanged, and selectionChanged() would jump to the entry's place
    // while the user is merely scrolling past it.
    ignoreSelectionChange_ = true;
    tree_->setCurrentIndex(rows[size_t(*row)]);
    tree_->scrollTo(rows[size_t(*row)]);
    ignoreSelectionChange_ = false;
}

} // namespace lv
