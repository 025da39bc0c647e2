// Pictures of loaded bitmaps, and bitmaps to save pictures from.
#include "picture_bitmap.h"

#include <array>
#include <cstring>

#include "pixels.h"

namespace sunras {

// Turns a bitmap in memory into a Picture and back. Reading scans the pixels before copying them,
// so that the picture gets a kind that fits the colors and alpha really in use; this costs a
// second pass over the rows. Writing picks the depth from the kind, sets the palette and only then
// fills the rows, because the indexes stored in the rows rely on that palette. A zero width or
// height is accepted even without pixels and gives a picture with no samples.
bool pictureFromBitmap(const BitmapDescriptor &bitmap, Picture &picture, std::string &error) {
    const PixelLayout layout = layoutOf(bitmap);
    if (bitmap.width < 0 || bitmap.height < 0 ||
        (bitmap.pixels == nullptr && bitmap.width > 0 && bitmap.height > 0)) {
        error = "the bitmap holds no picture";
        return false;
    }
    const auto width = static_cast<uint32_t>(bitmap.width);
    const auto height = static_cast<uint32_t>(bitmap.height);
    // Both factors are widened before they are multiplied, so the offset of a late row is not cut
    // to 32 bits on a 64-bit system.
    auto row = [&](uint32_t y) {
        return bitmap.pixels + static_cast<size_t>(y) * static_cast<size_t>(bitmap.rowStride);
    };
    picture.width = width;
    picture.height = height;
    picture.palette.clear();
    const size_t pixelCount = size_t{width} * height;

    switch (bitmap.bitsPerPixel) {
    case 1: case 4: case 8: {
        // Only indexes that some pixel uses count: a 256-color palette whose pixels touch nothing
        // but its grays still gives a Gray picture, whatever the other entries hold.
        std::array<bool, 256> used{};
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) used[indexAt(row(y), layout.depth, x)] = true;
        bool gray = true;
        // Bilevel is open to depth 1 alone. An 8-bit bitmap of pure black and white becomes Gray,
        // while a 1-bit one whose two colors are red and white becomes Rgb.
        bool bilevel = layout.depth == 1;
        for (uint32_t i = 0; i < 256; ++i) {
            if (!used[i]) continue;
            Rgba c = indexColor(layout, i);
            bool isGray = c.red == c.green && c.green == c.blue;
            gray = gray && isGray;
            bilevel = bilevel && isGray && (c.red == 0 || c.red == 255);
        }
        // Bilevel is tested first because a bilevel picture also passes as gray.
        picture.kind = bilevel ? PictureKind::Bilevel : gray ? PictureKind::Gray : PictureKind::Rgb;
        const uint32_t channels = samplesPerPixel(picture.kind);
        picture.samples.assign(pixelCount * channels, 0);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                Rgba c = indexColor(layout, indexAt(row(y), layout.depth, x));
                uint8_t *d = picture.samples.data() + (size_t{y} * width + x) * channels;
                // In the one-channel kinds red equals green and blue, so red alone is the sample;
                // for Bilevel it is 0 or 255.
                d[0] = c.red;
                if (channels == 3) {
                    d[1] = c.green;
                    d[2] = c.blue;
                }
            }
        }
        return true;
    }
    case 24: case 32: {
        // Alpha counts only when it varies. Alphas of 0, 0, 255 stop the scan at the third pixel
        // and give Rgba; a lane that is 0 throughout, or 128 throughout, is dropped and gives Rgb.
        bool alpha = false;
        // The count is tested because the line below reads the first pixel, which an empty bitmap
        // does not have.
        if (layout.depth == 32 && pixelCount > 0) {
            const uint8_t first = deepColor(layout, row(0), 0).alpha;
            for (uint32_t y = 0; y < height && !alpha; ++y)
                for (uint32_t x = 0; x < width && !alpha; ++x)
                    alpha = deepColor(layout, row(y), x).alpha != first;
        }
        picture.kind = alpha ? PictureKind::Rgba : PictureKind::Rgb;
        const uint32_t channels = samplesPerPixel(picture.kind);
        picture.samples.assign(pixelCount * channels, 0);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                Rgba c = deepColor(layout, row(y), x);
                uint8_t *d = picture.samples.data() + (size_t{y} * width + x) * channels;
                d[0] = c.red;
                d[1] = c.green;
                d[2] = c.blue;
                if (alpha) d[3] = c.alpha;
            }
        }
        return true;
    }
    default:
        error = "a bitmap of depth " + std::to_string(bitmap.bitsPerPixel) + " cannot be shown";
        return false;
    }
}

bool bitmapFromPicture(const Picture &picture, HostBitmap &bitmap, std::string &error) {
    // Gray and Palette keep 8 bits, one whole byte a sample, which lets their rows be copied
    // unchanged below.
    int32_t depth = 8;
    switch (picture.kind) {
    case PictureKind::Bilevel: depth = 1; break;
    case PictureKind::Rgb: depth = 24; break;
    case PictureKind::Rgba: depth = 32; break;
    default: break;
    }
    // This comes before the casts to int32_t below, which could otherwise turn a huge side
    // negative. A side of 65535 passes, 65536 is refused.
    if (picture.width > 65535 || picture.height > 65535) {
        error = "the picture is larger than the 65535 x 65535 pixels a raster file holds";
        return false;
    }
    if (!createBitmap(bitmap, static_cast<int32_t>(picture.width),
                      static_cast<int32_t>(picture.height), depth, error))
        return false;
    BitmapDescriptor &d = bitmap.descriptor;
    // The rows below are stored red first, and the descriptor has to say so for readers to get the
    // colors right.
    d.colorOrder = ColorOrderRgb;
    switch (picture.kind) {
    case PictureKind::Bilevel:
        // Index 0 is white and 1 is black, which the threshold in the row loop depends on: sample
        // 0 is below 128 and becomes index 1, sample 255 becomes index 0. Change both together.
        d.palette[0] = {255, 255, 255, 0};
        d.palette[1] = {0, 0, 0, 0};
        d.paletteEntryCount = 2;
        break;
    case PictureKind::Gray:
        // Entry i is gray level i, so a gray sample serves as its own index.
        for (uint32_t i = 0; i < 256; ++i) {
            auto g = static_cast<uint8_t>(i);
            d.palette[i] = {g, g, g, 0};
        }
        d.paletteEntryCount = 256;
        break;
    case PictureKind::Palette:
        for (size_t i = 0; i < picture.palette.size() && i < 256; ++i) {
            const Rgb &e = picture.palette[i];
            // Palette entries are filled blue first, the reverse of the order in the pixel rows.
            d.palette[i] = {e.blue, e.green, e.red, 0};
        }
        // The count is capped like the loop above: a palette of 300 colors keeps its first 256.
        d.paletteEntryCount = static_cast<int32_t>(picture.palette.size() < 256 ? picture.palette.size() : 256);
        break;
    default: break;
    }
    const uint32_t channels = samplesPerPixel(picture.kind);
    for (uint32_t y = 0; y < picture.height; ++y) {
        uint8_t *out = bitmap.row(static_cast<int32_t>(y));
        // Picture rows follow each other without padding, while the bitmap places its own rows, so
        // the copy goes row by row and not in one piece.
        const uint8_t *in = picture.samples.data() + size_t{y} * picture.width * channels;
        switch (picture.kind) {
        case PictureKind::Bilevel:
            for (uint32_t x = 0; x < picture.width; ++x) putIndex(out, 1, x, in[x] < 128 ? 1 : 0);
            break;
        case PictureKind::Gray:
        case PictureKind::Palette:
        case PictureKind::Rgb:
            std::memcpy(out, in, size_t{picture.width} * channels);
            break;
        case PictureKind::Rgba:
            // Alpha lane first, as a raster file's pad byte.
            for (uint32_t x = 0; x < picture.width; ++x) {
                // A pixel of red 10, green 20, blue 30, alpha 40 is stored as 40, 10, 20, 30.
                out[4 * x] = in[4 * x + 3];
                std::memcpy(out + 4 * x + 1, in + 4 * x, 3);
            }
            break;
        }
    }
    return true;
}

// The smallest depth that holds the kind: palettes of up to 2 colors give 1, of 3 to 16 give 4,
// larger ones 8. bitmapFromPicture does not use it and stores every Palette picture at 8.
int32_t naturalDepth(const Picture &picture) {
    switch (picture.kind) {
    case PictureKind::Bilevel: return 1;
    case PictureKind::Palette:
        return picture.palette.size() <= 2 ? 1 : picture.palette.size() <= 16 ? 4 : 8;
    case PictureKind::Rgb: return 24;
    case PictureKind::Rgba: return 32;
    default: return 8;
    }
}

}  // namespace sunras
