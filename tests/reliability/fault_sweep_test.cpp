// The fault sweep: every load and save scenario is run once as it is, to
// count the kernel calls it makes, and then once for each fault it can meet:
// the k-th call of each kernel function made to fail (a null block, an open
// that fails, a read or write of no bytes, a seek that fails) or to come
// back one byte short, for every k that the scenario reaches.
//
// Whatever the fault, the call must end with the status that the fault's
// place gives, with no block left allocated and no handle left open; a save
// must release its conversion exactly once, after everything else, and a
// save refused before the file is created must leave no file.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster/filter.h"
#include "raster/run_length.h"
#include "support/host_probe.h"
#include "support/raster_bytes.h"
#include "support/scripted_conversion.h"
#include "support/test_kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testkernel::Call;
using testkernel::Fault;
using testkernel::FaultKind;

// --- Loads --------------------------------------------------------------------

struct LoadScenario {
    const char *name;
    Bytes file;
    uint32_t readBufferSize;
};

using testbytes::encoded;
using testbytes::pattern;

// A raster file whose map length is its map's size.
Bytes file(testbytes::HeaderFields fields, const Bytes &map, const Bytes &pixels) {
    fields.mapLength = static_cast<uint32_t>(map.size());
    return testbytes::rasterFile(fields, map, pixels);
}

std::vector<LoadScenario> loadScenarios() {
    Bytes runs(6 * 20, 0x80);
    for (size_t i = 0; i < runs.size(); i += 7) runs[i] = static_cast<uint8_t>(i);
    return {
        {"8-bit plain, map of 768",
         file({.width = 5, .height = 4, .depth = 8, .mapType = 1}, pattern(768), pattern(24)),
         32768},
        {"8-bit plain, read buffer 7", file({.width = 5, .height = 4, .depth = 8}, {}, pattern(24)),
         7},
        {"1-bit plain, rows fill the file unpadded",
         file({.width = 20, .height = 4, .depth = 1}, {}, pattern(12)), 5},
        {"4-bit, map of 48",
         file({.width = 7, .height = 3, .depth = 4, .mapType = 1}, pattern(48), pattern(12)), 4},
        {"24-bit RGB order",
         file({.width = 3, .height = 2, .depth = 24, .type = 3}, {}, pattern(20)), 16},
        {"32-bit type 4", file({.width = 2, .height = 3, .depth = 32, .type = 4}, {}, pattern(24)),
         8},
        {"1-bit raw map",
         file({.width = 9, .height = 2, .depth = 1, .mapType = 2}, pattern(12), pattern(8)), 3},
        {"8-bit run-length, map of 30",
         file({.width = 6, .height = 20, .depth = 8, .type = 2, .mapType = 1}, pattern(30),
              encoded(runs)),
         5},
        {"24-bit run-length, read buffer 1",
         file({.width = 2, .height = 3, .depth = 24, .type = 2}, {}, encoded(Bytes(18, 0))), 1},
        {"run-length cut short",
         file({.width = 4, .height = 4, .depth = 8, .type = 2}, {}, Bytes{1, 0x80, 9}), 2},
        {"plain cut short", file({.width = 8, .height = 6, .depth = 8}, {}, pattern(11)), 4},
        {"height 0", file({.width = 8, .height = 0, .depth = 8, .mapType = 1}, pattern(6), {}),
         32768},
        {"map longer than 768",
         file({.width = 2, .height = 2, .depth = 8, .mapType = 1}, pattern(900), pattern(4)), 64},
        {"depth 16 refused", file({.width = 2, .height = 2, .depth = 16}, {}, pattern(8)), 64},
    };
}

struct LoadRun {
    int32_t status = 0;
    int rows = 0;
    size_t blocksLeft = 0;
    size_t handlesLeft = 0;
    std::vector<std::string> misuse;
    std::vector<testkernel::CallRecord> calls;
};

int32_t countRow(FileInfoRecord *, BitmapDescriptor *, uint8_t *, uint32_t, int32_t, int32_t,
                 void *userData) {
    ++*static_cast<int *>(userData);
    return StatusSuccess;
}

LoadRun runLoad(const LoadScenario &scenario, const std::vector<Fault> &faults) {
    testkernel::reset();
    testkernel::putFile("sweep.ras", scenario.file);
    FileInfoRecord info = testhost::probeFile("sweep.ras");
    testkernel::clearCalls();  // calls and fault counts begin with the load
    for (const Fault &fault : faults) testkernel::addFault(fault);

    LoadRun run;
    BitmapDescriptor bitmap{};
    bitmap.width = info.width;
    bitmap.height = info.height;
    bitmap.bitsPerPixel = info.bitsPerPixel;
    LoadRequest request{"sweep.ras", &bitmap, countRow, &run.rows, scenario.readBufferSize, &info};
    run.status = fltLoad(&request);
    run.blocksLeft = testkernel::liveBlocks();
    run.handlesLeft = testkernel::openHandles();
    run.misuse = testkernel::misuse();
    run.calls = testkernel::calls();
    return run;
}

// The k-th call of a function in a fault-free run.
const testkernel::CallRecord &nthCall(const std::vector<testkernel::CallRecord> &calls, Call call,
                                      int k) {
    for (const testkernel::CallRecord &record : calls) {
        if (record.call == call && --k == 0) return record;
    }
    static const testkernel::CallRecord none{};
    return none;
}

// The status a fault gives a load, from the place of the failed call in the
// fault-free run: the open fails with -10 and every block not granted with
// -1; a read of the header fields or of a color map of type 1 that comes
// back short is -7; a short block of pixel data is no failure (its rows get
// zeros), and neither is a failed seek, whose result the loader takes as a
// position.
std::vector<int32_t> loadStatusesFor(const LoadScenario &scenario, const LoadRun &clean,
                                     const Fault &fault) {
    switch (fault.call) {
    case Call::Open: return {StatusOpenFailed};
    case Call::Allocate: return {StatusNoMemory};
    case Call::Read: {
        // The header fields are the first read; a color map of type 1 is
        // read (in one piece or, beyond 768 bytes, in several) before the
        // first block is allocated; every later read is a block of pixels.
        uint32_t mapType = uint32_t{scenario.file[26]} << 8 | scenario.file[27];
        uint32_t mapLength = uint32_t{scenario.file[30]} << 8 | scenario.file[31];
        int reads = 0;
        bool beforeBlocks = true;
        for (const testkernel::CallRecord &record : clean.calls) {
            if (record.call == Call::Allocate) beforeBlocks = false;
            if (record.call == Call::Read && ++reads == fault.nth) break;
        }
        bool headerRead = fault.nth == 1;
        bool mapRead = fault.nth > 1 && beforeBlocks && mapType == 1 && mapLength != 0;
        if (headerRead || mapRead) return {StatusReadFailed};
        return {clean.status};
    }
    case Call::Seek:
        // Where a seek fails the load goes on from wherever the file stands:
        // the header fields may then be read from elsewhere (a color map
        // that seems longer than the file: -7; a depth refused: -9 as before).
        return {clean.status, StatusReadFailed};
    default: return {clean.status};
    }
}

// --- Saves --------------------------------------------------------------------

struct SweepSave {
    const char *name;
    scripted::Picture picture;
    int32_t formatCode;
    int32_t rowOrder = RowOrderTopDown;
};

std::vector<SweepSave> saveScenarios() {
    return {
        {"8-bit plain, 256 entries",
         {.depth = 8, .width = 3, .height = 2, .entries = 256},
         RasterFormatId},
        {"8-bit run-length",
         {.depth = 8, .width = 4, .height = 2, .entries = 16},
         RasterRleFormatId},
        {"1-bit plain, bottom-up",
         {.depth = 1, .width = 10, .height = 3, .entries = 2},
         RasterFormatId,
         RowOrderBottomUp},
        {"4-bit run-length, bottom-up",
         {.depth = 4, .width = 5, .height = 3, .entries = 16},
         RasterRleFormatId,
         RowOrderBottomUp},
        {"24-bit plain", {.depth = 24, .width = 5, .height = 1, .entries = 0}, RasterFormatId},
        {"32-bit plain across two blocks",
         {.depth = 32, .width = 100, .height = 100, .entries = 0},
         RasterFormatId},
        {"32-bit plain filling one block",
         {.depth = 32, .width = 1023, .height = 8, .entries = 0},
         RasterFormatId},
        {"24-bit run-length",
         {.depth = 24, .width = 9, .height = 7, .entries = 0},
         RasterRleFormatId},
        {"plain height 0", {.depth = 8, .width = 4, .height = 0, .entries = 3}, RasterFormatId},
        {"run-length height 0",
         {.depth = 1, .width = 4, .height = 0, .entries = 2},
         RasterRleFormatId},
    };
}

// A row that fetchConvertedRow hands over for a source row index: made from
// the index, with the run-length marker 0x80 at every seventh byte.
Bytes sweepRow(int32_t rowIndex, uint32_t length) {
    Bytes row(length);
    for (size_t i = 0; i < row.size(); ++i) {
        row[i] = static_cast<uint8_t>(rowIndex * 31 + static_cast<int>(i % 7 == 0 ? 0x80 : i));
    }
    return row;
}

struct SaveRun {
    int32_t status = 0;
    int prepares = 0;
    int releases = 0;
    bool releasedLast = true;  // no block allocated and no handle open at any release
    bool fileExists = false;
    size_t blocksLeft = 0;
    size_t handlesLeft = 0;
    std::vector<std::string> misuse;
    std::vector<testkernel::CallRecord> calls;
};

SaveRun runSave(const SweepSave &sweep, const std::vector<Fault> &faults) {
    testkernel::reset();
    for (const Fault &fault : faults) testkernel::addFault(fault);
    scripted::SaveScenario s(sweep.picture, sweep.formatCode, "sweep-out.ras", sweep.rowOrder);
    // A row buffer of exactly one line, and rows by source row index.
    s.conversion.rowBuffer.assign(s.lineLength, 0);
    s.conversion.rows.clear();
    for (int32_t index = 0; index < sweep.picture.height; ++index)
        s.conversion.rows.push_back(sweepRow(index, s.lineLength));

    SaveRun run;
    run.status = s.save();
    run.prepares = s.conversion.count(scripted::Service::Prepare);
    run.releases = s.conversion.count(scripted::Service::Release);
    for (const scripted::ServiceCall &call : s.conversion.log) {
        if (call.service == scripted::Service::Release &&
            (call.liveBlocksBefore != 0 || call.openHandlesBefore != 0)) {
            run.releasedLast = false;
        }
    }
    run.fileExists = testkernel::hasFile("sweep-out.ras");
    run.blocksLeft = testkernel::liveBlocks();
    run.handlesLeft = testkernel::openHandles();
    run.misuse = testkernel::misuse();
    run.calls = testkernel::calls();
    return run;
}

// The status a fault gives a save: a file that cannot be created -14, a
// block not granted -1, a write that stores fewer bytes than asked -5 (a
// write of nothing cannot store fewer).
int32_t saveStatusFor(const Fault &fault, const SaveRun &clean) {
    switch (fault.call) {
    case Call::Open: return StatusCreateFailed;
    case Call::Allocate: return StatusNoMemory;
    case Call::Write:
        return nthCall(clean.calls, Call::Write, fault.nth).argument1 == 0 ? clean.status
                                                                           : StatusWriteFailed;
    default: return clean.status;
    }
}

// Every fault a run with these call counts can meet: each call of each
// function that can fail, failing outright, and for reads and writes also
// coming back one byte short.
std::vector<Fault> faultsFor(const std::vector<testkernel::CallRecord> &calls,
                             std::initializer_list<Call> functions) {
    std::vector<Fault> faults;
    for (Call call : functions) {
        int k = 0;
        for (const testkernel::CallRecord &record : calls) {
            if (record.call != call) continue;
            ++k;
            faults.push_back({call, k, FaultKind::Fail});
            bool shortens = (call == Call::Read || call == Call::Write) && record.argument1 > 0;
            if (shortens) faults.push_back({call, k, FaultKind::Short, 1});
        }
    }
    return faults;
}

std::string describe(const Fault &fault) {
    return std::string(testkernel::callName(fault.call)) + " #" + std::to_string(fault.nth) +
           (fault.kind == FaultKind::Short ? " one byte short" : " fails");
}

// After a load or save under a fault: no block left allocated, no handle
// left open, no misuse of the kernel.
template <typename Run>
void expectNothingLeft(const Run &run) {
    EXPECT_EQ(run.blocksLeft, 0u) << "blocks left";
    EXPECT_EQ(run.handlesLeft, 0u) << "handles left";
    EXPECT_TRUE(run.misuse.empty()) << run.misuse.front();
}

TEST(FaultSweep, EveryLoadScenarioUnderEveryFault) {
    size_t points = 0;
    std::vector<LoadScenario> scenarios = loadScenarios();
    for (const LoadScenario &scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        LoadRun clean = runLoad(scenario, {});
        ASSERT_EQ(clean.blocksLeft, 0u);
        ASSERT_EQ(clean.handlesLeft, 0u);
        for (const Fault &fault :
             faultsFor(clean.calls, {Call::Open, Call::Read, Call::Seek, Call::Allocate})) {
            SCOPED_TRACE(describe(fault));
            ++points;
            LoadRun run = runLoad(scenario, {fault});
            std::vector<int32_t> allowed = loadStatusesFor(scenario, clean, fault);
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), run.status), allowed.end())
                << "status " << run.status;
            expectNothingLeft(run);
            // A load that fails does so before its first row.
            EXPECT_EQ(run.rows, run.status == clean.status ? clean.rows : 0);
        }
    }
    std::printf("fault sweep: %zu load scenarios, %zu fault points\n", scenarios.size(), points);
    RecordProperty("load_fault_points", static_cast<int>(points));
    EXPECT_GT(points, scenarios.size());
}

TEST(FaultSweep, EverySaveScenarioUnderEveryFault) {
    size_t points = 0;
    std::vector<SweepSave> scenarios = saveScenarios();
    for (const SweepSave &scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        SaveRun clean = runSave(scenario, {});
        ASSERT_EQ(clean.status, StatusSuccess);
        ASSERT_EQ(clean.releases, 1);
        for (const Fault &fault :
             faultsFor(clean.calls, {Call::Open, Call::Write, Call::Allocate})) {
            SCOPED_TRACE(describe(fault));
            ++points;
            SaveRun run = runSave(scenario, {fault});
            EXPECT_EQ(run.status, saveStatusFor(fault, clean));
            expectNothingLeft(run);
            EXPECT_EQ(run.prepares, 1);
            EXPECT_EQ(run.releases, 1) << "releaseConversion exactly once";
            EXPECT_TRUE(run.releasedLast) << "released after every block and the file";
            // The file is created after the conversion is prepared; an open
            // that fails creates none.
            EXPECT_EQ(run.fileExists, fault.call != Call::Open);
        }
    }
    std::printf("fault sweep: %zu save scenarios, %zu fault points\n", scenarios.size(), points);
    RecordProperty("save_fault_points", static_cast<int>(points));
    EXPECT_GT(points, scenarios.size());
}

// Refused before the file is created: a depth outside the accepted set, or
// a conversion that cannot be prepared. No file, and an existing file of
// that name is left as it was.
TEST(FaultSweep, SaveRefusedBeforeTheFileLeavesNoFile) {
    struct Case {
        int32_t depth;
        int32_t prepareResult;
        int32_t status;
    };
    for (Case c :
         {Case{16, 1, StatusBadBitDepth}, {0, 1, StatusBadBitDepth}, {8, -3, -3}, {24, 0, 0}}) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(testing::Message() << "depth " << c.depth << " prepare " << c.prepareResult
                                            << " existing " << existing);
            testkernel::reset();
            if (existing) testkernel::putFile("refused.ras", {1, 2, 3});
            // No format code: both refusals come before it matters.
            scripted::SaveScenario s({.depth = c.depth, .width = 4, .height = 2}, 0, "refused.ras");
            s.conversion.prepareResult = c.prepareResult;
            EXPECT_EQ(s.save(), c.status);
            EXPECT_EQ(s.conversion.count(scripted::Service::Release),
                      s.conversion.count(scripted::Service::Prepare));
            EXPECT_EQ(testkernel::hasFile("refused.ras"), existing);
            if (existing) {
                EXPECT_EQ(testkernel::fileBytes("refused.ras"), (Bytes{1, 2, 3}));
            }
            EXPECT_EQ(testkernel::countOf(Call::Open), 0);
        }
    }
}

}  // namespace
