// Counting a run-length stream's whole elements (run_length_count.h).
#include "pipeline/run_length_count.h"

#include <vector>

#include "raster/run_length.h"

#if defined(__SSE2__)
#define SUNRAS_COUNT_SSE2 1
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#define SUNRAS_COUNT_SIMD128 1
#include <wasm_simd128.h>
#endif

namespace sunras {
namespace {

using raster::RunLengthEscape;

// The element at an escape, whole in the span: its length in the stream
// and the bytes it places. A count of 0 is one 0x80; n, n + 1 copies.
struct Escaped {
    uint32_t length;
    uint32_t places;
};
Escaped escapedAt(const uint8_t *escape) {
    return escape[1] == 0 ? Escaped{2, 1} : Escaped{3, uint32_t{escape[1]} + 1};
}

const uint8_t *countPlain(const uint8_t *at, const uint8_t *end, uint64_t &placed,
                          uint64_t enough) {
    while (at < end) {
        if (*at != RunLengthEscape) {
            ++at;
            if (++placed == enough) return at;
            continue;
        }
        if (end - at < 2 || (at[1] != 0 && end - at < 3)) return at;
        const Escaped element = escapedAt(at);
        at += element.length;
        placed += element.places;
        if (placed >= enough) return at;
    }
    return at;
}

#if defined(SUNRAS_COUNT_SSE2)
// The bytes among the 64 at at that equal value, one bit each: SSE2, and
// AVX2.
uint64_t bytesIn64(const uint8_t *at, uint8_t value) {
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
    uint64_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + 16 * i));
        const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
        bits |= uint64_t{mask} << (16 * i);
    }
    return bits;
}

__attribute__((target("avx2"))) uint64_t bytesIn64Avx2(const uint8_t *at, uint8_t value) {
    const __m256i wanted = _mm256_set1_epi8(static_cast<char>(value));
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 32));
    const auto lowBits =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted)));
    const auto highBits =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted)));
    return uint64_t{lowBits} | uint64_t{highBits} << 32;
}

#endif

#if defined(SUNRAS_COUNT_SIMD128)
uint64_t bytesIn64Simd128(const uint8_t *at, uint8_t value) {
    const v128_t wanted = wasm_i8x16_splat(static_cast<int8_t>(value));
    uint64_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t mask =
            wasm_i8x16_bitmask(wasm_i8x16_eq(wasm_v128_load(at + 16 * i), wanted));
        bits |= uint64_t{mask} << (16 * i);
    }
    return bits;
}
#endif

#if defined(SUNRAS_COUNT_SSE2) || defined(SUNRAS_COUNT_SIMD128)
// 64 bytes a window: the escapes in it, and which of them a count of 0
// follows, as bits; the elements are taken from the bits (an element
// whose escape lies in the window may end in the next one), the plain
// bytes between them counted in one sum; where no count or value byte is
// an 0x80, all of a window's elements at once. Windows run while an
// element starting in one lies whole in the span; the rest goes to the
// plain loop.
template <uint64_t (*BytesIn64)(const uint8_t *, uint8_t)>
[[gnu::always_inline]] inline const uint8_t *countWindows(const uint8_t *at, const uint8_t *end,
                                                          uint64_t &placed, uint64_t enough) {
    while (end - at >= 64 + 2) {
        const uint64_t escapes = BytesIn64(at, RunLengthEscape);
        uint32_t done = 0;  // bytes of the window counted
        if (escapes != 0) {
            const uint64_t zeroCounts = BytesIn64(at + 1, 0);
            // Where no escape's count or value byte in the window is itself
            // an 0x80 (bit p of escapes >> 1: byte p + 1 is one; of escapes
            // >> 2, byte p + 2), every escape starts an element, and they are
            // taken all at once. (Bytes past the window that the last
            // element takes are passed over with it.)
            const uint64_t countEscapes = escapes >> 1;
            const uint64_t valueEscapes = escapes >> 2;
            if ((escapes & (countEscapes | (valueEscapes & ~zeroCounts))) == 0) {
                const auto last = static_cast<uint32_t>(63 - __builtin_clzll(escapes));
                const uint32_t lastEnd = last + 3 - static_cast<uint32_t>((zeroCounts >> last) & 1);
                const uint32_t covered = lastEnd > 64 ? lastEnd : 64;
                uint64_t counts = 0;
                for (uint64_t bits = escapes; bits != 0; bits &= bits - 1)
                    counts += at[__builtin_ctzll(bits) + 1];
                const auto elements = static_cast<uint64_t>(__builtin_popcountll(escapes));
                const auto ones = static_cast<uint64_t>(__builtin_popcountll(escapes & zeroCounts));
                // The plain bytes, and count + 1 for each element.
                const uint64_t added = covered - (3 * elements - ones) + counts + elements;
                if (enough - placed > added) {
                    placed += added;
                    at += covered;
                    continue;
                }
            }
            uint64_t left = escapes;
            while (left != 0) {
                const auto escape = static_cast<uint32_t>(__builtin_ctzll(left));
                const uint32_t plain = escape - done;
                if (enough - placed <= plain) {
                    at += done + (enough - placed);
                    placed = enough;
                    return at;
                }
                // Count 0 places one 0x80, count n, n + 1 copies: count + 1 either way.
                placed += plain + uint64_t{at[escape + 1]} + 1;
                done = escape + 3 - static_cast<uint32_t>((zeroCounts >> escape) & 1);
                if (placed >= enough) return at + done;
                left = done >= 64 ? 0 : escapes & (~uint64_t{0} << done);
            }
        }
        if (done < 64) {
            const uint32_t plain = 64 - done;
            if (enough - placed <= plain) {
                at += done + (enough - placed);
                placed = enough;
                return at;
            }
            placed += plain;
            done = 64;
        }
        at += done;
    }
    return countPlain(at, end, placed, enough);
}

#endif

#if defined(SUNRAS_COUNT_SIMD128)
const uint8_t *countSimd128(const uint8_t *at, const uint8_t *end, uint64_t &placed,
                            uint64_t enough) {
    return countWindows<bytesIn64Simd128>(at, end, placed, enough);
}
#endif

#if defined(SUNRAS_COUNT_SSE2)
const uint8_t *countSse2(const uint8_t *at, const uint8_t *end, uint64_t &placed, uint64_t enough) {
    return countWindows<bytesIn64>(at, end, placed, enough);
}

__attribute__((target("avx2"))) const uint8_t *countAvx2(const uint8_t *at, const uint8_t *end,
                                                         uint64_t &placed, uint64_t enough) {
    return countWindows<bytesIn64Avx2>(at, end, placed, enough);
}

#endif

std::vector<RunLengthCountVersion> versionsOfThisProcessor() {
    std::vector<RunLengthCountVersion> versions{{"plain", countPlain}};
#if defined(SUNRAS_COUNT_SSE2)
    versions.push_back({"sse2", countSse2});
    if (__builtin_cpu_supports("avx2")) versions.push_back({"avx2", countAvx2});
#endif
#if defined(SUNRAS_COUNT_SIMD128)
    versions.push_back({"simd128", countSimd128});
#endif
    return versions;
}

}  // namespace

std::span<const RunLengthCountVersion> runLengthCountVersions() {
    static const std::vector<RunLengthCountVersion> versions = versionsOfThisProcessor();
    return versions;
}

const uint8_t *countRunLengthElements(const uint8_t *at, const uint8_t *end, uint64_t &placed,
                                      uint64_t enough) {
    static const RunLengthCounter chosen = runLengthCountVersions().back().count;
    return chosen(at, end, placed, enough);
}

}  // namespace sunras
