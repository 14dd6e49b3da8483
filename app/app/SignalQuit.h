#pragma once

#include <functional>

namespace lv {

// SIGTERM, SIGINT and SIGHUP become calls of onSignal on the main thread
// (through a pipe and a socket notifier). Call once, from the main thread.
void installQuitSignalHandlers(std::function<void(int signal)> onSignal);

} // namespace lv
