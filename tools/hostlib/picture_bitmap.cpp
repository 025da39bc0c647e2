// Pictures of loaded bitmaps, and bitmaps to save pictures from.
#include "hostlib/picture_bitmap.h"

#include <array>
#include <bit>
#include <cstring>

#include "hostlib/large_buffer.h"
#include "hostlib/pipeline.h"
#include "hostlib/save_rows.h"
#include "hostlib/pixels.h"
#include "hostlib/rgb_swap.h"
#include "raster/format.h"

namespace sunras {
namespace {

// Pixels are moved as four-byte words in places, read in memory order.
static_assert(std::endian::native == std::endian::little);

const uint8_t *rowOf(const BitmapDescriptor &bitmap, uint32_t y) {
    return bitmap.pixels + static_cast<size_t>(y) * static_cast<size_t>(bitmap.rowStride);
}

// The indexes that the pixels of a bitmap of Depth bits a pixel use.
template <int32_t Depth>
std::array<bool, 256> usedIndexes(const BitmapDescriptor &bitmap, uint32_t width, uint32_t height) {
    std::array<bool, 256> used{};
    if constexpr (Depth == 1) {
        // Whole bytes first, then the pixels of a last partial byte.
        const uint32_t wholeBytes = width / 8;
        for (uint32_t y = 0; y < height && !(used[0] && used[1]); ++y) {
            const uint8_t *r = rowOf(bitmap, y);
            for (uint32_t i = 0; i < wholeBytes; ++i) {
                used[0] = used[0] || r[i] != 0xFF;
                used[1] = used[1] || r[i] != 0x00;
            }
            for (uint32_t x = wholeBytes * 8; x < width; ++x) used[indexAt(r, 1, x)] = true;
        }
    } else {
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t *r = rowOf(bitmap, y);
            for (uint32_t x = 0; x < width; ++x) used[indexAt(r, Depth, x)] = true;
        }
    }
    return used;
}

// Black and white (only where the bitmap may be), gray or RGB, by the
// colors in use.
PictureKind kindOfColors(const std::array<bool, 256> &used, const std::array<Rgba, 256> &colors,
                         bool mayBeBilevel) {
    bool gray = true;
    bool bilevel = mayBeBilevel;
    for (uint32_t i = 0; i < 256; ++i) {
        if (!used[i]) continue;
        const Rgba &c = colors[i];
        bool isGray = c.red == c.green && c.green == c.blue;
        gray = gray && isGray;
        bilevel = bilevel && isGray && (c.red == 0 || c.red == 255);
    }
    return bilevel ? PictureKind::Bilevel : gray ? PictureKind::Gray : PictureKind::Rgb;
}

// A gray picture of a bitmap of 8 bits a pixel made in the bitmap's own
// storage, which it takes over. Rows move down to width bytes apart; each
// sample is written at or before the byte it comes from. Gray levels that
// are their own index (the usual gray palette) need no table, and rows
// already width bytes apart no move.
void grayInStorage(const BitmapDescriptor &bitmap, const std::array<bool, 256> &used,
                   const std::array<Rgba, 256> &colors, std::vector<uint8_t> &storage,
                   Picture &picture) {
    const uint32_t width = picture.width;
    const uint32_t height = picture.height;
    bool identity = true;
    for (uint32_t i = 0; i < 256 && identity; ++i) identity = !used[i] || colors[i].red == i;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *r = rowOf(bitmap, y);
        uint8_t *d = storage.data() + size_t{y} * width;
        if (!identity) {
            for (uint32_t x = 0; x < width; ++x) d[x] = colors[r[x]].red;
        } else if (d != r) {
            std::memmove(d, r, width);
        }
    }
    storage.resize(size_t{width} * height);
    picture.samples = std::move(storage);
}

// The samples of the picture's kind for each pixel of a bitmap of Depth
// bits a pixel, in new storage.
template <int32_t Depth>
void indexedSamples(const BitmapDescriptor &bitmap, const std::array<Rgba, 256> &colors,
                    Picture &picture) {
    const uint32_t width = picture.width;
    const uint32_t height = picture.height;
    const uint32_t channels = samplesPerPixel(picture.kind);
    picture.samples = {};
    reserveLarge(picture.samples, size_t{width} * height * channels);
    picture.samples.assign(size_t{width} * height * channels, 0);
    std::array<std::array<uint8_t, 8>, 256> eightSamples{};
    if constexpr (Depth == 1) {
        for (uint32_t byte = 0; byte < 256; ++byte)
            for (uint32_t x = 0; x < 8; ++x)
                eightSamples[byte][x] = colors[(byte >> (7 - x)) & 1].red;
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *r = rowOf(bitmap, y);
        uint8_t *d = picture.samples.data() + size_t{y} * width * channels;
        if (Depth == 1 && channels == 1) {
            // Eight samples a byte, from a table of the 256 bytes.
            const uint32_t wholeBytes = width / 8;
            for (uint32_t i = 0; i < wholeBytes; ++i)
                std::memcpy(d + 8 * i, eightSamples[r[i]].data(), 8);
            for (uint32_t x = wholeBytes * 8; x < width; ++x) d[x] = colors[indexAt(r, 1, x)].red;
        } else if (channels == 1) {
            for (uint32_t x = 0; x < width; ++x) d[x] = colors[indexAt(r, Depth, x)].red;
        } else {
            for (uint32_t x = 0; x < width; ++x, d += 3) {
                const Rgba &c = colors[indexAt(r, Depth, x)];
                d[0] = c.red;
                d[1] = c.green;
                d[2] = c.blue;
            }
        }
    }
}

// A picture of a bitmap of 1, 4 or 8 bits a pixel: black and white, gray or
// RGB, by the colors that its pixels use. The depth is a template argument
// so that the loops over every pixel know it.
//
// With storage (the bitmap's own, which holds its rows), a picture of one
// sample a pixel at depth 8 is made in that storage and takes it over.
template <int32_t Depth>
bool indexedPicture(const BitmapDescriptor &bitmap, const PixelLayout &layout, Picture &picture,
                    std::vector<uint8_t> *storage = nullptr) {
    const std::array<bool, 256> used = usedIndexes<Depth>(bitmap, picture.width, picture.height);
    std::array<Rgba, 256> colors{};
    for (uint32_t i = 0; i < 256; ++i) colors[i] = indexColor(layout, i);
    picture.kind = kindOfColors(used, colors, Depth == 1);
    if (Depth == 8 && samplesPerPixel(picture.kind) == 1 && storage != nullptr)
        grayInStorage(bitmap, used, colors, *storage, picture);
    else
        indexedSamples<Depth>(bitmap, colors, picture);
    return true;
}

// A picture of a bitmap of 24 or 32 bits a pixel: RGB, or RGBA when its
// pixels' pad bytes differ.
bool deepPicture(const BitmapDescriptor &bitmap, const PixelLayout &layout, Picture &picture) {
    const uint32_t width = picture.width;
    const uint32_t height = picture.height;
    const size_t pixelCount = size_t{width} * height;
    bool alpha = false;
    if (layout.depth == 32 && pixelCount > 0) {
        const uint8_t first = deepColor(layout, rowOf(bitmap, 0), 0).alpha;
        for (uint32_t y = 0; y < height && !alpha; ++y)
            for (uint32_t x = 0; x < width && !alpha; ++x)
                alpha = deepColor(layout, rowOf(bitmap, y), x).alpha != first;
    }
    picture.kind = alpha ? PictureKind::Rgba : PictureKind::Rgb;
    const uint32_t channels = samplesPerPixel(picture.kind);
    picture.samples = {};
    reserveLarge(picture.samples, pixelCount * channels);
    picture.samples.assign(pixelCount * channels, 0);
    if (layout.depth == 24) {
        // Three bytes a pixel in, three out: copied, or red and blue swapped.
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t *s = rowOf(bitmap, y);
            uint8_t *d = picture.samples.data() + size_t{y} * width * 3;
            if (layout.rgbOrder) {
                std::memcpy(d, s, size_t{width} * 3);
                continue;
            }
            for (uint32_t x = 0; x < width; ++x, s += 3, d += 3) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        }
        return true;
    }
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            Rgba c = deepColor(layout, rowOf(bitmap, y), x);
            uint8_t *d = picture.samples.data() + (size_t{y} * width + x) * channels;
            d[0] = c.red;
            d[1] = c.green;
            d[2] = c.blue;
            if (alpha) d[3] = c.alpha;
        }
    }
    return true;
}

}  // namespace

bool pictureFromBitmap(const BitmapDescriptor &bitmap, Picture &picture, std::string &error) {
    const PixelLayout layout = layoutOf(bitmap);
    if (bitmap.width < 0 || bitmap.height < 0 ||
        (bitmap.pixels == nullptr && bitmap.width > 0 && bitmap.height > 0)) {
        error = "the bitmap holds no picture";
        return false;
    }
    picture.width = static_cast<uint32_t>(bitmap.width);
    picture.height = static_cast<uint32_t>(bitmap.height);
    picture.palette.clear();
    switch (bitmap.bitsPerPixel) {
    case 1: return indexedPicture<1>(bitmap, layout, picture);
    case 4: return indexedPicture<4>(bitmap, layout, picture);
    case 8: return indexedPicture<8>(bitmap, layout, picture);
    case 24:
    case 32: return deepPicture(bitmap, layout, picture);
    default:
        error = "a bitmap of depth " + std::to_string(bitmap.bitsPerPixel) + " cannot be shown";
        return false;
    }
}

bool bitmapFromPicture(const Picture &picture, HostBitmap &bitmap, std::string &error) {
    if (picture.width > raster::LargestSide || picture.height > raster::LargestSide) {
        const std::string side = std::to_string(raster::LargestSide);
        error =
            "the picture is larger than the " + side + " x " + side + " pixels a raster file holds";
        return false;
    }
    if (!createBitmap(bitmap, static_cast<int32_t>(picture.width),
                      static_cast<int32_t>(picture.height), bitmapDepth(picture.kind), error))
        return false;
    describeBitmapColors(bitmap.descriptor, picture.kind, picture.palette);
    const size_t rowSamples = size_t{picture.width} * samplesPerPixel(picture.kind);
    for (uint32_t y = 0; y < picture.height; ++y)
        bitmapRowFromSamples(picture.kind, picture.samples.data() + y * rowSamples, picture.width,
                             bitmap.row(static_cast<int32_t>(y)));
    return true;
}

bool takePictureFromBitmap(HostBitmap &bitmap, Picture &picture, std::string &error) {
    const BitmapDescriptor &d = bitmap.descriptor;
    const PixelLayout layout = layoutOf(d);
    const bool rowsInStorage =
        d.pixels == bitmap.storage.data() && d.width > 0 && d.height > 0 && d.rowStride > 0;
    if (!rowsInStorage || (d.bitsPerPixel != 8 && d.bitsPerPixel != 24))
        return pictureFromBitmap(d, picture, error);
    const auto width = static_cast<uint32_t>(d.width);
    const auto height = static_cast<uint32_t>(d.height);
    const auto stride = static_cast<size_t>(d.rowStride);
    picture.width = width;
    picture.height = height;
    picture.palette.clear();
    if (d.bitsPerPixel == 8) {
        if (!indexedPicture<8>(d, layout, picture, &bitmap.storage)) return false;
    } else {
        // Rows move down to 3 * width bytes apart, red and blue swapped
        // unless the rows are in red, green, blue order already; each pixel
        // is written at or before the bytes it comes from.
        picture.kind = PictureKind::Rgb;
        uint8_t *bytes = bitmap.storage.data();
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t *s = bytes + y * stride;
            uint8_t *out = bytes + size_t{y} * width * 3;
            if (layout.rgbOrder) {
                std::memmove(out, s, size_t{width} * 3);
                continue;
            }
            swapRedBlue(s, out, width);
        }
        bitmap.storage.resize(size_t{width} * height * 3);
        picture.samples = std::move(bitmap.storage);
    }
    bitmap.storage.clear();
    bitmap.descriptor.pixels = nullptr;
    return true;
}

int32_t naturalDepth(const Picture &picture) {
    return naturalDepth(picture.kind, picture.palette.size());
}

}  // namespace sunras
