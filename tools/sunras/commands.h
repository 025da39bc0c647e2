// The tool's commands. Each returns the process exit status: 0 done, 1
// failed (with a message on standard error naming the file), 3 written from
// an incomplete file.
#ifndef SUNRAS_TOOL_COMMANDS_H
#define SUNRAS_TOOL_COMMANDS_H

#include <optional>
#include <string>
#include <vector>

#include "image_io.h"
#include "messages.h"
#include "pad_lane.h"

namespace sunras {

struct InfoOptions {
    bool json = false;  // one JSON object a file (an array for several)
};
// sunras info FILE...
int runInfo(const std::vector<std::string> &files, const InfoOptions &options);

struct DecodeOptions {
    std::optional<ImageFormat> format;  // else from the output's extension
    std::optional<PadLane> pad;         // else found in the picture
    bool strict = false;                // an incomplete file is an error
    bool quiet = false;                 // no warnings
    bool verbose = false;               // a line for each file converted
};
// sunras decode IN OUT
int runDecode(const std::string &input, const std::string &output, const DecodeOptions &options);

struct EncodeOptions {
    std::optional<int32_t> depth;  // else the picture's natural depth
    bool runLength = false;
    bool strict = false;   // refuse instead of warning about a loss
    bool quiet = false;    // no warnings
    bool verbose = false;  // a line for each file converted
};
// sunras encode IN OUT
int runEncode(const std::string &input, const std::string &output, const EncodeOptions &options);

}  // namespace sunras

#endif
