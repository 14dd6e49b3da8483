/*
 * Lets the user edit the toolbar arrangement through two lists, a palette of allowed items and a
 * row showing the toolbar, by drag, key or button. Insertions, removals and moves read the
 * identifiers out of the toolbar row, change that list and hand it to commit, which stores it in
 * the shared LibraryToolbarArrangement and rebuilds both lists. A drag carries text naming its
 * source list, row and identifier, and drop turns it into one of those edits. The arrangement's
 * changed signal also leads to reload, so the lists follow changes made elsewhere.
 */
#include "app/window/library/LibraryToolbarCustomizeDialog.h"

#include "app/component/cocoa/TintedSvg.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/LibraryToolbar.h"
#include "app/window/library/LibraryToolbarArrangement.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace lv {

namespace {

// The identifier is kept apart from the entry's text, which is a display name, so that edits never
// depend on what is shown.
constexpr int identifierRole = Qt::UserRole + 1;

// The pointer empties itself when the dialog is deleted on close, so the next showFor sees null
// and builds a new one.
QPointer<LibraryToolbarCustomizeDialog>& theDialog() {
    static QPointer<LibraryToolbarCustomizeDialog> dialog;
    return dialog;
}

QString localizedText(const char* key) {
    return localizedString(QString::fromUtf8(key));
}

// The entry has no owner yet; the list it is added to takes it over. An identifier such as
// toolbar.search looks for toolbar.search.svg, and when the resource is missing the entry shows
// its text alone.
QListWidgetItem* makeEntry(const QString& id, const QColor& tint) {
    auto* entry = new QListWidgetItem(LibraryToolbarCustomizeDialog::displayName(id));
    entry->setData(identifierRole, id);
    QString image = QStringLiteral(":/lv/images/toolbar/") + id + QStringLiteral(".svg");
    // This item borrows the picture of another one instead of using a file named after itself.
    if (id == QLatin1String("toolbar.panels"))
        image = QStringLiteral(":/lv/images/toolbar/toolbar.rightpanel.svg");
    if (QFile::exists(image))
        entry->setIcon(QIcon(tintedSvg(image, QSize(18, 18), tint, 1.0)));
    return entry;
}

// Drag data: where the item comes from, its row there, its identifier.
struct Dragged {
    bool fromToolbar = false;
    int row = -1;
    QString identifier;
};

// Reads the text written by ItemList::dragData, for instance "toolbar", "2" and "toolbar.search"
// joined by line feeds. Anything but three parts with a number in the middle gives nullopt, so
// drop refuses it. The row's range is not checked here but in removeItem and moveItem.
std::optional<Dragged> readDragged(const QMimeData* data) {
    if (!data || !data->hasFormat(LibraryToolbarCustomizeDialog::mimeType))
        return std::nullopt;
    const QStringList parts =
        QString::fromUtf8(data->data(LibraryToolbarCustomizeDialog::mimeType)).split(u'\n');
    if (parts.size() != 3)
        return std::nullopt;
    bool ok = false;
    Dragged dragged{parts[0] == QLatin1String("toolbar"), parts[1].toInt(&ok), parts[2]};
    if (!ok)
        return std::nullopt;
    return dragged;
}

} // namespace

LibraryToolbarCustomizeDialog::ItemList::ItemList(LibraryToolbarCustomizeDialog* dialog, bool isToolbar)
    : QListWidget(dialog), dialog_(dialog), isToolbar_(isToolbar) {
    setObjectName(isToolbar ? QStringLiteral("toolbarRow") : QStringLiteral("palette"));
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setSelectionMode(QAbstractItemView::SingleSelection);
    if (isToolbar) {
        setFlow(QListView::LeftToRight);
        setWrapping(true);
        setSpacing(4);
        setMinimumHeight(90);
    } else {
        setViewMode(QListView::IconMode);
        setMovement(QListView::Static);
        setResizeMode(QListView::Adjust);
        setGridSize(QSize(120, 56));
        setMinimumHeight(150);
    }
    // A static icon view turns drags and drops off: the palette gives items and
    // takes those dragged out of the toolbar.
    setDragEnabled(true);
    setAcceptDrops(true);
    // The viewport is the widget under the pointer, so it has to accept drops as well as the list.
    viewport()->setAcceptDrops(true);
}

// The caller owns the returned data. A row without an entry gives null, and the format must stay
// in step with readDragged, which expects exactly two line feeds.
QMimeData* LibraryToolbarCustomizeDialog::ItemList::dragData(int row) const {
    const QListWidgetItem* entry = item(row);
    if (!entry)
        return nullptr;
    auto* data = new QMimeData;
    const QString text = (isToolbar_ ? QStringLiteral("toolbar") : QStringLiteral("palette")) + u'\n' +
                         QString::number(row) + u'\n' + entry->data(identifierRole).toString();
    data->setData(mimeType, text.toUtf8());
    return data;
}

// Replaces the stock drag so that the data is in the dialog's own format and the view does not
// remove the dragged row itself after a move. Disabled entries, which are the single-use items
// already in the toolbar, cannot be dragged.
void LibraryToolbarCustomizeDialog::ItemList::startDrag(Qt::DropActions) {
    const QListWidgetItem* entry = currentItem();
    if (!entry || !(entry->flags() & Qt::ItemIsEnabled))
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(dragData(row(entry)));
    if (!entry->icon().isNull())
        drag->setPixmap(entry->icon().pixmap(18, 18));
    // The drop does the change, whatever the drag reports.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
}

void LibraryToolbarCustomizeDialog::ItemList::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(mimeType))
        event->acceptProposedAction();
    else
        event->ignore();
}

void LibraryToolbarCustomizeDialog::ItemList::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasFormat(mimeType)) {
        event->acceptProposedAction();
        QListWidget::dragMoveEvent(event); // the drop indicator
        // The base class judges the event by its own rules and may ignore it, so the acceptance is
        // repeated after the call.
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// Turns a point into an insertion row. Over row 2, a point in the left half gives 2 and one in the
// right half gives 3; a point over no entry leaves -1, which the dialog reads as the end.
bool LibraryToolbarCustomizeDialog::ItemList::dropAt(const QMimeData* data, const QPoint& position) {
    int target = -1;
    const QModelIndex at = indexAt(position);
    if (at.isValid()) {
        target = at.row();
        // Past the middle of an entry means after it.
        if (position.x() > visualRect(at).center().x())
            ++target;
    }
    return dialog_->drop(this, data, target);
}

void LibraryToolbarCustomizeDialog::ItemList::dropEvent(QDropEvent* event) {
    if (dropAt(event->mimeData(), event->position().toPoint())) {
        // The dialog has already changed the arrangement, so the drop reports a copy: nothing is
        // left for the source to remove. The base handler is not called, as it would try to insert
        // data of its own.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void LibraryToolbarCustomizeDialog::ItemList::keyPressEvent(QKeyEvent* event) {
    // Only the toolbar row reacts to these keys; in the palette they go to the base class, since
    // its entries are not the user's to remove.
    if (isToolbar_ && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) &&
        currentRow() >= 0) {
        dialog_->removeItem(currentRow());
        return;
    }
    QListWidget::keyPressEvent(event);
}

LibraryToolbarCustomizeDialog::LibraryToolbarCustomizeDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LibraryToolbarCustomizeDialog"));
    setWindowTitle(title());
    // Closing deletes the dialog, which is also what empties the pointer in theDialog.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    auto* hint =
        new QLabel(localizedText("Drag your favorite items into the toolbar, or out of it to remove them."));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    palette_ = new ItemList(this, false);
    layout->addWidget(palette_, 1);
    layout->addWidget(new QLabel(localizedText("Toolbar:")));
    toolbar_ = new ItemList(this, true);
    layout->addWidget(toolbar_);

    auto* buttons = new QHBoxLayout;
    add_ = new QPushButton(localizedText("Add"));
    add_->setObjectName(QStringLiteral("add"));
    remove_ = new QPushButton(localizedText("Remove"));
    remove_->setObjectName(QStringLiteral("remove"));
    auto* restore = new QPushButton(localizedText("Restore Default Set"));
    restore->setObjectName(QStringLiteral("restoreDefault"));
    auto* done = new QPushButton(localizedText("Done"));
    done->setObjectName(QStringLiteral("done"));
    done->setDefault(true);
    buttons->addWidget(add_);
    buttons->addWidget(remove_);
    buttons->addWidget(restore);
    buttons->addStretch();
    buttons->addWidget(done);
    layout->addLayout(buttons);
    // Keyboard ways to the same edits: Add puts the palette's item before the
    // toolbar's selected one (or at the end), Remove takes the selected one out.
    connect(add_, &QPushButton::clicked, this, [this] {
        // With nothing selected in the toolbar currentRow is -1, and insertItem then appends.
        if (QListWidgetItem* entry = palette_->currentItem())
            insertItem(entry->data(identifierRole).toString(), toolbar_->currentRow());
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        if (toolbar_->currentRow() >= 0)
            removeItem(toolbar_->currentRow());
    });
    connect(restore, &QPushButton::clicked, this, &LibraryToolbarCustomizeDialog::restoreDefault);
    // Done has nothing to save, because each edit was stored when it was made.
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    connect(&LibraryToolbarArrangement::shared(), &LibraryToolbarArrangement::changed, this,
            &LibraryToolbarCustomizeDialog::reload);
    resize(620, 420);
    // The first fill comes last, because reload uses both lists.
    reload(LibraryToolbarArrangement::shared().items());
}

QString LibraryToolbarCustomizeDialog::title() {
    return localizedText("Customize Toolbar…");
}

QString LibraryToolbarCustomizeDialog::displayName(const QString& identifier) {
    return LibraryToolbar::label(identifier);
}

LibraryToolbarCustomizeDialog* LibraryToolbarCustomizeDialog::current() {
    return theDialog();
}

// The window becomes the parent only when the dialog is created. A dialog that is already open
// keeps its first parent and is just brought to the front.
LibraryToolbarCustomizeDialog* LibraryToolbarCustomizeDialog::showFor(QWidget* window) {
    auto& dialog = theDialog();
    if (!dialog)
        dialog = new LibraryToolbarCustomizeDialog(window);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

// The toolbar row itself is the working copy the edits start from; reload keeps it equal to the
// arrangement.
QStringList LibraryToolbarCustomizeDialog::items() const {
    QStringList out;
    for (int i = 0; i < toolbar_->count(); ++i)
        out << toolbar_->item(i)->data(identifierRole).toString();
    return out;
}

void LibraryToolbarCustomizeDialog::insertItem(const QString& identifier, int row) {
    QStringList list = items();
    if (!LibraryToolbarArrangement::isRepeatable(identifier) && list.contains(identifier))
        return;
    // A row equal to the size is valid and appends. In a list of 5, both -1 and 9 become 5.
    if (row < 0 || row > list.size())
        row = int(list.size());
    list.insert(row, identifier);
    commit(list);
}

void LibraryToolbarCustomizeDialog::removeItem(int row) {
    QStringList list = items();
    if (row < 0 || row >= list.size())
        return;
    list.removeAt(row);
    commit(list);
}

// The target row counts positions before the move. With A, B, C, D, moving 0 to 3 takes A out,
// lowers the target to 2 and gives B, C, A, D, so A lands before D as the drop indicator showed.
void LibraryToolbarCustomizeDialog::moveItem(int from, int to) {
    QStringList list = items();
    if (from < 0 || from >= list.size())
        return;
    if (to < 0 || to > list.size())
        to = int(list.size());
    const QString id = list.takeAt(from);
    if (to > from)
        --to; // the entry taken out stood before the target
    list.insert(to, id);
    commit(list);
}

void LibraryToolbarCustomizeDialog::restoreDefault() {
    // No reload here, unlike in commit: the lists are refreshed through the changed signal.
    LibraryToolbarArrangement::shared().restoreDefault();
}

// Dropping on the toolbar moves or inserts, and dropping a toolbar item on the palette removes it.
// A palette item dropped back on the palette returns false, and the event is ignored. For the
// toolbar the result is true even when insertItem declines a duplicate.
bool LibraryToolbarCustomizeDialog::drop(ItemList* target, const QMimeData* data, int row) {
    const auto dragged = readDragged(data);
    if (!dragged)
        return false;
    if (target == toolbar_) {
        if (dragged->fromToolbar)
            moveItem(dragged->row, row);
        else
            insertItem(dragged->identifier, row);
        return true;
    }
    if (target == palette_ && dragged->fromToolbar) {
        removeItem(dragged->row);
        return true;
    }
    return false;
}

void LibraryToolbarCustomizeDialog::commit(const QStringList& items) {
    LibraryToolbarArrangement::shared().setItems(items);
    // An arrangement equal to the stored one sends nothing; show it all the same.
    reload(LibraryToolbarArrangement::shared().items());
}

void LibraryToolbarCustomizeDialog::reload(const QStringList& items) {
    const QColor tint = QWidget::palette().color(QPalette::WindowText);
    // Read before clear, which resets the current row. The selection is kept by position: after
    // removing row 2 of 5 the following item is selected, so Delete can be pressed again, while
    // removing the last row leaves none selected.
    const int selected = toolbar_->currentRow();
    toolbar_->clear();
    for (const QString& id : items)
        toolbar_->addItem(makeEntry(id, tint));
    if (selected >= 0 && selected < toolbar_->count())
        toolbar_->setCurrentRow(selected);
    const int paletteRow = palette_->currentRow();
    palette_->clear();
    for (const QString& id : LibraryToolbarArrangement::allowedItemIdentifiers()) {
        QListWidgetItem* entry = makeEntry(id, tint);
        // An item that may appear once and is in the toolbar already is not offered.
        if (!LibraryToolbarArrangement::isRepeatable(id) && items.contains(id))
            entry->setFlags(entry->flags() & ~Qt::ItemIsEnabled);
        palette_->addItem(entry);
    }
    if (paletteRow >= 0)
        palette_->setCurrentRow(paletteRow);
}

} // namespace lv
