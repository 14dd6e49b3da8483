// File import and share packages beside what they stand for: exporting 1,000
// items with a 1 MB attached file each against copying the files, once left in
// the cache and once synced, as the export syncs its package; importing
// that package against extracting it with libzip alone; importing a BibTeX
// file of 5,000 entries into a library of 100,000 items against the script's
// importItems alone; and the memory an import of one 2 GiB attached file
// takes above what the process held before, and that of a 100,000-item
// lib.json against hostile ones of tiny values; and imports of 10,000 to
// 100,000 items with and without attached files.

#include "bench/support/BenchLibrary.h"
#include "bench/support/ResidentPeak.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/ops/FileImport.h"
#include "lib/ops/ItemArchiving.h"
#include "lib/ops/SharePackageExport.h"
#include "lib/ops/SharePackageImport.h"
#include "lib/ops/tests/RealisticLibJson.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/text/citation/LvJSRuntime.h"
#include "platform/container/AppGroupContainer.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/docdb/BoundedJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace lv;
using namespace std::chrono_literals;

namespace {

constexpr int kSharedItems = 1000;
constexpr qint64 kFileSize = 1024 * 1024;
constexpr int kLibraryItems = 100000;
constexpr int kBibEntries = 5000;
constexpr qint64 kHugeFile = qint64(2) << 30;

struct Opened {
    std::shared_ptr<LvDbLibrary> lib;
    std::shared_ptr<LvDbStore> store;
};

Opened openLibrary(const QString& package) {
    LvDbLibrary::createLibrary(package);
    Opened o;
    o.lib = bench::openWithStore(package);
    o.store = o.lib->store();
    dispatch::MainLoop::runUntil([] { return false; }, 100ms);
    return o;
}

void save(docdb::Database& db, const QString& id, const QString& kind,
          const std::vector<std::pair<QString, docdb::Value>>& fields) {
    docdb::MutableDocument doc(id);
    doc.setString("id", id).setString("_t", kind).setInt64("_mtime", 1700000000);
    for (const auto& [k, v] : fields)
        doc.setValue(k, v);
    db.save(doc);
}

bool awaitVoid(const ops::VoidFuture& future) {
    std::atomic<int> outcome = 0;
    auto sub = future.sink([&](const auto& c) { outcome = c.isFailure() ? 2 : 1; }, [](const Void&) {});
    dispatch::MainLoop::runUntil([&] { return outcome.load() != 0; }, 1800s);
    return outcome.load() == 1;
}

int awaitImport(const ops::ImportPublisher& publisher, QStringList* itemIDs = nullptr) {
    std::atomic<bool> done = false;
    std::atomic<int> imported = -1;
    auto sub = publisher.sink([&](const auto&) { done = true; },
                              [&](const ops::ImportProgress& p) {
                                  if (!p.isCompletion())
                                      return;
                                  if (itemIDs)
                                      *itemIDs = p.itemIDs;
                                  imported = p.importedCount;
                              });
    dispatch::MainLoop::runUntil([&] { return done.load(); }, 1800s);
    return imported.load();
}

struct Shared {
    QTemporaryDir dir;
    Opened source;
    Opened target;
    QStringList ids;
    QString package;

    Shared() {
        setFrameworkLogger(std::make_shared<bench::ErrorsOnlyLogger>());
        AppGroupContainer::setWorkingDir(dir.filePath(QStringLiteral("AppSupport")));
        source = openLibrary(dir.filePath(QStringLiteral("Source.lvlib")));
        const QString assets = source.lib->userDbUrl() + QStringLiteral("/assets");
        QDir().mkpath(assets);
        QByteArray block(kFileSize, 'x');
        auto lease = source.lib->safeAccess();
        auto db = lease.db();
        db.inBatch([&] {
            for (int i = 0; i < kSharedItems; ++i) {
                const QString id = QStringLiteral("item%1").arg(i);
                const QString name = QStringLiteral("f%1.pdf").arg(i);
                block[0] = char(i);
                QFile f(assets + u'/' + name);
                f.open(QIODevice::WriteOnly);
                f.write(block);
                save(db, id, "I", {{"title", QStringLiteral("Shared %1").arg(i)}, {"doctype", "jour"}});
                save(db, QStringLiteral("ast%1").arg(i), "AST",
                     {{"item", id},
                      {"path", QStringLiteral("assets/") + name},
                      {"pathname", name},
                      {"index", 1}});
                ids << id;
            }
        });
        package = dir.filePath(QStringLiteral("Shared.lvsp"));
        target = openLibrary(dir.filePath(QStringLiteral("Target.lvlib")));
    }
};

Shared& shared() {
    // Left to the end of the process, with its libraries open; its gigabyte of
    // files goes at exit all the same.
    static Shared* instance = [] {
        auto* made = new Shared();
        static const QString folder = made->dir.path();
        std::atexit([] { QDir(folder).removeRecursively(); });
        return made;
    }();
    return *instance;
}

void pauseAndRun(benchmark::State& state, const std::function<void()>& body) {
    state.PauseTiming();
    body();
    std::this_thread::sleep_for(200ms);
    state.ResumeTiming();
}

void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    benchmark::DoNotOptimize(::fsync(fd));
    ::close(fd);
}

qint64 freeBytes(const QString& folder) {
    struct statvfs fs {};
    ::statvfs(QFile::encodeName(folder).constData(), &fs);
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

// Every round but the first replaces the package of the round before. The
// export reports before the older package's blocks are freed; the pause waits
// for its space to come back, so no round pays for the one before (the copies,
// too, are removed between rounds).
void BM_shareExport(benchmark::State& state) {
    auto& s = shared();
    const QString folder = QFileInfo(s.package).absolutePath();
    qint64 withOnePackage = -1; // free bytes with one package on disk
    for (auto _ : state) {
        pauseAndRun(state, [&] {
            for (int waited = 0; withOnePackage >= 0 && waited < 5000; waited += 20) {
                if (freeBytes(folder) > withOnePackage - (qint64(64) << 20))
                    break;
                std::this_thread::sleep_for(20ms);
            }
            syncFolder(folder);
            withOnePackage = QFile::exists(s.package) ? freeBytes(folder) : -1;
        });
        if (!awaitVoid(ops::shareItems(s.source.store, s.ids, s.package))) {
            state.SkipWithError("export failed");
            break;
        }
    }
}

// Copies every shared file into an emptied folder. The unsynced copy stays in
// the cache; the synced one syncs each file and then the folder, as the export
// syncs its one package and its folder before it reports: the floor an export
// that syncs can reach on this disk.
void copyFiles(benchmark::State& state, bool synced) {
    auto& s = shared();
    const QString from = s.source.lib->userDbUrl() + QStringLiteral("/assets");
    const QString to = s.dir.filePath(QStringLiteral("copies"));
    for (auto _ : state) {
        pauseAndRun(state, [&] {
            QDir(to).removeRecursively();
            QDir().mkpath(to);
            syncFolder(s.dir.path());
        });
        for (int i = 0; i < kSharedItems; ++i) {
            const QString name = QStringLiteral("/f%1.pdf").arg(i);
            std::filesystem::copy_file((from + name).toStdString(), (to + name).toStdString());
        }
        for (int i = 0; synced && i < kSharedItems; ++i) {
            const int fd =
                ::open(QFile::encodeName(to + QStringLiteral("/f%1.pdf").arg(i)).constData(), O_RDONLY);
            benchmark::DoNotOptimize(::fsync(fd));
            ::close(fd);
        }
        if (synced)
            syncFolder(to);
    }
    QDir(to).removeRecursively();
}

void BM_copyFilesUnsyncedBaseline(benchmark::State& state) {
    copyFiles(state, false);
}

void BM_copyFilesSyncedBaseline(benchmark::State& state) {
    copyFiles(state, true);
}

void BM_shareImport(benchmark::State& state) {
    auto& s = shared();
    if (!QFile::exists(s.package))
        awaitVoid(ops::shareItems(s.source.store, s.ids, s.package));
    const QString assets = s.target.lib->userDbUrl() + QStringLiteral("/assets");
    for (auto _ : state) {
        pauseAndRun(state, [&] { QDir(assets).removeRecursively(); });
        const int n = awaitImport(ops::importFiles(s.target.store, {QUrl::fromLocalFile(s.package)},
                                                   ops::ImportOperation::copy, false));
        if (n != kSharedItems) {
            state.SkipWithError("import failed");
            break;
        }
    }
    QDir(assets).removeRecursively();
}

void BM_libzipExtractBaseline(benchmark::State& state) {
    auto& s = shared();
    if (!QFile::exists(s.package))
        awaitVoid(ops::shareItems(s.source.store, s.ids, s.package));
    const QString to = s.dir.filePath(QStringLiteral("extracted"));
    std::vector<char> buffer(256 * 1024);
    for (auto _ : state) {
        pauseAndRun(state, [&] {
            QDir(to).removeRecursively();
            QDir().mkpath(to + QStringLiteral("/assets"));
        });
        int error = 0;
        zip_t* archive = zip_open(QFile::encodeName(s.package).constData(), ZIP_RDONLY, &error);
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
            const QString path = to + u'/' + QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0));
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            zip_int64_t n;
            while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0)
                benchmark::DoNotOptimize(::write(fd, buffer.data(), size_t(n)));
            ::close(fd);
            zip_fclose(file);
        }
        zip_discard(archive);
    }
    QDir(to).removeRecursively();
}

struct BibLibrary {
    Opened opened;
    BibLibrary(Shared& s) {
        opened = openLibrary(s.dir.filePath(QStringLiteral("Big.lvlib")));
        auto lease = opened.lib->safeAccess();
        auto db = lease.db();
        db.inBatch([&] {
            for (int i = 0; i < kLibraryItems; ++i)
                save(db, QStringLiteral("big%1").arg(i), "I",
                     {{"title", QStringLiteral("Library item %1").arg(i)}, {"doctype", "book"}});
        });
        // A window shows All Items: the import adds its items to that list.
        // The store starts on All Items without its list, and choosing the
        // selection it has does nothing: another one first.
        using Select = DocumentView::Select;
        awaitVoid(opened.store->setDocumentViewSelect(Select::blank()));
        awaitVoid(opened.store->setDocumentViewSelect(Select::allItems()));
    }
};

BibLibrary* bibInstance = nullptr;

BibLibrary& bibLibrary() {
    if (!bibInstance)
        bibInstance = new BibLibrary(shared());
    return *bibInstance;
}

// An import leaves the library's statistics to be counted again, in the
// background. Rounds start once that is done, whichever benchmark follows, so
// that no round pays for the one before.
void settleBibLibrary() {
    if (!bibInstance)
        return;
    // The store and the log's checkpoint catch up with the last change first.
    dispatch::MainLoop::runUntil([] { return false; }, 1500ms);
    dispatch::MainLoop::runUntil([] { return bibInstance->opened.lib->jobQueue().operationCount() == 0; },
                                 600s);
}

// Every round imports into the same library: the last round's items go, as a
// user deletes them, so that the list shown loses them too; then the deletion
// marks they leave go as well, or each round would import into a library
// holding every earlier round's marks, and write more than the last.
void removeItems(BibLibrary& b, const QStringList& ids) {
    if (ids.isEmpty())
        return;
    if (!awaitVoid(ops::deleteItems(b.opened.store, ids))) {
        std::fprintf(stderr, "The last round's items could not be deleted\n");
        std::abort();
    }
    auto lease = b.opened.lib->safeAccess();
    auto db = lease.db();
    db.inBatch([&] {
        for (const QString& id : ids) {
            db.deleteDocument(id);
            db.deleteDocument(metaDocumentId(id));
        }
    });
}

QString bibText(int round);

void callImportItems(const QString& text) {
    std::atomic<bool> done = false;
    LvJSRuntime::shared().callFunctionForImport(QStringLiteral("importItems"), {text, QString()},
                                                [&](LvJSResult<QVariantList>) { done = true; });
    while (!done.load())
        std::this_thread::sleep_for(1ms);
}

// The script engine compiles the converters on their first runs: both
// BibTeX benchmarks start warm, whichever runs first or alone.
void warmScripts() {
    static const bool warm = [] {
        for (int round = 0; round < 2; ++round)
            callImportItems(bibText(-1 - round));
        return true;
    }();
    (void)warm;
}

QString bibText(int round) {
    QString text;
    for (int i = 0; i < kBibEntries; ++i)
        text +=
            QStringLiteral("@article{k%1_%2, title={Entry %2 of round %1}, author={Lee, Ann and Ray, Bob}, "
                           "journal={Journal of Things}, year={2020}, volume={%2}, pages={1--10}}\n")
                .arg(round)
                .arg(i);
    return text;
}

void BM_importFilesBibtex(benchmark::State& state) {
    warmScripts();
    auto& b = bibLibrary();
    const QString path = shared().dir.filePath(QStringLiteral("refs.bib"));
    static int round = 0; // new titles in every repetition too
    QStringList imported;
    for (auto _ : state) {
        pauseAndRun(state, [&] {
            removeItems(b, imported);
            settleBibLibrary();
            QFile f(path);
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(bibText(++round).toUtf8());
        });
        const int n = awaitImport(
            ops::importFiles(b.opened.store, {QUrl::fromLocalFile(path)}, ops::ImportOperation::copy, false),
            &imported);
        if (n != kBibEntries) {
            state.SkipWithError("import failed");
            break;
        }
    }
    removeItems(b, imported); // nor does the next repetition import into more
}

void BM_importItemsBaseline(benchmark::State& state) {
    warmScripts();
    static int round = 1000;
    for (auto _ : state) {
        QString text;
        pauseAndRun(state, [&] {
            settleBibLibrary();
            text = bibText(++round);
        });
        callImportItems(text);
    }
}

bench::ResidentPeak importSampled(const std::shared_ptr<LvDbStore>& store, const QString& package,
                                  int& imported) {
    return bench::residentPeakOf([&] {
        imported = awaitImport(
            ops::importFiles(store, {QUrl::fromLocalFile(package)}, ops::ImportOperation::copy, false));
    });
}

void BM_importHugeAttachmentMemory(benchmark::State& state) {
    auto& s = shared();
    const QString package = s.dir.filePath(QStringLiteral("Huge.lvsp"));
    // Made once for every repetition; it goes with the shared folder at exit.
    if (!QFile::exists(package)) {
        Opened huge = openLibrary(s.dir.filePath(QStringLiteral("Huge.lvlib")));
        const QString file = huge.lib->userDbUrl() + QStringLiteral("/assets/huge.pdf");
        QDir().mkpath(huge.lib->userDbUrl() + QStringLiteral("/assets"));
        {
            QFile f(file);
            f.open(QIODevice::WriteOnly);
            f.resize(kHugeFile);
        }
        auto lease = huge.lib->safeAccess();
        auto db = lease.db();
        db.inBatch([&] {
            save(db, "hugeItem", "I", {{"title", "Huge"}});
            save(db, "hugeAsset", "AST", {{"item", "hugeItem"}, {"path", "assets/huge.pdf"}, {"index", 1}});
        });
        awaitVoid(ops::shareItems(huge.store, {"hugeItem"}, package));
        QFile::remove(file);
    }
    const QString assets = s.target.lib->userDbUrl() + QStringLiteral("/assets");
    qint64 peakAbove = 0;
    for (auto _ : state) {
        int n = 0;
        const bench::ResidentPeak sizes = importSampled(s.target.store, package, n);
        peakAbove = std::max(peakAbove, sizes.peak - sizes.start);
        if (n != 1) {
            state.SkipWithError("import failed");
            break;
        }
        pauseAndRun(state, [&] { QDir(assets).removeRecursively(); });
    }
    state.counters["peakAboveStartMiB"] = double(peakAbove) / (1024.0 * 1024.0);
}

// A package of one lib.json, written by libzip; the text is freed before any
// figure is taken.
void writeLibJsonPackage(const QString& path, const QByteArray& json) {
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    zip_source_t* source = zip_source_buffer(archive, json.constData(), zip_uint64_t(json.size()), 0);
    zip_file_add(archive, "lib.json", source, ZIP_FL_ENC_UTF_8);
    zip_close(archive);
}

enum LibJsonKind { realistic100k, zerosToTheBound, zeros64MiB };

// The memory an import of one lib.json takes above what the process held
// before: a 100,000-item export (without its attached files, which
// BM_importShareAtScale brings), and lib.json texts of zeros up to the bound
// on values (read, and nothing in it imported) and of 64 MiB (refused).
void BM_importLibJsonMemory(benchmark::State& state) {
    // Not the shared libraries: their gigabyte of files is not needed here.
    static QTemporaryDir dir;
    setFrameworkLogger(std::make_shared<bench::ErrorsOnlyLogger>());
    AppGroupContainer::setWorkingDir(dir.filePath(QStringLiteral("AppSupport")));
    const auto kind = LibJsonKind(state.range(0));
    const QString package = dir.filePath(QStringLiteral("LibJson%1.lvsp").arg(kind));
    qint64 jsonBytes = 0;
    {
        QByteArray json;
        if (kind == realistic100k) {
            json = testing::realisticLibJson(kLibraryItems, false);
        } else {
            const qint64 zeros = kind == zerosToTheBound ? ops::maxLibJsonValues - 6 : (qint64(64) << 20) / 2;
            json = "{\"items\":[" + QByteArray("0,").repeated(zeros) + "0]}";
        }
        jsonBytes = json.size();
        writeLibJsonPackage(package, json);
    }
    // Each round imports into a new library, as the items stay.
    Opened into = openLibrary(dir.filePath(QStringLiteral("LibJson%1.lvlib").arg(kind)));
    qint64 peakAbove = 0;
    int imported = -1;
    for (auto _ : state) {
        const bench::ResidentPeak sizes = importSampled(into.store, package, imported);
        peakAbove = std::max(peakAbove, sizes.peak - sizes.start);
    }
    if ((kind == realistic100k) != (imported == kLibraryItems))
        state.SkipWithError("the import did not end as expected");
    // The same kind of export with its attached-file documents, read alone.
    if (kind == realistic100k) {
        bool tooMany = true;
        const bool read =
            docdb::fromBoundedJSON(testing::realisticLibJson(kLibraryItems), ops::maxLibJsonValues, tooMany)
                .has_value();
        state.counters["withFilesWithinBound"] = read && !tooMany;
    }
    state.counters["jsonMiB"] = double(jsonBytes) / (1024.0 * 1024.0);
    state.counters["peakAboveStartMiB"] = double(peakAbove) / (1024.0 * 1024.0);
}

// A realistic package of `items` items, `files` of them with an attached file
// of 4 KiB in the package; stored, as the export stores files.
QString realisticPackage(const QString& folder, int items, int files) {
    const QString path = folder + QStringLiteral("/Realistic-%1-%2.lvsp").arg(items).arg(files);
    if (QFile::exists(path))
        return path;
    static const QByteArray content(4096, 'p');
    const QByteArray json = testing::realisticLibJson(items, files);
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    zip_source_t* source = zip_source_buffer(archive, json.constData(), zip_uint64_t(json.size()), 0);
    zip_file_add(archive, "lib.json", source, ZIP_FL_ENC_UTF_8);
    const int every = files > 0 ? std::max(1, items / files) : 0;
    for (int i = 0, made = 0; made < files && i < items; i += every, ++made) {
        const QByteArray name = "assets/f" + QByteArray::number(i) + ".pdf";
        zip_source_t* file = zip_source_buffer(archive, content.constData(), zip_uint64_t(content.size()), 0);
        const zip_int64_t at = zip_file_add(archive, name.constData(), file, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(archive, zip_uint64_t(at), ZIP_CM_STORE, 0);
    }
    zip_close(archive);
    return path;
}

void closeAndRemove(Opened& opened, const QString& package) {
    opened.store.reset();
    std::atomic<bool> done = false;
    auto sub = opened.lib->closeSubject().sink([&](const auto&) { done = true; }, [](auto) {});
    opened.lib->close();
    dispatch::MainLoop::runUntil([&] { return done.load(); }, 600s);
    opened.lib.reset();
    QDir(package).removeRecursively();
}

// A share package of a researcher's library into an empty one: 10,000, 50,000
// and 100,000 items, each without files and with one file for every five
// items. Time per item should stay level, and the files cost little beside
// the records; the memory counters are the process's resident peak during
// the import and that peak above what it held before.
void BM_importShareAtScale(benchmark::State& state) {
    static QTemporaryDir dir;
    setFrameworkLogger(std::make_shared<bench::ErrorsOnlyLogger>());
    AppGroupContainer::setWorkingDir(dir.filePath(QStringLiteral("AppSupport")));
    const int items = int(state.range(0));
    const int files = int(state.range(1));
    const QString package = realisticPackage(dir.path(), items, files);
    qint64 peak = 0;
    qint64 peakAbove = 0;
    qint64 after = 0; // held once the import has ended, the library still open
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString into = dir.filePath(QStringLiteral("Into-%1.lvlib").arg(++round));
        Opened opened = openLibrary(into);
        state.ResumeTiming();
        int imported = 0;
        const bench::ResidentPeak sizes = importSampled(opened.store, package, imported);
        peak = std::max(peak, sizes.peak);
        peakAbove = std::max(peakAbove, sizes.peak - sizes.start);
        after = std::max(after, bench::residentBytes());
        state.PauseTiming();
        const int filesIn =
            int(QDir(opened.lib->userDbUrl() + QStringLiteral("/assets")).entryList(QDir::Files).size());
        closeAndRemove(opened, into);
        state.ResumeTiming();
        if (imported != items || filesIn != files) {
            state.SkipWithError("the import did not bring every item and file");
            break;
        }
    }
    state.counters["peakMiB"] = double(peak) / (1024.0 * 1024.0);
    state.counters["peakAboveStartMiB"] = double(peakAbove) / (1024.0 * 1024.0);
    state.counters["afterMiB"] = double(after) / (1024.0 * 1024.0);
    state.counters["sPerThousandItems"] = benchmark::Counter(
        double(items) / 1000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_importLibJsonMemory)
    ->Arg(realistic100k)
    ->Arg(zerosToTheBound)
    ->Arg(zeros64MiB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_importShareAtScale)
    ->Args({10000, 0})
    ->Args({10000, 2000})
    ->Args({50000, 0})
    ->Args({50000, 10000})
    ->Args({100000, 0})
    ->Args({100000, 20000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_shareExport)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_copyFilesUnsyncedBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_copyFilesSyncedBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_shareImport)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_libzipExtractBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_importFilesBibtex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_importItemsBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_importHugeAttachmentMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
