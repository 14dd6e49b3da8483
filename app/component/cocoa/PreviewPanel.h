#pragma once

#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QKeyEvent;

namespace lv {

class PreviewPanel;

// One file the preview panel shows.
struct PreviewItem {
    QUrl previewItemURL;
    QString previewItemTitle;
};

// A widget that drives the preview panel while it shows: the panel asks the
// first one in the focus chain when it opens, gives it control, and takes it
// back when it closes. Keys reach the controller before the panel.
class PreviewPanelController {
public:
    virtual ~PreviewPanelController() = default;
    virtual bool acceptsPreviewPanelControl(PreviewPanel* panel) {
        Q_UNUSED(panel)
        return true;
    }
    virtual void beginPreviewPanelControl(PreviewPanel* panel) = 0;
    virtual void endPreviewPanelControl(PreviewPanel* panel) = 0;
    // The window whose menu commands (copy, delete...) keep reaching its focused
    // widget while the panel has the keys; none for a panel on its own.
    virtual QWidget* previewPanelWindow() const { return nullptr; }
    // What the panel shows on reloadData(), for a controller that names it.
    virtual QString previewItemTitle() const { return {}; }
    virtual QUrl previewItemURL() const { return {}; }
    // True when the controller handled the key.
    virtual bool previewPanelHandleEvent(PreviewPanel* panel, QKeyEvent* event) {
        Q_UNUSED(panel)
        Q_UNUSED(event)
        return false;
    }
};

// The one preview window of the process: a tool window that takes the keys and
// shows a file under its title. Images and a PDF's first page are drawn; other
// files show their icon and name, until a previewer for them is installed.
// Space and Escape close it. It floats over the controller's window, whose menu
// keys stay live while the panel is in front.
class PreviewPanel : public QWidget {
    Q_OBJECT
public:
    static PreviewPanel* shared();
    static bool sharedPreviewPanelExists();

    // A previewer for a file, or none to use the built-in display.
    using Previewer = std::function<QWidget*(const QUrl& url)>;
    static Previewer& previewer();

    // Shows the panel, controlled by the first controller from `from` (a widget
    // and its parents) on; without one it does not open.
    bool makeKeyAndOrderFront(QWidget* from);
    // Shows the panel for a controller that is no widget, taking control from
    // any other; owner is the object whose end also ends the control.
    void makeKeyAndOrderFront(QObject* owner, PreviewPanelController* controller);
    // Shows what the controller names now.
    void reloadData();
    void orderOut();
    void closePanel() { orderOut(); }
    QString shownTitle() const { return title_->text(); }
    QUrl shownURL() const { return item_.previewItemURL; }
    PreviewPanelController* currentController() const { return controller_; }

    void setPreviewItem(const PreviewItem& item);
    const PreviewItem& previewItem() const { return item_; }
    // What shows now: "image", "pdf", "icon" or "previewer". A PDF shows its
    // icon until its first page is drawn.
    QString displayKind() const { return kind_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* imageLabel() const { return image_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    PreviewPanel();
    void endControl();
    void showContent();
    void showPage(quint64 load, const QImage& page);
    void floatOver(QWidget* window);
    void orderFront();

    PreviewPanelController* controller_ = nullptr;
    QPointer<QObject> controllerObject_;
    PreviewItem item_;
    QString kind_;
    QLabel* title_ = nullptr;
    QLabel* image_ = nullptr;
    QPointer<QWidget> custom_;
    QImage picture_;
    quint64 load_ = 0; // counts the items shown, so a late page finds its own
};

} // namespace lv
