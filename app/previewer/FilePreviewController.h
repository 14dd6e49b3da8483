#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;

namespace lv {

// The base of every previewer of the file display. The display drives a
// previewer only through these operations: viewFile, then (once the completion
// reported success) zoom, sidebar and edit commands, then previewState and
// unload; an unloaded previewer takes the next viewFile. Main thread only.
class FilePreviewController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool sidebarVisible READ sidebarVisible WRITE setSidebarVisible NOTIFY sidebarVisibleChanged)
    Q_PROPERTY(bool inEditMode READ inEditMode WRITE setInEditMode NOTIFY inEditModeChanged)
public:
    using Completion = std::function<void(bool shown)>;

    // The view state the SVG and image previewers share, stored as a JSON
    // object with exactly these three numbers.
    struct GenericState {
        double scrollX = 0;
        double scrollY = 0;
        double zoomFactor = 1;

        // None for no data, data that is not JSON, or an object lacking a key.
        static std::optional<GenericState> decoded(const std::optional<QByteArray>& data);
        QByteArray encoded() const;
        bool operator==(const GenericState&) const = default;
    };

    FilePreviewController();
    ~FilePreviewController() override;

    // The previewer's view, made on first use by makeView().
    QWidget* view();

    // The state to keep for the file shown now; none when there is nothing to keep.
    virtual std::optional<QByteArray> previewState() const = 0;
    // Starts showing the file; `done` runs on the main thread, at once or later,
    // with whether the file is shown.
    virtual void viewFile(const QUrl& url, const QString& type, const std::optional<QByteArray>& savedState,
                          Completion done) = 0;
    // Gives up the file shown and everything loaded for it.
    virtual void unload() = 0;

    // Content invisible while it loads; the view keeps its place in the layout.
    virtual void hide();
    virtual void show();
    bool isContentShown() const { return contentShown_; }

    virtual bool supportsZoom() const { return false; }
    virtual void zoomIn() {}
    virtual void zoomOut() {}
    virtual void zoomToActualSize() {}
    virtual void zoomToFit() {}
    virtual bool supportsSidebar() const { return false; }
    // The host's sidebar menu item, each time it is validated while this
    // previewer is loaded and supports a sidebar.
    virtual void configureSidebarMenuItem(QAction* item) { Q_UNUSED(item) }
    virtual bool supportsEditMode() const { return false; }
    // Writes of edited files running on workers, of every previewer: the quit
    // waits for them. A write's job calls writeStarted() before it is queued
    // and writeEnded() on its worker once the file is written or has failed.
    static int writesInFlight();
    static void writeStarted();
    static void writeEnded();
    // Why the last file could not be shown, for the user; empty when it could
    // or the previewer cannot tell.
    virtual QString failureReason() const { return {}; }

    bool sidebarVisible() const { return sidebarVisible_; }
    void setSidebarVisible(bool visible);
    bool inEditMode() const { return inEditMode_; }
    void setInEditMode(bool on);

signals:
    void sidebarVisibleChanged(bool visible);
    void inEditModeChanged(bool on);

protected:
    virtual QWidget* makeView() = 0;

private:
    QPointer<QWidget> view_;
    bool sidebarVisible_ = false;
    bool inEditMode_ = false;
    bool contentShown_ = true;
};

} // namespace lv
