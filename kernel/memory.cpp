// Memory services of the stand-in kernel, over malloc and free.
#include <cstdlib>

#include "host/kernel.h"

extern "C" {

void *KernelAllocate(uint32_t size) {
    // A block of 0 bytes is still a distinct block that can be freed.
    return std::malloc(size == 0 ? 1 : size);
}

void KernelFreeMemory(void *block) { std::free(block); }

}  // extern "C"
