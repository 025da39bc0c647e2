// A picture scaled while its rows arrive (scaled_rows.h).
#include "pipeline/scaled_rows.h"

#include <algorithm>
#include <optional>

namespace sunras {

namespace {

// The narrowest of the scaled kinds from kind on that accepts holds.
std::optional<PictureKind> widenedFor(PictureKind kind, KindSet accepts) {
    // Ordered narrowest first, so the search starts at kind and cannot narrow: gray for a sink
    // that takes only RGBA gives RGBA. A kind not listed here is never reached and gives nullopt.
    constexpr PictureKind widening[] = {PictureKind::Gray, PictureKind::Rgb, PictureKind::Rgba};
    bool reached = false;
    for (PictureKind wider : widening) {
        reached = reached || wider == kind;
        if (reached && (accepts & kindBit(wider)) != 0) return wider;
    }
    return std::nullopt;
}

// Samples of the kind from as samples of the wider kind to (opaque).
void widen(const uint8_t *in, PictureKind from, PictureKind to, uint32_t width, uint8_t *out) {
    // The output step is at least the input step, so in and out must not share a buffer: writing
    // one pixel would overwrite samples not yet read. emit averages into averaged_ for this
    // reason.
    const uint32_t inStep = samplesPerPixel(from), outStep = samplesPerPixel(to);
    for (uint32_t x = 0; x < width; ++x, in += inStep, out += outStep) {
        out[0] = in[0];
        out[1] = from == PictureKind::Gray ? in[0] : in[1];
        out[2] = from == PictureKind::Gray ? in[0] : in[2];
        if (to == PictureKind::Rgba) out[3] = 255;
    }
}

}  // namespace

KindSet ScaledSink::accepts() const {
    KindSet kinds = 0;
    for (PictureKind kind : {PictureKind::Gray, PictureKind::Rgb, PictureKind::Rgba})
        if (widenedFor(kind, inner_.accepts())) kinds |= kindBit(kind);
    return kinds;
}

bool ScaledSink::start(PictureShape &shape, std::string &error) {
    if (size_.width == 0 || size_.height == 0) {
        error = "a picture scaled to " + std::to_string(size_.width) + " x " +
                std::to_string(size_.height) + " pixels has none";
        return false;
    }
    source_ = shape;
    scaled_ = shape;
    scaled_.width = size_.width;
    scaled_.height = size_.height;
    // accepts() offers just the kinds that can be widened; for another kind the shape's own is
    // kept and the inner sink's start decides.
    scaled_.kind = widenedFor(shape.kind, inner_.accepts()).value_or(shape.kind);
    scaled_.palette.clear();
    scaled_.packedBits = PackedBits::None;
    if (!inner_.start(scaled_, error)) return false;
    // The inner sink gets scaled_ by reference and may change it. The rows handed on still hold
    // whole samples, so the packing is reset before rowBytes() sizes out_.
    scaled_.packedBits = PackedBits::None;
    firstColumn_.resize(size_t{size_.width} + 1);
    // One entry more than there are columns, so that column x ends where x + 1 begins. A width of
    // 10 scaled to 4 gives 0, 2, 5, 7, 10.
    for (uint32_t x = 0; x <= size_.width; ++x)
        firstColumn_[x] = firstCovered(x, size_.width, source_.width);
    sums_.assign(size_t{size_.width} * samplesPerPixel(source_.kind), 0);
    averaged_.resize(size_t{size_.width} * samplesPerPixel(source_.kind));
    out_.resize(static_cast<size_t>(scaled_.rowBytes()));
    nextRow_ = 0;
    gatheredFrom_ = 0;
    return true;
}

// One past the last source row of the output row, at least one row on. For 2 rows scaled to 5 the
// ends are 1, 1, 1, 2, 2, so the first source row yields three output rows and the second two.
uint32_t ScaledSink::endOfRow(uint32_t outputRow) const {
    const uint32_t first = firstCovered(outputRow, size_.height, source_.height);
    return std::max(first + 1, firstCovered(outputRow + 1, size_.height, source_.height));
}

// Adds the source pixels each output column covers to its sums: the
// samples themselves, or for RGBA each color times its alpha, and the
// alpha. A column's sums over one row fit 32 bits (65535 x 255 x 255).
template <uint32_t Channels>
void ScaledSink::addRow(const uint8_t *samples) {
    uint64_t *sums = sums_.data();
    for (uint32_t x = 0; x < size_.width; ++x, sums += Channels) {
        const uint32_t first = firstColumn_[x];
        // averageInto repeats this same bound for its divisor; the two must agree, or sums would
        // be divided by the wrong number of pixels.
        const uint32_t end = std::max(first + 1, firstColumn_[x + 1]);
        uint32_t column[Channels] = {};
        for (const uint8_t *s = samples + size_t{first} * Channels,
                           *stop = samples + size_t{end} * Channels;
             s < stop; s += Channels) {
            if constexpr (Channels == 4) {
                const uint32_t alpha = s[3];
                column[0] += s[0] * alpha;
                column[1] += s[1] * alpha;
                column[2] += s[2] * alpha;
                column[3] += alpha;
            } else {
                for (uint32_t c = 0; c < Channels; ++c) column[c] += s[c];
            }
        }
        for (uint32_t c = 0; c < Channels; ++c) sums[c] += column[c];
    }
}

// The sums of rows source rows as the output row's samples, rounded to
// the nearest.
template <uint32_t Channels>
void ScaledSink::averageInto(uint8_t *out, uint64_t rows) const {
    const uint64_t *sums = sums_.data();
    for (uint32_t x = 0; x < size_.width; ++x, sums += Channels, out += Channels) {
        const uint32_t first = firstColumn_[x];
        const uint64_t count = (std::max(first + 1, firstColumn_[x + 1]) - first) * rows;
        if constexpr (Channels == 4) {
            // Colors are divided by the summed alpha, not the pixel count. Red 200 at alpha 255
            // beside red 0 at alpha 0 sums to 51000 over 255, which stays 200, while alpha becomes
            // (255 + 1) / 2 = 128. With no alpha at all the colors are set to 0, which avoids
            // dividing by zero.
            const uint64_t alpha = sums[3];
            for (uint32_t c = 0; c < 3; ++c)
                out[c] = static_cast<uint8_t>(alpha == 0 ? 0 : (sums[c] + alpha / 2) / alpha);
            out[3] = static_cast<uint8_t>((alpha + count / 2) / count);
        } else {
            for (uint32_t c = 0; c < Channels; ++c)
                out[c] = static_cast<uint8_t>((sums[c] + count / 2) / count);
        }
    }
}

bool ScaledSink::emit(uint32_t outputRow, uint64_t rows, std::string &error) {
    // Where the inner sink offers space for the row, the result is written straight there and no
    // copy is needed; out_ is the fallback.
    uint8_t *place = inner_.rowSpace(outputRow);
    if (place == nullptr) place = out_.data();
    const bool widened = scaled_.kind != source_.kind;
    uint8_t *averaged = widened ? averaged_.data() : place;
    switch (samplesPerPixel(source_.kind)) {
    case 1: averageInto<1>(averaged, rows); break;
    case 3: averageInto<3>(averaged, rows); break;
    default: averageInto<4>(averaged, rows); break;
    }
    if (widened) widen(averaged, source_.kind, scaled_.kind, size_.width, place);
    return inner_.row(place, outputRow, error);
}

// Rows must arrive in order from 0, each once: an output row is emitted only when y + 1 equals its
// end, so a skipped row could leave nextRow_ stuck.
bool ScaledSink::row(const uint8_t *samples, uint32_t y, std::string &error) {
    switch (samplesPerPixel(source_.kind)) {
    case 1: addRow<1>(samples); break;
    case 3: addRow<3>(samples); break;
    default: addRow<4>(samples); break;
    }
    // Every output row whose source rows end here; more than one where the
    // picture grows, all of the same sums.
    bool emitted = false;
    while (nextRow_ < size_.height && endOfRow(nextRow_) == y + 1) {
        // The row count is what the sums hold. With 10 rows scaled to 4, output row 1 is emitted
        // at y = 4 with gatheredFrom_ at 2, so it averages 3 rows.
        if (!emit(nextRow_, uint64_t{y} + 1 - gatheredFrom_, error)) return false;
        ++nextRow_;
        emitted = true;
    }
    // Cleared only after the loop, since repeated output rows share the same sums.
    if (emitted) {
        std::fill(sums_.begin(), sums_.end(), 0);
        gatheredFrom_ = y + 1;
    }
    return true;
}

}  // namespace sunras
