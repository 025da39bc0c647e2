// Writes the large pictures that compare.sh times, as PNM files:
//   make_pictures DIR SCALE
// photo.ppm    24-bit smooth picture with grain, 4000 x 4000 x SCALE rows
// screen.pgm   8-bit screenshot-like picture of flat panels, 6000 x 4000 x SCALE
// drawing.pbm  1-bit line drawing, 8000 x 8000 x SCALE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pictures.h"
#include "raster/row_bytes.h"

namespace {

bool writePnm(const std::string &path, const char *magic, uint32_t width, uint32_t height,
              bool withMaxval, const pictures::Bytes &rows, size_t rowBytes, size_t lineLength) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::fprintf(file, withMaxval ? "%s\n%u %u\n255\n" : "%s\n%u %u\n", magic, width, height);
    for (uint32_t y = 0; y < height; ++y)
        std::fwrite(rows.data() + y * lineLength, 1, rowBytes, file);
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_pictures DIR SCALE\n");
        return 2;
    }
    std::string dir = argv[1];
    auto scale = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    if (scale == 0) scale = 1;
    bool ok = true;
    {
        uint32_t w = 4000, h = 4000 * scale;
        ok &=
            writePnm(dir + "/photo.ppm", "P6", w, h, true, pictures::photoLike(w, h), 3 * w, 3 * w);
    }
    {
        uint32_t w = 6000, h = 4000 * scale;
        // Panels of a screenshot, as gray levels.
        ok &= writePnm(dir + "/screen.pgm", "P5", w, h, true, pictures::flat(w, h), w, w);
    }
    {
        uint32_t w = 8000, h = 8000 * scale;
        // PBM: 1 is black. The generator pads its rows to even.
        auto rowBytes = static_cast<size_t>(*raster::rowBytes(1, w));
        ok &= writePnm(dir + "/drawing.pbm", "P4", w, h, false, pictures::lineArt(w, h), rowBytes,
                       raster::evenLength(rowBytes));
    }
    return ok ? 0 : 1;
}
