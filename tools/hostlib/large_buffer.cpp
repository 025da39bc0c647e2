/*
 * Reserves vector capacity and, on Linux, asks the kernel to back that block with huge pages.
 */
#include "large_buffer.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace sunras {

void reserveLarge(std::vector<uint8_t> &bytes, size_t size) {
    bytes.reserve(size);
    adviseHugePages(bytes.data(), size);
}

void adviseHugePages(void *block, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t HugePage = size_t{2} << 20;
    if (block == nullptr || size < 2 * HugePage) return;
    // The whole huge pages inside the block; a refusal changes nothing.
    auto start = reinterpret_cast<uintptr_t>(block);
    // Start rounds up and end rounds down, so neighbouring memory stays out: 6 MiB starting at 3
    // MiB gives 4 to 8 MiB.
    uintptr_t first = (start + HugePage - 1) / HugePage * HugePage;
    uintptr_t last = (start + size) / HugePage * HugePage;
    if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

}  // namespace sunras
