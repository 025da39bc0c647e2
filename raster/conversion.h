// The host's conversion of the source bitmap for one save, and its owner.
//
// prepareConversion stores three pointers in slots the saver keeps: the
// converted bitmap (its width, height and palette entry count describe the
// file), a row buffer that fetchConvertedRow fills with one converted row,
// and a palette block (two words the saver does not read, then the
// converted bitmap's palette entries). All three belong to the host, which
// disposes of them in releaseConversion.
//
// Once prepare() has been called, whatever it returned, the owner calls
// releaseConversion exactly once, when it goes out of scope. Declared before
// the file and the buffers of a save, it is released after them on every
// exit.
#ifndef SUNRAS_RASTER_CONVERSION_H
#define SUNRAS_RASTER_CONVERSION_H

#include <cstdint>

#include "host/records.h"
#include "raster/format.h"
#include "raster/header_write.h"

namespace raster {

// The rowCount argument of both services: rows come one at a time.
inline constexpr int32_t RowsPerFetch = 1;

class Conversion {
public:
    explicit Conversion(SaveRequest &request) : request_(request) {}
    ~Conversion() {
        if (prepared_) {
            request_.releaseConversion(request_.bitmap, &converted_, &request_.conversionFlags,
                                       &rowBuffer_, &paletteBlock_);
        }
    }
    Conversion(const Conversion &) = delete;
    Conversion &operator=(const Conversion &) = delete;

    // Asks the host for the converted view at the request's depth, with the
    // request's conversion flags as they stand. The slots are cleared first.
    int32_t prepare() {
        converted_ = nullptr;
        rowBuffer_ = nullptr;
        paletteBlock_ = nullptr;
        prepared_ = true;
        return request_.prepareConversion(request_.bitmap, &converted_, request_.bitsPerPixel,
                                          &request_.conversionFlags, &rowBuffer_, RowsPerFetch,
                                          request_.conversionParam1, request_.conversionParam2,
                                          &paletteBlock_);
    }

    // Fills the row buffer with source row rowIndex, converted; 1 or the
    // host's failure.
    int32_t fetchRow(int32_t rowIndex) {
        return request_.fetchConvertedRow(request_.bitmap, converted_, rowBuffer_, rowIndex,
                                          RowsPerFetch, request_.conversionFlags,
                                          request_.conversionParam1, request_.conversionParam2,
                                          paletteBlock_);
    }

    // Whether prepareConversion filled the slots a save at depth follows:
    // the converted bitmap and the row buffer always, the palette block
    // where the file gets a color map with entries.
    bool isComplete(int32_t depth) const {
        if (converted_ == nullptr || rowBuffer_ == nullptr) return false;
        return paletteBlock_ != nullptr || isDeep(depth) ||
               headerEntryCount(converted_->paletteEntryCount) == 0;
    }

    const BitmapDescriptor &converted() const { return *converted_; }
    const uint8_t *row() const { return rowBuffer_; }
    const PaletteEntry *palette() const {
        return paletteBlock_ != nullptr ? paletteBlock_->entries : nullptr;
    }

private:
    SaveRequest &request_;
    bool prepared_ = false;
    BitmapDescriptor *converted_ = nullptr;
    uint8_t *rowBuffer_ = nullptr;
    PaletteBlock *paletteBlock_ = nullptr;
};

}  // namespace raster

#endif
