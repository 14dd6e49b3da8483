#include "lib/util/MemoryTrim.h"

#include "lib/util/Debouncer.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lv {

void releaseFreedMemorySoon() {
#if defined(__GLIBC__)
    static const Debouncer trim =
        Debouncer::milliseconds(1000, Debouncer::Mode::trailing, dispatch::DispatchQueue::global());
    trim.run([] { malloc_trim(0); });
#endif
}

} // namespace lv
