// embed_cpp17: a host in C++17 that embeds the filter. For each raster file
// named on the command line it probes the file (fltInfo), creates a bitmap
// from the FileInfoRecord, loads the rows into it (fltLoad, with a line
// callback that stores each row), and prints what it found and how many rows
// arrived. Exit status 1 when any file could not be probed or loaded.
//
// The host owns the requests, the FileInfoRecord, the bitmap and its pixels
// (a std::vector here); the filter holds its own file handle and buffers only
// while fltLoad runs.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "host/kernel.h"
#include "raster/filter.h"

namespace {

// A file opened through the kernel, closed when the owner goes.
class KernelHandle {
public:
    explicit KernelHandle(const char *fileName)
        : handle_(KernelOpenFile(fileName, KernelOpenBinary | KernelOpenReadOnly,
                                 KernelPermissionRead)) {}
    ~KernelHandle() {
        if (handle_ >= 0) KernelCloseFile(handle_);
    }
    KernelHandle(const KernelHandle &) = delete;
    KernelHandle &operator=(const KernelHandle &) = delete;

    bool isOpen() const { return handle_ >= 0; }
    std::int32_t get() const { return handle_; }

private:
    std::int32_t handle_;
};

// A bitmap of the host: the descriptor the filter sees, and its pixels.
struct Bitmap {
    BitmapDescriptor descriptor{};
    std::vector<std::uint8_t> pixels;
    std::size_t rowBytes = 0;  // bytes of one picture row, without padding
    std::int32_t rowsStored = 0;
    std::int32_t badCalls = 0;  // calls with a row index or flags out of order
};

const char *statusName(std::int32_t status) {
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

std::optional<FileInfoRecord> probe(const char *fileName, std::int32_t &status) {
    KernelHandle file(fileName);
    if (!file.isOpen()) {
        status = StatusOpenFailed;
        return std::nullopt;
    }
    FileInfoRecord info{};
    InfoRequest request{file.get(), &info};
    status = fltInfo(&request);
    if (status != StatusSuccess) return std::nullopt;
    return info;
}

// A bitmap of the record's size and depth, rows padded to 4 bytes as the
// record's imageSize counts them; nothing when it cannot be held.
std::optional<Bitmap> createBitmap(const FileInfoRecord &info) {
    if (info.width < 0 || info.height < 0 || info.bitsPerPixel < 0) return std::nullopt;
    std::uint64_t bits = std::uint64_t{static_cast<std::uint32_t>(info.bitsPerPixel)} *
                         static_cast<std::uint32_t>(info.width);
    std::uint64_t stride = (bits + 31) / 32 * 4;
    std::uint64_t total = stride * static_cast<std::uint32_t>(info.height);
    if (stride > INT32_MAX || total > SIZE_MAX) return std::nullopt;

    Bitmap bitmap;
    bitmap.pixels.resize(static_cast<std::size_t>(total));
    bitmap.rowBytes = static_cast<std::size_t>((bits + 7) / 8);
    BitmapDescriptor &descriptor = bitmap.descriptor;
    descriptor.width = info.width;
    descriptor.height = info.height;
    descriptor.bitsPerPixel = info.bitsPerPixel;
    descriptor.rowStride = static_cast<std::int32_t>(stride);
    return bitmap;
}

// The line callback: stores one delivered row in the bitmap.
std::int32_t storeRow(FileInfoRecord *, BitmapDescriptor *descriptor, std::uint8_t *row,
                      std::uint32_t flags, std::int32_t rowIndex, std::int32_t rowCount,
                      void *userData) {
    auto &bitmap = *static_cast<Bitmap *>(userData);
    if (rowIndex < 0 || rowIndex >= descriptor->height || rowCount != 1) return 0;
    std::uint32_t expected = 1u | 2u;
    if (rowIndex == 0) expected |= LineFlagFirstRow;
    if (rowIndex == descriptor->height - 1) expected |= LineFlagLastRow;
    if (flags != expected || rowIndex != bitmap.rowsStored) ++bitmap.badCalls;

    std::int32_t storedRow =
        descriptor->rowOrder == RowOrderBottomUp ? descriptor->height - 1 - rowIndex : rowIndex;
    std::memcpy(descriptor->pixels + static_cast<std::size_t>(storedRow) *
                                         static_cast<std::size_t>(descriptor->rowStride),
                row, bitmap.rowBytes);
    ++bitmap.rowsStored;
    return StatusSuccess;
}

bool embedFile(const char *fileName) {
    std::int32_t status = StatusSuccess;
    std::optional<FileInfoRecord> info = probe(fileName, status);
    if (!info) {
        std::fprintf(stderr, "%s: %s (%d)\n", fileName, statusName(status), int{status});
        return false;
    }
    std::optional<Bitmap> bitmap = createBitmap(*info);
    if (!bitmap) {
        std::fprintf(stderr, "%s: %d x %d at %d bits does not fit in memory\n", fileName,
                     int{info->width}, int{info->height}, int{info->bitsPerPixel});
        return false;
    }
    bitmap->descriptor.pixels = bitmap->pixels.data();

    LoadRequest load{fileName, &bitmap->descriptor, storeRow, &*bitmap, 4096, &*info};
    status = fltLoad(&load);
    if (status != StatusSuccess) {
        std::fprintf(stderr, "%s: load: %s (%d)\n", fileName, statusName(status), int{status});
        return false;
    }
    if (bitmap->rowsStored != info->height || bitmap->badCalls != 0) {
        std::fprintf(stderr, "%s: load: %d of %d rows, %d out of order\n", fileName,
                     int{bitmap->rowsStored}, int{info->height}, int{bitmap->badCalls});
        return false;
    }
    std::printf(
        "%s: %d x %d, %d bits per pixel, compression %s, %d bytes in memory, "
        "%d rows loaded, %d palette entries\n",
        fileName, int{info->width}, int{info->height}, int{info->bitsPerPixel},
        info->compressionName, int{info->imageSize}, int{bitmap->rowsStored},
        int{bitmap->descriptor.paletteEntryCount});
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.ras...\n", argv[0]);
        return 2;
    }
    int failures = 0;
    for (int i = 1; i < argc; ++i)
        if (!embedFile(argv[i])) ++failures;
    return failures == 0 ? 0 : 1;
}
