// Bitmap services of the stand-in kernel, over the host fields of
// BitmapDescriptor: pixels holds height rows of rowStride bytes in storage
// order, palette holds up to 256 entries.
#include <cstring>

#include "host/kernel.h"

extern "C" {

int32_t KernelSetBitmapPalette(BitmapDescriptor *bitmap, const PaletteEntry *palette,
                               int32_t entryCount) {
    if (bitmap == nullptr || palette == nullptr || entryCount < 0) return 0;
    int32_t capacity = static_cast<int32_t>(sizeof bitmap->palette / sizeof bitmap->palette[0]);
    int32_t count = entryCount < capacity ? entryCount : capacity;
    std::memcpy(bitmap->palette, palette, static_cast<size_t>(count) * sizeof(PaletteEntry));
    return count;
}

uint32_t KernelGetBitmapRow(BitmapDescriptor *bitmap, void *buffer, int32_t rowIndex,
                            uint32_t count) {
    if (bitmap == nullptr || buffer == nullptr || bitmap->pixels == nullptr) return 0;
    if (rowIndex < 0 || rowIndex >= bitmap->height || bitmap->rowStride <= 0) return 0;
    uint32_t stride = static_cast<uint32_t>(bitmap->rowStride);
    uint32_t copied = count < stride ? count : stride;
    std::memcpy(buffer, bitmap->pixels + static_cast<size_t>(rowIndex) * stride, copied);
    return copied;
}

}  // extern "C"
