#include "app/app/AppMain.h"

#include "app/app/AppCommands.h"
#include "app/app/AppDelegate.h"
#include "app/app/LvApplication.h"
#include "app/app/PreferenceWindow.h"
#include "app/app/QuitCoordinator.h"
#include "app/app/SignalQuit.h"
#include "app/app/SingleInstance.h"
#include "app/app/SpotlightLocate.h"
#include "app/component/cocoa/PreviewPanel.h"
#include "app/component/noteeditor/ExportPanel.h"
#include "app/component/noteeditor/cache/NoteImagePipeline.h"
#include "app/preferences/JabrefRule.h"
#include "app/preferences/LibraryPreferenceView.h"
#include "app/preferences/PrefPanes.h"
#include "app/previewer/AudioPreviewer.h"
#include "app/previewer/FilePreviewers.h"
#include "app/previewer/ImagePreviewer.h"
#include "app/previewer/MoviePreviewer.h"
#include "app/previewer/QuickLookPreviewer.h"
#include "app/previewer/SVGPreviewer.h"
#include "app/previewer/pdf/PDFPreviewer.h"
#include "app/util/AppLog.h"
#include "app/util/LocalizedString.h"
#include "app/window/library/LibraryPanes.h"
#include "app/window/library/LibraryWindowController.h"
#include "app/window/library/filter/ItemTableFilterbar.h"
#include "app/window/library/itemview/panel/AnnotationPanel.h"
#include "app/window/library/itemview/panel/DetailEditor.h"
#include "app/window/library/itemview/panel/GroupTagMenus.h"
#include "app/window/library/itemview/panel/ItemPanel.h"
#include "app/window/library/itemview/panel/OverviewPanel.h"
#include "app/window/library/itemview/panel/ReadonlyItemAttributesView.h"
#include "app/window/library/itemview/table/ItemTable.h"
#include "app/window/library/itemview/table/queryeditor/QueryEditor.h"
#include "app/window/library/noteview/LibraryNoteViewController.h"
#include "app/window/library/quickaccess/QuickAccessWindowController.h"
#include "app/window/library/sidebar/LibrarySidebar.h"
#include "lib/store/LvDbStore.h"
#include "lib/util/MemoryTrim.h"
#include "platform/pdf/PDFWorker.h"

#include <QApplication>
#include <QDir>
#include <QSessionManager>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace lv {

namespace {

// Jobs on the thread pool may outlive the quit: the style catalogue's first
// load, a connection's late error report, a library still closing at the
// quit's time limit. Tearing down statics under them crashes; the quit has
// already closed the libraries and saved what it keeps, so the process ends
// here with the logs written.
[[noreturn]] void endProcess(int status) {
    AppLog::flush();
    AppLog::database()->flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

int runApplication(int argc, char** argv) {
    LvApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Lorvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Lorvane"));
    QApplication::setQuitOnLastWindowClosed(false);
    // The item area (author and source lists, the item table, the item panel),
    // unless the program installed its own item pane, and the table's filter bar.
    ItemTable::install();
    if (!ItemTable::filterBarFactory())
        ItemTable::filterBarFactory() = [](const std::shared_ptr<LvDbStore>& store,
                                           LibraryActions*) -> QWidget* {
            return new ItemTableFilterbar(store->transientUIState());
        };
    // The query editor of an advanced search, and the sidebar's ways to it.
    QueryEditor::install();
    ItemPanel::install();
    DetailEditor::install();
    OverviewPanel::install();
    ReadonlyItemAttributesView::install();
    installGroupTagMenus();
    // PDF attachments open in the reader, unless the program brought its own.
    if (!FilePreviewers::factory(PreviewerKind::pdf))
        PDFPreviewer::install();
    QuickAccessWindowController::install();
    // The preferences window's panes, unless the program brought its own.
    PrefPanes::deleteAllConfirmation() = &SpotlightLocate::showDeleteSpotlightDataConfirmation;
    PrefPanes::viewUserManual() = [] { AppCommands::perform("viewUserManual:"); };
    PrefPanes::patternRowFactory() = [](Binding<QString> rule, std::optional<QString> suffix,
                                        QWidget* parent) {
        std::function<QString()> example;
        if (suffix)
            example = [text = *suffix] { return text; };
        return static_cast<QWidget*>(new JabrefRule(std::move(rule), std::move(example), parent));
    };
    if (!LibraryWindowController::preferenceWindowFactory())
        PreferenceWindow::installContentFactory([](const std::shared_ptr<LvDbStore>& store) -> QWidget* {
            return new LibraryPreferenceView(store);
        });
    // The annotation panel exports through the export panel.
    if (!AnnotationPanel::exportChooser())
        AnnotationPanel::exportChooser() = [](QWidget* window,
                                              std::function<void(std::optional<QString>)> done) {
            const QList<ExportPanel::Format> formats{{QStringLiteral("Markdown"), QStringLiteral("md")},
                                                     ExportPanel::Format::plainText()};
            auto panel =
                std::make_shared<ExportPanel>(localizedString(QStringLiteral("panel.anno.save.name")),
                                              formats, QStringLiteral("ExportAnno"));
            panel->begin(window, [done = std::move(done)](const std::optional<QUrl>& url,
                                                          const std::optional<ExportPanel::Format>&) {
                done(url ? std::optional<QString>(url->toLocalFile()) : std::nullopt);
            });
        };
    if (!FilePreviewers::factory(PreviewerKind::image))
        ImagePreviewer::install();
    if (!FilePreviewers::factory(PreviewerKind::svg))
        SVGPreviewer::install();
    if (!FilePreviewers::factory(PreviewerKind::movie))
        MoviePreviewer::install();
    if (!FilePreviewers::factory(PreviewerKind::audio))
        AudioPreviewer::install();
    if (!PreviewPanel::previewer())
        QuickLookPreviewer::installPreviewPanelHook();

    const QStringList paths = QCoreApplication::arguments().mid(1);
    // The staged bundle: <bundle>/Contents/MacOS/Lorvane.
    const QString bundle = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../.."));
    const QString socket = SingleInstance::socketPath(bundle);
    if (socket.isEmpty())
        AppLog::error(QStringLiteral("[App] The runtime folder (XDG_RUNTIME_DIR, or lorvane-runtime-<uid> in "
                                     "the temporary folder) is not ours alone: this start neither hands its "
                                     "files to a running Lorvane nor takes those of a later start."));
    if (SingleInstance::passToRunningInstance(socket, paths))
        return 0;

    // A program that brings its own sidebar keeps it.
    if (!LibraryPanes::sidebar())
        LibrarySidebar::install();
    // Every note beside the editor, unless the program brought its own notes view.
    if (!LibraryPanes::notesView())
        LibraryNoteViewController::install();

    AppDelegate::Options options;
    if (const int cap = qEnvironmentVariableIntValue("LV_QUIT_CAP_MS"); cap > 0)
        options.quitCap = std::chrono::milliseconds(cap);
    AppDelegate delegate(options);
    delegate.applicationWillFinishLaunching();

    SingleInstance instance;
    instance.listen(socket);
    QObject::connect(&instance, &SingleInstance::requestReceived, &delegate,
                     &AppDelegate::handleInstanceRequest);
    installQuitSignalHandlers(
        [&delegate](int signal) { delegate.requestQuit(QString::fromLatin1(strsignal(signal))); });
    // The desktop session ends: the same road out, the notes committed first.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &delegate,
                     [&delegate](QSessionManager&) { delegate.requestQuit(QStringLiteral("session end")); });

    delegate.applicationDidFinishLaunching();
    delegate.openFiles(paths);
    const int status = app.exec();
    // A library still closing writes its working copy from its own threads:
    // the windows and documents stay as they are. Ending here is no worse for
    // the library than a kill, which its working copy survives.
    if (delegate.quitCoordinator().endedAtTimeLimit())
        endProcess(status);
    // Note pictures and reader pages are drawn with Poppler and Qt on workers:
    // the application torn down under one of them may crash. A job stuck past
    // the bound is left to the process's end, as at the quit's time limit.
    const auto busy = [] {
        return pdf::PDFWorker::jobsInFlight() > 0 || NoteImagePipeline::jobsInFlight() > 0;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (busy() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (busy()) {
        AppLog::error(
            QStringLiteral("[App] Pictures still drawn on workers 5 s after the quit: the process ends "
                           "without tearing the application down."));
        endProcess(status);
    }
    return status;
}

} // namespace

int runLorvane(int argc, char** argv) {
    returnLargeFreedBlocks();
    endProcess(runApplication(argc, argv));
}

} // namespace lv
