// A scripted set of conversion services for save tests: each test chooses
// the converted bitmap, the rows, the palette block and the results, and
// reads back a log of every service call.
//
// The services find their script through the source bitmap's hostData,
// which attach() points at it, so several scripts can exist side by side.
#ifndef SUNRAS_TESTS_SCRIPTED_CONVERSION_H
#define SUNRAS_TESTS_SCRIPTED_CONVERSION_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "host/records.h"

namespace scripted {

enum class Service { Prepare, Fetch, Release };

// One service call as it was made.
struct ServiceCall {
    Service service;
    int32_t bitsPerPixel = 0;  // prepare: argument 3
    uint32_t flags = 0;        // prepare, release: *flags on entry; fetch: argument 6
    int32_t rowCount = 0;      // prepare: argument 6; fetch: argument 5
    uint32_t param1 = 0;
    uint32_t param2 = 0;
    int32_t rowIndex = 0;  // fetch
    // prepare: the three slots were null on entry. fetch: source, converted
    // bitmap, row buffer and palette block are the ones handed out.
    // release: source and flags pointer are the request's, and the slots
    // still hold what prepare stored.
    bool argumentsAsExpected = false;
    size_t kernelCallsBefore = 0;  // kernel calls made before this one
    size_t liveBlocksBefore = 0;   // kernel blocks allocated and not freed then
    size_t openHandlesBefore = 0;  // kernel handles open then
};

struct ScriptedConversion {
    // What prepareConversion stores in the slots.
    BitmapDescriptor converted{};
    PaletteBlock palette{};
    std::vector<uint8_t> rowBuffer = std::vector<uint8_t>(64, 0xAB);

    // Rows by source row index; fetchConvertedRow copies the row into the
    // start of rowBuffer (at most rowBuffer.size() bytes) and leaves the
    // rest of the buffer as it is.
    std::vector<std::vector<uint8_t>> rows;

    int32_t prepareResult = StatusSuccess;
    uint32_t prepareSetsFlags = 0;  // bits prepareConversion ORs into the flags
    bool storeOnFailure = true;     // a failing prepare still fills the slots
    // Slots prepare leaves null even when it fills the others.
    bool leaveConvertedNull = false;
    bool leaveRowBufferNull = false;
    bool leavePaletteNull = false;
    // prepareConversion hands out a copy of palette in a heap block of its
    // own, exactly one PaletteBlock long, so that AddressSanitizer catches a
    // read past its 256 entries.
    bool paletteInOwnBlock = false;
    std::map<int, int32_t> fetchResults;  // by fetch call number, 1 for the first

    std::vector<ServiceCall> log;
    SaveRequest *request = nullptr;
    BitmapDescriptor *source = nullptr;

    // Puts the three services into request and points source->hostData
    // here; request->bitmap becomes source.
    void attach(SaveRequest &saveRequest, BitmapDescriptor &sourceBitmap);

    int count(Service service) const;
    std::vector<int32_t> fetchedRows() const;
    // The call of that service, the first one when there are several.
    const ServiceCall *find(Service service) const;
    // The palette block prepareConversion hands out.
    PaletteBlock *paletteHandedOut();

    std::unique_ptr<PaletteBlock> ownPalette;  // with paletteInOwnBlock, once prepared

    // What prepare stored in the three slots, for release to compare.
    BitmapDescriptor *storedConverted = nullptr;
    uint8_t *storedRowBuffer = nullptr;
    PaletteBlock *storedPalette = nullptr;
};

// A picture to save: the requested depth and the converted bitmap's size
// and palette entry count.
struct Picture {
    int32_t depth = 8;
    int32_t width = 0;
    int32_t height = 0;
    int32_t entries = 0;
};

// Bytes of one file row of width pixels at depth, padded to even; 0 for a
// depth without rows.
uint32_t paddedRowBytes(int32_t depth, int32_t width);

// A source bitmap, its scripted conversion and a save request for it: the
// converted bitmap has the picture's size and entry count, the palette
// block distinct entries (spare bytes 0x77), and the rows a byte pattern of
// paddedRowBytes each, fill bytes included. Pictures above 16 MiB get no
// rows (the row buffer is still sized).
struct SaveScenario {
    SaveScenario(const Picture &picture, int32_t formatCode, const char *fileName,
                 int32_t rowOrder = RowOrderTopDown);
    SaveScenario(const SaveScenario &) = delete;
    SaveScenario &operator=(const SaveScenario &) = delete;

    // Sets the picture's rows, top row first; the script serves them by
    // source row index, following the source's row order.
    void setRows(std::vector<std::vector<uint8_t>> topFirst);

    // Attaches the script, forgets earlier kernel calls, and saves.
    int32_t save();

    Picture picture;
    uint32_t lineLength;
    BitmapDescriptor source{};
    ScriptedConversion conversion;
    SaveRequest request{};
    std::vector<std::vector<uint8_t>> pictureRows;  // top row first
};

}  // namespace scripted

#endif
