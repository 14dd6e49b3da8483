/*
 * Helpers that turn the runtime's asynchronous results and log output into plain values for tests.
 * await polls a future until it has an outcome or the time is up, and text flattens a string
 * result or its error into one QString. LogSink gathers log lines under a mutex, so a test can
 * copy them while other threads still log.
 */
#pragma once

#include "lib/text/citation/LvJSRuntime.h"

#include <QString>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace lv::test {

// Waits for a runtime future (tests only; callers of the runtime never block
// on it).
template <class T>
LvJSResult<T> await(const LvJSFuture<T>& future, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto outcome = future.result()) {
            if (outcome->isFailure())
                return outcome->error();
            return outcome->value();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return LvJSRuntimeError::timedOut(QStringLiteral("test waited too long"));
}

// Collects what the runtime logs.
struct LogSink {
    std::mutex mutex;
    std::vector<std::pair<LvJSRuntime::LogLevel, QString>> lines;
    // The returned callback captures this, so the sink must outlive whatever holds the callback.
    std::function<void(LvJSRuntime::LogLevel, const QString&)> function() {
        return [this](LvJSRuntime::LogLevel level, const QString& text) {
            std::lock_guard lock(mutex);
            lines.emplace_back(level, text);
        };
    }
    std::vector<std::pair<LvJSRuntime::LogLevel, QString>> snapshot() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

inline QString text(const LvJSResult<QString>& result) {
    if (auto* value = std::get_if<QString>(&result))
        return *value;
    return QStringLiteral("<error: %1>").arg(std::get<LvJSRuntimeError>(result).message());
}

} // namespace lv::test
