/*
 * Lets the item commands run against a plain table view and its data source. Questions about rows
 * and selection are passed on to those two, while actions meant for the window are recorded in
 * `sent` for a test to read. The host owns neither object, and the source has to outlive it.
 */
#pragma once

#include "app/window/library/itemview/table/ItemCommandHost.h"
#include "app/window/library/itemview/table/ItemTableDataSource.h"
#include "app/window/library/itemview/table/ItemTableView.h"

#include <QPointer>
#include <QWidget>

namespace lv::test {

// The item commands over a bare table (no coordinator): the rows and the
// selection of the view, the view's window, and the actions it was sent.
class BareTableHost : public ItemCommandHost {
public:
    BareTableHost(ItemTableView* view, ItemTableDataSource* source) : view_(view), source_(source) {}

    std::shared_ptr<LvDbStore> store() const override { return source_ ? source_->store() : nullptr; }
    const QStringList& itemListDisplay() const override { return source_->itemListDisplay(); }
    QList<int> rowsOf(const QSet<QString>& ids) const override { return source_->rowsOf(ids); }
    QList<int> selectedRows() const override { return view_ ? view_->selectedRowList() : QList<int>(); }
    int selectedRow() const override { return view_ ? view_->selectedRow() : -1; }
    void selectItem(const QString& id) override {
        if (source_)
            source_->selectItem(id);
    }
    // Null while the window is hidden, so commands see no view then.
    QWidget* view() const override { return view_ && view_->window()->isVisible() ? view_.data() : nullptr; }
    bool tryToPerformOnWindow(const Selector& action, const ActionSender&) override {
        // Recorded even when the result is false because the view is gone or hidden.
        sent << action;
        return view() != nullptr;
    }
    LibraryWindowController* windowController() const override { return controller; }
    void whenDisplayed(const QString& id, std::function<void()> then) override {
        // A row already present runs `then` before this returns; otherwise it runs once, after the
        // rows update that brings the id in.
        if (source_->rowOf(id) >= 0)
            return then();
        // The handler needs its own connection, which exists only once connect() returns, so both
        // share it through this pointer.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(source_, &ItemTableDataSource::rowsDidUpdate, source_, [=, this] {
            if (source_->rowOf(id) < 0)
                return;
            // Disconnected before `then`, so a rows update caused by `then` can't run it a second
            // time.
            QObject::disconnect(*connection);
            then();
        });
    }

    QList<Selector> sent;
    LibraryWindowController* controller = nullptr;

private:
    // Turns null when the view is destroyed, which the checks above rely on.
    QPointer<ItemTableView> view_;
    ItemTableDataSource* source_;
};

} // namespace lv::test
