/*
 * Answers searches and citation requests from the open libraries, and tells the helper about the
 * Pages switch and style names. Both requests fan out to the libraries, count the answers in a
 * `Countdown` and let a global-queue task wait for them, so the calling thread is not blocked. A
 * late search yields what has arrived, while a late citation fetch yields an error. `State` holds
 * the hooks and the latest settings behind one mutex; callbacks reach it through weak pointers,
 * and hooks are copied out under the lock and called after it is released.
 */
#include "app/ipc/PagesBridge.h"

#include "app/ipc/IPCMainServer.h"
#include "app/ipc/PagesCitationInfo.h"
#include "app/ipc/PagesRecord.h"
#include "app/util/AppLog.h"
#include "app/util/DevicePreference.h"
#include "ipc/LvXPCError.h"
#include "ipc/SharedDefaults.h"
#include "lib/library/LvDbLibrary.h"
#include "lib/ops/ItemOperationFrame.h"
#include "lib/records/DbItem.h"
#include "lib/text/citation/CSLManager.h"
#include "lib/text/citation/LvJSRuntime.h"
#include "lib/util/PublisherSinks.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/launch/RunningApplications.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <mutex>

namespace lv {

namespace {

const QString endNoteId = QStringLiteral("com.ThomsonResearchSoft.EndNote");
const QString pagesId = QStringLiteral("com.apple.iWork.Pages");
// The first of the two spaces ends the control word `\deff0`; the second is the blank that forms
// the text.
const QString blankRtf = QStringLiteral("{\\rtf1\\ansi\\deff0  }");

// Waits for a known number of answers, at most a bound.
struct Countdown {
    std::mutex mutex;
    std::condition_variable cv;
    // Must be set before the first request goes out, since an answer may call `done` from another
    // thread right away.
    int pending = 0;

    void done() {
        // Decrementing under the mutex keeps the waiter from missing the notification between
        // testing `pending` and going to sleep.
        std::lock_guard lock(mutex);
        --pending;
        cv.notify_all();
    }
    // True when every answer came.
    bool wait(std::chrono::seconds bound) {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so a count of zero returns true at once.
        return cv.wait_for(lock, bound, [this] { return pending <= 0; });
    }
};

// Null when `db` is null or is some other kind of `LvDb`; callers skip those.
std::shared_ptr<LvDbLibrary> libraryOf(const std::shared_ptr<LvDb>& db) {
    return std::dynamic_pointer_cast<LvDbLibrary>(db);
}

QString describe(const xpc::NSError& error) {
    const QString reason = error.failureReason();
    return reason.isEmpty() ? error.localizedDescription() : error.localizedDescription() + u' ' + reason;
}

// "{\rtf", then groups that close in order and nothing after the last one but
// white space.
bool isRtf(const QString& text) {
    if (!text.startsWith(QStringLiteral("{\\rtf")))
        return false;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Depth is also 0 before the opening brace, hence the test on `i`. For "{\rtf1 {a} b}" the
        // depth goes 1, 2, 1, 0 and the text passes; in "{\rtf1 a} b" the final "b" comes after
        // depth has returned to 0 and fails it.
        if (depth == 0 && i > 0) {
            if (!c.isSpace())
                return false;
            continue;
        }
        if (c == u'\\') {
            // Skipping one character keeps "\{" and "\}" out of the depth count. The remaining
            // letters of a control word are read as ordinary characters and do not change the
            // depth.
            ++i; // an escaped brace or backslash, or the first letter of a control word
            continue;
        }
        if (c == u'{')
            ++depth;
        else if (c == u'}' && --depth < 0)
            return false;
    }
    return depth == 0;
}

// The file name of the bundle (or program) a process runs from.
QString bundleFileName(pid_t pid) {
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    const qsizetype app = exe.indexOf(QStringLiteral(".app/"));
    if (app < 0)
        return QFileInfo(exe).fileName();
    // Adding 4 keeps ".app" but drops the slash: "/opt/Foo.app/bin/foo" has ".app/" at 8, so the
    // first 12 characters are "/opt/Foo.app" and the result is "Foo.app".
    return QFileInfo(exe.left(app + 4)).fileName();
}

} // namespace

const QString PagesBridge::searchEscape = QStringLiteral("\\");

// Held by a shared pointer so that callbacks can keep a weak one. The mutex covers the hooks, the
// settings, the cancel bag and the `initialized` flag. `watcher` and `seen` are used by
// `watchApplications` without it, so its calls and timer ticks must stay on one thread.
struct PagesBridge::State {
    std::mutex mutex;
    Hooks hooks;
    // The latest switch value and style names; an enable call needs both.
    std::optional<bool> switchValue;
    std::optional<QStringList> styleNames;
    // The last switch value passed on by `sendEnable`; a change from true to false is what
    // triggers quitting.
    bool pagesSupportWasEnabled = false;
    std::vector<reactive::AnyCancellable> cancelBag;
    std::unique_ptr<QTimer> watcher;
    // Processes already checked, so that a running program is logged once rather than on each
    // tick.
    QSet<pid_t> seen;
    bool initialized = false;
};

PagesBridge::PagesBridge() : d(std::make_shared<State>()) {}
PagesBridge::~PagesBridge() = default;

PagesBridge& PagesBridge::shared() {
    // Never deleted, so the callbacks that capture a raw `this` cannot outlive the bridge.
    static PagesBridge* bridge = new PagesBridge();
    return *bridge;
}

void PagesBridge::setHooks(Hooks hooks) {
    std::lock_guard lock(d->mutex);
    d->hooks = std::move(hooks);
}

void PagesBridge::locateItem(const QString& itemId, const QString& libraryID) {
    // The hook is copied under the lock and called outside it: a hook that called back into the
    // bridge would otherwise deadlock on the non-recursive mutex.
    std::function<void(const QString&, const QString&)> hook;
    {
        std::lock_guard lock(d->mutex);
        hook = d->hooks.locateItem;
    }
    if (hook)
        hook(itemId, libraryID);
}

bool PagesBridge::anyOpenLibraries() const {
    std::function<bool()> hook;
    {
        std::lock_guard lock(d->mutex);
        hook = d->hooks.anyOpenDocument;
    }
    // Answers false while no hook is installed.
    return hook && hook();
}

QStringList PagesBridge::outputStyleNames() const {
    QStringList names;
    for (const CSLStyle& style : CSLManager::shared().styles())
        names << style.name;
    return names;
}

QString PagesBridge::searchPattern(const QString& search) {
    // The order of the replacements matters. The escape character is doubled first, or the escapes
    // added for "%" and "_" would be doubled too; blanks become "%" last, or those wildcards would
    // be escaped. "50%_A b" gives "%50\%\_a%b%", and an empty search gives "%%", which matches any
    // text.
    QString text = search.toLower();
    text.replace(searchEscape, searchEscape + searchEscape);
    text.replace(QStringLiteral("%"), searchEscape + QStringLiteral("%"));
    text.replace(QStringLiteral("_"), searchEscape + QStringLiteral("_"));
    text.replace(u' ', u'%');
    return u'%' + text + u'%';
}

QByteArray PagesBridge::attributedCitation(const std::optional<QString>& rtf) {
    // A missing or empty string becomes the blank without a log line; only malformed RTF is worth
    // a warning.
    if (!rtf || rtf->isEmpty())
        return blankRtf.toUtf8();
    if (!isRtf(*rtf)) {
        AppLog::warn(QStringLiteral("[Pages] Cite generated null citation"));
        return blankRtf.toUtf8();
    }
    return rtf->toUtf8();
}

void PagesBridge::pagesRecordXMLs(const QString& search, RecordsReply completionHandler) {
    std::vector<std::shared_ptr<LvDb>> libraries;
    {
        std::function<std::vector<std::shared_ptr<LvDb>>()> hook;
        {
            std::lock_guard lock(d->mutex);
            hook = d->hooks.openLibraries;
        }
        if (hook)
            libraries = hook();
    }
    struct Answer {
        QString libraryID;
        QString libraryURL;
        std::vector<DbItem> items;
    };
    struct Search : Countdown {
        std::vector<Answer> answers; // in answer order, under the mutex
    };
    // Shared with every callback, so an answer that comes after the timeout still has a valid
    // place to go.
    auto search_ = std::make_shared<Search>();
    const QString pattern = searchPattern(search);
    std::vector<std::pair<std::shared_ptr<LvDbLibrary>, Answer>> asked;
    for (const auto& db : libraries) {
        auto library = libraryOf(db);
        if (!library)
            continue;
        asked.push_back({library, Answer{db->uuid(), db->userDbUrl(), {}}});
    }
    // Counts only the databases that are really libraries, and is set before any query starts.
    // With none, the wait ends at once and the reply is an empty list.
    search_->pending = int(asked.size());
    for (auto& [library, answer] : asked) {
        library->dbItemsForPagesSearch(
            // One more than the cap tells a cut answer from a full one.
            pattern, searchEscape, maxRecords + 1,
            [search_, answer](std::vector<DbItem> items, std::optional<AnyError> error) mutable {
                // A failed library contributes no records but must still call `done`, or the
                // search would wait out the whole bound.
                if (error) {
                    AppLog::error(QStringLiteral("[Pages] search record error: ") + error->description());
                } else {
                    answer.items = std::move(items);
                    // This lock ends with the `else` block. It has to be released before `done`,
                    // which locks the same mutex.
                    std::lock_guard lock(search_->mutex);
                    search_->answers.push_back(std::move(answer));
                }
                search_->done();
            });
    }
    const int total = int(asked.size());
    // The wait may last the full `fetchBound`, so it runs here and not on the caller's thread.
    dispatch::DispatchQueue::global().async([search_, total, completionHandler] {
        if (!search_->wait(fetchBound))
            AppLog::error(QStringLiteral("[Pages] Search timedout, answering with %1 of %2 libraries")
                              .arg(search_->answers.size())
                              .arg(total));
        std::vector<Answer> answers;
        {
            // After a timeout, callbacks may still be adding answers. Those that arrive after this
            // point are not part of the reply.
            std::lock_guard lock(search_->mutex);
            answers = std::move(search_->answers);
            search_->answers.clear();
        }
        qint64 found = 0;
        for (const Answer& answer : answers)
            found += qint64(answer.items.size());
        QStringList records;
        records.reserve(std::min<qint64>(found, maxRecords));
        // The cap spans all libraries. With 3000 and 2500 items, `found` is 5500, the first
        // library gives 3000 records, the second gives 2000, and the warning below is logged. The
        // record number passed to the writer also runs on across libraries, from 0.
        for (const Answer& answer : answers) {
            PagesRecordWriter writer(answer.libraryID, answer.libraryURL);
            for (const DbItem& item : answer.items) {
                if (records.size() >= maxRecords)
                    break;
                records << writer.record(item, records.size());
            }
        }
        // Thanks to the extra row asked for, one library with exactly 5000 matches logs nothing,
        // while one with more returns 5001 items and is reported as cut.
        if (found > records.size())
            AppLog::warn(QStringLiteral("[Pages] Search answered with the first %1 records").arg(maxRecords));
        completionHandler(records, std::nullopt);
    });
}

// Groups the cited items by library, reads them in parallel, fills gaps from the data carried in
// the citations, and passes everything to the script engine. The hook and the grouping run on the
// calling thread; waiting and citing run on a global queue.
void PagesBridge::pagesGetBibliographyAndCitations(const QList<QVariantMap>& citationInfos,
                                                   const QString& outputStyle, qint64 startingNumber,
                                                   CitationsReply reply) {
    const QString styleID = CSLManager::shared().styleID(outputStyle);
    std::vector<PagesCitationInfo> infos = PagesCitationInfo::readAll(citationInfos);
    // The distinct item ids of each library, in request order.
    QHash<QString, QStringList> groups;
    QStringList order;
    // Infos (A,1), (B,2), (A,1), (A,3) give the order A, B with ids 1, 3 for A and 2 for B.
    // `groups` is a hash without a stable order, so `order` keeps the sequence.
    for (const PagesCitationInfo& info : infos) {
        if (!groups.contains(info.databaseUuid))
            order << info.databaseUuid;
        QStringList& ids = groups[info.databaseUuid];
        if (!ids.contains(info.itemId))
            ids << info.itemId;
    }
    QHash<QString, std::shared_ptr<LvDbLibrary>> open;
    {
        std::function<std::vector<std::shared_ptr<LvDb>>()> hook;
        {
            std::lock_guard lock(d->mutex);
            hook = d->hooks.openLibraries;
        }
        if (hook)
            for (const auto& db : hook())
                if (auto library = libraryOf(db))
                    open.insert(library->uuid(), library);
    }
    struct Fetch : Countdown {
        QVariantList items;
        QSet<QString> found;
    };
    auto fetch = std::make_shared<Fetch>();
    fetch->pending = int(order.size());
    for (const QString& uuid : order) {
        const QStringList ids = groups.value(uuid);
        // Runs once per library, even when its database could not be opened: it then adds nothing
        // but still counts as an answer. Ids that are empty or not in the database stay out of
        // `found`.
        auto read = [fetch, ids](std::optional<docdb::Database> db) {
            QVariantList items;
            QStringList found;
            if (db) {
                for (const QString& id : ids) {
                    if (id.isEmpty())
                        continue;
                    if (auto doc = db->document(id)) {
                        items << ops::frame::fieldsOf(*doc);
                        found << id;
                    }
                }
            }
            {
                // The results are gathered in local lists first, so the lock is held only for the
                // merge, and it is released before `done` takes it again.
                std::lock_guard lock(fetch->mutex);
                fetch->items += items;
                for (const QString& id : found)
                    fetch->found.insert(id);
            }
            fetch->done();
        };
        if (auto library = open.value(uuid)) {
            library->accessDb(read);
            continue;
        }
        // A closed library's working copy is opened here: off the main thread.
        dispatch::DispatchQueue::global().async([uuid, read] {
            LvDbLibrary::unsafeAccessDb(uuid, [uuid, read](std::optional<docdb::Database> db) {
                AppLog::info(QStringLiteral("[Pages] Direct access db by uuid: ") + uuid +
                             QStringLiteral(", ok: ") +
                             (db ? QStringLiteral("true") : QStringLiteral("false")));
                read(std::move(db));
            });
        });
    }
    // Clamping keeps a number outside the range of `int` from being changed into an unrelated one:
    // 3000000000 becomes 2147483647.
    const int start = int(std::clamp<qint64>(startingNumber, INT_MIN, INT_MAX));
    dispatch::DispatchQueue::global().async([fetch, infos = std::move(infos), styleID, start, reply] {
        // Unlike a search, a citation request is not answered in part: if one library is late, the
        // whole request fails with `timedOut`.
        if (!fetch->wait(fetchBound)) {
            AppLog::error(QStringLiteral("[Pages] Fetch items for cite timedout"));
            reply({}, toNSError(LvXPCError::timedOut));
            return;
        }
        QVariantList items;
        QSet<QString> found;
        {
            std::lock_guard lock(fetch->mutex);
            items = fetch->items;
            found = fetch->found;
        }
        QVariantList citations;
        for (const PagesCitationInfo& info : infos) {
            // An item that no library returned is represented by the copy stored in the citation
            // itself, so a document can be cited without its library.
            if (!found.contains(info.itemId))
                items << info.cachedItem;
            citations << info.scriptObject();
        }
        // Two subscriptions below watch the same future, and either may finish first. Whichever
        // sets this flag first sends the reply, which keeps it to exactly one.
        auto replied = std::make_shared<std::atomic<bool>>(false);
        const auto future = LvJSRuntime::shared().citeItems(items, citations, styleID, start);
        oneshotSink(future, [reply, replied](std::optional<LvJSPagesResult> result,
                                             std::optional<LvJSRuntimeError> error) {
            if (replied->exchange(true))
                return;
            if (error) {
                AppLog::error(QStringLiteral("[Pages] Do Cite error: ") + error->description());
                reply({}, xpc::NSError{QStringLiteral("LvJSRuntimeError"),
                                       qint64(error->kind()),
                                       {{xpc::NSLocalizedFailureReasonErrorKey, error->message()}}});
                return;
            }
            QList<QByteArray> strings;
            // A missing or malformed string becomes a blank rather than being dropped, so the
            // other strings keep their positions in the list.
            for (const auto& rtf : result.value_or(LvJSPagesResult()))
                strings << attributedCitation(rtf);
            reply(strings, std::nullopt);
        });
        // A result that ends without a value still gets its answer.
        sinkUntilCompletion(future, [reply, replied](const std::optional<LvJSRuntimeError>&) {
            if (!replied->exchange(true))
                reply({}, toNSError(LvXPCError::noResult));
        });
    });
}

void PagesBridge::initForPages() {
    {
        // The flag is tested and set under one lock, so a second call returns before it could add
        // another set of subscriptions.
        std::lock_guard lock(d->mutex);
        if (d->initialized)
            return;
        d->initialized = true;
    }
    // 1. The Pages helper program starts the application unless told otherwise.
    if (const auto defaults = SharedDefaults::open())
        if (!defaults->value(UserDefaultsSharedConfig::pagesWakeMainApp).isValid())
            defaults->set(true, UserDefaultsSharedConfig::pagesWakeMainApp);
    // 2.
    checkPagesEndnotePlugin();
    // 3-4. The switch feeds the watcher and, with the style names, the enable call.
    std::weak_ptr<State> weak = d;
    auto cancellable = DevicePreference::shared()
                           .publisher(&DevicePreference::Payload::_citationForPages)
                           .sink([this, weak](const std::optional<bool>& value) {
                               auto state = weak.lock();
                               if (!state)
                                   return;
                               // A switch that has never been set counts as off.
                               const bool on = value.value_or(false);
                               watchApplications(on);
                               std::optional<QStringList> names;
                               {
                                   std::lock_guard lock(state->mutex);
                                   // Storing the switch and reading the names under one lock
                                   // mirrors the style callback below, so whichever value arrives
                                   // second sends the call. If the switch arrives first, `names`
                                   // is empty and nothing is sent; the style callback then finds
                                   // the stored switch and sends both.
                                   state->switchValue = on;
                                   names = state->styleNames;
                               }
                               if (names)
                                   sendEnable(on, *names);
                           });
    {
        std::lock_guard lock(d->mutex);
        d->cancelBag.push_back(std::move(cancellable));
    }
    // The catalogue's first load may still run: subscribe off the main thread.
    dispatch::DispatchQueue::global().async([this, weak] {
        CSLManager::shared().subscribe([this, weak](const QList<CSLStyle>& styles) {
            auto state = weak.lock();
            if (!state)
                return;
            QStringList names;
            for (const CSLStyle& style : styles)
                names << style.name;
            std::optional<bool> on;
            {
                std::lock_guard lock(state->mutex);
                // A catalogue update that leaves the names and their order unchanged needs no new
                // call to the helper.
                if (state->styleNames == names)
                    return;
                state->styleNames = names;
                on = state->switchValue;
            }
            if (on)
                sendEnable(*on, names);
        });
    });
}

// Sends the switch and the style names in one request. When the request has ended, the value is
// recorded, and a change from on to off makes the application save its preferences and quit.
void PagesBridge::sendEnable(bool enabled, const QStringList& names) {
    const auto& server = IPCMainServer::shared();
    if (!server)
        return;
    std::weak_ptr<State> weak = d;
    server->helperConn()->request(
        [weak, enabled](std::optional<xpc::NSError> error) {
            auto state = weak.lock();
            if (!state)
                return;
            if (error)
                AppLog::error(QStringLiteral("Failed to enable pages support: ") + describe(*error));
            bool quit = false;
            {
                std::lock_guard lock(state->mutex);
                // The old value is compared before it is overwritten. A first value of false
                // therefore does not quit, since the flag starts as false; true followed by false
                // does.
                quit = state->pagesSupportWasEnabled && !enabled;
                state->pagesSupportWasEnabled = enabled;
            }
            if (!quit)
                return;
            // The hook must run on the main thread. The weak pointer is locked again because the
            // state may have gone by the time this task runs.
            dispatch::DispatchQueue::main().async([weak] {
                auto state = weak.lock();
                if (!state)
                    return;
                std::function<void()> hook;
                {
                    std::lock_guard lock(state->mutex);
                    hook = state->hooks.persistAndQuit;
                }
                if (hook)
                    hook();
            });
        },
        [enabled, names](IPCHelperProtocol& proxy, auto reply) {
            proxy.pages_enable(enabled, names, reply);
            return std::nullopt;
        });
}

void PagesBridge::checkPagesEndnotePlugin() {
    const auto& server = IPCMainServer::shared();
    // The subject is written on the main queue, so each result goes through here, including the
    // immediate false when there is no server.
    auto publish = [this](bool installed) {
        dispatch::DispatchQueue::main().async([this, installed] { pagesPluginInstalled.send(installed); });
    };
    if (!server) {
        publish(false);
        return;
    }
    // A failed request is published as false, the same as a plug-in that is not installed.
    server->helperConn()->request<bool>(
        [publish](XPCResult<bool> result) { publish(result.ok() && result.value()); },
        [](IPCHelperProtocol& proxy, auto reply) {
            proxy.pages_pluginInstalledWithReply(
                [reply](bool installed) { reply(XPCResult<bool>(installed)); });
            return std::nullopt;
        });
}

void PagesBridge::checkApp(const QString& identifier, const QString& fileName) {
    if (identifier == endNoteId) {
        // The identifier alone is not enough: the file name must contain "endnote" too, in upper
        // or lower case.
        if (fileName.toLower().contains(QStringLiteral("endnote")))
            AppLog::warn(QStringLiteral("[Pages] Endnote is running"));
    } else if (identifier == pagesId) {
        AppLog::info(QStringLiteral("[Pages] Pages is running"));
    }
}

// Our stand-in for the workspace: the registry of running programs, which
// only our own programs join, polled while the switch is on.
void PagesBridge::watchApplications(bool on) {
    // Clearing `seen` means that programs still running are checked afresh when the switch is
    // turned on again.
    if (!on) {
        d->watcher.reset();
        d->seen.clear();
        return;
    }
    auto check = [this] {
        for (const auto& program : launch::runningPrograms()) {
            if (d->seen.contains(program.pid))
                continue;
            d->seen.insert(program.pid);
            checkApp(program.identifier, bundleFileName(program.pid));
        }
    };
    // The first check runs now instead of one second later, when the timer first fires.
    check();
    // Turning the switch on twice replaces the timer but keeps `seen`, so known programs are not
    // logged again. The connection belongs to the timer and ends with it.
    d->watcher = std::make_unique<QTimer>();
    d->watcher->setInterval(1000);
    QObject::connect(d->watcher.get(), &QTimer::timeout, check);
    d->watcher->start();
}

} // namespace lv
