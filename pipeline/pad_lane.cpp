// Finding the pad lane of 32-bit rows.
#include "pipeline/pad_lane.h"

#include <cstddef>

namespace sunras {

void PadStatistics::feed(const uint8_t *row, uint32_t width) {
    if (width == 0) return;
    if (!seenAny) {
        firstValue = row[0];
        lastValue = row[3];
        seenAny = true;
    }
    // Differences are gathered with OR and extremes counted without a
    // branch per pixel (v is 0 or 255 when v + 1, in 8 bits, is 0 or 1),
    // which the compiler can vectorize.
    uint32_t firstDiffers = 0;
    uint32_t lastDiffers = 0;
    uint64_t first = 0;
    uint64_t second = 0;
    uint64_t last = 0;
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t *pixel = row + 4 * static_cast<size_t>(x);
        firstDiffers |= static_cast<uint32_t>(pixel[0] ^ firstValue);
        lastDiffers |= static_cast<uint32_t>(pixel[3] ^ lastValue);
        first += static_cast<uint8_t>(pixel[0] + 1) <= 1 ? 1u : 0u;
        second += static_cast<uint8_t>(pixel[1] + 1) <= 1 ? 1u : 0u;
        last += static_cast<uint8_t>(pixel[3] + 1) <= 1 ? 1u : 0u;
    }
    firstConstant = firstConstant && firstDiffers == 0;
    lastConstant = lastConstant && lastDiffers == 0;
    firstExtremes += first;
    secondExtremes += second;
    lastExtremes += last;
    pixels += width;
}

namespace {

// Whether lane a clearly holds more pixels exactly 0 or 255 than lane b:
// twice as many, and an eighth of the pixels at least; a difference within
// noise (random samples hold about 1 in 128) is not clear.
bool clearlyMoreExtremes(uint64_t a, uint64_t b, uint64_t pixels) {
    return a > 2 * b && 8 * a >= pixels;
}

}  // namespace

PadLane PadStatistics::lane() const {
    if (firstConstant && !lastConstant) return PadLane::First;
    if (lastConstant && !firstConstant) {
        // Pad last (blue, green, red, pad), or the format's own layout with
        // alpha first and a red that never changes (as this project's
        // encode writes an RGBA picture): alpha when the first lane clearly
        // holds more 0s and 255s than the color beside it.
        return clearlyMoreExtremes(firstExtremes, secondExtremes, pixels) ? PadLane::First
                                                                          : PadLane::Last;
    }
    // Both constant, or both vary: the format's own layout.
    return PadLane::First;
}

bool PadStatistics::ambiguous() const {
    if (lastConstant) return !firstConstant;
    // Both vary: in doubt where the last lane clearly holds more 0s and 255s
    // than the first, as alpha last would.
    return !firstConstant && clearlyMoreExtremes(lastExtremes, firstExtremes, pixels);
}

const char *PadStatistics::layout() const {
    if (!seenAny) return "none";
    if (firstConstant && lastConstant) return "both constant";
    if (firstConstant) return "first";
    if (lastConstant) return "last";
    return "both vary";
}

}  // namespace sunras
