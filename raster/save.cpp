// fltSave: write a host bitmap as a raster file, plain rows (type 1) or
// run-length encoded (type 2), at 1, 4, 8, 24 or 32 bits per pixel.
//
// The host's conversion services supply a converted view of the source
// bitmap at the requested depth; the saver converts nothing itself. In
// order:
//
//   1. refuse a request with a null pointer (StatusNullRequest) and a
//      depth outside 1, 4, 8, 24, 32 (StatusBadBitDepth) before any
//      service is called;
//   2. above depth 8 set FlagBgrOrder in the request's conversion flags:
//      deep pixels are stored blue, green, red;
//   3. prepareConversion; a result below 1 ends the save with it;
//   4. refuse a conversion that left the converted bitmap, the row buffer
//      or a needed palette block null (StatusNullRequest), and a converted
//      bitmap the header cannot describe (width or height outside
//      0..LargestSide, height other than the source's) with StatusInvalidFormat;
//   5. create the file (SaveOpenFlags, SavePermission; StatusCreateFailed
//      when that fails);
//   6. put the header and color map into the output buffer
//      (output_buffer.h);
//   7. take the rows through fetchConvertedRow, top of the picture first
//      (a bottom-up source from its last row index down to 0), each padded
//      to the even line length L;
//      type 1: stream them through the output buffer in full blocks, then
//              write what is left in one final write;
//      type 2: gather all rows in one image buffer, encode it as one
//              stream, then write the header and map, and the stream in
//              one piece.
//
// The header's length word counts the pixel data as format.h says;
// a run-length file's is put once its stream is encoded.
//
// Every exit after step 3 releases the buffers (in reverse order of
// allocation, the output buffer last), then closes the file, then releases
// the conversion: the owners below are declared in the opposite order.
// A file once created is never removed.
#include <cstring>

#include "host/kernel.h"
#include "raster/conversion.h"
#include "raster/filter.h"
#include "raster/format.h"
#include "raster/header_write.h"
#include "raster/kernel_owner.h"
#include "raster/output_buffer.h"
#include "raster/run_length.h"

namespace raster {
namespace {

// Untranslated, truncated, created when missing, read and write.
constexpr uint32_t SaveOpenFlags =
    KernelOpenBinary | KernelOpenTruncate | KernelOpenCreate | KernelOpenReadWrite;
constexpr uint32_t SavePermission = KernelPermissionWrite;

// The largest side, in the bitmaps' signed sizes.
constexpr auto LargestDimension = static_cast<int32_t>(LargestSide);

// The pointers of the request that a save follows or calls.
bool hasEveryPointer(const SaveRequest &request) {
    return request.fileName != nullptr && request.bitmap != nullptr &&
           request.prepareConversion != nullptr && request.releaseConversion != nullptr &&
           request.fetchConvertedRow != nullptr;
}

bool headerDescribes(const BitmapDescriptor &converted, const BitmapDescriptor &source) {
    return converted.width >= 0 && converted.width <= LargestDimension && converted.height >= 0 &&
           converted.height <= LargestDimension && converted.height == source.height;
}

// The source rows in file order: the top row of the picture first.
struct RowSequence {
    int32_t first;
    int32_t step;
    int32_t count;
};

RowSequence fileRowOrder(const BitmapDescriptor &source) {
    if (source.rowOrder == RowOrderBottomUp) return {source.height - 1, -1, source.height};
    return {0, 1, source.height};
}

// Type 1: each converted row goes through the output buffer behind the
// header; the buffer is written whenever it is full and once at the end.
int32_t writePlainRows(Conversion &conversion, OutputBuffer &output, int32_t handle,
                       uint32_t lineLength, RowSequence rows) {
    for (int32_t i = 0, index = rows.first; i < rows.count; ++i, index += rows.step) {
        int32_t fetched = conversion.fetchRow(index);
        if (fetched != StatusSuccess) return fetched;
        if (!appendOutput(output, handle, conversion.row(), lineLength)) {
            return StatusWriteFailed;
        }
    }
    return writeOutput(output, handle) ? StatusSuccess : StatusWriteFailed;
}

// Type 2: the converted rows are gathered into one image of count * L
// bytes and encoded as a single stream into a buffer of twice that size;
// then the header, which carries the stream's length, and the map are
// written, and the stream in one piece.
int32_t writeRunLengthImage(Conversion &conversion, OutputBuffer &output, int32_t handle,
                            uint32_t lineLength, RowSequence rows) {
    auto imageSize = checkedSize(lineLength, static_cast<uint64_t>(rows.count));
    auto encodedSize = imageSize ? checkedSize(*imageSize, 2) : std::nullopt;
    if (!encodedSize) return StatusNoMemory;
    KernelBlock encoded;
    KernelBlock image;
    if (!encoded.allocate(*encodedSize) || !image.allocate(*imageSize)) return StatusNoMemory;

    uint32_t gathered = 0;
    for (int32_t i = 0, index = rows.first; i < rows.count; ++i, index += rows.step) {
        int32_t fetched = conversion.fetchRow(index);
        if (fetched != StatusSuccess) return fetched;
        std::memcpy(image.bytes() + gathered, conversion.row(), lineLength);
        gathered += lineLength;
    }

    uint32_t encodedCount = encodeRunLength(image.bytes(), gathered, encoded.bytes());
    putHeaderLength(output.block.bytes(), encodedCount);
    if (!writeOutput(output, handle)) return StatusWriteFailed;
    return KernelWriteFile(handle, encoded.bytes(), encodedCount) == encodedCount
               ? StatusSuccess
               : StatusWriteFailed;
}

}  // namespace
}  // namespace raster

extern "C" int32_t fltSave(SaveRequest *request) {
    using namespace raster;
    if (request == nullptr || !hasEveryPointer(*request)) return StatusNullRequest;
    const int32_t depth = request->bitsPerPixel;
    if (!isFileDepth(depth)) return StatusBadBitDepth;
    if (isDeep(depth)) request->conversionFlags |= FlagBgrOrder;

    Conversion conversion(*request);
    // A result above 1 lets the save go on as 1 does.
    int32_t prepared = conversion.prepare();
    if (prepared < StatusSuccess) return prepared;
    if (!conversion.isComplete(depth)) return StatusNullRequest;
    const BitmapDescriptor &converted = conversion.converted();
    const BitmapDescriptor &source = *request->bitmap;
    if (!headerDescribes(converted, source)) return StatusInvalidFormat;

    KernelFile file(request->fileName, SaveOpenFlags, SavePermission);
    if (!file.isOpen()) return StatusCreateFailed;

    const uint32_t width = static_cast<uint32_t>(converted.width);
    const uint32_t height = static_cast<uint32_t>(converted.height);
    const uint32_t type =
        request->formatCode == RasterRleFormatId ? RasterTypeRunLength : RasterTypeStandard;
    // At most 4 * LargestSide rounded up to even: fits in 32 bits.
    const auto lineLength = static_cast<uint32_t>(evenLength(*rowBytes(depth, width)));

    OutputBuffer output;
    if (!output.block.allocate(OutputBufferSize)) return StatusNoMemory;
    // Plain rows: L bytes each; a run-length file gets its length once the
    // stream is encoded.
    const uint32_t plainLength = pixelDataLength(uint64_t{lineLength} * height);
    output.fill =
        putHeader(output.block.bytes(), {width, height, depth, type, plainLength,
                                         conversion.palette(), converted.paletteEntryCount});

    RowSequence rows = fileRowOrder(source);
    if (type == RasterTypeRunLength) {
        return writeRunLengthImage(conversion, output, file.handle(), lineLength, rows);
    }
    return writePlainRows(conversion, output, file.handle(), lineLength, rows);
}
