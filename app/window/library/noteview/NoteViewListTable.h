#pragma once

// The table of the notes list: a model over the controller's rows, a delegate
// that paints header rows (24 px) and note rows (80 px), and the view, which
// takes the keyboard when it appears and offers its menu over notes only.

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

class QLabel;
class QMenu;

namespace lv {

class NoteViewListController;

class NoteViewListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ExcerptRole = Qt::UserRole + 1, DateRole, IsHeaderRole, ShowSeparatorRole, NoteIDRole };
    explicit NoteViewListModel(NoteViewListController* controller, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    static constexpr int headerHeight = 24;
    static constexpr int noteHeight = 80;

private:
    NoteViewListController* controller_;
};

class NoteViewListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class NoteViewListTable : public QWidget {
    Q_OBJECT
public:
    explicit NoteViewListTable(NoteViewListController* controller, QWidget* parent = nullptr);

    QListView* tableView() const { return view_; }
    QLabel* emptyLabel() const { return emptyLabel_; }
    NoteViewListModel* model() const { return model_; }
    // The context menu last shown, for tests; none over a header or empty space.
    QMenu* lastMenu() const { return lastMenu_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showMenu(const QPoint& pos);
    void pushSelection();
    void pullSelection();

    NoteViewListController* controller_;
    NoteViewListModel* model_;
    QListView* view_;
    QLabel* emptyLabel_;
    QMenu* lastMenu_ = nullptr;
    bool syncing_ = false;
};

} // namespace lv
