// The run-length encoding written plainly from the format's rules, for the
// fuzz targets to compare the encoder with.
#ifndef SUNRAS_FUZZ_REFERENCE_ENCODER_H
#define SUNRAS_FUZZ_REFERENCE_ENCODER_H

#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "raster/run_length.h"

namespace fuzzing {

// Maximal runs, each written by the first rule that fits it. Written into
// a buffer sized for the worst case, byte by byte.
FUZZ_HARNESS inline std::vector<uint8_t> referenceEncode(const std::vector<uint8_t> &image) {
    std::vector<uint8_t> out(image.size() * 2 + 2);
    uint8_t *put = out.data();
    auto single = [&put](uint8_t value) {
        *put++ = value;
        if (value == raster::RunLengthEscape) *put++ = 0;
    };
    size_t i = 0;
    const size_t n = image.size();
    while (i < n) {
        uint8_t value = image[i];
        size_t end = i;
        while (end < n && image[end] == value) ++end;
        size_t run = end - i;
        if (run == 1) {
            single(value);
        } else if (run == 2 && value != raster::RunLengthEscape && end != n) {
            *put++ = value;
            *put++ = value;
        } else {
            size_t pieces = (run + 255) / 256;
            for (size_t p = 0; p + 1 < pieces; ++p) {
                *put++ = 0x80;
                *put++ = 0xFF;
                *put++ = value;
            }
            size_t last = run - 256 * (pieces - 1);
            if (last == 1) {
                single(value);
            } else {
                *put++ = 0x80;
                *put++ = static_cast<uint8_t>(last - 1);
                *put++ = value;
            }
        }
        i = end;
    }
    out.resize(static_cast<size_t>(put - out.data()));
    return out;
}

}  // namespace fuzzing

#endif
