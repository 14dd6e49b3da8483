#pragma once

#include "lib/text/citation/LvJSRuntime.h"

#include <QString>

#include <chrono>
#include <future>
#include <mutex>
#include <utility>
#include <vector>

namespace lv::test {

// Waits for a runtime completion (tests only; callers of the runtime never
// block on it).
template <class T> class Waiter {
public:
    std::function<void(LvJSResult<T>)> completion() {
        return [p = promise_](LvJSResult<T> result) { p->set_value(std::move(result)); };
    }
    LvJSResult<T> get(std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto future = promise_->get_future();
        if (future.wait_for(limit) != std::future_status::ready)
            return LvJSRuntimeError::timedOut(QStringLiteral("test waited too long"));
        return future.get();
    }

private:
    std::shared_ptr<std::promise<LvJSResult<T>>> promise_ = std::make_shared<std::promise<LvJSResult<T>>>();
};

// Collects what the runtime logs.
struct LogSink {
    std::mutex mutex;
    std::vector<std::pair<LvJSRuntime::LogLevel, QString>> lines;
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
