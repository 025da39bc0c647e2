// The tool's error message (commands.h).
#include <cstdio>

#include "commands.h"

namespace sunras {

int fail(const std::string &name, const std::string &what) {
    std::fprintf(stderr, "sunras: %s: %s\n", name.c_str(), what.c_str());
    return 1;
}

}  // namespace sunras
