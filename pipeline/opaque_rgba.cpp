// Three-byte pixels as four with an opaque alpha (opaque_rgba.h).
#include "pipeline/opaque_rgba.h"

#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SUNRAS_OPAQUE_SSSE3 1
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#define SUNRAS_OPAQUE_SIMD128 1
#include <wasm_simd128.h>
#endif

namespace sunras {
namespace {

void widenPlain(const uint8_t *in, uint8_t *out, uint32_t count, bool swap) {
    const int first = swap ? 2 : 0;
    for (uint32_t x = 0; x < count; ++x, in += 3, out += 4) {
        out[0] = in[first];
        out[1] = in[1];
        out[2] = in[2 - first];
        out[3] = 255;
    }
}

// The byte shuffle of a step: four pixels of 16 loaded bytes (the last 4
// the next step's) into 16 bytes, each pixel's fourth byte left for alpha.
struct Step {
    int8_t order[16];
};
constexpr Step stepOrder(bool swap) {
    Step step{};
    for (int p = 0; p < 4; ++p) {
        step.order[4 * p + 0] = static_cast<int8_t>(3 * p + (swap ? 2 : 0));
        step.order[4 * p + 1] = static_cast<int8_t>(3 * p + 1);
        step.order[4 * p + 2] = static_cast<int8_t>(3 * p + (swap ? 0 : 2));
        step.order[4 * p + 3] = -1;  // a zero byte, then alpha ORed in
    }
    return step;
}
constexpr Step inOrder = stepOrder(false);
constexpr Step swapped = stepOrder(true);

#if defined(SUNRAS_OPAQUE_SSSE3)
// Four pixels a step through one byte shuffle; steps run while their 16
// loaded bytes lie inside the row, the rest through the plain loop.
__attribute__((target("ssse3"))) void widenShuffle(const uint8_t *in, uint8_t *out, uint32_t count,
                                                   bool swap) {
    const __m128i order =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>((swap ? swapped : inOrder).order));
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    uint32_t x = 0;
    for (; uint64_t{3} * x + 16 <= uint64_t{3} * count; x += 4) {
        const __m128i pixels =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 3 * size_t{x}));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * size_t{x}),
                         _mm_or_si128(_mm_shuffle_epi8(pixels, order), alpha));
    }
    widenPlain(in + 3 * size_t{x}, out + 4 * size_t{x}, count - x, swap);
}
#endif

#if defined(SUNRAS_OPAQUE_SIMD128)
// The same through WebAssembly's swizzle (an index of -1 gives 0).
void widenSwizzle(const uint8_t *in, uint8_t *out, uint32_t count, bool swap) {
    const v128_t order = wasm_v128_load((swap ? swapped : inOrder).order);
    const v128_t alpha = wasm_i32x4_splat(static_cast<int32_t>(0xFF000000u));
    uint32_t x = 0;
    for (; uint64_t{3} * x + 16 <= uint64_t{3} * count; x += 4) {
        const v128_t pixels = wasm_v128_load(in + 3 * size_t{x});
        wasm_v128_store(out + 4 * size_t{x},
                        wasm_v128_or(wasm_i8x16_swizzle(pixels, order), alpha));
    }
    widenPlain(in + 3 * size_t{x}, out + 4 * size_t{x}, count - x, swap);
}
#endif

std::vector<OpaqueRgbaVersion> versionsOfThisProcessor() {
    std::vector<OpaqueRgbaVersion> versions{{"plain", widenPlain}};
#if defined(SUNRAS_OPAQUE_SSSE3)
    if (__builtin_cpu_supports("ssse3")) versions.push_back({"ssse3", widenShuffle});
#endif
#if defined(SUNRAS_OPAQUE_SIMD128)
    versions.push_back({"simd128", widenSwizzle});
#endif
    return versions;
}

}  // namespace

std::span<const OpaqueRgbaVersion> opaqueRgbaVersions() {
    static const std::vector<OpaqueRgbaVersion> versions = versionsOfThisProcessor();
    return versions;
}

void addOpaqueAlpha(const uint8_t *in, uint8_t *out, uint32_t count, bool swap) {
    static const OpaqueRgba chosen = opaqueRgbaVersions().back().widen;
    chosen(in, out, count, swap);
}

}  // namespace sunras
