// Loading raster bytes through fltInfo + fltLoad over the test kernel, with
// a line callback that records every row and its arguments.
#ifndef SUNRAS_TESTS_LOAD_HARNESS_H
#define SUNRAS_TESTS_LOAD_HARNESS_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster/filter.h"
#include "raster/run_length.h"
#include "support/host_probe.h"
#include "support/raster_bytes.h"
#include "support/test_kernel.h"

namespace loadtest {

using Bytes = std::vector<uint8_t>;

// Marks the bitmap fields the loader may write, so that untouched ones show.
inline constexpr int32_t Untouched = -77;

struct DeliveredRow {
    Bytes bytes;
    uint32_t flags;
    int32_t index;
    int32_t count;
    bool argumentsAsGiven;  // file information, bitmap and user data of the request
};

struct LoadSetup {
    uint32_t readBufferSize = 32768;
    int stopAtRow = -1;  // the row whose callback returns stopWith
    int32_t stopWith = 0;
    std::optional<int32_t> bitmapHeight = std::nullopt;   // else the file information's height
    std::optional<int32_t> bitmapDepth = std::nullopt;    // else the file information's depth
    std::function<void(FileInfoRecord &)> editInfo = {};  // after the probe
    std::vector<testkernel::Fault> faults = {};           // counted from fltLoad's first call
    bool missingFile = false;
};

struct LoadOutcome {
    int32_t status = 0;
    std::vector<DeliveredRow> rows;
    BitmapDescriptor bitmap{};
    FileInfoRecord info{};
    uint32_t rowLength = 0;  // the size of the row buffer the loader allocated
};

namespace detail {

struct Recorder {
    LoadOutcome *outcome;
    const LoadSetup *setup;
    void *userData;
    BitmapDescriptor *bitmap;
    FileInfoRecord *info;
};

// The row buffer is the last block allocated before the first row.
inline uint32_t rowBufferSize() {
    const auto &calls = testkernel::calls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->call == testkernel::Call::Allocate) return static_cast<uint32_t>(it->argument1);
    }
    return 0;
}

inline int32_t recordRow(FileInfoRecord *info, BitmapDescriptor *bitmap, uint8_t *row,
                         uint32_t flags, int32_t rowIndex, int32_t rowCount, void *userData) {
    auto *recorder = static_cast<Recorder *>(userData);
    LoadOutcome &outcome = *recorder->outcome;
    if (outcome.rows.empty()) outcome.rowLength = rowBufferSize();
    DeliveredRow delivered{Bytes(row, row + outcome.rowLength), flags, rowIndex, rowCount,
                           info == recorder->info && bitmap == recorder->bitmap};
    outcome.rows.push_back(std::move(delivered));
    if (static_cast<int>(outcome.rows.size()) - 1 == recorder->setup->stopAtRow) {
        return recorder->setup->stopWith;
    }
    return StatusSuccess;
}

}  // namespace detail

// Loads file through fltInfo + fltLoad and checks that the load released
// every block and handle, whatever its outcome.
inline LoadOutcome load(const Bytes &file, const LoadSetup &setup = {}) {
    const std::string name = "load.ras";
    LoadOutcome outcome;
    testkernel::putFile(name, file);
    if (file.size() >= 30) {
        outcome.info = testhost::probeFile(name);
    } else {
        outcome.info = FileInfoRecord{RasterFormatId, 1, 1, 8, 4, "None", 0};
    }
    if (setup.editInfo) setup.editInfo(outcome.info);
    if (setup.missingFile) testkernel::removeFile(name);

    BitmapDescriptor &bitmap = outcome.bitmap;
    bitmap.width = outcome.info.width;
    bitmap.height = setup.bitmapHeight.value_or(outcome.info.height);
    bitmap.bitsPerPixel = setup.bitmapDepth.value_or(outcome.info.bitsPerPixel);
    bitmap.paletteEntryCount = Untouched;
    bitmap.rowOrder = Untouched;
    bitmap.colorOrder = Untouched;
    std::memset(bitmap.palette, 0x5A, sizeof bitmap.palette);

    int userMarker = 0;
    detail::Recorder recorder{&outcome, &setup, &userMarker, &bitmap, &outcome.info};
    LoadRequest request{name.c_str(),         &bitmap,      &detail::recordRow, &recorder,
                        setup.readBufferSize, &outcome.info};

    testkernel::clearCalls();
    for (const testkernel::Fault &fault : setup.faults) testkernel::addFault(fault);
    outcome.status = fltLoad(&request);
    testkernel::clearFaults();

    EXPECT_EQ(testkernel::liveBlocks(), 0u) << "blocks left allocated";
    EXPECT_EQ(testkernel::openHandles(), 0u) << "file left open";
    EXPECT_TRUE(testkernel::misuse().empty()) << testkernel::misuse().front();
    return outcome;
}

using testbytes::encoded;
using testbytes::pattern;
using testbytes::rasterFile;

// image cut into rows of length bytes; rows past its end are zero, a row
// that runs past its end is completed with zero bytes.
inline std::vector<Bytes> rowsOf(const Bytes &image, size_t length, size_t count) {
    std::vector<Bytes> rows;
    for (size_t r = 0; r < count; ++r) {
        Bytes row(length, 0);
        for (size_t i = 0; i < length && r * length + i < image.size(); ++i) {
            row[i] = image[r * length + i];
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

inline std::vector<Bytes> rowBytes(const LoadOutcome &outcome) {
    std::vector<Bytes> rows;
    for (const DeliveredRow &row : outcome.rows) rows.push_back(row.bytes);
    return rows;
}

// The palette the kernel received, as (blue, green, red, 0) bytes; empty
// when no palette was installed.
inline Bytes installedPalette() {
    for (const auto &record : testkernel::calls()) {
        if (record.call == testkernel::Call::SetPalette) return record.data;
    }
    return {};
}

}  // namespace loadtest

#endif
