#pragma once

namespace lv {

// Hands the memory that large, short-lived work freed (a library's load, a
// rebuild of its rows, its close) back to the system. The C library keeps freed
// chunks in its per-thread arenas: after a 100,000-item load they hold well
// over 100 MB that nothing uses. Runs on a worker once requests have paused for
// a second, so a burst of rebuilds (typing in a filter) trims once, after it.
// Callable from any thread; does nothing where the C library has no trim.
void releaseFreedMemorySoon();

// Called once at the program's start, before any thread. By default the C
// library raises its thresholds after the first large free (up to 32 MB for a
// block of its own mapping, 64 MB kept free at an arena's end), and a trim
// never shrinks a worker's arena from its end: each library open and close
// left several worker arenas holding megabytes nothing used, so the process
// grew with every cycle. Fixed thresholds give an arena's free end back as it
// is freed.
void returnLargeFreedBlocks();

} // namespace lv
