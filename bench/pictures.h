// Generated pictures for the benchmarks, as the joined padded rows a raster
// file stores (or the stream of such rows): each kind stands for a class of
// real pictures with its own run structure.
#ifndef SUNRAS_BENCH_PICTURES_H
#define SUNRAS_BENCH_PICTURES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pictures {

using Bytes = std::vector<uint8_t>;

// 24-bit, a smooth picture with a little grain: nearly no runs.
Bytes photoLike(uint32_t width, uint32_t height);
// 8-bit, a screenshot: flat panels, frames and lines of "text".
Bytes flat(uint32_t width, uint32_t height);
// 8-bit, a smooth picture cut down to 16 colors without dithering: short runs.
Bytes shortRun(uint32_t width, uint32_t height);
// 0x80 alternating with 0x01: the encoding's worst case, 3 bytes for 2.
Bytes worstCase(size_t size);
// 1-bit, a line drawing: long runs of 0x00 and 0xFF with edges between.
Bytes lineArt(uint32_t width, uint32_t height);

// Mean length of the maximal runs of equal bytes.
double meanRunLength(const Bytes &bytes);

}  // namespace pictures

#endif
