// Three-byte pixels with their first and third bytes exchanged: blue,
// green, red rows to red, green, blue and back.
#ifndef SUNRAS_PIPELINE_RGB_SWAP_H
#define SUNRAS_PIPELINE_RGB_SWAP_H

#include <cstdint>
#include <span>

namespace sunras {

// Writes count pixels of in to out with bytes 0 and 2 of each exchanged.
// out may be in itself or lie before it (rows moving down in place), but not
// after it. Nothing is written past the 3 * count bytes of out.
void swapRedBlue(const uint8_t *in, uint8_t *out, uint32_t count);

// The versions of the swap: the plain loop, the reference, and the vector
// versions this processor runs (SSSE3, AVX2), fastest last; all give the
// same bytes under the same contract. swapRedBlue uses the last, chosen
// once. For tests and benchmarks.
using RedBlueSwap = void (*)(const uint8_t *in, uint8_t *out, uint32_t count);
struct SwapVersion {
    const char *name;  // "plain", "ssse3", "avx2"
    RedBlueSwap swap;
};
std::span<const SwapVersion> swapVersions();

}  // namespace sunras

#endif
