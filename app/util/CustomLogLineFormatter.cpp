/*
 * Turns log messages into single text lines and maps between the flag values and spdlog's levels.
 * Both line() and format() build a line from the same parts: formatSecond(), formatMillis() and
 * mark(). The static line() works everything out afresh and adds no line break, while format()
 * keeps the text of the last second in the object, so calls on one object must not overlap.
 */
#include "app/util/CustomLogLineFormatter.h"

#include <array>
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

// Levels outside the five cases, such as critical, give 0, which mark() shows with the same sign
// as verbose.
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

// Matches one flag exactly, not a mask: levelInfo is 1 | 2 | 4 = 7, fits no case and comes back as
// trace.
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

namespace {

// "MM-dd HH:mm:ss:" of a second in local time, and the length written.
int formatSecond(std::time_t seconds, char (&out)[CustomLogLineFormatter::stampSize]) {
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_mon counts from 0, hence the + 1. The text is 15 characters long, well inside the buffer.
    return std::snprintf(out, sizeof out, "%02d-%02d %02d:%02d:%02d:", local.tm_mon + 1, local.tm_mday,
                         local.tm_hour, local.tm_min, local.tm_sec);
}

// The milliseconds of the second, three digits.
std::array<char, 3> formatMillis(std::chrono::system_clock::time_point time) {
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    // The remainder of a time before the epoch is negative, and the digits below need 0 to 999: -1
    // becomes 999.
    if (millis < 0)
        millis += 1000;
    // For 47 the digits are 47 / 100 = 0, 47 / 10 % 10 = 4 and 47 % 10 = 7, so "047".
    return {char('0' + millis / 100), char('0' + millis / 10 % 10), char('0' + millis % 10)};
}

} // namespace

std::string CustomLogLineFormatter::line(int flag, std::chrono::system_clock::time_point time,
                                         std::string_view text) {
    char stamp[stampSize];
    const int length = formatSecond(std::chrono::system_clock::to_time_t(time), stamp);
    const auto millis = formatMillis(time);
    std::string out(stamp, size_t(length));
    out.append(millis.data(), millis.size());
    out += ' ';
    out += mark(flag);
    out += ' ';
    out += text;
    return out;
}

void CustomLogLineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    // Lines come many a second: the second's text is made once.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(msg.time);
    // A length of -1 marks the empty cache. Comparing seconds alone would not do, since
    // stampSecond_ starts at 0, which is itself a valid time.
    if (stampLength_ < 0 || seconds != stampSecond_) {
        stampLength_ = formatSecond(seconds, stamp_);
        stampSecond_ = seconds;
    }
    const auto millis = formatMillis(msg.time);
    const std::string_view flagMark = mark(flagOf(msg.level));
    dest.append(stamp_, stamp_ + stampLength_);
    dest.append(millis.data(), millis.data() + millis.size());
    dest.push_back(' ');
    dest.append(flagMark.data(), flagMark.data() + flagMark.size());
    dest.push_back(' ');
    dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
    dest.push_back('\n');
}

// The cache is not carried over: the copy starts at length -1 and makes its own stamp at its first
// line.
std::unique_ptr<spdlog::formatter> CustomLogLineFormatter::clone() const {
    return std::make_unique<CustomLogLineFormatter>();
}

} // namespace lv
