// The warning for a file written from an incomplete input (commands.h).
#include "commands.h"

namespace sunras {

int warnIncomplete(bool quiet, const std::string &name, const PixelDataExtent &extent) {
    warn(quiet, name, describeIncomplete(extent) + " (written with the missing rows zero)");
    return ExitIncomplete;
}

}  // namespace sunras
