#pragma once

namespace lv {

// Hands the memory that large, short-lived work freed (a library's load, a
// rebuild of its rows, its close) back to the system. The C library keeps freed
// chunks in its per-thread arenas: after a 100,000-item load they hold well
// over 100 MB that nothing uses. Runs on a worker once requests have paused for
// a second, so a burst of rebuilds (typing in a filter) trims once, after it.
// Callable from any thread; does nothing where the C library has no trim.
void releaseFreedMemorySoon();

} // namespace lv
