// Which byte of a 32-bit pixel is the pad. Raster files define it as the
// first (pad, blue, green, red; pad, red, green, blue in type 3), but real
// files also carry it last (blue, green, red, pad). The pad lane is found
// as the lane that holds one value across the whole picture.
#ifndef SUNRAS_TOOL_PAD_LANE_H
#define SUNRAS_TOOL_PAD_LANE_H

#include <cstdint>

#include "host/records.h"

namespace sunras {

enum class PadLane { First, Last };

// What the first and the last byte lane of the 32-bit rows seen so far
// hold: one value each, or more. Fed row by row, so that a host can learn
// it while the rows stream by, without holding the picture.
struct PadStatistics {
    bool seenAny = false;
    uint8_t firstValue = 0;
    uint8_t lastValue = 0;
    bool firstConstant = true;
    bool lastConstant = true;

    // Takes in width pixels of 4 bytes at row.
    void feed(const uint8_t *row, uint32_t width);

    // The pad lane for the rows seen: the lane that holds a single value
    // while the other does not; the first (the format's own layout) when
    // both or neither do.
    PadLane lane() const { return lastConstant && !firstConstant ? PadLane::Last : PadLane::First; }
    // Whether more rows can no longer change lane(): once the last lane
    // varies, the pad is first whatever follows.
    bool laneSettled() const { return !lastConstant; }
    bool constant(PadLane which) const {
        return which == PadLane::First ? firstConstant : lastConstant;
    }
};

// The pad lane of a loaded 32-bit bitmap, by PadStatistics over all its
// rows; the first for other depths and empty bitmaps.
PadLane findPadLane(const BitmapDescriptor &bitmap);

}  // namespace sunras

#endif
