// The benchmarks' kernel: files are byte vectors in a map, handles index a
// small table of open files, blocks come from malloc behind a size header.
#include "memory_kernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "host/kernel.h"

namespace memory_kernel {
namespace {

// One slot of the handle table. A null bytes marks the slot as free; otherwise it points at the
// vector inside State's files map, whose elements stay in place when other files are added.
struct OpenFile {
    std::vector<uint8_t> *bytes = nullptr;
    size_t position = 0;
};

struct State {
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<OpenFile> handles;
    // live adds up the sizes callers asked for, without the headers, and peak is never below it.
    size_t live = 0;
    size_t peak = 0;
};

State &state() {
    static State s = [] {
#if defined(__GLIBC__)
        // Keep freed blocks in the heap, as a long-running host's allocator
        // does, so that a benchmark of many loads measures the filter and
        // not the operating system mapping fresh pages for every block.
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
        return State{};
    }();
    return s;
}

// Turns a handle into its slot, or null when the index is out of range or the slot is closed. The
// pointer leads into the handles vector, which may move when a file is opened, so use it within
// one call and don't keep it.
OpenFile *openFile(int32_t handle) {
    State &s = state();
    if (handle < 0 || static_cast<size_t>(handle) >= s.handles.size()) return nullptr;
    OpenFile &file = s.handles[static_cast<size_t>(handle)];
    return file.bytes ? &file : nullptr;
}

// Every block carries its size in front, aligned like malloc's blocks.
constexpr size_t HeaderSize = alignof(std::max_align_t);

}  // namespace

void putFile(const std::string &name, std::vector<uint8_t> bytes) {
    // Assigning to an existing entry keeps the same vector object, so a handle already open on
    // this name stays usable and reads the new bytes from its old position.
    state().files[name] = std::move(bytes);
}

const std::vector<uint8_t> &fileBytes(const std::string &name) {
    static const std::vector<uint8_t> none;
    auto found = state().files.find(name);
    return found == state().files.end() ? none : found->second;
}

size_t liveBytes() { return state().live; }
size_t peakBytes() { return state().peak; }
// Restarts from the live count rather than zero, because blocks still held belong to the next
// maximum: with 100 bytes live, granting 50 more gives a peak of 150.
void resetPeak() { state().peak = state().live; }

}  // namespace memory_kernel

using memory_kernel::OpenFile;

extern "C" {

int32_t KernelOpenFile(const char *fileName, uint32_t openFlags, uint32_t) {
    auto &s = memory_kernel::state();
    if (fileName == nullptr) return -1;
    auto found = s.files.find(fileName);
    if (found == s.files.end()) {
        if (!(openFlags & KernelOpenCreate)) return -1;
        found = s.files.emplace(fileName, std::vector<uint8_t>{}).first;
    }
    if (openFlags & KernelOpenTruncate) found->second.clear();
    // The lowest free slot is reused, so the table grows only to the most files open at once.
    // Handles count from 0, which is why failure is -1.
    auto slot = std::find_if(s.handles.begin(), s.handles.end(),
                             [](const OpenFile &file) { return file.bytes == nullptr; });
    if (slot == s.handles.end()) slot = s.handles.insert(s.handles.end(), OpenFile{});
    *slot = OpenFile{&found->second, 0};
    return static_cast<int32_t>(slot - s.handles.begin());
}

int32_t KernelCloseFile(int32_t handle) {
    OpenFile *file = memory_kernel::openFile(handle);
    if (file == nullptr) return -1;
    *file = OpenFile{};
    return 0;
}

uint32_t KernelReadFile(int32_t handle, void *buffer, uint32_t count) {
    OpenFile *file = memory_kernel::openFile(handle);
    if (file == nullptr || buffer == nullptr) return 0;
    size_t size = file->bytes->size();
    // A seek may have left the position past the end; testing first keeps the unsigned subtraction
    // from wrapping. At position 90 of 100 bytes, a request for 32 moves 10, and the next one
    // returns 0.
    size_t available = file->position < size ? size - file->position : 0;
    size_t moved = std::min<size_t>(count, available);
    if (moved) std::memcpy(buffer, file->bytes->data() + file->position, moved);
    file->position += moved;
    return static_cast<uint32_t>(moved);
}

int32_t KernelSeekFile(int32_t handle, int32_t offset, int32_t origin) {
    OpenFile *file = memory_kernel::openFile(handle);
    if (file == nullptr) return -1;
    int64_t base = origin == KernelSeekStart     ? 0
                   : origin == KernelSeekCurrent ? static_cast<int64_t>(file->position)
                   : origin == KernelSeekEnd     ? static_cast<int64_t>(file->bytes->size())
                                                 : -1;
    // An unknown origin gives base -1, which needs its own test: with offset 5 the sum would be 4
    // and pass. Sums are taken in 64 bits, and the upper limit keeps the new position within the
    // return type. A refused seek leaves the position alone.
    if (base < 0 || base + offset < 0 || base + offset > INT32_MAX) return -1;
    file->position = static_cast<size_t>(base + offset);
    return static_cast<int32_t>(file->position);
}

uint32_t KernelWriteFile(int32_t handle, const void *buffer, uint32_t count) {
    OpenFile *file = memory_kernel::openFile(handle);
    if (file == nullptr || (buffer == nullptr && count != 0)) return 0;
    std::vector<uint8_t> &bytes = *file->bytes;
    // Writing past the end grows the file and fills any gap with zeros: 5 bytes at position 20 of
    // a 10-byte file make it 25 bytes long, with bytes 10 to 19 zero. Writing inside the file
    // overwrites and keeps the length.
    if (bytes.size() < file->position + count) bytes.resize(file->position + count);
    if (count) std::memcpy(bytes.data() + file->position, buffer, count);
    file->position += count;
    return count;
}

void *KernelAllocate(uint32_t size) {
    auto *block = static_cast<uint8_t *>(std::malloc(memory_kernel::HeaderSize + size));
    if (block == nullptr) return nullptr;
    // The size goes at the very start of the block, where KernelFreeMemory looks for it; the
    // caller's pointer begins HeaderSize bytes later.
    std::memcpy(block, &size, sizeof size);
    auto &s = memory_kernel::state();
    s.live += size;
    s.peak = std::max(s.peak, s.live);
    return block + memory_kernel::HeaderSize;
}

void KernelFreeMemory(void *memory) {
    if (memory == nullptr) return;
    // Steps back over the header, so memory must be exactly a pointer that KernelAllocate
    // returned.
    uint8_t *block = static_cast<uint8_t *>(memory) - memory_kernel::HeaderSize;
    uint32_t size = 0;
    std::memcpy(&size, block, sizeof size);
    memory_kernel::state().live -= size;
    std::free(block);
}

}  // extern "C"
