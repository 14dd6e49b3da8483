#pragma once

#include <chrono>
#include <functional>

namespace lv {

// When the user last pressed a key: long background work (a first full
// update of the desktop search index) gives way while typing goes on, so that
// a filter typed meanwhile answers at once.
namespace UserActivity {

inline constexpr std::chrono::milliseconds defaultQuietPeriod{500};

// Any thread; the application calls it for every key press.
void noteKeyPress();
// Returns once no key was pressed for the quiet period, or once stop answers
// true (asked at least every 50 ms). True when it waited at all.
bool waitWhileTyping(const std::function<bool()>& stop = {});

// Tests: the quiet period after a key press, and whether work waits now.
void setQuietPeriod(std::chrono::milliseconds period);
int waitingCount();

} // namespace UserActivity

// Runs work on a thread of its own at the lowest priority the system gives
// (idle scheduling, else the highest nice value) and waits for it. A thread's
// priority cannot be raised again without privileges, so shared workers are
// never lowered.
void runAtLowestPriority(const std::function<void()>& work);

} // namespace lv
