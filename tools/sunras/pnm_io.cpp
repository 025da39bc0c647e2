// Netpbm files.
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
namespace {

struct Reader {
    const std::vector<uint8_t> &bytes;
    size_t position = 0;

    bool atEnd() const { return position >= bytes.size(); }
    void skipSpaceAndComments() {
        while (!atEnd()) {
            if (bytes[position] == '#') {
                while (!atEnd() && bytes[position] != '\n') ++position;
            } else if (std::isspace(bytes[position])) {
                ++position;
            } else {
                return;
            }
        }
    }
    // A decimal number of at most 9 digits (anything larger is no size or
    // sample this tool takes).
    std::optional<uint32_t> number() {
        skipSpaceAndComments();
        uint32_t value = 0;
        int digits = 0;
        while (!atEnd() && std::isdigit(bytes[position])) {
            if (++digits > 9) return std::nullopt;
            value = value * 10 + static_cast<uint32_t>(bytes[position++] - '0');
        }
        if (digits == 0) return std::nullopt;
        return value;
    }
    // One digit 0 or 1 of a P1 file, spaces between digits optional.
    std::optional<uint32_t> bit() {
        skipSpaceAndComments();
        if (atEnd() || (bytes[position] != '0' && bytes[position] != '1')) return std::nullopt;
        return static_cast<uint32_t>(bytes[position++] - '0');
    }
    std::optional<uint32_t> binarySample(uint32_t maxValue) {
        if (maxValue < 256) {
            if (atEnd()) return std::nullopt;
            return bytes[position++];
        }
        if (bytes.size() - position < 2) return std::nullopt;
        uint32_t v = (uint32_t{bytes[position]} << 8) | bytes[position + 1];
        position += 2;
        return v;
    }
    std::string line() {
        std::string text;
        while (!atEnd() && bytes[position] != '\n') text.push_back(static_cast<char>(bytes[position++]));
        if (!atEnd()) ++position;
        return text;
    }
};

bool sizeIsUsable(uint32_t width, uint32_t height, std::string &error) {
    if (width == 0 || height == 0 || width > 65535 || height > 65535) {
        error = "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels; raster files hold 1 to 65535 in each direction";
        return false;
    }
    return true;
}

bool readPamHeader(Reader &in, uint32_t &width, uint32_t &height, uint32_t &depth,
                   uint32_t &maxValue, std::string &tupleType, std::string &error) {
    width = height = depth = maxValue = 0;
    while (!in.atEnd()) {
        std::istringstream words(in.line());
        std::string key;
        if (!(words >> key) || key[0] == '#') continue;
        if (key == "ENDHDR") return true;
        if (key == "TUPLTYPE") {
            std::string word;
            words >> word;
            tupleType = word;
            continue;
        }
        long long value = -1;
        words >> value;
        if (value < 0 || value > 100000) break;
        auto v = static_cast<uint32_t>(value);
        if (key == "WIDTH") width = v;
        else if (key == "HEIGHT") height = v;
        else if (key == "DEPTH") depth = v;
        else if (key == "MAXVAL") maxValue = v;
    }
    error = "not a readable PAM file: its header is incomplete";
    return false;
}

}  // namespace

std::optional<uint8_t> eightBitSample(uint32_t v, uint32_t maxValue) {
    if (maxValue == 0 || v > maxValue) return std::nullopt;
    if (maxValue == 255) return static_cast<uint8_t>(v);
    auto sample = static_cast<uint32_t>((uint64_t{v} * 255 + maxValue / 2) / maxValue);
    if (maxValue > 255 && (uint64_t{sample} * maxValue + 127) / 255 != v) return std::nullopt;
    return static_cast<uint8_t>(sample);
}

bool readPnm(const std::vector<uint8_t> &bytes, Picture &picture, std::string &error) {
    Reader in{bytes};
    if (bytes.size() < 3 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7') {
        error = "not a PNG, PNM or PAM file";
        return false;
    }
    const char magic = static_cast<char>(bytes[1]);
    in.position = 2;
    uint32_t width = 0, height = 0, maxValue = 1, channels = 1;
    bool bilevel = false;
    if (magic == '7') {
        in.line();
        std::string tupleType;
        if (!readPamHeader(in, width, height, channels, maxValue, tupleType, error)) return false;
        if (channels < 1 || channels > 4 || maxValue < 1 || maxValue > 65535) {
            error = "the PAM file has depth " + std::to_string(channels) + " and maxval " +
                    std::to_string(maxValue) + "; this tool reads depths 1 to 4, maxval 1 to 65535";
            return false;
        }
        bilevel = tupleType == "BLACKANDWHITE" && channels == 1 && maxValue == 1;
    } else {
        auto w = in.number();
        auto h = in.number();
        if (!w || !h) {
            error = "not a readable PNM file: its header is incomplete";
            return false;
        }
        width = *w;
        height = *h;
        if (magic == '1' || magic == '4') {
            bilevel = true;
        } else {
            auto m = in.number();
            if (!m || *m < 1 || *m > 65535) {
                error = "not a readable PNM file: maxval must be 1 to 65535";
                return false;
            }
            maxValue = *m;
        }
        channels = magic == '3' || magic == '6' ? 3 : 1;
        if (magic >= '4') {
            if (in.atEnd() || !std::isspace(bytes[in.position])) {
                error = "not a readable PNM file: its header is incomplete";
                return false;
            }
            ++in.position;
        }
    }
    if (!sizeIsUsable(width, height, error)) return false;

    // Samples, widened to 8 bits, in the file's channel layout.
    const size_t pixelCount = size_t{width} * height;
    std::vector<uint8_t> samples;
    reserveLarge(samples, pixelCount * channels);
    samples.resize(pixelCount * channels);
    const char *cutShort = "the file is cut short";
    if (magic == '4') {
        const size_t rowBytes = (size_t{width} + 7) / 8;
        if (bytes.size() - in.position < rowBytes * height) {
            error = cutShort;
            return false;
        }
        // Eight samples a byte, from a table of the 256 bytes.
        uint8_t eightSamples[256][8];
        for (uint32_t byte = 0; byte < 256; ++byte)
            for (uint32_t x = 0; x < 8; ++x) eightSamples[byte][x] = (byte >> (7 - x)) & 1 ? 0 : 255;
        const uint32_t wholeBytes = width / 8;
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t *row = bytes.data() + in.position + y * rowBytes;
            uint8_t *out = samples.data() + size_t{y} * width;
            for (uint32_t i = 0; i < wholeBytes; ++i) std::memcpy(out + 8 * i, eightSamples[row[i]], 8);
            for (uint32_t x = wholeBytes * 8; x < width; ++x)
                out[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
        }
    } else if (magic == '1') {
        for (size_t i = 0; i < pixelCount; ++i) {
            auto b = in.bit();
            if (!b) {
                error = cutShort;
                return false;
            }
            samples[i] = *b ? 0 : 255;
        }
    } else if ((magic == '5' || magic == '6' || magic == '7') && maxValue == 255) {
        // One byte a sample, each the 8-bit sample itself.
        if (bytes.size() - in.position < samples.size()) {
            error = cutShort;
            return false;
        }
        std::memcpy(samples.data(), bytes.data() + in.position, samples.size());
    } else {
        const bool text = magic == '2' || magic == '3';
        for (size_t i = 0; i < samples.size(); ++i) {
            auto v = text ? in.number() : in.binarySample(maxValue);
            if (!v) {
                error = cutShort;
                return false;
            }
            auto sample = eightBitSample(*v, maxValue);
            if (!sample) {
                error = *v > maxValue ? "the file has a sample above its maxval"
                                      : "the file has samples that 8 bits cannot hold exactly "
                                        "(maxval " + std::to_string(maxValue) +
                                            "): convert it to maxval 255 first";
                return false;
            }
            samples[i] = *sample;
        }
    }

    picture.width = width;
    picture.height = height;
    picture.palette.clear();
    if (channels == 1) {
        picture.kind = bilevel ? PictureKind::Bilevel : PictureKind::Gray;
        picture.samples = std::move(samples);
    } else if (channels == 3) {
        picture.kind = PictureKind::Rgb;
        picture.samples = std::move(samples);
    } else {
        // Gray with alpha, or RGB with alpha: RGBA.
        picture.kind = PictureKind::Rgba;
        picture.samples.resize(pixelCount * 4);
        for (size_t i = 0; i < pixelCount; ++i) {
            const uint8_t *s = samples.data() + i * channels;
            uint8_t *d = picture.samples.data() + i * 4;
            if (channels == 2) {
                d[0] = d[1] = d[2] = s[0];
                d[3] = s[1];
            } else {
                std::memcpy(d, s, 4);
            }
        }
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

bool readImage(const std::vector<uint8_t> &bytes, Picture &picture, std::string &error) {
    static const uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), pngSignature, 8) == 0)
        return readPng(bytes, picture, error);
    return readPnm(bytes, picture, error);
}

}  // namespace sunras
