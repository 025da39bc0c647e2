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
#include "pipeline/run_length_count.h"
#include "raster/format.h"
#include "raster/run_length_walk.h"

namespace sunras {
namespace {

// The stream's bytes at stream offset taken (block[0, got)): whole
// elements counted in bulk, an element the block's end cuts, and the rest
// of one the last block cut, walked a byte at a time, until `enough`
// decoded bytes.
void countBlock(StreamCount &count, const uint8_t *block, size_t got, uint64_t enough) {
    raster::RunLengthPiece piece;
    const uint8_t *at = block;
    const uint8_t *end = block + got;
    auto reach = [&](const uint8_t *stop) {
        count.decoded = enough;
        count.consumed = count.taken + static_cast<uint64_t>(stop - block);
        count.reached = true;
    };
    for (;;) {
        if (!count.walk.insideElement()) {
            at = countRunLengthElements(at, end, count.decoded, enough);
            if (count.decoded >= enough) return reach(at);
        }
        if (!raster::nextRunLengthPiece(count.walk, at, end, piece)) break;
        if (count.decoded + piece.count >= enough) {
            // Of a plain stretch, only the bytes needed.
            return reach(piece.isRun() ? at : piece.plain + (enough - count.decoded));
        }
        count.decoded += piece.count;
    }
    count.taken += got;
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

// The stream from where the count stands to the end of the file, read
// from fd; false when a read fails.
bool countRest(const InputBytes &input, const PixelDataExtent &extent, StreamCount &count) {
    const uint64_t streamLength = extent.fileSize - std::min(extent.fileSize, extent.dataStart);
    if (count.reached) return true;
    if (input.held != nullptr) {
        // Bytes in memory are counted where they are.
        const uint64_t end = std::min(input.size, extent.fileSize);
        const uint64_t from = extent.dataStart + count.taken;
        if (from < end)
            countBlock(count, input.held + from, static_cast<size_t>(end - from),
                       extent.expectedBytes);
        if (count.reached) return true;
    }
    std::vector<uint8_t> buffer(size_t{1} << 18);
    while (count.taken < streamLength) {
        size_t want =
            static_cast<size_t>(std::min<uint64_t>(buffer.size(), streamLength - count.taken));
        ssize_t got = readAt(input, buffer.data(), want, extent.dataStart + count.taken);
        if (got < 0) return false;
        if (got == 0) break;  // the file shrank while it was read
        countBlock(count, buffer.data(), static_cast<size_t>(got), extent.expectedBytes);
        if (count.reached) return true;
    }
    // A last element cut short by the end of the file is finished as the
    // loader finishes it.
    raster::RunLengthPiece piece;
    if (raster::finishRunLength(count.walk, piece)) count.decoded += piece.count;
    count.decoded = std::min(count.decoded, extent.expectedBytes);
    count.consumed = streamLength;
    return true;
}

// The pixel data the file holds, the bytes behind it, and the row it ends
// in; a run-length stream counted on from count.
bool measurePresent(const InputBytes &input, PixelDataExtent &extent, StreamCount &count,
                    std::string &error, int *systemError) {
    uint64_t held = extent.fileSize > extent.dataStart ? extent.fileSize - extent.dataStart : 0;
    if (extent.type == raster::RasterTypeRunLength) {
        if (!countRest(input, extent, count)) {
            const int failed = errno;
            if (systemError != nullptr) *systemError = failed;
            error = std::string("cannot read: ") + std::strerror(failed);
            return false;
        }
        extent.presentBytes = count.decoded;
        extent.trailingBytes = held - std::min(held, count.consumed);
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

bool ExtentMeasure::start(uint64_t fileSize, const RasterHeaderFields &header, std::string &error) {
    extent_ = PixelDataExtent{};
    extent_.fileSize = fileSize;
    count_ = StreamCount{};
    started_ = extentOfHeader(header, extent_, error);
    // No rows: every stream byte is behind them.
    if (started_ && extent_.expectedBytes == 0) count_.reached = true;
    return started_;
}

void ExtentMeasure::feed(uint64_t offset, const uint8_t *bytes, size_t count) {
    if (!started_ || count_.reached || extent_.type != raster::RasterTypeRunLength) return;
    // Only bytes that go on where the stream stands, and lie inside the
    // file's size as it was measured.
    const uint64_t next = extent_.dataStart + count_.taken;
    if (offset > next || offset + count <= next || next >= extent_.fileSize) return;
    const auto skip = static_cast<size_t>(next - offset);
    const auto take =
        static_cast<size_t>(std::min<uint64_t>(count - skip, extent_.fileSize - next));
    countBlock(count_, bytes + skip, take, extent_.expectedBytes);
}

bool ExtentMeasure::finish(const InputBytes &input, PixelDataExtent &extent, std::string &error,
                           int *systemError) {
    if (!started_) return false;
    if (!measurePresent(input, extent_, count_, error, systemError)) return false;
    extent = extent_;
    return true;
}

bool measurePixelData(const InputBytes &input, uint64_t fileSize, const RasterHeaderFields &header,
                      PixelDataExtent &extent, std::string &error, int *systemError) {
    extent = PixelDataExtent{};
    ExtentMeasure measure;
    return measure.start(fileSize, header, error) &&
           measure.finish(input, extent, error, systemError);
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
