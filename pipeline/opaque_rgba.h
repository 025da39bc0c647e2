// Three-byte pixels as four, with an opaque alpha (255) after each: red,
// green, blue rows as they are, or blue, green, red rows with their first
// and third bytes exchanged.
#ifndef SUNRAS_PIPELINE_OPAQUE_RGBA_H
#define SUNRAS_PIPELINE_OPAQUE_RGBA_H

#include <cstdint>
#include <span>

namespace sunras {

// Writes count pixels of in (3 bytes each) to out (4 bytes each), bytes 0
// and 2 exchanged when swap. in and out do not overlap; nothing is read
// past the 3 * count bytes of in nor written past the 4 * count of out.
using OpaqueRgba = void (*)(const uint8_t *in, uint8_t *out, uint32_t count, bool swap);
void addOpaqueAlpha(const uint8_t *in, uint8_t *out, uint32_t count, bool swap);

// The versions: the plain loop, the reference, and the vector version
// this processor runs (SSSE3; SIMD128 under WebAssembly), last; all write
// the same bytes. addOpaqueAlpha uses the last. For tests and benchmarks.
struct OpaqueRgbaVersion {
    const char *name;  // "plain", "ssse3", "simd128"
    OpaqueRgba widen;
};
std::span<const OpaqueRgbaVersion> opaqueRgbaVersions();

}  // namespace sunras

#endif
