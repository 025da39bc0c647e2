// The versions of the run-length codec and the choice among them.
//
// Every version encodes to the same bytes, decodes to the same bytes, takes
// the same bytes from its source with the same refills, and writes nothing
// past the bytes the operation's contract lets it touch. The plain version
// is the reference, portable C++ without vector instructions; the SSE2 and
// AVX2 versions (built unless SUNRAS_SIMD is off) and the WebAssembly
// SIMD128 one (under emscripten, unless SUNRAS_SIMD_WASM is off) differ
// only in speed.
// encodeRunLength and decodeRunLength use the fastest version this
// processor runs, chosen once at the first call.
#ifndef SUNRAS_RASTER_RUN_LENGTH_VERSIONS_H
#define SUNRAS_RASTER_RUN_LENGTH_VERSIONS_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "raster/run_length.h"

namespace raster {

using RunLengthEncoder = uint32_t (*)(const uint8_t *image, uint32_t count, uint8_t *encoded);
using RunLengthDecoder = uint32_t (*)(ByteSpanSource &source, uint32_t streamLength,
                                      uint8_t *decoded, uint32_t capacity);

struct RunLengthVersion {
    const char *name;  // "plain", "sse2", "avx2", "simd128"
    RunLengthEncoder encode;
    RunLengthDecoder decode;
};

// The versions this processor runs, plain first, fastest last. For tests
// and benchmarks; the filter goes through encodeRunLength and
// decodeRunLength.
std::span<const RunLengthVersion> runLengthVersions();

// The version encodeRunLength and decodeRunLength use: the last of
// runLengthVersions().
const RunLengthVersion &chosenRunLengthVersion();

uint32_t encodeRunLengthPlain(const uint8_t *image, uint32_t count, uint8_t *encoded);
uint32_t decodeRunLengthPlain(ByteSpanSource &source, uint32_t streamLength, uint8_t *decoded,
                              uint32_t capacity);

// Built unless SUNRAS_SIMD is off (the AVX2 pair also unless SUNRAS_SIMD_AVX2
// is off); reached through runLengthVersions().
uint32_t encodeRunLengthSse2(const uint8_t *image, uint32_t count, uint8_t *encoded);
uint32_t decodeRunLengthSse2(ByteSpanSource &source, uint32_t streamLength, uint8_t *decoded,
                             uint32_t capacity);
uint32_t encodeRunLengthAvx2(const uint8_t *image, uint32_t count, uint8_t *encoded);
uint32_t decodeRunLengthAvx2(ByteSpanSource &source, uint32_t streamLength, uint8_t *decoded,
                             uint32_t capacity);
// Built under emscripten unless SUNRAS_SIMD_WASM is off.
uint32_t encodeRunLengthSimd128(const uint8_t *image, uint32_t count, uint8_t *encoded);
uint32_t decodeRunLengthSimd128(ByteSpanSource &source, uint32_t streamLength, uint8_t *decoded,
                                uint32_t capacity);

// Pieces of the plain version that the vector versions finish their work
// with, where too few bytes are left for a whole window.

// Encodes image[start, count), start being the first byte of a run, and
// returns the end of what it wrote.
uint8_t *encodeRunLengthTail(const uint8_t *image, size_t start, size_t count, uint8_t *out);

// How far a decoding has come: bytes taken from the stream, bytes placed.
struct DecodeProgress {
    uint64_t taken;
    uint32_t placed;
};

// One step of the plain decoder: the plain bytes up to the next escape in
// the current span, or one element. Called while progress.taken is below
// streamLength and progress.placed below capacity.
void decodeRunLengthStep(ByteSpanSource &source, uint32_t streamLength, uint8_t *decoded,
                         uint32_t capacity, DecodeProgress &progress);

}  // namespace raster

#endif
