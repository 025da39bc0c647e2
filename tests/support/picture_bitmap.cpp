// Whole pictures of host bitmaps, pixel by pixel (picture_bitmap.h).
#include "support/picture_bitmap.h"

#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "pipeline/conversion.h"
#include "pipeline/host_status.h"
#include "pipeline/pixels.h"
#include "pipeline/raster_file.h"
#include "pipeline/save_rows.h"
#include "pipeline/status_text.h"
#include "raster/filter.h"
#include "raster/format.h"

namespace testbitmaps {
namespace {

using sunras::Picture;
using sunras::PictureKind;
using sunras::Rgba;

// The color of pixel x of a 24- or 32-bit row; alpha is the pad lane at 32.
Rgba deepColor(const sunras::PixelLayout &layout, const uint8_t *row, uint32_t x) {
    const uint8_t *p;
    uint8_t alpha = 255;
    if (layout.depth == 32) {
        // The cast widens x before the multiplication, so the byte offset of a far pixel cannot
        // wrap in 32 bits.
        p = row + 4 * static_cast<uint64_t>(x);
        if (layout.padLast) {
            alpha = p[3];
        } else {
            alpha = p[0];
            // Stepping over the leading pad byte leaves p at the first color byte, so the two
            // returns below serve both pad positions and the 24-bit case.
            ++p;
        }
    } else {
        p = row + 3 * static_cast<uint64_t>(x);
    }
    if (layout.rgbOrder) return {p[0], p[1], p[2], alpha};
    return {p[2], p[1], p[0], alpha};
}

// The color of pixel x of a row of any depth.
Rgba colorAt(const sunras::PixelLayout &layout, const uint8_t *row, uint32_t x) {
    // Up to 8 bits a row holds palette indexes, so the color takes two steps, index first and then
    // its entry. Deeper rows hold the color itself.
    if (layout.depth <= 8) return sunras::indexColor(layout, sunras::indexAt(row, layout.depth, x));
    return deepColor(layout, row, x);
}

bool isGray(const Rgba &c) { return c.red == c.green && c.green == c.blue; }

// The kind the colors of every pixel make at depth.
PictureKind kindOfPixels(const std::vector<Rgba> &pixels, int32_t depth) {
    if (depth == 24) return PictureKind::Rgb;
    if (depth == 32) {
        // One alpha value shared by all pixels, whether 0 or 255, counts as plain padding and
        // gives Rgb. A single differing pixel makes the picture Rgba. With no pixels the body
        // never runs, so front() is not called on an empty vector.
        for (const Rgba &c : pixels)
            if (c.alpha != pixels.front().alpha) return PictureKind::Rgba;
        return PictureKind::Rgb;
    }
    // Both flags start true and can only fall, so an empty picture is Bilevel at depth 1 and Gray
    // at 4 or 8. An 8-bit picture of pure black and white stays Gray, because Bilevel also needs
    // depth 1. A 1-bit picture with a red entry in use becomes Rgb. Palette is never returned.
    bool gray = true;
    bool bilevel = depth == 1;
    for (const Rgba &c : pixels) {
        gray = gray && isGray(c);
        bilevel = bilevel && isGray(c) && (c.red == 0 || c.red == 255);
    }
    return bilevel ? PictureKind::Bilevel : gray ? PictureKind::Gray : PictureKind::Rgb;
}

}  // namespace

int32_t storeLoadedRow(FileInfoRecord *, BitmapDescriptor *bitmap, uint8_t *row, uint32_t,
                       int32_t rowIndex, int32_t rowCount, void *userData) {
    auto *target = static_cast<LoadTarget *>(userData);
    // userData must be the LoadTarget that loadBitmap put in the request. The null checks come
    // before the first use of any of these pointers.
    if (target == nullptr || bitmap == nullptr || row == nullptr || bitmap->pixels == nullptr)
        return sunras::StatusRowRefused;
    if (rowCount != 1 || rowIndex < 0 || rowIndex >= bitmap->height)
        return sunras::StatusRowRefused;
    // The sign is tested before the cast, since a stride of -4 would turn into 4294967292 and pass
    // the width comparison.
    if (bitmap->rowStride < 0 || target->rowBytes > static_cast<uint32_t>(bitmap->rowStride))
        return sunras::StatusRowRefused;
    // rowIndex is the filter's numbering. storageRow turns it into the row's place in memory for
    // this bitmap's row order.
    const int32_t stored = sunras::storageRow(*bitmap, rowIndex);
    std::memcpy(
        bitmap->pixels + static_cast<size_t>(stored) * static_cast<size_t>(bitmap->rowStride), row,
        target->rowBytes);
    // Counted only after the copy, so a refused row does not add to the total that loadBitmap
    // checks against the height.
    ++target->rowsStored;
    return StatusSuccess;
}

bool loadBitmap(const std::string &fileName, FileInfoRecord &info, sunras::HostBitmap &bitmap,
                std::string &error) {
    int32_t status = StatusSuccess;
    if (!sunras::probeRasterFile(fileName, info, error, status)) return false;
    struct stat fileStatus {};
    // The header's claims are held against the real file size before a bitmap of the claimed size
    // is allocated. If stat fails, this check is skipped and loading goes on.
    if (::stat(fileName.c_str(), &fileStatus) == 0 &&
        !sunras::checkRasterClaims(info, static_cast<uint64_t>(fileStatus.st_size), error))
        return false;
    if (!sunras::createBitmap(bitmap, info.width, info.height, info.bitsPerPixel, error))
        return false;
    const auto rowBytes =
        sunras::bitmapRowBytes(info.bitsPerPixel, static_cast<uint64_t>(info.width));
    // The count starts at 0 for this load, and target must outlive fltLoad, which hands its
    // address to the callback as userData.
    LoadTarget target{static_cast<uint32_t>(*rowBytes), 0};
    LoadRequest request{};
    request.fileName = fileName.c_str();
    request.bitmap = &bitmap.descriptor;
    request.lineCallback = storeLoadedRow;
    request.userData = &target;
    request.readBufferSize = sunras::LoadReadBufferSize;
    request.fileInfo = &info;
    status = sunras::withFileError(fileName, fltLoad(&request));
    if (status != StatusSuccess) {
        error = sunras::loadFailureText(status, info);
        return false;
    }
    // A success status alone does not show that the picture is whole, so the stored rows are
    // counted too. With 3 rows stored of a height of 5, the load fails with "the filter delivered
    // 3 of 5 rows".
    if (target.rowsStored != info.height) {
        error = "the filter delivered " + std::to_string(target.rowsStored) + " of " +
                std::to_string(info.height) + " rows";
        return false;
    }
    return true;
}

bool pictureFromBitmap(const BitmapDescriptor &bitmap, Picture &picture, std::string &error) {
    // A null pixel pointer is accepted when either side is 0, because then no row is read. The
    // checks come before any change to picture, so a refused bitmap leaves it as it was.
    if (bitmap.width < 0 || bitmap.height < 0 ||
        (bitmap.pixels == nullptr && bitmap.width > 0 && bitmap.height > 0)) {
        error = "the bitmap holds no picture";
        return false;
    }
    const int32_t depth = bitmap.bitsPerPixel;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32) {
        error = "a bitmap of depth " + std::to_string(depth) + " cannot be shown";
        return false;
    }
    const sunras::PixelLayout layout = sunras::layoutOf(bitmap);
    const auto width = static_cast<uint32_t>(bitmap.width);
    const auto height = static_cast<uint32_t>(bitmap.height);
    std::vector<Rgba> pixels;
    // The product is taken in size_t. In 32 bits, 65536 x 65536 would wrap to 0.
    pixels.reserve(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = bitmap.pixels + size_t{y} * static_cast<size_t>(bitmap.rowStride);
        for (uint32_t x = 0; x < width; ++x) pixels.push_back(colorAt(layout, row, x));
    }
    picture.width = width;
    picture.height = height;
    // The kind must be settled before the samples are written, because it decides how many
    // channels each pixel gets.
    picture.kind = kindOfPixels(pixels, depth);
    // Indexes were already resolved to colors, so the result carries no palette, and whatever the
    // caller's picture held before is dropped.
    picture.palette.clear();
    picture.samples.clear();
    const uint32_t channels = sunras::samplesPerPixel(picture.kind);
    picture.samples.reserve(pixels.size() * channels);
    for (const Rgba &c : pixels) {
        // All four channels are laid out and the first ones copied, as many as the kind has. Where
        // that is one, red is enough, because kindOfPixels found red, green and blue equal in
        // every pixel.
        const uint8_t samples[4] = {c.red, c.green, c.blue, c.alpha};
        picture.samples.insert(picture.samples.end(), samples, samples + channels);
    }
    return true;
}

bool bitmapFromPicture(const Picture &picture, sunras::HostBitmap &bitmap, std::string &error) {
    // The unsigned sides are checked before the casts to int32_t below, so an oversized picture is
    // refused with its own message.
    if (picture.width > raster::LargestSide || picture.height > raster::LargestSide) {
        const std::string side = std::to_string(raster::LargestSide);
        error =
            "the picture is larger than the " + side + " x " + side + " pixels a raster file holds";
        return false;
    }
    if (!sunras::createBitmap(bitmap, static_cast<int32_t>(picture.width),
                              static_cast<int32_t>(picture.height),
                              sunras::bitmapDepth(picture.kind), error))
        return false;
    sunras::describeBitmapColors(bitmap.descriptor, picture.kind, picture.palette);
    // Samples lie row after row without padding: a 13-pixel Rgb row takes 39, so row 2 starts at
    // sample 78.
    const size_t rowSamples = size_t{picture.width} * sunras::samplesPerPixel(picture.kind);
    for (uint32_t y = 0; y < picture.height; ++y)
        sunras::bitmapRowFromSamples(picture.kind, picture.samples.data() + y * rowSamples,
                                     picture.width, bitmap.row(static_cast<int32_t>(y)));
    return true;
}

namespace {

// The converted view's size, orders and palette in target; a 1-bit view
// without entries is a file without a map, which loads as white and black.
void describeTarget(const BitmapDescriptor &converted, int32_t depth, BitmapDescriptor &d) {
    d.rowOrder = converted.rowOrder;
    d.colorOrder = converted.colorOrder;
    d.paletteEntryCount = converted.paletteEntryCount;
    // The whole fixed-size array is copied, entries beyond paletteEntryCount included.
    std::memcpy(d.palette, converted.palette, sizeof d.palette);
    if (depth == 1 && d.paletteEntryCount == 0) {
        d.paletteEntryCount = 2;
        d.palette[0] = PaletteEntry{255, 255, 255, 0};
        d.palette[1] = PaletteEntry{0, 0, 0, 0};
    }
}

}  // namespace

int32_t convertBitmap(BitmapDescriptor &source, int32_t depth, bool bgr, sunras::HostBitmap &target,
                      std::string &error) {
    // Prepare takes the flags by address and may change them, so fetch and release must be given
    // this same variable, not the starting value.
    uint32_t flags = bgr ? uint32_t{FlagBgrOrder} : 0u;
    BitmapDescriptor *converted = nullptr;
    uint8_t *rowBuffer = nullptr;
    PaletteBlock *paletteBlock = nullptr;
    int32_t status = sunras::prepareConversion(&source, &converted, depth, &flags, &rowBuffer, 1, 0,
                                               0, &paletteBlock);
    if (status < 1) {
        // Whatever hostData points at is read as a HostBitmap, so source must come from one or
        // have a null hostData. A recorded refusal explains more than the bare status and is
        // preferred.
        auto *owner = static_cast<sunras::HostBitmap *>(source.hostData);
        error = owner != nullptr && owner->refusal.refused()
                    ? sunras::refusalText(owner->refusal, "--depth ")
                    : sunras::statusText(status);
    } else if (!sunras::createBitmap(target, converted->width, converted->height, depth, error)) {
        // createBitmap has already filled error; only the status is still missing here.
        status = StatusNoMemory;
    } else {
        // Prepare succeeds with any status of 1 or more, while the loop below runs only on
        // StatusSuccess, hence the reset.
        status = StatusSuccess;
        BitmapDescriptor &d = target.descriptor;
        describeTarget(*converted, depth, d);
        for (int32_t y = 0; y < d.height && status == StatusSuccess; ++y) {
            status = sunras::fetchConvertedRow(&source, converted, rowBuffer, y, 1, flags, 0, 0,
                                               paletteBlock);
            // rowBuffer holds the one row just fetched and is used again for the next, so it is
            // copied out at once. The first failing fetch ends the loop, with the earlier rows
            // already in target.
            if (status == StatusSuccess)
                std::memcpy(target.row(y), rowBuffer, static_cast<size_t>(d.rowStride));
        }
        if (status != StatusSuccess) error = sunras::statusText(status);
    }
    // Reached on every path, a failed prepare included. It comes last because converted and
    // rowBuffer are in use until here.
    sunras::releaseConversion(&source, &converted, &flags, &rowBuffer, &paletteBlock);
    return status;
}

}  // namespace testbitmaps
