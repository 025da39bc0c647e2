// Conversion services that pass the source through, for hosts in tests,
// benchmarks and fuzz seeds whose source bitmap already has the depth asked
// for: the converted bitmap is the source itself, each fetch copies one
// stored row (rowStride bytes apart in source->pixels, at most the line
// length) into the row buffer, and the palette block holds the source's
// palette. The services find their state through the source's hostData,
// which attach() points at it; a state serves one save at a time, and
// states of their own let saves run side by side.
#ifndef SUNRAS_TESTS_PASS_THROUGH_CONVERSION_H
#define SUNRAS_TESTS_PASS_THROUGH_CONVERSION_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/records.h"
#include "raster/row_bytes.h"

namespace passthrough {

struct PassThrough {
    std::vector<uint8_t> rowBuffer;  // the line length, from prepareConversion on
    PaletteBlock palette{};          // the source's palette, copied by prepareConversion
    int prepares = 0;
    int releases = 0;
};

namespace detail {

inline PassThrough &stateOf(BitmapDescriptor *source) {
    return *static_cast<PassThrough *>(source->hostData);
}

inline int32_t prepare(BitmapDescriptor *source, BitmapDescriptor **convertedSlot,
                       int32_t bitsPerPixel, uint32_t *, uint8_t **rowBufferSlot, int32_t, uint32_t,
                       uint32_t, PaletteBlock **paletteBlockSlot) {
    PassThrough &state = stateOf(source);
    ++state.prepares;
    auto line = raster::paddedRowBytes(bitsPerPixel, static_cast<uint64_t>(source->width));
    if (!line) return StatusBadBitDepth;
    state.rowBuffer.assign(static_cast<size_t>(*line), 0);
    std::copy(std::begin(source->palette), std::end(source->palette), state.palette.entries);
    *convertedSlot = source;
    *rowBufferSlot = state.rowBuffer.data();
    *paletteBlockSlot = &state.palette;
    return StatusSuccess;
}

inline int32_t fetch(BitmapDescriptor *source, BitmapDescriptor *, uint8_t *rowBuffer,
                     int32_t rowIndex, int32_t, uint32_t, uint32_t, uint32_t, PaletteBlock *) {
    const PassThrough &state = stateOf(source);
    if (rowIndex < 0 || rowIndex >= source->height || source->rowStride < 0) return -1;
    auto stride = static_cast<size_t>(source->rowStride);
    std::memcpy(rowBuffer, source->pixels + static_cast<size_t>(rowIndex) * stride,
                std::min(stride, state.rowBuffer.size()));
    return StatusSuccess;
}

inline int32_t release(BitmapDescriptor *source, BitmapDescriptor **, uint32_t *, uint8_t **,
                       PaletteBlock **) {
    ++stateOf(source).releases;
    return StatusSuccess;
}

}  // namespace detail

// Puts the three services into request, makes source its bitmap and points
// source's hostData at state.
inline void attach(SaveRequest &request, BitmapDescriptor &source, PassThrough &state) {
    source.hostData = &state;
    request.bitmap = &source;
    request.prepareConversion = &detail::prepare;
    request.fetchConvertedRow = &detail::fetch;
    request.releaseConversion = &detail::release;
}

}  // namespace passthrough

#endif
