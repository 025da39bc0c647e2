// The depth a save chooses: the smallest that holds the picture exactly.
#include "pipeline/save_depth.h"

#include "raster/format.h"

namespace sunras {
namespace {

using raster::PaletteCapacity;

bool blackOrWhite(const Rgb &color) { return color == Rgb{0, 0, 0} || color == Rgb{255, 255, 255}; }

// Black and white only, among at most two colors.
bool blackAndWhite(const std::vector<Rgb> &colors) {
    // An empty list is refused because colorsOfCensus gives one for a census of more than two
    // colors, and that must not pass as black and white.
    if (colors.empty() || colors.size() > 2) return false;
    for (const Rgb &color : colors)
        if (!blackOrWhite(color)) return false;
    return true;
}

std::vector<Rgb> colorsOfCensus(const ColorCensus &census) {
    std::vector<Rgb> colors;
    if (census.colorCount > 2) return colors;
    // Each key holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0xFF8000 gives
    // 255, 128, 0.
    for (uint32_t key : censusColors(census))
        colors.push_back({static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
                          static_cast<uint8_t>(key)});
    return colors;
}

}  // namespace

bool censusSettlesDepth(PictureKind kind, const ColorCensus &census) {
    if (census.colorCount <= PaletteCapacity) return false;
    // Past 256 colors an RGBA picture may still end at 24 or 32 until a transparent pixel turns
    // up.
    return kind != PictureKind::Rgba || census.transparent;
}

int32_t smallestExactDepth(PictureKind kind, const std::vector<Rgb> &palette,
                           const ColorCensus *census) {
    switch (kind) {
    case PictureKind::Bilevel: return 1;
    case PictureKind::Gray: return 8;
    case PictureKind::Palette: return blackAndWhite(palette) ? 1 : 8;
    case PictureKind::Rgb:
    case PictureKind::Rgba: break;
    }
    if (census == nullptr) return kind == PictureKind::Rgba ? 32 : 24;
    // Tested before the color count, since a picture of few colors still needs 32 for its alpha.
    if (kind == PictureKind::Rgba && census->transparent) return 32;
    if (census->colorCount > PaletteCapacity) return 24;
    return blackAndWhite(colorsOfCensus(*census)) ? 1 : 8;
}

}  // namespace sunras
