#pragma once

#include "app/previewer/FilePreviewController.h"
#include "app/previewer/pdf/PDFReaderRules.h"
#include "platform/pdf/PDFOutline.h"
#include "platform/reactive/Cancellable.h"

#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QButtonGroup;
class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

namespace lv {

class CustomPDFView;
class DevicePreference;
class LvPDFDocument;
class LvSplitView;
class PDFPageIndexView;
class PDFPreviewerSidebarView;
class PDFSearchBox;
namespace pdf {
class PDFWorker;
struct PDFLink;
} // namespace pdf

// The PDF reader of the file display: a sidebar (bookmarks, outline,
// thumbnails) beside the page view, a find bar and a page indicator over it.
// Opens a file where the user left it and writes bookmark changes back into
// the file when it leaves it; a failed write keeps the changes and says so.
class PDFPreviewer : public FilePreviewController {
    Q_OBJECT
public:
    // With device preferences the sidebar's visibility and tab follow every
    // other reader's; without, this reader keeps its own.
    explicit PDFPreviewer(DevicePreference* preferences = nullptr);
    ~PDFPreviewer() override;
    // Makes the file display open PDF files in this reader.
    static void install();

    std::optional<QByteArray> previewState() const override;
    void viewFile(const QUrl& url, const QString& type, const std::optional<QByteArray>& savedState,
                  Completion done) override;
    void unload() override;
    void hide() override;
    void show() override;
    bool supportsZoom() const override { return true; }
    void zoomIn() override;
    void zoomOut() override;
    void zoomToActualSize() override;
    void zoomToFit() override;
    bool supportsSidebar() const override { return true; }
    void configureSidebarMenuItem(QAction* item) override;
    bool supportsEditMode() const override { return true; }

    // Find, Find Next, Find Previous by their menu tags (1, 2, 3).
    void performFind(int tag);
    // A tab by its number; numbers outside 0 to 4 and the current tab change nothing.
    void switchTab(int tag);
    // The context menu's bookmark item for the page under the pointer.
    void addBookmark(int pageIndex);

    PDFPreviewerTab currentTab() const { return currentTab_; }
    CustomPDFView* pdfView() const { return pdfView_; }
    PDFSearchBox* searchBox() const { return searchBox_; }
    PDFPageIndexView* pageIndexView() const { return pageIndexView_; }
    QWidget* sidebarView() const { return sidebarView_; }
    QWidget* sidebarContent() const;
    LvSplitView* splitView() const { return splitView_; }
    LvPDFDocument* document() const { return document_.get(); }
    const QSet<QString>& expandedOutlineLabels() const { return expandedOutlineLabels_; }
    // Shown in place of the pages while an encrypted file waits for its password.
    QWidget* passwordView() const { return passwordView_; }
    // Opens the encrypted file waiting for it; false (and the file still
    // waiting) when the password does not open it.
    bool unlock(const QString& password);
    // Whether a restore waits for the page view's first layout.
    bool isRestorePending() const { return bool(pendingRestore_); }

    // What a failed write at unload offers: trying again, saving a copy
    // elsewhere, or giving the changes up. Replaced by tests.
    enum class SaveFailureChoice { retry, saveCopy, discard };
    using SaveFailureAlert = std::function<void(QWidget* parent, const QString& file, const QString& reason,
                                                std::function<void(SaveFailureChoice)> answer)>;
    static SaveFailureAlert& saveFailureAlert();
    // Asks whether to open a link whose scheme is not a web or mail one.
    using LinkConfirmation = std::function<bool(QWidget* parent, const QUrl& url)>;
    static LinkConfirmation& linkConfirmation();

    // The page view edits only an open, unlocked file that is not encrypted
    // (such a file is never rewritten); leaving edit mode writes the changes.
    void applyEditMode();

    // Writes the document's changes (bookmarks, annotations) back to its file now.
    void saveDocument(std::function<void(bool written)> done = {});

signals:
    // Whether the last write at unload (or its retry) succeeded.
    void saveFinished(bool written);

protected:
    QWidget* makeView() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct PendingRestore;
    // A worker already reading the file with Poppler, made before qpdf reads
    // it on the main thread: the first page draws as soon as both are done.
    std::shared_ptr<pdf::PDFWorker> startWorker(const QString& path, const QByteArray& password);
    void showDocument(std::unique_ptr<LvPDFDocument> opened, std::shared_ptr<pdf::PDFWorker> worker,
                      const QString& path, const QByteArray& password,
                      const std::optional<QByteArray>& savedState, Completion done);
    // Every page's box, read off the main thread, replaces the first-page layout.
    void readPageGeometries(const QString& path, const QByteArray& password);
    void readPageGeometriesOnceDrawn(const QString& path, const QByteArray& password);
    void restoreState(int attempt);
    void finishRestore(bool shown);
    void setSidebarHidden(bool hidden);
    void updateSidebarContent();
    void updateTabButtons();
    void firstAppearance();
    void placeOverlays();
    void pageChanged();
    void openLink(const pdf::PDFLink& link);
    void extendContextMenu(QMenu& menu, std::optional<int> page);
    void saveFailed(std::shared_ptr<LvPDFDocument> document, const QString& path, const QString& reason);

    DevicePreference* preferences_;
    QWidget* contentView_ = nullptr;
    LvSplitView* splitView_ = nullptr;
    CustomPDFView* pdfView_ = nullptr;
    QGraphicsOpacityEffect* pdfOpacity_ = nullptr;
    QWidget* sidebarView_ = nullptr;
    QWidget* sidebarTabView_ = nullptr;
    std::vector<QToolButton*> tabButtons_;
    PDFSearchBox* searchBox_ = nullptr;
    PDFPageIndexView* pageIndexView_ = nullptr;
    QWidget* sidebarWidget_ = nullptr;
    PDFPreviewerSidebarView* sidebarContent_ = nullptr;
    PDFPreviewerTab currentTab_ = PDFPreviewerTab::none;
    QSet<QString> expandedOutlineLabels_;
    std::optional<pdf::PDFOutline> outline_;
    std::shared_ptr<LvPDFDocument> document_;
    std::shared_ptr<pdf::PDFWorker> worker_;
    QString path_;
    bool locked_ = false;
    // Opened with a password: never rewritten.
    bool encrypted_ = false;
    QWidget* passwordView_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QLineEdit* passwordField_ = nullptr;
    struct WaitingForPassword {
        QString path;
        std::optional<QByteArray> savedState;
    };
    std::optional<WaitingForPassword> waitingForPassword_;
    std::unique_ptr<PendingRestore> pendingRestore_;
    std::vector<reactive::AnyCancellable> cancelBag_;
    bool initOnAppear_ = false;
};

} // namespace lv
