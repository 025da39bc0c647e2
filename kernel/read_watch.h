// The stand-in kernel's side of read watching (stand_in.h): which watch a
// newly opened handle falls under, and showing it a read. Internal to the
// kernel's files (files.cpp).
#ifndef SUNRAS_KERNEL_READ_WATCH_H
#define SUNRAS_KERNEL_READ_WATCH_H

#include <cstddef>
#include <cstdint>

namespace sunras_kernel {

// The number of this thread's watch when it names fileName, else 0.
uint32_t watchOfName(const char *fileName);

// Shows count bytes read at offset to this thread's watch, when it is
// still watch number `watch`.
void showRead(uint32_t watch, uint64_t offset, const void *bytes, size_t count);

}  // namespace sunras_kernel

#endif
