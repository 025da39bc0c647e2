// Pictures as the hosts hold them: rows of 8-bit samples of one kind, top
// first, with no padding between rows.
//
// The kind a raster file's pixels make, by depth (the file's own kind):
//   1, 4, 8: the palette's colors (gray levels without a palette): black
//            and white at depth 1 when every pixel is black or white, gray
//            when every pixel is gray, otherwise RGB;
//   24:      RGB;
//   32:      RGB when the pad lane holds one value throughout, otherwise
//            RGBA with the pad lane as alpha.
#ifndef SUNRAS_PIPELINE_PICTURE_H
#define SUNRAS_PIPELINE_PICTURE_H

#include <cstdint>
#include <vector>

namespace sunras {

enum class PictureKind {
    Bilevel,  // one sample a pixel, 0 black or 255 white
    Gray,     // one sample a pixel, 0 black to 255 white
    Palette,  // one sample a pixel, an index into palette
    Rgb,      // red, green, blue
    Rgba,     // red, green, blue, alpha (255 opaque)
};

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const Rgb &) const = default;
};

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    PictureKind kind = PictureKind::Rgb;
    std::vector<uint8_t> samples;  // height rows of width * samplesPerPixel(kind)
    std::vector<Rgb> palette;      // PictureKind::Palette only, at most 256 entries
};

inline uint32_t samplesPerPixel(PictureKind kind) {
    switch (kind) {
    case PictureKind::Rgb: return 3;
    case PictureKind::Rgba: return 4;
    default: return 1;
    }
}

// A color and its alpha (255 opaque).
struct Rgba {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 255;
    bool operator==(const Rgba &) const = default;
};

}  // namespace sunras

#endif
