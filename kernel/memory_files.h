// The stand-in kernel's memory files (stand_in.h) as its file calls use
// them: the lending a name stands for, and reads of lent bytes.
#ifndef SUNRAS_KERNEL_MEMORY_FILES_H
#define SUNRAS_KERNEL_MEMORY_FILES_H

#include <cstdint>
#include <optional>

namespace sunras_kernel {

// The number of the lending name stands for while its bytes are lent;
// nothing for any other name.
std::optional<uint64_t> lendingNamed(const char *name);

// The size of a lending's bytes; nothing once they are withdrawn.
std::optional<uint64_t> lentSize(uint64_t lending);

// Copies up to count bytes at offset of a lending's bytes into buffer: the
// count copied, short at their end, 0 once they are withdrawn.
uint32_t readLent(uint64_t lending, uint64_t offset, void *buffer, uint32_t count);

}  // namespace sunras_kernel

#endif
