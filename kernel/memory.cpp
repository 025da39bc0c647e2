// Memory services of the stand-in kernel, over malloc and free.
//
// Blocks of several megabytes (a run-length load's decoded picture, a
// save's image and encoding) are offered huge pages where Linux gives them
// on request: without them every fresh 4 KB page costs a fault when first
// touched, which for large pictures takes longer than filling the block.
#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "host/kernel.h"

namespace {

void offerHugePages([[maybe_unused]] void *block, [[maybe_unused]] uint32_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t HugePage = uintptr_t{2} << 20;
    if (block == nullptr || size < 2 * HugePage) return;
    auto start = reinterpret_cast<uintptr_t>(block);
    uintptr_t first = (start + HugePage - 1) / HugePage * HugePage;
    uintptr_t last = (start + size) / HugePage * HugePage;
    if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace

extern "C" {

void *KernelAllocate(uint32_t size) {
    // A block of 0 bytes is still a distinct block that can be freed.
    void *block = std::malloc(size == 0 ? 1 : size);
    offerHugePages(block, size);
    return block;
}

void KernelFreeMemory(void *block) { std::free(block); }

}  // extern "C"
