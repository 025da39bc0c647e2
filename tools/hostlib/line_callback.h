// The host's line callback for fltLoad: stores each delivered row in the
// target bitmap.
#ifndef SUNRAS_HOSTLIB_LINE_CALLBACK_H
#define SUNRAS_HOSTLIB_LINE_CALLBACK_H

#include <cstdint>

#include "host/records.h"
#include "hostlib/host_status.h"

namespace sunras {

// The user data of a load: how many bytes of each delivered row to keep
// (the row bytes of the file's depth; a fill byte behind them is dropped)
// and how many rows arrived.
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

}  // namespace sunras

#endif
