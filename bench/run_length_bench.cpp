// Every version of the run-length codec (plain, and the vector versions
// this processor runs) on four kinds of data, each beside memcpy and memset
// of the same number of bytes, and beside the plain byte-at-a-time decoder
// loop. Every figure is bytes of picture (decoded bytes) per second, so the
// ratios compare like with like. Codec figures are named
// operation/data/size/version, the others operation/data/size.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "pictures.h"
#include "raster/run_length_versions.h"

namespace {

using pictures::Bytes;
using raster::ByteSpanSource;

// A source over an encoded stream in memory, in spans of the loader's
// default-sized blocks, without copying; past the end it yields zeros.
struct StreamSource {
    static constexpr size_t BlockSize = 64 * 1024;

    explicit StreamSource(const Bytes &bytes) : stream(bytes) {
        source.refill = &StreamSource::refill;
        source.context = this;
        position = 0;
        span();
    }

    static void refill(ByteSpanSource *source) {
        auto *self = static_cast<StreamSource *>(source->context);
        self->position += static_cast<size_t>(source->end - self->spanStart);
        self->span();
    }

    void span() {
        if (position >= stream.size()) {
            spanStart = tail;
            source.next = tail;
            source.end = tail + sizeof tail;
            return;
        }
        spanStart = stream.data() + position;
        source.next = spanStart;
        source.end = spanStart + std::min(BlockSize, stream.size() - position);
    }

    const Bytes &stream;
    size_t position = 0;
    const uint8_t *spanStart = nullptr;
    uint8_t tail[4] = {};
    ByteSpanSource source{};
};

// The decoder's steps taken literally: one byte from the source at a time,
// each plain byte placed on its own, each run placed as one fill.
uint32_t decodeByteAtATime(ByteSpanSource &source, uint32_t streamLength, uint8_t *decoded,
                           uint32_t capacity) {
    auto take = [&source]() {
        uint8_t byte = *source.next++;
        if (source.next == source.end) source.refill(&source);
        return byte;
    };
    uint32_t taken = 0;
    uint32_t placed = 0;
    while (taken < streamLength && placed < capacity) {
        uint8_t byte = take();
        ++taken;
        if (byte != raster::RunLengthEscape) {
            decoded[placed++] = byte;
            continue;
        }
        uint8_t count = take();
        ++taken;
        if (count == 0) {
            decoded[placed++] = raster::RunLengthEscape;
            continue;
        }
        uint8_t value = take();
        ++taken;
        uint32_t copies = std::min<uint32_t>(uint32_t{count} + 1, capacity - placed);
        std::memset(decoded + placed, value, copies);
        placed += copies;
    }
    return placed;
}

struct Data {
    std::string name;
    Bytes picture;
    Bytes encoded;
};

// The plain version's encoding, which every version must match.
Bytes encode(const Bytes &picture) {
    Bytes out(2 * picture.size());
    out.resize(raster::encodeRunLengthPlain(picture.data(), static_cast<uint32_t>(picture.size()),
                                            out.data()));
    return out;
}

std::vector<Data> &allData() {
    static std::vector<Data> data = [] {
        std::vector<Data> made;
        // 6 MB stays in this machine's last-level cache; 48 MB (a 4000 x 4000
        // 24-bit picture) goes to memory and back.
        for (uint32_t scale : {1u, 8u}) {
            std::string size = scale == 1 ? "/6MB" : "/48MB";
            uint32_t rows = 1000 * scale;
            made.push_back({"photo" + size, pictures::photoLike(2000, rows), {}});
            made.push_back({"flat" + size, pictures::flat(3000, 2 * rows), {}});
            made.push_back({"short_run" + size, pictures::shortRun(3000, 2 * rows), {}});
            made.push_back({"worst_case" + size, pictures::worstCase(size_t{6000000} * scale), {}});
        }
        for (Data &d : made) d.encoded = encode(d.picture);
        return made;
    }();
    return data;
}

void describe(benchmark::State &state, const Data &d) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.picture.size()));
    state.counters["mean_run"] = pictures::meanRunLength(d.picture);
    state.counters["stream_ratio"] =
        static_cast<double>(d.encoded.size()) / static_cast<double>(d.picture.size());
}

void decodeWith(benchmark::State &state, const Data &d,
                uint32_t (*decoder)(ByteSpanSource &, uint32_t, uint8_t *, uint32_t)) {
    Bytes out(d.picture.size());
    for (auto _ : state) {
        StreamSource stream(d.encoded);
        uint32_t placed = decoder(stream.source, static_cast<uint32_t>(d.encoded.size()),
                                  out.data(), static_cast<uint32_t>(out.size()));
        benchmark::DoNotOptimize(placed);
        benchmark::ClobberMemory();
    }
    if (out != d.picture) state.SkipWithError("decoded bytes differ from the picture");
    describe(state, d);
}

void encodeWith(benchmark::State &state, const Data &d, raster::RunLengthEncoder encoder) {
    Bytes out(2 * d.picture.size());
    uint32_t written = 0;
    for (auto _ : state) {
        written = encoder(d.picture.data(), static_cast<uint32_t>(d.picture.size()), out.data());
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    out.resize(written);
    if (out != d.encoded) state.SkipWithError("encoding differs from the plain version's");
    describe(state, d);
}

void registerAll() {
    for (const Data &d : allData()) {
        const Data *p = &d;
        benchmark::RegisterBenchmark(("memcpy/" + d.name).c_str(), [p](benchmark::State &state) {
            Bytes out(p->picture.size());
            for (auto _ : state) {
                std::memcpy(out.data(), p->picture.data(), out.size());
                benchmark::ClobberMemory();
            }
            describe(state, *p);
        });
        benchmark::RegisterBenchmark(("memset/" + d.name).c_str(), [p](benchmark::State &state) {
            Bytes out(p->picture.size());
            uint8_t value = 0;
            for (auto _ : state) {
                std::memset(out.data(), value++, out.size());
                benchmark::ClobberMemory();
            }
            describe(state, *p);
        });
        benchmark::RegisterBenchmark(
            ("decode_bytewise/" + d.name).c_str(),
            [p](benchmark::State &state) { decodeWith(state, *p, &decodeByteAtATime); });
        for (const raster::RunLengthVersion &version : raster::runLengthVersions()) {
            const raster::RunLengthVersion *v = &version;
            std::string suffix = std::string("/") + v->name;
            benchmark::RegisterBenchmark(
                ("decode/" + d.name + suffix).c_str(),
                [p, v](benchmark::State &state) { decodeWith(state, *p, v->decode); });
            benchmark::RegisterBenchmark(
                ("encode/" + d.name + suffix).c_str(),
                [p, v](benchmark::State &state) { encodeWith(state, *p, v->encode); });
        }
    }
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
