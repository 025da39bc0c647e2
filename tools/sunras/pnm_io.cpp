// Netpbm files written.
//
//   P1 / P4   PBM, bits: 1 black, 0 white; P1 as digits, P4 packed, rows
//             padded to whole bytes, the leftmost pixel in the high bit
//   P2 / P5   PGM, gray samples 0 (black) to maxval
//   P3 / P6   PPM, red, green, blue samples 0 to maxval
//   P7        PAM: a header of "WIDTH w", "HEIGHT h", "DEPTH d", "MAXVAL m",
//             "TUPLTYPE t" lines up to "ENDHDR", then binary tuples;
//             BLACKANDWHITE is 0 black, 1 white
// The headers of P1 to P6 are whitespace-separated decimal numbers, with
// "#" comments to the end of a line; one whitespace byte ends the header
// of a binary file. Binary samples take one byte when maxval is below 256,
// else two, most significant first.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "image_io.h"
#include "large_buffer.h"

namespace sunras {

bool writePnm(std::FILE *file, const Picture &picture, ImageFormat format, std::string &error) {
    const uint64_t pixelCount = uint64_t{picture.width} * picture.height;
    // A black and white picture is gray too; only other kinds need looking
    // at, and only for the formats that need one or the other.
    const bool bilevelKind = picture.kind == PictureKind::Bilevel;
    const bool grayKind = bilevelKind || picture.kind == PictureKind::Gray;
    const bool look = (format == ImageFormat::Pbm && !bilevelKind) ||
                      (format == ImageFormat::Pgm && !grayKind);
    bool allBilevel = bilevelKind;
    bool allGray = grayKind;
    if (look) {
        allBilevel = true;
        allGray = true;
    }
    for (uint64_t i = 0; look && i < pixelCount && (allBilevel || allGray); ++i) {
        Rgba c = pixelColor(picture, i);
        bool gray = c.red == c.green && c.green == c.blue;
        allGray = allGray && gray;
        allBilevel = allBilevel && gray && (c.red == 0 || c.red == 255);
    }
    if (format == ImageFormat::Pnm) {
        format = picture.kind == PictureKind::Bilevel ? ImageFormat::Pbm
                 : picture.kind == PictureKind::Gray  ? ImageFormat::Pgm
                                                      : ImageFormat::Ppm;
    }
    if (format == ImageFormat::Pbm && !allBilevel) {
        error = "the picture is not black and white, which PBM needs: write PGM, PPM or PNG instead";
        return false;
    }
    if (format == ImageFormat::Pgm && !allGray) {
        error = "the picture has colors, which PGM cannot hold: write PPM, PAM or PNG instead";
        return false;
    }

    std::vector<uint8_t> out;
    uint32_t channels = 3;
    if (format == ImageFormat::Pbm) {
        std::fprintf(file, "P4\n%u %u\n", picture.width, picture.height);
        const size_t rowBytes = (size_t{picture.width} + 7) / 8;
        out.assign(rowBytes * picture.height, 0);
        for (uint32_t y = 0; y < picture.height; ++y) {
            uint8_t *packed = out.data() + y * rowBytes;
            if (bilevelKind) {
                // One sample a pixel, 0 black: bits straight from the samples,
                // eight at a time.
                const uint8_t *s = picture.samples.data() + size_t{y} * picture.width;
                const uint32_t wholeBytes = picture.width / 8;
                for (uint32_t i = 0; i < wholeBytes; ++i, s += 8) {
                    uint32_t bits = 0;
                    for (uint32_t k = 0; k < 8; ++k) bits = (bits << 1) | (s[k] == 0);
                    packed[i] = static_cast<uint8_t>(bits);
                }
                for (uint32_t x = wholeBytes * 8; x < picture.width; ++x, ++s)
                    packed[x / 8] = static_cast<uint8_t>(packed[x / 8] | ((*s == 0) << (7 - x % 8)));
                continue;
            }
            for (uint32_t x = 0; x < picture.width; ++x)
                if (pixelColor(picture, uint64_t{y} * picture.width + x).red == 0)
                    packed[x / 8] = static_cast<uint8_t>(packed[x / 8] | (0x80 >> (x % 8)));
        }
    } else {
        if (format == ImageFormat::Pgm) {
            channels = 1;
            std::fprintf(file, "P5\n%u %u\n255\n", picture.width, picture.height);
        } else if (format == ImageFormat::Ppm) {
            std::fprintf(file, "P6\n%u %u\n255\n", picture.width, picture.height);
        } else {
            const char *tupleType = "RGB";
            uint32_t maxValue = 255;
            switch (picture.kind) {
            case PictureKind::Bilevel: tupleType = "BLACKANDWHITE"; channels = 1; maxValue = 1; break;
            case PictureKind::Gray: tupleType = "GRAYSCALE"; channels = 1; break;
            case PictureKind::Rgba: tupleType = "RGB_ALPHA"; channels = 4; break;
            default: break;
            }
            std::fprintf(file, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n",
                         picture.width, picture.height, channels, maxValue, tupleType);
            if (maxValue == 1) {
                out.resize(pixelCount);
                for (uint64_t i = 0; i < pixelCount; ++i) out[i] = pixelColor(picture, i).red ? 1 : 0;
                channels = 0;
            }
        }
        // Samples already laid out as the file stores them go out as they are.
        const bool asStored = (channels == 1 && grayKind) ||
                              (channels == 3 && picture.kind == PictureKind::Rgb) ||
                              (channels == 4 && picture.kind == PictureKind::Rgba);
        if (channels != 0 && asStored) {
            // In pieces of 1 MB: the system takes many moderate writes
            // faster than one of the whole picture.
            const std::vector<uint8_t> &samples = picture.samples;
            constexpr size_t Piece = size_t{1} << 20;
            for (size_t at = 0; at < samples.size(); at += Piece) {
                size_t count = std::min(Piece, samples.size() - at);
                if (std::fwrite(samples.data() + at, 1, count, file) != count) break;
            }
            if (std::ferror(file)) {
                error = "writing the file failed";
                return false;
            }
            return true;
        }
        if (channels != 0) {
            out.resize(pixelCount * channels);
            for (uint64_t i = 0; i < pixelCount; ++i) {
                Rgba c = pixelColor(picture, i);
                uint8_t *d = out.data() + i * channels;
                if (channels == 1) {
                    d[0] = c.red;
                } else {
                    d[0] = c.red;
                    d[1] = c.green;
                    d[2] = c.blue;
                    if (channels == 4) d[3] = c.alpha;
                }
            }
        }
    }
    if (std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::ferror(file)) {
        error = "writing the file failed";
        return false;
    }
    return true;
}

std::optional<ImageFormat> formatNamed(const std::string &name) {
    std::string lower;
    for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "png") return ImageFormat::Png;
    if (lower == "pnm") return ImageFormat::Pnm;
    if (lower == "pbm") return ImageFormat::Pbm;
    if (lower == "pgm") return ImageFormat::Pgm;
    if (lower == "ppm") return ImageFormat::Ppm;
    if (lower == "pam") return ImageFormat::Pam;
    return std::nullopt;
}

std::optional<ImageFormat> formatOfFileName(const std::string &fileName) {
    size_t dot = fileName.find_last_of('.');
    size_t slash = fileName.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    return formatNamed(fileName.substr(dot + 1));
}

}  // namespace sunras
