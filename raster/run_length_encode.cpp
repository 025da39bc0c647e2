// encodeRunLengthPlain: the whole image as one stream of run-length
// elements, in portable C++. The reference for the vector versions.
//
// The input is cut into maximal runs of equal bytes, each written by putRun
// (raster/run_length_elements.h).
#include <bit>
#include <cstring>

#include "raster/run_length_elements.h"
#include "raster/run_length_versions.h"

namespace raster {
namespace {

// The end of the run of value that begins at image[start], which holds
// value, up to the end of the input at count. A run of one is found by a
// branch (predicted, so the next run need not wait for this one's bytes);
// longer ones eight bytes at a time: the lowest byte of a word that differs
// from value ends the run.
size_t runEnd(const uint8_t *image, size_t start, size_t count, uint8_t value) {
    size_t end = start + 1;
    if (end == count || image[end] != value) return end;
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t copies = uint64_t{value} * 0x0101010101010101u;
        for (; end + 8 <= count; end += 8) {
            uint64_t word;
            std::memcpy(&word, image + end, 8);
            if (uint64_t differs = word ^ copies; differs != 0)
                return end + static_cast<size_t>(std::countr_zero(differs)) / 8;
        }
    }
    while (end < count && image[end] == value) ++end;
    return end;
}

}  // namespace

uint8_t *encodeRunLengthTail(const uint8_t *image, size_t start, size_t count, uint8_t *out) {
    for (size_t i = start; i < count;) {
        size_t end = runEnd(image, i, count, image[i]);
        out = putRun(out, image[i], end - i, end == count);
        i = end;
    }
    return out;
}

uint32_t encodeRunLengthPlain(const uint8_t *image, uint32_t count, uint8_t *encoded) {
    return static_cast<uint32_t>(encodeRunLengthTail(image, 0, count, encoded) - encoded);
}

}  // namespace raster
