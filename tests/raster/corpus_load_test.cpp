// Every raster file that another program wrote loads through fltInfo and
// fltLoad with status 1, the record's row count and the expected row
// length; plain and run-length copies of the same picture give the same
// rows and palette.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "load_harness.h"
#include "support/kernel_fixture.h"
#include "raster/row_bytes.h"

namespace {

using namespace loadtest;
namespace fs = std::filesystem;

using CorpusLoadTest = testkernel::FreshKernel;

// Binary mode keeps line-end bytes unchanged on platforms that would translate them. A file that
// cannot be opened gives an empty result, not an error.
Bytes readWholeFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Searches subfolders too. The extension match is case-sensitive, so a name ending in .RAS is
// passed over.
std::vector<fs::path> corpusFiles() {
    std::vector<fs::path> files;
    for (const auto &entry : fs::recursive_directory_iterator(SUNRAS_CORPUS_DIR)) {
        std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".ras" || extension == ".sun")) {
            files.push_back(entry.path());
        }
    }
    // Directory iteration has no specified order; sorting makes runs visit the files in the same
    // order.
    std::sort(files.begin(), files.end());
    return files;
}

// Takes the low half of a big-endian 32-bit field: 00 00 02 80 gives 640, and a value above 65535
// loses its upper half. The caller must make sure that offset + 3 lies inside the file.
uint32_t headerWord(const Bytes &file, size_t offset) {
    return (uint32_t{file[offset + 2]} << 8) | file[offset + 3];
}

// The palette is copied out beside the outcome because the next load clears the kernel's call log,
// where it is recorded.
struct Loaded {
    LoadOutcome outcome;
    Bytes palette;
};

Loaded loadCorpusFile(const fs::path &path, uint32_t readBufferSize) {
    testkernel::reset();
    Bytes file = readWholeFile(path);
    // Braced initializers run left to right, so the palette is read from the log after the load
    // has filled it.
    Loaded loaded{load(file, {.readBufferSize = readBufferSize}), installedPalette()};
    return loaded;
}

TEST_F(CorpusLoadTest, EveryFileLoads) {
    if (!fs::is_directory(SUNRAS_CORPUS_DIR))
        GTEST_SKIP() << "needs the corpus, no folder " << SUNRAS_CORPUS_DIR;
    std::vector<fs::path> files = corpusFiles();
    ASSERT_GE(files.size(), 16u) << "corpus not found at " << SUNRAS_CORPUS_DIR;
    for (const fs::path &path : files) {
        SCOPED_TRACE(path.string());
        Bytes file = readWholeFile(path);
        // Ends the test before headerWord could index past a short file; the last field read ends
        // at byte 31.
        ASSERT_GE(file.size(), 32u);
        const uint32_t width = headerWord(file, 4), height = headerWord(file, 8),
                       depth = headerWord(file, 12), type = headerWord(file, 20),
                       mapType = headerWord(file, 24), mapLength = headerWord(file, 28);
        auto bytesPerRow = static_cast<size_t>(raster::packedRowBytes(depth, width));
        size_t dataStart = 32 + (mapType == 1 || mapType == 2 ? mapLength : 0);
        // Plain data may be stored without fill bytes, which only the file size reveals. At depth
        // 8, width 3, height 2 and no map, 38 bytes means rows of 3, while 40 bytes means rows of
        // 4.
        bool exact = type != 2 && dataStart + height * bytesPerRow == file.size();
        auto lineLength =
            static_cast<size_t>(exact ? bytesPerRow : raster::evenLength(bytesPerRow));

        Loaded loaded = loadCorpusFile(path, 32768);
        const LoadOutcome &outcome = loaded.outcome;
        EXPECT_EQ(outcome.status, StatusSuccess);
        EXPECT_EQ(outcome.rows.size(), height);
        EXPECT_EQ(outcome.rowLength, lineLength);
        EXPECT_EQ(outcome.bitmap.colorOrder, type == 3 ? ColorOrderRgb : ColorOrderBgr);
        // A map of 768 bytes must give 256 entries; one under 3 bytes holds no whole entry, so its
        // count is left unchecked.
        if (mapType == 1 && mapLength >= 3) {
            EXPECT_EQ(outcome.bitmap.paletteEntryCount, static_cast<int32_t>(mapLength / 3));
        }
        if (type != 2) {
            // Plain rows: byte for byte the file's data.
            ASSERT_EQ(outcome.rows.size(), height);
            for (size_t r = 0; r < height; ++r) {
                Bytes expected(lineLength, 0);
                // Data missing at the end of the file is expected as zero bytes.
                for (size_t i = 0; i < lineLength && dataStart + r * lineLength + i < file.size();
                     ++i) {
                    expected[i] = file[dataStart + r * lineLength + i];
                }
                ASSERT_EQ(outcome.rows[r].bytes, expected) << "row " << r;
            }
        }
        // Small blocks give the same rows.
        Loaded small = loadCorpusFile(path, 7);
        // With 7-byte blocks, longer rows and run-length elements straddle refills.
        EXPECT_EQ(rowBytes(small.outcome), rowBytes(outcome));
    }
}

TEST_F(CorpusLoadTest, PlainAndRunLengthCopiesAgree) {
    if (!fs::is_directory(SUNRAS_CORPUS_DIR))
        GTEST_SKIP() << "needs the corpus, no folder " << SUNRAS_CORPUS_DIR;
    const fs::path folder = fs::path(SUNRAS_CORPUS_DIR) / "sunrast-samples";
    for (const char *picture : {"lena-1bit", "lena-8bit", "lena-24bit"}) {
        SCOPED_TRACE(picture);
        Loaded raw = loadCorpusFile(folder / (std::string(picture) + "-raw.sun"), 32768);
        Loaded rle = loadCorpusFile(folder / (std::string(picture) + "-rle.sun"), 32768);
        // Without these checks, two failed loads without rows would compare as equal.
        ASSERT_EQ(raw.outcome.status, StatusSuccess);
        ASSERT_EQ(rle.outcome.status, StatusSuccess);
        EXPECT_EQ(raw.outcome.rowLength, rle.outcome.rowLength);
        // A plain comparison keeps a mismatch from printing whole pictures.
        EXPECT_TRUE(rowBytes(raw.outcome) == rowBytes(rle.outcome));
        EXPECT_EQ(raw.palette, rle.palette);
        EXPECT_EQ(raw.outcome.bitmap.paletteEntryCount, rle.outcome.bitmap.paletteEntryCount);
    }
}

}  // namespace
