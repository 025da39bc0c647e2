// The run-length codec in 16-byte SSE2 registers (raster/run_length_vector.h).
#include <emmintrin.h>

#include "raster/run_length_vector.h"

namespace raster {
namespace {

// A 64-byte window takes four of these registers, so copyWindowFindingEscapes reads it twice, once
// for the mask and once for the copy.
struct Sse2Lanes {
    using Vector = __m128i;
    static constexpr size_t Width = 16;

    [[gnu::always_inline]] static Vector load(const uint8_t *in) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    }
    [[gnu::always_inline]] static void store(uint8_t *out, Vector bytes) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
    }
    [[gnu::always_inline]] static Vector splat(uint8_t value) {
        return _mm_set1_epi8(static_cast<char>(value));
    }
    // Only the low 16 bits can be set: equal shifts each part's mask by a multiple of 16 and ORs
    // them together, and runEnd compares the mask with 0xFFFF.
    [[gnu::always_inline]] static uint32_t equalBits(Vector a, Vector b) {
        return static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
    }
    // SSE2 has no byte shuffle: windows are compacted and expanded byte by byte.
    static constexpr bool HasShuffle = false;
};

}  // namespace

// With fewer than 128 bytes no window is encoded, and encodeRunLengthTail writes the whole stream.
uint32_t encodeRunLengthSse2(const uint8_t *image, uint32_t count, uint8_t *encoded) {
    return vector::encode<Sse2Lanes>(image, count, encoded);
}

uint32_t decodeRunLengthSse2(ByteSpanSource &source, uint32_t streamLength, uint8_t *decoded,
                             uint32_t capacity) {
    return vector::decode<Sse2Lanes>(source, streamLength, decoded, capacity);
}

}  // namespace raster
