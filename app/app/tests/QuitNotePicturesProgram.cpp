// The real program (runLorvane) quit while the notes' pictures are still
// being typeset and decoded on workers (Qt's PDF writer and Poppler): the
// application must not be torn down under them. A child process runs the
// program in a home of its own; the parent removes the home and reports.
// Exits 0 when the program ended cleanly; 3 when pictures were still drawn as
// the application was torn down; 1 when the program crashed; 77 when no
// picture was in flight at the quit (nothing was checked).
#include "app/app/AppMain.h"
#include "app/component/noteeditor/cache/MathJaxDataLoader.h"
#include "app/component/noteeditor/cache/NoteImagePipeline.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <variant>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int formulas = 40;
constexpr int svgFiles = 300;

std::vector<lv::NoteImageRequest> requests;
int answered = 0;

// Quits as the system does once the program has its handler in place and
// every picture is in the disk cache.
void terminateWhenCached() {
    struct sigaction current {};
    sigaction(SIGTERM, nullptr, &current);
    if (current.sa_handler == SIG_DFL || answered < int(requests.size())) {
        lv::dispatch::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(5), terminateWhenCached);
        return;
    }
    ::raise(SIGTERM);
}

// As the quit ends, a pipeline with an empty memory cache asks for every
// picture again: each is decoded from the disk cache at once on a worker.
void decodeAllAgain() {
    auto* pipeline = new lv::NoteImagePipeline(
        {std::make_shared<lv::NoteDefaultDataLoader>(),
         lv::NoteImageDiskCache::create(lv::NoteImagePipeline::noteDiskCacheFolder())});
    for (const lv::NoteImageRequest& request : requests)
        pipeline->loadImage(request, [](const lv::NoteImagePipeline::Result&) {});
    if (lv::NoteImagePipeline::jobsInFlight() == 0) {
        std::fputs("no picture in flight at the quit\n", stderr);
        std::_Exit(77);
    }
}

int runChild(const fs::path& home, const char* argv0) {
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    qputenv("HOME", home.string().c_str());
    qputenv("XDG_CONFIG_HOME", (home / ".config").string().c_str());
    qputenv("XDG_DATA_HOME", (home / ".local/share").string().c_str());
    qputenv("XDG_CACHE_HOME", (home / ".cache").string().c_str());
    qputenv("XDG_RUNTIME_DIR", (home / "run").string().c_str());
    qputenv("QT_QPA_PLATFORM", "offscreen");

    // Copies of a formula's SVG under names of their own: each is decoded anew.
    QFile svg(QStringLiteral(LV_QUIT_TEST_SVG));
    if (!svg.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray bytes = svg.readAll();
    fs::create_directories(home / "svg");
    for (int i = 0; i < svgFiles; ++i) {
        QFile copy(QString::fromStdString((home / "svg" / ("f" + std::to_string(i) + ".svg")).string()));
        if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size())
            return 2;
    }

    // Called on the main thread once the application runs.
    qAddPostRoutine([] {
        if (lv::NoteImagePipeline::jobsInFlight() > 0) {
            std::fprintf(stderr, "%d picture jobs still running as the application was torn down\n",
                         lv::NoteImagePipeline::jobsInFlight());
            std::_Exit(3);
        }
    });
    for (int i = 0; i < formulas; ++i)
        requests.push_back({lv::MathImageRequest::url(
                                QStringLiteral("\\sum_{k=1}^{%1} k^2 = \\frac{n(n+1)(2n+1)}{6}").arg(i),
                                false, 16, QStringLiteral("#000000")),
                            {}});
    for (int i = 0; i < svgFiles; ++i)
        requests.push_back(lv::NoteImageRequest::inNote(QUrl::fromLocalFile(
            QString::fromStdString((home / "svg" / ("f" + std::to_string(i) + ".svg")).string()))));
    lv::dispatch::DispatchQueue::main().async([] {
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, decodeAllAgain);
        for (const lv::NoteImageRequest& request : requests)
            lv::NoteImagePipeline::note().loadImage(request, [](const lv::NoteImagePipeline::Result& result) {
                if (std::holds_alternative<QString>(result))
                    std::fprintf(stderr, "%s\n", qPrintable(std::get<QString>(result)));
                ++answered;
            });
        terminateWhenCached();
    });
    char* args[] = {const_cast<char*>(argv0), nullptr};
    return lv::runLorvane(1, args);
}

} // namespace

int main(int, char** argv) {
    char pattern[] = "/tmp/lv-quit-pictures-XXXXXX";
    if (!::mkdtemp(pattern))
        return 2;
    const fs::path home(pattern);
    const pid_t child = ::fork();
    if (child < 0)
        return 2;
    if (child == 0)
        std::_Exit(runChild(home, argv[0]));
    int status = 0;
    ::waitpid(child, &status, 0);
    std::error_code ignored;
    fs::remove_all(home, ignored);
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "the program died of signal %d (%s)\n", WTERMSIG(status),
                     strsignal(WTERMSIG(status)));
        return 1;
    }
    return WEXITSTATUS(status);
}
