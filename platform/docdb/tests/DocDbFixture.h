/*
 * Shared support for the docdb tests: a task queue that listeners post to from other threads, and
 * a fixture that gives each test a temporary folder of its own to open databases in. Posted tasks
 * run on the thread that calls drainUntil or runPending, so a callback can touch the test's locals
 * without a lock.
 */
#pragma once

#include "platform/docdb/Database.h"
#include "platform/docdb/Query.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace lv::docdb::test {

// A test's own queue: listeners post here and the test drains it.
class TestQueue {
public:
    // The executor keeps a bare pointer to the queue, so the queue must outlive the posts made
    // through it.
    Executor executor() {
        return [this](std::function<void()> f) {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(f));
            wake_.notify_all();
        };
    }
    // Runs queued work until pred holds or the time is up.
    template <class Pred> bool drainUntil(Pred pred, int timeoutMs = 5000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            runPending();
            if (pred())
                return true;
            std::unique_lock lock(mutex_);
            if (!wake_.wait_until(lock, deadline, [this] { return !tasks_.empty(); }))
                return pred();
        }
    }
    size_t size() {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }
    void runPending() {
        while (true) {
            std::function<void()> f;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty())
                    return;
                f = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Runs with mutex_ released, so a task may itself post to this queue without
            // deadlocking.
            f();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
};

class DocDbTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    Database open(const QString& name = QStringLiteral("db")) { return Database(name, dir.path()); }

    QTemporaryDir dir;
};

} // namespace lv::docdb::test
