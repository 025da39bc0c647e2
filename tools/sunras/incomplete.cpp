// The warning for a file written from an incomplete input (commands.h).
#include <cstdio>

#include "commands.h"

namespace sunras {

int warnIncomplete(const std::string &name, const PixelDataExtent &extent) {
    std::fprintf(stderr, "sunras: %s: warning: %s (written with the missing rows zero)\n",
                 name.c_str(), describeIncomplete(extent).c_str());
    return ExitIncomplete;
}

}  // namespace sunras
