// Null pointers in the load and save requests and in what the conversion
// services hand back: each is answered with its status before the filter
// calls the kernel or the host function behind it, and leaves nothing
// allocated or open. (fltInfo's null request and record: probe_test.)
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "load_harness.h"
#include "raster/filter.h"
#include "support/scripted_conversion.h"
#include "support/kernel_fixture.h"
#include "support/test_kernel.h"

namespace {

using loadtest::Bytes;
using scripted::SaveScenario;
using scripted::Service;

// Calls the filter's load and save with pointers missing, and checks the returned status against
// what the test kernel and the scripted conversion recorded. The table tests start each case from
// an otherwise complete request or conversion and let a small function in the row break it, so the
// missing pointers alone explain the status. Kernel state is global and one test body runs many
// cases, so each case resets the kernel first, then builds its setup, breaks it, calls the filter
// and looks at the records.
class NullPointerTest : public testkernel::FreshKernel {
protected:
    // Reads the kernel's global state, so it belongs after the filter has returned. The counts
    // cover the whole test kernel: a handle the setup itself left open would fail here too. The
    // EXPECT checks let a loop go on to its next case after a failure.
    static void expectNothingHeld() {
        EXPECT_EQ(testkernel::liveBlocks(), 0u) << "blocks left allocated";
        EXPECT_EQ(testkernel::openHandles(), 0u) << "file left open";
        EXPECT_TRUE(testkernel::misuse().empty());
    }
};

// Counts its calls in the int behind userData, so that pointer must be valid; a test that passes
// null there has to bring its own callback.
int32_t countRows(FileInfoRecord *, BitmapDescriptor *, uint8_t *, uint32_t, int32_t, int32_t,
                  void *userData) {
    ++*static_cast<int *>(userData);
    return StatusSuccess;
}

// A request for a small file that loads, with a bitmap whose row order
// shows whether the loader touched it.
struct LoadSetup {
    std::string name = "null.ras";
    FileInfoRecord info{};
    BitmapDescriptor bitmap{};
    int rows = 0;
    // Points into this same object (name, bitmap, rows, info). A copied or moved setup would carry
    // a request that still refers to the old one, so use it where it was built.
    LoadRequest request{};

    LoadSetup() {
        // 4 by 2 pixels at 8 bits come to 8 bytes of pixel data. The file has to be in the kernel
        // before the probe below can read it.
        testkernel::putFile(name, loadtest::rasterFile({.width = 4, .height = 2, .depth = 8}, {},
                                                       loadtest::pattern(8)));
        info = testhost::probeFile(name);
        bitmap.width = info.width;
        bitmap.height = info.height;
        bitmap.bitsPerPixel = info.bitsPerPixel;
        // A marker value: a load that is refused in time must leave it as it is.
        bitmap.rowOrder = loadtest::Untouched;
        request = {name.c_str(), &bitmap, &countRows, &rows, 64, &info};
        // Drops the calls made while setting up, so that a later check for no kernel call concerns
        // the load alone.
        testkernel::clearCalls();
    }
};

TEST_F(NullPointerTest, LoadRequestPointers) {
    struct Case {
        const char *pointer;
        std::function<void(LoadRequest &)> clear;
        int32_t status;
    };
    // The last row fixes the order of the checks: missing file information alone gives
    // StatusInvalidFormat, but together with a missing bitmap the answer is StatusNullRequest, so
    // the bitmap is judged first.
    const Case cases[] = {
        {"file name", [](LoadRequest &r) { r.fileName = nullptr; }, StatusNullRequest},
        {"bitmap", [](LoadRequest &r) { r.bitmap = nullptr; }, StatusNullRequest},
        {"line callback", [](LoadRequest &r) { r.lineCallback = nullptr; }, StatusNullRequest},
        {"file information", [](LoadRequest &r) { r.fileInfo = nullptr; }, StatusInvalidFormat},
        {"file information and bitmap",
         [](LoadRequest &r) {
             r.fileInfo = nullptr;
             r.bitmap = nullptr;
         },
         StatusNullRequest},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pointer);
        // Must come before the setup, whose constructor puts its file into the kernel.
        testkernel::reset();
        LoadSetup setup;
        c.clear(setup.request);
        EXPECT_EQ(fltLoad(&setup.request), c.status);
        EXPECT_TRUE(testkernel::calls().empty()) << "no kernel call";
        EXPECT_EQ(setup.rows, 0);
        EXPECT_EQ(setup.bitmap.rowOrder, loadtest::Untouched) << "bitmap untouched";
        expectNothingHeld();
    }
}

// The user data belongs to the callback, so null is a legal value that the loader hands on
// unchanged.
TEST_F(NullPointerTest, LoadUserDataMayBeNull) {
    LoadSetup setup;
    setup.request.userData = nullptr;
    // Replaces countRows, which would write through the null pointer. Any other pointer makes the
    // callback answer -1000 instead of success. Both arms are int32_t, which gives the lambda the
    // single return type the function pointer needs.
    setup.request.lineCallback = [](FileInfoRecord *, BitmapDescriptor *, uint8_t *, uint32_t,
                                    int32_t, int32_t, void *userData) {
        return userData == nullptr ? int32_t{StatusSuccess} : int32_t{-1000};
    };
    EXPECT_EQ(fltLoad(&setup.request), StatusSuccess);
    expectNothingHeld();
}

TEST_F(NullPointerTest, SaveRequestPointers) {
    struct Case {
        const char *pointer;
        std::function<void(SaveRequest &)> clear;
    };
    // Each row runs with two formats and two depths, 5 x 2 x 2 = 20 cases, so that a check made on
    // only one format's or depth's path would show.
    const Case cases[] = {
        {"file name", [](SaveRequest &r) { r.fileName = nullptr; }},
        {"bitmap", [](SaveRequest &r) { r.bitmap = nullptr; }},
        {"prepareConversion", [](SaveRequest &r) { r.prepareConversion = nullptr; }},
        {"releaseConversion", [](SaveRequest &r) { r.releaseConversion = nullptr; }},
        {"fetchConvertedRow", [](SaveRequest &r) { r.fetchConvertedRow = nullptr; }},
    };
    for (const Case &c : cases) {
        for (int32_t formatCode : {0, int32_t{RasterRleFormatId}}) {
            for (int32_t depth : {8, 24}) {
                SCOPED_TRACE(testing::Message()
                             << c.pointer << ", format " << formatCode << ", depth " << depth);
                testkernel::reset();
                SaveScenario s({.depth = depth, .width = 3, .height = 2, .entries = 4}, formatCode,
                               "null.ras");
                s.conversion.attach(s.request, s.source);
                // An arbitrary nonzero value, compared after the call to show that a refused save
                // does not write the flags.
                s.request.conversionFlags = 0x5;
                // Cleared after attach, so that nothing in the setup can fill the pointer again.
                c.clear(s.request);
                testkernel::clearCalls();
                EXPECT_EQ(fltSave(&s.request), StatusNullRequest);
                EXPECT_TRUE(testkernel::calls().empty()) << "no kernel call";
                // Holds for a missing releaseConversion or fetchConvertedRow as well: all the
                // pointers are checked before prepareConversion runs, since a preparation without
                // a release function could not be undone.
                EXPECT_TRUE(s.conversion.log.empty()) << "no service called";
                EXPECT_EQ(s.request.conversionFlags, 0x5u) << "request untouched";
                EXPECT_FALSE(testkernel::hasFile("null.ras"));
                expectNothingHeld();
            }
        }
    }
}

// What prepareConversion hands back: a slot left null after a successful
// preparation ends the save before the file is created, with the
// conversion released; a palette block may be missing where no color map
// takes entries from it.
TEST_F(NullPointerTest, ConversionSlots) {
    struct Case {
        const char *what;
        int32_t depth;
        int32_t entries;
        std::function<void(scripted::ScriptedConversion &)> leave;
        int32_t status;
    };
    // A null palette block is refused at depths 1 and 8 when the count is positive, even at 300
    // entries. It is accepted with 0 or -3 entries, and at depth 24 even though 16 entries are
    // announced.
    const Case cases[] = {
        {"converted bitmap", 8, 4, [](auto &c) { c.leaveConvertedNull = true; }, StatusNullRequest},
        {"converted bitmap, deep", 24, 0, [](auto &c) { c.leaveConvertedNull = true; },
         StatusNullRequest},
        {"row buffer", 8, 4, [](auto &c) { c.leaveRowBufferNull = true; }, StatusNullRequest},
        {"row buffer, deep", 32, 0, [](auto &c) { c.leaveRowBufferNull = true; },
         StatusNullRequest},
        {"palette block with entries", 1, 2, [](auto &c) { c.leavePaletteNull = true; },
         StatusNullRequest},
        {"palette block above 256 entries", 8, 300, [](auto &c) { c.leavePaletteNull = true; },
         StatusNullRequest},
        {"palette block without entries", 8, 0, [](auto &c) { c.leavePaletteNull = true; },
         StatusSuccess},
        {"palette block with a negative count", 4, -3, [](auto &c) { c.leavePaletteNull = true; },
         StatusSuccess},
        {"palette block, deep", 24, 16, [](auto &c) { c.leavePaletteNull = true; }, StatusSuccess},
        {"all three", 8, 4,
         [](auto &c) {
             c.leaveConvertedNull = true;
             c.leaveRowBufferNull = true;
             c.leavePaletteNull = true;
         },
         StatusNullRequest},
    };
    for (const Case &c : cases) {
        // A preparation's result above 1 lets the save go on as 1 does.
        for (auto [formatCode, prepared] :
             {std::pair{0, 1}, std::pair{0, 2}, std::pair{int32_t{RasterRleFormatId}, 1}}) {
            SCOPED_TRACE(testing::Message()
                         << c.what << ", format " << formatCode << ", prepared " << prepared);
            testkernel::reset();
            SaveScenario s({.depth = c.depth, .width = 5, .height = 3, .entries = c.entries},
                           formatCode, "slots.ras");
            s.conversion.prepareResult = prepared;
            // Only sets switches on the scripted conversion; they have to be in place before save
            // runs the preparation.
            c.leave(s.conversion);
            EXPECT_EQ(s.save(), c.status);
            EXPECT_EQ(s.conversion.count(Service::Prepare), 1);
            // Exactly one release for the one preparation, on failure and on success alike.
            EXPECT_EQ(s.conversion.count(Service::Release), 1);
            // Stops the test here because back() on an empty log is undefined.
            ASSERT_FALSE(s.conversion.log.empty());
            EXPECT_EQ(s.conversion.log.back().service, Service::Release) << "released last";
            EXPECT_TRUE(s.conversion.log.back().argumentsAsExpected);
            if (c.status == StatusNullRequest) {
                // Preparation comes before any kernel call, so a null slot is noticed before
                // memory is allocated or a file created.
                EXPECT_TRUE(testkernel::calls().empty()) << "no kernel call";
                EXPECT_EQ(s.conversion.count(Service::Fetch), 0);
                EXPECT_FALSE(testkernel::hasFile("slots.ras"));
            } else {
                EXPECT_TRUE(testkernel::hasFile("slots.ras"));
            }
            expectNothingHeld();
        }
    }
}

}  // namespace
