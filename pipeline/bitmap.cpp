// Host bitmaps: storage of height rows of rowStride bytes.
#include "pipeline/bitmap.h"

#include <limits>
#include <new>

#include "pipeline/large_buffer.h"
#include "raster/row_bytes.h"

namespace sunras {

// The depth is checked first, so packedRowBytes is only asked about depths a bitmap can have;
// makeBitmap turns the empty result into its error text.
std::optional<uint64_t> bitmapRowBytes(int32_t depth, uint64_t width) {
    if (!raster::isBitmapDepth(depth)) return std::nullopt;
    return raster::packedRowBytes(static_cast<uint32_t>(depth), width);
}

namespace {

// The storage (rows of them) and descriptor of a bitmap of width x height at depth.
bool makeBitmap(HostBitmap &bitmap, int32_t width, int32_t height, int32_t depth, int32_t rows,
                std::string &error) {
    if (width < 0 || height < 0) {
        error = "the picture has a negative size";
        return false;
    }
    auto rowBytes = bitmapRowBytes(depth, static_cast<uint64_t>(width));
    if (!rowBytes) {
        error = "a bitmap of depth " + std::to_string(depth) + " cannot be made";
        return false;
    }
    // 15 row bytes become (15 + 3) / 4 * 4 = 16. The stride is tested alone first: once it fits in
    // 31 bits, its product with the 32-bit row count cannot overflow 64 bits, and the later cast
    // to rowStride loses nothing.
    uint64_t stride = strideFor(*rowBytes);
    // Rows are addressed with 32-bit strides and counts through the kernel.
    if (stride > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
        stride * static_cast<uint64_t>(rows) > std::numeric_limits<size_t>::max() / 2) {
        error = "the picture is too large to hold in memory";
        return false;
    }
    try {
        const auto size = static_cast<size_t>(stride * static_cast<uint64_t>(rows));
        // The old pixels are released before the new block is requested, so a reused bitmap does
        // not need room for both at once.
        bitmap.storage.clear();
        bitmap.storage.shrink_to_fit();
        reserveLarge(bitmap.storage, size);
        bitmap.storage.assign(size, 0);
    } catch (const std::bad_alloc &) {
        error = "not enough memory for a " + std::to_string(width) + " x " +
                std::to_string(height) + " bitmap";
        return false;
    }
    BitmapDescriptor &d = bitmap.descriptor;
    d = BitmapDescriptor{};
    d.width = width;
    // The picture's full height, even when rows is 1 and the storage holds a single row.
    d.height = height;
    d.bitsPerPixel = depth;
    d.paletteEntryCount = 0;
    d.rowOrder = RowOrderTopDown;
    d.colorOrder = ColorOrderBgr;
    // Taken only after the storage has its final size, since growing the vector can move its
    // bytes.
    d.pixels = bitmap.storage.data();
    d.rowStride = static_cast<int32_t>(stride);
    d.hostFlags = 0;
    d.hostData = &bitmap;
    return true;
}

}  // namespace

bool createBitmap(HostBitmap &bitmap, int32_t width, int32_t height, int32_t depth,
                  std::string &error) {
    // Without a fill function streamed() is false, so a bitmap that was streamed before counts as
    // holding its own rows again.
    bitmap.supply = {};
    bitmap.census = nullptr;
    return makeBitmap(bitmap, width, height, depth, height, error);
}

bool createStreamedBitmap(HostBitmap &bitmap, int32_t width, int32_t height, int32_t depth,
                          RowSupply supply, std::string &error) {
    // One row of storage whatever the height; supply is attached only once that row and the
    // descriptor exist.
    if (!makeBitmap(bitmap, width, height, depth, 1, error)) return false;
    bitmap.supply = supply;
    bitmap.census = nullptr;
    return true;
}

}  // namespace sunras
