#include "lib/store/LvDb.h"

#include "lib/util/LvLibLogger.h"

#include <deque>
#include <mutex>

namespace lv {

// The writes of one library: at most one is an operation of the job queue at a
// time, the others wait here in call order.
struct LvDb::WriteLane {
    struct Entry {
        std::function<void()> run;
        std::function<void()> cancel;
    };
    std::mutex mutex;
    std::deque<Entry> waiting;
    bool active = false;

    // Fails every waiting write: the lane cannot run them any more.
    void cancelWaiting() {
        std::deque<Entry> rest;
        {
            std::lock_guard lock(mutex);
            rest.swap(waiting);
            active = false;
        }
        for (auto& e : rest)
            e.cancel();
    }
};

LvDb::LvDb() : writeLane_(std::make_shared<WriteLane>()) {}

LvDb::~LvDb() = default;

void LvDb::logNilDatabase() const {
    logWarn(logName() + QStringLiteral("db is nil when futureAccessing ") + callStack());
}

void LvDb::accessDb(std::function<void(std::optional<docdb::Database>)> job) {
    std::weak_ptr<LvDb> weak = weak_from_this();
    auto shared = std::make_shared<std::function<void(std::optional<docdb::Database>)>>(std::move(job));
    jobQueue().addOperation(
        [weak, shared] {
            const auto self = weak.lock();
            auto handle = self && !self->isClosing() ? self->database() : std::nullopt;
            if (!handle && self)
                logWarn(self->logName() + QStringLiteral("db is nil when accessing ") + callStack());
            (*shared)(std::move(handle));
        },
        [shared] { (*shared)(std::nullopt); });
}

void LvDb::enqueueWrite(std::function<void()> run, std::function<void()> cancel) {
    {
        std::lock_guard lock(writeLane_->mutex);
        writeLane_->waiting.push_back({std::move(run), std::move(cancel)});
        if (writeLane_->active)
            return;
        writeLane_->active = true;
    }
    startNextWrite();
}

// Adds the first waiting write to the job queue; when it has run, the next one
// follows. A close that cancels it cancels every write waiting behind it.
void LvDb::startNextWrite() {
    const auto lane = writeLane_;
    WriteLane::Entry entry;
    {
        std::lock_guard lock(lane->mutex);
        if (lane->waiting.empty()) {
            lane->active = false;
            return;
        }
        entry = std::move(lane->waiting.front());
        lane->waiting.pop_front();
    }
    std::weak_ptr<LvDb> weak = weak_from_this();
    auto next = [weak, lane] {
        // Writes still waiting when the close has begun never run.
        const auto self = weak.lock();
        if (self && !self->isClosing()) {
            self->startNextWrite();
            return;
        }
        lane->cancelWaiting();
    };
    jobQueue().addOperation(
        [run = std::move(entry.run), next] {
            run();
            next();
        },
        [cancel = std::move(entry.cancel), lane] {
            cancel();
            lane->cancelWaiting();
        });
}

} // namespace lv
