// fltSave with conversion services whose converted bitmap (size, palette
// entry count), results and row contents all come from the input, over a
// source of either row order, now and then a slot that prepareConversion
// leaves null, and now and then a kernel call that fails.
//
// On every path: releaseConversion exactly once when prepareConversion was
// called, and only after every block is freed and the file closed; no
// block or handle left; no file when the save is refused before creating
// it. Without faults the whole file is compared with the file that the
// format's rules give: header words (the length word counting the pixel
// bytes written), color map planes, rows top first, and for type 2 the
// plain encoding of all rows as one stream.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "kernel_fault.h"
#include "raster/filter.h"
#include "reference_encoder.h"
#include "support/raster_bytes.h"
#include "support/test_kernel.h"

namespace {

using fuzzing::check;
using fuzzing::checkEqual;
using Bytes = std::vector<uint8_t>;

constexpr int32_t Depths[] = {8, 1, 4, 24, 32, 8, 24, 16, 0, 2};
constexpr int32_t FormatCodes[] = {RasterRleFormatId, RasterFormatId, 287, 289, 0};
constexpr int32_t RowOrders[] = {RowOrderTopDown, RowOrderBottomUp, 0, 7};
constexpr int32_t EntryCounts[] = {0, 1, 2, 16, 255, 256, 257, -1, 10923, 3, 100};
constexpr int32_t PrepareResults[] = {1, 1, 1, 1, 2, 0, -3, -1000};
constexpr int32_t FetchFailures[] = {0, -2, 7, -1000};
constexpr int32_t OddWidths[] = {65535, 65536, -1, 0};
constexpr testkernel::Call FaultCalls[] = {testkernel::Call::Open, testkernel::Call::Write,
                                           testkernel::Call::Allocate};

// The row bytes of each depth, written out here on purpose rather than taken
// from raster/row_bytes.h: the model states the format on its own, so that a
// fault in the filter's shared rule shows as a difference.
uint64_t rowBytesOf(int32_t depth, uint64_t width) {
    switch (depth) {
    case 1: return (width + 7) / 8;
    case 4: return (width + 1) / 2;
    case 8: return width;
    case 24: return 3 * width;
    default: return 4 * width;
    }
}

// The host: a converted bitmap, a row buffer of exactly the line length and
// a palette block, all its own; rows made from the input's bytes.
struct Host {
    BitmapDescriptor converted{};
    uint8_t *rowBuffer = nullptr;
    PaletteBlock *palette = nullptr;
    PaletteBlock paletteGiven{};  // what prepare put in the block, kept past release
    uint64_t lineLength = 0;
    int32_t prepareResult = 1;
    int nullSlot = -1;     // the slot prepare leaves null: 0 converted, 1 row buffer, 2 palette
    int failAtFetch = -1;  // fetch call number, 0 for the first
    int32_t fetchFailure = 0;
    std::vector<int32_t> fetched;
    int prepares = 0;
    int releases = 0;
    bool releasedLast = true;
    bool releaseArgumentsGiven = true;
    SaveRequest *request = nullptr;

    // Row index of the source, as the host converts it: the pattern's
    // bytes from index * line length on, round and round. The pattern is
    // laid out repeated once (tile) so that a row is one copy.
    FUZZ_HARNESS void setPattern(Bytes bytes) {
        if (bytes.empty()) {
            for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(i));
        }
        patternSize = bytes.size();
        tile.clear();
        while (tile.size() < patternSize + lineLength)
            tile.insert(tile.end(), bytes.begin(), bytes.end());
    }
    void fillRow(int32_t index, uint8_t *out) const {
        uint64_t at = uint64_t{static_cast<uint32_t>(index)} * lineLength % patternSize;
        if (lineLength != 0) std::memcpy(out, tile.data() + at, lineLength);
    }
    Bytes tile;
    uint64_t patternSize = 0;
};

Host *hostOf(BitmapDescriptor *source) { return static_cast<Host *>(source->hostData); }

int32_t prepare(BitmapDescriptor *source, BitmapDescriptor **convertedSlot, int32_t, uint32_t *,
                uint8_t **rowBufferSlot, int32_t, uint32_t, uint32_t,
                PaletteBlock **paletteBlockSlot) {
    Host *host = hostOf(source);
    ++host->prepares;
    host->rowBuffer = static_cast<uint8_t *>(std::malloc(host->lineLength));
    host->palette = static_cast<PaletteBlock *>(std::malloc(sizeof(PaletteBlock)));
    for (int i = 0; i < 256; ++i) {
        host->palette->entries[i] = {static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i * 5 + 1),
                                     static_cast<uint8_t>(255 - i), 0x77};
    }
    host->paletteGiven = *host->palette;
    *convertedSlot = host->nullSlot == 0 ? nullptr : &host->converted;
    *rowBufferSlot = host->nullSlot == 1 ? nullptr : host->rowBuffer;
    *paletteBlockSlot = host->nullSlot == 2 ? nullptr : host->palette;
    return host->prepareResult;
}

int32_t fetch(BitmapDescriptor *source, BitmapDescriptor *converted, uint8_t *rowBuffer,
              int32_t rowIndex, int32_t, uint32_t, uint32_t, uint32_t, PaletteBlock *palette) {
    Host *host = hostOf(source);
    check(converted == &host->converted && rowBuffer == host->rowBuffer &&
              palette == (host->nullSlot == 2 ? nullptr : host->palette),
          "fetch gets what prepare stored");
    host->fetched.push_back(rowIndex);
    if (static_cast<int>(host->fetched.size()) - 1 == host->failAtFetch) return host->fetchFailure;
    host->fillRow(rowIndex, rowBuffer);
    return StatusSuccess;
}

int32_t release(BitmapDescriptor *source, BitmapDescriptor **convertedSlot, uint32_t *flags,
                uint8_t **rowBufferSlot, PaletteBlock **paletteBlockSlot) {
    Host *host = hostOf(source);
    ++host->releases;
    // Released last: nothing of the filter's is still held.
    if (testkernel::liveBlocks() != 0 || testkernel::openHandles() != 0) host->releasedLast = false;
    if (flags != &host->request->conversionFlags ||
        *convertedSlot != (host->nullSlot == 0 ? nullptr : &host->converted) ||
        *rowBufferSlot != (host->nullSlot == 1 ? nullptr : host->rowBuffer) ||
        *paletteBlockSlot != (host->nullSlot == 2 ? nullptr : host->palette)) {
        host->releaseArgumentsGiven = false;
    }
    std::free(host->rowBuffer);
    std::free(host->palette);
    host->rowBuffer = nullptr;
    host->palette = nullptr;
    return StatusSuccess;
}

// The file the rules give for a save that succeeds.
FUZZ_HARNESS Bytes expectedFile(const Host &host, const BitmapDescriptor &source, int32_t depth,
                                bool runLength) {
    auto width = static_cast<uint64_t>(host.converted.width);
    auto height = static_cast<uint64_t>(host.converted.height);
    uint32_t entries =
        depth <= 8 ? static_cast<uint32_t>(std::clamp(host.converted.paletteEntryCount, 0, 256))
                   : 0;
    Bytes rows;
    for (int32_t y = 0; y < source.height; ++y) {
        int32_t index = source.rowOrder == RowOrderBottomUp ? source.height - 1 - y : y;
        rows.resize(rows.size() + host.lineLength);
        host.fillRow(index, rows.data() + rows.size() - host.lineLength);
    }
    Bytes pixels = runLength ? fuzzing::referenceEncode(rows) : rows;
    // The length word: the bytes of pixel data behind the map, fill bytes
    // and encoding counted, or FF FF FF FF when that does not fit.
    uint64_t length = pixels.size();
    Bytes file = testbytes::header(
        {.width = static_cast<uint32_t>(width),
         .height = static_cast<uint32_t>(height),
         .depth = static_cast<uint32_t>(depth),
         .length = length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length),
         .type = runLength ? 2u : 1u,
         .mapType = entries > 0 ? 1u : 0u,  // none without entries
         .mapLength = 3 * entries});
    for (uint32_t i = 0; i < entries; ++i) file.push_back(host.paletteGiven.entries[i].red);
    for (uint32_t i = 0; i < entries; ++i) file.push_back(host.paletteGiven.entries[i].green);
    for (uint32_t i = 0; i < entries; ++i) file.push_back(host.paletteGiven.entries[i].blue);
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzing::FuzzInput input(data, size);
    int32_t depth = input.pick(Depths);
    int32_t formatCode = input.pick(FormatCodes);
    uint8_t widthHigh = input.takeByte();
    uint8_t widthLow = input.takeByte();
    uint8_t heightChoice = input.takeByte();
    int32_t rowOrder = input.pick(RowOrders);
    int32_t entries = input.pick(EntryCounts);
    int32_t prepareResult = input.pick(PrepareResults);
    uint8_t fetchChoice = input.takeByte();
    int32_t fetchFailure = input.pick(FetchFailures);
    uint8_t faultChoice = input.takeByte();
    uint8_t faultNth = input.takeByte();
    uint8_t faultShape = input.takeByte();
    uint8_t mismatch = input.takeByte();

    // Mostly narrow pictures; now and then one wide enough to cross the
    // 32768-byte output block in a few rows, or one the header cannot hold.
    int32_t width = widthHigh >= 0xFC   ? OddWidths[widthHigh & 3]
                    : widthHigh >= 0xE0 ? (widthHigh << 8 | widthLow) % 1200
                    : widthHigh >= 0xC0 ? widthLow
                                        : widthLow & 31;
    // Tall pictures now and then, wide ones only a few rows high: enough
    // to cross the 32768-byte block, not so much that a run is slow.
    int32_t height = heightChoice < 0xE0 ? heightChoice % 9
                     : width > 255       ? heightChoice % 13
                                         : heightChoice % 70;
    bool writable = depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32;
    bool runLength = formatCode == RasterRleFormatId;

    Host host;
    host.converted.width = width;
    host.converted.height = mismatch >= 0xF8 ? height + 1 : height;
    host.nullSlot = mismatch >= 0xF0 && mismatch < 0xF8 ? mismatch % 3 : -1;
    host.converted.bitsPerPixel = depth;
    host.converted.paletteEntryCount = entries;
    host.lineLength =
        writable ? (rowBytesOf(depth, static_cast<uint64_t>(std::max(width, 0))) + 1) / 2 * 2 : 0;
    host.prepareResult = prepareResult;
    host.failAtFetch = fetchChoice >= 0xF0 ? fetchChoice & 0xF : -1;
    host.fetchFailure = fetchFailure;
    host.setPattern(input.rest());

    BitmapDescriptor source{};
    source.width = width;
    source.height = height;
    source.bitsPerPixel = depth;
    source.rowOrder = rowOrder;
    source.hostData = &host;  // no pixels: rows come only through fetchConvertedRow

    SaveRequest request{};
    request.fileName = "save.ras";
    request.bitmap = &source;
    request.bitsPerPixel = depth;
    request.formatCode = formatCode;
    request.conversionFlags = 0x21;
    request.prepareConversion = prepare;
    request.releaseConversion = release;
    request.fetchConvertedRow = fetch;
    host.request = &request;

    testkernel::reset();
    testkernel::setCallLog(false);
    bool faulty = fuzzing::addChosenFault(FaultCalls, 6, faultChoice, faultNth, faultShape);
    int32_t status = fltSave(&request);

    checkEqual(static_cast<long long>(testkernel::liveBlocks()), 0, "blocks left after the save");
    checkEqual(static_cast<long long>(testkernel::openHandles()), 0, "handles left after the save");
    check(testkernel::misuse().empty(), "kernel misuse");
    checkEqual(host.releases, host.prepares, "releaseConversion once for each prepareConversion");
    check(host.releasedLast, "releaseConversion comes after every block and the file");
    check(host.releaseArgumentsGiven, "releaseConversion gets the request's flags and the slots");
    check(host.rowBuffer == nullptr, "conversion released");
    checkEqual(request.conversionFlags, depth > 8 && writable ? 0x1021 : 0x21, "conversion flags");

    if (!writable) {
        checkEqual(status, StatusBadBitDepth, "depth refused");
        checkEqual(host.prepares, 0, "no service for a refused depth");
        check(!testkernel::hasFile("save.ras"), "no file for a refused depth");
        return 0;
    }
    checkEqual(host.prepares, 1, "prepareConversion once");
    if (prepareResult < 1) {
        checkEqual(status, prepareResult, "refused preparation");
        check(!testkernel::hasFile("save.ras"), "no file for a refused preparation");
        return 0;
    }
    // A slot left null that the save needs: the palette block only where
    // the map takes entries from it.
    bool paletteNeeded = depth <= 8 && std::clamp(entries, 0, 256) != 0;
    if (host.nullSlot == 0 || host.nullSlot == 1 || (host.nullSlot == 2 && paletteNeeded)) {
        checkEqual(status, StatusNullRequest, "a needed slot left null");
        check(!testkernel::hasFile("save.ras"), "no file for a slot left null");
        return 0;
    }
    if (width < 0 || width > 65535 || host.converted.height != height) {
        checkEqual(status, StatusInvalidFormat, "converted bitmap the header cannot describe");
        check(!testkernel::hasFile("save.ras"), "no file for an indescribable bitmap");
        return 0;
    }

    // Rows are fetched top of the picture first, each once, until a fetch fails.
    for (size_t y = 0; y < host.fetched.size(); ++y) {
        auto index = static_cast<int32_t>(y);
        checkEqual(host.fetched[y], rowOrder == RowOrderBottomUp ? height - 1 - index : index,
                   "fetch order");
    }
    bool fetchFails =
        host.failAtFetch >= 0 && host.failAtFetch < height && fetchFailure != StatusSuccess;

    if (faulty) {
        check(status == StatusSuccess || status == StatusNoMemory || status == StatusWriteFailed ||
                  status == StatusCreateFailed || (fetchFails && status == fetchFailure),
              "status under a fault");
        if (status == StatusCreateFailed)
            check(!testkernel::hasFile("save.ras"), "no file when creating failed");
        return 0;
    }
    check(testkernel::hasFile("save.ras"), "file created");
    Bytes file = testkernel::fileBytes("save.ras");
    if (fetchFails) {
        checkEqual(status, fetchFailure, "a failed fetch ends the save");
        checkEqual(static_cast<long long>(host.fetched.size()), host.failAtFetch + 1,
                   "no fetch after the failed one");
        // What was written until then: full blocks of 32768 bytes (type 1),
        // or nothing (type 2 writes its header once the stream is encoded).
        Bytes whole = expectedFile(host, source, depth, runLength);
        uint32_t entriesWritten =
            depth <= 8 ? static_cast<uint32_t>(std::clamp(entries, 0, 256)) : 0;
        uint64_t front = 32 + 3 * entriesWritten;
        uint64_t written =
            runLength
                ? 0
                : (front + uint64_t{static_cast<uint32_t>(host.failAtFetch)} * host.lineLength) /
                      32768 * 32768;
        checkEqual(static_cast<long long>(file.size()), static_cast<long long>(written),
                   "bytes written before the failure");
        check(std::equal(file.begin(), file.end(), whole.begin()),
              "bytes written before the failure");
        return 0;
    }
    checkEqual(status, StatusSuccess, "status");
    checkEqual(static_cast<long long>(host.fetched.size()), height, "one fetch per row");
    Bytes expected = expectedFile(host, source, depth, runLength);
    checkEqual(static_cast<long long>(file.size()), static_cast<long long>(expected.size()),
               "file size");
    check(file == expected, "file bytes");
    return 0;
}
