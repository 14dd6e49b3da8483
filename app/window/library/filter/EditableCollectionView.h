#pragma once

#include "app/component/cocoa/CollectionViewKit.h"

#include <QPersistentModelIndex>

#include <optional>

class QLineEdit;
class QMenu;

namespace lv {

class EditableCollectionView;

// What an editable collection view reports; each call names the calling view.
class EditableCollectionViewDelegate {
public:
    virtual ~EditableCollectionViewDelegate() = default;
    // The item's context menu, or none (no menu shows).
    virtual QMenu* menuForItemAt(EditableCollectionView* view, IndexPath path) = 0;
    // The item's menu is open (the item is not selected): it should look highlighted.
    virtual void didHighlightItemForMenuAt(EditableCollectionView* view, IndexPath path) = 0;
    virtual void didUnhighlightItemForMenuAt(EditableCollectionView* view, IndexPath path) = 0;
    virtual void didBeginEditingItemAt(EditableCollectionView* view, IndexPath path,
                                       QWidget* fieldEditor) = 0;
    // Editing ended with this text: trimmed, never empty.
    virtual void didEndEditingItemAt(EditableCollectionView* view, IndexPath path, const QString& text) = 0;
};

// A collection view whose items are edited in place (Return with one item
// selected, or editItem()), with a context menu per item from the delegate and a
// temporary highlight of an unselected item while its menu is open. The editor is
// the item delegate's; Escape closes it and reports nothing. An item can be
// edited when the model flags it editable.
class EditableCollectionView : public LvCollectionView {
    Q_OBJECT
public:
    explicit EditableCollectionView(QWidget* parent = nullptr);

    void setEditableDelegate(EditableCollectionViewDelegate* delegate) { delegate_ = delegate; }
    EditableCollectionViewDelegate* editableDelegate() const { return delegate_; }

    std::optional<IndexPath> temporaryHightlightRow() const { return temporaryHightlightRow_; }
    void setTemporaryHighlight(std::optional<IndexPath> path);
    void clearTemporaryHighlight();

    // Starts editing the item in place; nothing for an item that is not there or
    // cannot be edited.
    void editItem(IndexPath path);
    // The item being edited, if any.
    std::optional<IndexPath> editingItem() const;
    // The menu showing now, if any (for tests and the menu's own actions).
    QMenu* openMenu() const { return openMenu_; }
    // Shows the context menu for a point of the viewport, as a right click does.
    void showMenuAt(const QPoint& viewportPos);
    // The field an item is edited in: white with the control text colour, whatever the theme.
    static QLineEdit* makeFieldEditor(QWidget* parent, const QFont& font);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    EditableCollectionViewDelegate* delegate_ = nullptr;
    std::optional<IndexPath> temporaryHightlightRow_;
    QPersistentModelIndex editing_;
    QMenu* openMenu_ = nullptr;
};

} // namespace lv
