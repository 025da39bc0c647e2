// Storing the rows that fltLoad delivers.
#include "hostlib/line_callback.h"

#include <cstring>

#include "hostlib/bitmap.h"

namespace sunras {

int32_t storeLoadedRow(FileInfoRecord *, BitmapDescriptor *bitmap, uint8_t *row, uint32_t,
                       int32_t rowIndex, int32_t rowCount, void *userData) {
    auto *target = static_cast<LoadTarget *>(userData);
    if (target == nullptr || bitmap == nullptr || row == nullptr || bitmap->pixels == nullptr)
        return StatusRowRefused;
    if (rowCount != 1 || rowIndex < 0 || rowIndex >= bitmap->height) return StatusRowRefused;
    // The sign is tested first: a stride of -1 cast to unsigned would be 4294967295 and let any
    // width pass.
    if (bitmap->rowStride < 0 || target->rowBytes > static_cast<uint32_t>(bitmap->rowStride))
        return StatusRowRefused;
    int32_t stored = storageRow(*bitmap, rowIndex);
    // Both factors are widened before multiplying, since 50000 rows of 60000 bytes would overflow
    // a 32-bit int. Stride bytes past rowBytes keep their old contents.
    std::memcpy(
        bitmap->pixels + static_cast<size_t>(stored) * static_cast<size_t>(bitmap->rowStride), row,
        target->rowBytes);
    // Refused rows are not counted, but a row delivered twice counts twice.
    ++target->rowsStored;
    return StatusSuccess;
}

}  // namespace sunras
