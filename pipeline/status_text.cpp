// Status codes in words.
#include "pipeline/status_text.h"

#include <cstring>

#include "host/records.h"
#include "pipeline/host_status.h"

namespace sunras {

// Puts a status into words in three steps: a status that carries a file error gets the system's
// own text for that errno, the listed codes get fixed words, and the rest are given by number.
std::string statusText(int32_t status) {
    // Asked before the switch, so a status that carries an errno never reaches the default branch;
    // zero means there is none.
    if (int error = fileErrorOf(status)) return std::strerror(error);
    switch (status) {
    case StatusSuccess: return "success";
    case StatusNoMemory: return "out of memory";
    case StatusWriteFailed: return "writing the file failed (disk full?)";
    case StatusReadFailed: return "the file is too short: its header or color map is cut off";
    case StatusInvalidFormat: return "not a raster file this filter can handle";
    case StatusOpenFailed: return "the file cannot be opened";
    case StatusNullRequest: return "the filter was called without a request";
    case StatusCreateFailed: return "the file cannot be created";
    case StatusBadBitDepth: return "the depth is not one of 1, 4, 8, 24, 32";
    case StatusConversionRefused: return "the conversion to that depth would lose colors";
    case StatusRowRefused: return "the filter delivered a row that does not fit the bitmap";
    default: return "status " + std::to_string(status);
    }
}

}  // namespace sunras
