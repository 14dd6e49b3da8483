#pragma once

#include "app/component/declarative/EnhancedDropTarget.h"
#include "lib/text/citation/CSLStyle.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QList>
#include <QStringList>
#include <QTableView>
#include <QWidget>

#include <functional>

namespace lv {

class CSLManager;

// The catalogue's styles as two read-only columns, "name" and "updated",
// following every list the catalogue publishes.
class StyleTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit StyleTableModel(CSLManager& manager, QObject* parent = nullptr);
    ~StyleTableModel() override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // " yyyy-MM-dd" of the calendar date in local time.
    static QString updatedText(const QDateTime& mtime);

private:
    CSLManager& manager_;
    int token_ = -1;
    QList<CSLStyle> styles_;
};

// Takes dropped local ".csl" files (exactly that ending) into the catalogue;
// says which were not added and why. The drop succeeds when one was added.
class StyleDropTarget : public EnhancedDropTarget {
public:
    struct Outcome {
        int added = 0;
        QStringList failures; // "file: reason"
    };
    static Outcome addStyles(const QList<QUrl>& urls,
                             const std::function<std::optional<QString>(const QString&)>& add);

    explicit StyleDropTarget(QWidget* alertParent);
    QStringList acceptedTypes() const override;
    bool performDrop(const DropInfo& info) override;
    DragOperation draggingEntered(const DropInfo& info) override;
    DragOperation draggingUpdated(const DropInfo& info) override;

private:
    QPointer<QWidget> alertParent_;
};

// The citation styles pane: the installed styles, a drop zone to add more and
// a link to a public style repository.
class PrefCitationStyle : public QWidget {
    Q_OBJECT
public:
    explicit PrefCitationStyle(QWidget* parent = nullptr);
    QTableView* table() const { return table_; }

private:
    QTableView* table_;
};

} // namespace lv
