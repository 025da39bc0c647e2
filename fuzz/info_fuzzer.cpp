// fltInfo over any bytes: the status and every field of the record are
// checked against the header read here independently; a refused probe must
// leave the record as it was. The host's handle may stand anywhere before
// the probe, and the seek or the read may be made to fail.
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "raster/filter.h"
#include "support/test_kernel.h"

namespace {

using fuzzing::check;
using fuzzing::checkEqual;

uint32_t field(const std::vector<uint8_t> &file, size_t offset) {
    return uint32_t{file[offset + 2]} << 8 | file[offset + 3];
}

const char *expectedName(uint32_t type) {
    switch (type) {
    case 2: return "Run Length";
    case 4: return "Embedded TIFF";
    case 5: return "Embedded IFF";
    default: return "None";
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::FuzzInput input(data, size);
    uint8_t fault = input.takeByte() % 4;  // 0 none, 1 read fails, 2 read short, 3 seek fails
    uint8_t shortBy = static_cast<uint8_t>(input.takeByte() % 31 + 1);
    int32_t startAt = fault == 3 ? 0 : input.takeByte() % 40;
    std::vector<uint8_t> file = input.rest();

    testkernel::reset();
    testkernel::setCallLog(false);
    testkernel::putFile("probe.ras", file);
    int32_t handle = testkernel::openForHost("probe.ras");
    KernelSeekFile(handle, startAt, KernelSeekStart);
    testkernel::clearCalls();  // the counts of faults start with the probe
    if (fault == 1) testkernel::addFault({testkernel::Call::Read, 1});
    if (fault == 2) {
        testkernel::addFault({testkernel::Call::Read, 1, testkernel::FaultKind::Short, shortBy});
    }
    if (fault == 3) testkernel::addFault({testkernel::Call::Seek, 1});

    FileInfoRecord info;
    std::memset(&info, 0x5A, sizeof info);
    FileInfoRecord marker = info;
    InfoRequest request{handle, &info};
    int32_t status = fltInfo(&request);

    checkEqual(static_cast<long long>(testkernel::openHandles()), 1, "host handle still open");
    checkEqual(static_cast<long long>(testkernel::liveBlocks()), 0, "blocks left");
    check(testkernel::misuse().empty(), "kernel misuse");

    bool readsThirty = file.size() >= 30 && fault != 1 && fault != 2;
    if (!readsThirty) {
        checkEqual(status, StatusReadFailed, "status of a short read");
    } else if (file[0] != 0x59 || file[1] != 0xA6 || file[2] != 0x6A || file[3] != 0x95) {
        checkEqual(status, StatusInvalidFormat, "status without the magic");
    } else {
        checkEqual(status, StatusSuccess, "status of a raster file");
    }
    if (status != StatusSuccess) {
        check(std::memcmp(&info, &marker, sizeof info) == 0, "refused probe left the record");
        return 0;
    }

    uint32_t width = field(file, 4), height = field(file, 8), depth = field(file, 12);
    checkEqual(info.formatId, RasterFormatId, "format id");
    checkEqual(info.width, width, "width");
    checkEqual(info.height, height, "height");
    checkEqual(info.bitsPerPixel, depth, "bits per pixel");
    uint64_t imageSize = uint64_t{(depth * width + 31) / 32 * 4} * height;
    // Sizes beyond int32 are stored as the largest int32.
    checkEqual(info.imageSize,
               static_cast<long long>(imageSize <= INT32_MAX ? imageSize : INT32_MAX),
               "image size");
    check(std::strcmp(info.compressionName, expectedName(field(file, 20))) == 0,
          "compression name");
    checkEqual(info.deepFlag, depth > 8 ? 1 : 0, "deep flag");
    // Bytes behind the name's zero and fields the probe does not own stay.
    size_t nameEnd = std::strlen(info.compressionName) + 1;
    for (size_t i = nameEnd; i < sizeof info.compressionName; ++i) {
        checkEqual(static_cast<uint8_t>(info.compressionName[i]), 0x5A, "byte behind the name");
    }
    checkEqual(KernelSeekFile(handle, 0, KernelSeekCurrent), 30, "position after the probe");
    return 0;
}
