// fltLoad and fltSave over the in-memory kernel, in bytes of pixel data
// per second, beside a plain copy of the same bytes; and the most memory a
// type 1 load holds at once, for pictures of growing size.
//
// The host side is kept lean: the line callback copies each row into the
// bitmap's storage, and the conversion hands out the source's own rows (the
// picture already has the depth asked for), so that the figures are the
// filter's own work plus one copy of every row, as a real host makes.
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "memory_kernel.h"
#include "pictures.h"
#include "raster/filter.h"
#include "raster/format.h"
#include "raster/run_length.h"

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
    return {width, height, 24, (width * 3 + 1) / 2 * 2, pictures::photoLike(width, height)};
}

// A raster file of the picture: no color map (deep) or a gray map, plain
// rows (type 1) or the run-length stream (type 2).
Bytes rasterFile(const Picture &p, uint32_t type) {
    Bytes file(32, 0);
    const uint8_t magic[4] = {0x59, 0xA6, 0x6A, 0x95};
    std::memcpy(file.data(), magic, 4);
    uint32_t mapLength = p.depth <= 8 ? 3u << p.depth : 0;
    Bytes data = p.rows;
    if (type == 2) {
        Bytes encoded(2 * data.size());
        encoded.resize(raster::encodeRunLength(data.data(), static_cast<uint32_t>(data.size()),
                                               encoded.data()));
        data = std::move(encoded);
    }
    const uint32_t fields[] = {p.width, p.height, static_cast<uint32_t>(p.depth),
                               static_cast<uint32_t>(data.size()), type, mapLength ? 1u : 0u,
                               mapLength};
    for (size_t i = 0; i < std::size(fields); ++i)
        raster::writeBigEndian32(file.data() + 4 + 4 * i, fields[i]);
    for (uint32_t i = 0; i < mapLength; ++i) file.push_back(static_cast<uint8_t>(i % (mapLength / 3)));
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

struct Host {
    BitmapDescriptor bitmap{};
    Bytes pixels;
};

int32_t storeRow(FileInfoRecord *, BitmapDescriptor *bitmap, uint8_t *row, uint32_t, int32_t index,
                 int32_t, void *) {
    std::memcpy(bitmap->pixels + static_cast<size_t>(index) * static_cast<size_t>(bitmap->rowStride),
                row, static_cast<size_t>(bitmap->rowStride));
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
    memory_kernel::putFile(name, rasterFile(p, type));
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

// The conversion: the converted view is the source itself; each fetch
// copies one stored row into the row buffer.
struct Converted {
    Bytes row;
    PaletteBlock palette{};
};

int32_t prepare(BitmapDescriptor *source, BitmapDescriptor **converted, int32_t, uint32_t *,
                uint8_t **rowBuffer, int32_t, uint32_t, uint32_t, PaletteBlock **palette) {
    auto *view = static_cast<Converted *>(source->hostData);
    *converted = source;
    *rowBuffer = view->row.data();
    *palette = &view->palette;
    return StatusSuccess;
}

int32_t fetch(BitmapDescriptor *source, BitmapDescriptor *, uint8_t *rowBuffer, int32_t index,
              int32_t, uint32_t, uint32_t, uint32_t, PaletteBlock *) {
    std::memcpy(rowBuffer,
                source->pixels + static_cast<size_t>(index) * static_cast<size_t>(source->rowStride),
                static_cast<size_t>(source->rowStride));
    return StatusSuccess;
}

int32_t release(BitmapDescriptor *, BitmapDescriptor **, uint32_t *, uint8_t **, PaletteBlock **) {
    return StatusSuccess;
}

void saveBenchmark(benchmark::State &state, const Picture &p, int32_t formatCode) {
    Host host = makeHost(p);
    host.pixels = p.rows;
    host.bitmap.pixels = host.pixels.data();
    Converted view{Bytes(p.lineLength), {}};
    host.bitmap.hostData = &view;
    std::string name = "save" + std::to_string(formatCode) + ".ras";
    for (auto _ : state) {
        SaveRequest request{};
        request.fileName = name.c_str();
        request.bitmap = &host.bitmap;
        request.bitsPerPixel = p.depth;
        request.formatCode = formatCode;
        request.prepareConversion = &prepare;
        request.fetchConvertedRow = &fetch;
        request.releaseConversion = &release;
        if (fltSave(&request) != StatusSuccess) state.SkipWithError("fltSave failed");
        benchmark::ClobberMemory();
    }
    state.counters["file_bytes"] = static_cast<double>(memory_kernel::fileBytes(name).size());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.rows.size()));
}

// The most a type 1 load holds: it should be the read buffer and one row
// whatever the height.
void peakBenchmark(benchmark::State &state) {
    auto side = static_cast<uint32_t>(state.range(0));
    Picture p = photo(side, side);
    memory_kernel::putFile("peak.ras", rasterFile(p, 1));
    Host host = makeHost(p);
    size_t peak = 0;
    for (auto _ : state) {
        memory_kernel::resetPeak();
        load("peak.ras", p, host);
        peak = memory_kernel::peakBytes() - memory_kernel::liveBytes();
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
    benchmark::RegisterBenchmark("copy/4000x4000x24", [](benchmark::State &s) { copyBenchmark(s, big()); });
    benchmark::RegisterBenchmark("load_type1/4000x4000x24", [](benchmark::State &s) { loadBenchmark(s, big(), 1); });
    benchmark::RegisterBenchmark("load_type2/4000x4000x24", [](benchmark::State &s) { loadBenchmark(s, big(), 2); });
    benchmark::RegisterBenchmark("save_type1/4000x4000x24", [](benchmark::State &s) { saveBenchmark(s, big(), 0); });
    benchmark::RegisterBenchmark("save_type2/4000x4000x24",
                                 [](benchmark::State &s) { saveBenchmark(s, big(), RasterRleFormatId); });
    benchmark::RegisterBenchmark("load_type1_peak", peakBenchmark)->RangeMultiplier(4)->Range(64, 4096);
}

}  // namespace

int main(int argc, char **argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
