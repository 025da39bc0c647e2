// The depth a picture is saved at when none is asked for: the smallest of
// 1, 8 and 24 that holds the picture exactly, 32 where it has alpha, as
// pnmtorast chooses. Depth 4 is never chosen: several common readers
// (ImageMagick, GraphicsMagick, netpbm) do not read it.
//
//   black and white (bilevel, or only black and white in use)  1, no map
//   gray                                                       8
//   a palette, or at most 256 colors in use                    8
//   more colors                                                24
//   alpha below 255 anywhere (RGBA)                            32
//
// For RGB and RGBA pictures the answer needs the colors in use: a census
// of the rows (color_census.h), which may stop as soon as
// censusSettlesDepth says more rows cannot change the answer.
#ifndef SUNRAS_PIPELINE_SAVE_DEPTH_H
#define SUNRAS_PIPELINE_SAVE_DEPTH_H

#include <cstdint>
#include <vector>

#include "pipeline/color_census.h"
#include "pipeline/picture.h"

namespace sunras {

// Whether the choice for a picture of this kind needs a census.
inline bool depthNeedsCensus(PictureKind kind) {
    return kind == PictureKind::Rgb || kind == PictureKind::Rgba;
}

// Whether the rows counted so far settle the depth: more than 256 colors,
// and for RGBA a transparent pixel.
bool censusSettlesDepth(PictureKind kind, const ColorCensus &census);

// The depth for a picture of the kind with this palette (Palette) and, where
// depthNeedsCensus, the census of its rows (complete, or stopped where
// censusSettlesDepth said).
int32_t smallestExactDepth(PictureKind kind, const std::vector<Rgb> &palette,
                           const ColorCensus *census);

}  // namespace sunras

#endif
