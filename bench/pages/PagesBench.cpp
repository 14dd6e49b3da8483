// The Pages bridge in one program: a search of a 10,000-item library from
// request to reply through the real link (socket, codec, main-queue hop, record
// writing) against dbItemsForPagesSearch on the same library; 50 citations of
// 20 items through the link against LvJSRuntime::citeItems alone, also in
// turn (BM_CiteLinkAgainstAlone's link_per_alone).
#include "app/ipc/IPCMain.h"
#include "app/ipc/PagesBridge.h"
#include "app/ipc/PagesCitationInfo.h"
#include "app/ipc/PagesRecord.h"
#include "app/util/AppGlobals.h"
#include "ipc/LvXPCConnection.h"
#include "ipc/LvXPCServer.h"
#include "ipc/XpcInterfaceBuilder.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/ops/ItemOperationFrame.h"
#include "lib/records/DbItem.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"
#include "lib/store/LvDbCoordinator.h"
#include "lib/text/citation/CSLManager.h"
#include "lib/text/citation/LvJSRuntime.h"
#include "platform/container/AppGroupContainer.h"
#include "platform/xpc/XpcListener.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <future>
#include <thread>

using namespace lv;

namespace {

// Measures requests through the link against direct calls, all in one process. The main function
// fills a scratch library, starts a server and a client on an anonymous listener, and sets the
// three globals here before any benchmark runs. The benchmarks run on a second thread and block
// there for each reply, while the main thread turns the event loop. Smaller benchmarks time single
// steps, so that the gap between the two sides can be traced to one of them.
std::shared_ptr<LvDbLibrary> library;
std::shared_ptr<LvXPCConnection<IPCMainProtocol>> client;
// The style's name, which the link is sent; the direct calls take the id that styleID() gives for
// it. Stays empty when no style matches in main.
QString apa;

// The CPU time of the whole program, every thread: the link's work runs on
// threads other than the benchmark's.
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
// Create one right before the timing loop: the clock starts with the object, so earlier setup
// stays out. When the function returns, the destructor divides the CPU time since then by the
// finished iterations.
struct ProcessCpu {
    benchmark::State& state;
    double start = processCpuMs();
    ~ProcessCpu() {
        state.counters["process_cpu_ms"] =
            benchmark::Counter((processCpuMs() - start) / double(state.iterations()));
    }
};

// Blocks until the link has replied. A failed request gives an empty list, just like a search
// without matches; the records counter shows whether anything came back.
QStringList search(const QString& text) {
    auto result = client->requestSync<QStringList>(std::nullopt, [text](IPCMainProtocol& proxy, auto reply) {
        proxy.pages_recordXMLsForSearch(text, [reply](auto records, auto error) { reply(records, error); });
        return std::nullopt;
    });
    return result.ok() ? result.value() : QStringList();
}

// Takes pattern, escape and limit from PagesBridge to stay comparable with the link. The callback
// may use done by reference because the function waits for its value before returning.
size_t direct(const QString& text) {
    std::promise<size_t> done;
    library->dbItemsForPagesSearch(
        PagesBridge::searchPattern(text), PagesBridge::searchEscape, PagesBridge::maxRecords,
        [&](std::vector<DbItem> items, std::optional<AnyError>) { done.set_value(items.size()); });
    return done.get_future().get();
}

void BM_SearchThroughLink(benchmark::State& state, const char* text) {
    state.counters["records"] = double(search(QString::fromUtf8(text)).size());
    ProcessCpu cpu{state};
    for (auto _ : state)
        benchmark::DoNotOptimize(search(QString::fromUtf8(text)));
}
void BM_DbItemsForPagesSearch(benchmark::State& state, const char* text) {
    ProcessCpu cpu{state};
    for (auto _ : state)
        benchmark::DoNotOptimize(direct(QString::fromUtf8(text)));
}
BENCHMARK_CAPTURE(BM_SearchThroughLink, empty, "")->Unit(benchmark::kMillisecond)->MinWarmUpTime(1.0);
BENCHMARK_CAPTURE(BM_DbItemsForPagesSearch, empty, "")->Unit(benchmark::kMillisecond)->MinWarmUpTime(1.0);
// Letter case aside, Title1, Title10 to 19, Title100 to 199 and Title1000 to 1999 begin with this
// word: 1 + 10 + 100 + 1000 = 1,111 items, before the limit of maxRecords.
BENCHMARK_CAPTURE(BM_SearchThroughLink, word, "title1")->Unit(benchmark::kMillisecond)->MinWarmUpTime(1.0);
BENCHMARK_CAPTURE(BM_DbItemsForPagesSearch, word, "title1")->Unit(benchmark::kMillisecond)->MinWarmUpTime(1.0);

// 50 citations of 20 items, their infos built from search records.
struct CiteWork {
    // The link is sent infos. The other two lists hold the same work already prepared for the
    // engine, so citeItemsAlone is spared the reading. infos and scripts run in step, one entry
    // per citation; items has one per kept record.
    QList<QVariantMap> infos;
    QVariantList items;
    QVariantList scripts;
};
CiteWork& citeWork() {
    // Built once, on the first call. It searches through the link itself, so server and client
    // have to be up by then.
    static CiteWork work = [] {
        CiteWork w;
        // Title10, Title100 to 109 and Title1000 to 1099 begin with this word, 111 titles and so
        // well over the 20 kept.
        const QStringList records = search(QStringLiteral("title10"));
        QStringList kept;
        for (int i = 0; i < 20 && i < records.size(); ++i) {
            QString r = records[i];
            // A search record arrives wrapped in a records element, but the citation infos here
            // carry the bare record, so the outer tags come off at both ends.
            r.replace(QStringLiteral("<records><record>"), QStringLiteral("<record>"));
            r.replace(QStringLiteral("</record></records>"), QStringLiteral("</record>"));
            kept << r;
        }
        for (int i = 0; i < 50; ++i) {
            // The records repeat in turn: with 20 kept, the first ten are cited three times and
            // the other ten twice, 50 in all. The remainder needs at least one kept record.
            const QVariantMap info{{"CitationInfoXML", kept[i % kept.size()]}};
            w.infos << info;
            w.scripts << PagesCitationInfo(info).scriptObject();
        }
        std::promise<void> read;
        library->accessDb([&](std::optional<docdb::Database> db) {
            for (const QString& r : kept) {
                const PagesCitationInfo info(QVariantMap{{"CitationInfoXML", r}});
                // Each cited item has to exist in the library, since its document is dereferenced
                // as it is.
                w.items << ops::frame::fieldsOf(*db->document(info.itemId));
            }
            read.set_value();
        });
        read.get_future().get();
        return w;
    }();
    return work;
}

// The cite request through the link; an empty text when it succeeded.
QString citeThroughLink(const CiteWork& w) {
    auto result = client->requestSync<QList<QByteArray>>(std::nullopt, [&](IPCMainProtocol& proxy, auto reply) {
        proxy.pages_getBibliographyAndCitationsForCitationInfos(w.infos, apa, 1, reply);
        return std::nullopt;
    });
    return result.ok()
               ? QString()
               : QStringLiteral("cite failed: %1 %2").arg(result.error().domain).arg(result.error().code);
}
// Waits for the completion and drops the result. The subscription has to live until then, as it is
// what sets done.
void citeItemsAlone(const CiteWork& w, const QString& styleID) {
    std::promise<void> done;
    auto future = LvJSRuntime::shared().citeItems(w.items, w.scripts, styleID, 1);
    auto sub = future.sink([&](const reactive::Completion<LvJSRuntimeError>&) { done.set_value(); },
                           [](const LvJSPagesResult&) {});
    done.get_future().get();
}

void BM_CiteThroughLink(benchmark::State& state) {
    const CiteWork& w = citeWork();
    ProcessCpu cpu{state};
    for (auto _ : state)
        if (const QString failed = citeThroughLink(w); !failed.isEmpty())
            state.SkipWithError(qPrintable(failed));
}
void BM_CiteItemsAlone(benchmark::State& state) {
    const CiteWork& w = citeWork();
    const QString styleID = CSLManager::shared().styleID(apa);
    ProcessCpu cpu{state};
    for (auto _ : state)
        citeItemsAlone(w, styleID);
}
// Both in turn, the order swapped every iteration: a burst of load or the
// engine still getting faster hits both sides alike.
void BM_CiteLinkAgainstAlone(benchmark::State& state) {
    const CiteWork& w = citeWork();
    const QString styleID = CSLManager::shared().styleID(apa);
    using Clock = std::chrono::steady_clock;
    // Each side is timed by hand, because the benchmark's own time covers both together.
    Clock::duration link{}, alone{};
    bool linkFirst = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const auto start = Clock::now();
            // With linkFirst true, side 0 is the link and side 1 the engine alone; with false it
            // is the other way round. Either way both run once per iteration.
            if ((side == 0) == linkFirst) {
                if (const QString failed = citeThroughLink(w); !failed.isEmpty())
                    state.SkipWithError(qPrintable(failed));
                link += Clock::now() - start;
            } else {
                citeItemsAlone(w, styleID);
                alone += Clock::now() - start;
            }
        }
        linkFirst = !linkFirst;
    }
    const double n = double(state.iterations());
    const double linkMs = std::chrono::duration<double, std::milli>(link).count() / n;
    const double aloneMs = std::chrono::duration<double, std::milli>(alone).count() / n;
    state.counters["link_ms"] = linkMs;
    state.counters["alone_ms"] = aloneMs;
    // A ratio of 1 means the link adds nothing; 12 ms against 10 ms gives 1.2, a fifth on top. The
    // test keeps a zero time from being divided by.
    state.counters["link_per_alone"] = aloneMs > 0 ? linkMs / aloneMs : 0;
}
// Where the link's search time goes: writing the records alone.
void BM_WriteRecords(benchmark::State& state) {
    std::vector<DbItem> items;
    std::promise<void> read;
    // The same empty text as in the empty captures above, fetched once before the loop so that
    // only the writing is timed.
    library->dbItemsForPagesSearch(PagesBridge::searchPattern({}), PagesBridge::searchEscape,
                                   PagesBridge::maxRecords,
                                   [&](std::vector<DbItem> found, std::optional<AnyError>) {
                                       items = std::move(found);
                                       read.set_value();
                                   });
    read.get_future().get();
    for (auto _ : state) {
        QStringList records;
        for (size_t i = 0; i < items.size(); ++i)
            records << pagesRecordXML(items[i], qint64(i), library->uuid(), library->userDbUrl());
        benchmark::DoNotOptimize(records);
    }
    state.counters["records"] = double(items.size());
}
BENCHMARK(BM_WriteRecords)->Unit(benchmark::kMillisecond);

// Where the link's cite time goes: reading the 50 citation infos, and reading
// their items from the library.
void BM_ReadCitationInfos(benchmark::State& state) {
    const CiteWork& w = citeWork();
    for (auto _ : state) {
        QVariantList scripts;
        for (const PagesCitationInfo& info : PagesCitationInfo::readAll(w.infos))
            scripts << info.scriptObject();
        benchmark::DoNotOptimize(scripts);
    }
}
BENCHMARK(BM_ReadCitationInfos)->Unit(benchmark::kMillisecond);

void BM_ReadCitedItems(benchmark::State& state) {
    const CiteWork& w = citeWork();
    // Repeats are dropped before the loop: 50 infos naming 20 items leave 20 ids, so each item is
    // read once per round, in the order first cited.
    QStringList ids;
    for (const QVariantMap& info : w.infos)
        if (const QString id = PagesCitationInfo(info).itemId; !ids.contains(id))
            ids << id;
    for (auto _ : state) {
        std::promise<QVariantList> read;
        library->accessDb([&](std::optional<docdb::Database> db) {
            QVariantList items;
            for (const QString& id : ids)
                if (auto doc = db->document(id))
                    items << ops::frame::fieldsOf(*doc);
            read.set_value(items);
        });
        benchmark::DoNotOptimize(read.get_future().get());
    }
    state.counters["items"] = double(ids.size());
}
BENCHMARK(BM_ReadCitedItems)->Unit(benchmark::kMillisecond);

// Separate runs drift: the first to run was mostly the slower, even after
// 12 s of warm-up. The paired run, first, gives the ratio to judge.
BENCHMARK(BM_CiteLinkAgainstAlone)->Unit(benchmark::kMillisecond)->MinWarmUpTime(3.0)->MinTime(10.0)->UseRealTime();
BENCHMARK(BM_CiteThroughLink)->Unit(benchmark::kMillisecond)->MinWarmUpTime(3.0);
BENCHMARK(BM_CiteItemsAlone)->Unit(benchmark::kMillisecond)->MinWarmUpTime(3.0);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Set before the library is created, so that files kept in these places land in the scratch
    // folder.
    AppGroupContainer::setWorkingDir(dir.filePath(QStringLiteral("AppSupport")));
    setAppSupportDirectory(dir.filePath(QStringLiteral("AppSupport")));
    LvDbLibrary::installOpener();
    LvDbLibrary::setHooks({});
    const QString package = dir.filePath(QStringLiteral("Large.lvlib"));
    LvDbLibrary::createLibrary(package);
    library = LvDbLibrary::open(package);
    {
        // The block gives the lease back before the server starts and the benchmarks ask for the
        // database.
        auto lease = library->safeAccess();
        auto db = lease.db();
        db.inBatch([&] {
            for (int i = 0; i < 10000; ++i) {
                docdb::Dictionary data;
                data.set(QStringLiteral("title"), QStringLiteral("Title%1 of a study").arg(i));
                // Every third item is a book: 0, 3, 6 and so on, 3,334 of the 10,000. The years
                // below run from 1950 to 2019 and then start over.
                data.set(QStringLiteral("doctype"), i % 3 ? QStringLiteral("jour") : QStringLiteral("bk"));
                data.set(QStringLiteral("date"), QString::number(1950 + i % 70));
                data.set(QStringLiteral("au0"), docdb::Array{QStringLiteral("Author%1, A").arg(i % 500),
                                                             QStringLiteral("Second%1, B").arg(i % 77)});
                auto doc = LvMutableDoc::withData(QStringLiteral("item%1").arg(i), QStringLiteral("I"), data);
                apSave(db, doc, false);
            }
        });
    }
    for (const CSLStyle& style : CSLManager::shared().styles())
        if (style.name.contains(QStringLiteral("American Psychological Association"))) {
            apa = style.name;
            break;
        }
    PagesBridge::shared().setHooks(PagesBridge::Hooks{
        [] { return std::vector<std::shared_ptr<LvDb>>{library}; }, [] { return true; }, {}, {}});
    auto listener = xpc::XpcListener::anonymous();
    auto server = std::make_shared<LvXPCServer>(listener, IPCMainProtocol::xpcInterface());
    server->setExportedObject(ipc::exportedObject<IPCMainProtocol>(std::make_shared<IPCMain>()));
    server->resume();
    client = LvXPCConnection<IPCMainProtocol>::createWithServerEndpoint(listener->endpoint(),
                                                                        dispatch::DispatchQueue::global());
    if (client->resume())
        return 1;
    int status = 0;
    // The benchmarks cannot run on the main thread: they block until a reply comes, and the
    // request's main-queue hop needs that thread's event loop, which app.exec() below keeps
    // turning.
    std::thread runner([&] {
        // The engine's start and the style's first load are not what is measured.
        citeWork();
        {
            std::promise<void> done;
            auto future = LvJSRuntime::shared().citeItems(citeWork().items, citeWork().scripts,
                                                          CSLManager::shared().styleID(apa), 1);
            auto sub = future.sink([&](const reactive::Completion<LvJSRuntimeError>&) { done.set_value(); },
                                   [](const LvJSPagesResult&) {});
            done.get_future().get();
        }
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        // Queued so that the main thread's own loop carries out the exit. Even if it is posted
        // before exec() has started, it waits there and still takes effect.
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    status = app.exec();
    // The benchmarks use client to the end, so their thread is joined before the connection is
    // closed.
    runner.join();
    client->invalidate();
    // _Exit skips the destructors, the scratch folder's too. Its files may
    // still be open: unlinking them is fine.
    dir.remove();
    std::_Exit(status);
}
