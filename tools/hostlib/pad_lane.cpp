// Finding the pad lane of 32-bit pictures.
#include "pad_lane.h"

#include <cstddef>

namespace sunras {

void addPadLaneRow(PadLaneStatistics &statistics, const uint8_t *row, uint32_t width) {
    if (width == 0) return;
    PadLaneStatistics &s = statistics;
    if (s.pixels == 0) {
        s.firstValue = row[0];
        s.lastValue = row[3];
    }
    bool firstConstant = s.firstConstant;
    bool lastConstant = s.lastConstant;
    uint64_t firstExtremes = 0;
    uint64_t lastExtremes = 0;
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t first = row[4 * size_t{x}];
        const uint8_t last = row[4 * size_t{x} + 3];
        firstConstant = firstConstant && first == s.firstValue;
        lastConstant = lastConstant && last == s.lastValue;
        firstExtremes += static_cast<uint64_t>(first == 0 || first == 255);
        lastExtremes += static_cast<uint64_t>(last == 0 || last == 255);
    }
    s.firstConstant = firstConstant;
    s.lastConstant = lastConstant;
    s.firstExtremes += firstExtremes;
    s.lastExtremes += lastExtremes;
    s.pixels += width;
}

PadLane decidePadLane(const PadLaneStatistics &s) {
    if (s.pixels == 0) return PadLane::First;
    if (s.firstConstant != s.lastConstant) return s.lastConstant ? PadLane::Last : PadLane::First;
    if (s.firstConstant) return PadLane::First;
    return s.lastExtremes > s.firstExtremes ? PadLane::Last : PadLane::First;
}

const char *padLayoutName(const PadLaneStatistics &s) {
    if (s.pixels == 0) return "none";
    if (s.firstConstant && s.lastConstant) return "both constant";
    if (s.firstConstant) return "first";
    if (s.lastConstant) return "last";
    return "both vary";
}

PadLaneStatistics padLaneStatistics(const BitmapDescriptor &bitmap) {
    PadLaneStatistics statistics;
    if (bitmap.bitsPerPixel != 32 || bitmap.pixels == nullptr || bitmap.width <= 0 ||
        bitmap.height <= 0)
        return statistics;
    for (int32_t y = 0; y < bitmap.height; ++y)
        addPadLaneRow(statistics,
                      bitmap.pixels + static_cast<size_t>(y) * static_cast<size_t>(bitmap.rowStride),
                      static_cast<uint32_t>(bitmap.width));
    return statistics;
}

PadLane findPadLane(const BitmapDescriptor &bitmap) {
    return decidePadLane(padLaneStatistics(bitmap));
}

}  // namespace sunras
