// The host's conversion services for fltSave: a converted view of a source
// bitmap at the depth the filter asks for, fetched one row at a time.
//
// Every conversion is lossless:
//   - to 24 or 32 bits from any depth: each pixel's color, in blue, green,
//     red order when the flags carry FlagBgrOrder, else red, green, blue;
//     32-bit rows put the pad byte first, holding the source's alpha (a
//     32-bit source's pad lane) or 255;
//   - to 1, 4 or 8 bits from a palette that fits: indexes and palette as
//     they are;
//   - to 1, 4 or 8 bits otherwise: a new palette of the colors the picture
//     uses, when there are few enough of them (a black-and-white picture
//     gets white at 0 and black at 1, as raster files have it).
// A conversion that would lose colors (too many colors for the palette,
// transparent pixels where the depth has no alpha) is refused with
// StatusConversionRefused, and the reason, with the depth that would hold
// the picture, is left in the source HostBitmap's refusal record
// (conversion_refusal.h), which each host words in its own terms.
//
// The converted view's hostData points at the state of the conversion,
// which releaseConversion disposes of.
#ifndef SUNRAS_PIPELINE_CONVERSION_H
#define SUNRAS_PIPELINE_CONVERSION_H

#include <cstdint>

#include "pipeline/bitmap.h"
#include "host/records.h"

namespace sunras {

int32_t prepareConversion(BitmapDescriptor *source, BitmapDescriptor **convertedSlot,
                          int32_t bitsPerPixel, uint32_t *conversionFlags, uint8_t **rowBufferSlot,
                          int32_t rowCount, uint32_t conversionParam1, uint32_t conversionParam2,
                          PaletteBlock **paletteBlockSlot);

int32_t fetchConvertedRow(BitmapDescriptor *source, BitmapDescriptor *converted, uint8_t *rowBuffer,
                          int32_t rowIndex, int32_t rowCount, uint32_t conversionFlags,
                          uint32_t conversionParam1, uint32_t conversionParam2,
                          PaletteBlock *paletteBlock);

int32_t releaseConversion(BitmapDescriptor *source, BitmapDescriptor **convertedSlot,
                          uint32_t *conversionFlags, uint8_t **rowBufferSlot,
                          PaletteBlock **paletteBlockSlot);

// A save of source as fileName at depth (run-length when runLength) through
// the three services above: the request every host of these services hands
// fltSave. fileName must outlive the request.
inline SaveRequest saveRequest(const char *fileName, BitmapDescriptor &source, int32_t depth,
                               bool runLength) {
    SaveRequest request{};
    request.fileName = fileName;
    request.bitmap = &source;
    request.bitsPerPixel = depth;
    request.formatCode = runLength ? RasterRleFormatId : RasterFormatId;
    request.conversionFlags = 0;
    request.prepareConversion = prepareConversion;
    request.releaseConversion = releaseConversion;
    request.fetchConvertedRow = fetchConvertedRow;
    return request;
}

// Whether a conversion of source to depth plans from what the pixels use
// (the colors or indexes in use, transparency): a save to 1, 4 or 8 bits
// unless the source's palette fits as it is, and 32 bits to 24. A streamed
// source (HostBitmap::supply) must then carry a census of its rows.
bool conversionNeedsCensus(const BitmapDescriptor &source, int32_t depth);

}  // namespace sunras

#endif
