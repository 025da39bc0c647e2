// What streamed image files share: the plan of a picture's file, the
// checks of its rows and the packing of samples.
#include <cstring>

#include "image_write.h"

#include "pipeline/pipeline.h"

namespace sunras {
namespace {

// One sample a pixel (black and white, gray), three (RGB) or four (RGBA).
template <uint32_t Channels, bool WhiteIsOne>
void packBits(const uint8_t *samples, uint32_t width, uint8_t *out) {
    // Ten pixels make one whole byte here and leave two for the tail, so out needs (width + 7) / 8
    // bytes.
    const uint32_t wholeBytes = width / 8;
    // Samples is captured by reference: as the loop advances the pointer, k counts from the
    // current group of eight. Only the first channel of a pixel is tested, so for three or four
    // channels the row must already have passed rowMeetsDemand. Any nonzero sample counts as
    // white.
    auto bit = [&samples](uint32_t k) { return (samples[k * Channels] != 0) == WhiteIsOne; };
    for (uint32_t i = 0; i < wholeBytes; ++i, samples += 8 * Channels)
        out[i] = packPixelBits(8, bit);
    // Samples now stands at the first pixel past the whole bytes. Without the test, a width
    // divisible by 8 would write one byte past the row.
    if (width % 8) out[wholeBytes] = packPixelBits(width % 8, bit);
}

// Indexes of one byte each, packed Bits to a byte, leftmost high.
template <uint32_t Bits>
void packIndexes(const uint8_t *samples, uint32_t width, uint8_t *out) {
    constexpr uint32_t perByte = 8 / Bits;
    constexpr uint32_t mask = (1u << Bits) - 1;
    for (uint32_t x = 0; x < width; x += perByte) {
        uint32_t byte = 0;
        for (uint32_t k = 0; k < perByte; ++k) {
            // The mask keeps an index too large for Bits from spilling into its neighbors' bits.
            // Positions past the last pixel give 0, which also keeps the read inside the row.
            const uint32_t index = x + k < width ? samples[x + k] & mask : 0;
            // With Bits 2 the shifts are 6, 4, 2 and 0, so indexes 1, 2, 3, 0 become 01101100, or
            // 0x6C.
            byte |= index << (8 - Bits * (k + 1));
        }
        *out++ = static_cast<uint8_t>(byte);
    }
}

// The fewest bits a pixel of an indexed PNG that hold entries indexes.
FileSamples indexSamples(size_t entries) {
    // Five entries need three bits but take four, as there is no 3-bit form; an empty palette
    // falls under Indexes1.
    return entries <= 2    ? FileSamples::Indexes1
           : entries <= 4  ? FileSamples::Indexes2
           : entries <= 16 ? FileSamples::Indexes4
                           : FileSamples::Indexes8;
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
    for (uint32_t x = 0; x < width; ++x) out[x] = samples[Channels * x];
}

// Alpha is discarded, not blended: a fully transparent 200, 100, 50, 0 is written as 200, 100, 50.
void dropAlpha(const uint8_t *samples, uint32_t width, uint8_t *out) {
    for (uint32_t x = 0; x < width; ++x, samples += 4, out += 3) {
        out[0] = samples[0];
        out[1] = samples[1];
        out[2] = samples[2];
    }
}

template <uint32_t Channels>
bool allGray(const uint8_t *s, uint32_t width, bool blackAndWhite) {
    // Differences gather in off over the whole row, with no early exit; it stays 0 only if no
    // pixel fails.
    uint32_t off = 0;
    for (uint32_t x = 0; x < width; ++x, s += Channels) {
        // The two XORs are both 0 only when red, green and blue are equal. Alpha takes no part, so
        // transparency never fails a row.
        if constexpr (Channels > 1) off |= static_cast<uint32_t>((s[0] ^ s[1]) | (s[1] ^ s[2]));
        // Testing the first sample is enough, since the line above has already caught unequal
        // channels. A gray of 130 fails here but passes when only gray is asked for.
        if (blackAndWhite) off |= static_cast<uint32_t>(s[0] != 0 && s[0] != 255);
    }
    return off == 0;
}

}  // namespace

ImagePlan planImage(ImageFormat requested, PictureKind kind, const std::vector<Rgb> &palette) {
    ImagePlan plan;
    plan.kind = kind;
    const bool bilevel = kind == PictureKind::Bilevel;
    const bool gray = bilevel || kind == PictureKind::Gray;
    plan.format = requested;
    // Pnm is resolved before the switch, so a plan never carries it and the default case below
    // serves Ppm alone.
    if (requested == ImageFormat::Pnm)
        plan.format = bilevel ? ImageFormat::Pbm : gray ? ImageFormat::Pgm : ImageFormat::Ppm;
    switch (plan.format) {
    case ImageFormat::Png:
        if (kind == PictureKind::Palette) {
            plan.samples = indexSamples(palette.size());
            plan.palette = palette;
            break;
        }
        plan.samples = bilevel                     ? FileSamples::WhiteBits
                       : gray                      ? FileSamples::Gray
                       : kind == PictureKind::Rgba ? FileSamples::Rgba
                                                   : FileSamples::Rgb;
        break;
    case ImageFormat::Pbm:
        plan.samples = FileSamples::Bits;
        // A bilevel picture meets the demand by its kind; rows of any other kind have to go
        // through rowMeetsDemand before they are packed.
        plan.demand = bilevel ? RowDemand::None : RowDemand::BlackAndWhite;
        break;
    case ImageFormat::Pgm:
        plan.samples = FileSamples::Gray;
        plan.demand = gray ? RowDemand::None : RowDemand::Gray;
        break;
    case ImageFormat::Pam:
        plan.samples = bilevel                     ? FileSamples::BinaryBytes
                       : gray                      ? FileSamples::Gray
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

// Meant for a demand that a row has just failed: anything other than BlackAndWhite gets the
// message about colors.
std::string demandRefusal(RowDemand demand) {
    return demand == RowDemand::BlackAndWhite
               ? "the picture is not black and white, which PBM needs: write PGM, PPM or PNG "
                 "instead"
               : "the picture has colors, which PGM cannot hold: write PPM, PAM or PNG instead";
}

// The choice rests on the plan's samples and the channels of its kind together; a null pack means
// the row's bytes can go to the file unchanged.
SamplePacker choosePacker(const ImagePlan &plan, uint32_t width) {
    SamplePacker packer;
    packer.width = width;
    const uint32_t channels = samplesPerPixel(plan.kind);
    switch (plan.samples) {
    case FileSamples::Bits:
        packer.pack = channels == 1   ? packBits<1, false>
                      : channels == 3 ? packBits<3, false>
                                      : packBits<4, false>;
        break;
    // One channel suffices, because planImage picks WhiteBits only for bilevel pictures.
    case FileSamples::WhiteBits: packer.pack = packBits<1, true>; break;
    case FileSamples::BinaryBytes: packer.pack = binaryBytes; break;
    case FileSamples::Gray:
        // Taking the first channel loses nothing once the row has met RowDemand::Gray, as all
        // three colors are then equal.
        packer.pack = channels == 1 ? nullptr : channels == 3 ? firstSample<3> : firstSample<4>;
        break;
    case FileSamples::Rgb:
        packer.pack = channels == 1 ? grayToRgb : channels == 3 ? nullptr : dropAlpha;
        break;
    case FileSamples::Rgba: packer.pack = nullptr; break;
    case FileSamples::Indexes1: packer.pack = packIndexes<1>; break;
    case FileSamples::Indexes2: packer.pack = packIndexes<2>; break;
    case FileSamples::Indexes4: packer.pack = packIndexes<4>; break;
    case FileSamples::Indexes8: packer.pack = nullptr; break;
    }
    return packer;
}

// These sizes must agree with what the packers write: 10 pixels take 2 bytes as Bits, 3 as
// Indexes2 and 5 as Indexes4. Width is widened to 64 bits before the arithmetic, since adding 7 or
// multiplying by 4 could wrap in 32 bits.
uint64_t fileRowBytes(FileSamples samples, uint32_t width) {
    switch (samples) {
    case FileSamples::Bits:
    case FileSamples::WhiteBits: return (uint64_t{width} + 7) / 8;
    case FileSamples::BinaryBytes:
    case FileSamples::Gray: return width;
    case FileSamples::Rgb: return 3 * uint64_t{width};
    case FileSamples::Rgba: return 4 * uint64_t{width};
    case FileSamples::Indexes1: return (uint64_t{width} + 7) / 8;
    case FileSamples::Indexes2: return (uint64_t{width} + 3) / 4;
    case FileSamples::Indexes4: return (uint64_t{width} + 1) / 2;
    case FileSamples::Indexes8: return width;
    }
    // Every enumerator returns above, so only a value outside the enumeration gets here.
    return 0;
}

}  // namespace sunras
