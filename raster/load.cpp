// fltLoad: read a probed raster file into the host's bitmap, row by row,
// through the request's line callback.
//
// The loader opens the file by name and reads the header's type, map type
// and map length (format.h); width, height and depth come from the
// FileInfoRecord that fltInfo filled.
// Then, in this order:
//
//   color map     read (type 1) or passed over (type 2); the file then
//                 stands at the pixel data (color_map.h)
//   line length   L = the row bytes of the depth; rounded up to even for
//                 type 2, and for other types unless the rows fill the rest
//                 of the file exactly without fill bytes
//   palette       installed in the bitmap
//   marks         row order top-down; color order RGB for type 3, else BGR
//   read buffer   blocks of the host's read buffer size (read_buffer.h)
//   type 2        the whole run-length stream, to the end of the file (or
//                 until the buffer is full where the end cannot be told),
//                 decoded into (bitmap height + 1) * L bytes
//   rows          one row buffer of L bytes, handed to the callback for
//                 each row of the file information's height, top row first
//
// Rows are handed over byte for byte as the file stores them, fill byte
// included. Bytes of a row that lie beyond the end of the file, or beyond
// the decoded data, are handed over as zero. Every exit releases what the
// load holds through the kernel owners (the decoded buffer, the row buffer,
// the read buffer, then the file); what was written to the bitmap stays.
#include <algorithm>
#include <cstring>
#include <optional>

#include "host/kernel.h"
#include "raster/color_map.h"
#include "raster/filter.h"
#include "raster/format.h"
#include "raster/kernel_owner.h"
#include "raster/read_buffer.h"
#include "raster/run_length.h"

namespace raster {
namespace {

// The header words the loader reads: type, map type and map length, file
// bytes 22 to 31.
constexpr int32_t HeaderFieldsOffset = 22;
constexpr uint32_t HeaderFieldsSize = 10;

constexpr uint32_t LoadOpenFlags = KernelOpenBinary | KernelOpenReadOnly;
constexpr uint32_t LoadPermission = KernelPermissionRead;
constexpr uint32_t DefaultReadBufferSize = 32768;

constexpr uint32_t FlagsEveryRow = 1 | 2;

struct HeaderFields {
    uint32_t type;
    uint32_t mapType;
    uint32_t mapLength;
};

// The pointers a load follows besides the file information, which has a
// status of its own (host/records.h).
bool hasEveryPointer(const LoadRequest &request) {
    return request.fileName != nullptr && request.bitmap != nullptr &&
           request.lineCallback != nullptr;
}

// Type, map type and map length from the 10 bytes at offset 22.
std::optional<HeaderFields> readHeaderFields(int32_t handle) {
    uint8_t bytes[HeaderFieldsSize];
    // A failed move (the file was opened by name and can be moved) gives
    // the read bytes of another place, which the loader takes as it takes
    // any damaged header: every size that follows from them is checked.
    KernelSeekFile(handle, HeaderFieldsOffset, KernelSeekStart);
    if (KernelReadFile(handle, bytes, HeaderFieldsSize) != HeaderFieldsSize) return std::nullopt;
    // bytes[0] is file byte 22: the low half of each word at offset 20, 24, 28.
    return HeaderFields{readBigEndian16(bytes), readBigEndian16(bytes + 4),
                        readBigEndian16(bytes + 8)};
}

// The line length L (row_bytes.h): the file's end as the kernel's seek
// tells it, -1 past a 32-bit position, is no exact fit. Leaves the file at
// the data start. The return move is not checked: a file left elsewhere
// yields other bytes, or zeros past its end, never bytes outside the
// loader's buffers. Nothing for a depth without a row layout.
std::optional<uint64_t> lineLength(int32_t handle, const FileInfoRecord &info, bool runLength) {
    // Run-length rows always carry their fill byte: no end to look for.
    int32_t dataStart = 0;
    std::optional<uint64_t> fileEnd;
    if (!runLength) {
        dataStart = KernelSeekFile(handle, 0, KernelSeekCurrent);
        int32_t end = KernelSeekFile(handle, 0, KernelSeekEnd);
        KernelSeekFile(handle, dataStart, KernelSeekStart);
        if (dataStart >= 0 && end >= 0) fileEnd = static_cast<uint64_t>(end);
    }
    return loaderLineLength(info.bitsPerPixel, static_cast<uint64_t>(info.width),
                            static_cast<uint64_t>(info.height), runLength,
                            static_cast<uint64_t>(std::max(dataStart, 0)), fileEnd);
}

// The stream length of a run-length file: from the data start to the end
// of the file, nothing when that is no byte at all. A file whose end the
// kernel's seek cannot tell (fileSize -1: it lies past what a 32-bit
// position reaches) still holds its stream: it is taken to run until the
// decoded buffer is full, and what lies past the end of the file reads as
// zero as it does for any file cut short.
std::optional<uint32_t> runLengthStreamLength(int32_t fileSize, int32_t dataStart) {
    if (fileSize < 0) return UINT32_MAX;
    int64_t length = int64_t{fileSize} - int64_t{dataStart};
    if (length <= 0) return std::nullopt;
    return static_cast<uint32_t>(length);
}

uint32_t rowFlags(int32_t rowIndex, const BitmapDescriptor *bitmap) {
    uint32_t flags = FlagsEveryRow;
    if (rowIndex == 0) flags |= LineFlagFirstRow;
    if (int64_t{rowIndex} == int64_t{bitmap->height} - 1) flags |= LineFlagLastRow;
    return flags;
}

// Copies row rowIndex of the decoded buffer into row; what lies past the
// buffer is zero.
void cutDecodedRow(const uint8_t *decoded, uint32_t decodedSize, uint32_t lineLength,
                   int32_t rowIndex, uint8_t *row) {
    uint64_t start = uint64_t{static_cast<uint32_t>(rowIndex)} * lineLength;
    uint32_t present = 0;
    if (start < decodedSize) {
        present = static_cast<uint32_t>(std::min<uint64_t>(decodedSize - start, lineLength));
    }
    if (present != 0) std::memcpy(row, decoded + start, present);
    std::memset(row + present, 0, lineLength - present);
}

// Hands over the rows; the callback's result when it is not StatusSuccess.
int32_t deliverRows(LoadRequest &request, uint32_t lineLength, uint8_t *row, ReadBuffer &reader,
                    const uint8_t *decoded, uint32_t decodedSize) {
    FileInfoRecord *info = request.fileInfo;
    for (int32_t r = 0; r < info->height; ++r) {
        if (decoded != nullptr) {
            cutDecodedRow(decoded, decodedSize, lineLength, r, row);
        } else {
            takeBytes(reader, row, lineLength);
        }
        int32_t result = request.lineCallback(info, request.bitmap, row,
                                              rowFlags(r, request.bitmap), r, 1, request.userData);
        if (result != StatusSuccess) return result;
    }
    return StatusSuccess;
}

int32_t load(LoadRequest &request) {
    const FileInfoRecord &info = *request.fileInfo;
    BitmapDescriptor *bitmap = request.bitmap;
    // The decoded buffer is sized from the bitmap's height as the call found it.
    const int32_t bitmapHeight = bitmap->height;

    KernelFile file(request.fileName, LoadOpenFlags, LoadPermission);
    if (!file.isOpen()) return StatusOpenFailed;
    const int32_t handle = file.handle();

    // -1 when the move fails or the end lies past a 32-bit position: see
    // runLengthStreamLength.
    const int32_t fileSize = KernelSeekFile(handle, 0, KernelSeekEnd);
    std::optional<HeaderFields> header = readHeaderFields(handle);
    if (!header) return StatusReadFailed;

    ColorMap map;
    int32_t mapStatus =
        readColorMap(handle, header->mapType, header->mapLength, info.bitsPerPixel, map);
    if (mapStatus != StatusSuccess) return mapStatus;

    const bool runLength = header->type == RasterTypeRunLength;
    std::optional<uint64_t> length = lineLength(handle, info, runLength);
    if (!length) return StatusInvalidFormat;

    installPalette(bitmap, map);
    bitmap->rowOrder = RowOrderTopDown;
    bitmap->colorOrder = header->type == RasterTypeRgbOrder ? ColorOrderRgb : ColorOrderBgr;

    // The owners are declared so that they release the decoded buffer, the
    // row buffer and the read buffer in this order, then close the file;
    // the blocks are allocated read buffer first, row buffer last. A size
    // that does not fit the kernel's 32 bits is a block the allocator
    // cannot grant.
    KernelBlock readBlock;
    KernelBlock rowBlock;
    KernelBlock decodedBlock;

    const uint32_t readBufferSize =
        request.readBufferSize != 0 ? request.readBufferSize : DefaultReadBufferSize;
    if (!readBlock.allocate(readBufferSize)) return StatusNoMemory;
    // Not checked: a failed move (-1) only lengthens the stream by a byte,
    // and the read buffer yields zeros past the end of the file.
    const int32_t dataStart = KernelSeekFile(handle, 0, KernelSeekCurrent);
    ReadBuffer reader = startReading(handle, readBlock.bytes(), readBufferSize);

    uint32_t decodedSize = 0;
    if (runLength) {
        std::optional<uint32_t> size =
            checkedSize(static_cast<uint64_t>(std::max(bitmapHeight, 0)) + 1, *length);
        if (!size || !decodedBlock.allocate(*size)) return StatusNoMemory;
        decodedSize = *size;
        uint32_t placed = 0;
        std::optional<uint32_t> streamLength = runLengthStreamLength(fileSize, dataStart);
        if (streamLength) {
            ByteSpanSource source = spanSource(reader);
            placed = decodeRunLength(source, *streamLength, decodedBlock.bytes(), decodedSize);
        }
        std::memset(decodedBlock.bytes() + placed, 0, decodedSize - placed);
    }

    std::optional<uint32_t> rowSize = checkedSize(1, *length);
    if (!rowSize || !rowBlock.allocate(*rowSize)) return StatusNoMemory;

    return deliverRows(request, *rowSize, rowBlock.bytes(), reader,
                       runLength ? decodedBlock.bytes() : nullptr, decodedSize);
}

}  // namespace
}  // namespace raster

extern "C" int32_t fltLoad(LoadRequest *request) {
    using namespace raster;
    if (request == nullptr || !hasEveryPointer(*request)) return StatusNullRequest;
    if (!isBitmapDepth(request->bitmap->bitsPerPixel)) return StatusBadBitDepth;
    const FileInfoRecord *info = request->fileInfo;
    if (info == nullptr || info->formatId != RasterFormatId) return StatusInvalidFormat;
    if (info->width < 0 || info->height < 0) return StatusInvalidFormat;
    return load(*request);
}
