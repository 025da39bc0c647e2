// Small pictures of every kind for the tool's tests.
#ifndef SUNRAS_TESTS_TOOL_PICTURES_H
#define SUNRAS_TESTS_TOOL_PICTURES_H

#include <cstdint>
#include <string>

#include "pipeline/picture.h"

namespace testpictures {

// width x height pixels of kind; with `colors` distinct colors (gray
// levels, palette entries) where the kind allows a choice. Deterministic.
inline sunras::Picture make(sunras::PictureKind kind, uint32_t colors, uint32_t width = 13,
                            uint32_t height = 5) {
    using sunras::PictureKind;
    sunras::Picture p;
    p.width = width;
    p.height = height;
    p.kind = kind;
    const uint32_t n = width * height;
    p.samples.resize(n * sunras::samplesPerPixel(kind));
    uint32_t seed = 12345;
    auto next = [&seed] {
        // Unsigned arithmetic wraps at 32 bits by design. The high half is returned because the
        // low bits of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (uint32_t i = 0; i < n; ++i) {
        // colors must be at least 1, or the remainder divides by zero. Covering every color also
        // takes at least that many pixels.
        uint32_t pick = i < colors ? i : next() % colors;  // every color used at least once
        switch (kind) {
        case PictureKind::Bilevel: p.samples[i] = pick % 2 ? 0 : 255; break;
        case PictureKind::Gray:
            // The levels spread evenly over the full range: 4 colors give 0, 85, 170 and 255. A
            // single color divides by 1 and gives 0.
            p.samples[i] = static_cast<uint8_t>(pick * 255 / (colors > 1 ? colors - 1 : 1));
            break;
        case PictureKind::Palette: p.samples[i] = static_cast<uint8_t>(pick); break;
        case PictureKind::Rgb:
        case PictureKind::Rgba: {
            uint8_t *s = p.samples.data() + i * sunras::samplesPerPixel(kind);
            // Red and green repeat every 256 picks, and blue tells those apart: pick 1 gives 7,
            // 14, 0 and pick 257 gives 7, 14, 85.
            s[0] = static_cast<uint8_t>(pick * 7);
            s[1] = static_cast<uint8_t>(pick * 13 + 1);
            s[2] = static_cast<uint8_t>(pick / 3);
            if (kind == PictureKind::Rgba) s[3] = static_cast<uint8_t>(next());
            break;
        }
        }
    }
    if (kind == PictureKind::Palette) {
        // Green alone differs between entries for up to 256 colors, the most a one-byte index can
        // reach.
        for (uint32_t c = 0; c < colors; ++c)
            p.palette.push_back({static_cast<uint8_t>(c * 5), static_cast<uint8_t>(255 - c),
                                 static_cast<uint8_t>(c * 11)});
    }
    return p;
}

// The color and alpha of pixel i (row-major), whatever the kind.
inline sunras::Rgba pixelColor(const sunras::Picture &picture, uint64_t i) {
    const uint8_t *s = picture.samples.data() + i * sunras::samplesPerPixel(picture.kind);
    switch (picture.kind) {
    case sunras::PictureKind::Rgb: return {s[0], s[1], s[2], 255};
    case sunras::PictureKind::Rgba: return {s[0], s[1], s[2], s[3]};
    case sunras::PictureKind::Palette: {
        // An index beyond the palette gives a default Rgb instead of reading past the entries.
        sunras::Rgb entry = s[0] < picture.palette.size() ? picture.palette[s[0]] : sunras::Rgb{};
        return {entry.red, entry.green, entry.blue, 255};
    }
    // The one-sample kinds repeat their sample in all three channels and are opaque.
    default: return {s[0], s[0], s[0], 255};
    }
}

// The first pixel whose color differs, or "" when none does.
inline std::string firstDifference(const sunras::Picture &a, const sunras::Picture &b) {
    // Sizes must match first, so that index i means the same place in both pictures. Kinds may
    // differ, because colors are compared, not samples. In a picture 13 wide, "pixel 14" is row 1,
    // column 1.
    if (a.width != b.width || a.height != b.height) return "sizes differ";
    for (uint64_t i = 0; i < uint64_t{a.width} * a.height; ++i) {
        sunras::Rgba x = pixelColor(a, i), y = pixelColor(b, i);
        if (!(x == y))
            return "pixel " + std::to_string(i) + ": " + std::to_string(x.red) + "," +
                   std::to_string(x.green) + "," + std::to_string(x.blue) + "," +
                   std::to_string(x.alpha) + " vs " + std::to_string(y.red) + "," +
                   std::to_string(y.green) + "," + std::to_string(y.blue) + "," +
                   std::to_string(y.alpha);
    }
    return "";
}

}  // namespace testpictures

#endif
