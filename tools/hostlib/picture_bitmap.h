// Between pictures and host bitmaps: what a loaded bitmap shows, and the
// bitmap a picture is saved from.
#ifndef SUNRAS_HOSTLIB_PICTURE_BITMAP_H
#define SUNRAS_HOSTLIB_PICTURE_BITMAP_H

#include <string>

#include "hostlib/bitmap.h"
#include "hostlib/picture.h"

namespace sunras {

// The picture of a loaded bitmap at depth 1, 4, 8, 24 or 32, in its color
// order; 32-bit bitmaps with the pad lane that hostFlags names.
//   1, 4, 8: the palette's colors (gray levels without one): bilevel at
//            depth 1 when every pixel is black or white, gray when every
//            pixel is gray, otherwise RGB;
//   24:      RGB;
//   32:      RGB when the pad lane holds one value throughout, otherwise
//            RGBA with the pad lane as alpha.
bool pictureFromBitmap(const BitmapDescriptor &bitmap, Picture &picture, std::string &error);

// The same picture, made where it can be in the bitmap's own storage (8-bit
// pictures of one sample a pixel, 24-bit pictures), which the picture then
// takes over: the bitmap is left without rows. Saves holding the picture
// twice.
bool takePictureFromBitmap(HostBitmap &bitmap, Picture &picture, std::string &error);

// The bitmap a picture is saved from: bilevel as 1 bit with white at 0 and
// black at 1; gray as 8 bits with a 256-level gray palette; a palette as 8
// bits with its entries; RGB as 24 bits, RGBA as 32 bits (alpha lane first),
// both in red, green, blue order.
bool bitmapFromPicture(const Picture &picture, HostBitmap &bitmap, std::string &error);

// The depth a picture is saved at unless asked otherwise: bilevel 1, gray 8,
// a palette 1, 4 or 8 by its size, RGB 24, RGBA 32.
int32_t naturalDepth(const Picture &picture);
int32_t naturalDepth(PictureKind kind, size_t paletteSize);

// The pieces of bitmapFromPicture, for pictures read a row at a time:
// the bitmap depth of a kind; the colors (order and palette) of a bitmap
// made at that depth for a picture of the kind; and one row of samples
// (width * samplesPerPixel(kind) bytes) as that bitmap's row.
int32_t bitmapDepth(PictureKind kind);
void describeBitmapColors(BitmapDescriptor &bitmap, PictureKind kind,
                          const std::vector<Rgb> &palette);
void bitmapRowFromSamples(PictureKind kind, const uint8_t *samples, uint32_t width, uint8_t *row);
// Whether a row of samples of the kind is the bitmap's row as it stands.
inline bool samplesAreBitmapRow(PictureKind kind) {
    return kind == PictureKind::Gray || kind == PictureKind::Palette || kind == PictureKind::Rgb;
}

}  // namespace sunras

#endif
