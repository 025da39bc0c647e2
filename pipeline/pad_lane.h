// Which byte of a 32-bit pixel is the pad. Raster files define it as the
// first (pad, blue, green, red; pad, red, green, blue in type 3), and it is
// where this project's writer, ImageMagick and GraphicsMagick put alpha;
// but real files also carry it last (blue, green, red, pad), and some
// writers keep alpha there (OpenCV writes blue, green, red, alpha).
//
// The pad lane is the lane that holds one value across the whole picture
// while the other does not. A pad lane of one value other than 0 or 255 is
// a constant alpha (as ImageMagick reads it), not padding: see
// constantAlpha().
//
// Two layouts are ambiguous, and hosts say which they took (ambiguous(),
// and let the user choose):
// - Only the last lane holds one value: it fits pad last, and it fits the
//   format's own layout with alpha first and a red (blue, in type 3) that
//   never changes, which is what a 32-bit file written from an RGBA
//   picture without red holds. The first lane is taken as alpha then when
//   it clearly holds more 0s and 255s than the color beside it (lane 1),
//   else the last as the pad.
// - Both lanes vary, and the last clearly holds more pixels exactly 0 or
//   255 than the first, as alpha (mostly opaque or clear) last would: one
//   of them is alpha, and nothing in the values says which for sure. The
//   format's own layout is taken all the same, alpha first, as this project
//   and the format's common writers write it; how extreme the values are
//   only raises the doubt. Both varying otherwise is alpha first too,
//   without a doubt to report.
#ifndef SUNRAS_PIPELINE_PAD_LANE_H
#define SUNRAS_PIPELINE_PAD_LANE_H

#include <cstdint>

#include "host/records.h"

namespace sunras {

enum class PadLane { First, Last };

// What the first and the last byte lane of the 32-bit rows seen so far
// hold: one value each or more, and how many pixels hold exactly 0 or 255
// in each (and in lane 1). Fed row by row, so that a host can learn it while the rows
// stream by, without holding the picture.
struct PadStatistics {
    bool seenAny = false;
    uint8_t firstValue = 0;  // the lanes' values in the first pixel
    uint8_t lastValue = 0;
    bool firstConstant = true;  // every pixel so far holds that value
    bool lastConstant = true;
    uint64_t firstExtremes = 0;   // pixels whose lane is exactly 0 or 255
    uint64_t secondExtremes = 0;  // the same of lane 1, a color in either layout
    uint64_t lastExtremes = 0;
    uint64_t pixels = 0;  // pixels seen

    // Takes in width pixels of 4 bytes at row.
    void feed(const uint8_t *row, uint32_t width);

    // The pad lane for the rows seen: the first when only it holds a single
    // value; when only the last does, the first (as alpha) when it clearly
    // holds more pixels exactly 0 or 255 than lane 1, else the last; the
    // first (the format's own layout) otherwise.
    PadLane lane() const;
    // Whether the rows fit two layouts (only the last lane is constant, or
    // both vary and the last looks like alpha), so that lane() made a
    // choice a host should report.
    bool ambiguous() const;
    // Neither lane holds one value: either may be alpha.
    bool bothVary() const { return seenAny && !firstConstant && !lastConstant; }
    bool constant(PadLane which) const {
        return which == PadLane::First ? firstConstant : lastConstant;
    }
    // Whether the lane holds one value other than 0 or 255 in every pixel: a
    // constant alpha (a pad byte is 0, or 255), read as alpha.
    bool constantAlpha(PadLane which) const {
        const uint8_t value = which == PadLane::First ? firstValue : lastValue;
        return seenAny && constant(which) && value != 0 && value != 255;
    }
    // How the two lanes behave, as info reports it: "first" (only the
    // first lane holds one value), "last", "both constant", "both vary",
    // or "none" before any pixel.
    const char *layout() const;
};

// "first" or "last", as info reports the lane taken.
inline const char *padLaneName(PadLane lane) { return lane == PadLane::Last ? "last" : "first"; }

}  // namespace sunras

#endif
