// fltInfo then fltLoad over any bytes, with the bitmap made from the probe's
// record as a host would make it, a read buffer size chosen by the input,
// and now and then a bitmap of another height or depth, a line callback that
// stops the load, or a kernel call that fails.
//
// Every load must release each block and handle it took, whatever its
// outcome. Without faults the outcome is compared with a model of the load
// written here from the format's rules: the status, the number of rows, their
// indexes and flags, every byte of every row (bytes beyond the file or the
// decoded data are zero), the palette and the bitmap's marks.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "block_source.h"
#include "fuzz_input.h"
#include "kernel_fault.h"
#include "raster/filter.h"
#include "support/test_kernel.h"

namespace {

using fuzzing::check;
using fuzzing::checkEqual;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t ReadBufferSizes[] = {32768, 1, 2, 3, 7, 16, 100, 512, 4096, 0, 65536, 5};
constexpr int32_t OtherDepths[] = {1, 4, 8, 16, 24, 32, 2, 0, -8, 64};
constexpr testkernel::Call FaultCalls[] = {testkernel::Call::Open, testkernel::Call::Read,
                                           testkernel::Call::Seek, testkernel::Call::Allocate};
// The work one input may cost: bytes of rows, and blocks read.
constexpr uint64_t MaxRowBytes = 256u << 10;
constexpr uint64_t MaxBlockReads = 4096;

uint32_t field(const Bytes &file, size_t offset) {
    return uint32_t{file[offset + 2]} << 8 | file[offset + 3];
}

// The row bytes of each depth, written out here on purpose rather than taken
// from raster/row_bytes.h: the model states the format on its own, so that a
// fault in the filter's shared rule shows as a difference.
std::optional<uint64_t> rowBytesOf(int32_t depth, uint64_t width) {
    switch (depth) {
    case 1: return (width + 7) / 8;
    case 4: return (width + 1) / 2;
    case 8: return width;
    case 24: return 3 * width;
    case 32: return 4 * width;
    default: return std::nullopt;
    }
}

struct Model;

// The host's side: the line callback checks each row as it comes against
// the model and remembers the first row that differs.
struct Host {
    FileInfoRecord *info;
    BitmapDescriptor *bitmap;
    const Model *model;
    int stopAt;
    int32_t stopWith;
    uint64_t readLength;  // bytes of each row to read: the model's line, or under a
                          // fault the row bytes without fill, which every line has
    int32_t rows = 0;
    const char *wrong = nullptr;
};

int32_t takeRow(FileInfoRecord *info, BitmapDescriptor *bitmap, uint8_t *row, uint32_t flags,
                int32_t rowIndex, int32_t rowCount, void *userData);

// What the load of file must give, from the format's rules and the choices
// made for mended faults: rows beyond the data are zero, a map of more than
// 768 bytes gives its first 256 entries, a read buffer size of 0 is 32768.
struct Model {
    int32_t status = StatusSuccess;
    bool paletteWritten = false;  // the load got as far as the palette
    uint64_t lineLength = 0;
    Bytes data;  // the pixel data, decoded for type 2; rows past it are zero
    int32_t entries = 0;
    Bytes palette;  // entries * 4 bytes
    int32_t colorOrder = 0;
};

FUZZ_HARNESS Model model(const Bytes &file, const FileInfoRecord &info,
                         const BitmapDescriptor &bitmap) {
    Model m;
    if (file.size() < 32) {
        m.status = StatusReadFailed;
        return m;
    }
    uint32_t type = field(file, 20), mapType = field(file, 24), mapLength = field(file, 28);
    uint64_t dataStart = 32;
    if (mapType == 1 && mapLength != 0) {
        if (file.size() < 32 + uint64_t{mapLength}) {
            m.status = StatusReadFailed;
            return m;
        }
        dataStart += mapLength;
    } else if (mapType == 2) {
        dataStart += mapLength;
    }
    std::optional<uint64_t> rowBytes =
        rowBytesOf(info.bitsPerPixel, static_cast<uint64_t>(info.width));
    if (!rowBytes) {
        m.status = StatusInvalidFormat;
        return m;
    }
    uint64_t height = static_cast<uint64_t>(info.height);
    uint64_t line = *rowBytes;
    bool exact = dataStart + height * line == file.size();
    if (type == 2 || !exact) line = (line + 1) / 2 * 2;
    m.lineLength = line;

    // Palette.
    m.paletteWritten = true;
    std::vector<std::array<uint8_t, 3>> rgb;
    if (mapType == 1 && mapLength != 0) {
        uint32_t n = mapLength / 3;
        for (uint32_t i = 0; i < std::min<uint32_t>(n, 256); ++i) {
            rgb.push_back({file[32 + i], file[32 + n + i], file[32 + 2 * n + i]});
        }
    } else if (mapType == 2) {
        if (info.bitsPerPixel == 1) rgb = {{0, 1, 2}, {3, 4, 5}};
        if (info.bitsPerPixel == 8) {
            for (int k = 0; k < 16; ++k) {
                auto v = static_cast<uint8_t>(17 * k);
                rgb.push_back({v, v, v});
            }
        }
    } else {
        if (info.bitsPerPixel == 1) rgb = {{255, 255, 255}, {0, 0, 0}};
        if (info.bitsPerPixel == 8) {
            for (int i = 0; i < 256; ++i) {
                auto v = static_cast<uint8_t>(i);
                rgb.push_back({v, v, v});
            }
        }
    }
    m.entries = static_cast<int32_t>(rgb.size());
    for (const auto &entry : rgb)
        m.palette.insert(m.palette.end(), {entry[2], entry[1], entry[0], 0});
    m.colorOrder = type == 3 ? ColorOrderRgb : ColorOrderBgr;

    // Rows.
    Bytes &data = m.data;
    if (type == 2) {
        uint64_t bitmapHeight = bitmap.height < 0 ? 0 : static_cast<uint64_t>(bitmap.height);
        uint64_t capacity = (bitmapHeight + 1) * line;
        if (file.size() > dataStart) {
            Bytes stream(file.begin() + static_cast<std::ptrdiff_t>(dataStart), file.end());
            data = fuzzing::referenceDecode(stream, stream.size()).bytes;
        }
        if (data.size() > capacity) data.resize(capacity);
    } else if (file.size() > dataStart) {
        data.assign(file.begin() + static_cast<std::ptrdiff_t>(dataStart), file.end());
    }
    return m;
}

uint32_t expectedFlags(int32_t index, const BitmapDescriptor &bitmap) {
    uint32_t flags = 1 | 2;
    if (index == 0) flags |= LineFlagFirstRow;
    if (index == bitmap.height - 1) flags |= LineFlagLastRow;
    return flags;
}

FUZZ_HARNESS int32_t takeRow(FileInfoRecord *info, BitmapDescriptor *bitmap, uint8_t *row,
                             uint32_t flags, int32_t rowIndex, int32_t rowCount, void *userData) {
    auto *host = static_cast<Host *>(userData);
    const Model &m = *host->model;
    auto note = [host](bool ok, const char *what) {
        if (!ok && host->wrong == nullptr) host->wrong = what;
    };
    note(rowIndex == host->rows, "row index");
    note(rowCount == 1, "row count");
    note(flags == expectedFlags(rowIndex, *bitmap), "row flags");
    note(info == host->info && bitmap == host->bitmap,
         "callback gets the request's record and bitmap");
    // Every byte of the row is read, so that a row buffer shorter than the
    // line shows; it must be the model's byte, or zero past the data.
    uint64_t start = uint64_t{static_cast<uint32_t>(rowIndex)} * m.lineLength;
    for (uint64_t i = 0; i < host->readLength; ++i) {
        uint8_t expected = start + i < m.data.size() ? m.data[start + i] : 0;
        if (row[i] != expected) {
            note(false, "row bytes");
            break;
        }
    }
    ++host->rows;
    if (host->rows - 1 == host->stopAt) return host->stopWith;
    return StatusSuccess;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::FuzzInput input(data, size);
    uint32_t readBufferSize = input.pick(ReadBufferSizes);
    uint8_t heightChoice = input.takeByte();
    uint8_t depthChoice = input.takeByte();
    uint8_t stopChoice = input.takeByte();
    auto stopWith = static_cast<int32_t>(static_cast<int8_t>(input.takeByte()));
    uint8_t faultChoice = input.takeByte();
    uint8_t faultNth = input.takeByte();
    uint8_t faultShape = input.takeByte();
    Bytes file = input.rest();

    testkernel::reset();
    testkernel::setCallLog(false);
    testkernel::putFile("load.ras", file);
    FileInfoRecord info{};
    int32_t handle = testkernel::openForHost("load.ras");
    InfoRequest probe{handle, &info};
    int32_t probeStatus = fltInfo(&probe);
    KernelCloseFile(handle);
    if (probeStatus != StatusSuccess) return 0;
    if (heightChoice >= 0xF8) info.formatId = heightChoice;  // a record from another filter

    // The bitmap the host makes from the record, now and then of another
    // height or depth than the file's.
    BitmapDescriptor bitmap{};
    bitmap.width = info.width;
    bitmap.height = info.height;
    bitmap.bitsPerPixel = info.bitsPerPixel;
    if (heightChoice >= 0xE0 && heightChoice < 0xF8)
        bitmap.height = info.height + (heightChoice & 7) - 4;
    if (heightChoice >= 0xD8 && heightChoice < 0xE0) bitmap.height = -(heightChoice & 7) * 1000;
    if (depthChoice >= 0xE0)
        bitmap.bitsPerPixel = OtherDepths[depthChoice % std::size(OtherDepths)];
    bitmap.paletteEntryCount = -77;
    bitmap.rowOrder = -77;
    bitmap.colorOrder = -77;

    // Bound the work of one input.
    std::optional<uint64_t> rowBytes =
        rowBytesOf(info.bitsPerPixel, static_cast<uint64_t>(info.width));
    uint64_t line = rowBytes ? (*rowBytes + 1) / 2 * 2 : 0;
    uint64_t work = line * static_cast<uint64_t>(info.height);
    uint64_t bitmapRows = bitmap.height < 0 ? 0 : static_cast<uint64_t>(bitmap.height);
    uint64_t decodeRoom = line * (bitmapRows + 1);
    uint32_t block = readBufferSize == 0 ? 32768 : readBufferSize;
    if (work > MaxRowBytes || decodeRoom > MaxRowBytes ||
        (std::max<uint64_t>(work, file.size()) / block) > MaxBlockReads) {
        return 0;
    }

    bool faulty = fuzzing::addChosenFault(FaultCalls, 12, faultChoice, faultNth, faultShape);
    testkernel::clearCalls();  // fault counts begin with the load

    // Without faults the host checks each row against the model.
    Model expected = model(file, info, bitmap);
    Host host{&info,     &bitmap,
              &expected, stopChoice >= 0xF0 ? stopChoice & 0xF : -1,
              stopWith,  faulty ? rowBytes.value_or(0) : expected.lineLength};
    LoadRequest request{"load.ras", &bitmap, takeRow, &host, readBufferSize, &info};
    int32_t status = fltLoad(&request);

    checkEqual(static_cast<long long>(testkernel::liveBlocks()), 0, "blocks left after the load");
    checkEqual(static_cast<long long>(testkernel::openHandles()), 0, "handles left after the load");
    check(testkernel::misuse().empty(), "kernel misuse");
    check(bitmap.width == info.width, "bitmap width untouched");

    bool stopped = host.stopAt >= 0 && host.stopAt < info.height && stopWith != StatusSuccess;
    int32_t bitmapDepth = bitmap.bitsPerPixel;
    bool depthAccepted = bitmapDepth == 1 || bitmapDepth == 4 || bitmapDepth == 8 ||
                         bitmapDepth == 16 || bitmapDepth == 24 || bitmapDepth == 32;
    if (!depthAccepted) {
        checkEqual(status, StatusBadBitDepth, "bitmap depth refused");
        checkEqual(host.rows, 0, "no row for a refused bitmap");
        return 0;
    }
    if (info.formatId != RasterFormatId) {
        checkEqual(status, StatusInvalidFormat, "record of another format");
        return 0;
    }

    if (faulty) {
        // Any failure the kernel can cause, or the outcome of a load that
        // did not notice a fault where the format lets it pass.
        check(status == StatusSuccess || status == StatusNoMemory || status == StatusReadFailed ||
                  status == StatusInvalidFormat || status == StatusOpenFailed ||
                  (stopped && status == stopWith),
              "status under a fault");
        if (status == StatusSuccess) checkEqual(host.rows, info.height, "rows under a fault");
        return 0;
    }

    int32_t expectedStatus = expected.status;
    int32_t expectedRows = info.height;
    if (expectedStatus == StatusSuccess && stopped) {
        expectedStatus = stopWith;
        expectedRows = host.stopAt + 1;
    }
    checkEqual(status, expectedStatus, "status");
    if (expected.status != StatusSuccess) {
        checkEqual(host.rows, 0, "no row from a refused file");
        checkEqual(bitmap.paletteEntryCount, -77, "palette count untouched by a refused file");
        checkEqual(bitmap.rowOrder, -77, "row order untouched by a refused file");
        return 0;
    }
    checkEqual(host.rows, expectedRows, "rows delivered");
    if (host.wrong != nullptr) {
        std::fprintf(stderr, "fuzz check failed: %s\n", host.wrong);
        std::abort();
    }
    checkEqual(bitmap.rowOrder, RowOrderTopDown, "row order");
    checkEqual(bitmap.colorOrder, expected.colorOrder, "color order");
    if (expected.entries == 0) {
        checkEqual(bitmap.paletteEntryCount, -77, "no palette, count untouched");
    } else {
        checkEqual(bitmap.paletteEntryCount, expected.entries, "palette entries");
        check(std::memcmp(bitmap.palette, expected.palette.data(), expected.palette.size()) == 0,
              "palette");
    }
    return 0;
}
