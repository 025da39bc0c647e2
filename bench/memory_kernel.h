// A lean in-memory kernel for the benchmarks: the file and memory services
// over named byte vectors and malloc, with no call log (the bitmap services
// are the stand-in kernel's own, kernel/bitmap.cpp). It counts the bytes
// of the blocks it has granted and remembers their peak, so a benchmark can
// show what a load or save holds at most. Freed blocks stay in the
// process's heap for the next call (glibc), as in a long-running host.
#ifndef SUNRAS_BENCH_MEMORY_KERNEL_H
#define SUNRAS_BENCH_MEMORY_KERNEL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace memory_kernel {

// Puts a file under name, replacing any file of that name.
void putFile(const std::string &name, std::vector<uint8_t> bytes);

// The bytes of the file under name (empty when there is none).
const std::vector<uint8_t> &fileBytes(const std::string &name);

// Bytes in granted blocks now, and the most held at once since resetPeak.
size_t liveBytes();
size_t peakBytes();
void resetPeak();

}  // namespace memory_kernel

#endif
