#pragma once

namespace lv {

// The whole program: hands the paths to a running copy or starts, runs the
// event loop and ends the process; it never returns. Programs that install
// extra parts first call it too.
[[noreturn]] int runLorvane(int argc, char** argv);

} // namespace lv
