/*
 * Plays a host's conversion services from a script and records how a save calls them. attach ties
 * a script to a request and its source bitmap; the services find the script again through the
 * source's hostData and log each call before acting on it. What prepare leaves in the slots is
 * remembered, so that release can check that it gets the same back. SaveScenario builds the
 * source, converted view, palette, rows and request from a picture's shape, and its save attaches
 * them and runs fltSave. The log is not emptied between saves, so counts and fetch numbers run on
 * when a scenario is saved again.
 */
#include "scripted_conversion.h"

#include <algorithm>

#include "raster/filter.h"
#include "raster/row_bytes.h"
#include "test_kernel.h"

namespace scripted {
namespace {

ScriptedConversion &scriptOf(BitmapDescriptor *source) {
    return *static_cast<ScriptedConversion *>(source->hostData);
}

// The kernel's counts are copied at entry, so a test can tell what the filter had called,
// allocated and opened by the time it reached this service.
ServiceCall entry(Service service) {
    ServiceCall call{};
    call.service = service;
    call.kernelCallsBefore = testkernel::calls().size();
    call.liveBlocksBefore = testkernel::liveBlocks();
    call.openHandlesBefore = testkernel::openHandles();
    return call;
}

int32_t prepare(BitmapDescriptor *source, BitmapDescriptor **convertedSlot, int32_t bitsPerPixel,
                uint32_t *conversionFlags, uint8_t **rowBufferSlot, int32_t rowCount,
                uint32_t param1, uint32_t param2, PaletteBlock **paletteBlockSlot) {
    ScriptedConversion &script = scriptOf(source);
    ServiceCall call = entry(Service::Prepare);
    call.bitsPerPixel = bitsPerPixel;
    // Taken before prepareSetsFlags is merged in, so the log shows the flags as the caller passed
    // them.
    call.flags = *conversionFlags;
    call.rowCount = rowCount;
    call.param1 = param1;
    call.param2 = param2;
    // Has to be judged before the slots are filled below. The flags are compared by address: a
    // copy of the request's field does not count as expected.
    call.argumentsAsExpected = *convertedSlot == nullptr && *rowBufferSlot == nullptr &&
                               *paletteBlockSlot == nullptr &&
                               conversionFlags == &script.request->conversionFlags;
    script.log.push_back(call);

    *conversionFlags |= script.prepareSetsFlags;
    // Each preparation makes a new block and frees the one before, so a palette pointer from an
    // earlier preparation no longer holds.
    if (script.paletteInOwnBlock)
        script.ownPalette = std::make_unique<PaletteBlock>(script.palette);
    // The script can make a failing preparation fill the slots all the same, or a successful one
    // leave chosen slots as they were.
    if (script.prepareResult >= 1 || script.storeOnFailure) {
        if (!script.leaveConvertedNull) *convertedSlot = &script.converted;
        if (!script.leaveRowBufferNull) *rowBufferSlot = script.rowBuffer.data();
        if (!script.leavePaletteNull) *paletteBlockSlot = script.paletteHandedOut();
    }
    // Records what the slots hold on return, filled or not, for release to compare with.
    script.storedConverted = *convertedSlot;
    script.storedRowBuffer = *rowBufferSlot;
    script.storedPalette = *paletteBlockSlot;
    return script.prepareResult;
}

int32_t fetch(BitmapDescriptor *source, BitmapDescriptor *converted, uint8_t *rowBuffer,
              int32_t rowIndex, int32_t rowCount, uint32_t conversionFlags, uint32_t param1,
              uint32_t param2, PaletteBlock *paletteBlock) {
    ScriptedConversion &script = scriptOf(source);
    ServiceCall call = entry(Service::Fetch);
    call.rowIndex = rowIndex;
    call.rowCount = rowCount;
    call.flags = conversionFlags;
    call.param1 = param1;
    call.param2 = param2;
    call.argumentsAsExpected = source == script.source && converted == &script.converted &&
                               rowBuffer == script.rowBuffer.data() &&
                               paletteBlock == script.paletteHandedOut();
    script.log.push_back(call);

    // This call is already in the log, so the first fetch is number 1: a result stored under 3
    // hits the third fetch. A scripted StatusSuccess delivers the row as usual.
    int number = script.count(Service::Fetch);
    auto scripted = script.fetchResults.find(number);
    if (scripted != script.fetchResults.end() && scripted->second != StatusSuccess) {
        return scripted->second;
    }
    // An index without a scripted row leaves the buffer as it was and still succeeds.
    if (rowIndex >= 0 && static_cast<size_t>(rowIndex) < script.rows.size()) {
        const std::vector<uint8_t> &row = script.rows[static_cast<size_t>(rowIndex)];
        // A longer row is cut to the buffer; after a shorter one the remaining bytes are still
        // those of the previous contents.
        std::copy_n(row.begin(), std::min(row.size(), script.rowBuffer.size()),
                    script.rowBuffer.begin());
    }
    return StatusSuccess;
}

int32_t release(BitmapDescriptor *source, BitmapDescriptor **convertedSlot,
                uint32_t *conversionFlags, uint8_t **rowBufferSlot,
                PaletteBlock **paletteBlockSlot) {
    ScriptedConversion &script = scriptOf(source);
    ServiceCall call = entry(Service::Release);
    call.flags = *conversionFlags;
    // False as soon as the caller has changed or cleared a slot since prepare. Nothing is freed
    // here and the slots stay as they are.
    call.argumentsAsExpected =
        source == script.source && conversionFlags == &script.request->conversionFlags &&
        *convertedSlot == script.storedConverted && *rowBufferSlot == script.storedRowBuffer &&
        *paletteBlockSlot == script.storedPalette;
    script.log.push_back(call);
    return StatusSuccess;
}

}  // namespace

// Only addresses are stored, so the script, the request and the bitmap must stay in place until
// the save is over.
void ScriptedConversion::attach(SaveRequest &saveRequest, BitmapDescriptor &sourceBitmap) {
    request = &saveRequest;
    source = &sourceBitmap;
    sourceBitmap.hostData = this;
    saveRequest.bitmap = &sourceBitmap;
    saveRequest.prepareConversion = &prepare;
    saveRequest.fetchConvertedRow = &fetch;
    saveRequest.releaseConversion = &release;
}

int ScriptedConversion::count(Service service) const {
    return static_cast<int>(std::count_if(
        log.begin(), log.end(), [service](const ServiceCall &c) { return c.service == service; }));
}

// Indexes come in call order, with repeated fetches of a row listed each time.
std::vector<int32_t> ScriptedConversion::fetchedRows() const {
    std::vector<int32_t> indexes;
    for (const ServiceCall &call : log) {
        if (call.service == Service::Fetch) indexes.push_back(call.rowIndex);
    }
    return indexes;
}

// Gives the first such call, as a pointer into the log itself, or null when there was none.
const ServiceCall *ScriptedConversion::find(Service service) const {
    for (const ServiceCall &call : log) {
        if (call.service == service) return &call;
    }
    return nullptr;
}

// prepare and fetch both ask here, so the pointer handed out and the one expected back agree.
PaletteBlock *ScriptedConversion::paletteHandedOut() {
    return ownPalette ? ownPalette.get() : &palette;
}

// Gives 0 where raster::paddedRowBytes has no value for the depth and width.
uint32_t paddedRowBytes(int32_t depth, int32_t width) {
    return static_cast<uint32_t>(
        raster::paddedRowBytes(depth, static_cast<uint64_t>(width)).value_or(0));
}

SaveScenario::SaveScenario(const Picture &shape, int32_t formatCode, const char *fileName,
                           int32_t rowOrder)
    : picture(shape), lineLength(paddedRowBytes(shape.depth, shape.width)) {
    source.width = shape.width;
    source.height = shape.height;
    source.bitsPerPixel = 24;
    source.rowOrder = rowOrder;
    source.colorOrder = ColorOrderRgb;

    conversion.converted.width = shape.width;
    conversion.converted.height = shape.height;
    conversion.converted.bitsPerPixel = shape.depth;
    conversion.converted.paletteEntryCount = shape.entries;
    conversion.palette.reserved[0] = 0xDEADBEEF;
    conversion.palette.reserved[1] = 0xFEEDFACE;
    // The first three bytes differ from each other within an entry and from entry to entry, so a
    // swapped channel or index shows: entry 1 is 0x5B, 254, 1.
    for (uint32_t i = 0; i < 256; ++i) {
        conversion.palette.entries[i] = {static_cast<uint8_t>(i ^ 0x5A),
                                         static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i),
                                         0x77};
    }
    // Eight bytes more than a line, all 0xAB, so that bytes beyond the line can be told from row
    // data.
    conversion.rowBuffer.assign(lineLength + 8, 0xAB);

    request.fileName = fileName;
    request.bitsPerPixel = shape.depth;
    request.formatCode = formatCode;
    request.conversionFlags = 0;
    request.conversionParam1 = 0x11112222;
    request.conversionParam2 = 0x33334444;

    // A negative height counts as no rows; cast unclamped it would become a huge number.
    uint64_t bytes = uint64_t{lineLength} * static_cast<uint64_t>(std::max(shape.height, 0));
    // Above 16 MiB no rows are made, and fetches leave the buffer untouched unless the test calls
    // setRows.
    if (bytes <= (16u << 20)) {
        std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(std::max(shape.height, 0)));
        for (size_t r = 0; r < rows.size(); ++r) {
            rows[r].resize(lineLength);
            for (size_t k = 0; k < lineLength; ++k) {
                // Row 2, byte 3 is 62 + 21 + 1 = 84; larger sums wrap at 256.
                rows[r][k] = static_cast<uint8_t>(r * 31 + k * 7 + 1);
            }
        }
        setRows(std::move(rows));
    }
}

void SaveScenario::setRows(std::vector<std::vector<uint8_t>> topFirst) {
    pictureRows = std::move(topFirst);
    conversion.rows = pictureRows;
    // For a bottom-up source, rows A, B, C are fetched as C, B, A, while pictureRows keeps the top
    // row first. The order is read now, so source.rowOrder must be set before.
    if (source.rowOrder == RowOrderBottomUp) {
        std::reverse(conversion.rows.begin(), conversion.rows.end());
    }
}

int32_t SaveScenario::save() {
    conversion.attach(request, source);
    // Leaves only this save's calls in the kernel's list.
    testkernel::clearCalls();
    return fltSave(&request);
}

}  // namespace scripted
