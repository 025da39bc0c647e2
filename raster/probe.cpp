// fltInfo: recognise a raster file from its first 30 bytes and describe it.
//
// The probe reads bytes 0 to 29 from the start of the host's open file (the
// header up to the high half of the map length word), checks the magic,
// and fills the FileInfoRecord from width, height, depth and type. It does
// not judge the depth, type or map fields: the loader does that. On failure
// the record is left as it was.
#include <cstring>

#include "host/kernel.h"
#include "raster/filter.h"
#include "raster/format.h"

namespace raster {
namespace {

constexpr uint32_t ProbeBytes = 30;

const char *compressionName(uint32_t type) {
    switch (type) {
    case RasterTypeRunLength: return "Run Length";
    case RasterTypeTiff: return "Embedded TIFF";
    case RasterTypeIff: return "Embedded IFF";
    default: return "None";
    }
}

// Bytes the image takes in the host, each row padded to 4 bytes; the
// largest int32 when that does not fit.
int32_t hostImageSize(uint32_t depth, uint32_t width, uint32_t height) {
    uint32_t rowBits = depth * width + 31;  // below 2^32 for 16-bit factors
    uint64_t size = uint64_t{rowBits / 32 * 4} * height;
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

}  // namespace
}  // namespace raster

extern "C" int32_t fltInfo(InfoRequest *request) {
    using namespace raster;
    if (request == nullptr || request->fileInfo == nullptr) return StatusNullRequest;

    uint8_t header[ProbeBytes];
    // The move's result is not looked at: a handle that cannot be moved (a
    // pipe the host opened and has not read from) still reads from its
    // start, and a handle the kernel does not accept fails the read below.
    KernelSeekFile(request->fileHandle, 0, KernelSeekStart);
    if (KernelReadFile(request->fileHandle, header, ProbeBytes) != ProbeBytes) {
        return StatusReadFailed;
    }
    if (!startsWithRasterMagic(header, ProbeBytes)) return StatusInvalidFormat;

    uint32_t width = readHeaderField(header, HeaderWidthOffset);
    uint32_t height = readHeaderField(header, HeaderHeightOffset);
    uint32_t depth = readHeaderField(header, HeaderDepthOffset);
    uint32_t type = readHeaderField(header, HeaderTypeOffset);

    FileInfoRecord &info = *request->fileInfo;
    info.width = static_cast<int32_t>(width);
    info.height = static_cast<int32_t>(height);
    info.bitsPerPixel = static_cast<int32_t>(depth);
    info.formatId = RasterFormatId;
    info.imageSize = hostImageSize(depth, width, height);
    const char *name = compressionName(type);
    std::memcpy(info.compressionName, name, std::strlen(name) + 1);
    info.deepFlag = depth > 8 ? 1 : 0;
    return StatusSuccess;
}
