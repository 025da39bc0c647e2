/*
 * Reserves vector storage, then forwards its address for huge-page backing.
 */
#include "pipeline/large_buffer.h"

#include "kernel/stand_in.h"

namespace sunras {

void reserveLarge(std::vector<uint8_t> &bytes, size_t size) {
    bytes.reserve(size);
    // Must follow reserve, which can move the block.
    adviseHugePages(bytes.data(), size);
}

void adviseHugePages(void *block, size_t size) { sunras_kernel::offerHugePages(block, size); }

}  // namespace sunras
