#pragma once

#include "app/component/cocoa/PreviewPanel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>

namespace lv {

class DevicePreference;
class ItemTableCoordinator;

// The one item the preview panel shows: a row's attached files, one at a time.
struct ItemTableQLItem {
    int itemIndex = 0;
    int assetIndex = 0;
    QList<QUrl> assetURLs;
    QString itemTitle;

    // The title, with the file's number in brackets when the item has several.
    QString previewItemTitle() const;
    QUrl previewItemURL() const;
};

// Space on the item table previews the selected row's files in the preview
// panel; while the table controls the panel, the left and right arrows walk
// its files and on to the previous or next row that has files.
class ItemTableQuickLook : public QObject, public PreviewPanelController {
    Q_OBJECT
public:
    ItemTableQuickLook(ItemTableCoordinator* coordinator, DevicePreference* preferences);

    // Opens the panel for the selected row; nothing without a displayed row.
    void quickLookPreviewItems();
    // One arrow step; false when not handled (no other row with files).
    bool step(int step);
    const std::optional<ItemTableQLItem>& quickLookingItem() const { return item_; }

    // ---- PreviewPanelController
    void beginPreviewPanelControl(PreviewPanel* panel) override;
    void endPreviewPanelControl(PreviewPanel* panel) override;
    QString previewItemTitle() const override;
    QUrl previewItemURL() const override;
    QWidget* previewPanelWindow() const override;
    bool previewPanelHandleEvent(PreviewPanel* panel, QKeyEvent* event) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<ItemTableCoordinator> coordinator_;
    DevicePreference* preferences_;
    std::optional<ItemTableQLItem> item_;
};

} // namespace lv
