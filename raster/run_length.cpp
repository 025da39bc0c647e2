// encodeRunLength and decodeRunLength: the codec version for this
// processor, chosen once. The filter is called from many threads; the
// choice is a function-local static, made once whichever thread comes first.
#include <array>

#include "raster/run_length_versions.h"

namespace raster {
namespace {

struct VersionTable {
    std::array<RunLengthVersion, 3> versions;
    size_t count;
};

VersionTable findVersions() {
    VersionTable table{};
    table.versions[table.count++] = {"plain", &encodeRunLengthPlain, &decodeRunLengthPlain};
#if SUNRAS_SIMD
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2"))
        table.versions[table.count++] = {"sse2", &encodeRunLengthSse2, &decodeRunLengthSse2};
#if SUNRAS_SIMD_AVX2
    if (__builtin_cpu_supports("avx2"))
        table.versions[table.count++] = {"avx2", &encodeRunLengthAvx2, &decodeRunLengthAvx2};
#endif
#endif
#if SUNRAS_SIMD_WASM
    table.versions[table.count++] = {"simd128", &encodeRunLengthSimd128, &decodeRunLengthSimd128};
#endif
    return table;
}

const VersionTable &versionTable() {
    static const VersionTable table = findVersions();
    return table;
}

}  // namespace

std::span<const RunLengthVersion> runLengthVersions() {
    const VersionTable &table = versionTable();
    return {table.versions.data(), table.count};
}

const RunLengthVersion &chosenRunLengthVersion() {
    const VersionTable &table = versionTable();
    return table.versions[table.count - 1];
}

uint32_t encodeRunLength(const uint8_t *image, uint32_t count, uint8_t *encoded) {
    return chosenRunLengthVersion().encode(image, count, encoded);
}

uint32_t decodeRunLength(ByteSpanSource &source, uint32_t streamLength, uint8_t *decoded,
                         uint32_t capacity) {
    return chosenRunLengthVersion().decode(source, streamLength, decoded, capacity);
}

}  // namespace raster
