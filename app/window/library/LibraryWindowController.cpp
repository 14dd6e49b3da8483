#include "app/window/library/LibraryWindowController.h"

#include "app/themes/LvTheme.h"
#include "app/util/Alerts.h"
#include "app/util/AppGlobals.h"
#include "app/util/AppLog.h"
#include "app/util/DevicePreference.h"
#include "app/util/SingletonWindowController.h"
#include "app/util/TakeResult.h"
#include "app/window/library/DocumentController.h"
#include "app/window/library/LaunchWindowController.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/LibraryOpening.h"
#include "lib/prefs/UIThemeUser.h"
#include "lib/store/LvDbStore.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>

namespace lv {

namespace {

using Payload = DevicePreference::Payload;
using Tab = DevicePreference::TablePanelTab;

std::optional<Tab> tabOf(LibraryWindowController::Action action) {
    switch (action) {
    case LibraryWindowController::Action::openOverviewPanel:
        return Tab::overview;
    case LibraryWindowController::Action::openDetailPanel:
        return Tab::detail;
    case LibraryWindowController::Action::openNotePanel:
        return Tab::note;
    case LibraryWindowController::Action::openPdfPanel:
        return Tab::pdf;
    default:
        return std::nullopt;
    }
}

const char* actionProperty = "lvAction";

} // namespace

LibraryWindow::LibraryWindow(LibraryWindowController* controller) : controller_(controller) {
    setAttribute(Qt::WA_QuitOnClose, false);
}

void LibraryWindow::closeEvent(QCloseEvent* event) {
    if (controller_ && !controller_->closingNow_ && !controller_->windowShouldClose()) {
        event->ignore();
        return;
    }
    if (controller_)
        controller_->saveFrame();
    event->accept();
}

void LibraryWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (controller_ && isVisible())
        controller_->saveFrame();
}

void LibraryWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (controller_ && isVisible())
        controller_->saveFrame();
}

LibraryWindowController::LibraryWindowController() {
    window_ = new LibraryWindow(this);
    window_->setMinimumSize(minimumWidth, minimumHeight);
    window_->resize(minimumWidth, minimumHeight);
    // Until the content comes, the window shows the theme's background.
    auto* content = new QWidget(window_);
    content->setAutoFillBackground(true);
    content->setBackgroundRole(QPalette::Window);
    window_->setCentralWidget(content);
    useUITheme<LvTheme>(content, [](QWidget* view, const LvTheme& theme) {
        QPalette palette = view->palette();
        palette.setColor(QPalette::Window, theme.library().backgroundBigSur);
        view->setPalette(palette);
    });
    if (auto* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    const QByteArray saved = QSettings().value(frameAutosaveName).toByteArray();
    if (!saved.isEmpty())
        window_->restoreGeometry(saved);
    // Cascade: a new window does not hide one at the same place.
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other != window_ && qobject_cast<LibraryWindow*>(other) && other->isVisible() &&
            other->pos() == window_->pos())
            window_->move(window_->pos() + QPoint(22, 22));
    }
    buildMenus();
    if (auto* launch = SingletonWinControllerStorage::shared().find(typeid(LaunchWindowController)))
        launch->close();
}

LibraryWindowController::~LibraryWindowController() {
    delete window_.data();
}

void LibraryWindowController::setDocument(LibraryDocument* document) {
    document_ = document;
    configureDocument(document);
}

void LibraryWindowController::configureDocument(LibraryDocument* document) {
    if (!document || !window_)
        return;
    window_->setWindowTitle(windowTitleForDocumentDisplayName(document->displayName()));
    window_->setWindowFilePath(document->fileURL());
    const auto db = document->database();
    if (!db) {
        AppLog::warn(QStringLiteral("The database is nil when configuring document!"));
        return;
    }
    if (auto store = db->store())
        store_ = store;
}

void LibraryWindowController::showWindow() {
    if (!window_)
        return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

QString LibraryWindowController::windowTitleForDocumentDisplayName(const QString& displayName) {
    static const QString suffix = QStringLiteral(".lvlib");
    if (displayName.size() > suffix.size() && displayName.endsWith(suffix, Qt::CaseInsensitive))
        return displayName.left(displayName.size() - suffix.size());
    return displayName;
}

LibraryWindowController::Validation LibraryWindowController::validateAction(Action action) const {
    const Payload& prefs = DevicePreference::shared().payload();
    Validation v;
    switch (action) {
    case Action::toggleSidebarCustom:
        v.title =
            localized(prefs.showSidebar ? QStringLiteral("Hide Sidebar") : QStringLiteral("Show Sidebar"));
        return v;
    case Action::togglePanel:
        v.title = localized(prefs.showPanel ? QStringLiteral("Hide Panel") : QStringLiteral("Show Panel"));
        return v;
    case Action::openOverviewPanel:
    case Action::openDetailPanel:
    case Action::openNotePanel:
    case Action::openPdfPanel: {
        v.checked = prefs.tablePanelTab == *tabOf(action);
        if (auto store = store_.lock())
            v.enabled = store->documentView().value().select.kind != DocumentView::Select::Kind::archive;
        return v;
    }
    case Action::newWindowForTab:
    case Action::performClose:
        return v;
    }
    return v;
}

void LibraryWindowController::perform(Action action) {
    auto& prefs = DevicePreference::shared();
    switch (action) {
    case Action::toggleSidebarCustom:
        prefs.setBool(!prefs.payload().showSidebar, &Payload::showSidebar);
        return;
    case Action::togglePanel:
        prefs.setBool(!prefs.payload().showPanel, &Payload::showPanel);
        return;
    case Action::openOverviewPanel:
    case Action::openDetailPanel:
    case Action::openNotePanel:
    case Action::openPdfPanel:
        prefs.mutablePayload().tablePanelTab = *tabOf(action);
        prefs.mutablePayload().showPanel = true;
        prefs.sendDidChange();
        return;
    case Action::newWindowForTab:
        newWindowForTab();
        return;
    case Action::performClose:
        if (window_)
            window_->close();
        return;
    }
}

void LibraryWindowController::newWindowForTab() {
    QStringList openURLs;
    for (auto* doc : DocumentController::shared().documents())
        openURLs << doc->fileURL();
    QPointer<LibraryWindowController> weak(this);
    takeResult<reactive::AnyPublisher<LibraryDocument*, Error>>(
        openLibrary(std::nullopt, window_, true),
        [weak, openURLs](LibraryDocument* const* doc, const Error* error) {
            if (error) {
                AppLog::error(QStringLiteral("newWindowForTab error: ") + error->localizedDescription());
                return;
            }
            if (!weak || !weak->window_ || !*doc || !(*doc)->windowController())
                return;
            // Qt has no window tabs: the library has a window of its own,
            // brought to the front whether it was open before or not.
            (*doc)->windowController()->showWindow();
        });
}

void LibraryWindowController::buildMenus() {
    auto* bar = window_->menuBar();
    auto addAction = [this](QMenu* menu, const QString& title, Action action, const QKeySequence& keys = {},
                            bool checkable = false) {
        auto* item = menu->addAction(title);
        item->setProperty(actionProperty, static_cast<int>(action));
        item->setShortcut(keys);
        item->setCheckable(checkable);
        connect(item, &QAction::triggered, this, [this, action] { perform(action); });
        return item;
    };
    QMenu* file = bar->addMenu(localized(QStringLiteral("menu.file")));
    auto* open = file->addAction(localized(QStringLiteral("menu.open")));
    open->setShortcut(QKeySequence::Open);
    connect(open, &QAction::triggered, this, [] {
        takeResult<reactive::AnyPublisher<LibraryDocument*, Error>>(
            openLibrary(std::nullopt, nullptr, true), [](LibraryDocument* const*, const Error*) {});
    });
    addAction(file, localized(QStringLiteral("menu.newWindowForTab")), Action::newWindowForTab);
    file->addSeparator();
    addAction(file, localized(QStringLiteral("menu.closeWindow")), Action::performClose,
              QKeySequence(Qt::CTRL | Qt::Key_W));
    auto* quit = file->addAction(localized(QStringLiteral("menu.quit")));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, [] { AppHooks::requestQuit(); });

    QMenu* view = bar->addMenu(localized(QStringLiteral("menu.view")));
    addAction(view, localized(QStringLiteral("Hide Sidebar")), Action::toggleSidebarCustom);
    addAction(view, localized(QStringLiteral("Hide Panel")), Action::togglePanel);
    view->addSeparator();
    addAction(view, localized(QStringLiteral("menu.openOverviewPanel")), Action::openOverviewPanel, {}, true);
    addAction(view, localized(QStringLiteral("menu.openDetailPanel")), Action::openDetailPanel, {}, true);
    addAction(view, localized(QStringLiteral("menu.openNotePanel")), Action::openNotePanel, {}, true);
    addAction(view, localized(QStringLiteral("menu.openPdfPanel")), Action::openPdfPanel, {}, true);
    for (QMenu* menu : {file, view}) {
        applyValidation(menu);
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { applyValidation(menu); });
    }
}

void LibraryWindowController::applyValidation(QMenu* menu) {
    for (QAction* item : menu->actions()) {
        const QVariant raw = item->property(actionProperty);
        if (!raw.isValid())
            continue;
        const Validation v = validateAction(static_cast<Action>(raw.toInt()));
        item->setEnabled(v.enabled);
        if (v.title)
            item->setText(*v.title);
        if (v.checked)
            item->setChecked(*v.checked);
    }
}

bool LibraryWindowController::windowShouldClose() {
    AppLog::info(QStringLiteral("[LibraryWindow] shouldClose, isClosing: ") +
                 (isClosing_ ? QStringLiteral("true") : QStringLiteral("false")));
    isClosing_ = true;
    // Ends editing in progress; editors commit as they lose focus.
    if (window_) {
        if (QWidget* focus = window_->focusWidget())
            focus->clearFocus();
    }
    QPointer<LibraryWindowController> weak(this);
    dispatch::DispatchQueue::main().async([weak] {
        if (weak)
            weak->closeWithChildWindows();
    });
    return false;
}

void LibraryWindowController::closeWithChildWindows() {
    if (!window_ || closingNow_)
        return;
    for (QWidget* child : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isWindow() && child->isVisible())
            child->close();
    closingNow_ = true;
    window_->close();
    if (document_)
        document_->close();
    dispatch::DispatchQueue::main().async([] { AppHooks::mainWindowClosed(); });
}

void LibraryWindowController::closeWindowForDocument() {
    closingNow_ = true;
    if (window_ && window_->isVisible()) {
        window_->close();
        dispatch::DispatchQueue::main().async([] { AppHooks::mainWindowClosed(); });
    }
}

void LibraryWindowController::saveFrame() {
    if (window_)
        QSettings().setValue(frameAutosaveName, window_->saveGeometry());
}

} // namespace lv
