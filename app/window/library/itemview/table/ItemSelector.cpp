/*
 * Settles on one item id out of several, asking the user when there is a real choice. A single id
 * is answered at once; otherwise the titles are fetched from the store, and a sheet with a pop-up
 * of them is shown on the main queue. The choice comes back through the completion, with no value
 * for a cancel or a failed fetch. Nothing blocks, so callers must continue in the completion.
 */
#include "app/window/library/itemview/table/ItemSelector.h"

#include "app/util/AppLog.h"
#include "app/util/LocalizedString.h"
#include "lib/ops/ItemLookup.h"
#include "lib/util/PublisherSinks.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace lv {

ItemSelector::ItemSelector(std::shared_ptr<LvDbStore> store, QStringList itemIDs)
    : store_(std::move(store)), itemIDs_(std::move(itemIDs)) {}

void ItemSelector::run(QWidget* window, Completion completion) {
    // Tested before the store, so a single id needs neither a store nor a sheet.
    if (itemIDs_.size() == 1) {
        completion(itemIDs_.front());
        return;
    }
    // With no ids or no store the completion is not called.
    if (itemIDs_.isEmpty() || !store_)
        return;
    const QStringList ids = itemIDs_;
    // The window may close while the titles are being fetched; the guarded pointer then turns null
    // and the sheet opens without a parent.
    QPointer<QWidget> weak(window);
    oneshotSink(ops::itemTitles(store_, ids).receiveOn(dispatch::DispatchQueue::main()),
                [ids, weak, completion](const std::optional<QList<std::optional<QString>>>& titles,
                                        const std::optional<AnyError>& error) {
                    presentSelection(ids, titles, error ? std::optional(error->description()) : std::nullopt, weak,
                                     completion);
                });
}

QList<std::pair<QString, QString>> ItemSelector::titledItems(const QStringList& ids,
                                                             const QList<std::optional<QString>>& titles) {
    QList<std::pair<QString, QString>> pairs;
    // Titles match ids by position, and an id without a title is left out: ids A, B, C with titles
    // "x", none, "z" give (A, x) and (C, z).
    for (qsizetype i = 0; i < ids.size() && i < titles.size(); ++i)
        if (titles[i])
            pairs.append({ids[i], *titles[i]});
    return pairs;
}

void ItemSelector::presentSelection(const QStringList& ids, const std::optional<QList<std::optional<QString>>>& titles,
                                    const std::optional<QString>& error, QPointer<QWidget> window,
                                    Completion completion) {
    if (error)
        AppLog::error(QStringLiteral("[ItemSelector] Error: ") + *error);
    // The error is only logged; missing titles are what ends the request.
    if (!titles) {
        completion(std::nullopt);
        return;
    }
    auto* sheet = new QMessageBox(window);
    sheet->setObjectName(QStringLiteral("ItemSelector"));
    sheet->setText(localizedString(QStringLiteral("noteEditor.itemSelect.title")));
    sheet->setInformativeText(localizedString(QStringLiteral("noteEditor.itemSelect.message")));
    QPushButton* go = sheet->addButton(localizedString(QStringLiteral("action.continue")), QMessageBox::AcceptRole);
    QPushButton* cancel = sheet->addButton(localizedString(QStringLiteral("action.cancel")), QMessageBox::RejectRole);
    sheet->setDefaultButton(go);
    sheet->setEscapeButton(cancel);
    auto* accessory = new QWidget(sheet);
    auto* row = new QHBoxLayout(accessory);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(localizedString(QStringLiteral("noteEditor.itemSelect.label")), accessory));
    auto* popUp = new QComboBox(accessory);
    popUp->setObjectName(QStringLiteral("ItemSelectorPopUp"));
    // The id travels as the entry's data, so two items with equal titles remain distinct.
    for (const auto& [id, title] : titledItems(ids, *titles))
        popUp->addItem(title, id);
    popUp->setCurrentIndex(popUp->count() > 0 ? 0 : -1);
    row->addWidget(popUp, 1);
    accessory->setFixedWidth(290);
    // Adds the pop-up in a new row below the message box's own content, across all columns.
    if (auto* grid = qobject_cast<QGridLayout*>(sheet->layout()))
        grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // Shared with the handler so that the completion runs at most once.
    auto done = std::make_shared<bool>(false);
    QPointer<QComboBox> weakPopUp(popUp);
    QObject::connect(sheet, &QMessageBox::finished, sheet, [sheet, go, weakPopUp, completion, done](int) {
        if (*done)
            return;
        *done = true;
        // Cancel, Escape and an empty pop-up all fail this test and yield no value.
        const bool chose = sheet->clickedButton() == go && weakPopUp && weakPopUp->currentIndex() >= 0 &&
                           weakPopUp->currentData().canConvert<QString>();
        completion(chose ? std::optional(weakPopUp->currentData().toString()) : std::nullopt);
    });
    sheet->open();
}

// Finds the sheet by object name among the window's descendants, so a sheet opened without a
// parent is not found.
QMessageBox* ItemSelector::sheetOf(QWidget* window) {
    return window ? window->findChild<QMessageBox*>(QStringLiteral("ItemSelector")) : nullptr;
}

QComboBox* ItemSelector::popUpOf(QMessageBox* sheet) {
    return sheet ? sheet->findChild<QComboBox*>(QStringLiteral("ItemSelectorPopUp")) : nullptr;
}

} // namespace lv
