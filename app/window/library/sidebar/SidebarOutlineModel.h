#pragma once

#include "app/window/library/sidebar/SidebarNode.h"

#include <QAbstractItemModel>

#include <functional>

namespace lv {

// The outline's rows over the three root nodes. Drops and renames are handed to
// the controller; the model itself never changes the library.
class SidebarOutlineModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // Renames: the node and the typed text. Drops: (data, item, child index), item
    // null for the top level.
    using RenameHandler = std::function<void(SidebarNode& node, const QString& title)>;
    using CanDropHandler = std::function<bool(const QMimeData* data, SidebarNode* item, int childIndex)>;
    using DropHandler = std::function<bool(const QMimeData* data, SidebarNode* item, int childIndex)>;
    using MimeHandler = std::function<QMimeData*(const QList<SidebarNode*>& nodes)>;

    explicit SidebarOutlineModel(QObject* parent = nullptr);

    // The three roots, in order; each becomes a top-level row.
    void setContent(std::vector<SidebarNodePtr> roots);
    const std::vector<SidebarNodePtr>& content() const { return content_; }

    // Takes the root's rows out, lets `build` make the new children (it may change
    // the old nodes freely, they are out of the tree then), and puts them in.
    void replaceChildren(SidebarNode* root, const std::function<std::vector<SidebarNodePtr>()>& build);
    // The node's row changed (title, colour, badge).
    void nodeChanged(SidebarNode* node);
    // Every row repaints (badge switches).
    void allChanged();

    SidebarNode* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(const SidebarNode* node) const;

    void setRenameHandler(RenameHandler h) { rename_ = std::move(h); }
    void setDropHandlers(CanDropHandler can, DropHandler drop) {
        canDrop_ = std::move(can);
        drop_ = std::move(drop);
    }
    void setMimeHandler(MimeHandler h) { mime_ = std::move(h); }
    void setMimeTypes(QStringList types) { mimeTypes_ = std::move(types); }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override { return mimeTypes_; }
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

private:
    static void linkParents(SidebarNode* node);

    std::vector<SidebarNodePtr> content_;
    RenameHandler rename_;
    CanDropHandler canDrop_;
    DropHandler drop_;
    MimeHandler mime_;
    QStringList mimeTypes_;
};

} // namespace lv
