/*
 * Records, status codes and constants that cross between a host imaging
 * toolkit and the Sun raster file filter.
 *
 * Every entry point of the filter takes one pointer to a request record that
 * the host fills in, and returns a signed 32-bit status: StatusSuccess (1) or
 * a negative code, or a status that a host callback or service returned.
 *
 * The records belong to the host. The filter reads and writes only the
 * fields named in the comments; the fields marked "host" are the host's own
 * (our stand-in kernel and the sunras tool use them) and the filter never
 * touches them.
 *
 * Null pointers. Every pointer below says whether it may be null. Where it
 * may not, the filter checks it before it calls the kernel or any host
 * function: a null request, file name, bitmap, line callback or conversion
 * service, or a probe's null file information record, is answered with
 * StatusNullRequest; a load's null file information record with
 * StatusInvalidFormat. Pointers that the filter hands
 * to the host (callback and service arguments) are never null unless said.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef SUNRAS_HOST_RECORDS_H
#define SUNRAS_HOST_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. */
enum {
    StatusSuccess = 1,
    StatusNoMemory = -1,      /* a memory block was not granted */
    StatusWriteFailed = -5,   /* a write stored fewer bytes than asked */
    StatusReadFailed = -7,    /* the header or color map could not be read */
    StatusInvalidFormat = -9, /* not a raster file, or a depth without a row layout */
    StatusOpenFailed = -10,   /* the file to load could not be opened */
    StatusNullRequest = -13,  /* the request pointer is null */
    StatusCreateFailed = -14, /* the file to save could not be created */
    StatusBadBitDepth = -27   /* the bitmap's or the requested depth is not accepted */
};

/* Format ids, row and color orders, flags. */
enum {
    RasterFormatId = 55,     /* FileInfoRecord.formatId of every raster file */
    RasterRleFormatId = 288, /* SaveRequest.formatCode asking for a run-length file */
    RowOrderTopDown = 1,     /* row index 0 is the top row of the picture */
    RowOrderBottomUp = 4,    /* row index 0 is the bottom row */
    ColorOrderRgb = 0,       /* 24/32-bit rows hold red, green, blue */
    ColorOrderBgr = 1,       /* 24/32-bit rows hold blue, green, red */
    FlagBgrOrder = 0x1000,   /* conversion flag: deep rows in blue, green, red */
    LineFlagFirstRow = 4,    /* line callback flag: row index 0 */
    LineFlagLastRow = 8      /* line callback flag: the bitmap's last row */
};

/* One palette entry: blue, green, red and a byte the filter writes as 0. */
typedef struct PaletteEntry {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
} PaletteEntry;

/* The host's description of a file: fltInfo fills it, fltLoad reads it. */
typedef struct FileInfoRecord {
    int32_t formatId;         /* RasterFormatId */
    int32_t width;            /* pixels per row */
    int32_t height;           /* rows */
    int32_t bitsPerPixel;     /* the file's depth */
    int32_t imageSize;        /* bytes in the host, rows padded to 4 bytes */
    char compressionName[16]; /* "None", "Run Length", "Embedded TIFF", "Embedded IFF" */
    uint32_t deepFlag;        /* 1 when bitsPerPixel is above 8 */
} FileInfoRecord;

/* The host's bitmap. */
typedef struct BitmapDescriptor {
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t paletteEntryCount;
    int32_t rowOrder;   /* RowOrderTopDown or RowOrderBottomUp */
    int32_t colorOrder; /* ColorOrderBgr or ColorOrderRgb */
    /* host: pixel storage, rowStride bytes per stored row, rows in storage order;
       the filter never reads it (rows go through the kernel), so it may be null */
    uint8_t *pixels;
    int32_t rowStride;
    int32_t hostFlags;
    /* host: the palette that KernelSetBitmapPalette copies into */
    PaletteEntry palette[256];
    /* host: anything else the host keeps with the bitmap; may be null */
    void *hostData;
} BitmapDescriptor;

/* fltInfo: a file the host has opened through the kernel, and a record to fill. */
typedef struct InfoRequest {
    int32_t fileHandle;
    FileInfoRecord *fileInfo; /* not null (StatusNullRequest) */
} InfoRequest;

/*
 * Receives one loaded row. flags: 1 | 2 always, LineFlagFirstRow on row 0,
 * LineFlagLastRow on the bitmap's last row. rowCount is always 1. A result
 * other than StatusSuccess stops the load and becomes its status.
 * fileInfo, bitmap and row are the request's record, the request's bitmap
 * and the filter's row buffer, never null; userData is the request's, null
 * when the host gave null.
 */
typedef int32_t (*LineCallback)(FileInfoRecord *fileInfo, BitmapDescriptor *bitmap, uint8_t *row,
                                uint32_t flags, int32_t rowIndex, int32_t rowCount, void *userData);

/* fltLoad. */
typedef struct LoadRequest {
    const char *fileName;      /* not null (StatusNullRequest) */
    BitmapDescriptor *bitmap;  /* not null (StatusNullRequest) */
    LineCallback lineCallback; /* not null (StatusNullRequest) */
    void *userData;            /* may be null: handed to every lineCallback call unchanged */
    uint32_t readBufferSize;   /* the file is read in blocks of this many bytes */
    FileInfoRecord *fileInfo;  /* the record fltInfo filled for this file; not null
                                  (StatusInvalidFormat) */
} LoadRequest;

/*
 * The palette block of a conversion: two words the filter does not read,
 * then the converted bitmap's palette entries.
 */
typedef struct PaletteBlock {
    uint32_t reserved[2];
    PaletteEntry entries[256];
} PaletteBlock;

/*
 * Conversion services of a save. prepareConversion stores the converted
 * bitmap, a row buffer and a palette block in the three slots; result 1 (or
 * above) lets the save go on, below 1 ends it with that result. rowCount is
 * always 1: rows are fetched one at a time.
 *
 * source is the request's bitmap; the four pointer arguments point at the
 * filter's slots and the request's flags, never null. The slots are null on
 * entry. After a result of 1 or above the converted bitmap and the row
 * buffer must be set: a slot left null ends the save with
 * StatusNullRequest (the conversion is still released; no file is
 * created). The palette block may be left null where the file has no color
 * map to take from it: above depth 8, or when the converted bitmap has no
 * palette entries; otherwise a null one ends the save the same way.
 */
typedef int32_t (*PrepareConversion)(BitmapDescriptor *source, BitmapDescriptor **convertedSlot,
                                     int32_t bitsPerPixel, uint32_t *conversionFlags,
                                     uint8_t **rowBufferSlot, int32_t rowCount,
                                     uint32_t conversionParam1, uint32_t conversionParam2,
                                     PaletteBlock **paletteBlockSlot);

/*
 * Fills rowBuffer with source row rowIndex, converted. Result 1 or a failure.
 * rowCount is always 1. source, converted and rowBuffer are never null;
 * paletteBlock is what prepareConversion stored, possibly null.
 */
typedef int32_t (*FetchConvertedRow)(BitmapDescriptor *source, BitmapDescriptor *converted,
                                     uint8_t *rowBuffer, int32_t rowIndex, int32_t rowCount,
                                     uint32_t conversionFlags, uint32_t conversionParam1,
                                     uint32_t conversionParam2, PaletteBlock *paletteBlock);

/*
 * Disposes of what prepareConversion stored. Called once per save that
 * called prepareConversion, whatever it returned, last. Every argument is
 * the same as prepareConversion got, never null; the slots hold what it
 * stored, null where it stored nothing.
 */
typedef int32_t (*ReleaseConversion)(BitmapDescriptor *source, BitmapDescriptor **convertedSlot,
                                     uint32_t *conversionFlags, uint8_t **rowBufferSlot,
                                     PaletteBlock **paletteBlockSlot);

/* fltSave. */
typedef struct SaveRequest {
    const char *fileName;     /* not null (StatusNullRequest) */
    BitmapDescriptor *bitmap; /* the source bitmap; not null (StatusNullRequest) */
    int32_t bitsPerPixel;     /* depth to write: 1, 4, 8, 24 or 32 */
    int32_t formatCode;       /* RasterRleFormatId for run-length, else plain rows */
    uint32_t conversionFlags; /* the filter sets FlagBgrOrder above depth 8 */
    uint32_t conversionParam1;
    uint32_t conversionParam2;
    /* host: anything the host's conversion services need; may be null */
    void *hostData;
    /* not null, none of the three (StatusNullRequest before any is called) */
    PrepareConversion prepareConversion;
    ReleaseConversion releaseConversion;
    FetchConvertedRow fetchConvertedRow;
} SaveRequest;

#ifdef __cplusplus
}
#endif

#endif
