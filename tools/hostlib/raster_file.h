// Probing and loading raster files through the filter, as a host does:
// the host opens the file with the kernel and probes it with fltInfo, makes
// a bitmap from what the probe found, and has fltLoad fill it through the
// line callback.
#ifndef SUNRAS_TOOL_RASTER_FILE_H
#define SUNRAS_TOOL_RASTER_FILE_H

#include <string>

#include "bitmap.h"
#include "host/records.h"

namespace sunras {

// fltInfo on fileName. False, with the reason in words, when the file
// cannot be opened or is no raster file.
bool probeRasterFile(const std::string &fileName, FileInfoRecord &info, std::string &error);

// Probes and loads fileName into bitmap (fresh, made from the probe). False
// with the reason in error.
bool loadRasterFile(const std::string &fileName, FileInfoRecord &info, HostBitmap &bitmap,
                    std::string &error);

// The same two, also giving the status of the filter call that failed
// (StatusSuccess when the host itself refused: the file could not be
// opened, its header claims more than it can hold, rows went missing).
bool probeRasterFile(const std::string &fileName, FileInfoRecord &info, std::string &error,
                     int32_t &status);
bool loadRasterFile(const std::string &fileName, FileInfoRecord &info, HostBitmap &bitmap,
                    std::string &error, int32_t &status);

// The read buffer size the tool gives each load.
inline constexpr uint32_t LoadReadBufferSize = 65536;

}  // namespace sunras

#endif
