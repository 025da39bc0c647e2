// The bytes of one row of pixels: the rule the filter's files, the hosts'
// bitmaps and the tests all follow. Rows hold their pixels packed, the
// first pixel in the first byte, with no gap between pixels; a row of w
// pixels at depth d takes (d * w + 7) / 8 bytes:
//
//   depth  row bytes
//   1      (w + 7) / 8
//   4      (w + 1) / 2
//   8      w
//   16     2w        (host bitmaps only: raster files have no 16-bit rows)
//   24     3w
//   32     4w
//
// A raster file pads each row to an even length with one fill byte when
// its row bytes are odd (evenLength); the loader's rule for when a file's
// rows carry it is loaderLineLength.
//
// Internal to this project: the filter, the hosts, the benchmarks and the
// tests include it; it is not installed.
#ifndef SUNRAS_RASTER_ROW_BYTES_H
#define SUNRAS_RASTER_ROW_BYTES_H

#include <cstdint>
#include <optional>

namespace raster {

// Bytes of width pixels of depth bits each, packed; depth is at most 32.
inline constexpr uint64_t packedRowBytes(uint32_t depth, uint64_t width) {
    return (uint64_t{depth} * width + 7) / 8;
}

// The depths a raster file has rows of.
inline constexpr bool isFileDepth(int32_t depth) {
    return depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32;
}

// The depths a host bitmap can have: the file's and 16.
inline constexpr bool isBitmapDepth(int32_t depth) { return isFileDepth(depth) || depth == 16; }

// Bytes of one file row of width pixels at depth, without the fill byte;
// nothing for a depth that has no row layout.
inline std::optional<uint64_t> rowBytes(int32_t depth, uint64_t width) {
    if (!isFileDepth(depth)) return std::nullopt;
    return packedRowBytes(static_cast<uint32_t>(depth), width);
}

// A row length rounded up to an even number of bytes.
inline constexpr uint64_t evenLength(uint64_t bytes) { return (bytes + 1) / 2 * 2; }

// Bytes of one file row with its fill byte, where rows carry one; nothing
// for a depth that has no row layout.
inline std::optional<uint64_t> paddedRowBytes(int32_t depth, uint64_t width) {
    std::optional<uint64_t> bytes = rowBytes(depth, width);
    if (!bytes) return std::nullopt;
    return evenLength(*bytes);
}

// The largest end of a file the kernel's seek can report (its positions are
// 32-bit): the loader cannot tell where a larger file ends.
inline constexpr uint64_t LargestSeekableEnd = 0x7FFFFFFF;

// The length of a file row as the loader reads it: the row bytes rounded up
// to even (one fill byte) for run-length files, and for other files unless
// their rows without fill bytes fill the rest of the file exactly, from
// dataStart to fileEnd, the end as the kernel's seek reports it (nothing
// when it cannot: such a file is read with fill bytes). Nothing for a
// depth without a row layout.
inline std::optional<uint64_t> loaderLineLength(int32_t depth, uint64_t width, uint64_t height,
                                                bool runLength, uint64_t dataStart,
                                                std::optional<uint64_t> fileEnd) {
    std::optional<uint64_t> bytes = rowBytes(depth, width);
    if (!bytes) return std::nullopt;
    if (!runLength && fileEnd && dataStart + height * *bytes == *fileEnd) return bytes;
    return evenLength(*bytes);
}

}  // namespace raster

#endif
