#pragma once

namespace lv {

// The whole program: hands the paths to a running copy or starts, runs the
// event loop and ends. Programs that install extra parts first call it too.
int runLorvane(int argc, char** argv);

} // namespace lv
