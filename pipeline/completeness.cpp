// Measuring a raster file's pixel data (completeness.h).
#include "pipeline/completeness.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pipeline/bitmap.h"
#include "pipeline/descriptor.h"
#include "pipeline/raster_header.h"
#include "raster/format.h"
#include "raster/run_length_walk.h"

namespace sunras {
namespace {

// The decoded length of a run-length stream, walked element by element
// (raster/run_length_walk.h) without placing anything, up to `enough`
// decoded bytes. A last element cut short by the end of the file is
// finished as the loader finishes it.
struct StreamCount {
    uint64_t decoded = 0;   // bytes the stream places, or `enough` once it reaches that
    uint64_t consumed = 0;  // stream bytes up to the element that reached `enough`
};

std::optional<StreamCount> countRunLength(const InputBytes &input, uint64_t start,
                                          uint64_t streamLength, uint64_t enough) {
    raster::RunLengthWalk walk;
    raster::RunLengthPiece piece;
    StreamCount count;
    if (enough == 0) return count;  // no rows: every stream byte is behind them
    uint64_t offset = 0;            // stream bytes taken
    std::vector<uint8_t> buffer(size_t{1} << 18);
    uint8_t *const block = buffer.data();
    while (offset < streamLength) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), streamLength - offset));
        ssize_t got = readAt(input, block, want, start + offset);
        if (got < 0) return std::nullopt;
        if (got == 0) break;  // the file shrank while it was read
        const uint8_t *at = block;
        const uint8_t *end = block + got;
        while (raster::nextRunLengthPiece(walk, at, end, piece)) {
            if (count.decoded + piece.count >= enough) {
                // Of a plain stretch, only the bytes needed.
                if (!piece.isRun()) at = piece.plain + (enough - count.decoded);
                count.decoded = enough;
                count.consumed = offset + static_cast<uint64_t>(at - block);
                return count;
            }
            count.decoded += piece.count;
        }
        offset += static_cast<uint64_t>(got);
    }
    if (raster::finishRunLength(walk, piece)) count.decoded += piece.count;
    count.decoded = std::min(count.decoded, enough);
    count.consumed = streamLength;
    return count;
}

// The header's facts, where the pixel data starts and the length of its
// rows.
bool extentOfHeader(const RasterHeaderFields &header, PixelDataExtent &extent, std::string &error) {
    extent.width = static_cast<int32_t>(header.width);
    extent.height = static_cast<int32_t>(header.height);
    extent.depth = static_cast<int32_t>(header.depth);
    extent.type = header.type;
    extent.dataStart = pixelDataStart(header);
    const bool runLength = extent.type == raster::RasterTypeRunLength;
    const auto width = static_cast<uint64_t>(extent.width);
    const auto height = static_cast<uint64_t>(extent.height);
    // The line length the loader takes, which finds the file's end through
    // the kernel's 32-bit seek; and the one the file's true size gives.
    const bool endSeekable = extent.fileSize <= raster::LargestSeekableEnd;
    std::optional<uint64_t> loaded = raster::loaderLineLength(
        extent.depth, width, height, runLength, extent.dataStart,
        endSeekable ? std::optional<uint64_t>(extent.fileSize) : std::nullopt);
    std::optional<uint64_t> stored = raster::loaderLineLength(
        extent.depth, width, height, runLength, extent.dataStart, extent.fileSize);
    if (!loaded || !stored) {
        error = "depth " + std::to_string(extent.depth) +
                " is not a depth raster files are stored in (1, 4, 8, 24, 32)";
        return false;
    }
    // Past 2 GiB a file whose rows carry no fill byte is measured as it is
    // stored (it is complete), and said to be read with fill bytes.
    extent.lineLength = *stored;
    extent.rowsMisread = *loaded != *stored;
    extent.expectedBytes = static_cast<uint64_t>(extent.height) * extent.lineLength;
    return true;
}

// The pixel data the file holds, the bytes behind it, and the row it ends in.
bool measurePresent(const InputBytes &input, PixelDataExtent &extent, std::string &error,
                    int *systemError) {
    uint64_t held = extent.fileSize > extent.dataStart ? extent.fileSize - extent.dataStart : 0;
    if (extent.type == raster::RasterTypeRunLength) {
        std::optional<StreamCount> count =
            countRunLength(input, extent.dataStart, held, extent.expectedBytes);
        if (!count) {
            const int failed = errno;
            if (systemError != nullptr) *systemError = failed;
            error = std::string("cannot read: ") + std::strerror(failed);
            return false;
        }
        extent.presentBytes = count->decoded;
        extent.trailingBytes = held - std::min(held, count->consumed);
    } else {
        extent.presentBytes = std::min(held, extent.expectedBytes);
        extent.trailingBytes = held - extent.presentBytes;
    }
    if (extent.complete()) {
        extent.endRow = extent.height;
    } else {
        extent.trailingBytes = 0;
        uint64_t rows = (extent.presentBytes + extent.lineLength - 1) / extent.lineLength;
        extent.endRow = static_cast<int32_t>(rows);
    }
    return true;
}

}  // namespace

bool measurePixelData(const InputBytes &input, uint64_t fileSize, const RasterHeaderFields &header,
                      PixelDataExtent &extent, std::string &error, int *systemError) {
    extent = PixelDataExtent{};
    extent.fileSize = fileSize;
    return extentOfHeader(header, extent, error) &&
           measurePresent(input, extent, error, systemError);
}

bool measurePixelData(const std::string &fileName, PixelDataExtent &extent, std::string &error) {
    extent = PixelDataExtent{};
    Descriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "cannot measure its pixel data: not a regular file";
        return false;
    }
    RasterHeaderFields header;
    if (!readRasterHeader({file.get()}, header, error)) return false;
    return measurePixelData({file.get()}, static_cast<uint64_t>(status.st_size), header, extent,
                            error);
}

std::string describeEmptyPicture(const PixelDataExtent &extent) {
    return "the header says " + std::to_string(extent.width) + " x " +
           std::to_string(extent.height) + " pixels: a picture has at least one row and one column";
}

std::string describeIncomplete(const PixelDataExtent &extent) {
    return "pixel data ends in row " + std::to_string(extent.endRow) + " of " +
           std::to_string(extent.height) + ", " + std::to_string(extent.missingBytes()) +
           " bytes missing";
}

bool isComplete(const PixelDataExtent &extent) {
    return extent.width > 0 && extent.height > 0 && extent.complete();
}

std::string completenessWords(const PixelDataExtent &extent) {
    if (extent.width == 0 || extent.height == 0) return describeEmptyPicture(extent);
    if (!extent.complete()) return describeIncomplete(extent);
    if (extent.trailingBytes > 0)
        return std::to_string(extent.trailingBytes) + " bytes after the pixel data";
    return "complete";
}

bool rowsCarryFillByte(const PixelDataExtent &extent) {
    std::optional<uint64_t> bytes =
        bitmapRowBytes(extent.depth, static_cast<uint64_t>(extent.width));
    return bytes && extent.lineLength > *bytes;
}

}  // namespace sunras
