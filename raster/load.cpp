// fltLoad: not yet written; every load is refused as an invalid format.
#include "raster/filter.h"

extern "C" int32_t fltLoad(LoadRequest *request) {
    if (request == nullptr) return StatusNullRequest;
    return StatusInvalidFormat;
}
