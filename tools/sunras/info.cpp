// sunras info: one line for each file, from the filter's probe.
#include <cstdio>

#include "commands.h"
#include "completeness.h"
#include "file_io.h"
#include "raster_file.h"

namespace sunras {

// fail() returns 1, which stays in result while the loop goes on, so one bad file does not keep
// the others from being described.
int runInfo(const std::vector<std::string> &files) {
    int result = 0;
    for (const std::string &name : files) {
        // Has to outlive both readers below: each opens the input by path(), which names a spooled
        // copy when the input is a pipe.
        NamedInput input;
        std::string error;
        FileInfoRecord info{};
        if (!input.open(name, error) || !probeRasterFile(input.path(), info, error)) {
            result = fail(name, error);
            continue;
        }
        std::optional<PixelDataExtent> extent = measurePixelData(input.path());
        std::string completeness;
        // Incomplete pixel data is only mentioned in the line; it does not change result.
        if (extent && !extent->complete()) completeness = ", " + describeIncomplete(*extent);
        std::printf("%s: %d x %d pixels, depth %d, compression %s, %d bytes in memory%s\n",
                    name.c_str(), info.width, info.height, info.bitsPerPixel, info.compressionName,
                    info.imageSize, completeness.c_str());
    }
    std::fflush(stdout);
    return result;
}

}  // namespace sunras
