#pragma once

#include <QDialog>
#include <QListWidget>

class QMimeData;
class QPushButton;

namespace lv {

// Arranges the toolbar of every library window: items are dragged from the
// palette of allowed items into the toolbar row, along it, and out of it onto
// the palette. Each change is stored at once and every window follows it.
class LibraryToolbarCustomizeDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString mimeType = QStringLiteral("application/x-lorvane-toolbar-item");

    // One list of the dialog: the palette or the toolbar row.
    class ItemList : public QListWidget {
    public:
        ItemList(LibraryToolbarCustomizeDialog* dialog, bool isToolbar);
        bool isToolbar() const { return isToolbar_; }
        QMimeData* dragData(int row) const;
        // What a drop of `data` at `position` (in the viewport) does; true when taken.
        bool dropAt(const QMimeData* data, const QPoint& position);

    protected:
        void startDrag(Qt::DropActions supported) override;
        void dragEnterEvent(QDragEnterEvent* event) override;
        void dragMoveEvent(QDragMoveEvent* event) override;
        void dropEvent(QDropEvent* event) override;
        void keyPressEvent(QKeyEvent* event) override;

    private:
        LibraryToolbarCustomizeDialog* dialog_;
        bool isToolbar_;
    };

    explicit LibraryToolbarCustomizeDialog(QWidget* parent = nullptr);

    static QString title();
    // The dialog's text for an item.
    static QString displayName(const QString& identifier);
    // Shows the one dialog (made on first use) in front of the window.
    static LibraryToolbarCustomizeDialog* showFor(QWidget* window);
    static LibraryToolbarCustomizeDialog* current();

    ItemList* paletteList() const { return palette_; }
    ItemList* toolbarRow() const { return toolbar_; }
    QStringList items() const;

    // The edits the drags, keys and buttons make. A row past the end (or
    // negative) means the end; an item that may appear once and is already
    // in the toolbar is not added again.
    void insertItem(const QString& identifier, int row);
    void removeItem(int row);
    void moveItem(int from, int to);
    void restoreDefault();
    // What a drop of `data` at `row` of `target` does.
    bool drop(ItemList* target, const QMimeData* data, int row);

private:
    void commit(const QStringList& items);
    void reload(const QStringList& items);

    ItemList* palette_ = nullptr;
    ItemList* toolbar_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
};

} // namespace lv
