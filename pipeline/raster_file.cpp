// Probing and loading raster files through fltInfo and fltLoad.
#include "pipeline/raster_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <sys/stat.h>

#include "host/kernel.h"
#include "kernel/stand_in.h"
#include "raster/filter.h"
#include "pipeline/host_status.h"
#include "pipeline/raster_header.h"
#include "raster/row_bytes.h"
#include "pipeline/status_text.h"

namespace sunras {
namespace {

// The user data of a streamed load.
struct StreamTarget {
    const RowHandler *handler = nullptr;
    uint32_t rowBytes = 0;
    int32_t nextRow = 0;
};

// LineCallback of a streamed load: rows must come top first, one at a time.
int32_t handOnRow(FileInfoRecord *, BitmapDescriptor *bitmap, uint8_t *row, uint32_t,
                  int32_t rowIndex, int32_t rowCount, void *userData) {
    auto *target = static_cast<StreamTarget *>(userData);
    if (target == nullptr || bitmap == nullptr || row == nullptr) return StatusRowRefused;
    if (rowCount != 1 || rowIndex != target->nextRow || rowIndex >= bitmap->height)
        return StatusRowRefused;
    ++target->nextRow;
    // Nothing may unwind through the filter.
    try {
        return (*target->handler)(*bitmap, row, rowIndex);
    } catch (const std::bad_alloc &) {
        return StatusNoMemory;
    }
}

LoadRequest loadRequest(const std::string &fileName, FileInfoRecord &info, BitmapDescriptor &bitmap,
                        LineCallback callback, void *userData) {
    LoadRequest request{};
    request.fileName = fileName.c_str();
    request.bitmap = &bitmap;
    request.lineCallback = callback;
    request.userData = userData;
    request.readBufferSize = LoadReadBufferSize;
    request.fileInfo = &info;
    return request;
}

}  // namespace

bool probeRasterFile(const std::string &fileName, FileInfoRecord &info, std::string &error,
                     int32_t &status) {
    status = StatusSuccess;
    struct stat fileStatus {};
    if (::stat(fileName.c_str(), &fileStatus) == 0 && S_ISDIR(fileStatus.st_mode)) {
        error = "is a folder, not a file";
        return false;
    }
    errno = 0;
    int32_t handle = KernelOpenFile(fileName.c_str(), KernelOpenBinary, KernelPermissionRead);
    if (handle < 0) {
        error =
            std::string("cannot open: ") + (errno != 0 ? std::strerror(errno) : "unknown reason");
        return false;
    }
    info = FileInfoRecord{};
    InfoRequest request{handle, &info};
    status = fltInfo(&request);
    KernelCloseFile(handle);
    status = withFileError(fileName, status);
    if (fileErrorOf(status) != 0) {
        error = loadFailureText(status, info);
        return false;
    }
    switch (status) {
    case StatusSuccess: return true;
    case StatusInvalidFormat: error = NoMagicText; break;
    case StatusReadFailed: error = ShortHeaderText; break;
    default: error = statusText(status); break;
    }
    return false;
}

bool checkRasterClaims(const FileInfoRecord &info, uint64_t fileSize, std::string &error) {
    auto rowBytes = bitmapRowBytes(info.bitsPerPixel, static_cast<uint64_t>(info.width));
    if (!rowBytes) {
        error = "depth " + std::to_string(info.bitsPerPixel) +
                " is not a depth raster files are stored in (1, 4, 8, 24, 32)";
        return false;
    }
    // Run-length coding packs at most 256 bytes into 3, so no file holds
    // more than 86 times its own size; a file cut short within that still
    // loads (its missing rows as the filter gives them).
    uint64_t pixelBytes = raster::evenLength(*rowBytes) * static_cast<uint64_t>(info.height);
    uint64_t room = 86 * fileSize + 65536;
    if (pixelBytes > room) {
        error = "the header claims " + std::to_string(info.width) + " x " +
                std::to_string(info.height) + " pixels at depth " +
                std::to_string(info.bitsPerPixel) + ", far more than the file's " +
                std::to_string(fileSize) + " bytes can hold";
        return false;
    }
    return true;
}

int32_t withFileError(const std::string &fileName, int32_t status) {
    int error = sunras_kernel::takeFileError(fileName.c_str());
    return error != 0 ? fileErrorStatus(error) : status;
}

std::string loadFailureText(int32_t status, const FileInfoRecord &info) {
    if (fileErrorOf(status) != 0) return "cannot read: " + statusText(status);
    if (status == StatusInvalidFormat && info.bitsPerPixel == 16)
        return "depth 16 is not a depth the filter reads (1, 4, 8, 24, 32)";
    return "cannot load: " + statusText(status);
}

int32_t streamRasterRows(const std::string &fileName, FileInfoRecord &info,
                         const RowHandler &handler) {
    auto rowBytes = bitmapRowBytes(info.bitsPerPixel, static_cast<uint64_t>(info.width));
    if (!rowBytes) return StatusInvalidFormat;
    // A bitmap without storage: the filter reads its height and depth and
    // sets its palette and marks; the rows go to the handler.
    BitmapDescriptor bitmap{};
    bitmap.width = info.width;
    bitmap.height = info.height;
    bitmap.bitsPerPixel = info.bitsPerPixel;
    bitmap.rowOrder = RowOrderTopDown;
    bitmap.colorOrder = ColorOrderBgr;
    StreamTarget target{&handler, static_cast<uint32_t>(*rowBytes), 0};
    LoadRequest request = loadRequest(fileName, info, bitmap, handOnRow, &target);
    int32_t status = withFileError(fileName, fltLoad(&request));
    if (status == StatusSuccess && target.nextRow != info.height) return StatusRowRefused;
    return status;
}

namespace {

// The inspecting load itself, the claims checked.
bool inspectRows(const std::string &fileName, const FileInfoRecord &probed, int32_t wholeRows,
                 RasterInspection &inspection, std::string &error) {
    inspection = RasterInspection{};
    FileInfoRecord info = probed;
    // The palette is installed before the first row; 32-bit files are read
    // to the end for their pad lanes, the others stop there.
    int32_t status = streamRasterRows(
        fileName, info, [&](const BitmapDescriptor &bitmap, const uint8_t *row, int32_t rowIndex) {
            if (rowIndex == 0) inspection.paletteEntries = bitmap.paletteEntryCount;
            if (bitmap.bitsPerPixel != 32) return StatusSeenEnough;
            if (rowIndex < wholeRows) inspection.pad.feed(row, static_cast<uint32_t>(bitmap.width));
            return int32_t{StatusSuccess};
        });
    if (status != StatusSuccess && status != StatusSeenEnough) {
        error = loadFailureText(status, info);
        return false;
    }
    return true;
}

}  // namespace

uint64_t bytesInMemory(const FileInfoRecord &info) {
    uint64_t rowBits =
        uint64_t{static_cast<uint32_t>(info.bitsPerPixel)} * static_cast<uint32_t>(info.width);
    return strideFor((rowBits + 7) / 8) * static_cast<uint32_t>(info.height);
}

bool inspectRasterFile(const std::string &fileName, uint64_t fileSize, const FileInfoRecord &info,
                       int32_t wholeRows, RasterInspection &inspection, std::string &error) {
    return checkRasterClaims(info, fileSize, error) &&
           inspectRows(fileName, info, wholeRows, inspection, error);
}

}  // namespace sunras
