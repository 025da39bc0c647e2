// The run-length codec in 16-byte WebAssembly SIMD128 registers
// (raster/run_length_vector.h). This file alone is compiled with -msimd128;
// a module holding it runs where the engine has SIMD128 (every current
// browser and Node since 16.4).
#include <wasm_simd128.h>

#include "raster/run_length_vector.h"

namespace raster {
namespace {

struct Simd128Lanes {
    using Vector = v128_t;
    static constexpr size_t Width = 16;

    [[gnu::always_inline]] static Vector load(const uint8_t *in) { return wasm_v128_load(in); }
    [[gnu::always_inline]] static void store(uint8_t *out, Vector bytes) {
        wasm_v128_store(out, bytes);
    }
    [[gnu::always_inline]] static Vector splat(uint8_t value) {
        return wasm_i8x16_splat(static_cast<int8_t>(value));
    }
    [[gnu::always_inline]] static uint32_t equalBits(Vector a, Vector b) {
        return wasm_i8x16_bitmask(wasm_i8x16_eq(a, b));
    }

    // swizzle gives 0 for an index of 16 or more, as an index with its top
    // bit set asks.
    static constexpr bool HasShuffle = true;
    [[gnu::always_inline]] static void shuffle16(uint8_t *out, const uint8_t *in,
                                                 const uint8_t *order) {
        wasm_v128_store(out, wasm_i8x16_swizzle(wasm_v128_load(in), wasm_v128_load(order)));
    }
};

}  // namespace

uint32_t encodeRunLengthSimd128(const uint8_t *image, uint32_t count, uint8_t *encoded) {
    return vector::encode<Simd128Lanes>(image, count, encoded);
}

uint32_t decodeRunLengthSimd128(ByteSpanSource &source, uint32_t streamLength, uint8_t *decoded,
                                uint32_t capacity) {
    return vector::decode<Simd128Lanes>(source, streamLength, decoded, capacity);
}

}  // namespace raster
