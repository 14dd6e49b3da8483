#include "lib/util/MemoryTrim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lv {
namespace {

#if defined(__GLIBC__)
// What the C library holds from the system: its arenas and its own mappings.
long long heldBytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.arena + info.hblkhd);
}

// A worker frees a large block, then many smaller ones it used for a while, as
// a library's load and close do. The C library's default raised its thresholds
// after the first free and kept the later blocks in the worker's arena, which
// no trim gives back: every open and close of a library added to them.
TEST(MemoryTrimTest, WorkerArenasGiveLargeFreedBlocksBack) {
    returnLargeFreedBlocks();
    constexpr size_t mb = 1 << 20;
    const long long before = heldBytes();
    std::thread([] {
        auto big = std::make_unique<char[]>(24 * mb);
        std::memset(big.get(), 1, 24 * mb);
        big.reset();
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int i = 0; i < 40; ++i) {
            blocks.push_back(std::make_unique<char[]>(mb));
            std::memset(blocks.back().get(), 1, mb);
        }
    }).join();
    EXPECT_LT(heldBytes() - before, static_cast<long long>(4 * mb));
}
#endif

} // namespace
} // namespace lv
