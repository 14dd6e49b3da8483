#pragma once

#include "app/previewer/annotation/AnnotationData.h"
#include "app/window/library/itemview/panel/AnnotationPanelModel.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace lv {

class AnnotationListCoordinator;
class ItemPanelToolbarButton;
class LibraryActions;
class LvDbStore;

// The item panel's PDF tab: the annotations of the selected items' files as
// cards, a menu of the title and shape settings, and the export of the list.
class AnnotationPanel : public QWidget {
    Q_OBJECT
public:
    using AnnotationData = lv::AnnotationData;
    // Asks where to save the export (a save panel over the window) and calls
    // back with the chosen path, or none when cancelled. Empty until the export
    // panel is available: the export button shows disabled meanwhile.
    using ExportChooser =
        std::function<void(QWidget* window, std::function<void(std::optional<QString>)> done)>;
    static ExportChooser& exportChooser();

    AnnotationPanel(std::shared_ptr<LvDbStore> store, LibraryActions* actions, QWidget* parent = nullptr);
    ~AnnotationPanel() override;

    AnnotationPanelModel* model() const { return model_; }
    AnnotationListCoordinator* list() const { return list_.get(); }
    ItemPanelToolbarButton* exportButton() const { return exportButton_; }
    ItemPanelToolbarButton* configButton() const { return configButton_; }
    QLabel* messageLabel() const { return message_; }

    void beginExport();
    // Writes the list to the path; on failure logs, alerts and reveals nothing.
    bool exportAnnotations(const QString& path);
    // The menu of the two settings, shown at the point (window coordinates).
    void showConfigMenu(QPointF windowLocation);

private:
    void refresh();

    AnnotationPanelModel* model_ = nullptr;
    std::unique_ptr<AnnotationListCoordinator> list_;
    QPointer<ItemPanelToolbarButton> exportButton_;
    QPointer<ItemPanelToolbarButton> configButton_;
    QPointer<QLabel> message_;
    QPointer<QWidget> separator_;
};

// The panel's settings menu: two checkable actions over the device settings.
class AnnoConfigMenu : public QMenu {
    Q_OBJECT
public:
    explicit AnnoConfigMenu(QWidget* parent = nullptr);
    QAction* titleAction() const { return title_; }
    QAction* shapeAction() const { return shape_; }

private:
    QAction* title_ = nullptr;
    QAction* shape_ = nullptr;
};

} // namespace lv
