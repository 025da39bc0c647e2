// make_fuzz_seeds DIR: writes seed inputs for each fuzz target into
// DIR/TARGET/. Raster files of every type, map type and depth are made by
// hand and, where the saver can write them, by fltSave itself through the
// test kernel; run-length streams come from encodeRunLength. Each seed ends
// with the choice bytes its target takes from the end of an input (zeros:
// no fault, the first of each list of sizes).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "seed_files.h"

namespace {

namespace fs = std::filesystem;

bool writeSeed(const fs::path &dir, const std::string &name, std::vector<uint8_t> bytes,
               size_t choiceBytes) {
    bytes.insert(bytes.end(), choiceBytes, 0);
    fs::create_directories(dir);
    FILE *file = std::fopen((dir / name).c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
        return 2;
    }
    fs::path dir = argv[1];
    bool ok = true;

    std::vector<fuzzseeds::SeedFile> files = fuzzseeds::rasterFiles();
    std::vector<fuzzseeds::SeedFile> saved = fuzzseeds::savedFiles();
    if (saved.empty()) std::fprintf(stderr, "make_fuzz_seeds: the saver wrote no file\n");
    files.insert(files.end(), saved.begin(), saved.end());
    for (const fuzzseeds::SeedFile &file : files) {
        ok &= writeSeed(dir / "info_fuzzer", file.name, file.bytes, 3);
        ok &= writeSeed(dir / "load_fuzzer", file.name, file.bytes, 8);
        ok &= writeSeed(dir / "pixbuf_loader_fuzzer", file.name, file.bytes, 2);
        ok &= writeSeed(dir / "oiio_proxy_fuzzer", file.name, file.bytes, 3);
    }

    // Streams: plain bytes, escapes, runs that cross 256, a cut-short last element.
    std::vector<std::vector<uint8_t>> images = {
        {1, 2, 3, 4},
        {0x80, 0x80, 0x80, 1, 0x80},
        std::vector<uint8_t>(600, 5),
        std::vector<uint8_t>(257, 0x80),
        {9, 9, 1, 2, 2, 2, 0x80, 0x01},
    };
    int n = 0;
    for (const auto &image : images) {
        std::string name = "stream-" + std::to_string(n++);
        ok &= writeSeed(dir / "decode_fuzzer", name, testbytes::encoded(image), 3);
        ok &= writeSeed(dir / "round_trip_fuzzer", name, image, 2);
    }
    ok &= writeSeed(dir / "decode_fuzzer", "cut-short", {1, 2, 0x80, 0x05}, 3);
    ok &= writeSeed(dir / "decode_fuzzer", "escape-last", {1, 2, 0x80}, 3);

    return ok ? 0 : 1;
}
