// Memory services of the stand-in kernel, over malloc and free.
//
// Blocks of several megabytes (a run-length load's decoded picture, a
// save's image and encoding) are offered huge pages (huge_pages.h): without
// them every fresh 4 KB page costs a fault when first touched, which for
// large pictures takes longer than filling the block.
#include <cstdint>
#include <cstdlib>

#include "host/kernel.h"
#include "kernel/stand_in.h"

extern "C" {

void *KernelAllocate(uint32_t size) {
    // A block of 0 bytes is still a distinct block that can be freed.
    void *block = std::malloc(size == 0 ? 1 : size);
    sunras_kernel::offerHugePages(block, size);
    return block;
}

void KernelFreeMemory(void *block) { std::free(block); }

}  // extern "C"
