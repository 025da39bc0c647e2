// Finding the pad lane of a 32-bit bitmap.
#include "pad_lane.h"

#include <cstddef>
#include <cstdint>

namespace sunras {

PadLane findPadLane(const BitmapDescriptor &bitmap) {
    if (bitmap.bitsPerPixel != 32 || bitmap.pixels == nullptr || bitmap.width <= 0 ||
        bitmap.height <= 0)
        return PadLane::First;
    const uint8_t first = bitmap.pixels[0];
    const uint8_t last = bitmap.pixels[3];
    bool firstConstant = true;
    bool lastConstant = true;
    for (int32_t y = 0; y < bitmap.height && (firstConstant || lastConstant); ++y) {
        const uint8_t *row =
            bitmap.pixels + static_cast<size_t>(y) * static_cast<size_t>(bitmap.rowStride);
        for (int32_t x = 0; x < bitmap.width; ++x) {
            const uint8_t *pixel = row + 4 * static_cast<size_t>(x);
            firstConstant = firstConstant && pixel[0] == first;
            lastConstant = lastConstant && pixel[3] == last;
        }
    }
    return lastConstant && !firstConstant ? PadLane::Last : PadLane::First;
}

}  // namespace sunras
