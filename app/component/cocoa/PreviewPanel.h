#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

class QKeyEvent;
class QLabel;

namespace lv {

class PreviewPanel;

// Whoever drives the preview panel: it names the file to show and sees the
// panel's keys before the panel does.
class PreviewPanelController {
public:
    virtual ~PreviewPanelController() = default;
    virtual void beginPreviewPanelControl(PreviewPanel* panel) = 0;
    virtual void endPreviewPanelControl(PreviewPanel* panel) = 0;
    virtual QString previewItemTitle() const = 0;
    virtual QUrl previewItemURL() const = 0;
    // True when the controller handled the key.
    virtual bool previewPanelHandleEvent(PreviewPanel* panel, QKeyEvent* event) = 0;
};

// One preview window per process: the file its controller names, under the
// controller's title; an image shows itself, anything else its icon and name.
// Space and Escape close it.
class PreviewPanel : public QWidget {
    Q_OBJECT
public:
    static PreviewPanel* shared();

    // Shows the panel for the controller (taking control from any other).
    void makeKeyAndOrderFront(QObject* owner, PreviewPanelController* controller);
    void reloadData();
    void closePanel();
    PreviewPanelController* currentController() const { return owner_ ? controller_ : nullptr; }
    QString shownTitle() const;
    QUrl shownURL() const { return url_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    PreviewPanel();
    void endControl();

    QPointer<QObject> owner_;
    PreviewPanelController* controller_ = nullptr;
    QLabel* title_;
    QLabel* content_;
    QUrl url_;
};

} // namespace lv
