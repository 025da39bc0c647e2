// make_samples DIR: writes a few small raster files, byte by byte, for the
// example hosts to read: an 8-bit gray ramp, a 1-bit checkerboard and a
// 24-bit run-length file of color stripes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void putWord(std::vector<uint8_t> &out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

std::vector<uint8_t> header(uint32_t width, uint32_t height, uint32_t depth, uint32_t length,
                            uint32_t type) {
    std::vector<uint8_t> out;
    putWord(out, 0x59A66A95);
    putWord(out, width);
    putWord(out, height);
    putWord(out, depth);
    putWord(out, length);
    putWord(out, type);
    putWord(out, 0);  // no color map
    putWord(out, 0);
    return out;
}

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

std::vector<uint8_t> grayRamp() {
    std::vector<uint8_t> out = header(64, 16, 8, 64 * 16, 1);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 64; ++x) out.push_back(static_cast<uint8_t>(x * 4 + y / 4));
    return out;
}

std::vector<uint8_t> checker() {
    std::vector<uint8_t> out = header(16, 16, 1, 16 * 16 / 8, 1);
    for (uint32_t y = 0; y < 16; ++y) {
        uint8_t byte = (y / 4) % 2 ? 0xF0 : 0x0F;
        out.push_back(byte);
        out.push_back(byte);
    }
    return out;
}

// Eight rows of 32 pixels in four 8-pixel color bands: each band is one run
// of 24 bytes per row only where the three color bytes agree, so the stream
// mixes run elements and plain bytes.
std::vector<uint8_t> stripes() {
    std::vector<uint8_t> out = header(32, 8, 24, 32 * 8 * 3, 2);
    const uint8_t bands[4][3] = {{0, 0, 0}, {0x80, 0x80, 0x80}, {0, 0, 255}, {40, 200, 90}};
    for (uint32_t y = 0; y < 8; ++y) {
        for (const auto &band : bands) {
            bool gray = band[0] == band[1] && band[1] == band[2];
            if (gray) {
                out.insert(out.end(), {0x80, 23, band[0]});
            } else {
                for (int x = 0; x < 8; ++x) out.insert(out.end(), band, band + 3);
            }
        }
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    bool ok = writeFile(dir + "/gray-ramp.ras", grayRamp()) &&
              writeFile(dir + "/checker-1bit.ras", checker()) &&
              writeFile(dir + "/stripes-rle.ras", stripes()) &&
              writeFile(dir + "/not-a-raster.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    if (!ok) {
        std::fprintf(stderr, "make_samples: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
