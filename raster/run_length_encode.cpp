// encodeRunLength: the whole image as one stream of run-length elements.
//
// The input is cut into maximal runs of equal bytes, written in order by the
// first rule that fits:
//
//   r = 1                                   v, or 80 00 when v is 0x80
//   r = 2, v != 0x80, not the end of input  v v
//   r = 2..256                              80 (r - 1) v
//   r > 256                                 80 FF v for each full 256, then
//                                           the rest by the rules above
//                                           (80 (m - 1) v, or one byte for m = 1)
#include "raster/run_length.h"

namespace raster {
namespace {

uint8_t *putSingle(uint8_t *out, uint8_t value) {
    *out++ = value;
    if (value == RunLengthEscape) *out++ = 0x00;
    return out;
}

uint8_t *putRunElement(uint8_t *out, uint8_t value, uint32_t copies) {
    out[0] = RunLengthEscape;
    out[1] = static_cast<uint8_t>(copies - 1);
    out[2] = value;
    return out + 3;
}

uint8_t *putRun(uint8_t *out, uint8_t value, uint32_t copies, bool endsInput) {
    if (copies == 1) return putSingle(out, value);
    if (copies == 2 && value != RunLengthEscape && !endsInput) {
        out[0] = value;
        out[1] = value;
        return out + 2;
    }
    while (copies > 256) {
        out = putRunElement(out, value, 256);
        copies -= 256;
    }
    return copies == 1 ? putSingle(out, value) : putRunElement(out, value, copies);
}

}  // namespace

uint32_t encodeRunLength(const uint8_t *image, uint32_t count, uint8_t *encoded) {
    uint8_t *out = encoded;
    uint32_t i = 0;
    while (i < count) {
        uint8_t value = image[i];
        uint32_t end = i + 1;
        while (end < count && image[end] == value) ++end;
        out = putRun(out, value, end - i, end == count);
        i = end;
    }
    return static_cast<uint32_t>(out - encoded);
}

}  // namespace raster
