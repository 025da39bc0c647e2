// Probing and loading raster files through the filter, as a host does:
// the host opens the file with the kernel and probes it with fltInfo, then
// has fltLoad hand each row on as it comes, into no bitmap of the picture's
// size. The host pipeline (pipeline.h) is made of these calls.
#ifndef SUNRAS_PIPELINE_RASTER_FILE_H
#define SUNRAS_PIPELINE_RASTER_FILE_H

#include <cstdint>
#include <functional>
#include <string>

#include "pipeline/bitmap.h"
#include "host/records.h"
#include "pipeline/pad_lane.h"

namespace sunras {

// fltInfo on fileName. False, with the reason in words, when the file
// cannot be opened or is no raster file; status is the filter's (or
// StatusSuccess when the host itself refused: the file could not be
// opened).
bool probeRasterFile(const std::string &fileName, FileInfoRecord &info, std::string &error,
                     int32_t &status);

// Whether the probed file can be loaded at all: a depth raster files are
// stored in, and no more pixels than the file's bytes can hold (a header of
// a few bytes may claim 65535 x 65535 at 32 bits). Checked before anything
// of the picture's size is allocated. False with the reason in error.
bool checkRasterClaims(const FileInfoRecord &info, uint64_t fileSize, std::string &error);

// The bytes the probed picture takes in a host bitmap (rows of
// bitsPerPixel x width bits, padded to 4 bytes), in 64 bits: the probe's
// imageSize stops at 2^31 - 1.
uint64_t bytesInMemory(const FileInfoRecord &info);

// What a load shows of a probed file without keeping its pixels: the
// palette the filter installs and, for 32-bit files, the pad lane
// statistics of every row (other depths stop at the first row).
struct RasterInspection {
    int32_t paletteEntries = 0;
    PadStatistics pad;
};
// fileName is the file's name for the filter, fileSize its size; the pad
// lanes are those of the first wholeRows rows, the ones the file holds
// whole. False, with the reason in error, when the file cannot be loaded.
bool inspectRasterFile(const std::string &fileName, uint64_t fileSize, const FileInfoRecord &info,
                       int32_t wholeRows, RasterInspection &inspection, std::string &error);

// Receives the rows of a streamed load: the bitmap (no pixel storage; its
// size, depth, palette and color order as the filter set them before the
// first row), the row's bytes at the file's depth (a fill byte dropped), and
// its index, 0 for the top row, then counting up. StatusSuccess goes on;
// any other status stops the load and is its result.
using RowHandler =
    std::function<int32_t(const BitmapDescriptor &bitmap, const uint8_t *row, int32_t rowIndex)>;

// fltLoad of fileName, probed into info (after checkRasterClaims), with every
// row handed to handler as the filter delivers it; nothing of the picture's
// size is held beyond what the filter itself needs. The status of the load:
// StatusSuccess when every row was handled, else the handler's status or the
// filter's (StatusNoMemory when the handler ran out of memory).
int32_t streamRasterRows(const std::string &fileName, FileInfoRecord &info,
                         const RowHandler &handler);

// The status of a filter call on fileName, made a file error status
// (host_status.h) when a read or write of the file failed meanwhile: the
// kernel's short count, which the filter takes as the end of the file or a
// full disk, was the system's error. Every probe, load and save is checked
// so.
int32_t withFileError(const std::string &fileName, int32_t status);

// Why a load failed, in words, from its status.
std::string loadFailureText(int32_t status, const FileInfoRecord &info);

// The read buffer size the pipeline gives each load.
inline constexpr uint32_t LoadReadBufferSize = 65536;

}  // namespace sunras

#endif
