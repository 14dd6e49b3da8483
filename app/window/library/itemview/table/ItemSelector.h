#pragma once

#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QMessageBox;
class QWidget;

namespace lv {

class LvDbStore;

// Lets the user pick one item among several (a new note goes to one item while
// several are selected): a window-modal alert with a pop-up of their titles.
class ItemSelector {
public:
    using Completion = std::function<void(const std::optional<QString>&)>;

    ItemSelector(std::shared_ptr<LvDbStore> store, QStringList itemIDs);

    // One id answers at once; none answers never; more show the sheet once
    // their titles are read. The completion runs at most once, on the main thread.
    void run(QWidget* window, Completion completion);

    // The items with a title, in the caller's order: (id, title).
    static QList<std::pair<QString, QString>> titledItems(const QStringList& ids,
                                                          const QList<std::optional<QString>>& titles);
    // The alert showing on the window, if any (tests answer it).
    static QMessageBox* sheetOf(QWidget* window);
    static QComboBox* popUpOf(QMessageBox* sheet);

private:
    static void presentSelection(const QStringList& ids, const std::optional<QList<std::optional<QString>>>& titles,
                                 const std::optional<QString>& error, QPointer<QWidget> window, Completion completion);

    std::shared_ptr<LvDbStore> store_;
    QStringList itemIDs_;
};

} // namespace lv
