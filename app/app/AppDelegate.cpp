#include "app/app/AppDelegate.h"

#include "app/app/AppCommands.h"
#include "app/app/SpotlightLocate.h"
#include "app/component/noteeditor/NoteExportResources.h"
#include "app/window/library/HiddenMenuItems.h"
#include "app/window/library/import/ImportPanel.h"
#include "app/window/library/import/ImportPanelModel.h"
#include "app/window/library/itemview/table/CoordinatorCommandHost.h"
#include "app/window/library/itemview/table/FileImportHook.h"
#include "app/window/library/itemview/table/ItemTableCoordinator.h"
#include "lib/ops/FileImport.h"
#include "lib/ops/SharePackageExport.h"

#include "app/app/QuitCoordinator.h"
#include "app/app/ReportingStandIns.h"
#include "app/component/noteeditor/NoteEditorModel.h"
#include "app/ipc/IPCMainServer.h"
#include "app/ipc/PagesBridge.h"
#include "app/previewer/FilePreviewController.h"
#include "app/themes/InterfaceThemes.h"
#include "app/util/Alerts.h"
#include "app/util/AppGlobals.h"
#include "app/util/AppLog.h"
#include "app/util/CustomLogLineFormatter.h"
#include "app/util/DevicePreference.h"
#include "app/util/SingletonWindowController.h"
#include "app/util/TakeResult.h"
#include "app/webapi/WebApi.h"
#include "app/window/library/DocumentController.h"
#include "app/window/library/LaunchWindowController.h"
#include "app/window/library/LibraryDocument.h"
#include "app/window/library/LibraryOpening.h"
#include "app/window/library/LibraryPanes.h"
#include "app/window/library/LibraryWindowController.h"
#include "ipc/SharedDefaults.h"
#include "lib/fulltext/FullTextIndex.h"
#include "lib/fulltext/SpotlightManager.h"
#include "lib/library/LvDbPackage.h"
#include "lib/library/LvDbStartup.h"
#include "lib/ops/AdvanceQuery.h"
#include "lib/ops/AssetModule.h"
#include "lib/text/citation/CSLManager.h"
#include "platform/container/AppGroupContainer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/launch/Bundle.h"
#include "platform/launch/RunningApplications.h"

#include <QApplication>
#include <QDir>
#include <QMenuBar>
#include <QPointer>
#include <QSettings>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

namespace lv {

namespace {

std::atomic<bool>& styleCatalogueReady() {
    static std::atomic<bool> ready{false};
    return ready;
}
std::atomic<bool>& styleCatalogueRequested() {
    static std::atomic<bool> requested{false};
    return requested;
}

// The crash reporter's application secret; a setting so that it can change
// without a build.
const QString crashSecretKey = QStringLiteral("crashReporterSecret");
const QString crashSecretDefault = QStringLiteral("d31c8e05-b6f2-4a97-8e13-0c5f9b2d7a64");

[[noreturn]] void stopLaunch(const QString& systemLine, const QString& fatal) {
    std::fprintf(stderr, "%s\n", qPrintable(systemLine));
    qFatal("%s", qPrintable(fatal));
}

// The libraries of the library windows, in window order (front first).
std::vector<std::shared_ptr<LvDb>> librariesInWindows() {
    std::vector<std::shared_ptr<LvDb>> libraries;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<LibraryWindow*>(widget);
        if (!window || !window->controller())
            continue;
        for (LibraryDocument* document : DocumentController::shared().documents())
            if (document->windowController() == window->controller())
                if (auto db = document->database())
                    libraries.push_back(std::move(db));
    }
    return libraries;
}

bool anyLibrarySaving() {
    for (auto* doc : DocumentController::shared().documents()) {
        if (auto db = doc->database(); db && db->closeSubject().value() == LvDbShutDownState::saving)
            return true;
    }
    return false;
}

// The library's file import and share packages behind the window's import
// sheet, file drops and share commands, and the item tables' commands; a
// program that installed its own keeps it. Answers which were installed here.
struct InstalledImport {
    bool importer = false, share = false, drops = false, commands = false;
};

InstalledImport installImportAndShare() {
    InstalledImport installed;
    if ((installed.importer = !ImportPanelModel::importer()))
        ImportPanelModel::importer() = ops::importFiles;
    if ((installed.share = !LibraryWindowController::sharePackageWriter()))
        LibraryWindowController::sharePackageWriter() = [](const std::shared_ptr<LvDbStore>& store,
                                                           const QStringList& items, const QString& path) {
            return ops::shareItems(store, items, path);
        };
    // The item commands of the tables: registrations, row menu, copy and delete.
    if ((installed.commands = !ItemTableCoordinator::commandHooks().registerActions))
        CoordinatorCommandHost::install();
    // A drop on the item table goes through the import sheet, which shows its run.
    if ((installed.drops = !FileImportHook::importFiles()))
        FileImportHook::importFiles() = [](LibraryWindowController* window, const QList<QUrl>& urls,
                                           DragOperation operation) {
            QStringList files;
            for (const QUrl& url : urls)
                if (url.isLocalFile())
                    files << url.toLocalFile();
            if (window && !files.isEmpty())
                window->importFiles(files, int(operation));
        };
    return installed;
}

InstalledImport& installedImport() {
    static InstalledImport installed;
    return installed;
}

} // namespace

AppDelegate::AppDelegate(Options options) : options_(std::move(options)) {
    QuitCoordinator::Hooks hooks;
    hooks.closeLibraryWindows = [] {
        // The quit closes the databases itself: the windows' parts store
        // their state (the table's layout) now, as before a document closes.
        for (auto* doc : DocumentController::shared().documents())
            if (auto db = doc->database(); db && !db->isClosing())
                emit DocumentCenter::shared().documentWillClose(doc);
        for (auto* doc : DocumentController::shared().documents())
            if (auto* controller = doc->windowController();
                controller && controller->window() && controller->window()->isVisible())
                controller->window()->close();
    };
    hooks.stopIntegrationServers = [] {
        if (const auto& ipc = IPCMainServer::shared())
            ipc->terminate();
        if (WebApi* api = WebApi::shared())
            api->shutdown();
    };
    hooks.commitEditors = [](std::function<void()> done) {
        NoteEditorModel::commitEveryEditorFinally(std::move(done));
    };
    hooks.anyLibrarySaving = anyLibrarySaving;
    hooks.writesPending = [] { return FilePreviewController::writesInFlight() > 0; };
    hooks.exit = [this] {
        SpotlightManager::stopBeforeExit();
        if (!appSupportDirectory().isEmpty())
            DevicePreference::shared().savePendingNow();
        AppLog::flush();
        if (options_.exit)
            options_.exit();
        else
            QCoreApplication::exit(0);
    };
    quit_ = std::make_unique<QuitCoordinator>(std::move(hooks), options_.quitCap);
    AppHooks::setQuitRequest([this] { requestQuit(QStringLiteral("Quit")); });
    AppHooks::setMainWindowClosed([this] { onMainWindowClosed(); });
    AppHooks::setFirstRowsPainted([this] { startStyleCatalogue(); });
    AppCommands::install();
    ImportPanel::install();
    installedImport() = installImportAndShare();
    IPCMainServer::locateItemHandler() = [](const QString& itemId, const QString& libraryID) {
        SpotlightLocate::locateItemForSpotlight(itemId, libraryID);
    };
}

AppDelegate::~AppDelegate() {
    IPCMainServer::locateItemHandler() = {};
    if (installedImport().importer)
        ImportPanelModel::importer() = {};
    if (installedImport().share)
        LibraryWindowController::sharePackageWriter() = {};
    if (installedImport().commands)
        ItemTableCoordinator::commandHooks() = {};
    if (installedImport().drops)
        FileImportHook::importFiles() = {};
    installedImport() = {};
    AppHooks::setQuitRequest({});
    AppHooks::setMainWindowClosed({});
    AppHooks::setFirstRowsPainted({});
}

void AppDelegate::loadStyleCatalogue() {
    if (styleCatalogueRequested().exchange(true))
        return;
    // It reads every installed style: nothing on the main thread touches the
    // catalogue before it is done.
    AppLog::info(QStringLiteral("[AppDelegate] Style catalogue: first load"));
    dispatch::DispatchQueue::global().async([] {
        CSLManager::shared();
        styleCatalogueReady() = true;
    });
}

void AppDelegate::startStyleCatalogue() {
    if (std::exchange(styleCatalogueStarted_, true))
        return;
    if (options_.loadStyleCatalogue)
        options_.loadStyleCatalogue();
    else
        loadStyleCatalogue();
}

bool AppDelegate::isStyleCatalogueReady() {
    return styleCatalogueReady().load();
}

void AppDelegate::waitForStyleCatalogue(std::chrono::milliseconds limit) {
    if (!styleCatalogueRequested().load())
        return;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!styleCatalogueReady().load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void AppDelegate::applicationWillFinishLaunching() {
    // 1-2. The container and its "AppSupport" folder.
    const QString container = AppGroupContainer::containerDir();
    if (container.isEmpty())
        stopLaunch(QStringLiteral("[Error] Application Support folder not found"),
                   QStringLiteral("Application Support folder not found"));
    const QString support = container + QStringLiteral("/AppSupport");
    if (!QFileInfo::exists(support) && !QDir().mkpath(support)) {
        const QString error = QStringLiteral("cannot create ") + support;
        stopLaunch(QStringLiteral("[Error] Create appData failed: ") + error,
                   QStringLiteral("Create Support folder failed: ") + error);
    }
    setAppSupportDirectory(support);
    // 3-5. The logs.
    setLogsDirectory(support + QStringLiteral("/logs"));
    AppLog::shared()->addLogger(makeFileLogger(QStringLiteral("app.log")), LogFlag::levelInfo);
    AppLog::database()->addLogger(makeFileLogger(QStringLiteral("cbl.log")), LogFlag::levelInfo);
    // 6. The XPC hub; the helper programs tell this instance from others by its mark.
    if (const auto& bundle = launch::Bundle::main(); bundle && !bundle->identifier().isEmpty())
        launch::registerRunningApplication(bundle->identifier());
    // Outside a bundle (test programs) there are no helper programs to meet.
    if (!IPCMainServer::shared() && launch::Bundle::main()) {
        IPCMainServer::shared() = IPCMainServer::create();
        if (const auto& ipc = IPCMainServer::shared()) {
            QPointer<AppDelegate> weak(this);
            ipc->setTerminateApplication([weak] {
                if (weak)
                    weak->requestQuit(QStringLiteral("Substituted"));
            });
        }
    }
    // 7. The framework, with the full-text index every open library keeps and
    // the smart-group engine that watches its groups.
    FullTextIndex::install();
    LvLib::initialize(support, std::make_shared<LvLibLog>(AppLog::shared()),
                      std::make_shared<LvLibLog>(AppLog::database()), LvLib::defaultSharedDocumentURL());
    AdvanceQuery::installLibraryHooks();
    ops::installAssetModule();
    // A first start indexes every document for the desktop search: behind all else.
    SpotlightManager::shared().setFullUpdatesAtLowestPriority(true);
    // 7.3 The suite shared with the helpers: no Spotlight previews of files as items unless chosen.
    if (const auto defaults = SharedDefaults::open())
        storeSpotlightPreviewAssetDefault(*defaults);
    // 8. The interface themes.
    setupInterfaceThemes();
    // 10. The updater.
    Updater::configureUpdater();
}

void AppDelegate::applicationDidFinishLaunching() {
    // 1. Crash and usage reporting.
    const QString secret = QSettings().value(crashSecretKey, crashSecretDefault).toString();
    CrashReporter::start(secret, {QStringLiteral("Crashes"), QStringLiteral("Analytics")});
    // 2. The Pages bridge: what it answers the helper from, and the Pages switch.
    QPointer<AppDelegate> self(this);
    PagesBridge::shared().setHooks(PagesBridge::Hooks{
        librariesInWindows,
        [] { return !DocumentController::shared().documents().isEmpty(); },
        // The helper's "locate an item": open its library at the item.
        [](const QString& itemId, const QString& libraryID) {
            SpotlightLocate::locateItemForSpotlight(itemId, libraryID);
        },
        [self] {
            if (!appSupportDirectory().isEmpty())
                DevicePreference::shared().persist();
            if (self)
                self->requestQuit(QStringLiteral("Pages support turned off"));
        },
    });
    PagesBridge::shared().initForPages();
    // 3. The web API; it starts and stops itself with its device preference.
    if (!WebApi::shared())
        WebApi::shared() = new WebApi();
    // 4. Each window carries its own copy of the main menu: hide the tagged
    // items of those already built (a library window hides its own as it builds them).
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* bar = window->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly))
            hideTaggedMenuItems(bar);
    // 5. The note-export style sheets, filled from the shipped sets when the user has none.
    NoteExportResources::installExportCSS();
    NoteExportResources::installExportCodeCSS();
    // 6. The first time a library or launch window becomes main, the search
    // data of every library that is not open is checked, once per launch. The
    // style catalogue's first load starts once the launch window is main or a
    // library's table has painted its first rows: a library's opening has the
    // processors to itself until then.
    if (!spotlightCheckSubscription_)
        spotlightCheckSubscription_ = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, this,
                                                       [this](QWindow*) { spotlightCheckOnMainWindow(); });
    QPointer<AppDelegate> catalogue(this);
    dispatch::DispatchQueue::main().asyncAfter(options_.styleCatalogueDelay, [catalogue] {
        if (catalogue)
            catalogue->startStyleCatalogue();
    });
    // 7. Reopen the only recent library, or show the launch window.
    const QStringList recents = DocumentController::shared().recentDocumentURLs();
    if (recents.size() == 1 && !LvDbPackage::isUserLibraryFailedOpening(recents.front())) {
        QPointer<AppDelegate> weak(this);
        takeResult<reactive::AnyPublisher<LibraryDocument*, Error>>(
            openLibrary(recents.front(), nullptr, false),
            [weak](LibraryDocument* const*, const Error* error) {
                if (weak)
                    weak->finishReopeningOnlyLibrary(error != nullptr);
            });
        return;
    }
    QPointer<AppDelegate> weak(this);
    dispatch::DispatchQueue::main().asyncAfter(options_.launchWindowDelay, [weak] {
        if (weak)
            weak->showLaunchWindowIfIdle();
    });
}

void AppDelegate::spotlightCheckOnMainWindow() {
    const QList<QWidget*> windows = mainWindows();
    if (!spotlightCheckSubscription_ || windows.isEmpty())
        return;
    // A library window starts it once its table has painted its first rows.
    if (std::none_of(windows.cbegin(), windows.cend(),
                     [](QWidget* w) { return qobject_cast<LibraryWindow*>(w) != nullptr; }))
        startStyleCatalogue();
    QStringList open;
    for (LibraryDocument* document : DocumentController::shared().documents())
        if (!document->fileURL().isEmpty())
            open << document->fileURL();
    SpotlightManager::shared().checkExistingLibs(open);
    QObject::disconnect(spotlightCheckSubscription_);
    spotlightCheckSubscription_ = {};
}

void AppDelegate::finishReopeningOnlyLibrary(bool failed) {
    if (failed && !QApplication::activeModalWidget() && mainWindows().isEmpty())
        singleton<LaunchWindowController>(true);
    ignoreOpenUntitledFile_ = false;
}

void AppDelegate::showLaunchWindowIfIdle() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            return;
    if (LibraryDocument::lastCreated() || DocumentController::shared().isOpeningDocuments())
        return;
    singleton<LaunchWindowController>(true);
    ignoreOpenUntitledFile_ = false;
}

QList<QWidget*> AppDelegate::mainWindows() const {
    QList<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        if (qobject_cast<LibraryWindow*>(w) || qobject_cast<LaunchWindowController*>(w))
            windows << w;
    }
    return windows;
}

bool AppDelegate::applicationShouldHandleReopen() {
    bool answer = false;
    reopenLibraryOrShowLaunchWindow(&answer);
    return answer;
}

void AppDelegate::reopenLibraryOrShowLaunchWindow(bool* answer) {
    const auto windows = mainWindows();
    if (!windows.isEmpty()) {
        windows.front()->raise();
        windows.front()->activateWindow();
        *answer = true;
        return;
    }
    *answer = false;
    const QStringList recents = DocumentController::shared().recentDocumentURLs();
    if (DevicePreference::shared().payload().autoOpenOnlyLib() && recents.size() == 1 &&
        !LvDbPackage::isUserLibraryFailedOpening(recents.front())) {
        QPointer<AppDelegate> weak(this);
        takeResult<reactive::AnyPublisher<LibraryDocument*, Error>>(
            openLibrary(recents.front(), nullptr, false),
            [weak](LibraryDocument* const*, const Error* error) {
                if (weak && error && weak->mainWindows().isEmpty())
                    singleton<LaunchWindowController>(true);
            });
        return;
    }
    singleton<LaunchWindowController>(true);
}

bool AppDelegate::applicationOpenUntitledFile() {
    AppLog::warn(QStringLiteral("[AppDelegate] OpenUntitledFile Called"));
    if (ignoreOpenUntitledFile_)
        return true;
    bool answer = false;
    reopenLibraryOrShowLaunchWindow(&answer);
    return true;
}

void AppDelegate::openFiles(const QStringList& paths) {
    for (const QString& path : paths)
        takeResult<reactive::AnyPublisher<LibraryDocument*, Error>>(
            openLibrary(path, nullptr, true), [](LibraryDocument* const*, const Error*) {});
}

void AppDelegate::handleInstanceRequest(const QStringList& paths) {
    if (quit_->isQuitting())
        return;
    if (paths.isEmpty())
        applicationShouldHandleReopen();
    else
        openFiles(paths);
}

void AppDelegate::requestQuit(const QString& reason) {
    quit_->requestQuit(reason);
}

void AppDelegate::onMainWindowClosed() {
    if (quit_->isQuitting() || !mainWindows().isEmpty() || QApplication::activeModalWidget() ||
        DocumentController::shared().isOpeningDocuments())
        return;
    requestQuit(QStringLiteral("last window closed"));
}

} // namespace lv
