// Between rows of 8-bit samples and the rows of the host bitmap a picture
// is saved from: bilevel as 1 bit with white at 0 and black at 1; gray as 8
// bits with a 256-level gray palette; a palette as 8 bits with its
// entries; RGB as 24 bits, RGBA as 32 bits (alpha lane first), both in
// red, green, blue order.
#ifndef SUNRAS_PIPELINE_SAVE_ROWS_H
#define SUNRAS_PIPELINE_SAVE_ROWS_H

#include <cstdint>
#include <vector>

#include "host/records.h"
#include "pipeline/picture.h"

namespace sunras {

// The bitmap depth of a kind.
int32_t bitmapDepth(PictureKind kind);

// The colors (order and palette) of a bitmap made at that depth for a
// picture of the kind.
void describeBitmapColors(BitmapDescriptor &bitmap, PictureKind kind,
                          const std::vector<Rgb> &palette);

// One row of samples (width * samplesPerPixel(kind) bytes) as that
// bitmap's row.
void bitmapRowFromSamples(PictureKind kind, const uint8_t *samples, uint32_t width, uint8_t *row);

// Whether a row of samples of the kind is the bitmap's row as it stands.
inline bool samplesAreBitmapRow(PictureKind kind) {
    return kind == PictureKind::Gray || kind == PictureKind::Palette || kind == PictureKind::Rgb;
}

}  // namespace sunras

#endif
