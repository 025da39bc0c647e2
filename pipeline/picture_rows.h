// A loaded raster picture, row by row: what kind of picture its pixels make
// (black and white, gray, RGB, RGB with alpha), and each row of the file
// turned into 8-bit samples of that kind. Hosts that stream a picture
// settle the kind before the first row, from the bitmap's depth and palette
// and, where those cannot tell, from a first look at the rows (a survey);
// then one converter, chosen once, turns every row. The kinds, by depth,
// are picture.h's table.
#ifndef SUNRAS_PIPELINE_PICTURE_ROWS_H
#define SUNRAS_PIPELINE_PICTURE_ROWS_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "host/records.h"
#include "pipeline/pad_lane.h"
#include "pipeline/picture.h"
#include "pipeline/pixels.h"

namespace sunras {

// The colors of the indexes of a 1, 4 or 8-bit bitmap, and which of them
// are black or white, gray, or colored.
struct IndexColors {
    int32_t depth = 8;
    std::array<Rgba, 256> colors{};
    // Bit 0: black or white; bit 1: another gray; bit 2: a color.
    std::array<uint8_t, 256> classBits{};
    // Every index a row of this depth can hold: 2, 16 or 256.
    uint32_t indexCount = 256;
};
IndexColors indexColorsOf(const PixelLayout &layout);

// The kind that pixels of the classes in bits (IndexColors::classBits ORed
// together) make at depth.
PictureKind kindOfClasses(uint32_t bits, int32_t depth);

// Which classes the indexes of the rows seen so far belong to. Settled once a
// color was seen: no later row can make the picture other than RGB.
struct IndexClassSurvey {
    const IndexColors *colors = nullptr;
    uint32_t seen = 0;

    void feed(const uint8_t *row, uint32_t width);
    bool settled() const { return (seen & 4u) != 0; }
};

// What the kind of a loaded picture needs before its rows are turned.
struct KindQuestion {
    // The kind, when the depth and the palette settle it.
    std::optional<PictureKind> kind;
    // Otherwise the rows must be looked at: indexes (IndexClassSurvey) at depths
    // 1, 4, 8; the pad lanes (PadStatistics) at depth 32.
    bool needsSurvey = false;
};

// For a bitmap whose palette, depth and color order the filter has set:
// padGiven when the pad lane is known, alphaMatters when the picture is
// written where alpha is kept (otherwise a 32-bit picture is RGB whatever
// its pad lane holds).
KindQuestion askKind(const BitmapDescriptor &bitmap, bool padGiven, bool alphaMatters);

// The kind after a survey: of indexes (depth 1, 4, 8), or of pad lanes with
// the pad lane chosen (depth 32): RGBA where alpha matters and the lane
// varies, or (found, not given) holds a constant alpha.
PictureKind kindFromSurvey(const IndexClassSurvey &survey);
PictureKind kindFromPads(const PadStatistics &pads, PadLane lane, bool alphaMatters, bool found);

// Turns raster rows into rows of 8-bit samples of one kind: one sample a
// pixel for black and white (0 or 255), gray and palette indexes (the
// index itself), three for RGB, four for RGBA (alpha last). Chosen once for a picture; each row is then one call.
struct RowConverter {
    uint32_t width = 0;
    PictureKind kind = PictureKind::Rgb;
    PixelLayout layout;
    IndexColors indexes;
    // A byte of a 1-bit row as its eight samples.
    std::array<std::array<uint8_t, 8>, 256> eightSamples{};
    // The one sample of each index (black and white, gray), and the red,
    // green and blue of each as the first three bytes of a word (RGB).
    std::array<uint8_t, 256> levels{};
    std::array<uint32_t, 256> triples{};
    // The red, green and blue of each index as three tables (RGB, 8 bits).
    std::array<std::array<uint8_t, 256>, 3> channels{};
    void (*turn)(const RowConverter &, const uint8_t *in, uint8_t *out) = nullptr;

    // The samples of one row, in bytes.
    uint64_t sampleBytes() const { return uint64_t{width} * samplesPerPixel(kind); }
    void convert(const uint8_t *in, uint8_t *out) const { turn(*this, in, out); }
};

// The versions of the turn from 8-bit indexes to RGB: the plain loop, the
// reference, and the vector version this processor runs (AVX-512 VBMI),
// last; all write the same bytes, nothing past the row's 3 * width. The
// converter chooses the last. For tests and benchmarks.
using RowTurn = void (*)(const RowConverter &, const uint8_t *in, uint8_t *out);
struct RgbExpansionVersion {
    const char *name;  // "plain", "avx512vbmi"
    RowTurn expand;
};
std::span<const RgbExpansionVersion> rgbExpansionVersions();

// The converter for rows of bitmap (depth, palette, color order and, at 32
// bits, HostFlagPadLast in hostFlags) to samples of kind. False for a
// depth without rows to turn (16) or a kind the depth cannot give; 24-bit
// rows give RGBA too (opaque).
bool chooseRowConverter(const BitmapDescriptor &bitmap, PictureKind kind, RowConverter &converter);

}  // namespace sunras

#endif
