#include "large_buffer.h"

#include "kernel/huge_pages.h"

namespace sunras {

void reserveLarge(std::vector<uint8_t> &bytes, size_t size) {
    bytes.reserve(size);
    sunras_kernel::offerHugePages(bytes.data(), size);
}

}  // namespace sunras
