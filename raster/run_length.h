// Run-length coding of type 2 pixel data.
//
// The padded rows of the picture, top row first, are joined into one byte
// sequence and encoded as a whole into elements of one to three bytes:
//
//   v            (v != 0x80)  the byte v, once
//   80 00                     the byte 0x80, once
//   80 n v       (n >= 1)     n + 1 copies of v (2 to 256 bytes)
//
// Elements take no notice of row boundaries. The stream carries no length
// and no end mark: it runs from the end of the color map to the end of the
// file.
//
// Both operations work over buffers their caller owns, allocate nothing and
// report no errors.
#ifndef SUNRAS_RASTER_RUN_LENGTH_H
#define SUNRAS_RASTER_RUN_LENGTH_H

#include <cstdint>

namespace raster {

inline constexpr uint8_t RunLengthEscape = 0x80;

// Encodes count bytes of image into encoded, which must hold 2 * count
// bytes (no input expands beyond that), and returns the length of the
// encoding. Bytes of encoded past that length may be overwritten.
uint32_t encodeRunLength(const uint8_t *image, uint32_t count, uint8_t *encoded);

// Where the decoder takes its bytes: a span [next, end) that is never empty
// while the decoder runs. When the decoder has taken the last byte of the
// span it calls refill at once, which must make the span non-empty again
// (with the next block of the stream, or with whatever the source yields
// past its end).
struct ByteSpanSource {
    const uint8_t *next;
    const uint8_t *end;
    void (*refill)(ByteSpanSource *source);
    void *context;
};

// Decodes elements taken from source until an element ends at or past
// streamLength bytes taken, placing at most capacity bytes into decoded; a
// stream that would place more is cut at the buffer's end and decoding
// stops. Returns the bytes placed.
uint32_t decodeRunLength(ByteSpanSource &source, uint32_t streamLength, uint8_t *decoded,
                         uint32_t capacity);

}  // namespace raster

#endif
