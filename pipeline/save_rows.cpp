// The rows a picture is saved from (save_rows.h).
#include "pipeline/save_rows.h"

#include <bit>
#include <cstring>

#include "pipeline/bit_tables.h"

namespace sunras {

// Pixels are moved as four-byte words in places, read in memory order.
static_assert(std::endian::native == std::endian::little);

int32_t bitmapDepth(PictureKind kind) {
    switch (kind) {
    case PictureKind::Bilevel: return 1;
    case PictureKind::Rgb: return 24;
    case PictureKind::Rgba: return 32;
    default: return 8;
    }
}

void describeBitmapColors(BitmapDescriptor &d, PictureKind kind, const std::vector<Rgb> &palette) {
    d.colorOrder = ColorOrderRgb;
    switch (kind) {
    case PictureKind::Bilevel:
        d.palette[0] = {255, 255, 255, 0};
        d.palette[1] = {0, 0, 0, 0};
        d.paletteEntryCount = 2;
        break;
    case PictureKind::Gray:
        for (uint32_t i = 0; i < 256; ++i) {
            auto g = static_cast<uint8_t>(i);
            d.palette[i] = {g, g, g, 0};
        }
        d.paletteEntryCount = 256;
        break;
    case PictureKind::Palette:
        for (size_t i = 0; i < palette.size() && i < 256; ++i) {
            const Rgb &e = palette[i];
            d.palette[i] = {e.blue, e.green, e.red, 0};
        }
        d.paletteEntryCount = static_cast<int32_t>(palette.size() < 256 ? palette.size() : 256);
        break;
    default: break;
    }
}

void bitmapRowFromSamples(PictureKind kind, const uint8_t *in, uint32_t width, uint8_t *out) {
    switch (kind) {
    case PictureKind::Bilevel: {
        // Eight samples a byte, black (below 128) as 1.
        const uint32_t wholeBytes = width / 8;
        auto bit = [&in](uint32_t k) { return in[k] < 128; };
        for (uint32_t i = 0; i < wholeBytes; ++i, in += 8) out[i] = packPixelBits(8, bit);
        if (width % 8) out[wholeBytes] = packPixelBits(width % 8, bit);
        break;
    }
    case PictureKind::Gray:
    case PictureKind::Palette:
    case PictureKind::Rgb: std::memcpy(out, in, size_t{width} * samplesPerPixel(kind)); break;
    case PictureKind::Rgba:
        // Alpha lane first, as a raster file's pad byte.
        for (uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
            uint32_t w;
            std::memcpy(&w, in, 4);
            w = (w << 8) | (w >> 24);  // memory order r, g, b, a to a, r, g, b
            std::memcpy(out, &w, 4);
        }
        break;
    }
}

}  // namespace sunras
