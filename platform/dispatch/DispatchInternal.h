#pragma once

#include "platform/dispatch/DispatchClock.h"
#include "platform/dispatch/DispatchWorkItem.h"

namespace lv::dispatch::detail {

// Threads shared by every queue. A job that finds no idle thread gets a new one
// (up to a cap), so jobs that block do not starve the others; idle threads leave
// after a while.
void submitToPool(Job job);

// Calls `fire` once the dispatch clock reaches the deadline.
void scheduleAt(TimePoint deadline, Job fire);

} // namespace lv::dispatch::detail
