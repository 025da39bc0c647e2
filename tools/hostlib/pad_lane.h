// Which byte of a 32-bit pixel is the pad. Raster files define it as the
// first (pad, blue, green, red; pad, red, green, blue in type 3), but real
// files also carry it last (blue, green, red, pad), and some writers keep
// alpha there (OpenCV writes blue, green, red, alpha).
//
// The pad lane is the lane that holds one value across the whole picture
// while the other does not. When both lanes vary, one of them is almost
// always alpha, which is mostly exactly 0 or 255 (fully transparent or
// opaque) where a color channel rarely is: the lane with more such pixels
// is taken as the pad. Otherwise the format's own layout, pad first.
#ifndef SUNRAS_TOOL_PAD_LANE_H
#define SUNRAS_TOOL_PAD_LANE_H

#include <cstdint>

#include "host/records.h"

namespace sunras {

enum class PadLane { First, Last };

// What the pad decision needs to know of the first and last byte lanes,
// gathered row by row.
struct PadLaneStatistics {
    uint64_t pixels = 0;
    uint8_t firstValue = 0;  // the lanes' values in the first pixel
    uint8_t lastValue = 0;
    bool firstConstant = true;  // every pixel so far holds that value
    bool lastConstant = true;
    uint64_t firstExtremes = 0;  // pixels whose lane is exactly 0 or 255
    uint64_t lastExtremes = 0;
};

// Adds the `width` 4-byte pixels of row to statistics.
void addPadLaneRow(PadLaneStatistics &statistics, const uint8_t *row, uint32_t width);

// The pad lane the statistics of a whole picture point to.
PadLane decidePadLane(const PadLaneStatistics &statistics);

// How the two lanes behave across the picture, as info reports it:
// "first" (only the first lane holds one value), "last", "both constant",
// "both vary", or "none" without pixels.
const char *padLayoutName(const PadLaneStatistics &statistics);

// The statistics of a loaded 32-bit bitmap (empty for other depths).
PadLaneStatistics padLaneStatistics(const BitmapDescriptor &bitmap);

// decidePadLane of a loaded 32-bit bitmap; First for other depths.
PadLane findPadLane(const BitmapDescriptor &bitmap);

}  // namespace sunras

#endif
