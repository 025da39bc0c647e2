// Probing and loading raster files through fltInfo and fltLoad.
#include "raster_file.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "host/kernel.h"
#include "line_callback.h"
#include "raster/filter.h"
#include "raster/row_bytes.h"
#include "status_text.h"

namespace sunras {

bool probeRasterFile(const std::string &fileName, FileInfoRecord &info, std::string &error) {
    struct stat fileStatus {};
    if (::stat(fileName.c_str(), &fileStatus) == 0 && S_ISDIR(fileStatus.st_mode)) {
        error = "is a folder, not a file";
        return false;
    }
    errno = 0;
    int32_t handle = KernelOpenFile(fileName.c_str(), KernelOpenBinary, KernelPermissionRead);
    if (handle < 0) {
        error = std::string("cannot open: ") + (errno != 0 ? std::strerror(errno) : "unknown reason");
        return false;
    }
    info = FileInfoRecord{};
    InfoRequest request{handle, &info};
    int32_t status = fltInfo(&request);
    KernelCloseFile(handle);
    switch (status) {
    case StatusSuccess: return true;
    case StatusInvalidFormat: error = "not a raster file (no raster magic)"; break;
    case StatusReadFailed: error = "not a raster file (shorter than a raster header)"; break;
    default: error = statusText(status); break;
    }
    return false;
}

bool loadRasterFile(const std::string &fileName, FileInfoRecord &info, HostBitmap &bitmap,
                    std::string &error) {
    if (!probeRasterFile(fileName, info, error)) return false;
    auto rowBytes = bitmapRowBytes(info.bitsPerPixel, static_cast<uint64_t>(info.width));
    if (!rowBytes) {
        error = "depth " + std::to_string(info.bitsPerPixel) +
                " is not a depth raster files are stored in (1, 4, 8, 24, 32)";
        return false;
    }
    // A header may claim far more pixels than its file can hold (a few
    // bytes claiming 65535 x 65535 at 32 bits): refuse before making a
    // bitmap of that size. Run-length coding packs at most 256 bytes into
    // 3, so no file holds more than 86 times its own size; a file cut short
    // within that still loads (its missing rows as the filter gives them).
    struct stat fileStatus {};
    if (::stat(fileName.c_str(), &fileStatus) == 0) {
        uint64_t pixelBytes = raster::evenLength(*rowBytes) * static_cast<uint64_t>(info.height);
        uint64_t room = 86 * static_cast<uint64_t>(fileStatus.st_size) + 65536;
        if (pixelBytes > room) {
            error = "the header claims " + std::to_string(info.width) + " x " +
                    std::to_string(info.height) + " pixels at depth " +
                    std::to_string(info.bitsPerPixel) + ", far more than the file's " +
                    std::to_string(fileStatus.st_size) + " bytes can hold";
            return false;
        }
    }
    if (!createBitmap(bitmap, info.width, info.height, info.bitsPerPixel, error)) return false;

    LoadTarget target{static_cast<uint32_t>(*rowBytes), 0};
    LoadRequest request{};
    request.fileName = fileName.c_str();
    request.bitmap = &bitmap.descriptor;
    request.lineCallback = storeLoadedRow;
    request.userData = &target;
    request.readBufferSize = LoadReadBufferSize;
    request.fileInfo = &info;
    int32_t status = fltLoad(&request);
    if (status != StatusSuccess) {
        if (status == StatusInvalidFormat && info.bitsPerPixel == 16)
            error = "depth 16 is not a depth the filter reads (1, 4, 8, 24, 32)";
        else
            error = "cannot load: " + statusText(status);
        return false;
    }
    if (target.rowsStored != info.height) {
        error = "the filter delivered " + std::to_string(target.rowsStored) + " of " +
                std::to_string(info.height) + " rows";
        return false;
    }
    return true;
}

}  // namespace sunras
