#pragma once

#include "lib/store/AnyError.h"
#include "lib/store/LvDb.h"

#include <QString>

#include <exception>
#include <memory>

namespace lv {

// How the coordinator opens and creates libraries; the library database installs
// one at start-up.
class LvDbOpener {
public:
    virtual ~LvDbOpener() = default;
    // The library id of a package, giving a package without one a new id. Throws.
    virtual QString readOrCreateLibraryUUID(const QString& packagePath) = 0;
    // Opens the library (working copy, database, store). Throws on failure.
    virtual std::shared_ptr<LvDb> open(const QString& packagePath) = 0;
    // Creates a new library package; false when one exists there. Throws.
    virtual bool createLibrary(const QString& packagePath) = 0;
};

// A client's handle on the process-wide registry of open libraries. The registry
// keeps one LvDb per library from its opening until its close has completed;
// coordinators count as its users while they live. Every member may be called
// from any thread.
class LvDbCoordinator {
public:
    class Error : public std::exception {
    public:
        enum class Code {
            dbIsClosing,
            // The library is being opened by another thread, and the caller is the
            // main thread, which must not wait for an open: try again later.
            dbIsOpening,
            unknownError,
        };
        explicit Error(Code code) : code_(code) {}
        Code code() const { return code_; }
        const char* what() const noexcept override;
        friend bool operator==(const Error&, const Error&) = default;

    private:
        Code code_;
    };

    LvDbCoordinator();
    ~LvDbCoordinator();
    LvDbCoordinator(const LvDbCoordinator&) = delete;
    LvDbCoordinator& operator=(const LvDbCoordinator&) = delete;

    // A new UUID in upper-case text.
    const QString& id() const { return *id_; }

    // The library's LvDb, opened on first use. Throws the opener's errors and
    // Error(dbIsClosing) while the library is closing. The open runs outside the
    // registry's lock; other threads acquiring the same library meanwhile wait for
    // it and share the result.
    std::shared_ptr<LvDb> acquireDatabase(const QString& packagePath);
    // The LvDb of a library that is open now, or null; throws Error(dbIsClosing).
    std::shared_ptr<LvDb> acquireDatabaseByUuid(const QString& uuid);
    // Closes the database when no other living coordinator uses it, or when
    // forceClose is set by a coordinator that uses it.
    void releaseDatabase(const std::shared_ptr<LvDb>& db, bool forceClose);

    static bool createDatabase(const QString& packagePath);
    // Closes every open library; the merged close progress of all of them.
    static reactive::AnyPublisher<LvDbShutDownState, AnyError> closeAllDatabases();

    static void setOpener(std::shared_ptr<LvDbOpener> opener);

    friend bool operator==(const LvDbCoordinator& a, const LvDbCoordinator& b) { return a.id() == b.id(); }

private:
    // Sessions hold this weakly: it expires with the coordinator.
    std::shared_ptr<const QString> id_;
};

} // namespace lv
