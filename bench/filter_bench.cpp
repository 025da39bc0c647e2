// fltLoad and fltSave over the in-memory test kernel (its call log and its
// block fill off), in bytes of pixel data per second, beside a plain copy
// of the same bytes; and the most memory a type 1 load holds at once, for
// pictures of growing size.
//
// The host side is kept lean: the line callback copies each row into the
// bitmap's storage, and the conversion hands out the source's own rows (the
// picture already has the depth asked for), so that the figures are the
// filter's own work plus one copy of every row, as a real host makes.
#include <cstring>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <benchmark/benchmark.h>

#include "pictures.h"
#include "raster/filter.h"
#include "raster/row_bytes.h"
#include "support/pass_through_conversion.h"
#include "support/raster_bytes.h"
#include "support/test_kernel.h"

namespace {

using pictures::Bytes;

constexpr uint32_t ReadBufferSize = 32768;

struct Picture {
    uint32_t width;
    uint32_t height;
    int32_t depth;
    uint32_t lineLength;  // even
    Bytes rows;           // height rows of lineLength bytes, top row first
};

Picture photo(uint32_t width, uint32_t height) {
    auto line = static_cast<uint32_t>(*raster::paddedRowBytes(24, width));
    return {width, height, 24, line, pictures::photoLike(width, height)};
}

// A raster file of the picture: no color map (deep) or a gray map, plain
// rows (type 1) or the run-length stream (type 2).
Bytes rasterFile(const Picture &p, uint32_t type) {
    uint32_t mapLength = p.depth <= 8 ? 3u << p.depth : 0;
    Bytes map;
    for (uint32_t i = 0; i < mapLength; ++i)
        map.push_back(static_cast<uint8_t>(i % (mapLength / 3)));
    Bytes data = type == 2 ? testbytes::encoded(p.rows) : p.rows;
    return testbytes::rasterFile({.width = p.width,
                                  .height = p.height,
                                  .depth = static_cast<uint32_t>(p.depth),
                                  .length = static_cast<uint32_t>(data.size()),
                                  .type = type,
                                  .mapType = mapLength ? 1u : 0u,
                                  .mapLength = mapLength},
                                 map, data);
}

struct Host {
    BitmapDescriptor bitmap{};
    Bytes pixels;
};

int32_t storeRow(FileInfoRecord *, BitmapDescriptor *bitmap, uint8_t *row, uint32_t, int32_t index,
                 int32_t, void *) {
    std::memcpy(
        bitmap->pixels + static_cast<size_t>(index) * static_cast<size_t>(bitmap->rowStride), row,
        static_cast<size_t>(bitmap->rowStride));
    return StatusSuccess;
}

Host makeHost(const Picture &p) {
    Host host;
    host.pixels.resize(p.rows.size());
    host.bitmap.width = static_cast<int32_t>(p.width);
    host.bitmap.height = static_cast<int32_t>(p.height);
    host.bitmap.bitsPerPixel = p.depth;
    host.bitmap.rowOrder = RowOrderTopDown;
    host.bitmap.pixels = host.pixels.data();
    host.bitmap.rowStride = static_cast<int32_t>(p.lineLength);
    return host;
}

int32_t load(const std::string &name, const Picture &p, Host &host) {
    FileInfoRecord info{};
    info.formatId = RasterFormatId;
    info.width = static_cast<int32_t>(p.width);
    info.height = static_cast<int32_t>(p.height);
    info.bitsPerPixel = p.depth;
    LoadRequest request{name.c_str(), &host.bitmap, &storeRow, nullptr, ReadBufferSize, &info};
    return fltLoad(&request);
}

void loadBenchmark(benchmark::State &state, const Picture &p, uint32_t type) {
    std::string name = "load" + std::to_string(type) + ".ras";
    testkernel::putFile(name, rasterFile(p, type));
    Host host = makeHost(p);
    for (auto _ : state) {
        if (load(name, p, host) != StatusSuccess) state.SkipWithError("fltLoad failed");
        benchmark::ClobberMemory();
    }
    if (host.pixels != p.rows) state.SkipWithError("loaded rows differ");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.rows.size()));
}

void copyBenchmark(benchmark::State &state, const Picture &p) {
    Bytes out(p.rows.size());
    for (auto _ : state) {
        std::memcpy(out.data(), p.rows.data(), out.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.rows.size()));
}

void saveBenchmark(benchmark::State &state, const Picture &p, int32_t formatCode) {
    Host host = makeHost(p);
    host.pixels = p.rows;
    host.bitmap.pixels = host.pixels.data();
    passthrough::PassThrough conversion;
    std::string name = "save" + std::to_string(formatCode) + ".ras";
    for (auto _ : state) {
        SaveRequest request{};
        request.fileName = name.c_str();
        request.bitsPerPixel = p.depth;
        request.formatCode = formatCode;
        passthrough::attach(request, host.bitmap, conversion);
        if (fltSave(&request) != StatusSuccess) state.SkipWithError("fltSave failed");
        benchmark::ClobberMemory();
    }
    state.counters["file_bytes"] = static_cast<double>(testkernel::fileBytes(name).size());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.rows.size()));
}

// The most a type 1 load holds: it should be the read buffer and one row
// whatever the height.
void peakBenchmark(benchmark::State &state) {
    auto side = static_cast<uint32_t>(state.range(0));
    Picture p = photo(side, side);
    testkernel::putFile("peak.ras", rasterFile(p, 1));
    Host host = makeHost(p);
    size_t peak = 0;
    for (auto _ : state) {
        testkernel::resetPeak();
        load("peak.ras", p, host);
        peak = testkernel::peakBytes() - testkernel::liveBytes();
    }
    state.counters["peak_alloc"] = static_cast<double>(peak);
    state.counters["read_buffer_plus_row"] = static_cast<double>(ReadBufferSize + p.lineLength);
    state.counters["picture_bytes"] = static_cast<double>(p.rows.size());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.rows.size()));
}

const Picture &big() {
    static const Picture p = photo(4000, 4000);
    return p;
}

void registerAll() {
    benchmark::RegisterBenchmark("copy/4000x4000x24",
                                 [](benchmark::State &s) { copyBenchmark(s, big()); });
    benchmark::RegisterBenchmark("load_type1/4000x4000x24",
                                 [](benchmark::State &s) { loadBenchmark(s, big(), 1); });
    benchmark::RegisterBenchmark("load_type2/4000x4000x24",
                                 [](benchmark::State &s) { loadBenchmark(s, big(), 2); });
    benchmark::RegisterBenchmark("save_type1/4000x4000x24",
                                 [](benchmark::State &s) { saveBenchmark(s, big(), 0); });
    benchmark::RegisterBenchmark("save_type2/4000x4000x24", [](benchmark::State &s) {
        saveBenchmark(s, big(), RasterRleFormatId);
    });
    benchmark::RegisterBenchmark("load_type1_peak", peakBenchmark)
        ->RangeMultiplier(4)
        ->Range(64, 4096);
}

}  // namespace

int main(int argc, char **argv) {
#if defined(__GLIBC__)
    // Keep freed blocks in the heap, as a long-running host's allocator
    // does, so that a benchmark of many loads measures the filter and not
    // the operating system mapping fresh pages for every block.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    testkernel::setCallLog(false);
    testkernel::setBlockFill(false);
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
