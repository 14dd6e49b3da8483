#pragma once

// The table of the notes list: a model over the controller's rows, a delegate
// that paints header rows (24 px) and note rows (80 px), and the view, which
// takes the keyboard when it appears and offers its menu over notes only.

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QPixmap>
#include <QSet>
#include <QStyledItemDelegate>
#include <QUrl>

#include <memory>
#include <optional>

class QLabel;
class QMenu;

namespace lv {

class NoteImagePipeline;
class NoteLoadTask;
class NoteViewListController;
struct DbNote;

class NoteViewListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ExcerptRole = Qt::UserRole + 1,
        DateRole,
        IsHeaderRole,
        ShowSeparatorRole,
        NoteIDRole,
        // The note's first image as a thumbnailSize pixmap; none until loaded.
        ThumbnailRole
    };
    explicit NoteViewListModel(NoteViewListController* controller, QObject* parent = nullptr);
    ~NoteViewListModel() override;

    // The notes' shared pipeline unless set (tests, benchmarks).
    void setImagePipeline(NoteImagePipeline* pipeline) { pipeline_ = pipeline; }
    // Loads under way, for tests.
    int pendingThumbnails() const { return int(loads_.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    static constexpr int headerHeight = 24;
    static constexpr int noteHeight = 80;
    // Loaded at twice this size: the request the attachment watcher evicts.
    static constexpr int thumbnailSize = 54;

private:
    QVariant thumbnail(const DbNote& note) const;
    NoteImagePipeline& pipeline() const;
    void thumbnailLoaded(const QUrl& url, const std::optional<QImage>& image);

    NoteViewListController* controller_;
    NoteImagePipeline* pipeline_ = nullptr;
    mutable QHash<QString, std::shared_ptr<NoteLoadTask>> loads_;
    // Not asked again until the rows are read afresh.
    mutable QSet<QString> failed_;
    // Loaded images that the pipeline's memory cache did not keep, until the
    // rows are read afresh.
    QCache<QString, QImage> loaded_{200};
    // Scaled pixmaps by the pipeline image's cache key: an image the pipeline
    // replaced or evicted is never shown from here.
    mutable QCache<qint64, QPixmap> pixmaps_{400};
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
