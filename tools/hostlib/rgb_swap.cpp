#include "rgb_swap.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SUNRAS_SWAP_SSSE3 1
#include <immintrin.h>
#endif

namespace sunras {
namespace {

void swapScalar(const uint8_t *in, uint8_t *out, uint32_t count) {
    for (uint32_t x = 0; x < count; ++x, in += 3, out += 3) {
        uint8_t first = in[0], second = in[1], third = in[2];
        out[0] = third;
        out[1] = second;
        out[2] = first;
    }
}

#if defined(SUNRAS_SWAP_SSSE3)
// Five pixels (15 bytes) a step, through one byte shuffle. Each step loads
// the next 16 bytes before it stores its own, whose 16th byte belongs to
// the next step, so that working in place reads no byte already written.
__attribute__((target("ssse3"))) void swapShuffle(const uint8_t *in, uint8_t *out, uint32_t count) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    // Every load of 16 bytes lies inside the 3 * count bytes of pixels.
    if (count < 11) return swapScalar(in, out, count);
    const uint32_t steps = (3 * count - 16) / 15;
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    for (uint32_t step = 0; step < steps; ++step) {
        __m128i here = next;
        next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 15 * (step + 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 15 * step),
                         _mm_shuffle_epi8(here, order));
    }
    // The byte at out + 15 * steps was stored from the last block; the next
    // block, already loaded, holds its source.
    uint8_t tail[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(tail), next);
    uint32_t done = 5 * steps;
    // The rest: from the copy of its first 16 bytes, then from in.
    uint32_t fromTail = count - done < 5 ? count - done : 5;
    swapScalar(tail, out + 3 * done, fromTail);
    swapScalar(in + 3 * (done + fromTail), out + 3 * (done + fromTail), count - done - fromTail);
}
#endif

}  // namespace

void swapRedBlue(const uint8_t *in, uint8_t *out, uint32_t count) {
#if defined(SUNRAS_SWAP_SSSE3)
    if (__builtin_cpu_supports("ssse3")) return swapShuffle(in, out, count);
#endif
    swapScalar(in, out, count);
}

}  // namespace sunras
