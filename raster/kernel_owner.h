// Owners of what one call holds from the kernel: a memory block and an open
// file. Each releases its resource through the kernel when it goes out of
// scope, so every exit path of an entry point releases what it holds, in
// reverse order of acquisition, by construction.
#ifndef SUNRAS_RASTER_KERNEL_OWNER_H
#define SUNRAS_RASTER_KERNEL_OWNER_H

#include <cstdint>

#include "host/kernel.h"

namespace raster {

class KernelBlock {
public:
    KernelBlock() = default;
    explicit KernelBlock(uint32_t size) : block_(static_cast<uint8_t *>(KernelAllocate(size))) {}
    ~KernelBlock() { release(); }
    KernelBlock(const KernelBlock &) = delete;
    KernelBlock &operator=(const KernelBlock &) = delete;

    // Allocates a block of size bytes; a block the owner already holds is
    // freed first. False when the kernel does not grant the new one, and
    // the owner is then empty.
    bool allocate(uint32_t size) {
        release();
        block_ = static_cast<uint8_t *>(KernelAllocate(size));
        return block_ != nullptr;
    }

    // Frees the block now, if there is one; the owner is then empty.
    void release() {
        if (block_ != nullptr) KernelFreeMemory(block_);
        block_ = nullptr;
    }

    uint8_t *bytes() const { return block_; }
    explicit operator bool() const { return block_ != nullptr; }

private:
    uint8_t *block_ = nullptr;
};

class KernelFile {
public:
    KernelFile(const char *fileName, uint32_t openFlags, uint32_t permission)
        : handle_(KernelOpenFile(fileName, openFlags, permission)) {}
    ~KernelFile() {
        if (handle_ >= 0) KernelCloseFile(handle_);
    }
    KernelFile(const KernelFile &) = delete;
    KernelFile &operator=(const KernelFile &) = delete;

    bool isOpen() const { return handle_ >= 0; }
    int32_t handle() const { return handle_; }

private:
    int32_t handle_;
};

}  // namespace raster

#endif
