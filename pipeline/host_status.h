// The host's own status codes. The host's services return the filter's
// codes of host/records.h and, for what only the host refuses, these,
// all below -999 so that they meet none of the filter's.
#ifndef SUNRAS_PIPELINE_HOST_STATUS_H
#define SUNRAS_PIPELINE_HOST_STATUS_H

#include <cstdint>

namespace sunras {

inline constexpr int32_t StatusConversionRefused = -1000;  // would lose colors
inline constexpr int32_t StatusRowRefused = -1001;         // line callback: a row out of place
inline constexpr int32_t StatusSeenEnough = -1002;         // line callback: stop, nothing wrong

// A read or write of the file failed with the system's error e (the kernel
// kept it, kernel/stand_in.h): StatusFileError - e.
inline constexpr int32_t StatusFileError = -2000;
inline constexpr int32_t fileErrorStatus(int error) { return StatusFileError - error; }
// The system's error of such a status, or 0.
inline constexpr int fileErrorOf(int32_t status) {
    return status < StatusFileError && status > StatusFileError - 4096 ? StatusFileError - status
                                                                       : 0;
}

}  // namespace sunras

#endif
