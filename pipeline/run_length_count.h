// Counting what a run-length stream (raster/run_length.h) places, fast:
// the whole elements of a span of the stream, from an element's start, are
// walked without decoding them, adding up the bytes each places. Measuring
// a file (completeness.h) runs it over each block it reads and leaves only
// an element cut by the block's end to the byte-wise walk of
// raster/run_length_walk.h.
#ifndef SUNRAS_PIPELINE_RUN_LENGTH_COUNT_H
#define SUNRAS_PIPELINE_RUN_LENGTH_COUNT_H

#include <cstdint>
#include <span>

namespace sunras {

// Walks the elements that lie whole in [at, end), at being the start of an
// element, adding what each places to placed (below enough on entry), and
// returns where it stopped: just after the plain byte that brought placed
// to enough, or after the run that reached or passed it (placed then says
// how far), or at the first element end cuts (placed then below enough).
// Reads nothing outside [at, end).
using RunLengthCounter = const uint8_t *(*)(const uint8_t *at, const uint8_t *end, uint64_t &placed,
                                            uint64_t enough);

// The versions: the plain loop, the reference, and the vector versions
// this processor runs (SSE2, AVX2; SIMD128 under WebAssembly), fastest last; all stop at the same
// place with the same count. For tests and benchmarks.
struct RunLengthCountVersion {
    const char *name;  // "plain", "sse2", "avx2", "simd128"
    RunLengthCounter count;
};
std::span<const RunLengthCountVersion> runLengthCountVersions();

// The last of runLengthCountVersions().
const uint8_t *countRunLengthElements(const uint8_t *at, const uint8_t *end, uint64_t &placed,
                                      uint64_t enough);

}  // namespace sunras

#endif
