#pragma once

#include "app/window/library/ActionRegistry.h"

#include <QList>
#include <QString>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace lv {

class LibraryWindowController;
class LvDbStore;

// What the item commands need of the table around them: the store, the rows and
// the selection, the window, and the parts beside the table. The table's
// coordinator implements it; tests implement it over a bare table.
class ItemCommandHost {
public:
    virtual ~ItemCommandHost() = default;

    virtual std::shared_ptr<LvDbStore> store() const = 0;
    // The item ids of the rows, in display order.
    virtual const QStringList& itemListDisplay() const = 0;
    // The selected rows, ascending.
    virtual QList<int> selectedRows() const = 0;
    // The row selected last; -1 without one.
    virtual int selectedRow() const = 0;
    // Selects the item's row and scrolls it into view.
    virtual void selectItem(const QString& itemID) = 0;
    // The view the commands belong to; sheets go on its window. None while the
    // view is in no window.
    virtual QWidget* view() const = 0;
    // Sends an action to the view's window (its routing and sticky actions);
    // false without a window.
    virtual bool tryToPerformOnWindow(const Selector& action, const ActionSender& sender) = 0;
    virtual LibraryWindowController* windowController() const = 0;

    // The file preview beside the table; until it exists the commands that show
    // a file there are off.
    virtual bool hasFileDisplay() const { return false; }
    virtual void displayInFilePreview(const QString& itemID, const std::optional<QString>& assetID) {
        Q_UNUSED(itemID)
        Q_UNUSED(assetID)
    }
    // Opens the previewed file, or the default file of the row; false when
    // there is no such opening yet.
    virtual bool openFirstSelectedItem() { return false; }
    virtual bool canOpenFiles() const { return false; }

    // Runs `then` once the rows show the item: now when they do, else after the
    // rows' next update (a view switch rebuilds them after the store answered).
    virtual void whenDisplayed(const QString& itemID, std::function<void()> then) {
        Q_UNUSED(itemID)
        then();
    }

    // The files attached to the items, in item order.
    virtual QStringList assetFilePaths(const QStringList& items) const;

    // The rows showing the items, ascending; the default looks through every row.
    virtual QList<int> rowsOf(const QSet<QString>& itemIDs) const;

    // The ids of the selected rows, in row order.
    QStringList selectedItemIDs() const;
};

} // namespace lv
