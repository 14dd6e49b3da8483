// Linked into widget and drawing tests: they run without a display, also when
// started by hand, unless the caller chose a platform.
#include <cstdlib>

namespace {
const bool offscreen = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return true;
}();
} // namespace
