#pragma once

#include <spdlog/formatter.h>

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace lv {

// Log level flags: a message carries one, a logger accepts the flags of its mask.
namespace LogFlag {
inline constexpr int error = 1;
inline constexpr int warning = 2;
inline constexpr int info = 4;
inline constexpr int debug = 8;
inline constexpr int verbose = 16;
// The file loggers' level: error, warning and info.
inline constexpr int levelInfo = error | warning | info;
} // namespace LogFlag

// One line per message: "MM-dd HH:mm:ss:SSS", the level's mark, the text (local time).
class CustomLogLineFormatter final : public spdlog::formatter {
public:
    static std::string line(int flag, std::chrono::system_clock::time_point time, std::string_view text);
    // U+1F534, U+1F7E1, U+1F535, U+26AA U+FE0F, and U+1F7E2 for verbose and any other flag.
    static std::string_view mark(int flag);
    static int flagOf(spdlog::level::level_enum level);
    static spdlog::level::level_enum levelOf(int flag);

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

    static constexpr int stampSize = 32;

private:
    // The text of the last second a line was formatted in (the sink calls
    // format() under its lock).
    std::time_t stampSecond_ = 0;
    int stampLength_ = -1;
    char stamp_[stampSize] = {};
};

} // namespace lv
