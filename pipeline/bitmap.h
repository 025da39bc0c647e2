// The hosts' bitmaps: a BitmapDescriptor whose host fields point at pixel
// storage that the host owns. Rows are kept in storage order, rowStride
// bytes apart; rowStride is the row's bytes rounded up to a multiple of 4,
// which also leaves room for the fill byte of an odd-length raster row.
//
// 32-bit rows hold four byte lanes a pixel: the three colors in the
// bitmap's color order and one pad (or alpha) lane, first unless
// hostFlags carries HostFlagPadLast.
#ifndef SUNRAS_PIPELINE_BITMAP_H
#define SUNRAS_PIPELINE_BITMAP_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/records.h"
#include "pipeline/conversion_refusal.h"

namespace sunras {

inline constexpr int32_t HostFlagPadLast = 1;

struct ColorCensus;

// Rows that a bitmap does not hold, handed out one at a time by whoever
// reads them (an image file being read as it is saved). fill gives row
// index rowIndex in the bitmap's layout: put into row (the bitmap's one row
// of rowStride bytes), or where the supplier holds it, valid until the next
// call; null on a failure, whose reason the supplier keeps.
struct RowSupply {
    const uint8_t *(*fill)(void *context, int32_t rowIndex, uint8_t *row) = nullptr;
    void *context = nullptr;
};

// Bytes of one row of width pixels at depth, for the depths a host bitmap
// can have (raster/row_bytes.h); nothing for any other depth.
std::optional<uint64_t> bitmapRowBytes(int32_t depth, uint64_t width);

// The row bytes rounded up to a multiple of 4.
inline uint64_t strideFor(uint64_t rowBytes) { return (rowBytes + 3) / 4 * 4; }

// A bitmap and its storage. descriptor.hostData points back at the owner,
// so an owner is never copied or moved once created.
struct HostBitmap {
    BitmapDescriptor descriptor{};
    std::vector<uint8_t> storage;
    // Why the last conversion of this bitmap was refused (set by the
    // conversion services).
    ConversionRefusal refusal;
    // A streamed bitmap: storage is one row, which descriptor.pixels points
    // at and supply fills with whichever row the conversion asks for. census
    // holds what a first pass over the rows found, which a conversion to 1,
    // 4 or 8 bits (and from 32 bits to 24) plans from.
    RowSupply supply;
    const ColorCensus *census = nullptr;

    bool streamed() const { return supply.fill != nullptr; }

    HostBitmap() = default;
    HostBitmap(const HostBitmap &) = delete;
    HostBitmap &operator=(const HostBitmap &) = delete;

    uint8_t *row(int32_t storageIndex) {
        return storage.data() +
               static_cast<size_t>(storageIndex) * static_cast<size_t>(descriptor.rowStride);
    }
};

// Gives bitmap a zeroed storage of height rows at depth, no palette, top-down
// rows in blue, green, red order. False, with the reason in error, when the
// depth has no row layout or the storage cannot be had.
bool createBitmap(HostBitmap &bitmap, int32_t width, int32_t height, int32_t depth,
                  std::string &error);

// Gives bitmap the description of a picture of height rows at depth whose
// rows come from supply, and storage for one row. False, with the reason
// in error, as createBitmap.
bool createStreamedBitmap(HostBitmap &bitmap, int32_t width, int32_t height, int32_t depth,
                          RowSupply supply, std::string &error);

// The storage row that holds row index rowIndex of the picture's order.
inline int32_t storageRow(const BitmapDescriptor &bitmap, int32_t rowIndex) {
    return bitmap.rowOrder == RowOrderBottomUp ? bitmap.height - 1 - rowIndex : rowIndex;
}

}  // namespace sunras

#endif
