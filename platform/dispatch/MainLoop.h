#pragma once

#include "platform/dispatch/DispatchClock.h"

#include <functional>

namespace lv::dispatch {

// Drives the main queue by hand where no Qt event loop runs (tests, tools).
// Call from the main thread only.
namespace MainLoop {

// Runs the main-queue jobs queued so far (and those they queue); returns how many ran.
int runPending();
// Runs main-queue jobs as they arrive until the predicate holds or the timeout
// passes (real time); returns the predicate's last value.
bool runUntil(const std::function<bool()>& predicate, Duration timeout);
// Number of jobs waiting on the main queue.
int pendingCount();

} // namespace MainLoop

} // namespace lv::dispatch
