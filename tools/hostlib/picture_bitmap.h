// Between pictures and host bitmaps: what a loaded bitmap shows, and the
// bitmap a picture is saved from.
#ifndef SUNRAS_HOSTLIB_PICTURE_BITMAP_H
#define SUNRAS_HOSTLIB_PICTURE_BITMAP_H

#include <string>

#include "hostlib/bitmap.h"
#include "hostlib/picture.h"
#include "hostlib/save_rows.h"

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

// The depth a picture is saved at unless asked otherwise (pipeline.h).
int32_t naturalDepth(const Picture &picture);

}  // namespace sunras

#endif
