// fltSave: not yet written; every save is refused as an invalid format.
#include "raster/filter.h"

extern "C" int32_t fltSave(SaveRequest *request) {
    if (request == nullptr) return StatusNullRequest;
    return StatusInvalidFormat;
}
