#include "pipeline/rgb_swap.h"

#include <vector>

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
// After the vector steps, which placed the first done pixels: the rest,
// from tail (a copy of the block loaded last, whose first tailPixels
// pixels are those at done, and which their stores may have overwritten in
// place), then from in.
void swapRest(const uint8_t *tail, uint32_t tailPixels, const uint8_t *in, uint8_t *out,
              uint32_t done, uint32_t count) {
    uint32_t fromTail = count - done < tailPixels ? count - done : tailPixels;
    swapScalar(tail, out + 3 * done, fromTail);
    swapScalar(in + 3 * (done + fromTail), out + 3 * (done + fromTail), count - done - fromTail);
}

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
    swapRest(tail, 5, in, out, 5 * steps, count);
}

// Eight pixels (24 bytes) a step: the dwords are spread so that each
// 16-byte lane holds four whole pixels (bytes 0-15 and 12-27), shuffled
// inside the lanes, gathered again into 24 contiguous bytes and stored as
// 32, of which the last 8 belong to the next step. As above, each step
// loads the next 32 bytes before it stores, so that working in place reads
// no byte already written.
__attribute__((target("avx2"))) void swapShuffleAvx2(const uint8_t *in, uint8_t *out,
                                                     uint32_t count) {
    // Every load of 32 bytes lies inside the 3 * count bytes of pixels.
    if (count < 19) return swapShuffle(in, out, count);
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    // The same shuffle in both lanes: four pixels, then four bytes kept.
    const __m256i order = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15));
    const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const uint32_t steps = (3 * count - 32) / 24;
    __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    for (uint32_t step = 0; step < steps; ++step) {
        __m256i here = next;
        next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 24 * (step + 1)));
        __m256i lanes = _mm256_permutevar8x32_epi32(here, spread);
        lanes = _mm256_shuffle_epi8(lanes, order);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 24 * step),
                            _mm256_permutevar8x32_epi32(lanes, gather));
    }
    // The 8 bytes at out + 24 * steps were stored from the last block; the
    // next block, already loaded, holds their source (and 24 more).
    uint8_t tail[32];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(tail), next);
    swapRest(tail, 10, in, out, 8 * steps, count);
}
#endif

std::vector<SwapVersion> versionsOfThisProcessor() {
    std::vector<SwapVersion> versions{{"plain", swapScalar}};
#if defined(SUNRAS_SWAP_SSSE3)
    if (__builtin_cpu_supports("ssse3")) versions.push_back({"ssse3", swapShuffle});
    if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("avx2"))
        versions.push_back({"avx2", swapShuffleAvx2});
#endif
    return versions;
}

}  // namespace

std::span<const SwapVersion> swapVersions() {
    static const std::vector<SwapVersion> versions = versionsOfThisProcessor();
    return versions;
}

void swapRedBlue(const uint8_t *in, uint8_t *out, uint32_t count) {
    static const RedBlueSwap chosen = swapVersions().back().swap;
    chosen(in, out, count);
}

}  // namespace sunras
