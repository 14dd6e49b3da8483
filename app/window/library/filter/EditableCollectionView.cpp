/*
 * Adds in-place editing and per-item context menus to a collection view and leaves their meaning
 * to a delegate. editItem() opens the editor and remembers its index; commitData() then hands the
 * trimmed text to the delegate instead of writing the model, and closeEditor() forgets the index
 * and takes the focus back. A right click leads to showMenuAt(), which highlights the item until
 * the menu hides. The delegate is optional, and the paths come from the data source.
 */
#include "app/window/library/filter/EditableCollectionView.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMetaProperty>
#include <QMouseEvent>

#include <algorithm>

namespace lv {

EditableCollectionView::EditableCollectionView(QWidget* parent) : LvCollectionView(parent) {
    // Editing starts only through editItem(): Return, a double click, a menu.
    setEditTriggers(NoEditTriggers);
}

// An empty path means clear. Callers need not check the selection first: for a selected item an
// earlier highlight is dropped and none is set.
void EditableCollectionView::setTemporaryHighlight(std::optional<IndexPath> path) {
    if (!path)
        return clearTemporaryHighlight();
    const auto selected = selectionIndexPaths();
    // A selected item needs no extra highlight.
    if (std::find(selected.begin(), selected.end(), *path) != selected.end())
        return clearTemporaryHighlight();
    temporaryHightlightRow_ = path;
    if (delegate_)
        delegate_->didHighlightItemForMenuAt(this, *path);
}

void EditableCollectionView::clearTemporaryHighlight() {
    if (!temporaryHightlightRow_)
        return;
    // The path is copied and the member reset before the delegate is told, so a delegate that asks
    // for the highlight, or clears it again, finds none.
    const IndexPath old = *temporaryHightlightRow_;
    temporaryHightlightRow_.reset();
    if (delegate_)
        delegate_->didUnhighlightItemForMenuAt(this, old);
}

void EditableCollectionView::showMenuAt(const QPoint& viewportPos) {
    auto* ds = dataSource();
    const auto path = ds ? ds->pathFor(indexAt(viewportPos)) : std::nullopt;
    QMenu* menu = path && delegate_ ? delegate_->menuForItemAt(this, *path) : nullptr;
    if (!menu) {
        setTemporaryHighlight(std::nullopt);
        return;
    }
    setTemporaryHighlight(path);
    openMenu_ = menu;
    // popup() returns while the menu is still open, so the cleanup hangs on the hide signal. A
    // newer menu may already be in openMenu_; the comparison keeps this one from wiping it.
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        if (openMenu_ == menu)
            openMenu_ = nullptr;
        clearTemporaryHighlight();
        menu->deleteLater(); // after the chosen action has run
    });
    menu->popup(viewport()->mapToGlobal(viewportPos));
}

QLineEdit* EditableCollectionView::makeFieldEditor(QWidget* parent, const QFont& font) {
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    editor->setFont(font);
    QPalette p = editor->palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    editor->setPalette(p);
    // The editor lies over the painted item, so it fills its own background to keep the old text
    // from showing through.
    editor->setAutoFillBackground(true);
    return editor;
}

void EditableCollectionView::mousePressEvent(QMouseEvent* event) {
    // A right click opens a menu for the item; it never changes the selection.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    LvCollectionView::mousePressEvent(event);
}

void EditableCollectionView::contextMenuEvent(QContextMenuEvent* event) {
    // Never the inherited menu: the delegate's or none.
    showMenuAt(event->pos());
    event->accept();
}

void EditableCollectionView::keyPressEvent(QKeyEvent* event) {
    // Return edits just when one item is selected; with none or several the key goes on to the
    // base class, as does the keypad's Enter, which is a different key code.
    if (event->key() == Qt::Key_Return) {
        const auto selected = selectionIndexPaths();
        if (selected.size() == 1) {
            editItem(selected.front());
            event->accept();
            return;
        }
    }
    LvCollectionView::keyPressEvent(event);
}

void EditableCollectionView::editItem(IndexPath path) {
    auto* ds = dataSource();
    const QModelIndex index = ds ? ds->indexFor(path) : QModelIndex();
    if (!index.isValid() || !(index.flags() & Qt::ItemIsEditable))
        return;
    scrollTo(index, EnsureVisible);
    // AllEditTriggers forces the editor open although the constructor turned the view's own
    // triggers off. This overload also returns whether it worked, so a refused edit leaves
    // editing_ and the delegate untouched.
    if (!edit(index, AllEditTriggers, nullptr))
        return;
    editing_ = index;
    QWidget* editor = indexWidget(index);
    if (editor)
        editor->setFocus();
    if (delegate_)
        delegate_->didBeginEditingItemAt(this, path, editor);
}

std::optional<IndexPath> EditableCollectionView::editingItem() const {
    auto* ds = dataSource();
    return ds && editing_.isValid() ? ds->pathFor(editing_) : std::nullopt;
}

// The base class is not called, since it would have the item delegate write the model. The text is
// read through the editor's user property, which for a QLineEdit is its text: "  Red " is reported
// as "Red". An editor other than that of the current item is ignored.
void EditableCollectionView::commitData(QWidget* editor) {
    // The delegate decides what the text means; the model is not written here.
    const QModelIndex index = editing_;
    auto* ds = dataSource();
    const auto path = ds && index.isValid() ? ds->pathFor(index) : std::nullopt;
    if (!path || indexWidget(index) != editor)
        return;
    const QMetaProperty user = editor->metaObject()->userProperty();
    const QString text = (user.isValid() ? user.read(editor).toString() : QString()).trimmed();
    if (text.isEmpty()) {
        update(index); // the stored value shows again
        return;
    }
    if (delegate_)
        delegate_->didEndEditingItemAt(this, *path, text);
}

void EditableCollectionView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // This must be settled before the base class runs, because it releases the editor and
    // indexWidget() would no longer find it.
    const bool mine = editing_.isValid() && indexWidget(editing_) == editor;
    const QModelIndex was = editing_;
    LvCollectionView::closeEditor(editor, hint);
    if (!mine)
        return;
    editing_ = QPersistentModelIndex();
    setFocus();
    if (was.isValid())
        update(was);
}

} // namespace lv
