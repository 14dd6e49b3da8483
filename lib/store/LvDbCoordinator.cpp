/*
 * Shares one open LvDb per library among the coordinators of the process. Acquiring reads the
 * library's id, then either joins the session found in the registry or reserves one, opens the
 * database without the lock and publishes it to waiting threads. Releasing decides under the lock
 * whether to close and closes outside it. A session leaves the registry when its open fails or its
 * close completes, so a closing library is refused rather than opened twice. The registry's mutex
 * guards the session list, the sessions' contents and the opener.
 */
#include "lib/store/LvDbCoordinator.h"

#include "lib/util/LvLibLogger.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/reactive/Combining.h"

#include <QUuid>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace lv {

namespace {

using CoordinatorRef = std::weak_ptr<const QString>;

// One library in the registry: reserved while its open runs, then its LvDb until
// the close has completed.
struct DbSession {
    QString uuid;
    std::shared_ptr<LvDb> db; // null while opening
    // Weak references to the coordinators' id strings: one whose string has been freed matches
    // nothing in lists() and is not counted by otherUsers(), even if it never released the
    // database.
    std::vector<CoordinatorRef> coordinators;
    reactive::AnyCancellable closeSubscription;

    bool lists(const QString& id) const {
        return std::any_of(coordinators.begin(), coordinators.end(), [&](const CoordinatorRef& ref) {
            const auto c = ref.lock();
            return c && *c == id;
        });
    }
    // Acquiring twice from one coordinator leaves a single entry, so this is a set of users and
    // not a count of acquisitions.
    void add(const std::shared_ptr<const QString>& coordinator) {
        if (!lists(*coordinator))
            coordinators.push_back(coordinator);
    }
    int otherUsers(const QString& id) const {
        return int(std::count_if(coordinators.begin(), coordinators.end(), [&](const CoordinatorRef& ref) {
            const auto c = ref.lock();
            return c && *c != id;
        }));
    }
};

struct Registry {
    std::mutex mutex;
    std::condition_variable opened; // a reservation ended
    std::vector<std::shared_ptr<DbSession>> sessions;
    std::shared_ptr<LvDbOpener> opener;

    static Registry& shared() {
        // It is never deleted, so a close completing on a background thread while the process
        // exits still finds a valid mutex.
        static Registry* registry = new Registry; // lives for the whole process
        return *registry;
    }

    std::shared_ptr<DbSession> find(const QString& uuid) const {
        // Ids are UUID texts: one library, whatever the letter case it is named in.
        for (const auto& s : sessions) {
            if (s->uuid.compare(uuid, Qt::CaseInsensitive) == 0)
                return s;
        }
        return nullptr;
    }
    // A null pointer would match a session that is still opening, so the caller must rule out null
    // first.
    std::shared_ptr<DbSession> find(const LvDb* db) const {
        for (const auto& s : sessions) {
            if (s->db.get() == db)
                return s;
        }
        return nullptr;
    }
    // Call with the mutex held. Waiters wake after a failed open as well as a finished close, and
    // search the list again themselves.
    void remove(const std::shared_ptr<DbSession>& session) {
        std::erase(sessions, session);
        opened.notify_all();
    }
    // Returns an owning copy, so a call in progress keeps its opener after the lock is gone, even
    // if setOpener() replaces it. Takes the mutex itself and so must not be called with it held.
    std::shared_ptr<LvDbOpener> currentOpener() {
        std::lock_guard lock(mutex);
        if (!opener)
            throw LvDbCoordinator::Error(LvDbCoordinator::Error::Code::unknownError);
        return opener;
    }
};

// The session leaves the registry once its database has finished closing.
void watchClose(const std::shared_ptr<DbSession>& session) {
    std::weak_ptr<DbSession> weak = session;
    const QString uuid = session->uuid;
    // acquireDatabase() calls this with the registry mutex held, and the completion handler locks
    // the same mutex. Delivery on a global queue keeps the handler from running inside this call,
    // where it would deadlock.
    session->closeSubscription =
        session->db->closeSubject()
            .receiveOn(dispatch::DispatchQueue::global())
            .sink(
                [weak, uuid](const reactive::Completion<AnyError>& completion) {
                    if (completion.isFailure())
                        logError(QStringLiteral("[DbCoord] Db ") + uuid +
                                 QStringLiteral(" close with error: ") + completion.error().description());
                    Registry& registry = Registry::shared();
                    // The handler captures the session weakly because the session owns the
                    // subscription. This pointer is declared before the lock and so is released
                    // after it: if it is the last owner, the session and its database are
                    // destroyed with the mutex free.
                    std::shared_ptr<DbSession> session = weak.lock();
                    std::lock_guard lock(registry.mutex);
                    if (session)
                        registry.remove(session);
                },
                [](const LvDbShutDownState&) {});
}

// A session still opening has no database and counts as not closing. Call with the registry mutex
// held.
bool isClosing(const DbSession& session) {
    return session.db && session.db->isClosing();
}

} // namespace

const char* LvDbCoordinator::Error::what() const noexcept {
    switch (code_) {
    case Code::dbIsClosing:
        return "LvDbCoordinator.Error.dbIsClosing";
    case Code::dbIsOpening:
        return "LvDbCoordinator.Error.dbIsOpening";
    case Code::unknownError:
        break;
    }
    return "LvDbCoordinator.Error.unknownError";
}

LvDbCoordinator::LvDbCoordinator()
    : id_(std::make_shared<const QString>(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())) {}

LvDbCoordinator::~LvDbCoordinator() = default;

void LvDbCoordinator::setOpener(std::shared_ptr<LvDbOpener> opener) {
    Registry& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    registry.opener = std::move(opener);
}

std::shared_ptr<LvDb> LvDbCoordinator::acquireDatabase(const QString& packagePath) {
    Registry& registry = Registry::shared();
    const auto opener = registry.currentOpener();
    const QString uuid = opener->readOrCreateLibraryUUID(packagePath);
    logInfo(QStringLiteral("[DbCoord] Accessing db: ") + uuid);

    std::unique_lock lock(registry.mutex);
    // Each wake-up searches afresh, since the session may now hold a database, be gone after a
    // failed open, or be a new reservation by another thread. Leaving the loop without a session
    // means this thread does the opening, still holding the lock.
    for (;;) {
        auto session = registry.find(uuid);
        if (!session)
            break;
        if (session->db) {
            if (isClosing(*session))
                throw Error(Error::Code::dbIsClosing);
            session->add(id_);
            return session->db;
        }
        // Another thread is opening it. The opening thread may need the main
        // thread (the store's start-up), so the main thread must not wait here.
        if (dispatch::isMainThread())
            throw Error(Error::Code::dbIsOpening);
        registry.opened.wait(lock);
    }

    // Added under the same lock as the search, so two threads cannot both reserve one library. The
    // null db marks it as opening, and the lock is dropped because the open may take long.
    auto reservation = std::make_shared<DbSession>();
    reservation->uuid = uuid;
    reservation->coordinators.push_back(id_);
    registry.sessions.push_back(reservation);
    lock.unlock();

    std::shared_ptr<LvDb> db;
    try {
        db = opener->open(packagePath);
    } catch (...) {
        // Removing the reservation wakes the waiters, and the first to find no session tries the
        // open itself. The caller gets the opener's own exception.
        lock.lock();
        registry.remove(reservation);
        throw;
    }

    lock.lock();
    // The database is set before the waiters are notified; otherwise they would find it null and
    // wait again.
    reservation->db = db;
    watchClose(reservation);
    registry.opened.notify_all();
    // A close that began during the open is refused like any other.
    if (db->isClosing())
        throw Error(Error::Code::dbIsClosing);
    return db;
}

// Only joins a library that is already open: it returns null both for an unknown id and for one
// still opening, without waiting, and throws when the library is closing.
std::shared_ptr<LvDb> LvDbCoordinator::acquireDatabaseByUuid(const QString& uuid) {
    logInfo(QStringLiteral("[DbCoord] Accessing db by uuid: ") + uuid);
    Registry& registry = Registry::shared();
    std::lock_guard lock(registry.mutex);
    const auto session = registry.find(uuid);
    if (!session || !session->db)
        return nullptr;
    if (isClosing(*session))
        throw Error(Error::Code::dbIsClosing);
    session->add(id_);
    return session->db;
}

void LvDbCoordinator::releaseDatabase(const std::shared_ptr<LvDb>& db, bool forceClose) {
    if (!db)
        return;
    logInfo(QStringLiteral("[DbCoord] Close db: ") + db->uuid());
    Registry& registry = Registry::shared();
    bool shouldClose = false;
    {
        std::lock_guard lock(registry.mutex);
        const auto session = registry.find(db.get());
        if (!session) {
            // Without a session there are no known users to protect, so the database is closed
            // directly.
            logError(QStringLiteral("[DbCoord] Database is not in record"));
            shouldClose = true;
        } else {
            const bool listed = session->lists(id());
            if (!listed)
                logWarn(QStringLiteral("[DbCoord] Db is not used by current coordinator"));
            const int others = session->otherUsers(id());
            // With A and B listed and alive, a call from A counts 1 and the library stays open
            // unless forced; with A alone it counts 0 and closes. An unlisted caller also closes
            // it when nobody else uses it, but cannot force it shut on others.
            if (others == 0) {
                shouldClose = true;
            } else {
                logInfo(QStringLiteral("[DbCoord] Db is still processed by ") + QString::number(others) +
                        QStringLiteral(" users"));
                if (forceClose && listed) {
                    logInfo(QStringLiteral("[DbCoord] Will force close"));
                    shouldClose = true;
                }
            }
        }
    }
    // close() only schedules the close sequence; it runs outside the lock all the same.
    if (shouldClose)
        db->close();
}

bool LvDbCoordinator::createDatabase(const QString& packagePath) {
    return Registry::shared().currentOpener()->createLibrary(packagePath);
}

reactive::AnyPublisher<LvDbShutDownState, AnyError> LvDbCoordinator::closeAllDatabases() {
    Registry& registry = Registry::shared();
    std::vector<std::shared_ptr<LvDb>> databases;
    {
        std::lock_guard lock(registry.mutex);
        // Sessions still opening have no database yet and are passed over. The copied pointers
        // keep the databases alive while they are closed outside the lock.
        for (const auto& session : registry.sessions) {
            if (session->db)
                databases.push_back(session->db);
        }
    }
    // The sessions stay until each close completes, so that no second LvDb of a
    // closing library can be opened meanwhile.
    std::vector<reactive::AnyPublisher<LvDbShutDownState, AnyError>> progress;
    for (const auto& db : databases) {
        db->close();
        progress.push_back(db->closeSubject().eraseToAnyPublisher());
    }
    // With nothing to close, the caller still gets a publisher, one whose subject has already
    // finished. This also guards front() below, which needs at least one element.
    if (progress.empty()) {
        reactive::PassthroughSubject<LvDbShutDownState, AnyError> nothing;
        nothing.send(reactive::Completion<AnyError>::finished());
        return nothing.eraseToAnyPublisher();
    }
    reactive::AnyPublisher<LvDbShutDownState, AnyError> merged = progress.front();
    for (size_t i = 1; i < progress.size(); ++i)
        merged = reactive::merge(merged, progress[i]);
    return merged;
}

} // namespace lv
