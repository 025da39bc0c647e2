// Which byte of a 32-bit pixel is the pad. Raster files define it as the
// first (pad, blue, green, red; pad, red, green, blue in type 3), but real
// files also carry it last (blue, green, red, pad). The pad lane is found
// as the lane that holds one value across the whole picture.
#ifndef SUNRAS_TOOL_PAD_LANE_H
#define SUNRAS_TOOL_PAD_LANE_H

#include "host/records.h"

namespace sunras {

enum class PadLane { First, Last };

// Of the first and the last byte lane of a loaded 32-bit bitmap, the one
// that holds a single value in every pixel while the other does not; the
// first (the format's own layout) when both or neither do.
PadLane findPadLane(const BitmapDescriptor &bitmap);

}  // namespace sunras

#endif
