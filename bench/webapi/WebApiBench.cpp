// The web API under wrk (TLS keep-alive, 4 connections, --latency): ping
// against a bare Beast TLS server answering "{}", and the items of a
// 10,000-item library (LV_BENCH_ITEMS) against reading and serialising them
// in-process. Offscreen; wrk's figures are reported as counters.

#include "BareTlsServer.h"
#include "bench/app/BenchApp.h"

#include "app/app/AppDelegate.h"
#include "app/util/Alerts.h"
#include "app/util/AppGlobals.h"
#include "app/util/DevicePreference.h"
#include "app/webapi/JSONResponse.h"
#include "app/webapi/WebApi.h"
#include "app/webapi/WebApiCertificates.h"
#include "app/window/library/DocumentController.h"
#include "app/window/library/LibraryDocument.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/store/DbQuery.h"
#include "lib/text/citation/CSLManager.h"
#include "platform/container/AppGroupContainer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <cstdlib>

namespace {

using namespace lv;

// Runs a nested event loop and tests done() every millisecond. The test up front skips the loop
// when there is nothing to wait for. There is no time limit, so the condition must be one that is
// bound to come true.
void runUntil(const std::function<bool()>& done) {
    if (done())
        return;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    loop.exec();
}

// A figure that wrk did not print stays 0, and runWrk treats a rate of 0 as a failed run.
struct WrkResult {
    double requestsPerSecond = 0;
    double p50ms = 0;
    double p99ms = 0;
    // This program's CPU time (every thread) while wrk ran, per answer.
    double cpuUsPerRequest = 0;
};

// This clock adds up the threads of this process and leaves out child processes, so the work of
// wrk itself is not counted.
double processCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// The unit wrk prints changes with the size of the value: "850.00us" gives 0.85, "3.40ms" gives
// 3.4 and "1.20s" gives 1200. Text in any other form gives 0.
double toMS(const QString& value) {
    static const QRegularExpression re(QStringLiteral("^([0-9.]+)(us|ms|s)$"));
    const auto m = re.match(value.trimmed());
    if (!m.hasMatch())
        return 0;
    const double v = m.captured(1).toDouble();
    return m.captured(2) == QStringLiteral("us")  ? v / 1000
           : m.captured(2) == QStringLiteral("s") ? v * 1000
                                                  : v;
}

// wrk runs while the event loop keeps serving the routes' main-thread work.
WrkResult runWrk(const QString& url, int seconds) {
    QProcess wrk;
    QEventLoop loop;
    // Woken by wrk's end, not by polling: the measured CPU is the server's.
    QObject::connect(&wrk, &QProcess::finished, &loop, &QEventLoop::quit);
    // QProcess does not emit finished for a program that could not be started, so this signal has
    // to end the wait too.
    QObject::connect(&wrk, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    wrk.start(QStringLiteral("wrk"),
              {QStringLiteral("-t2"), QStringLiteral("-c4"), QStringLiteral("-d%1s").arg(seconds),
               QStringLiteral("--latency"), url});
    wrk.waitForStarted();
    // Read once wrk has started, so the cost of launching it stays out of the figure.
    const double cpuStart = processCpuUs();
    // If the start failed, the error signal has already come and gone, and quit() has no effect on
    // a loop that is not yet running. Entering exec() then would wait for good.
    if (wrk.state() != QProcess::NotRunning)
        loop.exec();
    const double cpu = processCpuUs() - cpuStart;
    const QString out = QString::fromUtf8(wrk.readAllStandardOutput());
    WrkResult result;
    // The label is the first part of a line: "  99%    2.10ms" splits into "99%" and "2.10ms".
    // Lines with other labels are passed over.
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const QStringList parts = line.trimmed().split(QRegularExpression(QStringLiteral("\\s+")));
        if (parts.size() >= 2 && parts[0] == QStringLiteral("Requests/sec:"))
            result.requestsPerSecond = parts[1].toDouble();
        else if (parts.size() == 2 && parts[0] == QStringLiteral("50%"))
            result.p50ms = toMS(parts[1]);
        else if (parts.size() == 2 && parts[0] == QStringLiteral("99%"))
            result.p99ms = toMS(parts[1]);
    }
    // The number of answers is worked out as rate times duration. For example, 2,000,000 us of CPU
    // time in 5 s at 10,000 requests a second is 2,000,000 / 50,000 = 40 us per answer.
    if (result.requestsPerSecond > 0)
        result.cpuUsPerRequest = cpu / (result.requestsPerSecond * seconds);
    if (result.requestsPerSecond == 0)
        fprintf(stderr, "wrk said: %s\n%s\n", qPrintable(out), wrk.readAllStandardError().constData());
    return result;
}

// The setup all the benchmarks here share, built in order of need: environment, application,
// filled library, document, web API, and last the bare server, which takes its certificate from
// the API's folder.
struct Fixture {
    QTemporaryDir dir;
    // Unset, unreadable, zero and negative values all give the default of 10,000.
    int items = qEnvironmentVariableIntValue("LV_BENCH_ITEMS") > 0
                    ? qEnvironmentVariableIntValue("LV_BENCH_ITEMS")
                    : 10000;
    std::unique_ptr<QApplication> app;
    std::unique_ptr<AppDelegate> launcher;
    std::unique_ptr<DevicePreference> preferences;
    std::unique_ptr<WebApi> api;
    std::unique_ptr<BareTlsServer> bare;
    std::uint16_t barePort = 0;
    LibraryDocument* document = nullptr;
    QString uuid;

    Fixture() {
        // QApplication keeps referring to argc and argv for as long as it lives, so they must be
        // static rather than locals of the constructor.
        static int argc = 1;
        static char name[] = "webapi_bench";
        static char* argv[] = {name, nullptr};
        // The last argument 0 keeps a platform the caller has already chosen, while the two XDG
        // folders below are replaced whatever they were. All three must be set before QApplication
        // is made.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // The shared fixture is never destroyed, so the destructor of QTemporaryDir does not run
        // and the folder has to be registered for removal here.
        lv::bench::removeWhenEnded({dir.path()});
        const QByteArray home = dir.path().toUtf8();
        setenv("XDG_DATA_HOME", home.constData(), 1);
        setenv("XDG_CONFIG_HOME", home.constData(), 1);
        app = std::make_unique<QApplication>(argc, argv);
        // Nobody can answer an alert in an offscreen run, so one ends the program with its text.
        setAlertPresenter([](QWidget*, const QString& title, const QString& text) {
            qFatal("alert: %s %s", qPrintable(title), qPrintable(text));
        });
        QCoreApplication::setOrganizationName(QStringLiteral("Lorvane"));
        QCoreApplication::setApplicationName(QStringLiteral("Lorvane"));
        AppDelegate::Options launch;
        launch.exit = [] {};
        launcher = std::make_unique<AppDelegate>(launch);
        launcher->applicationWillFinishLaunching();
        CSLManager::shared();

        const QString package = dir.filePath(QStringLiteral("Bench.lvlib"));
        LvDbLibrary::createLibrary(package);
        {
            // The package is filled through an opening of its own, which must be fully closed
            // before DocumentController opens the same package below.
            auto lib = LvDbLibrary::open(package);
            {
                auto lease = lib->safeAccess();
                auto db = lease.db();
                db.inBatch([&] {
                    for (int i = 0; i < items; ++i) {
                        // Items differ only by this number in their id, title and url, so the size
                        // of the JSON grows nearly in step with the item count.
                        const QString n = QString::number(i);
                        docdb::Dictionary data{
                            {"doctype", "jour"},
                            {"title", QStringLiteral("A study of things, part ") + n},
                            {"au0", docdb::Array::fromStrings({"Smith, Jane", "Doe, John"})},
                            {"url", QStringLiteral("https://example.org/paper/") + n},
                            {"date", "2020-05-17"}};
                        auto doc =
                            LvMutableDoc::withData(QStringLiteral("item") + n, QStringLiteral("I"), data);
                        apSave(db, doc, false);
                    }
                });
            } // the lease ends before the close, which waits for it
            bool closed = false;
            // Subscribed before close() is called, so the completion cannot be missed however
            // early it comes. It is the completion that sets the flag; the values sent before it
            // are ignored.
            auto sub =
                lib->closeSubject().sink([&](const auto&) { closed = true; }, [](LvDbShutDownState) {});
            lib->close();
            runUntil([&] { return closed; });
        }
        bool opened = false;
        // The callback writes to locals through references, so the constructor must not move on
        // until it has run. A null document means that opening failed.
        DocumentController::shared().openDocument(package, false,
                                                  [&](LibraryDocument* doc, std::optional<Error>) {
                                                      document = doc;
                                                      opened = true;
                                                  });
        runUntil([&] { return opened; });
        if (!document)
            qFatal("the library did not open");
        uuid = document->database()->uuid();

        preferences = std::make_unique<DevicePreference>(dir.filePath(QStringLiteral("deviceconf.json")), 0);
        WebApi::Options options;
        options.preferences = preferences.get();
        options.materialFolder = dir.filePath(QStringLiteral("WebApi"));
        options.firstPort = freeBase();
        api = std::make_unique<WebApi>(options);
        // Here -1 means the search has not ended, 0 that it ended without a port. The signal is
        // connected before the preference is switched on, so a search that this sets off cannot
        // finish unheard.
        int port = -1;
        QObject::connect(api.get(), &WebApi::portSearchFinished, api.get(), [&port](int p) { port = p; });
        preferences->setValue(std::optional<bool>(true), &DevicePreference::Payload::_citationForWord);
        runUntil([&] { return port >= 0; });
        if (port == 0)
            qFatal("the web API did not start");

        QString error;
        // Read from the folder the API was given, so that both servers take their certificate and
        // key from the same place.
        const auto material = WebApiCertificates(options.materialFolder).prepare(&error);
        bare = std::make_unique<BareTlsServer>(material->chainPEM, material->keyPEM, 2);
        barePort = bare->start();
    }

    // Finds five ports in a row that are free on localhost, trying 27770 to 27774, then 27777 to
    // 27781 and so on. Each probe closes at the end of its turn, so the ports are only known to
    // have been free, not reserved. The result is 0 if no such run is found.
    static std::uint16_t freeBase() {
        for (std::uint16_t base = 27770; base < 60000; base += 7) {
            bool free = true;
            for (int i = 0; i < 5 && free; ++i) {
                QTcpServer probe;
                free = probe.listen(QHostAddress::LocalHost, quint16(base + i));
            }
            if (free)
                return base;
        }
        return 0;
    }

    QString apiURL(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(api->servingPort()).arg(path);
    }

    // Built by the first benchmark that asks for it, before its timed loop starts, and reused by
    // the later ones.
    static Fixture& shared() {
        static Fixture* f = new Fixture; // lives to the end: the event loop threads with it
        return *f;
    }
};

int wrkSeconds() {
    return qEnvironmentVariableIntValue("LV_BENCH_WRK_SECONDS") > 0
               ? qEnvironmentVariableIntValue("LV_BENCH_WRK_SECONDS")
               : 5;
}

// With UseManualTime the benchmark's time is whatever is set here, the length asked of wrk. The
// time column therefore says nothing about speed; the counters do.
void report(benchmark::State& state, const WrkResult& r, int seconds) {
    state.SetIterationTime(seconds);
    state.counters["req_per_s"] = r.requestsPerSecond;
    state.counters["p50_ms"] = r.p50ms;
    state.counters["p99_ms"] = r.p99ms;
    state.counters["cpu_us_per_req"] = r.cpuUsPerRequest;
}

// The bare server gives the same answer on any path; using the path of the API's ping keeps the
// two requests alike.
void BM_WrkPingBareBeast(benchmark::State& state) {
    auto& f = Fixture::shared();
    for (auto _ : state)
        report(state,
               runWrk(QStringLiteral("https://127.0.0.1:%1/api/v1/ping").arg(f.barePort), wrkSeconds()),
               wrkSeconds());
}
// One iteration is a whole wrk run, and a further one would overwrite the counters of the last.
BENCHMARK(BM_WrkPingBareBeast)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_WrkPingWebApi(benchmark::State& state) {
    auto& f = Fixture::shared();
    for (auto _ : state)
        report(state, runWrk(f.apiURL(QStringLiteral("/api/v1/ping")), wrkSeconds()), wrkSeconds());
}
BENCHMARK(BM_WrkPingWebApi)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_WrkItemsWebApi(benchmark::State& state) {
    auto& f = Fixture::shared();
    // The first answer reads and serialises the list (the in-process work plus
    // the transfer); wrk then measures the answers kept until the next commit.
    QProcess warm;
    warm.start(QStringLiteral("curl"),
               {QStringLiteral("-sk"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                f.apiURL(QStringLiteral("/api/v1/library/%1/items").arg(f.uuid))});
    // Waits with the event loop running, since a blocking wait would hold up main-thread work that
    // the answer may need. A curl that cannot be started also ends up as NotRunning, so the wait
    // ends then too.
    runUntil([&] { return warm.state() == QProcess::NotRunning; });
    for (auto _ : state)
        report(state, runWrk(f.apiURL(QStringLiteral("/api/v1/library/%1/items").arg(f.uuid)), wrkSeconds()),
               wrkSeconds());
    state.counters["items"] = f.items;
}
BENCHMARK(BM_WrkItemsWebApi)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// What the items route must do at least: the query on the job queue and the JSON.
void BM_ItemsInProcess(benchmark::State& state) {
    auto& f = Fixture::shared();
    auto library = std::dynamic_pointer_cast<LvDbLibrary>(f.document->database());
    qsizetype bytes = 0;
    for (auto _ : state) {
        // Atomic because the callback sets it while this thread sleeps. It is set after bytes is
        // written, so the size can be read once the wait is over. The callback holds references to
        // these locals, so the pass must not end before it is done.
        std::atomic<bool> done = false;
        library->accessDb([&](std::optional<docdb::Database> db) {
            const auto items = DbQuery::executeForSelectAll(
                DbQuery::whereDocumentType(DbQuery::selectAll().from(*db), DbDocTypeConst::tpItem),
                LvDb::DBNAME);
            bytes = JSONResponse(items).payload()->size();
            done = true;
        });
        // Each pass can run over by about one 20 us sleep plus the delay in waking up.
        while (!done)
            QThread::usleep(20);
    }
    state.counters["items"] = f.items;
    state.counters["json_bytes"] = double(bytes);
}
BENCHMARK(BM_ItemsInProcess)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
