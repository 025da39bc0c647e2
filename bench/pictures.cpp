/*
 * Computes synthetic pictures from fixed formulas and a seeded generator, so equal sizes give
 * equal bytes. The generators that take a width and height get the padded line length first,
 * allocate line * height bytes and find each row at y * line; bytes past the last pixel keep the
 * initial fill. No state is shared between calls, since each noise source is local to the call
 * that uses it. The run-length mean is measured over the joined bytes, so runs may cross row ends.
 */
#include "pictures.h"

#include <algorithm>
#include <cmath>

#include "raster/row_bytes.h"

namespace pictures {
namespace {

// A small repeatable generator (xorshift), so every run sees the same bytes.
struct Noise {
    // The seed must not be zero: shifts and exclusive-ors would then yield zero forever.
    uint32_t state = 2463534242u;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// Clamping comes before the cast because converting an out-of-range double to a byte is undefined.
// The fraction is dropped.
uint8_t clampByte(double value) { return static_cast<uint8_t>(std::clamp(value, 0.0, 255.0)); }

// The two waves add at most 70 + 40 around 128, so results lie between 18 and 238.
double smooth(double x, double y, double phase) {
    return 128.0 + 70.0 * std::sin(x * 0.004 + phase) * std::cos(y * 0.003 - phase) +
           40.0 * std::sin((x + y) * 0.0021 + 2 * phase);
}

}  // namespace

Bytes photoLike(uint32_t width, uint32_t height) {
    auto line = static_cast<size_t>(*raster::paddedRowBytes(24, width));
    Bytes out(line * height, 0);
    Noise noise;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t *row = out.data() + y * line;
        for (uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Grain is a whole number from -2 to 2, drawn anew for each color byte, which
                // breaks up the runs a smooth area would have.
                double grain = static_cast<double>(noise.next() % 5) - 2.0;
                row[x * 3 + static_cast<uint32_t>(c)] = clampByte(smooth(x, y, c * 0.9) + grain);
            }
        }
    }
    return out;
}

Bytes flat(uint32_t width, uint32_t height) {
    auto line = static_cast<size_t>(*raster::paddedRowBytes(8, width));
    Bytes out(line * height, 0xEE);
    Noise noise;
    auto fill = [&](uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t color) {
        for (uint32_t y = y0; y < std::min(height, y0 + h); ++y)
            std::fill_n(out.data() + y * line + x0, std::min(width - x0, w), color);
    };
    // Windows: a frame, a title bar, a body with lines of text in it.
    for (int window = 0; window < 12; ++window) {
        // With width 6000, w is 2000 to 3999, so width - w stays positive for the next draws.
        // Width and height must be at least 3, or the remainders would divide by zero.
        uint32_t w = width / 3 + noise.next() % (width / 3);
        uint32_t h = height / 4 + noise.next() % (height / 3);
        uint32_t x0 = noise.next() % (width - w);
        uint32_t y0 = noise.next() % (height - h);
        fill(x0, y0, w, h, 0x10);
        fill(x0 + 2, y0 + 2, w - 4, 24, static_cast<uint8_t>(0x40 + window));
        fill(x0 + 2, y0 + 26, w - 4, h - 28, 0xFF);
        for (uint32_t y = y0 + 40; y + 12 < y0 + h; y += 18) {
            // A line of words: dark glyph strokes in short stretches.
            for (uint32_t x = x0 + 10; x + 40 < x0 + w; x += 40 + noise.next() % 60) {
                uint32_t word = 20 + noise.next() % 100;
                // Four one-pixel strokes, at y, y + 3, y + 6 and y + 9. The loop above guarantees
                // x + 40 < x0 + w, so the width left before the 10-pixel margin is over 30 and
                // can't wrap.
                for (uint32_t gy = y; gy < y + 10; gy += 3)
                    fill(x, gy, std::min(word, x0 + w - 10 - x), 1, 0x00);
            }
        }
    }
    return out;
}

Bytes shortRun(uint32_t width, uint32_t height) {
    auto line = static_cast<size_t>(*raster::paddedRowBytes(8, width));
    Bytes out(line * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            double v = std::sin(x * 0.05) * std::cos(y * 0.04) + std::sin((x + 2 * y) * 0.013);
            // v lies between -2 and 2, so the scaled value runs from 0 to 16 and the clamp folds
            // the top into 15: v = 0 gives 8.
            out[y * line + x] = static_cast<uint8_t>(std::clamp((v + 2.0) * 4.0, 0.0, 15.0));
        }
    }
    return out;
}

Bytes worstCase(size_t size) {
    Bytes out(size, 0x01);
    // Even positions get 0x80, so an odd size ends on 0x80.
    for (size_t i = 0; i < size; i += 2) out[i] = 0x80;
    return out;
}

Bytes lineArt(uint32_t width, uint32_t height) {
    auto line = static_cast<size_t>(*raster::paddedRowBytes(1, width));
    Bytes out(line * height, 0x00);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t *row = out.data() + y * line;
        for (uint32_t x = 0; x < width; ++x) {
            // Dividing by 2.0 makes the differences doubles, so pixels left of or above the center
            // give negative values instead of wrapping.
            double dx = x - width / 2.0, dy = y - height / 2.0;
            // Rings 40 pixels thick repeat every 97 pixels of distance; 200 x 150 blocks on every
            // seventh diagonal are solid.
            bool ink = static_cast<uint32_t>(std::sqrt(dx * dx + dy * dy)) % 97 < 40 ||
                       (x / 200 + y / 150) % 7 == 0;
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
            if (ink) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
        }
    }
    return out;
}

double meanRunLength(const Bytes &bytes) {
    if (bytes.empty()) return 0;
    size_t runs = 1;
    // Each change of value starts a new run: 5 5 5 9 has 2 runs, a mean of 2.0.
    for (size_t i = 1; i < bytes.size(); ++i) runs += bytes[i] != bytes[i - 1];
    return static_cast<double>(bytes.size()) / static_cast<double>(runs);
}

}  // namespace pictures
