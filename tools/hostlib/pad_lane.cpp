// Finding the pad lane of 32-bit rows.
#include "pad_lane.h"

#include <cstddef>

namespace sunras {

void PadStatistics::feed(const uint8_t *row, uint32_t width) {
    if (width == 0) return;
    if (!seenAny) {
        firstValue = row[0];
        lastValue = row[3];
        seenAny = true;
    }
    // Differences are gathered with OR over the whole row (no branch per
    // pixel), which the compiler can vectorize.
    uint32_t firstDiffers = 0;
    uint32_t lastDiffers = 0;
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t *pixel = row + 4 * static_cast<size_t>(x);
        firstDiffers |= static_cast<uint32_t>(pixel[0] ^ firstValue);
        lastDiffers |= static_cast<uint32_t>(pixel[3] ^ lastValue);
    }
    firstConstant = firstConstant && firstDiffers == 0;
    lastConstant = lastConstant && lastDiffers == 0;
}

PadLane findPadLane(const BitmapDescriptor &bitmap) {
    if (bitmap.bitsPerPixel != 32 || bitmap.pixels == nullptr || bitmap.width <= 0 ||
        bitmap.height <= 0)
        return PadLane::First;
    PadStatistics statistics;
    for (int32_t y = 0; y < bitmap.height && (statistics.firstConstant || statistics.lastConstant); ++y)
        statistics.feed(bitmap.pixels + static_cast<size_t>(y) * static_cast<size_t>(bitmap.rowStride),
                        static_cast<uint32_t>(bitmap.width));
    return statistics.lane();
}

}  // namespace sunras
