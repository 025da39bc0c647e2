// Writing run-length elements, for the plain encoder and the vector ones.
//
// These live in an unnamed namespace: each codec file compiles its own copy
// with its own instruction set, and no copy may stand in for another at link
// time (an AVX2 copy must never run on a processor without AVX2).
#ifndef SUNRAS_RASTER_RUN_LENGTH_ELEMENTS_H
#define SUNRAS_RASTER_RUN_LENGTH_ELEMENTS_H

#include <cstddef>
#include <cstdint>

#include "raster/run_length.h"

namespace raster {
namespace {

[[gnu::always_inline]] inline uint8_t *putSingle(uint8_t *out, uint8_t value) {
    *out++ = value;
    if (value == RunLengthEscape) *out++ = 0x00;
    return out;
}

[[gnu::always_inline]] inline uint8_t *putRunElement(uint8_t *out, uint8_t value, size_t copies) {
    out[0] = RunLengthEscape;
    out[1] = static_cast<uint8_t>(copies - 1);
    out[2] = value;
    return out + 3;
}

// A maximal run of copies bytes of value, by the encoder's rules: one byte
// alone as itself (0x80 as 80 00); two as themselves unless they are 0x80 or
// end the input; otherwise 80 FF v per full 256 and the rest as one element
// (or one byte).
[[gnu::always_inline]] inline uint8_t *putRun(uint8_t *out, uint8_t value, size_t copies,
                                              bool endsInput) {
    if (copies == 1) return putSingle(out, value);
    if (copies == 2 && value != RunLengthEscape && !endsInput) {
        out[0] = value;
        out[1] = value;
        return out + 2;
    }
    for (; copies > 256; copies -= 256) out = putRunElement(out, value, 256);
    return copies == 1 ? putSingle(out, value) : putRunElement(out, value, copies);
}

}  // namespace
}  // namespace raster

#endif
