// The run-length codec in 32-byte AVX2 registers (raster/run_length_vector.h).
// This file alone is compiled with -mavx2; it runs only where the processor
// has AVX2 (raster/run_length.cpp checks).
#include <immintrin.h>

#include "raster/run_length_vector.h"

namespace raster {
namespace {

// Two of these registers hold a 64-byte window, so copyWindowFindingEscapes loads each window only
// once for both the mask and the copy.
struct Avx2Lanes {
    using Vector = __m256i;
    static constexpr size_t Width = 32;

    [[gnu::always_inline]] static Vector load(const uint8_t *in) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    }
    [[gnu::always_inline]] static void store(uint8_t *out, Vector bytes) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), bytes);
    }
    [[gnu::always_inline]] static Vector splat(uint8_t value) {
        return _mm256_set1_epi8(static_cast<char>(value));
    }
    // Equal bytes become 0xFF and movemask gathers their top bits, byte 0 in bit 0. The unsigned
    // cast keeps a set bit 31 from spreading upward when the mask is widened to 64 bits.
    [[gnu::always_inline]] static uint32_t equalBits(Vector a, Vector b) {
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
    }

    // With this set, worthWhole accepts windows of two elements or more.
    static constexpr bool HasShuffle = true;
    [[gnu::always_inline]] static void shuffle16(uint8_t *out, const uint8_t *in,
                                                 const uint8_t *order) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        // The aligned load needs order on a 16-byte boundary, which the 16-byte rows of
        // shuffleOrders, itself aligned to 64, provide.
        __m128i picks = _mm_load_si128(reinterpret_cast<const __m128i *>(order));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(bytes, picks));
    }
};

}  // namespace

uint32_t encodeRunLengthAvx2(const uint8_t *image, uint32_t count, uint8_t *encoded) {
    return vector::encode<Avx2Lanes>(image, count, encoded);
}

// Vector windows run only while more than 5760 bytes of capacity are left; smaller remainders go
// through decodeRunLengthStep.
uint32_t decodeRunLengthAvx2(ByteSpanSource &source, uint32_t streamLength, uint8_t *decoded,
                             uint32_t capacity) {
    return vector::decode<Avx2Lanes>(source, streamLength, decoded, capacity);
}

}  // namespace raster
