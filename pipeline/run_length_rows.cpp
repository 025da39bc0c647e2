// Run-length rows decoded as they are taken (run_length_rows.h).
#include "pipeline/run_length_rows.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "pipeline/bitmap.h"
#include "pipeline/descriptor.h"
#include "pipeline/host_status.h"
#include "raster/filter.h"
#include "raster/row_bytes.h"
#include "raster/run_length_walk.h"

namespace sunras {
namespace {

// The bitmap as the filter sets it before the first row.
struct Marks {
    BitmapDescriptor bitmap{};
};

// Called with the first row. The descriptor is copied whole, so it outlives the load, and
// StatusSeenEnough then stops the load; loadBitmapMarks looks for that code.
int32_t takeMarks(FileInfoRecord *, BitmapDescriptor *bitmap, uint8_t *, uint32_t, int32_t, int32_t,
                  void *userData) {
    auto *marks = static_cast<Marks *>(userData);
    if (marks == nullptr || bitmap == nullptr) return StatusRowRefused;
    marks->bitmap = *bitmap;
    return StatusSeenEnough;
}

}  // namespace

int32_t loadBitmapMarks(const std::string &fileName, FileInfoRecord &info,
                        BitmapDescriptor &bitmap) {
    Marks marks;
    marks.bitmap.width = info.width;
    marks.bitmap.height = 1;
    marks.bitmap.bitsPerPixel = info.bitsPerPixel;
    marks.bitmap.rowOrder = RowOrderTopDown;
    marks.bitmap.colorOrder = ColorOrderBgr;
    LoadRequest request{};
    request.fileName = fileName.c_str();
    request.bitmap = &marks.bitmap;
    request.lineCallback = takeMarks;
    request.userData = &marks;
    request.readBufferSize = LoadReadBufferSize;
    request.fileInfo = &info;
    const int32_t status = withFileError(fileName, fltLoad(&request));
    // The stop code takeMarks returns is the one good outcome. StatusSuccess would mean the load
    // ended without that stop, so it becomes StatusRowRefused, lest the caller use a bitmap that
    // was not taken.
    if (status != StatusSeenEnough) return status == StatusSuccess ? StatusRowRefused : status;
    bitmap = marks.bitmap;
    // The height of 1 served the load alone; RowFiller counts rows against this field, so it needs
    // the file's own height.
    bitmap.height = info.height;
    return StatusSuccess;
}

namespace {

// Rows filled from the decoded bytes as they come, each handed on once
// full.
struct RowFiller {
    const BitmapDescriptor &bitmap;
    const RowHandler &handler;
    std::vector<uint8_t> row;
    size_t filled = 0;
    int32_t next = 0;
    int32_t status = StatusSuccess;

    bool done() const { return status != StatusSuccess || next >= bitmap.height; }

    // The buffer is reused without clearing: a row is handed on only when full, so each byte of
    // the next one is overwritten first. A status other than success from the handler makes done()
    // true.
    void handOn() {
        filled = 0;
        status = handler(bitmap, row.data(), next++);
    }
    // Places count copies of value (plain == nullptr) or count plain bytes.
    void place(const uint8_t *plain, uint64_t count, uint8_t value) {
        // A piece may cross rows: with 10-byte rows and 7 bytes filled, a run of 8 completes the
        // row with 3 and starts the next with 5. What is left after the last row, or after the
        // handler stops, is dropped.
        while (count > 0 && !done()) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(count, row.size() - filled));
            if (plain != nullptr) {
                std::memcpy(row.data() + filled, plain, take);
                plain += take;
            } else {
                std::memset(row.data() + filled, value, take);
            }
            filled += take;
            count -= take;
            if (filled == row.size()) handOn();
        }
    }
};

}  // namespace

int32_t streamRunLengthRows(const std::string &fileName, const InputBytes &input, uint64_t fileSize,
                            const RasterHeaderFields &header, FileInfoRecord &info,
                            const RowHandler &handler) {
    auto rowBytes = bitmapRowBytes(info.bitsPerPixel, static_cast<uint64_t>(info.width));
    if (!rowBytes) return StatusInvalidFormat;
    BitmapDescriptor bitmap{};
    if (int32_t status = loadBitmapMarks(fileName, info, bitmap); status != StatusSuccess)
        return status;
    try {
        // The decoded bytes are cut into rows by this buffer's length alone, so it takes what
        // evenLength gives, not the bare row bytes; another length would shift every later row.
        RowFiller rows{bitmap, handler,
                       std::vector<uint8_t>(static_cast<size_t>(raster::evenLength(*rowBytes)))};
        const uint64_t start = pixelDataStart(header);
        // A file that ends before its pixel data gives length 0 instead of a wrapped unsigned
        // difference, and no block is read.
        const uint64_t streamLength = fileSize > start ? fileSize - start : 0;
        // The walk lives outside the read loop, since it carries an element cut by one block's end
        // into the next block.
        raster::RunLengthWalk walk;
        raster::RunLengthPiece piece;
        std::vector<uint8_t> block(size_t{1} << 16);
        uint64_t taken = 0;
        while (taken < streamLength && !rows.done()) {
            const size_t want =
                static_cast<size_t>(std::min<uint64_t>(block.size(), streamLength - taken));
            const ssize_t got = readAt(input, block.data(), want, start + taken);
            if (got < 0) return fileErrorStatus(errno);
            if (got == 0) break;  // the file shrank while it was read
            taken += static_cast<uint64_t>(got);
            const uint8_t *at = block.data();
            const uint8_t *end = at + got;
            while (!rows.done() && raster::nextRunLengthPiece(walk, at, end, piece))
                rows.place(piece.plain, piece.count, piece.value);
        }
        // An element cut short by the end of the file is finished as the
        // loader finishes it; the rows the stream does not reach are zero.
        if (!rows.done() && raster::finishRunLength(walk, piece))
            rows.place(piece.plain, piece.count, piece.value);
        while (!rows.done()) rows.place(nullptr, rows.row.size() - rows.filled, 0);
        // Success once all rows are out, or the handler's own code, which ended the loops above
        // early.
        return rows.status;
    } catch (const std::bad_alloc &) {
        return StatusNoMemory;
    }
}

}  // namespace sunras
