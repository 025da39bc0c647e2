/*
 * The Sun raster file filter: three entry points a host calls.
 *
 *   fltInfo  probe a file the host has opened; fill its FileInfoRecord.
 *   fltLoad  load a probed file into a host bitmap, row by row, through the
 *            request's line callback.
 *   fltSave  write a host bitmap as a raster file, through the request's
 *            conversion services.
 *
 * Each takes one pointer to its request record and returns a status code of
 * host/records.h (StatusNullRequest for a null pointer). The filter keeps no
 * state between calls.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef SUNRAS_RASTER_FILTER_H
#define SUNRAS_RASTER_FILTER_H

#include <stdint.h>

#include "../host/records.h"

#if defined(_WIN32)
#if defined(SUNRAS_BUILDING_FILTER)
#define SUNRAS_FILTER_API __declspec(dllexport)
#else
#define SUNRAS_FILTER_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define SUNRAS_FILTER_API __attribute__((visibility("default")))
#else
#define SUNRAS_FILTER_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

SUNRAS_FILTER_API int32_t fltInfo(InfoRequest *request);
SUNRAS_FILTER_API int32_t fltLoad(LoadRequest *request);
SUNRAS_FILTER_API int32_t fltSave(SaveRequest *request);

#ifdef __cplusplus
}
#endif

#endif
