// The tool's commands. Each returns the process exit status: 0 done, 1
// failed (with a message on standard error naming the file).
#ifndef SUNRAS_TOOL_COMMANDS_H
#define SUNRAS_TOOL_COMMANDS_H

#include <optional>
#include <string>
#include <vector>

#include "image_io.h"
#include "pad_lane.h"

namespace sunras {

// sunras info FILE...
int runInfo(const std::vector<std::string> &files);

struct DecodeOptions {
    std::optional<ImageFormat> format;  // else from the output's extension
    std::optional<PadLane> pad;         // else found in the picture
};
// sunras decode IN OUT
int runDecode(const std::string &input, const std::string &output, const DecodeOptions &options);

struct EncodeOptions {
    std::optional<int32_t> depth;  // else the picture's natural depth
    bool runLength = false;
    bool strict = false;  // refuse samples that rounding to 8 bits changes
    bool quiet = false;   // no warnings
};
// sunras encode IN OUT
int runEncode(const std::string &input, const std::string &output, const EncodeOptions &options);

// "sunras: NAME: what" on standard error; returns 1.
int fail(const std::string &name, const std::string &what);

}  // namespace sunras

#endif
