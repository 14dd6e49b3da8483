/*
 * Draws the controller's rows as a list of headers and notes, and carries the selection both ways.
 * The model keeps no rows of its own: it reads them live from the controller and adds image
 * caches, so a repaint can ask for a thumbnail, get nothing at first and be told later that it has
 * arrived. The delegate paints purely from the model's roles. In the widget, a change in the view
 * is pushed to the controller, while a model reset or a controller change is pulled back, with a
 * flag stopping the two from echoing each other. Deletion, export and new notes are passed on to
 * the controller.
 */
#include "app/window/library/noteview/NoteViewListTable.h"

#include "app/component/noteeditor/cache/NoteImagePipeline.h"
#include "app/themes/ThemeEnvironment.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/itemview/panel/NotePanelList.h"
#include "app/window/library/noteview/NoteViewListController.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace lv {

// ---- model

NoteViewListModel::NoteViewListModel(NoteViewListController* controller, QObject* parent)
    : QAbstractListModel(parent), controller_(controller) {
    // The controller has changed its rows when it says so: the view starts
    // afresh then, and takes the selection back from the controller.
    const auto reset = [this] {
        beginResetModel();
        // Forgetting the failures gives those images another try after a reset. Loads still
        // running stay in loads_, so they are not started a second time.
        failed_.clear();
        loaded_.clear();
        endResetModel();
    };
    connect(controller, &NoteViewListController::rowsReset, this, reset);
    connect(controller, &NoteViewListController::rowMoved, this, reset);
    connect(controller, &NoteViewListController::rowRemoved, this, reset);
    connect(controller, &NoteViewListController::rowChanged, this, [this](int row) {
        emit dataChanged(index(row), index(row));
        // A note's separator depends on the row after it.
        if (row > 0)
            emit dataChanged(index(row - 1), index(row - 1), {ShowSeparatorRole});
    });
}

// Loads may outlive the model, so the pending ones are cancelled here; the loop needs no null
// check because thumbnail() stores a task only when it got one.
NoteViewListModel::~NoteViewListModel() {
    for (const auto& task : std::as_const(loads_))
        task->cancel();
}

NoteImagePipeline& NoteViewListModel::pipeline() const {
    return pipeline_ ? *pipeline_ : NoteImagePipeline::note();
}

// Called while painting, so it never waits: it returns a ready pixmap, scales an image already in
// memory, or starts a load and returns an empty value. When the load ends, thumbnailLoaded()
// announces ThumbnailRole for the rows concerned, and the view's next request finds the image.
QVariant NoteViewListModel::thumbnail(const DbNote& note) const {
    if (!note.image)
        return {};
    NoteImagePipeline& pipeline = this->pipeline();
    const NoteImageRequest request = NoteImageRequest::thumbnail(*note.image);
    const QString key = request.imageKey();
    QImage image;
    // The pipeline's cache is asked first; loaded_ holds the images that the pipeline had not kept
    // when their load finished.
    if (const auto cached = pipeline.cachedImage(request))
        image = cached->image;
    else if (const QImage* kept = loaded_.object(key))
        image = *kept;
    if (!image.isNull()) {
        // The image's cacheKey() stays the same while its pixels are unchanged, so repeated paints
        // of a row skip the crop and the smooth scaling.
        if (const QPixmap* ready = pixmaps_.object(image.cacheKey()))
            return *ready;
        // The resize fills 108 × 108: the middle square, at the screen's density.
        const int side = std::min(image.width(), image.height());
        // Integer halves centre the crop: a 300 × 200 image has side 200 and is cut from x = 50, y
        // = 0.
        const QImage square = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
        const qreal ratio = qGuiApp->devicePixelRatio();
        QPixmap pixmap = QPixmap::fromImage(square.scaled(QSize(thumbnailSize, thumbnailSize) * ratio,
                                                          Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // Without the ratio the pixmap would count as larger than its box: at a ratio of 2 it has
        // twice thumbnailSize pixels a side, yet still measures thumbnailSize in painter units.
        pixmap.setDevicePixelRatio(ratio);
        // The cache owns its own copy and may drop it at any time, so the local pixmap is what
        // gets returned.
        pixmaps_.insert(image.cacheKey(), new QPixmap(pixmap));
        return pixmap;
    }
    // Data is requested again on each repaint; without this test a slow image would be loaded
    // several times over and a broken one retried endlessly.
    if (loads_.contains(key) || failed_.contains(key))
        return {};
    // The guarded pointer turns a late result into a no-op once the model is gone. The const_cast
    // is needed because data() is const while the finished load changes the model's caches and
    // emits a signal.
    QPointer<NoteViewListModel> self(const_cast<NoteViewListModel*>(this));
    auto task =
        pipeline.loadImage(request, [self, url = *note.image](const NoteImagePipeline::Result& result) {
            if (!self)
                return;
            const auto* loaded = std::get_if<NoteImageContainer>(&result);
            self->thumbnailLoaded(url, loaded ? std::optional<QImage>(loaded->image) : std::nullopt);
        });
    if (task)
        loads_.insert(key, task);
    return {};
}

// Ends a load, with no image meaning failure. The key is rebuilt from the URL in the same way as
// in thumbnail(), so both functions address the same cache entries; a null image counts as a
// failure too.
void NoteViewListModel::thumbnailLoaded(const QUrl& url, const std::optional<QImage>& image) {
    const NoteImageRequest request = NoteImageRequest::thumbnail(url);
    const QString key = request.imageKey();
    loads_.remove(key);
    if (!image || image->isNull())
        failed_.insert(key);
    else if (!pipeline().cachedImage(request))
        loaded_.insert(key, new QImage(*image));
    const auto& rows = controller_->rows();
    // Rows may have moved since the load began, so they are found by URL rather than by a
    // remembered row number; notes sharing one image are all refreshed.
    for (int r = 0; r < rows.size(); ++r)
        if (rows[r].note && rows[r].note->image == url)
            emit dataChanged(index(r), index(r), {ThumbnailRole});
}

// A flat list: a valid parent is a row, and rows have no children.
int NoteViewListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(controller_->rows().size());
}

Qt::ItemFlags NoteViewListModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount())
        return Qt::NoItemFlags;
    // Header rows cannot be selected.
    return controller_->rows()[index.row()].isHeader() ? Qt::ItemIsEnabled
                                                       : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant NoteViewListModel::data(const QModelIndex& index, int role) const {
    const auto& rows = controller_->rows();
    if (!index.isValid() || index.row() >= rows.size())
        return {};
    const NoteListRow& row = rows[index.row()];
    // These roles apply to headers and notes alike and so come before the header test. For the
    // rows header, A, B, header, C, the separator is true for A and C and false for B, which has a
    // header below it.
    switch (role) {
    case IsHeaderRole:
        return row.isHeader();
    case Qt::SizeHintRole:
        return QSize(0, row.isHeader() ? headerHeight : noteHeight);
    case NoteIDRole:
        return row.note ? row.note->id : QString();
    case ShowSeparatorRole:
        // Between two notes and under the last; never above a header.
        return !row.isHeader() && (index.row() + 1 >= rows.size() || !rows[index.row() + 1].isHeader());
    default:
        break;
    }
    if (row.isHeader())
        return role == Qt::DisplayRole ? QVariant(row.itemTitle) : QVariant();
    // Dereferencing is valid here because a row without a note is a header and has already
    // returned.
    const DbNote& note = *row.note;
    // Both texts must be empty for the placeholder title: a note with an excerpt but no header
    // keeps its empty title and shows the excerpt.
    const bool blank = note.header.isEmpty() && note.excerpt.isEmpty();
    switch (role) {
    case Qt::DisplayRole:
        if (!blank)
            return note.header;
        return localizedString(controller_->temporaryNote() && controller_->temporaryNote()->id == note.id
                                   ? QStringLiteral("noteEditor.newNote.title")
                                   : QStringLiteral("noteEditor.emptyNote.title"));
    case ExcerptRole:
        return blank ? QString() : note.excerpt;
    case DateRole:
        return NotePanelListItem::dateText(note.modifyAt);
    case ThumbnailRole:
        return thumbnail(note);
    default:
        return {};
    }
}

// ---- delegate

QSize NoteViewListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The model's size hint has width 0 and matters just for its height; the width comes from the
    // view.
    return QSize(option.rect.width(), index.data(Qt::SizeHintRole).toSize().height());
}

void NoteViewListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const auto colours = theme().library().noteView;
    const QRect r = option.rect;
    painter->save();
    if (index.data(NoteViewListModel::IsHeaderRole).toBool()) {
        painter->fillRect(r, colours.listHeaderBg);
        QFont font = option.font;
        font.setPixelSize(12);
        font.setBold(true);
        painter->setFont(font);
        painter->setPen(colours.listHeaderFg);
        painter->drawText(
            r.adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft,
            painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, r.width() - 24));
        // The early return needs its own restore() to balance the save() above, or the header's
        // font and pen would leak into the rows painted next.
        painter->restore();
        return;
    }
    // A selected row looks the same whether or not the list has the keyboard.
    if (option.state & QStyle::State_Selected)
        painter->fillRect(r, colours.listBgSelected);
    const QColor text = option.palette.color(QPalette::Text);
    QRect inner = r.adjusted(16, 10, -16, -10);
    // The thumbnail, when loaded, sits at the right and the text gives way.
    const QPixmap thumbnail = index.data(NoteViewListModel::ThumbnailRole).value<QPixmap>();
    if (!thumbnail.isNull()) {
        const int side = NoteViewListModel::thumbnailSize;
        // QRect::right() is the last pixel inside, hence the + 1: in a row 300 wide starting at 0,
        // inner.right() is 283 and the box ends exactly there.
        const QRect box(inner.right() - side + 1, r.top() + (r.height() - side) / 2, side, side);
        painter->drawPixmap(box, thumbnail);
        inner.setRight(box.left() - 10);
    }
    QFont title = option.font;
    title.setPixelSize(14);
    title.setBold(true);
    painter->setFont(title);
    painter->setPen(text);
    // Measured after setFont(), since the metrics follow the painter's current font; this height
    // places the second line.
    const int titleHeight = painter->fontMetrics().height();
    painter->drawText(
        QRect(inner.left(), inner.top(), inner.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
        painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, inner.width()));
    QFont small = option.font;
    small.setPixelSize(12);
    painter->setFont(small);
    QColor dim = text;
    dim.setAlphaF(0.6);
    painter->setPen(dim);
    const QString date = index.data(NoteViewListModel::DateRole).toString();
    const int lineHeight = painter->fontMetrics().height();
    const int dateWidth = painter->fontMetrics().horizontalAdvance(date);
    const QRect second(inner.left(), inner.top() + titleHeight + 4, inner.width(), lineHeight);
    painter->drawText(second, Qt::AlignLeft | Qt::AlignVCenter, date);
    painter->drawText(second.adjusted(dateWidth + 10, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data(NoteViewListModel::ExcerptRole).toString(),
                                                        Qt::ElideRight, second.width() - dateWidth - 10));
    if (index.data(NoteViewListModel::ShowSeparatorRole).toBool())
        painter->fillRect(QRect(r.left() + 16, r.bottom(), r.width() - 16, 1), colours.listSeparator);
    painter->restore();
}

// ---- view

NoteViewListTable::NoteViewListTable(NoteViewListController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller), model_(new NoteViewListModel(controller, this)),
      view_(new QListView(this)), emptyLabel_(new QLabel(this)) {
    setObjectName(QStringLiteral("NoteViewListTable"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(view_);
    column->addWidget(emptyLabel_);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setText(localizedString(QStringLiteral("noteList.empty")));
    emptyLabel_->hide();
    view_->setModel(model_);
    view_->setItemDelegate(new NoteViewListDelegate(view_));
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Headers and notes differ in height; uniform sizes would let the view apply one row's size to
    // the rest.
    view_->setUniformItemSizes(false);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->installEventFilter(this);
    view_->viewport()->setAutoFillBackground(true);
    QPalette palette = view_->viewport()->palette();
    palette.setColor(QPalette::Base, theme().library().noteView.listBg);
    view_->viewport()->setPalette(palette);
    connect(view_, &QWidget::customContextMenuRequested, this, &NoteViewListTable::showMenu);
    // Must follow setModel(), which gives the view a new selection model; a connection made
    // earlier would watch the old one.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &NoteViewListTable::pushSelection);
    // Also connected after setModel(), so that the view's own reset handling, which clears the
    // selection, runs first and the controller's selection is then put back.
    connect(model_, &QAbstractItemModel::modelReset, this, &NoteViewListTable::pullSelection);
    connect(controller, &NoteViewListController::selectionChanged, this, &NoteViewListTable::pullSelection);
    connect(controller, &NoteViewListController::scrollToRow, this,
            [this](int row) { view_->scrollTo(model_->index(row)); });
    connect(controller, &NoteViewListController::emptyChanged, this, [this](bool empty) {
        view_->setVisible(!empty);
        emptyLabel_->setVisible(empty);
    });
    controller->setWindow(this);
    // The controller may already hold a selection from before this widget existed, and no signal
    // will repeat it.
    pullSelection();
}

void NoteViewListTable::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The list takes the keyboard when the notes view comes on screen.
    view_->setFocus(Qt::OtherFocusReason);
}

void NoteViewListTable::pushSelection() {
    if (syncing_)
        return;
    QList<int> rows;
    for (const QModelIndex& index : view_->selectionModel()->selectedRows())
        rows.append(index.row());
    controller_->select(rows);
}

void NoteViewListTable::pullSelection() {
    // select() below emits selectionChanged at once, which calls pushSelection(). Without the flag
    // the controller's own selection would return to it as a user's change and reach the editor
    // and the library.
    syncing_ = true;
    QItemSelection selection;
    for (int row : controller_->selectedRows())
        selection.select(model_->index(row), model_->index(row));
    view_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // Moves the keyboard's starting point to the first selected row; NoUpdate keeps this from
    // altering a selection of several rows. With nothing selected, the current index is left
    // alone.
    if (!controller_->selectedRows().isEmpty())
        view_->selectionModel()->setCurrentIndex(model_->index(controller_->selectedRows().first()),
                                                 QItemSelectionModel::NoUpdate);
    syncing_ = false;
}

bool NoteViewListTable::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Delete) || key->key() == Qt::Key_Backspace) {
            controller_->deleteNotes(controller_->selectedRows());
            // Consumes the key so that the view does not handle it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NoteViewListTable::showMenu(const QPoint& pos) {
    const QModelIndex index = view_->indexAt(pos);
    // Only rows that can be selected have a menu: not headers, not empty space.
    if (!index.isValid() || !(model_->flags(index) & Qt::ItemIsSelectable)) {
        lastMenu_ = nullptr;
        return;
    }
    const QList<int> rows = controller_->clickedRows(index.row());
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("NoteViewListMenu"));
    // popup() returns at once and the actions run later, so they hold a guarded pointer and do
    // nothing if the controller has gone by then.
    QPointer<NoteViewListController> controller = controller_;
    menu->addAction(localizedString(QStringLiteral("menu.performAddNote")), this, [controller] {
        if (controller)
            controller->addNote(QString());
    });
    // Hidden when the clicked notes belong to no item.
    const QStringList items = controller_->itemIDs(rows);
    if (!items.isEmpty())
        menu->addAction(localizedString(QStringLiteral("noteList.menu.addNoteToItem")), this,
                        [controller, items] {
                            if (controller)
                                controller->addNoteToItems(items);
                        });
    menu->addSeparator();
    menu->addAction(localizedString(QStringLiteral("ui.export")), this, [controller, rows] {
        if (controller)
            controller->exportNotes(controller->noteIDs(rows));
    });
    menu->addAction(localizedString(QStringLiteral("ui.delete")), this, [controller, rows] {
        if (controller)
            controller->deleteNotes(rows);
    });
    lastMenu_ = menu;
    // The position is in the viewport's coordinates, as it was for indexAt(), so the viewport does
    // the mapping.
    menu->popup(view_->viewport()->mapToGlobal(pos));
}

} // namespace lv
