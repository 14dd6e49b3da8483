#include "app/util/CustomLogLineFormatter.h"

#include <cstdio>
#include <ctime>

namespace lv {

std::string_view CustomLogLineFormatter::mark(int flag) {
    switch (flag) {
    case LogFlag::error:
        return "\U0001F534";
    case LogFlag::warning:
        return "\U0001F7E1";
    case LogFlag::info:
        return "\U0001F535";
    case LogFlag::debug:
        return "\u26AA\uFE0F";
    default:
        return "\U0001F7E2";
    }
}

int CustomLogLineFormatter::flagOf(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::err:
        return LogFlag::error;
    case spdlog::level::warn:
        return LogFlag::warning;
    case spdlog::level::info:
        return LogFlag::info;
    case spdlog::level::debug:
        return LogFlag::debug;
    case spdlog::level::trace:
        return LogFlag::verbose;
    default:
        return 0;
    }
}

spdlog::level::level_enum CustomLogLineFormatter::levelOf(int flag) {
    switch (flag) {
    case LogFlag::error:
        return spdlog::level::err;
    case LogFlag::warning:
        return spdlog::level::warn;
    case LogFlag::info:
        return spdlog::level::info;
    case LogFlag::debug:
        return spdlog::level::debug;
    default:
        return spdlog::level::trace;
    }
}

std::string CustomLogLineFormatter::line(int flag, std::chrono::system_clock::time_point time,
                                         std::string_view text) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d-%02d %02d:%02d:%02d:%03d", local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis < 0 ? millis + 1000 : millis));
    std::string out(stamp);
    out += ' ';
    out += mark(flag);
    out += ' ';
    out += text;
    return out;
}

void CustomLogLineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    const std::string text =
        line(flagOf(msg.level), msg.time, std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(text.data(), text.data() + text.size());
    dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> CustomLogLineFormatter::clone() const {
    return std::make_unique<CustomLogLineFormatter>();
}

} // namespace lv
