// Writing PBM, PGM, PPM (binary: P4, P5, P6) and PAM (P7) row by row, and
// the plans and sample packing every streamed image file shares.
#include <cstdio>

#include "image_write.h"

namespace sunras {
namespace {

// One sample a pixel (black and white, gray), three (RGB) or four (RGBA).
template <uint32_t Channels, bool WhiteIsOne>
void packBits(const uint8_t *samples, uint32_t width, uint8_t *out) {
    // Whole bytes go first and the leftover pixels are handled below, so the inner loop reads
    // eight pixels only where the row has eight left.
    const uint32_t wholeBytes = width / 8;
    for (uint32_t i = 0; i < wholeBytes; ++i, samples += 8 * Channels) {
        uint32_t bits = 0;
        // Only the first sample of each pixel is looked at and anything nonzero counts as white,
        // so a gray or color row must have passed rowMeetsDemand first. With WhiteIsOne false, the
        // samples 0 255 255 0 0 0 255 255 give 10011100, the leftmost pixel in the high bit.
        for (uint32_t k = 0; k < 8; ++k) bits = (bits << 1) | ((samples[k * Channels] != 0) == WhiteIsOne);
        out[i] = static_cast<uint8_t>(bits);
    }
    // Without this return, a width that is a multiple of 8 would write one byte past the end of
    // the packed row.
    if (width % 8 == 0) return;
    uint32_t bits = 0;
    // The last pixels fill the byte from the top and the padding bits stay 0: at width 10, pixels
    // 8 and 9 land in bits 7 and 6.
    for (uint32_t k = 0; k < width % 8; ++k) bits |= uint32_t{(samples[k * Channels] != 0) == WhiteIsOne} << (7 - k);
    out[wholeBytes] = static_cast<uint8_t>(bits);
}

void binaryBytes(const uint8_t *samples, uint32_t width, uint8_t *out) {
    for (uint32_t x = 0; x < width; ++x) out[x] = samples[x] != 0 ? 1 : 0;
}

void grayToRgb(const uint8_t *samples, uint32_t width, uint8_t *out) {
    for (uint32_t x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = samples[x];
}

// The first of Channels samples: the gray level of a gray pixel.
template <uint32_t Channels>
void firstSample(const uint8_t *samples, uint32_t width, uint8_t *out) {
    // The first sample stands for the whole pixel only if red, green and blue are equal, which the
    // Gray demand establishes beforehand.
    for (uint32_t x = 0; x < width; ++x) out[x] = samples[Channels * x];
}

// Alpha is discarded, not blended against a background, so a transparent pixel keeps its stored
// color.
void dropAlpha(const uint8_t *samples, uint32_t width, uint8_t *out) {
    for (uint32_t x = 0; x < width; ++x, samples += 4, out += 3) {
        out[0] = samples[0];
        out[1] = samples[1];
        out[2] = samples[2];
    }
}

template <uint32_t Channels>
bool allGray(const uint8_t *s, uint32_t width, bool blackAndWhite) {
    uint32_t off = 0;
    for (uint32_t x = 0; x < width; ++x, s += Channels) {
        // The XORs are all zero only when the three colors are equal: 10 10 12 gives 0 | 6, which
        // leaves off nonzero. Alpha takes no part in the test.
        if constexpr (Channels > 1) off |= static_cast<uint32_t>((s[0] ^ s[1]) | (s[1] ^ s[2]));
        if (blackAndWhite) off |= static_cast<uint32_t>(s[0] != 0 && s[0] != 255);
    }
    return off == 0;
}

// Rows are built inside the stream's own space: the caller fills what rowSpace returns, then
// putRow commits that many bytes. The stream is only referenced, so it must outlive the writer.
class PnmWriter final : public RowWriter {
public:
    PnmWriter(OutputStream &out, uint64_t rowBytes) : out_(out), rowBytes_(static_cast<size_t>(rowBytes)) {}
    uint8_t *rowSpace() override { return out_.rowSpace(rowBytes_); }
    bool putRow(std::string &error) override {
        out_.commit(rowBytes_);
        // Once the stream has failed, its finish decides the result and is handed the error
        // string.
        return !out_.failed() || out_.finish(error);
    }
    bool finish(std::string &error) override { return out_.finish(error); }

private:
    OutputStream &out_;
    size_t rowBytes_;
};

}  // namespace

ImagePlan planImage(ImageFormat requested, PictureKind kind) {
    ImagePlan plan;
    plan.kind = kind;
    const bool bilevel = kind == PictureKind::Bilevel;
    const bool gray = bilevel || kind == PictureKind::Gray;
    plan.format = requested;
    // Pnm is settled from the declared kind, not from the pixels, so an Rgb picture that happens
    // to be gray still becomes PPM.
    if (requested == ImageFormat::Pnm)
        plan.format = bilevel ? ImageFormat::Pbm : gray ? ImageFormat::Pgm : ImageFormat::Ppm;
    switch (plan.format) {
    case ImageFormat::Png:
        // PNG stores white as 1 in one-bit gray, the opposite of PBM, hence WhiteBits here and
        // Bits below.
        plan.samples = bilevel ? FileSamples::WhiteBits
                       : gray  ? FileSamples::Gray
                       : kind == PictureKind::Rgba ? FileSamples::Rgba
                                                   : FileSamples::Rgb;
        break;
    case ImageFormat::Pbm:
        plan.samples = FileSamples::Bits;
        // A bilevel kind already guarantees the demand; for other kinds only the pixels can tell,
        // so the rows have to be checked.
        plan.demand = bilevel ? RowDemand::None : RowDemand::BlackAndWhite;
        break;
    case ImageFormat::Pgm:
        plan.samples = FileSamples::Gray;
        plan.demand = gray ? RowDemand::None : RowDemand::Gray;
        break;
    case ImageFormat::Pam:
        plan.samples = bilevel ? FileSamples::BinaryBytes
                       : gray  ? FileSamples::Gray
                       : kind == PictureKind::Rgba ? FileSamples::Rgba
                                                   : FileSamples::Rgb;
        break;
    default: plan.samples = FileSamples::Rgb; break;
    }
    return plan;
}

bool rowMeetsDemand(const uint8_t *samples, uint32_t width, PictureKind kind, RowDemand demand) {
    if (demand == RowDemand::None) return true;
    const bool blackAndWhite = demand == RowDemand::BlackAndWhite;
    switch (samplesPerPixel(kind)) {
    case 1: return allGray<1>(samples, width, blackAndWhite);
    case 3: return allGray<3>(samples, width, blackAndWhite);
    default: return allGray<4>(samples, width, blackAndWhite);
    }
}

std::string demandRefusal(RowDemand demand) {
    return demand == RowDemand::BlackAndWhite
               ? "the picture is not black and white, which PBM needs: write PGM, PPM or PNG instead"
               : "the picture has colors, which PGM cannot hold: write PPM, PAM or PNG instead";
}

// A null pack means the samples already have the file's layout, so callers must test it before
// calling.
SamplePacker choosePacker(const ImagePlan &plan, uint32_t width) {
    SamplePacker packer;
    packer.width = width;
    const uint32_t channels = samplesPerPixel(plan.kind);
    switch (plan.samples) {
    case FileSamples::Bits:
        packer.pack = channels == 1 ? packBits<1, false> : channels == 3 ? packBits<3, false> : packBits<4, false>;
        break;
    // planImage picks WhiteBits and BinaryBytes only for bilevel pictures, so one sample a pixel
    // is assumed.
    case FileSamples::WhiteBits: packer.pack = packBits<1, true>; break;
    case FileSamples::BinaryBytes: packer.pack = binaryBytes; break;
    case FileSamples::Gray:
        packer.pack = channels == 1 ? nullptr : channels == 3 ? firstSample<3> : firstSample<4>;
        break;
    case FileSamples::Rgb:
        packer.pack = channels == 1 ? grayToRgb : channels == 3 ? nullptr : dropAlpha;
        break;
    case FileSamples::Rgba: packer.pack = nullptr; break;
    }
    return packer;
}

// These sizes must match what the chosen packer writes: at width 10, 2 bytes for bits, 10 for
// gray, 30 for RGB and 40 for RGBA. Widening to 64 bits first keeps the sums from wrapping.
uint64_t fileRowBytes(FileSamples samples, uint32_t width) {
    switch (samples) {
    case FileSamples::Bits:
    case FileSamples::WhiteBits: return (uint64_t{width} + 7) / 8;
    case FileSamples::BinaryBytes:
    case FileSamples::Gray: return width;
    case FileSamples::Rgb: return 3 * uint64_t{width};
    case FileSamples::Rgba: return 4 * uint64_t{width};
    }
    return 0;
}

std::unique_ptr<RowWriter> startPnm(OutputStream &out, const ImagePlan &plan, uint32_t width,
                                    uint32_t height, std::string &error) {
    // Even with ten-digit sizes the PAM header stays under 100 characters, so nothing is truncated
    // and length is the exact byte count to write.
    char header[200];
    int length = 0;
    switch (plan.format) {
    case ImageFormat::Pbm: length = std::snprintf(header, sizeof header, "P4\n%u %u\n", width, height); break;
    case ImageFormat::Pgm: length = std::snprintf(header, sizeof header, "P5\n%u %u\n255\n", width, height); break;
    case ImageFormat::Ppm: length = std::snprintf(header, sizeof header, "P6\n%u %u\n255\n", width, height); break;
    case ImageFormat::Pam: {
        const char *tupleType = "RGB";
        uint32_t depth = 3, maxValue = 255;
        // Depth and maxval follow the planned samples, not the picture's kind, because they must
        // describe the bytes the packer produces.
        switch (plan.samples) {
        case FileSamples::BinaryBytes: tupleType = "BLACKANDWHITE"; depth = 1; maxValue = 1; break;
        case FileSamples::Gray: tupleType = "GRAYSCALE"; depth = 1; break;
        case FileSamples::Rgba: tupleType = "RGB_ALPHA"; depth = 4; break;
        default: break;
        }
        length = std::snprintf(header, sizeof header,
                               "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n",
                               width, height, depth, maxValue, tupleType);
        break;
    }
    default: error = "not a PNM format"; return nullptr;
    }
    out.write(header, static_cast<size_t>(length));
    return std::make_unique<PnmWriter>(out, fileRowBytes(plan.samples, width));
}

}  // namespace sunras
