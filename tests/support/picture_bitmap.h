// Whole pictures and whole host bitmaps, for the tests: a raster file
// loaded into a bitmap of the whole picture through a line callback that
// stores each row, the picture a loaded bitmap shows, made pixel by pixel
// without the pipeline's row converters (the oracle the streamed rows are
// held against), the bitmap a picture is saved from, and a whole bitmap
// converted by the host's conversion services.
#ifndef SUNRAS_TESTS_PICTURE_BITMAP_H
#define SUNRAS_TESTS_PICTURE_BITMAP_H

#include <cstdint>
#include <string>

#include "pipeline/bitmap.h"
#include "pipeline/picture.h"

namespace testbitmaps {

// The user data of a whole load: how many bytes of each delivered row to
// keep (the row bytes of the file's depth; a fill byte behind them is
// dropped) and how many rows arrived.
struct LoadTarget {
    uint32_t rowBytes = 0;
    int32_t rowsStored = 0;
};

// LineCallback. Copies the row into the bitmap's storage at the place of
// rowIndex in the bitmap's row order. Refuses (StatusRowRefused) a row
// index outside the bitmap, a row count other than 1, a missing row or
// user data, or a row wider than the bitmap's stride.
int32_t storeLoadedRow(FileInfoRecord *fileInfo, BitmapDescriptor *bitmap, uint8_t *row,
                       uint32_t flags, int32_t rowIndex, int32_t rowCount, void *userData);

// Probes and loads fileName into bitmap (fresh, made from the probe). False
// with the reason in error.
bool loadBitmap(const std::string &fileName, FileInfoRecord &info, sunras::HostBitmap &bitmap,
                std::string &error);

// The picture of a loaded bitmap at depth 1, 4, 8, 24 or 32, in its color
// order; 32-bit bitmaps with the pad lane that hostFlags names. Its kind is
// the file's own kind of picture that pipeline/pipeline.h's RowSink
// describes, here taken from every pixel.
bool pictureFromBitmap(const BitmapDescriptor &bitmap, sunras::Picture &picture,
                       std::string &error);

// The bitmap a picture is saved from, as pipeline/save_rows.h lays it out.
bool bitmapFromPicture(const sunras::Picture &picture, sunras::HostBitmap &bitmap,
                       std::string &error);

// The whole of source converted into target (a fresh bitmap) at depth, by
// the conversion services (pipeline/conversion.h); blue, green, red order
// at depths above 8 when bgr. A 1-bit target whose map the file would leave
// out gets the palette a load installs for it (white, black).
// StatusSuccess, or the failing status with the reason in error (a refusal
// worded as the tool words it, "--depth N").
int32_t convertBitmap(BitmapDescriptor &source, int32_t depth, bool bgr, sunras::HostBitmap &target,
                      std::string &error);

}  // namespace testbitmaps

#endif
