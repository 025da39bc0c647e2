// Offering huge pages for a large block. A picture of tens of megabytes
// touches thousands of fresh 4 KB pages, and on Linux each first touch is a
// page fault that costs more than the copy into it; where transparent huge
// pages are given on request ("madvise" mode), asking for them spares
// nearly all of those faults. Elsewhere, and for blocks under two huge
// pages, it does nothing.
//
// Internal to this project: the stand-in kernel's allocator and the hosts'
// large buffers share it; it is not installed.
#ifndef SUNRAS_KERNEL_HUGE_PAGES_H
#define SUNRAS_KERNEL_HUGE_PAGES_H

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace sunras_kernel {

// Asks for huge pages behind the whole huge pages inside [block, block +
// size). A refusal changes nothing, so its result is not looked at.
inline void offerHugePages([[maybe_unused]] void *block, [[maybe_unused]] size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t HugePage = uintptr_t{2} << 20;
    if (block == nullptr || size < 2 * HugePage) return;
    auto start = reinterpret_cast<uintptr_t>(block);
    uintptr_t first = (start + HugePage - 1) / HugePage * HugePage;
    uintptr_t last = (start + size) / HugePage * HugePage;
    if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace sunras_kernel

#endif
