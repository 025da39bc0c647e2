// Room for large byte vectors, backed by huge pages where the system gives
// them (kernel/stand_in.h says why).
#ifndef SUNRAS_PIPELINE_LARGE_BUFFER_H
#define SUNRAS_PIPELINE_LARGE_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sunras {

// Reserves room for size bytes in bytes (which must be empty) and, for
// large sizes, asks for huge pages to back it. Contents are not touched.
void reserveLarge(std::vector<uint8_t> &bytes, size_t size);

// Asks for huge pages to back the whole huge pages inside a block of size
// bytes at block, when it is large; a refusal changes nothing.
void adviseHugePages(void *block, size_t size);

}  // namespace sunras

#endif
