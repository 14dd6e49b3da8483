#pragma once

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QAction;
class QMenu;

namespace lv {

class LibraryDocument;
class LvDbStore;
class LibraryWindowController;

// The library window; its close button and Close Window go through the
// controller's deferred close.
class LibraryWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit LibraryWindow(LibraryWindowController* controller);
    LibraryWindowController* controller() const { return controller_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<LibraryWindowController> controller_;
};

// The window controller of a library document: builds the window, binds it to
// the document's store, validates and answers the window's commands, and
// closes the window (a main-queue turn after editing ended) with its document.
class LibraryWindowController : public QObject {
    Q_OBJECT
public:
    enum class Action {
        toggleSidebarCustom,
        togglePanel,
        openOverviewPanel,
        openDetailPanel,
        openNotePanel,
        openPdfPanel,
        newWindowForTab,
        performClose,
    };
    struct Validation {
        bool enabled = true;
        std::optional<QString> title;
        std::optional<bool> checked;
    };

    static constexpr int minimumWidth = 700;
    static constexpr int minimumHeight = 500;
    static inline const QString frameAutosaveName = QStringLiteral("DocumentWin");

    LibraryWindowController();
    ~LibraryWindowController() override;

    LibraryWindow* window() const { return window_; }
    LibraryDocument* document() const { return document_; }
    void setDocument(LibraryDocument* document);
    // The store the window is bound to; none while unbound.
    std::shared_ptr<LvDbStore> boundStore() const { return store_.lock(); }
    bool isClosing() const { return isClosing_; }

    void showWindow();
    // The title for a display name: only a final ".lvlib" goes.
    static QString windowTitleForDocumentDisplayName(const QString& displayName);

    Validation validateAction(Action action) const;
    void perform(Action action);

    // The window's close question: false defers the close by one main-queue turn.
    bool windowShouldClose();
    void closeWithChildWindows();
    // The document has closed: the window goes without asking again.
    void closeWindowForDocument();

    void saveFrame();

private:
    void configureDocument(LibraryDocument* document);
    void buildMenus();
    void applyValidation(QMenu* menu);
    void newWindowForTab();

    QPointer<LibraryWindow> window_;
    QPointer<LibraryDocument> document_;
    std::weak_ptr<LvDbStore> store_;
    bool isClosing_ = false;
    bool closingNow_ = false;
    friend class LibraryWindow;
};

} // namespace lv
