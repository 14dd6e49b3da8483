#include "app/util/AppLog.h"

#include "app/util/AppGlobals.h"
#include "app/util/CustomLogLineFormatter.h"
#include "lib/util/LvUtil.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/daily_file_sink.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace lv {

namespace {

struct Line {
    int flag = 0;
    std::chrono::system_clock::time_point time;
    std::string text;
};

} // namespace

struct LogObject::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable written;
    std::deque<Line> queue;
    std::uint64_t queued = 0;
    std::uint64_t done = 0;
    bool stopping = false;
    // The writer sleeps until a line comes; then it gathers lines for at most
    // gatherTime, less when someone waits for them.
    bool idle = false;
    bool hurry = false;
    static constexpr std::chrono::milliseconds gatherTime{2};
    using Loggers = std::vector<std::pair<std::shared_ptr<spdlog::sinks::sink>, int>>;
    Loggers loggers;
    std::mutex writeMutex; // one writer at a time, in queue order
    std::thread worker;

    Loggers currentLoggers() {
        std::lock_guard lock(mutex);
        return loggers;
    }

    void write(const Line& line, bool sync, const Loggers& targets) {
        spdlog::details::log_msg msg(line.time, spdlog::source_loc{}, "",
                                     CustomLogLineFormatter::levelOf(line.flag),
                                     spdlog::string_view_t(line.text.data(), line.text.size()));
        if (targets.empty()) {
            // Before the file loggers exist nothing is dropped silently.
            if (line.flag & LogFlag::levelInfo)
                std::fprintf(stderr, "%s\n",
                             CustomLogLineFormatter::line(line.flag, line.time, line.text).c_str());
            return;
        }
        for (const auto& [sink, mask] : targets) {
            if (!(line.flag & mask))
                continue;
            try {
                sink->log(msg);
                if (sync)
                    sink->flush();
            } catch (const std::exception&) {
                // A line that cannot be written is lost, without a report.
            }
        }
    }

    void run() {
        std::unique_lock lock(mutex);
        std::deque<Line> batch;
        for (;;) {
            if (queue.empty()) {
                if (stopping)
                    return;
                idle = true;
                hurry = false;
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                idle = false;
                // Lines logged in quick succession (a busy server logs one a
                // request) are written together: one wake of this thread for
                // many lines instead of one each.
                wake.wait_for(lock, gatherTime, [&] { return stopping || hurry; });
            }
            batch.swap(queue);
            // The loggers of the batch, copied once for all its lines.
            const Loggers targets = loggers;
            lock.unlock();
            {
                std::lock_guard w(writeMutex);
                for (const Line& line : batch)
                    write(line, false, targets);
                // Whoever reads the file meanwhile (a test, a user's tail -f)
                // sees the batch: handed to the system, not synced to disk.
                for (const auto& target : targets) {
                    try {
                        target.first->flush();
                    } catch (const std::exception&) {
                    }
                }
            }
            const auto count = batch.size();
            batch.clear();
            lock.lock();
            done += count;
            written.notify_all();
        }
    }

    // Waits until every line queued before has been written.
    void drain(std::unique_lock<std::mutex>& lock) {
        const auto target = queued;
        if (done < target) {
            hurry = true;
            wake.notify_one();
        }
        written.wait(lock, [&] { return done >= target; });
    }
};

LogObject::LogObject() : d(std::make_unique<Impl>()) {
    d->worker = std::thread([impl = d.get()] { impl->run(); });
}

LogObject::~LogObject() {
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->wake.notify_all();
    d->worker.join();
    for (const auto& [sink, mask] : d->loggers)
        sink->flush();
}

void LogObject::addLogger(std::shared_ptr<spdlog::sinks::sink> sink, int levelMask) {
    sink->set_formatter(std::make_unique<CustomLogLineFormatter>());
    std::lock_guard lock(d->mutex);
    d->loggers.emplace_back(std::move(sink), levelMask);
}

void LogObject::log(int flag, const QString& text) {
    logUtf8(flag, text.toStdString());
}

void LogObject::logUtf8(int flag, std::string text) {
    Line line{flag, std::chrono::system_clock::now(), std::move(text)};
    std::unique_lock lock(d->mutex);
    if (flag != LogFlag::error) {
        d->queue.push_back(std::move(line));
        ++d->queued;
        const bool sleeping = d->idle;
        lock.unlock();
        if (sleeping)
            d->wake.notify_one();
        return;
    }
    // An error waits for the lines before it, so the file keeps their order.
    d->drain(lock);
    lock.unlock();
    std::lock_guard w(d->writeMutex);
    d->write(line, true, d->currentLoggers());
}

void LogObject::flush() {
    {
        std::unique_lock lock(d->mutex);
        d->drain(lock);
    }
    std::lock_guard w(d->writeMutex);
    std::lock_guard lock(d->mutex);
    for (const auto& [sink, mask] : d->loggers)
        sink->flush();
}

std::shared_ptr<spdlog::sinks::sink> makeFileLogger(const QString& folder, const QString& name,
                                                    int maxFiles) {
    // A file standing where the folder belongs is replaced; a failure is ignored.
    (void)LvUtil::ensureDirectory(folder);
    const std::string base = (folder + u'/' + name).toStdString();
    try {
        return std::make_shared<spdlog::sinks::daily_file_sink_mt>(base, 0, 0, false,
                                                                   static_cast<std::uint16_t>(maxFiles));
    } catch (const std::exception&) {
        // Lines written to it are lost, as the launch allows.
        return std::make_shared<spdlog::sinks::daily_file_sink_mt>("/dev/null", 0, 0, false, 0);
    }
}

std::shared_ptr<spdlog::sinks::sink> makeFileLogger(const QString& name) {
    return makeFileLogger(logsDirectory() + u'/' + name, name, 21);
}

void LvLibLog::error(const QString& message) {
    logObject_->log(LogFlag::error, message);
}
void LvLibLog::warn(const QString& message) {
    logObject_->log(LogFlag::warning, message);
}
void LvLibLog::info(const QString& message) {
    logObject_->log(LogFlag::info, message);
}
void LvLibLog::debug(const QString& message) {
    logObject_->log(LogFlag::debug, message);
}
void LvLibLog::verbose(const QString& message) {
    logObject_->log(LogFlag::verbose, message);
}

namespace AppLog {

std::shared_ptr<LogObject> shared() {
    static const auto object = std::make_shared<LogObject>();
    return object;
}

std::shared_ptr<LogObject> database() {
    static const auto object = std::make_shared<LogObject>();
    return object;
}

void error(const QString& message) {
    shared()->log(LogFlag::error, message);
}
void warn(const QString& message) {
    shared()->log(LogFlag::warning, message);
}
void info(const QString& message) {
    shared()->log(LogFlag::info, message);
}
void debug(const QString& message) {
    shared()->log(LogFlag::debug, message);
}
void verbose(const QString& message) {
    shared()->log(LogFlag::verbose, message);
}
void flush() {
    shared()->flush();
}

} // namespace AppLog

} // namespace lv
