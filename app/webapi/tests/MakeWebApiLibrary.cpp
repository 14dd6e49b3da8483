// Makes a closed library package for the program's web API run: `items` items
// ("item0", "item1", ... titled "Paper 0", ...), and with "--others" a note,
// an archived and a deleted record, which the item route must not answer.
// Usage: lv_make_webapi_library <package> <items> [--others]

#include "lib/library/LvDbLibrary.h"
#include "lib/records/DbRecordWrites.h"
#include "lib/records/LvMutableDoc.h"

#include <QCoreApplication>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

using namespace lv;

// Turns the asynchronous close into a blocking call: the completion handler stores the outcome
// under the mutex, and the wait ends once done is set.
bool closeAndWait(const std::shared_ptr<LvDbLibrary>& lib) {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false, failed = false;
    // The subscription is made before close(), so a completion that comes during close() is still
    // recorded.
    auto sub = lib->closeSubject().sink(
        [&](const reactive::Completion<AnyError>& c) {
            std::lock_guard lock(mutex);
            done = true;
            failed = c.isFailure();
            // Notified with the mutex held: the waiter cannot return and destroy the local
            // condition variable while it is still in use here.
            cv.notify_all();
        },
        [](LvDbShutDownState) {});
    lib->close();
    // Locked only after close() has returned, because a completion delivered on this thread would
    // need the same mutex. If done is already set, the wait returns at once.
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
    return !failed;
}

} // namespace

// Exits with 2 for missing arguments, 1 when the package cannot be created or closed, and 0
// otherwise.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        fprintf(stderr, "usage: %s <package> <items> [--others]\n", argv[0]);
        return 2;
    }
    const QString package = QString::fromLocal8Bit(argv[1]);
    // Text that is not a number gives 0, which makes a library without items.
    const int items = atoi(argv[2]);
    const bool others = argc > 3 && qstrcmp(argv[3], "--others") == 0;
    if (!LvDbLibrary::createLibrary(package)) {
        fprintf(stderr, "could not create %s\n", argv[1]);
        return 1;
    }
    auto lib = LvDbLibrary::open(package);
    {
        // The enclosing block ends the lease before the library is closed below.
        auto lease = lib->safeAccess();
        auto db = lease.db();
        // All records, the items and the others, are saved in one batch.
        db.inBatch([&] {
            for (int i = 0; i < items; ++i) {
                const QString n = QString::number(i);
                docdb::Dictionary data{{"doctype", "jour"},
                                       {"title", QStringLiteral("Paper ") + n},
                                       {"url", QStringLiteral("https://example.org/") + n}};
                auto doc = LvMutableDoc::withData(QStringLiteral("item") + n, QStringLiteral("I"), data);
                apSave(db, doc, false);
            }
            if (others) {
                for (const auto& [id, type] : {std::pair{"note-1", "N"}, {"arc-1", "ARC"}, {"del-1", "D_"}}) {
                    auto doc = LvMutableDoc::withData(QString::fromLatin1(id), QString::fromLatin1(type),
                                                      docdb::Dictionary{{"title", "Not an item"}});
                    apSave(db, doc, false);
                }
            }
        });
    }
    if (!closeAndWait(lib)) {
        fprintf(stderr, "closing failed\n");
        return 1;
    }
    return 0;
}
