#include "lib/util/MemoryTrim.h"

#include "lib/util/Debouncer.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lv {

void releaseFreedMemorySoon() {
#if defined(__GLIBC__)
    // Never destroyed: a library's close may still ask for a trim on its own
    // thread while the process exits and runs static destructors.
    static const Debouncer& trim = *new Debouncer(
        Debouncer::milliseconds(1000, Debouncer::Mode::trailing, dispatch::DispatchQueue::global()));
    trim.run([] { malloc_trim(0); });
#endif
}

void returnLargeFreedBlocks() {
#if defined(__GLIBC__)
    // Blocks up to the default's own ceiling stay in the arenas, where a load
    // reuses them without fresh pages; an arena's free end beyond 1 MB goes back.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

} // namespace lv
