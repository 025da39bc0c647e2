// Several threads at once, each saving, probing and loading its own files
// through the filter library and our stand-in kernel, and probing and
// loading the shared corpus files. Every result must equal that of the same
// work done alone. Built with ThreadSanitizer (scripts/test-sanitizers) this
// also shows that the filter and the kernel share no unguarded state.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "host/kernel.h"
#include "raster/filter.h"
#include "raster/row_bytes.h"
#include "support/pass_through_conversion.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A host bitmap with its own pixel storage and palette, top-down.
struct HostBitmap {
    BitmapDescriptor descriptor{};
    Bytes pixels;
};

// Bytes of one file row, padded to even: the source's stride, so that the
// pass-through conversion hands out whole file rows.
uint32_t lineLength(int32_t depth, int32_t width) {
    return static_cast<uint32_t>(
        raster::paddedRowBytes(depth, static_cast<uint64_t>(width)).value_or(0));
}

// A picture of a given depth and size whose bytes depend on a seed.
HostBitmap picture(int32_t depth, int32_t width, int32_t height, uint32_t seed) {
    HostBitmap bitmap;
    BitmapDescriptor &d = bitmap.descriptor;
    d.width = width;
    d.height = height;
    d.bitsPerPixel = depth;
    d.paletteEntryCount = depth <= 8 ? 1 << depth : 0;
    d.rowOrder = RowOrderTopDown;
    d.rowStride = static_cast<int32_t>(lineLength(depth, width));
    bitmap.pixels.resize(static_cast<size_t>(d.rowStride) * static_cast<size_t>(height));
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t &byte : bitmap.pixels) {
        state = state * 1103515245u + 12345u;
        // Runs now and then, so that run-length files have runs to encode.
        byte = static_cast<uint8_t>((state >> 16) % 5 == 0 ? 0x80 : (state >> 24) & 0xF0);
    }
    for (int i = 0; i < 256; ++i) {
        d.palette[i] = PaletteEntry{static_cast<uint8_t>(i),
                                    static_cast<uint8_t>(seed + static_cast<uint32_t>(i)),
                                    static_cast<uint8_t>(255 - i), 0};
    }
    d.pixels = bitmap.pixels.data();
    return bitmap;
}

// Everything a probe and a load of one file tell: statuses, the record,
// the bitmap's marks and palette, and every row with its arguments.
struct LoadResult {
    int32_t probeStatus = 0;
    int32_t loadStatus = 0;
    FileInfoRecord info{};
    int32_t paletteEntryCount = 0;
    int32_t rowOrder = 0;
    int32_t colorOrder = 0;
    Bytes palette;
    Bytes rows;  // each row's flags, index and count, then its bytes

    bool operator==(const LoadResult &other) const {
        return probeStatus == other.probeStatus && loadStatus == other.loadStatus &&
               std::memcmp(&info, &other.info, sizeof info) == 0 &&
               paletteEntryCount == other.paletteEntryCount && rowOrder == other.rowOrder &&
               colorOrder == other.colorOrder && palette == other.palette && rows == other.rows;
    }
};

struct Collector {
    Bytes *rows;
    uint32_t length;
};

int32_t collectRow(FileInfoRecord *, BitmapDescriptor *, uint8_t *row, uint32_t flags,
                   int32_t rowIndex, int32_t rowCount, void *userData) {
    auto *collector = static_cast<Collector *>(userData);
    for (uint32_t word :
         {flags, static_cast<uint32_t>(rowIndex), static_cast<uint32_t>(rowCount)}) {
        for (int shift = 0; shift < 32; shift += 8)
            collector->rows->push_back(static_cast<uint8_t>(word >> shift));
    }
    collector->rows->insert(collector->rows->end(), row, row + collector->length);
    return StatusSuccess;
}

LoadResult probeAndLoad(const std::string &path, uint32_t readBufferSize) {
    LoadResult result;
    int32_t handle = KernelOpenFile(path.c_str(), KernelOpenBinary, KernelPermissionRead);
    InfoRequest probe{handle, &result.info};
    result.probeStatus = fltInfo(&probe);
    KernelCloseFile(handle);
    if (result.probeStatus != StatusSuccess) return result;

    BitmapDescriptor bitmap{};
    bitmap.width = result.info.width;
    bitmap.height = result.info.height;
    bitmap.bitsPerPixel = result.info.bitsPerPixel;
    // The bytes every row has, whether or not the file's rows carry a fill byte.
    auto rowBytes =
        raster::rowBytes(result.info.bitsPerPixel, static_cast<uint64_t>(result.info.width));
    Collector collector{&result.rows, static_cast<uint32_t>(rowBytes.value_or(0))};
    LoadRequest load{path.c_str(), &bitmap, collectRow, &collector, readBufferSize, &result.info};
    result.loadStatus = fltLoad(&load);
    result.paletteEntryCount = bitmap.paletteEntryCount;
    result.rowOrder = bitmap.rowOrder;
    result.colorOrder = bitmap.colorOrder;
    const auto *palette = reinterpret_cast<const uint8_t *>(bitmap.palette);
    result.palette.assign(palette, palette + sizeof bitmap.palette);
    return result;
}

Bytes readFile(const std::string &path) {
    Bytes bytes;
    if (FILE *file = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) != 0)
            bytes.insert(bytes.end(), buffer, buffer + got);
        std::fclose(file);
    }
    return bytes;
}

// One thread's work: save pictures of every depth in both types, then probe
// and load each saved file and a corpus file, with read buffers of varied
// sizes.
struct WorkResult {
    std::vector<int32_t> saveStatuses;
    std::vector<Bytes> savedFiles;
    std::vector<LoadResult> loads;
    bool operator==(const WorkResult &other) const {
        return saveStatuses == other.saveStatuses && savedFiles == other.savedFiles &&
               loads == other.loads;
    }
};

std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    fs::path root = SUNRAS_CORPUS_DIR;
    std::error_code error;
    for (const auto &entry : fs::recursive_directory_iterator(root, error)) {
        std::string extension = entry.path().extension().string();
        if (extension == ".ras" || extension == ".sun") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

WorkResult work(int worker, const fs::path &dir, const std::vector<std::string> &corpus) {
    static constexpr int32_t Depths[] = {1, 4, 8, 24, 32};
    static constexpr uint32_t ReadBufferSizes[] = {1, 7, 512, 32768};
    WorkResult result;
    for (int item = 0; item < 10; ++item) {
        int32_t depth = Depths[(worker + item) % 5];
        int32_t formatCode = item % 2 ? RasterRleFormatId : RasterFormatId;
        HostBitmap source = picture(depth, 13 + worker * 3 + item, 9 + item,
                                    static_cast<uint32_t>(worker * 100 + item));
        // Built piece by piece: GCC 12 at -O3 reports a false overlap (-Wrestrict)
        // in a chain of string additions.
        std::string name = "w";
        name += std::to_string(worker);
        name += '-';
        name += std::to_string(item);
        name += ".ras";
        std::string path = (dir / name).string();
        SaveRequest save{};
        save.fileName = path.c_str();
        save.bitsPerPixel = depth;
        save.formatCode = formatCode;
        passthrough::PassThrough conversion;
        passthrough::attach(save, source.descriptor, conversion);
        result.saveStatuses.push_back(fltSave(&save));
        result.savedFiles.push_back(readFile(path));
        result.loads.push_back(probeAndLoad(path, ReadBufferSizes[(worker + item) % 4]));
    }
    if (!corpus.empty()) {
        const std::string &shared = corpus[static_cast<size_t>(worker) % corpus.size()];
        result.loads.push_back(probeAndLoad(shared, ReadBufferSizes[2 + worker % 2]));
    }
    return result;
}

class Concurrency : public ::testing::Test {
protected:
    void SetUp() override {
        base = fs::temp_directory_path() / ("sunras-concurrency-" + std::to_string(::getpid()));
        fs::create_directories(base / "alone");
        fs::create_directories(base / "together");
    }
    void TearDown() override { fs::remove_all(base); }
    fs::path base;
};

TEST_F(Concurrency, ThreadsGetTheResultsOfTheSameWorkDoneAlone) {
    constexpr int Workers = 8;
    std::vector<std::string> corpus = corpusFiles();

    std::vector<WorkResult> alone;
    for (int worker = 0; worker < Workers; ++worker)
        alone.push_back(work(worker, base / "alone", corpus));

    // The work of each thread is what it was alone; every saved file must
    // load, and a corpus file too.
    for (const WorkResult &result : alone) {
        for (int32_t status : result.saveStatuses) ASSERT_EQ(status, StatusSuccess);
        for (const LoadResult &load : result.loads) {
            ASSERT_EQ(load.probeStatus, StatusSuccess);
            ASSERT_EQ(load.loadStatus, StatusSuccess);
            ASSERT_FALSE(load.rows.empty());
        }
    }

    // Several rounds, each with all threads started at once so that their
    // calls overlap.
    for (int round = 0; round < 3; ++round) {
        std::vector<WorkResult> together(Workers);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int worker = 0; worker < Workers; ++worker) {
            threads.emplace_back([&, worker] {
                ready.fetch_add(1);
                while (ready.load() < Workers) std::this_thread::yield();
                together[static_cast<size_t>(worker)] = work(worker, base / "together", corpus);
            });
        }
        for (std::thread &thread : threads) thread.join();

        for (int worker = 0; worker < Workers; ++worker) {
            EXPECT_TRUE(together[static_cast<size_t>(worker)] == alone[static_cast<size_t>(worker)])
                << "round " << round << ": worker " << worker << " got other results than alone";
        }
    }
    // No handle is left open: the next one the kernel gives out is the
    // lowest, as in a fresh table.
    std::string probePath = (base / "alone" / "w0-0.ras").string();
    int32_t handle = KernelOpenFile(probePath.c_str(), KernelOpenBinary, KernelPermissionRead);
    EXPECT_EQ(handle, 0);
    KernelCloseFile(handle);
}

}  // namespace
