/*
 * embed_c99: a host in C99 that embeds the filter. For each raster file named
 * on the command line it
 *
 *   1. opens the file through the kernel and probes it with fltInfo, which
 *      fills a FileInfoRecord;
 *   2. creates a bitmap from that record (rows padded to 4 bytes, as the
 *      record's imageSize counts them);
 *   3. loads the file with fltLoad, handing it the same record and a line
 *      callback that stores each row in the bitmap;
 *
 * and prints what it found and how many rows arrived. Exit status 1 when any
 * file could not be probed or loaded.
 *
 * The host owns everything here: the requests, the FileInfoRecord, the
 * bitmap and its pixels. The filter holds its own file handle and buffers
 * only while fltLoad runs.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/kernel.h"
#include "raster/filter.h"

/* The host's record of one load, handed to the line callback as user data. */
typedef struct LoadProgress {
    size_t rowBytes; /* bytes of one picture row, without padding */
    int32_t rowsStored;
    int32_t badCalls; /* calls with a row index or flags out of order */
} LoadProgress;

static const char *statusName(int32_t status) {
    switch (status) {
    case StatusSuccess: return "success";
    case StatusNoMemory: return "out of memory";
    case StatusWriteFailed: return "write failed";
    case StatusReadFailed: return "read failed: header or color map cut short";
    case StatusInvalidFormat: return "not a raster file, or a depth it cannot load";
    case StatusOpenFailed: return "cannot open";
    case StatusNullRequest: return "no request";
    case StatusCreateFailed: return "cannot create";
    case StatusBadBitDepth: return "bit depth not accepted";
    default: return "stopped by the host";
    }
}

/* Stores one delivered row in the bitmap's pixels. */
static int32_t storeRow(FileInfoRecord *fileInfo, BitmapDescriptor *bitmap, uint8_t *row,
                        uint32_t flags, int32_t rowIndex, int32_t rowCount, void *userData) {
    LoadProgress *progress = (LoadProgress *)userData;
    (void)fileInfo;
    if (rowIndex < 0 || rowIndex >= bitmap->height || rowCount != 1) return 0;
    uint32_t expected = 1u | 2u;
    if (rowIndex == 0) expected |= LineFlagFirstRow;
    if (rowIndex == bitmap->height - 1) expected |= LineFlagLastRow;
    if (flags != expected || rowIndex != progress->rowsStored) ++progress->badCalls;

    int32_t storedRow =
        bitmap->rowOrder == RowOrderBottomUp ? bitmap->height - 1 - rowIndex : rowIndex;
    memcpy(bitmap->pixels + (size_t)storedRow * (size_t)bitmap->rowStride, row, progress->rowBytes);
    ++progress->rowsStored;
    return StatusSuccess;
}

/* Probes an open file. */
static int32_t probe(const char *fileName, FileInfoRecord *info) {
    int32_t handle =
        KernelOpenFile(fileName, KernelOpenBinary | KernelOpenReadOnly, KernelPermissionRead);
    if (handle < 0) return StatusOpenFailed;
    InfoRequest request = {handle, info};
    int32_t status = fltInfo(&request);
    KernelCloseFile(handle);
    return status;
}

/*
 * Gives the bitmap the record's size and depth and pixel storage for it.
 * 0 when the picture does not fit in memory.
 */
static int createBitmap(const FileInfoRecord *info, BitmapDescriptor *bitmap, size_t *rowBytes) {
    uint64_t bits = (uint64_t)(uint32_t)info->bitsPerPixel * (uint32_t)info->width;
    uint64_t stride = (bits + 31) / 32 * 4;
    uint64_t total = stride * (uint32_t)info->height;
    if (info->width < 0 || info->height < 0 || info->bitsPerPixel < 0 || stride > INT32_MAX ||
        total > SIZE_MAX)
        return 0;
    memset(bitmap, 0, sizeof *bitmap);
    bitmap->width = info->width;
    bitmap->height = info->height;
    bitmap->bitsPerPixel = info->bitsPerPixel;
    bitmap->rowStride = (int32_t)stride;
    bitmap->pixels = (uint8_t *)calloc(total > 0 ? (size_t)total : 1, 1);
    *rowBytes = (size_t)((bits + 7) / 8);
    return bitmap->pixels != NULL;
}

static int embedFile(const char *fileName) {
    FileInfoRecord info;
    memset(&info, 0, sizeof info);
    int32_t status = probe(fileName, &info);
    if (status != StatusSuccess) {
        fprintf(stderr, "%s: %s (%d)\n", fileName, statusName(status), (int)status);
        return 0;
    }

    BitmapDescriptor *bitmap = (BitmapDescriptor *)malloc(sizeof *bitmap);
    LoadProgress progress = {0, 0, 0};
    if (bitmap == NULL || !createBitmap(&info, bitmap, &progress.rowBytes)) {
        fprintf(stderr, "%s: %d x %d at %d bits does not fit in memory\n", fileName,
                (int)info.width, (int)info.height, (int)info.bitsPerPixel);
        free(bitmap);
        return 0;
    }

    LoadRequest load = {fileName, bitmap, storeRow, &progress, 65536, &info};
    status = fltLoad(&load);
    int loaded =
        status == StatusSuccess && progress.rowsStored == info.height && progress.badCalls == 0;
    if (status != StatusSuccess)
        fprintf(stderr, "%s: load: %s (%d)\n", fileName, statusName(status), (int)status);
    else if (!loaded)
        fprintf(stderr, "%s: load: %d of %d rows, %d out of order\n", fileName,
                (int)progress.rowsStored, (int)info.height, (int)progress.badCalls);
    else
        printf(
            "%s: %d x %d, %d bits per pixel, compression %s, %d bytes in memory, "
            "%d rows loaded, %d palette entries\n",
            fileName, (int)info.width, (int)info.height, (int)info.bitsPerPixel,
            info.compressionName, (int)info.imageSize, (int)progress.rowsStored,
            (int)bitmap->paletteEntryCount);

    free(bitmap->pixels);
    free(bitmap);
    return loaded;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE.ras...\n", argv[0]);
        return 2;
    }
    int failures = 0;
    for (int i = 1; i < argc; ++i)
        if (!embedFile(argv[i])) ++failures;
    return failures == 0 ? 0 : 1;
}
